// One method per command of the program: the only place that names commands and builds
// their argument objects.
import { invoke } from "./bridge";
import { makeChannel } from "./channel";
import type {
  Assistant,
  Catalog,
  ChatEvent,
  ChatMessage,
  Conversation,
  DocScope,
  Document,
  DocumentOwner,
  DownloadEvent,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
  KnowledgeEvent,
  MemoryAssessment,
  PrivacyStatus,
  Recommendation,
  ResourceStatus,
  Settings,
  ToolInfo,
} from "./types";

export const api = {
  getSettings: () => invoke<Settings>("get_settings"),
  setSetting: (key: string, value: string) => invoke<null>("set_setting", { key, value }),
  getHardwareInfo: () => invoke<HardwareInfo>("get_hardware_info"),
  getCatalog: (refresh = false) => invoke<Catalog>("get_catalog", { refresh }),
  getRecommendation: () => invoke<Recommendation | null>("get_recommendation"),
  listInstalledModels: () => invoke<InstalledModel[]>("list_installed_models"),
  downloadModel: (modelId: string, quant: string, handler: (event: DownloadEvent) => void) =>
    invoke<null>("download_model", { modelId, quant, onEvent: makeChannel(handler) }),
  cancelDownload: (key: string) => invoke<unknown>("cancel_download", { key }),
  deleteModel: (key: string) => invoke<null>("delete_model", { key }),
  importModel: (path: string) => invoke<InstalledModel>("import_model", { path }),
  getEngineStatus: () => invoke<EngineStatus>("get_engine_status"),
  getMemoryAssessments: () => invoke<MemoryAssessment[]>("get_memory_assessments"),
  getResourceStatus: () => invoke<ResourceStatus>("get_resource_status"),
  prepareEngine: () => invoke<EngineStatus>("prepare_engine"),
  installGpuEngine: () => invoke<EngineStatus>("install_gpu_engine"),
  stopEngine: () => invoke<null>("stop_engine"),

  listConversations: () => invoke<Conversation[]>("list_conversations"),
  createConversation: (assistantId?: string | null) =>
    invoke<Conversation>("create_conversation", { assistantId: assistantId ?? null }),
  renameConversation: (id: string, title: string) => invoke<null>("rename_conversation", { id, title }),
  setConversationAssistant: (id: string, assistantId: string) =>
    invoke<null>("set_conversation_assistant", { id, assistantId }),
  setConversationModel: (id: string, modelId: string | null) =>
    invoke<null>("set_conversation_model", { id, modelId }),
  setConversationWebSearch: (id: string, enabled: boolean) =>
    invoke<null>("set_conversation_web_search", { id, enabled }),
  deleteConversation: (id: string) => invoke<null>("delete_conversation", { id }),
  getMessages: (conversationId: string) => invoke<ChatMessage[]>("get_messages", { conversationId }),
  deleteMessage: (id: string) => invoke<null>("delete_message", { id }),
  sendMessage: (conversationId: string, content: string, handler: (event: ChatEvent) => void) =>
    invoke<null>("send_message", { conversationId, content, onEvent: makeChannel(handler) }),
  regenerateMessage: (conversationId: string, handler: (event: ChatEvent) => void) =>
    invoke<null>("regenerate_message", { conversationId, onEvent: makeChannel(handler) }),
  stopGeneration: (conversationId: string) => invoke<unknown>("stop_generation", { conversationId }),

  listAssistants: () => invoke<Assistant[]>("list_assistants"),
  saveAssistant: (assistant: Assistant) => invoke<Assistant>("save_assistant", { assistant }),
  deleteAssistant: (id: string) => invoke<null>("delete_assistant", { id }),
  listTools: () => invoke<ToolInfo[]>("list_tools"),

  supportedFileTypes: () => invoke<string[]>("supported_file_types"),
  listDocuments: (scope: DocScope) => invoke<Document[]>("list_documents", { scope }),
  addDocuments: (paths: string[], owner: DocumentOwner, handler: (event: KnowledgeEvent) => void) =>
    invoke<unknown>("add_documents", {
      paths,
      assistantId: owner.assistantId ?? null,
      conversationId: owner.conversationId ?? null,
      onEvent: makeChannel(handler),
    }),
  embedDocuments: (handler: (event: KnowledgeEvent) => void) =>
    invoke<unknown>("embed_documents", { onEvent: makeChannel(handler) }),
  deleteDocument: (id: string) => invoke<null>("delete_document", { id }),

  getPrivacyStatus: () => invoke<PrivacyStatus>("get_privacy_status"),
  createLocalBackup: (path: string, passphrase: string) =>
    invoke<unknown>("create_local_backup", { path, passphrase }),
  restoreLocalBackup: (path: string, passphrase: string, confirmReplace: boolean) =>
    invoke<unknown>("restore_local_backup", { path, passphrase, confirmReplace }),
  deleteLocalUserData: (confirmation: string) => invoke<null>("delete_local_user_data", { confirmation }),
};

// The key of an installed model file: its model id and quant joined by "@".
export function modelKeyOf(modelId: string, quant: string): string {
  return `${modelId}@${quant}`;
}

// Must equal the native kDeleteConfirmationToken: the deletion runs only with it.
export const kDeleteConfirmationToken = "delete-local-data";
