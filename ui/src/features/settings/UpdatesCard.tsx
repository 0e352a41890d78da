// The updates card of the settings screen: the running version, what the last check found,
// the download's progress or the failure, a manual check and, when a version is offered,
// installing it.
import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Spinner } from "../../components/Spinner";
import { UpdateProgress } from "../../components/UpdateProgress";
import { textDirection } from "../../i18n/direction";
import { useUpdaterStore } from "../../store/updater";
import { SectionHeading } from "./SectionHeading";

export function UpdatesCard() {
  const { t } = useTranslation();
  const { status, currentVersion, version, notes, progress, error, errorKind } = useUpdaterStore();
  const checking = status === "checking";

  return (
    <section data-updates-card={status} className="rounded-xl border border-border bg-card p-5 text-foreground shadow-xs">
      <SectionHeading icon={RefreshCw}>{t("settings.updateTitle")}</SectionHeading>
      <p className="mt-1 text-sm text-muted-foreground">{t("settings.updateHint")}</p>
      {currentVersion !== "" && (
        <p className="mt-3 text-sm">{t("settings.updateCurrent", { version: currentVersion })}</p>
      )}

      <div className="mt-3 space-y-2 text-sm" aria-live="polite">
        {status === "latest" && <p>{t("settings.updateLatest")}</p>}
        {status === "available" && (
          <>
            <p className="font-medium">{t("settings.updateAvailable", { version })}</p>
            {notes !== "" && (
              <p dir={textDirection(notes)} className="w-fit max-w-full whitespace-pre-line text-muted-foreground">
                {notes}
              </p>
            )}
          </>
        )}
        {status === "downloading" && (
          <>
            <p>{t("settings.updateDownloading")}</p>
            <UpdateProgress progress={progress} />
          </>
        )}
        {status === "error" && (
          <div role="alert" className="text-danger">
            <p>{errorKind === "install" ? t("settings.updateInstallError") : t("settings.updateError")}</p>
            {error !== "" && (
              <p dir={textDirection(error)} className="mt-1 w-fit max-w-full text-xs break-words">
                {error}
              </p>
            )}
          </div>
        )}
      </div>

      <div className="mt-4 flex flex-wrap gap-2">
        <Button
          variant="outline"
          disabled={checking || status === "downloading"}
          onClick={() => void useUpdaterStore.getState().check(false)}
        >
          {checking && <Spinner />}
          {checking ? t("settings.updateChecking") : t("settings.updateCheck")}
        </Button>
        {status === "available" && (
          <Button onClick={() => void useUpdaterStore.getState().install()}>{t("settings.updateInstall")}</Button>
        )}
      </div>
    </section>
  );
}
