// Small records in their wire forms, and the answers a start-up needs.
import type { Assistant, Catalog, ChatMessage, Conversation, Document, HardwareInfo } from "../../src/api";
import { blankAssistant } from "../../src/features/assistants/assistantForm";
import type { ScriptedBridge } from "./scriptedBridge";

export const hardware: HardwareInfo = {
  totalRamBytes: 16 * 1024 ** 3,
  availableRamBytes: 9 * 1024 ** 3,
  availableRamKnown: true,
  memoryLoadPercent: null,
  memoryProfile: "STANDARD",
  suggestedContext: 8192,
  logicalCores: 8,
  physicalCores: 4,
  cpuBrand: "Test CPU",
  os: "linux",
  arch: "x86_64",
  recommendedThreads: 4,
  tier: "good",
  gpuName: null,
  engineBackend: "cpu",
};

export function catalog(version = 1): Catalog {
  return { version, defaultChatModel: "tiny-chat", defaultEmbeddingModel: "tiny-embed", models: [] };
}

// A stored assistant with the editor's defaults.
export function assistant(id: string, name: string, avatar = ""): Assistant {
  return { ...blankAssistant, id, name, avatar, tools: [], isPreset: id === "orvek", createdAt: 1, updatedAt: 1 };
}

export function conversation(id: string, title = "", webSearch = false): Conversation {
  return { id, title, assistantId: "orvek", modelId: null, webSearch, createdAt: 1, updatedAt: 1 };
}

export function message(id: string, conversationId: string, role: "user" | "assistant", content: string): ChatMessage {
  return { id, conversationId, role, content, reasoning: null, citations: [], tokensPerSec: null, createdAt: 1 };
}

// A ready document of the docs preset: 2 KB in 10 chunks, all embedded.
export function knowledgeDocument(id: string, fields: Partial<Document> = {}): Document {
  return {
    id,
    name: `${id}.pdf`,
    path: `/home/u/${id}.pdf`,
    mime: "application/pdf",
    sizeBytes: 2048,
    assistantId: "docs",
    conversationId: null,
    status: "ready",
    error: null,
    chunkCount: 10,
    embeddedCount: 10,
    createdAt: 1,
    ...fields,
  };
}

export const defaultSettings = {
  language: "ar",
  theme: "system",
  activeModel: "",
  embeddingModel: "",
  contextSize: "4096",
  threads: "0",
  catalogUrl: "",
  onboarded: "false",
  ragTopK: "4",
};

// Answers for every command of the start-up sequence.
export function answerStartup(bridge: ScriptedBridge, settings: Record<string, string> = defaultSettings): ScriptedBridge {
  return bridge
    .answer("get_settings", settings)
    .answer("get_hardware_info", hardware)
    .answer("get_catalog", catalog())
    .answer("list_installed_models", [])
    .answer("list_conversations", [])
    .answer("list_assistants", [assistant("orvek", "أورفيك")])
    .answer("plugin:log|log", null);
}
