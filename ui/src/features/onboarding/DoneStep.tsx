// The last step: everything is in place, and the way to the first chat, which needs an
// installed chat model.
import { CircleCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { useAppStore } from "../../store";
import { StepHeading } from "./StepHeading";

export function DoneStep({ onFinish }: { onFinish(): void }) {
  const { t } = useTranslation();
  const hasChatModel = useAppStore((state) => state.installed.some((model) => model.kind === "chat"));
  return (
    <div className="flex flex-col items-center text-center">
      <CircleCheck className="mb-4 size-16 text-primary" strokeWidth={1.5} aria-hidden="true" />
      <StepHeading className="text-2xl">{t("onboarding.doneTitle")}</StepHeading>
      <p className="mt-2 max-w-sm text-sm leading-relaxed text-muted-foreground">{t("onboarding.doneText")}</p>
      <Button size="lg" className="mt-8 w-full" disabled={!hasChatModel} onClick={onFinish}>
        {t("onboarding.firstChat")}
      </Button>
    </div>
  );
}
