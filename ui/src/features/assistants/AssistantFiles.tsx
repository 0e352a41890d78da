// The knowledge files of one assistant inside its editor: upload with the indexing count in
// the button, and the assistant's documents.
import { Upload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Spinner } from "../../components/Spinner";
import { DocumentRow } from "../knowledge/DocumentRow";
import { putFirst } from "../knowledge/knowledgeEvents";
import { uploadForAssistant } from "../knowledge/uploadFiles";
import { useDocuments } from "../knowledge/useDocuments";

export function AssistantFiles({ assistantId }: { assistantId: string }) {
  const { t, i18n } = useTranslation();
  const { documents, setDocuments, reload, remove } = useDocuments({ kind: "assistant", id: assistantId });
  const [busy, setBusy] = useState(false);
  const [embedded, setEmbedded] = useState<number | null>(null);

  const upload = () =>
    void uploadForAssistant({
      assistantId,
      filterName: t("knowledge.files"),
      onBusy: (now) => {
        setBusy(now);
        if (!now) setEmbedded(null);
      },
      onDocument: (document) => setDocuments((list) => putFirst(list, document)),
      onEmbedding: setEmbedded,
      reload,
    });

  return (
    <section data-assistant-files={assistantId} className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-semibold">{t("knowledge.title")}</h3>
        <Button size="sm" variant="outline" disabled={busy} onClick={upload} className="tabular-nums">
          {busy ? <Spinner className="size-3.5" /> : <Upload className="size-3.5" />}
          {busy && embedded !== null ? t("knowledge.embeddingProgress", { done: embedded }) : t("knowledge.upload")}
        </Button>
      </div>
      {documents !== null &&
        (documents.length === 0 ? (
          <p className="rounded-lg border border-dashed border-border px-4 py-5 text-center text-sm text-muted-foreground">
            {t("knowledge.emptyAssistant")}
          </p>
        ) : (
          <ul className="flex flex-col divide-y divide-border rounded-lg border border-border">
            {documents.map((document) => (
              <li key={document.id} className="px-3 py-2.5">
                <DocumentRow document={document} language={i18n.language} onDelete={() => remove(document.id)} />
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
