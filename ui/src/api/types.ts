// The records the page receives from the native side, in their wire forms.

export type Settings = Record<string, string>;

export interface CommandError {
  code: string;
  message: string;
}

export interface HardwareInfo {
  totalRamBytes: number;
  availableRamBytes: number;
  availableRamKnown: boolean;
  memoryLoadPercent: number | null;
  memoryProfile: "LOW_MEMORY" | "STANDARD" | "HIGH_MEMORY" | string;
  suggestedContext: number;
  logicalCores: number;
  physicalCores: number;
  cpuBrand: string;
  os: string;
  arch: string;
  recommendedThreads: number;
  tier: "good" | "ok" | "low" | string;
  gpuName: string | null;
  engineBackend: "cpu" | "vulkan" | string;
}

export interface CatalogFile {
  quant: string;
  url: string;
  sizeBytes: number;
  sha256: string;
  minRamGb: number;
}

export interface CatalogModel {
  id: string;
  kind: "chat" | "embedding";
  name: string;
  nameAr: string;
  description: string;
  descriptionAr: string;
  family: string;
  paramsB: number;
  contextLength: number;
  recommendedCtx: number;
  license: string;
  homepage: string;
  status: string;
  tags: string[];
  queryPrefix?: string | null;
  passagePrefix?: string | null;
  files: CatalogFile[];
}

export interface Catalog {
  version: number;
  defaultChatModel: string;
  defaultEmbeddingModel: string;
  models: CatalogModel[];
}

export interface Recommendation {
  modelId: string;
  quant: string;
  sizeBytes: number;
  warning?: "low_ram" | "low_memory";
}

export interface InstalledModel {
  key: string;
  modelId: string;
  quant: string;
  name: string;
  kind: "chat" | "embedding";
  sizeBytes: number;
  path: string;
  custom: boolean;
  readOnly: boolean;
}

export type DownloadEvent =
  | { type: "progress"; downloaded: number; total: number; bytesPerSec: number }
  | { type: "verifying" }
  | { type: "done"; key: string }
  | { type: "error"; message: string }
  | { type: "cancelled" };

export interface EngineProcess {
  modelKey: string;
  port: number;
}

export interface EngineStatus {
  available: boolean;
  ready: boolean;
  binary: string | null;
  backend: "cpu" | "vulkan" | "metal" | string;
  chat: EngineProcess | null;
  embedding: EngineProcess | null;
}

export interface Preflight {
  outcome: "ALLOW" | "ALLOW_WITH_WARNING" | "BLOCK" | "UNKNOWN";
  profile: string;
  reason: string;
  message: string;
  launchContext: number;
  contextLimited: boolean;
  estimateBytes: number | null;
  estimateKind: string;
  deviceGuidance: string;
  alternativeQuant: string | null;
  alternativeInstalled: boolean;
  blocksActivation: boolean;
  blocksDownload: boolean;
}

export interface MemoryAssessment {
  modelId: string;
  quant: string;
  preflight: Preflight;
}

export interface ResourceStatus {
  profile: string;
  availableRamBytes: number | null;
  totalRamBytes: number;
  [more: string]: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  // A conversation made without an assistant carries "orvek"; null once its assistant was deleted.
  assistantId: string | null;
  modelId: string | null;
  webSearch: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface Citation {
  index: number;
  documentId: string;
  documentName: string;
  page: number | null;
  snippet: string;
  url?: string;
}

export interface ChatMessage {
  id: string;
  conversationId: string;
  role: "user" | "assistant";
  content: string;
  reasoning: string | null;
  citations: Citation[];
  tokensPerSec: number | null;
  webQuery?: string;
  createdAt: number;
}

export type ReplyStage =
  | "searching"
  | "searching_web"
  | "web_unavailable"
  | "context_limited"
  | "loading_model"
  | "generating";

export type ChatEvent =
  | { type: "userMessage"; message: ChatMessage }
  | { type: "status"; stage: ReplyStage }
  | { type: "citations"; citations: Citation[] }
  | { type: "webQuery"; query: string }
  | { type: "content"; delta: string }
  | { type: "reasoning"; delta: string }
  | { type: "done"; message: ChatMessage }
  | { type: "error"; code: string; message: string };

export interface Assistant {
  id: string;
  name: string;
  description: string;
  avatar: string;
  systemPrompt: string;
  modelId: string | null;
  temperature: number;
  topP: number;
  maxTokens: number;
  useKnowledge: boolean;
  tools: string[];
  isPreset: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface ToolInfo {
  name: string;
  description: string;
  parameters: unknown;
}

export interface Document {
  id: string;
  name: string;
  path: string;
  mime: string;
  sizeBytes: number;
  assistantId: string | null;
  conversationId: string | null;
  status: "processing" | "ready" | "error";
  error: string | null;
  chunkCount: number;
  embeddedCount: number;
  createdAt: number;
}

export type DocScope = { kind: "all" } | { kind: "assistant" | "conversation"; id: string };

export interface DocumentOwner {
  assistantId?: string | null;
  conversationId?: string | null;
}

export type KnowledgeEvent =
  | { type: "document"; document: Document }
  | { type: "embedding"; done: number }
  | { type: "embeddingDone"; count: number }
  | { type: "embeddingError"; message: string };

export interface PrivacyStatus {
  databaseEncrypted: boolean;
  profileId: "production" | "development" | "test" | string;
  storageLabel: "windows-app-data" | "development-profile" | "test-profile" | string;
  appDataBytes: number;
  // Unix milliseconds as text; "" (or null) when no backup was ever made.
  lastBackupAt: string | null;
}
