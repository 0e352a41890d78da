import { describe, expect, it } from "vitest";
import { answerStartup, conversation, message } from "../support/fixtures";
import { loadPage } from "../support/page";
import { installBridge, settle, type ScriptedBridge } from "../support/scriptedBridge";

async function startedPage(configure: (bridge: ScriptedBridge) => void = () => undefined) {
  const bridge = answerStartup(installBridge())
    .answer("list_conversations", [conversation("A"), conversation("B")])
    .answer("get_messages", [])
    .hold("send_message")
    .hold("regenerate_message");
  configure(bridge);
  const page = await loadPage();
  await page.useAppStore.getState().init();
  return { bridge, page, store: page.useAppStore };
}

describe("reply stream", () => {
  it("creates the conversation first, switching web search on before the message goes", async () => {
    const { bridge, store } = await startedPage((b) =>
      b.answer("create_conversation", conversation("N")).answer("set_conversation_web_search", null),
    );
    await store.getState().setConversationWebSearch(true);
    expect(store.getState().draftWebSearch).toBe(true);
    void store.getState().send("مرحبا");
    await settle();
    const order = bridge.calls.map((call) => call.cmd).filter((cmd) => cmd.includes("conversation") || cmd === "send_message");
    expect(order.slice(-3)).toEqual(["create_conversation", "set_conversation_web_search", "send_message"]);
    expect(bridge.callsOf("send_message")[0]!.args.conversationId).toBe("N");
    const state = store.getState();
    expect([state.draftWebSearch, state.activeId, state.conversations[0]]).toEqual([false, "N", { ...conversation("N"), webSearch: true }]);
    expect(state.streaming?.conversationId).toBe("N");
  });

  it("builds the live reply from events and swaps it for the stored message in one update", async () => {
    const { bridge, store } = await startedPage();
    await store.getState().openConversation("A");
    const sent = store.getState().send("hi");
    await settle();
    const channel = bridge.channelOf("send_message");
    const events = [
      { type: "userMessage", message: message("u1", "A", "user", "hi") },
      { type: "status", stage: "generating" },
      { type: "citations", citations: [{ index: 1, documentId: "d", documentName: "doc", page: null, snippet: "s" }] },
      { type: "webQuery", query: "q" },
      { type: "reasoning", delta: "think" },
      { type: "content", delta: "Hel" },
      { type: "content", delta: "lo" },
    ];
    events.forEach((event, index) => bridge.push(channel, { index, message: event }));
    expect(store.getState().streaming).toMatchObject({ conversationId: "A", content: "Hello", reasoning: "think", stage: "generating", webQuery: "q" });
    expect(store.getState().messages.map((m) => m.id)).toEqual(["u1"]);

    const frames: [boolean, number][] = [];
    store.subscribe((state) => frames.push([state.streaming !== null, state.messages.length]));
    bridge.push(channel, { index: 7, message: { type: "done", message: message("a1", "A", "assistant", "Hello") } });
    expect(frames[0]).toEqual([false, 2]);
    bridge.answer("get_messages", [message("u1", "A", "user", "hi"), message("a1", "A", "assistant", "Hello")]);
    bridge.pending("send_message")[0]!.resolve(null);
    await sent;
    expect(store.getState().messages.map((m) => m.id)).toEqual(["u1", "a1"]);
  });

  it("shows no error for a stopped reply and reloads the stored messages", async () => {
    const { bridge, store } = await startedPage((b) => b.answer("stop_generation", true));
    await store.getState().openConversation("A");
    const sent = store.getState().send("hi");
    await settle();
    await store.getState().stop();
    expect(bridge.callsOf("stop_generation")[0]!.args).toEqual({ conversationId: "A" });
    bridge.push(bridge.channelOf("send_message"), { index: 0, message: { type: "error", code: "cancelled", message: "cancelled" } });
    bridge.answer("get_messages", [message("u1", "A", "user", "hi")]);
    bridge.pending("send_message")[0]!.reject({ code: "cancelled", message: "cancelled" });
    await sent;
    const state = store.getState();
    expect([state.streaming, state.chatError]).toEqual([null, null]);
    expect(state.messages.map((m) => m.id)).toEqual(["u1"]);
  });

  it("keeps the error event's failure when the call rejects after it", async () => {
    const { bridge, store } = await startedPage();
    await store.getState().openConversation("A");
    const sent = store.getState().send("hi");
    await settle();
    bridge.push(bridge.channelOf("send_message"), { index: 0, message: { type: "error", code: "no_model", message: "no_model: no chat model installed" } });
    bridge.pending("send_message")[0]!.reject({ code: "error", message: "other" });
    await sent;
    expect(store.getState().chatError).toEqual({ code: "no_model", message: "no_model: no chat model installed" });
  });

  it("toasts an unavailable web search and shows that stage until the next event", async () => {
    const { bridge, store, page } = await startedPage();
    await store.getState().openConversation("A");
    void store.getState().send("hi");
    await settle();
    bridge.push(bridge.channelOf("send_message"), { index: 0, message: { type: "status", stage: "web_unavailable" } });
    expect(store.getState().toast).toBe("تعذّر البحث في الويب، وسيجيب من معرفته");
    expect(page.stageText(store.getState().streaming?.stage ?? null)).toBe("تعذّر البحث في الويب");
  });

  it.each([
    ["assistant", ["u1"]],
    ["user", ["u1", "x"]],
  ] as const)("regenerate after a last %s message removes only an assistant's", async (lastRole, remaining) => {
    const stored = [message("u1", "A", "user", "hi"), message("x", "A", lastRole, "last")];
    const { bridge, store } = await startedPage((b) => b.answer("get_messages", stored));
    await store.getState().openConversation("A");
    void store.getState().regenerate();
    expect(store.getState().messages.map((m) => m.id)).toEqual(remaining);
    await settle();
    expect(bridge.callsOf("regenerate_message")[0]!.args.conversationId).toBe("A");
    expect(store.getState().streaming?.conversationId).toBe("A");
  });

  it("lets a reply in B replace A's record; A's end touches neither B's record nor B's messages", async () => {
    const { bridge, store } = await startedPage();
    await store.getState().openConversation("A");
    const replyA = store.getState().send("in A");
    await settle();
    await store.getState().openConversation("B");
    void store.getState().send("in B");
    await settle();
    expect(store.getState().streaming?.conversationId).toBe("B");
    const channelA = bridge.channelOf("send_message", 0);
    bridge.push(channelA, { index: 0, message: { type: "content", delta: "late" } });
    bridge.push(channelA, { index: 1, message: { type: "done", message: message("a1", "A", "assistant", "late") } });
    bridge.pending("send_message")[0]!.resolve(null);
    await replyA;
    const state = store.getState();
    expect(state.streaming).toMatchObject({ conversationId: "B", content: "" });
    expect(state.messages).toEqual([]);
    expect(bridge.callsOf("get_messages").map((call) => call.args.conversationId)).toEqual(["A", "B"]);
  });
});
