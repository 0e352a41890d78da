// The page end of one streaming channel: envelopes {index, message} and a final
// {index, end} arrive in any order; the handler gets the messages in index order.
import { registerCallback, unregisterCallback } from "./bridge";

type Envelope<T> = { index: number; message: T } | { index: number; end: true };

export class OrderedChannel<T> {
  readonly id: number;
  handler: (message: T) => void;
  private nextIndex = 0;
  private readonly pending = new Map<number, T>();
  private endIndex: number | null = null;

  constructor(handler: (message: T) => void) {
    this.handler = handler;
    this.id = registerCallback((payload) => this.receive(payload as Envelope<T>));
  }

  // The bridge JSON-encodes the arguments; a channel travels as its callback id.
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  private receive(envelope: Envelope<T>): void {
    if ("end" in envelope) {
      if (envelope.index === this.nextIndex) unregisterCallback(this.id);
      else this.endIndex = envelope.index;
      return;
    }
    if (envelope.index !== this.nextIndex) {
      this.pending.set(envelope.index, envelope.message);
      return;
    }
    this.handOn(envelope.message);
    while (this.pending.has(this.nextIndex)) {
      const message = this.pending.get(this.nextIndex) as T;
      this.pending.delete(this.nextIndex);
      this.handOn(message);
    }
    if (this.nextIndex === this.endIndex) unregisterCallback(this.id);
  }

  private handOn(message: T): void {
    this.nextIndex += 1;
    try {
      this.handler(message);
    } catch (thrown) {
      // Surfaces as an uncaught error of the page without breaking the delivery loop.
      queueMicrotask(() => {
        throw thrown;
      });
    }
  }
}

export function makeChannel<T>(handler: (message: T) => void): OrderedChannel<T> {
  return new OrderedChannel(handler);
}
