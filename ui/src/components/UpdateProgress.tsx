// The download's progress: a spinner while its size is unknown, else a thin bar.
import { ProgressBar } from "./ProgressBar";
import { Spinner } from "./Spinner";

export function UpdateProgress({ progress }: { progress: number | null }) {
  return progress === null ? <Spinner className="size-4" /> : <ProgressBar value={progress} />;
}
