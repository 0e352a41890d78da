// What the window shows before the interface is ready: loading, or why the start failed.
import { useTranslation } from "react-i18next";
import { textDirection } from "../i18n/direction";
import { BrandLogo } from "./BrandLogo";
import { Spinner } from "./Spinner";

function Mark() {
  return <BrandLogo decorative className="size-16" />;
}

export function LoadingView() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-6" aria-busy="true">
      <Mark />
      <p role="status" className="flex items-center gap-3 text-sm text-muted-foreground">
        <Spinner className="size-4 text-primary" />
        {t("app.loading")}
      </p>
    </div>
  );
}

export function StartupFailureView({ message }: { message: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div role="alert" className="flex w-full max-w-md flex-col items-center gap-4 rounded-2xl border border-border bg-card p-8 text-center shadow-sm">
        <Mark />
        <h1 className="text-lg font-bold">{t("app.startupFailed")}</h1>
        {message && (
          <p
            dir={textDirection(message)}
            className="w-full rounded-lg bg-muted px-4 py-3 text-start text-sm break-words text-muted-foreground"
          >
            {message}
          </p>
        )}
      </div>
    </div>
  );
}
