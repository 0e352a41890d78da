// The models screen: the machine and the engine, the catalogue's chat and file-search models
// as cards, and the models the user imported; importing a GGUF file and refreshing the
// catalogue from its source.
import { Check, FileUp, RefreshCw, Trash2, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { openDialog, type InstalledModel, type MemoryAssessment } from "../../api";
import { Badge, warningText } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { IconButton } from "../../components/IconButton";
import { ScreenColumn, ScreenSection } from "../../components/ScreenColumn";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { toastFailure, useAppStore } from "../../store";
import { MachineCard } from "./MachineCard";
import { ModelCard } from "./ModelCard";
import { useEngineStatus } from "./useEngineStatus";
import { useMemoryAssessments } from "./useMemoryAssessments";
import { isolated } from "../../i18n/direction";

function CustomModelRow({ model, active }: { model: InstalledModel; active: boolean }) {
  const { t, i18n } = useTranslation();
  const direction = useInterfaceDirection();
  const store = () => useAppStore.getState();
  return (
    <li data-custom-model={model.key} className="flex items-center gap-3 px-4 py-3">
      <span dir="ltr" title={model.modelId} className={cx("min-w-0 flex-1 truncate font-mono text-sm", alignToInterface(direction))}>
        {model.modelId}
      </span>
      <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{formatBytes(model.sizeBytes, i18n.language)}</span>
      {active ? (
        <Badge tone="primary">
          <Check className="size-3" aria-hidden="true" />
          {t("models.active")}
        </Badge>
      ) : (
        <Button size="sm" variant="outline" onClick={() => void store().updateSetting("activeModel", model.key).catch(toastFailure)}>
          {t("models.use")}
        </Button>
      )}
      <IconButton
        label={t("common.delete")}
        className="hover:text-danger"
        onClick={() => void store().deleteModel(model.key).catch(() => undefined)}
      >
        <Trash2 className="size-4" />
      </IconButton>
    </li>
  );
}

function ModelGrid({ kind, assessments }: { kind: "chat" | "embedding"; assessments: MemoryAssessment[] }) {
  const catalog = useAppStore((state) => state.catalog);
  const models = (catalog?.models ?? []).filter((model) => model.kind === kind);
  return (
    <div className="grid grid-cols-1 gap-4 @2xl:grid-cols-2">
      {models.map((model) => (
        <ModelCard key={model.id} model={model} assessments={assessments} />
      ))}
    </div>
  );
}

export function ModelsPage() {
  const { t } = useTranslation();
  const hardware = useAppStore((state) => state.hardware);
  const installed = useAppStore((state) => state.installed);
  const activeModel = useAppStore((state) => state.settings.activeModel);
  const [status, setStatus] = useEngineStatus();
  const assessments = useMemoryAssessments();
  const [refreshing, setRefreshing] = useState(false);
  const custom = installed.filter((model) => model.custom);

  const importModel = async () => {
    const store = useAppStore.getState();
    try {
      const chosen = await openDialog({ multiple: false, filters: [{ name: "GGUF", extensions: ["gguf"] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const model = await store.importModel(path);
      store.showToast(t("models.imported", { name: isolated(model.name) }));
    } catch (failure) {
      toastFailure(failure);
    }
  };
  const refresh = () => {
    setRefreshing(true);
    void useAppStore
      .getState()
      .refreshModels(true)
      .catch(() => undefined)
      .finally(() => setRefreshing(false));
  };

  return (
    <ScreenColumn
      title={t("models.title")}
      subtitle={t("models.subtitle")}
      notes={
        hardware?.memoryProfile === "LOW_MEMORY" && (
          <p data-profile-low="true" className={cx("mt-2 flex items-start gap-1.5 text-sm", warningText)}>
            <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
            {t("models.profileLow")}
          </p>
        )
      }
      actions={
        <>
          <Button variant="outline" onClick={() => void importModel()}>
            <FileUp className="size-4" />
            {t("models.import")}
          </Button>
          <IconButton label={t("models.refresh")} variant="outline" size="icon" disabled={refreshing} onClick={refresh}>
            <RefreshCw className={cx("size-4", refreshing && "animate-spin")} />
          </IconButton>
        </>
      }
    >
      {hardware && <MachineCard hardware={hardware} status={status} onStatus={setStatus} />}

      <ScreenSection title={t("models.chatModels")}>
        <ModelGrid kind="chat" assessments={assessments} />
      </ScreenSection>

      {custom.length > 0 && (
        <ScreenSection title={t("models.custom")}>
          <Card className="p-0!">
            <ul className="divide-y divide-border">
              {custom.map((model) => (
                <CustomModelRow key={model.key} model={model} active={activeModel === model.key} />
              ))}
            </ul>
          </Card>
        </ScreenSection>
      )}

      <ScreenSection title={t("models.embeddingModels")} hint={t("models.embeddingHint")}>
        <ModelGrid kind="embedding" assessments={assessments} />
      </ScreenSection>
    </ScreenColumn>
  );
}
