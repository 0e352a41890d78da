// Whose a document is, as the library lists it: its assistant, or the chat it was attached in.
import type { Assistant, Conversation, Document } from "../../api";
import { assistantLabel } from "../../components/AssistantAvatar";
import { isolated } from "../../i18n/direction";

type Translate = (key: string, values?: Record<string, string>) => string;

// Empty for an assistant that no longer exists.
export function ownerText(document: Document, assistants: Assistant[], conversations: Conversation[], t: Translate): string {
  if (document.assistantId) {
    const owner = assistants.find((assistant) => assistant.id === document.assistantId);
    return owner ? assistantLabel(owner) : "";
  }
  const chat = conversations.find((conversation) => conversation.id === document.conversationId);
  return t("knowledge.fromChat", { title: isolated(chat?.title || t("chat.untitled")) });
}
