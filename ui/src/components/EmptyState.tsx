// A centred column for a screen or list with nothing to show yet.
import type { ReactNode } from "react";

export function EmptyState({ icon, title, description }: { icon?: ReactNode; title: ReactNode; description?: ReactNode }) {
  return (
    <div className="flex flex-col items-center justify-center gap-3 px-6 py-12 text-center">
      {icon && (
        <div className="mb-1 flex size-14 items-center justify-center rounded-2xl bg-accent text-primary [&_svg]:size-7">
          {icon}
        </div>
      )}
      <h3 className="text-base font-semibold">{title}</h3>
      {description && <p className="max-w-sm text-sm leading-relaxed text-muted-foreground">{description}</p>}
    </div>
  );
}
