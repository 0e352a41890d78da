// A labelled control: the label above, the hint in small muted text below, both tied to the
// control by id for assistive technology.
import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from "react";
import { cx } from "./cx";

export function FieldLabel({ htmlFor, className, children }: { htmlFor?: string; className?: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className={cx("block text-sm font-medium text-foreground", className)}>
      {children}
    </label>
  );
}

interface ControlProps {
  id?: string;
  "aria-describedby"?: string;
}

export function Field({
  label,
  hint,
  className,
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  className?: string;
  children: ReactElement<ControlProps>;
}) {
  const ownId = useId();
  const controlId = (isValidElement(children) && children.props.id) || `${ownId}-control`;
  const hintId = `${ownId}-hint`;
  const described = [children.props["aria-describedby"], hint ? hintId : undefined].filter(Boolean).join(" ");
  return (
    <div className={cx("flex flex-col gap-1.5", className)}>
      <FieldLabel htmlFor={controlId}>{label}</FieldLabel>
      {cloneElement(children, { id: controlId, "aria-describedby": described || undefined })}
      {hint && (
        <p id={hintId} className="text-xs leading-relaxed text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}
