// An on/off switch; its knob travels towards the end side, so it mirrors in right-to-left.
import { cx } from "./cx";

export interface SwitchProps {
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  id?: string;
  className?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
}

export function Switch({ checked, onChange, disabled = false, className, ...rest }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cx(
        "relative inline-flex h-6 w-[2.625rem] shrink-0 items-center rounded-full p-[3px] transition-colors",
        "disabled:pointer-events-none disabled:opacity-50",
        checked ? "bg-primary" : "bg-border",
        className,
      )}
      {...rest}
    >
      <span
        aria-hidden="true"
        className={cx(
          "size-[18px] rounded-full bg-white shadow-sm transition-transform",
          checked && "translate-x-[18px] rtl:-translate-x-[18px]",
        )}
      />
    </button>
  );
}
