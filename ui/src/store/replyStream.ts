// A reply in progress: the chat events of its channel build the streaming record, and the
// call's ending decides what the chat screen shows afterwards.
import { api, toCommandError, type ChatEvent } from "../api";
import { i18n } from "../i18n";
import type { StoreAccess, StreamingReply } from "./state";

export type ReplyCall = (handler: (event: ChatEvent) => void) => Promise<unknown>;

function freshReply(conversationId: string): StreamingReply {
  return { conversationId, content: "", reasoning: "", stage: null, citations: [], webQuery: null };
}

export function makeStreamHandler(store: StoreAccess, conversationId: string): (event: ChatEvent) => void {
  const { set, get } = store;
  const mine = (streaming: StreamingReply | null): streaming is StreamingReply =>
    streaming !== null && streaming.conversationId === conversationId;
  const updateReply = (change: (reply: StreamingReply) => Partial<StreamingReply>) =>
    set((state) => (mine(state.streaming) ? { streaming: { ...state.streaming, ...change(state.streaming) } } : {}));
  const refreshList = () => void get().refreshConversations().catch(() => undefined);

  return (event) => {
    switch (event.type) {
      case "userMessage":
        set((state) => (state.activeId === conversationId ? { messages: [...state.messages, event.message] } : {}));
        break;
      case "status":
        updateReply(() => ({ stage: event.stage }));
        if (event.stage === "web_unavailable") get().showToast(i18n.t("chat.webUnavailable"));
        break;
      case "citations":
        updateReply(() => ({ citations: event.citations }));
        break;
      case "webQuery":
        updateReply(() => ({ webQuery: event.query }));
        break;
      case "content":
        updateReply((reply) => ({ content: reply.content + event.delta }));
        break;
      case "reasoning":
        updateReply((reply) => ({ reasoning: reply.reasoning + event.delta }));
        break;
      case "done":
        // One update, so no frame shows neither the live reply nor the stored one.
        set((state) => ({
          ...(mine(state.streaming) ? { streaming: null } : {}),
          ...(state.activeId === conversationId ? { messages: [...state.messages, event.message] } : {}),
        }));
        refreshList();
        break;
      case "error":
        set((state) => ({
          ...(mine(state.streaming) ? { streaming: null } : {}),
          chatError: event.code === "cancelled" ? null : { code: event.code, message: event.message },
        }));
        refreshList();
        break;
    }
  };
}

export async function runReplyStream(store: StoreAccess, conversationId: string, call: ReplyCall): Promise<void> {
  const { set, get } = store;
  set({ chatError: null, streaming: freshReply(conversationId) });
  try {
    await call(makeStreamHandler(store, conversationId));
  } catch (failure) {
    const error = toCommandError(failure);
    set((state) => ({
      streaming: state.streaming?.conversationId === conversationId ? null : state.streaming,
      chatError: state.chatError ?? (error.code === "cancelled" ? null : error),
    }));
  }
  const settled = get();
  if (settled.activeId !== conversationId || settled.streaming !== null) return;
  // The stored list is the truth once nothing streams: fetch it, and keep it only if the
  // user stayed and no new reply began meanwhile.
  const messages = await api.getMessages(conversationId);
  set((state) => (state.activeId === conversationId && state.streaming === null ? { messages } : {}));
}
