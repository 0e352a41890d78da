// The machine step: memory, processor and graphics while the engine is prepared, the model
// recommended for this memory, the file-search choice, and download or skip.
import { Cpu, Download, Gpu, HardDrive, MemoryStick, Sparkles, TriangleAlert } from "lucide-react";
import type { ComponentType, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { HardwareInfo } from "../../api";
import { Button } from "../../components/Button";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { Spinner } from "../../components/Spinner";
import { isolated, textDirection } from "../../i18n/direction";
import { useAppStore } from "../../store";
import { backendLabelKey } from "../models/MachineCard";
import { localDescription, localName } from "../models/modelNames";
import { StepHeading } from "./StepHeading";
import type { OnboardingFlow } from "./useOnboardingFlow";

function Tile({ icon: Icon, label, className, children }: { icon: ComponentType<{ className?: string }>; label: string; className?: string; children: ReactNode }) {
  return (
    <div className={cx("flex items-center gap-3 rounded-xl border border-border bg-background/60 p-3", className)}>
      <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent text-primary">
        <Icon className="size-4" aria-hidden="true" />
      </span>
      <div className="min-w-0">
        <div className="text-xs text-muted-foreground">{label}</div>
        <div className="text-sm font-medium">{children}</div>
      </div>
    </div>
  );
}

function GraphicsText({ hardware, backend }: { hardware: HardwareInfo; backend: string | null }) {
  const { t } = useTranslation();
  if (backend === null) {
    return (
      <span className="flex items-center gap-2" data-preparing-engine="true">
        <Spinner className="size-3.5 text-primary" />
        {t("onboarding.preparingEngine")}
      </span>
    );
  }
  if (backend === "cpu") return <>{t("models.engineCpu")}</>;
  const backendText = t(backendLabelKey(backend));
  return <>{hardware.gpuName ? t("models.engineGpu", { name: isolated(hardware.gpuName), backend: isolated(backendText) }) : backendText}</>;
}

function Notice({ children }: { children: ReactNode }) {
  return (
    <p className="flex items-start gap-2 rounded-lg bg-amber-50 px-3 py-2.5 text-sm leading-relaxed text-amber-800 dark:bg-amber-400/10 dark:text-amber-300" data-notice="true">
      <TriangleAlert className="mt-1 size-4 shrink-0" aria-hidden="true" />
      {children}
    </p>
  );
}

function Recommended({ flow }: { flow: OnboardingFlow }) {
  const { t, i18n } = useTranslation();
  const { recommended, recommendation } = flow;
  if (!recommended || !recommendation) {
    return (
      <p className="flex items-center justify-center gap-2 py-6 text-sm text-muted-foreground" role="status">
        <Spinner className="size-4 text-primary" />
        {t("app.loading")}
      </p>
    );
  }
  const name = localName(recommended, i18n.language);
  const description = localDescription(recommended, i18n.language);
  return (
    <div className="rounded-xl border border-primary/40 bg-accent/70 p-4" data-recommended={recommended.id}>
      <div className="flex items-center gap-1.5 text-xs font-medium text-primary">
        <Sparkles className="size-3.5" aria-hidden="true" />
        {t("onboarding.recommended")}
      </div>
      <div dir={textDirection(name)} className="mt-1.5 w-fit max-w-full text-base font-semibold">
        {name}
      </div>
      {description && (
        <p dir={textDirection(description)} className="mt-1 w-fit max-w-full text-sm leading-relaxed text-muted-foreground">
          {description}
        </p>
      )}
      <div className="mt-2 flex items-center gap-1.5 text-xs text-muted-foreground">
        <HardDrive className="size-3.5" aria-hidden="true" />
        <span dir="ltr">{recommendation.quant}</span>
        <span aria-hidden="true">·</span>
        <span>{formatBytes(recommendation.sizeBytes, i18n.language)}</span>
      </div>
    </div>
  );
}

export function HardwareStep({ flow, hardware }: { flow: OnboardingFlow; hardware: HardwareInfo }) {
  const { t, i18n } = useTranslation();
  const installed = useAppStore((state) => state.installed);
  const recommendedInstalled = installed.some((model) => model.key === flow.recommendedKey);
  const warning = flow.recommendation?.warning;
  return (
    <div className="flex flex-col gap-5">
      <StepHeading className="text-xl">{t("onboarding.hardwareTitle")}</StepHeading>
      <div className="grid grid-cols-2 gap-3">
        <Tile icon={MemoryStick} label={t("models.ram")}>
          {formatBytes(hardware.totalRamBytes, i18n.language)}
        </Tile>
        <Tile icon={Cpu} label={t("models.cpu")}>
          {t("models.cores", { count: hardware.physicalCores })}
        </Tile>
        <Tile icon={Gpu} label={t("models.gpu")} className="col-span-2">
          <GraphicsText hardware={hardware} backend={flow.backend} />
        </Tile>
      </div>

      {warning === "low_ram" && <Notice>{t("onboarding.lowRam")}</Notice>}
      {warning === "low_memory" && <Notice>{t("onboarding.lowMemory")}</Notice>}

      <Recommended flow={flow} />

      {flow.searchFile && (
        <label className="flex w-fit cursor-pointer items-center gap-2.5 text-sm">
          <input
            type="checkbox"
            checked={flow.withSearch}
            onChange={(event) => flow.setWithSearch(event.target.checked)}
            className="size-4 shrink-0 cursor-pointer accent-primary"
          />
          {t("onboarding.withSearch", { size: formatBytes(flow.searchFile.sizeBytes, i18n.language) })}
        </label>
      )}

      <div className="flex flex-col gap-2 sm:flex-row">
        <Button size="lg" className="flex-1" disabled={!flow.recommendation} onClick={() => void flow.download()}>
          <Download className="size-5" />
          {recommendedInstalled ? t("onboarding.continue") : t("onboarding.download")}
        </Button>
        <Button size="lg" variant="ghost" onClick={() => void flow.finish().catch(() => undefined)}>
          {t("onboarding.skip")}
        </Button>
      </div>
    </div>
  );
}
