// What the chat screen derives from the store: the conversation's assistant and the model a
// conversation without its own choice would use.
import type { Assistant, Conversation, InstalledModel, Settings } from "../../api";
import { kPresetAssistantId } from "../../components/AssistantAvatar";

// The conversation's assistant (the preset without one), else the first of the list.
export function conversationAssistant(assistants: Assistant[], conversation: Conversation | null): Assistant | null {
  const id = conversation?.assistantId ?? kPresetAssistantId;
  return assistants.find((assistant) => assistant.id === id) ?? assistants[0] ?? null;
}

export function chatModels(installed: InstalledModel[]): InstalledModel[] {
  return installed.filter((model) => model.kind === "chat");
}

export interface DefaultModel {
  key: string;
  // The installed chat model of that key, if there is one.
  model: InstalledModel | null;
  // The chosen active model is no longer installed.
  missing: boolean;
}

export function defaultChatModel(settings: Settings, models: InstalledModel[]): DefaultModel {
  const active = settings.activeModel ?? "";
  const key = active || (settings.selectableDefaultModel ?? "");
  const model = key ? (models.find((candidate) => candidate.key === key) ?? null) : null;
  return { key, model, missing: active !== "" && model === null };
}

// "name (quant)", or the name alone without a quant.
export function modelLabel(model: Pick<InstalledModel, "name" | "quant">): string {
  return model.quant ? `${model.name} (${model.quant})` : model.name;
}
