// A small rounded label in one of four tones.
import type { ReactNode } from "react";
import { cx } from "./cx";

export type BadgeTone = "default" | "primary" | "warning" | "danger";

const tones: Record<BadgeTone, string> = {
  default: "bg-muted text-muted-foreground",
  primary: "bg-accent text-primary",
  warning: "bg-amber-100 text-amber-800 dark:bg-amber-400/15 dark:text-amber-300",
  danger: "bg-red-100 text-red-700 dark:bg-red-400/15 dark:text-red-300",
};

// Text in the warning tone, readable on the card colour of either theme.
export const warningText = "text-amber-700 dark:text-amber-300";

export function Badge({ tone = "default", className, children }: { tone?: BadgeTone; className?: string; children: ReactNode }) {
  return (
    <span className={cx("inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap", tones[tone], className)}>
      {children}
    </span>
  );
}
