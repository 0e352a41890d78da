// The bar above the screen that announces a newer version found by the silent check at
// mount, and shows its download once installing has begun.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { textDirection } from "../i18n/direction";
import { useUpdaterStore } from "../store/updater";
import { Button } from "./Button";
import { UpdateProgress } from "./UpdateProgress";

export function UpdateBanner() {
  const { t } = useTranslation();
  const status = useUpdaterStore((state) => state.status);
  const version = useUpdaterStore((state) => state.version);
  const notes = useUpdaterStore((state) => state.notes);
  const progress = useUpdaterStore((state) => state.progress);

  useEffect(() => {
    void useUpdaterStore.getState().check(true);
  }, []);

  if (status !== "available" && status !== "downloading") return null;
  const downloading = status === "downloading";
  return (
    <div data-update-banner={status} className="flex w-full shrink-0 items-center gap-3 border-b border-border bg-accent px-4 py-2 text-sm text-foreground">
      <div className="min-w-0 flex-1">
        <p className="font-medium">{downloading ? t("settings.updateDownloading") : t("settings.updateAvailable", { version })}</p>
        {!downloading && notes !== "" && (
          <p dir={textDirection(notes)} className="mt-0.5 line-clamp-2 w-fit max-w-full text-xs whitespace-pre-line text-muted-foreground">
            {notes}
          </p>
        )}
      </div>
      {downloading ? (
        <div className="flex w-40 shrink-0 items-center justify-center">
          <UpdateProgress progress={progress} />
        </div>
      ) : (
        <Button size="sm" onClick={() => void useUpdaterStore.getState().install()}>
          {t("settings.updateInstall")}
        </Button>
      )}
    </div>
  );
}
