export { useAppStore } from "./appStore";
export { applyTheme } from "./page";
export type { AppState, AppStore, DownloadEntry, StreamingReply, View } from "./state";
export { toastFailure } from "./toastFailure";
