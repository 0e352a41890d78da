// The application store: everything more than one screen shows, and every write to it.
import { create } from "zustand";
import { api } from "../api";
import { claimCatalogWrite, fetchCatalog } from "./catalog";
import { startDownload } from "./downloads";
import { applyLanguage, applySettings, applyTheme } from "./page";
import { runReplyStream } from "./replyStream";
import { init } from "./startup";
import { initialState, type AppStore, type StoreAccess } from "./state";
import { showToast } from "./toast";

export const useAppStore = create<AppStore>()((set, get) => {
  const store: StoreAccess = { set, get };
  // Every change of the open conversation takes the next ticket; messages that answer after
  // a later change are dropped, so the last click decides what is open.
  let openTicket = 0;
  return {
    ...initialState,

    init: () => init(store),

    setView: (view) => set({ view }),

    updateSetting: async (key, value) => {
      await api.setSetting(key, value);
      set((state) => ({ settings: { ...state.settings, [key]: value } }));
      if (key === "language") applyLanguage(value);
      if (key === "theme") applyTheme(value);
    },

    showToast: (text) => showToast(store, text),

    refreshModels: async (refresh = false) => {
      const catalogCall = fetchCatalog(refresh);
      const [catalog, installed, settings] = await Promise.all([
        catalogCall.answer,
        api.listInstalledModels(),
        api.getSettings(),
      ]);
      set((state) => ({
        catalog: claimCatalogWrite(catalogCall.ticket) ? catalog : state.catalog,
        installed,
        settings,
      }));
    },

    startDownload: (modelId, quant) => startDownload(store, modelId, quant),

    cancelDownload: async (key) => {
      await api.cancelDownload(key);
    },

    deleteModel: async (key) => {
      await api.deleteModel(key);
      await get().refreshModels();
    },

    importModel: async (path) => {
      const model = await api.importModel(path);
      await get().refreshModels();
      return model;
    },

    refreshConversations: async () => {
      const conversations = await api.listConversations();
      set({ conversations });
    },

    reloadLocalData: async () => {
      openTicket += 1;
      set({
        activeId: null,
        messages: [],
        streaming: null,
        chatError: null,
        draftWebSearch: false,
        conversations: [],
        assistants: [],
      });
      const settings = await api.getSettings();
      applySettings(settings);
      const [conversations, assistants] = await Promise.all([api.listConversations(), api.listAssistants()]);
      set({ settings, conversations, assistants });
    },

    openConversation: async (id) => {
      const ticket = ++openTicket;
      const messages = id === null ? [] : await api.getMessages(id);
      if (ticket !== openTicket) return;
      set({ activeId: id, view: "chat", chatError: null, draftWebSearch: false, messages });
    },

    newConversation: async (assistantId) => {
      openTicket += 1;
      let conversation = await api.createConversation(assistantId ?? null);
      if (get().draftWebSearch) {
        await api.setConversationWebSearch(conversation.id, true);
        conversation = { ...conversation, webSearch: true };
      }
      set((state) => ({
        conversations: [conversation, ...state.conversations],
        activeId: conversation.id,
        messages: [],
        view: "chat",
        draftWebSearch: false,
      }));
      return conversation;
    },

    deleteConversation: async (id) => {
      await api.deleteConversation(id);
      set((state) => ({
        conversations: state.conversations.filter((conversation) => conversation.id !== id),
        ...(state.activeId === id ? { activeId: null, messages: [] } : {}),
      }));
    },

    renameConversation: async (id, title) => {
      await api.renameConversation(id, title);
      await get().refreshConversations();
    },

    setConversationAssistant: async (assistantId) => {
      const { activeId } = get();
      if (activeId === null) return;
      await api.setConversationAssistant(activeId, assistantId);
      await get().refreshConversations();
    },

    setConversationModel: async (modelId) => {
      const { activeId } = get();
      if (activeId === null) return;
      await api.setConversationModel(activeId, modelId);
      await get().refreshConversations();
    },

    setConversationWebSearch: async (enabled) => {
      const { activeId } = get();
      if (activeId === null) {
        set({ draftWebSearch: enabled });
        return;
      }
      await api.setConversationWebSearch(activeId, enabled);
      set((state) => ({
        conversations: state.conversations.map((conversation) =>
          conversation.id === activeId ? { ...conversation, webSearch: enabled } : conversation,
        ),
      }));
    },

    send: async (text) => {
      const conversationId = get().activeId ?? (await get().newConversation()).id;
      await runReplyStream(store, conversationId, (handler) => api.sendMessage(conversationId, text, handler));
    },

    regenerate: async () => {
      const { activeId } = get();
      if (activeId === null) return;
      set((state) => (state.messages.at(-1)?.role === "assistant" ? { messages: state.messages.slice(0, -1) } : {}));
      await runReplyStream(store, activeId, (handler) => api.regenerateMessage(activeId, handler));
    },

    stop: async () => {
      const { streaming } = get();
      if (streaming !== null) await api.stopGeneration(streaming.conversationId);
    },

    clearChatError: () => set({ chatError: null }),

    refreshAssistants: async () => {
      const assistants = await api.listAssistants();
      set({ assistants });
    },

    saveAssistant: async (assistant) => {
      const saved = await api.saveAssistant(assistant);
      // The assistant is stored: a list that fails to load must not make the editor save it
      // again as a new one.
      await get().refreshAssistants().catch(() => undefined);
      return saved;
    },

    deleteAssistant: async (id) => {
      await api.deleteAssistant(id);
      await get().refreshAssistants();
    },
  };
});
