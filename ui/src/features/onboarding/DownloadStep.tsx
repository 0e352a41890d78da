// The download step: the recommended model's progress (or that it is ready), the
// file-search model's while it downloads, and on failure the error with retry and back.
import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CatalogModel } from "../../api";
import { Button } from "../../components/Button";
import { textDirection } from "../../i18n/direction";
import { useAppStore } from "../../store";
import { DownloadProgress } from "../models/DownloadProgress";
import { localName } from "../models/modelNames";
import { StepHeading } from "./StepHeading";
import type { OnboardingFlow } from "./useOnboardingFlow";

function ModelName({ model }: { model: CatalogModel }) {
  const { i18n } = useTranslation();
  const name = localName(model, i18n.language);
  return (
    <span dir={textDirection(name)} className="min-w-0 truncate text-sm font-medium">
      {name}
    </span>
  );
}

export function DownloadStep({ flow }: { flow: OnboardingFlow }) {
  const { t } = useTranslation();
  const { recommended, recommendedKey, search, searchKey, error } = flow;
  const ready = useAppStore(
    (state) =>
      recommendedKey !== null &&
      state.installed.some((model) => model.key === recommendedKey) &&
      state.downloads[recommendedKey] === undefined,
  );
  const searchRuns = useAppStore((state) => searchKey !== null && state.downloads[searchKey] !== undefined);
  return (
    <div className="flex flex-col gap-5">
      <div>
        <StepHeading className="text-xl">{t("onboarding.downloadingTitle")}</StepHeading>
        <p className="mt-1.5 text-sm leading-relaxed text-muted-foreground">{t("onboarding.downloadingText")}</p>
      </div>

      {recommended && recommendedKey && (
        <div className="space-y-2 rounded-xl border border-border bg-background/60 p-4" data-download-of={recommendedKey}>
          <div className="flex items-center justify-between gap-3">
            <ModelName model={recommended} />
            {ready && (
              <span className="flex shrink-0 items-center gap-1 text-sm font-medium text-primary" data-ready="true">
                <Check className="size-4" aria-hidden="true" />
                {t("onboarding.ready")}
              </span>
            )}
          </div>
          {!ready && <DownloadProgress modelKey={recommendedKey} />}
        </div>
      )}

      {flow.withSearch && search && searchKey && searchRuns && (
        <div className="space-y-2 rounded-xl border border-border bg-background/60 p-4" data-download-of={searchKey}>
          <ModelName model={search} />
          <DownloadProgress modelKey={searchKey} />
        </div>
      )}

      {error ? (
        <div className="space-y-4" role="alert">
          <p dir={error.message ? textDirection(error.message) : undefined} className="w-fit max-w-full text-sm break-words text-danger">
            {error.message ?? t("errors.generic")}
          </p>
          <div className="flex gap-2">
            <Button onClick={() => void flow.download()}>{t("models.retry")}</Button>
            <Button variant="ghost" onClick={() => flow.goTo("hardware")}>
              {t("common.back")}
            </Button>
          </div>
        </div>
      ) : (
        <div>
          <Button variant="ghost" onClick={flow.cancel}>
            {t("common.cancel")}
          </Button>
        </div>
      )}
    </div>
  );
}
