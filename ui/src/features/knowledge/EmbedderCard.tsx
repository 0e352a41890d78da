// The offer of the file-search model while none is installed: the catalogue's default
// embedding model in its best file, its download's progress or error, and the button.
import { Download, Search } from "lucide-react";
import { useTranslation } from "react-i18next";
import { modelKeyOf, type CatalogFile, type CatalogModel } from "../../api";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { ProgressBar } from "../../components/ProgressBar";
import { textDirection } from "../../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { useAppStore } from "../../store";

export interface FileSearchModel {
  model: CatalogModel;
  file: CatalogFile;
  key: string;
}

// The catalogue's default embedding model and its first file, when the catalogue has both.
export function fileSearchModel(catalog: { defaultEmbeddingModel: string; models: CatalogModel[] } | null): FileSearchModel | null {
  const model = catalog?.models.find((item) => item.id === catalog.defaultEmbeddingModel);
  const file = model?.files[0];
  if (!model || !file) return null;
  return { model, file, key: modelKeyOf(model.id, file.quant) };
}

export function EmbedderCard({ offer, onReady }: { offer: FileSearchModel; onReady(): void }) {
  const { t, i18n } = useTranslation();
  const direction = useInterfaceDirection();
  const entry = useAppStore((state) => state.downloads[offer.key]);
  const failed = entry?.stage === "error";
  const running = entry !== undefined && !failed;

  const download = async () => {
    const store = useAppStore.getState();
    if (!(await store.startDownload(offer.model.id, offer.file.quant))) return;
    store.showToast(t("knowledge.embedderReady"));
    onReady();
  };

  return (
    <Card data-embedder-card="true" className="flex flex-col gap-4 @md:flex-row @md:items-center">
      <span aria-hidden="true" className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-accent text-primary">
        <Search className="size-5" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <h2 className="text-sm font-semibold">{t("knowledge.embedderTitle")}</h2>
        <p className="text-xs leading-relaxed text-muted-foreground">
          {t("knowledge.embedderDesc", { size: formatBytes(offer.file.sizeBytes, i18n.language) })}
        </p>
        {running && (
          <ProgressBar
            className="mt-1.5"
            label={t("knowledge.embedderTitle")}
            value={entry.total > 0 ? (entry.downloaded / entry.total) * 100 : 0}
          />
        )}
        {failed && entry.error && (
          <p role="alert" dir={textDirection(entry.error)} className={cx("mt-1 text-xs break-words text-danger", alignToInterface(direction))}>
            {entry.error}
          </p>
        )}
      </div>
      <Button className="shrink-0 self-start @md:self-center" disabled={running} onClick={() => void download()}>
        <Download className="size-4" />
        {t("models.download")}
      </Button>
    </Card>
  );
}
