// Text fields and the select, all in one look: full width, rounded, bordered, on the card
// colour, with the primary colour's outline while focused.
import type { InputHTMLAttributes, Ref, SelectHTMLAttributes, TextareaHTMLAttributes } from "react";
import { textDirection } from "../i18n/direction";
import { cx } from "./cx";

const field =
  "w-full min-w-0 rounded-lg border border-border bg-card px-3 text-sm text-foreground shadow-xs transition-colors " +
  "placeholder:text-muted-foreground focus-visible:border-primary focus-visible:outline-2 focus-visible:outline-offset-0 " +
  "focus-visible:outline-primary/40 disabled:cursor-not-allowed disabled:opacity-50";

export function Input({ className, ref, ...rest }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return <input ref={ref} className={cx(field, "h-9", className)} {...rest} />;
}

export function Textarea({
  className,
  ref,
  ...rest
}: TextareaHTMLAttributes<HTMLTextAreaElement> & { ref?: Ref<HTMLTextAreaElement> }) {
  return <textarea ref={ref} className={cx(field, "py-2 leading-relaxed", className)} {...rest} />;
}

export interface SelectOption {
  value: string;
  label: string;
}

type SelectProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, "children" | "value" | "title"> & {
  value: string;
  options: readonly SelectOption[];
  ref?: Ref<HTMLSelectElement>;
};

// Each option reads in the direction of its own label: the select draws the chosen one in
// that direction, so a label too long for the box keeps its start and loses its end on
// either side of the interface. The whole chosen label is the tooltip.
export function Select({ className, ref, value, options, ...rest }: SelectProps) {
  const chosen = options.find((option) => option.value === value) ?? options[0];
  return (
    <select ref={ref} value={value} title={chosen?.label} className={cx(field, "h-9 cursor-pointer", className)} {...rest}>
      {options.map((option) => (
        <option key={option.value} value={option.value} dir={textDirection(option.label)}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
