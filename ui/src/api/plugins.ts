// The shell plug-in commands the page uses: dialogs, the opener, the version, updates and
// restarting.
import { invoke } from "./bridge";
import { makeChannel } from "./channel";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
  directory?: boolean;
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export type MessageKind = "info" | "warning" | "error";

export type MessageButtons =
  | string
  | { ok: string; cancel: string }
  | { yes: string; no: string; cancel: string }
  | { ok: string };

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

export interface AskDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options: Object.freeze(options) });
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke("plugin:dialog|save", { options: Object.freeze(options) });
}

export function encodeButtons(buttons: MessageButtons): unknown {
  if (typeof buttons === "string") return buttons;
  if ("yes" in buttons) return { YesNoCancelCustom: [buttons.yes, buttons.no, buttons.cancel] };
  if ("cancel" in buttons) return { OkCancelCustom: [buttons.ok, buttons.cancel] };
  return { OkCustom: buttons.ok };
}

// Answers the label of the button chosen.
export function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<string> {
  const args: Record<string, unknown> = { message, title: options.title, kind: options.kind };
  if (options.buttons !== undefined) args.buttons = encodeButtons(options.buttons);
  return invoke("plugin:dialog|message", args);
}

// True exactly when the user chose the ok button ("Yes" unless relabelled).
export async function askDialog(message: string, options: string | AskDialogOptions = {}): Promise<boolean> {
  const { title, kind, okLabel, cancelLabel } = typeof options === "string" ? { title: options } : options;
  const custom = okLabel !== undefined || cancelLabel !== undefined;
  const buttons: MessageButtons = custom ? { ok: okLabel ?? "Yes", cancel: cancelLabel ?? "No" } : "YesNo";
  const chosen = await messageDialog(message, { title, kind, buttons });
  return chosen === (okLabel ?? "Yes");
}

// Every destructive step asks through this.
export function confirmWarning(message: string): Promise<boolean> {
  return askDialog(message, { kind: "warning" });
}

export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

export function appVersion(): Promise<string> {
  return invoke("plugin:app|version", {});
}

export type UpdateEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateHandle {
  rid: number;
  available: true;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
  downloadAndInstall(handler: (event: UpdateEvent) => void): Promise<void>;
  close(): Promise<void>;
}

type UpdateFields = Omit<UpdateHandle, "downloadAndInstall" | "close">;

export async function checkForUpdate(): Promise<UpdateHandle | null> {
  const found = await invoke<UpdateFields | null>("plugin:updater|check", {});
  if (found === null || found === undefined) return null;
  const rid = found.rid;
  return {
    ...found,
    downloadAndInstall: (handler) =>
      invoke("plugin:updater|download_and_install", { onEvent: makeChannel(handler), rid }),
    close: () => invoke("plugin:resources|close", { rid }),
  };
}

export function restartApp(): Promise<void> {
  return invoke("plugin:process|restart", {});
}

// Levels as the shell's log plug-in numbers them.
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;

// Writes a line into the program's log; a failure to log is dropped.
export function logToShell(level: number, message: string): void {
  invoke("plugin:log|log", { level, message }).catch(() => undefined);
}
