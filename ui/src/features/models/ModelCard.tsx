// One catalogue model: its names and licence, the file to fetch with the memory it needs and
// what the memory assessment says of it, its download, and using or deleting it.
import { Check, Download, RotateCcw, Trash2, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { confirmWarning, modelKeyOf, type CatalogModel, type MemoryAssessment } from "../../api";
import { Badge, warningText } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { Select } from "../../components/Input";
import { isolated, textDirection } from "../../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { toastFailure, useAppStore } from "../../store";
import { DownloadProgress } from "./DownloadProgress";
import {
  chosenFile,
  defaultFile,
  fitsMachine,
  memoryNotes,
  preflightOf,
  settingKeyOf,
  totalMemoryGb,
} from "./modelChoice";
import { localDescription, localName } from "./modelNames";

export function ModelCard({ model, assessments }: { model: CatalogModel; assessments: MemoryAssessment[] }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const direction = useInterfaceDirection();
  const totalGb = useAppStore((state) => totalMemoryGb(state.hardware));
  const [quant, setQuant] = useState(() => defaultFile(model.files, totalGb)?.quant ?? "");
  const file = chosenFile(model.files, quant);
  const key = modelKeyOf(model.id, file?.quant ?? quant);
  const settingKey = settingKeyOf(model.kind);
  const installed = useAppStore((state) => state.installed.some((item) => item.key === key));
  const inUse = useAppStore((state) => state.settings[settingKey] === key);
  const entry = useAppStore((state) => state.downloads[key]);

  const title = localName(model, language);
  const description = localDescription(model, language);
  const preflight = file ? preflightOf(assessments, model.id, file.quant) : null;
  const blocked = preflight?.blocksActivation === true;
  const failed = entry?.stage === "error";
  const store = () => useAppStore.getState();

  const download = () => {
    if (!file) return;
    void store()
      .startDownload(model.id, file.quant)
      .then((done) => done && store().showToast(t("models.downloaded", { name: isolated(title) })));
  };
  const remove = async () => {
    if (!(await confirmWarning(t("models.confirmDelete", { name: isolated(title) })))) return;
    await store().deleteModel(key);
  };

  return (
    <Card data-model-card={model.id} data-model-key={key} className="flex h-full flex-col gap-3">
      <div className="flex flex-col gap-1">
        <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
          <h3 dir={textDirection(title)} className="min-w-0 truncate text-base font-semibold">
            {title}
          </h3>
          {model.status === "default" && <Badge tone="primary">{t("models.recommended")}</Badge>}
          {model.status === "experimental" && <Badge tone="warning">{t("models.experimental")}</Badge>}
          {inUse && (
            <Badge tone="primary" className="ring-1 ring-primary/30">
              <Check className="size-3" aria-hidden="true" />
              {t("models.active")}
            </Badge>
          )}
        </div>
        <p dir="ltr" className={cx("truncate text-xs text-muted-foreground", alignToInterface(direction))}>
          {`${model.name} · ${model.paramsB}B · ${model.license}`}
        </p>
      </div>

      {description && (
        <p dir={textDirection(description)} className={cx("text-sm leading-relaxed text-foreground/85", alignToInterface(direction))}>
          {description}
        </p>
      )}

      {file && (
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1.5 text-xs">
          {model.files.length > 1 ? (
            <Select
              aria-label={title}
              value={file.quant}
              onChange={(event) => setQuant(event.target.value)}
              className="h-8! w-auto! max-w-full text-xs! tabular-nums"
              options={model.files.map((item) => ({ value: item.quant, label: `${item.quant} · ${formatBytes(item.sizeBytes, language)}` }))}
            />
          ) : (
            <span className="rounded-md bg-muted px-2 py-1 font-medium tabular-nums">{`${file.quant} · ${formatBytes(file.sizeBytes, language)}`}</span>
          )}
          <span className="text-muted-foreground tabular-nums">{t("models.minRam", { gb: file.minRamGb })}</span>
        </div>
      )}

      {file && !fitsMachine(file, totalGb) && <p className={cx("text-xs font-medium", warningText)}>{t("models.tooBig")}</p>}

      {preflight && file && (
        <ul data-memory-notes="true" className="flex flex-col gap-1 border-s-2 border-border ps-3 text-xs leading-relaxed">
          {memoryNotes(preflight, file, (bytes) => formatBytes(bytes, language)).map((note) => (
            <li key={note.key} data-note={note.key} className={note.warning ? warningText : "text-muted-foreground"}>
              {t(note.key, note.values)}
            </li>
          ))}
        </ul>
      )}

      <DownloadProgress modelKey={key} />
      {entry?.stage === "error" && entry.error && (
        <p role="alert" dir={textDirection(entry.error)} className={cx("text-xs break-words text-danger", alignToInterface(direction))}>
          {entry.error}
        </p>
      )}

      {file && (
        <div className="mt-auto flex flex-wrap items-center gap-2 pt-1">
          {installed ? (
            <>
              {!inUse && (
                <Button size="sm" disabled={blocked} onClick={() => void store().updateSetting(settingKey, key).catch(toastFailure)}>
                  <Check className="size-3.5" />
                  {t("models.use")}
                </Button>
              )}
              <Button size="sm" variant="outline" onClick={() => void remove().catch(toastFailure)}>
                <Trash2 className="size-3.5" />
                {t("common.delete")}
              </Button>
            </>
          ) : entry && !failed ? (
            <Button size="sm" variant="outline" onClick={() => void store().cancelDownload(key).catch(() => undefined)}>
              <X className="size-3.5" />
              {t("common.cancel")}
            </Button>
          ) : (
            <Button size="sm" onClick={download}>
              {failed ? <RotateCcw className="size-3.5" /> : <Download className="size-3.5" />}
              {failed ? t("models.retry") : t("models.download")}
            </Button>
          )}
        </div>
      )}
    </Card>
  );
}
