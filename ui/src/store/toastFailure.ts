// A failed action's message as the toast: how the screens report the failures of the calls
// they fire and forget.
import { toCommandError } from "../api";
import { useAppStore } from "./appStore";

export function toastFailure(failure: unknown): void {
  useAppStore.getState().showToast(toCommandError(failure).message);
}
