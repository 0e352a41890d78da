// The updates card of the settings screen: the running version, what the last check found,
// the download's progress or the failure, a manual check and, when a version is offered,
// installing it.
import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../../components/Spinner";
import { UpdateProgress } from "../../components/UpdateProgress";
import { textDirection } from "../../i18n/direction";
import { useUpdaterStore } from "../../store/updater";

const buttonBase =
  "inline-flex h-9 shrink-0 items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium whitespace-nowrap transition-colors select-none disabled:pointer-events-none disabled:opacity-50";

export function UpdatesCard() {
  const { t } = useTranslation();
  const { status, currentVersion, version, notes, progress, error, errorKind } = useUpdaterStore();
  const checking = status === "checking";

  return (
    <section data-updates-card={status} className="rounded-xl border border-border bg-card p-5 text-foreground shadow-xs">
      <h2 className="flex items-center gap-2 text-base font-semibold">
        <RefreshCw className="size-5 text-primary" aria-hidden="true" />
        {t("settings.updateTitle")}
      </h2>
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
        <button
          type="button"
          disabled={checking || status === "downloading"}
          onClick={() => void useUpdaterStore.getState().check(false)}
          className={`${buttonBase} border border-border bg-card text-foreground shadow-xs hover:bg-muted`}
        >
          {checking && <Spinner />}
          {checking ? t("settings.updateChecking") : t("settings.updateCheck")}
        </button>
        {status === "available" && (
          <button
            type="button"
            onClick={() => void useUpdaterStore.getState().install()}
            className={`${buttonBase} bg-primary text-primary-foreground shadow-sm hover:bg-primary/90`}
          >
            {t("settings.updateInstall")}
          </button>
        )}
      </div>
    </section>
  );
}
