// The download's progress: a spinner while its size is unknown, else a thin bar.
import { Spinner } from "./Spinner";

export function UpdateProgress({ progress, className = "" }: { progress: number | null; className?: string }) {
  if (progress === null) return <Spinner className={`size-4 ${className}`} />;
  const percent = Math.min(100, Math.max(0, progress));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      className={`h-2 w-full overflow-hidden rounded-full bg-muted ${className}`}
    >
      <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${percent}%` }} />
    </div>
  );
}
