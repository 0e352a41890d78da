// The shell's bridge as the page sees it: the call entry, the callback registry and the
// marker flag, all set by the script the shell injects at document start.

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  registerCallback(callback: (payload: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __ORVEK__?: ShellBridge;
    __ORVEK_SHELL__?: boolean;
  }
}

const kNoBridge = "the page is not running inside the application";

function bridge(): ShellBridge {
  const found = window.__ORVEK__;
  if (!found) throw kNoBridge;
  return found;
}

// Calls a command; resolves with its JSON result and rejects with the failure value
// (an {code, message} object for the program's commands, a text for the shell's refusals).
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export function registerCallback(callback: (payload: unknown) => void): number {
  return bridge().registerCallback(callback);
}

export function unregisterCallback(id: number): void {
  window.__ORVEK__?.unregisterCallback(id);
}

export function isInShell(): boolean {
  return window.__ORVEK_SHELL__ === true;
}
