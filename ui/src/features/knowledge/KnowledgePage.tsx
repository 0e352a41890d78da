// The files and knowledge screen: every document of the library with its owner, uploading
// for a chosen assistant, the file-search model while none is installed, and indexing
// semantically the documents that only keyword search can find yet.
import { FileText, RefreshCw, Upload } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { api, type Assistant, type Document } from "../../api";
import { assistantLabel } from "../../components/AssistantAvatar";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { EmptyState } from "../../components/EmptyState";
import { Select } from "../../components/Input";
import { ScreenColumn } from "../../components/ScreenColumn";
import { Spinner } from "../../components/Spinner";
import { textDirection } from "../../i18n/direction";
import { useAppStore } from "../../store";
import { DocumentRow } from "./DocumentRow";
import { ownerText } from "./documentOwner";
import { EmbedderCard, fileSearchModel } from "./EmbedderCard";
import { knowledgeEventHandler, putFirst } from "./knowledgeEvents";
import { uploadForAssistant } from "./uploadFiles";
import { useDocuments } from "./useDocuments";

// After the file-search model arrives, its first indexing pass runs on its own; the list is
// read again once it has had a moment.
export const kReloadAfterModelMs = 1500;
export const kDocsAssistantId = "docs";

// The assistant uploads go to: the one picked while it still exists, else the documents
// preset, else the first assistant.
export function uploadTarget(assistants: Assistant[], picked: string | null): string | null {
  if (picked !== null && assistants.some((assistant) => assistant.id === picked)) return picked;
  return (assistants.find((assistant) => assistant.id === kDocsAssistantId) ?? assistants[0])?.id ?? null;
}

export function needsReindex(documents: Document[]): boolean {
  return documents.some((document) => document.status === "ready" && document.embeddedCount < document.chunkCount);
}

export function KnowledgePage() {
  const { t, i18n } = useTranslation();
  const assistants = useAppStore((state) => state.assistants);
  const conversations = useAppStore((state) => state.conversations);
  const catalog = useAppStore((state) => state.catalog);
  const embedderInstalled = useAppStore((state) => state.installed.some((model) => model.kind === "embedding"));
  const { documents, setDocuments, reload, remove } = useDocuments({ kind: "all" });
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const target = uploadTarget(assistants, picked);
  const offer = embedderInstalled ? null : fileSearchModel(catalog);

  const later = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(later.current), []);
  const reloadLater = () => {
    clearTimeout(later.current);
    later.current = setTimeout(() => void reload(), kReloadAfterModelMs);
  };

  const showEmbedding = (done: number) => setProgress(t("knowledge.embeddingProgress", { done }));

  const upload = () => {
    if (target === null) return;
    void uploadForAssistant({
      assistantId: target,
      filterName: t("knowledge.files"),
      onBusy: (now) => {
        setBusy(now);
        if (!now) setProgress(null);
      },
      onDocument: (document) => {
        setProgress(document.name);
        setDocuments((list) => putFirst(list, document));
      },
      onEmbedding: showEmbedding,
      reload,
    });
  };

  const reindex = async () => {
    setBusy(true);
    try {
      await api.embedDocuments(knowledgeEventHandler({ onEmbedding: showEmbedding }));
    } catch {
      // Not reported: the documents keep their keyword-only mark.
    }
    await reload();
    setBusy(false);
    setProgress(null);
  };

  return (
    <ScreenColumn
      width="max-w-4xl"
      title={t("knowledge.pageTitle")}
      subtitle={t("knowledge.subtitle")}
      actions={
        <>
          <Select
            aria-label={t("chat.assistant")}
            value={target ?? ""}
            disabled={assistants.length === 0}
            onChange={(event) => setPicked(event.target.value)}
            className="w-48!"
            options={assistants.map((assistant) => ({ value: assistant.id, label: assistantLabel(assistant) }))}
          />
          <Button disabled={busy || target === null} onClick={upload}>
            {busy ? <Spinner /> : <Upload className="size-4" />}
            {t("knowledge.upload")}
          </Button>
        </>
      }
    >
      {progress !== null && (
        <p role="status" data-knowledge-progress="true" className="-mt-2 flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner className="size-3.5 text-primary" />
          <span dir={textDirection(progress)} className="min-w-0 truncate tabular-nums">
            {progress}
          </span>
        </p>
      )}

      {offer && <EmbedderCard offer={offer} onReady={reloadLater} />}

      {embedderInstalled && documents !== null && needsReindex(documents) && (
        <Card data-reindex-card="true" className="flex flex-wrap items-center gap-x-4 gap-y-3 py-4!">
          <p className="min-w-[12rem] flex-1 text-sm leading-relaxed">{t("knowledge.reindexHint")}</p>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void reindex()}>
            <RefreshCw className="size-3.5" />
            {t("knowledge.reindex")}
          </Button>
        </Card>
      )}

      {documents !== null &&
        (documents.length === 0 ? (
          <Card className="border-dashed shadow-none!">
            <EmptyState icon={<FileText />} title={t("knowledge.emptyTitle")} description={t("knowledge.emptyDesc")} />
          </Card>
        ) : (
          <Card className="p-0!">
            <ul data-document-list="true" className="divide-y divide-border">
              {documents.map((document) => {
                const owner = ownerText(document, assistants, conversations, t);
                return (
                  <li key={document.id} className="flex flex-col gap-1.5 px-4 py-3">
                    {owner && (
                      <p data-owner="true" dir={textDirection(owner)} className="w-fit max-w-full truncate text-xs text-muted-foreground">
                        {owner}
                      </p>
                    )}
                    <DocumentRow document={document} language={i18n.language} onDelete={() => remove(document.id)} />
                  </li>
                );
              })}
            </ul>
          </Card>
        ))}
    </ScreenColumn>
  );
}
