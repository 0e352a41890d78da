// The frame of a management screen: a scrolling column of limited width with the screen's
// heading, its subtitle and notes at the start side, its actions at the end side.
import type { ReactNode } from "react";
import { cx } from "./cx";

export function ScreenColumn({
  title,
  subtitle,
  notes,
  actions,
  width = "max-w-5xl",
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  notes?: ReactNode;
  actions?: ReactNode;
  // The column's widest: max-w-5xl is 64 rem, max-w-4xl 56 rem.
  width?: "max-w-5xl" | "max-w-4xl";
  children: ReactNode;
}) {
  return (
    <div className="h-full overflow-x-hidden overflow-y-auto bg-background [scrollbar-gutter:stable]">
      <div className={cx("@container mx-auto flex w-full flex-col gap-6 px-6 pt-7 pb-10", width)}>
        <header className="flex flex-wrap items-start gap-x-6 gap-y-3">
          <div className="min-w-[18rem] flex-1">
            <h1 className="text-xl leading-tight font-bold">{title}</h1>
            {subtitle && <p className="mt-1.5 text-sm leading-relaxed text-muted-foreground">{subtitle}</p>}
            {notes}
          </div>
          {actions && <div className="flex shrink-0 flex-wrap items-center gap-2">{actions}</div>}
        </header>
        {children}
      </div>
    </div>
  );
}

// A titled part of a screen.
export function ScreenSection({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <div>
        <h2 className="text-sm font-semibold text-foreground">{title}</h2>
        {hint && <p className="mt-0.5 text-xs leading-relaxed text-muted-foreground">{hint}</p>}
      </div>
      {children}
    </section>
  );
}
