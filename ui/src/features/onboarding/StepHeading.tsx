// A step's heading, which takes the focus when the step appears, so keyboard and screen
// reader users start reading at the new step.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { cx } from "../../components/cx";

export function StepHeading({ className, children }: { className?: string; children: ReactNode }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => {
    heading.current?.focus();
  }, []);
  return (
    <h1 ref={heading} tabIndex={-1} className={cx("font-bold outline-none", className)}>
      {children}
    </h1>
  );
}
