// The knowledge events of an import or an indexing pass, as both knowledge screens use them:
// each finished document, the count of chunks indexed so far, and indexing that failed or
// was put off (a toast either way).
import type { Document, KnowledgeEvent } from "../../api";
import { i18n } from "../../i18n";
import { useAppStore } from "../../store";

// The message the indexing pass sends when a chat reply holds the memory it needs.
export const kEmbeddingDeferred = "embedding_deferred";

export function knowledgeEventHandler({
  onDocument,
  onEmbedding,
}: {
  onDocument?(document: Document): void;
  onEmbedding?(done: number): void;
}): (event: KnowledgeEvent) => void {
  return (event) => {
    if (event.type === "document") onDocument?.(event.document);
    else if (event.type === "embedding") onEmbedding?.(event.done);
    else if (event.type === "embeddingError") {
      const key = event.message === kEmbeddingDeferred ? "knowledge.embeddingDeferred" : "knowledge.embeddingFailed";
      useAppStore.getState().showToast(i18n.t(key));
    }
  };
}

// The list with `document` first, in place of an older copy of it.
export function putFirst(list: Document[] | null, document: Document): Document[] {
  return [document, ...(list ?? []).filter((item) => item.id !== document.id)];
}
