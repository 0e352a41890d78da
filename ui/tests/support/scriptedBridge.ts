// A stand-in for the shell's bridge: records every call (with its arguments encoded as the
// real bridge sends them), answers from a table, and pushes channel envelopes in the order
// a test chooses.

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  args: Record<string, unknown>;
  resolve(value: T): void;
  reject(failure: unknown): void;
}

export class ScriptedBridge {
  readonly calls: RecordedCall[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private readonly held = new Map<string, Deferred[]>();
  private nextCallback = 1;

  // Answers `cmd` with `value`, or with what `value(args)` returns (a throw or a rejected
  // promise fails the call).
  answer(cmd: string, value: unknown): this {
    this.answers.set(cmd, typeof value === "function" ? (value as Answer) : () => value);
    return this;
  }

  fail(cmd: string, failure: unknown): this {
    this.answers.set(cmd, () => Promise.reject(failure));
    return this;
  }

  // Leaves every call of `cmd` open until the test settles it through pending(cmd).
  hold(cmd: string): this {
    this.answers.set(cmd, (args) =>
      new Promise((resolve, reject) => {
        const list = this.held.get(cmd) ?? [];
        list.push({ args, resolve, reject });
        this.held.set(cmd, list);
      }),
    );
    return this;
  }

  pending(cmd: string): Deferred[] {
    return this.held.get(cmd) ?? [];
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // The callback id of the channel passed as `onEvent` in the `nth` call of `cmd`.
  channelOf(cmd: string, nth = 0): number {
    const value = this.callsOf(cmd)[nth]?.args.onEvent;
    const match = typeof value === "string" ? /^__CHANNEL__:(\d+)$/.exec(value) : null;
    if (!match) throw new Error(`no channel in call ${nth} of ${cmd}`);
    return Number(match[1]);
  }

  isRegistered(id: number): boolean {
    return this.callbacks.has(id);
  }

  // Pushes one envelope to a channel, as the native side does.
  push(id: number, envelope: { index: number; message?: unknown; end?: true }): void {
    this.callbacks.get(id)?.(envelope);
  }

  // Pushes messages with indexes 0, 1, ... and then the end envelope.
  stream(id: number, messages: unknown[]): void {
    messages.forEach((message, index) => this.push(id, { index, message }));
    this.push(id, { index: messages.length, end: true });
  }

  readonly invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    const encoded = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ cmd, args: encoded });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`command ${cmd} not found`);
    try {
      return Promise.resolve(answer(encoded));
    } catch (failure) {
      return Promise.reject(failure);
    }
  };

  readonly registerCallback = (callback: (payload: unknown) => void): number => {
    const id = this.nextCallback++;
    this.callbacks.set(id, callback);
    return id;
  };

  readonly unregisterCallback = (id: number): void => {
    this.callbacks.delete(id);
  };
}

export function installBridge(): ScriptedBridge {
  const bridge = new ScriptedBridge();
  window.__ORVEK__ = bridge;
  window.__ORVEK_SHELL__ = true;
  return bridge;
}

// Lets every settled promise run its continuations.
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
