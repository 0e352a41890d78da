// The application store's state, its actions and the access the action modules get.
import type {
  Assistant,
  Catalog,
  ChatMessage,
  Citation,
  CommandError,
  Conversation,
  HardwareInfo,
  InstalledModel,
  ReplyStage,
  Settings,
} from "../api";

export type View = "chat" | "assistants" | "knowledge" | "models" | "settings";

export interface StreamingReply {
  conversationId: string;
  content: string;
  reasoning: string;
  stage: ReplyStage | null;
  citations: Citation[];
  webQuery: string | null;
}

export interface DownloadEntry {
  stage: "downloading" | "verifying" | "error";
  downloaded: number;
  total: number;
  bytesPerSec: number;
  error?: string;
}

export interface AppState {
  ready: boolean;
  view: View;
  settings: Settings;
  hardware: HardwareInfo | null;
  catalog: Catalog | null;
  installed: InstalledModel[];
  conversations: Conversation[];
  draftWebSearch: boolean;
  activeId: string | null;
  messages: ChatMessage[];
  assistants: Assistant[];
  streaming: StreamingReply | null;
  chatError: CommandError | null;
  downloads: Record<string, DownloadEntry>;
  toast: string | null;
}

export interface AppActions {
  init(): Promise<void>;
  setView(view: View): void;
  updateSetting(key: string, value: string): Promise<void>;
  showToast(text: string): void;
  refreshModels(refresh?: boolean): Promise<void>;
  startDownload(modelId: string, quant: string): Promise<boolean>;
  cancelDownload(key: string): Promise<void>;
  deleteModel(key: string): Promise<void>;
  importModel(path: string): Promise<InstalledModel>;
  refreshConversations(): Promise<void>;
  reloadLocalData(): Promise<void>;
  openConversation(id: string | null): Promise<void>;
  newConversation(assistantId?: string | null): Promise<Conversation>;
  deleteConversation(id: string): Promise<void>;
  renameConversation(id: string, title: string): Promise<void>;
  setConversationAssistant(assistantId: string): Promise<void>;
  setConversationModel(modelId: string | null): Promise<void>;
  setConversationWebSearch(enabled: boolean): Promise<void>;
  send(text: string): Promise<void>;
  regenerate(): Promise<void>;
  stop(): Promise<void>;
  clearChatError(): void;
  refreshAssistants(): Promise<void>;
  saveAssistant(assistant: Assistant): Promise<Assistant>;
  deleteAssistant(id: string): Promise<void>;
}

export type AppStore = AppState & AppActions;

export interface StoreAccess {
  set(partial: Partial<AppState> | ((state: AppStore) => Partial<AppState>)): void;
  get(): AppStore;
}

export const initialState: AppState = {
  ready: false,
  view: "chat",
  settings: {},
  hardware: null,
  catalog: null,
  installed: [],
  conversations: [],
  draftWebSearch: false,
  activeId: null,
  messages: [],
  assistants: [],
  streaming: null,
  chatError: null,
  downloads: {},
  toast: null,
};
