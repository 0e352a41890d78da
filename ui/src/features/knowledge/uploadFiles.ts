// Adding files to an assistant's knowledge, as both knowledge screens do it: the picker, the
// import with its events, the list read again afterwards (files imported before a failure
// stay in the library), and a failure's message as a toast.
import { api, type Document } from "../../api";
import { toastFailure } from "../../store";
import { chooseKnowledgeFiles } from "./chooseFiles";
import { knowledgeEventHandler } from "./knowledgeEvents";

export async function uploadForAssistant({
  assistantId,
  filterName,
  onBusy,
  onDocument,
  onEmbedding,
  reload,
}: {
  assistantId: string;
  filterName: string;
  // True once files were chosen and the import starts; false when it is over.
  onBusy(busy: boolean): void;
  onDocument(document: Document): void;
  onEmbedding(done: number): void;
  reload(): Promise<void>;
}): Promise<void> {
  try {
    const paths = await chooseKnowledgeFiles(filterName);
    if (paths.length === 0) return;
    onBusy(true);
    try {
      await api.addDocuments(paths, { assistantId }, knowledgeEventHandler({ onDocument, onEmbedding }));
    } finally {
      await reload();
    }
  } catch (failure) {
    toastFailure(failure);
  } finally {
    onBusy(false);
  }
}
