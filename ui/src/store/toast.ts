// The one notice at the bottom of the window: each new text replaces the last and restarts
// the one timer.
import type { StoreAccess } from "./state";

export const kToastMilliseconds = 4000;

let timer: ReturnType<typeof setTimeout> | undefined;

export function showToast({ set }: StoreAccess, text: string): void {
  clearTimeout(timer);
  set({ toast: text });
  timer = setTimeout(() => set({ toast: null }), kToastMilliseconds);
}
