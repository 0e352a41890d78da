// The heading of a settings card: its icon in the primary colour, then its title.
import type { ComponentType, ReactNode } from "react";

export function SectionHeading({ icon: Icon, children }: { icon: ComponentType<{ className?: string }>; children: ReactNode }) {
  return (
    <h2 className="flex items-center gap-2 text-base font-semibold">
      <Icon className="size-5 text-primary" aria-hidden="true" />
      {children}
    </h2>
  );
}
