// The notice pill at the bottom of the window; its region stays mounted so assistive
// technology announces each new text.
import { useAppStore } from "../store";

export function Toast() {
  const toast = useAppStore((state) => state.toast);
  return (
    <div role="status" aria-live="polite" data-toast="true" className="pointer-events-none fixed inset-x-0 bottom-5 z-50 flex justify-center px-4">
      {toast !== null && (
        <div className="max-w-lg rounded-full bg-foreground px-4 py-2 text-center text-sm text-background shadow-lg">
          {toast}
        </div>
      )}
    </div>
  );
}
