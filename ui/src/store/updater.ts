// The update state: a check finds a newer version, installing downloads it, replaces the
// program and restarts it. The pending update handle and the busy flag live beside the
// store; the flag keeps checks and installations from overlapping.
import { create } from "zustand";
import {
  appVersion,
  checkForUpdate,
  isInShell,
  restartApp,
  toCommandError,
  type UpdateEvent,
  type UpdateHandle,
} from "../api";

export type UpdateStatus = "idle" | "checking" | "latest" | "available" | "downloading" | "error";

export interface UpdaterState {
  status: UpdateStatus;
  currentVersion: string;
  version: string;
  notes: string;
  progress: number | null; // percent, or null while the total is unknown
  error: string;
  errorKind: "" | "check" | "install";
  check(silent?: boolean): Promise<void>;
  install(): Promise<void>;
}

let pending: UpdateHandle | null = null;
let busy = false;

// Takes the pending handle and closes it; a failure to close changes nothing here.
async function releasePending(): Promise<void> {
  const handle = pending;
  pending = null;
  if (handle) await handle.close().catch(() => undefined);
}

export const useUpdaterStore = create<UpdaterState>()((set) => ({
  status: "idle",
  currentVersion: "",
  version: "",
  notes: "",
  progress: null,
  error: "",
  errorKind: "",

  check: async (silent = false) => {
    if (!isInShell() || busy) return;
    busy = true;
    set({ status: "checking", error: "", errorKind: "", progress: null });
    try {
      await releasePending();
      const found = await checkForUpdate();
      if (found === null) {
        set({ status: "latest", version: "", notes: "" });
      } else {
        pending = found;
        set({ status: "available", version: found.version, notes: found.body ?? "", currentVersion: found.currentVersion });
      }
    } catch (failure) {
      await releasePending();
      if (silent) set({ status: "idle" });
      else set({ status: "error", errorKind: "check", error: toCommandError(failure).message });
    } finally {
      busy = false;
    }
  },

  install: async () => {
    const handle = pending;
    if (!handle || busy) return;
    busy = true;
    set({ status: "downloading", progress: null, error: "", errorKind: "" });
    let total = 0;
    let received = 0;
    const onEvent = (event: UpdateEvent) => {
      if (event.event === "Started") {
        total = event.data.contentLength ?? 0;
        set({ progress: total > 0 ? 0 : null });
      } else if (event.event === "Progress") {
        received += event.data.chunkLength;
        set({ progress: total > 0 ? Math.min(100, (received / total) * 100) : null });
      }
    };
    try {
      await handle.downloadAndInstall(onEvent);
      pending = null;
      if (!/windows/i.test(navigator.userAgent)) await restartApp();
    } catch (failure) {
      set({ status: "error", errorKind: "install", error: toCommandError(failure).message });
    } finally {
      busy = false;
    }
  },
}));

// Once per page load, in the shell: the running version, for the updates card.
if (isInShell()) {
  appVersion()
    .then((version) => useUpdaterStore.setState({ currentVersion: version }))
    .catch(() => undefined);
}
