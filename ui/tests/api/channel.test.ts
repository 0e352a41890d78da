import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeChannel } from "../../src/api";
import { installBridge, type ScriptedBridge } from "../support/scriptedBridge";

let bridge: ScriptedBridge;

beforeEach(() => {
  bridge = installBridge();
});

function channelWithLog() {
  const received: unknown[] = [];
  const channel = makeChannel((message: unknown) => received.push(message));
  return { channel, received };
}

describe("ordered channel", () => {
  it("serialises as its callback id", () => {
    const { channel } = channelWithLog();
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });

  it("hands on 1, 0 in order and unregisters at end 2", () => {
    const { channel, received } = channelWithLog();
    bridge.push(channel.id, { index: 1, message: "b" });
    expect(received).toEqual([]);
    bridge.push(channel.id, { index: 0, message: "a" });
    expect(received).toEqual(["a", "b"]);
    expect(bridge.isRegistered(channel.id)).toBe(true);
    bridge.push(channel.id, { index: 2, end: true });
    expect(bridge.isRegistered(channel.id)).toBe(false);
  });

  it("waits for message 2 when end 3 arrives first, then unregisters", () => {
    const { channel, received } = channelWithLog();
    bridge.push(channel.id, { index: 0, message: 0 });
    bridge.push(channel.id, { index: 1, message: 1 });
    bridge.push(channel.id, { index: 3, end: true });
    expect(bridge.isRegistered(channel.id)).toBe(true);
    bridge.push(channel.id, { index: 2, message: 2 });
    expect(received).toEqual([0, 1, 2]);
    expect(bridge.isRegistered(channel.id)).toBe(false);
  });

  it("keeps delivering after a handler throws and rethrows on a later microtask", async () => {
    const received: number[] = [];
    const channel = makeChannel((message: number) => {
      received.push(message);
      if (message === 0) throw new Error("handler broke");
    });
    const rethrown = vi.fn();
    const queue = vi.spyOn(globalThis, "queueMicrotask").mockImplementation((task) => {
      try {
        task();
      } catch (error) {
        rethrown(error);
      }
    });
    bridge.push(channel.id, { index: 2, message: 2 });
    bridge.push(channel.id, { index: 1, message: 1 });
    expect(() => bridge.push(channel.id, { index: 0, message: 0 })).not.toThrow();
    expect(received).toEqual([0, 1, 2]);
    expect(rethrown).toHaveBeenCalledWith(new Error("handler broke"));
    queue.mockRestore();
  });

  it("hands messages to a handler replaced meanwhile", () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const channel = makeChannel((message: unknown) => first.push(message));
    bridge.push(channel.id, { index: 0, message: "a" });
    channel.handler = (message) => second.push(message);
    bridge.push(channel.id, { index: 1, message: "b" });
    expect([first, second]).toEqual([["a"], ["b"]]);
  });
});
