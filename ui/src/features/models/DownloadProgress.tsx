// The running download of one model file: its bar, how much has arrived (or that the file
// is being verified) and, while bytes flow, the rate. A failed download draws nothing here;
// its card shows the error instead.
import { useTranslation } from "react-i18next";
import { formatBytes } from "../../components/formatBytes";
import { ProgressBar } from "../../components/ProgressBar";
import { useAppStore } from "../../store";

export function DownloadProgress({ modelKey }: { modelKey: string }) {
  const { t, i18n } = useTranslation();
  const entry = useAppStore((state) => state.downloads[modelKey]);
  if (!entry || entry.stage === "error") return null;
  const language = i18n.language;
  const percent = entry.total > 0 ? (entry.downloaded / entry.total) * 100 : 0;
  const verifying = entry.stage === "verifying";
  return (
    <div data-download-progress={entry.stage} className="flex flex-col gap-1.5">
      <ProgressBar value={percent} label={verifying ? t("models.verifying") : t("models.download")} />
      <div className="flex items-center justify-between gap-3 text-xs text-muted-foreground tabular-nums">
        <span data-download-amount="true" className="min-w-0 truncate">
          {verifying ? t("models.verifying") : `${formatBytes(entry.downloaded, language)} / ${formatBytes(entry.total, language)}`}
        </span>
        {entry.stage === "downloading" && entry.bytesPerSec > 0 && (
          <span data-download-rate="true" dir="ltr" className="shrink-0">
            {`${formatBytes(entry.bytesPerSec, language)}/s`}
          </span>
        )}
      </div>
    </div>
  );
}
