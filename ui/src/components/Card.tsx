// A rounded, bordered panel on the card colour.
import type { HTMLAttributes } from "react";
import { cx } from "./cx";

export function Card({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("rounded-xl border border-border bg-card p-5 shadow-xs", className)} {...rest} />;
}
