// The machine as the models screen shows it: memory, processor, the graphics back-end in use
// (with the optional GPU engine on offer) and what the local engine is doing.
import { Cpu, HardDrive, Power, Zap } from "lucide-react";
import { useState, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { api, toCommandError, type EngineStatus, type HardwareInfo } from "../../api";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { cx } from "../../components/cx";
import { formatBytes } from "../../components/formatBytes";
import { Spinner } from "../../components/Spinner";
import { isolated } from "../../i18n/direction";
import { useAppStore } from "../../store";

// The back-end the engine runs on: the engine's own word once it is ready, else what the
// machine was found to offer.
export function backendInUse(status: EngineStatus | null, hardware: HardwareInfo): string {
  if (status?.ready) return status.backend;
  return hardware.engineBackend || "cpu";
}

export function backendLabelKey(backend: string): string {
  return backend === "metal" ? "models.backendMetal" : "models.backendVulkan";
}

function isGpuCapable(hardware: HardwareInfo): boolean {
  return hardware.engineBackend === "vulkan" || hardware.engineBackend === "metal";
}

function Cell({
  Icon,
  label,
  active = false,
  children,
}: {
  Icon: ComponentType<{ className?: string }>;
  label: string;
  active?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="flex min-w-0 gap-3">
      <span
        aria-hidden="true"
        className={cx(
          "flex size-9 shrink-0 items-center justify-center rounded-lg",
          active ? "bg-primary text-primary-foreground" : "bg-accent text-primary",
        )}
      >
        <Icon className="size-4" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="text-xs text-muted-foreground">{label}</span>
        {children}
      </div>
    </div>
  );
}

export function MachineCard({
  hardware,
  status,
  onStatus,
}: {
  hardware: HardwareInfo;
  status: EngineStatus | null;
  onStatus(status: EngineStatus): void;
}) {
  const { t, i18n } = useTranslation();
  const [installing, setInstalling] = useState(false);
  const backend = backendInUse(status, hardware);
  const backendLabel = t(backendLabelKey(backend));
  const gpuOffer = status?.ready === true && status.backend === "cpu" && isGpuCapable(hardware);
  const running = status?.chat ?? null;

  const graphics =
    status !== null && !status.ready
      ? t("onboarding.preparingEngine")
      : backend === "cpu"
        ? t("models.engineCpu")
        : t("models.engineGpu", { name: isolated(hardware.gpuName || backendLabel), backend: isolated(backendLabel) });
  const engine = running
    ? t("models.engineRunning", { model: isolated(running.modelKey) })
    : status?.available
      ? t("models.engineIdle")
      : t("models.engineMissing");

  const installGpu = async () => {
    const store = useAppStore.getState();
    setInstalling(true);
    try {
      onStatus(await api.installGpuEngine());
      store.showToast(t("models.gpuInstalled"));
    } catch (failure) {
      store.showToast(t(toCommandError(failure).code === "gpu_unavailable" ? "models.gpuUnavailable" : "models.gpuInstallFailed"));
    } finally {
      setInstalling(false);
    }
  };
  const unload = async () => {
    await api.stopEngine();
    if (status) onStatus({ ...status, chat: null, embedding: null });
  };

  return (
    <Card data-machine-card="true" className="grid grid-cols-1 gap-x-6 gap-y-5 @md:grid-cols-2 @5xl:grid-cols-4">
      <Cell Icon={HardDrive} label={t("models.ram")}>
        <span className="text-sm font-semibold tabular-nums">{formatBytes(hardware.totalRamBytes, i18n.language)}</span>
      </Cell>
      <Cell Icon={Cpu} label={t("models.cpu")}>
        <span className="flex min-w-0 items-baseline gap-1.5 text-sm font-semibold">
          <span className="shrink-0 tabular-nums">{t("models.cores", { count: hardware.physicalCores })}</span>
          {hardware.cpuBrand && (
            <>
              <span aria-hidden="true" className="text-muted-foreground">
                ·
              </span>
              <span dir="ltr" title={hardware.cpuBrand} data-cpu-brand="true" className="min-w-0 truncate font-normal text-muted-foreground">
                {hardware.cpuBrand}
              </span>
            </>
          )}
        </span>
      </Cell>
      <Cell Icon={Zap} label={t("models.gpu")}>
        <span data-graphics="true" className="text-sm font-semibold [overflow-wrap:anywhere]">
          {graphics}
        </span>
        {gpuOffer && (
          <>
            <span className="text-xs leading-relaxed text-muted-foreground">{t("models.gpuOptional")}</span>
            <Button size="sm" variant="outline" className="mt-1.5 self-start" disabled={installing} onClick={() => void installGpu()}>
              {installing && <Spinner className="size-3.5" />}
              {t("models.installGpu")}
            </Button>
          </>
        )}
      </Cell>
      <Cell Icon={Power} label={t("models.engine")} active={running !== null}>
        <span data-engine="true" className="text-sm font-semibold [overflow-wrap:anywhere]">
          {engine}
        </span>
        {running && (
          <Button size="sm" variant="ghost" className="-ms-2 mt-0.5 self-start" onClick={() => void unload().catch(() => undefined)}>
            {t("models.unload")}
          </Button>
        )}
      </Cell>
    </Card>
  );
}
