// One document of the knowledge library: its name, size and chunks (and whether only keyword
// search can find them yet), the import's error, its state and a delete button.
import { FileText, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Document } from "../../api";
import { Badge, warningText } from "../../components/Badge";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { IconButton } from "../../components/IconButton";
import { Spinner } from "../../components/Spinner";
import { textDirection } from "../../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";

// Some of its chunks have no embedding, so semantic search misses them.
export function isKeywordOnly(document: Pick<Document, "chunkCount" | "embeddedCount">): boolean {
  return document.chunkCount > 0 && document.embeddedCount < document.chunkCount;
}

export function DocumentRow({ document, language, onDelete }: { document: Document; language: string; onDelete(): void }) {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const failed = document.status === "error";
  return (
    <div data-document-id={document.id} data-status={document.status} className="flex items-center gap-3">
      <span
        aria-hidden="true"
        className={cx(
          "flex size-9 shrink-0 items-center justify-center rounded-lg",
          failed ? "bg-danger/10 text-danger" : "bg-accent text-primary",
        )}
      >
        <FileText className="size-4" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <p dir={textDirection(document.name)} title={document.name} className={cx("truncate text-sm font-medium", alignToInterface(direction))}>
          <bdi>{document.name}</bdi>
        </p>
        <p className="truncate text-xs text-muted-foreground tabular-nums" data-document-facts="true">
          {formatBytes(document.sizeBytes, language)}
          {" · "}
          {t("knowledge.chunks", { count: document.chunkCount })}
          {isKeywordOnly(document) && (
            <>
              {" · "}
              <span data-keyword-only="true" className={warningText}>
                {t("knowledge.keywordOnly")}
              </span>
            </>
          )}
        </p>
        {document.error && (
          <p dir="ltr" title={document.error} data-document-error="true" className={cx("truncate text-xs text-danger", alignToInterface(direction))}>
            {document.error}
          </p>
        )}
      </div>
      <span data-document-state="true" className="flex shrink-0 items-center">
        {document.status === "processing" && (
          <span role="status" aria-label={t("knowledge.processing")} className="text-primary">
            <Spinner />
          </span>
        )}
        {document.status === "error" && <Badge tone="danger">{t("knowledge.error")}</Badge>}
        {document.status === "ready" && <Badge tone="primary">{t("knowledge.ready")}</Badge>}
      </span>
      <IconButton label={t("common.delete")} onClick={onDelete} className="hover:text-danger">
        <Trash2 className="size-4" />
      </IconButton>
    </div>
  );
}
