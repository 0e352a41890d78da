// The first-run sequence shown until the setting `onboarded` is "true": welcome, the
// machine with the recommended model, its download, and the way into the first chat.
import { Languages } from "lucide-react";
import { useTranslation } from "react-i18next";
import { BrandLogo } from "../../components/BrandLogo";
import { Button } from "../../components/Button";
import { Spinner } from "../../components/Spinner";
import { useAppStore } from "../../store";
import { DoneStep } from "./DoneStep";
import { DownloadStep } from "./DownloadStep";
import { HardwareStep } from "./HardwareStep";
import { useOnboardingFlow } from "./useOnboardingFlow";
import { WelcomeStep } from "./WelcomeStep";

const ignore = () => undefined;

function LanguageSwitch() {
  const english = useAppStore((state) => state.settings.language === "en");
  const updateSetting = useAppStore((state) => state.updateSetting);
  return (
    <Button
      variant="ghost"
      size="sm"
      lang={english ? "ar" : "en"}
      onClick={() => void updateSetting("language", english ? "ar" : "en").catch(ignore)}
      data-language-switch="true"
    >
      <Languages className="size-4" aria-hidden="true" />
      {english ? "العربية" : "English"}
    </Button>
  );
}

export function OnboardingFlow() {
  const { t } = useTranslation();
  const flow = useOnboardingFlow();
  const hardware = useAppStore((state) => state.hardware);
  const finish = () => void flow.finish().catch(ignore);
  return (
    <div className="h-full overflow-x-hidden overflow-y-auto bg-linear-to-b from-accent to-background" data-onboarding-step={flow.step}>
      <div className="mx-auto flex min-h-full w-full max-w-[36rem] flex-col px-5 py-5">
        <header className="flex items-center justify-between gap-3">
          <div className="flex items-center gap-2.5">
            <BrandLogo decorative className="size-8" />
            <span className="text-base font-bold">{t("app.name")}</span>
          </div>
          <LanguageSwitch />
        </header>
        <main className="my-auto py-6">
          <div className="rounded-2xl border border-border bg-card p-7 shadow-sm sm:p-8">
            {flow.step === "welcome" && <WelcomeStep onStart={() => flow.goTo("hardware")} />}
            {flow.step === "hardware" &&
              (hardware === null ? <Spinner className="mx-auto block size-6 text-primary" /> : <HardwareStep flow={flow} hardware={hardware} />)}
            {flow.step === "download" && <DownloadStep flow={flow} />}
            {flow.step === "done" && <DoneStep onFinish={finish} />}
          </div>
        </main>
      </div>
    </div>
  );
}
