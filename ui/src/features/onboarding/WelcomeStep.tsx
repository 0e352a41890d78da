// The first step: what Orvek is, in three lines, and the way in.
import { Lock, WifiOff, Zap } from "lucide-react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { BrandLogo } from "../../components/BrandLogo";
import { StepHeading } from "./StepHeading";

const features: { text: string; Icon: ComponentType<{ className?: string }> }[] = [
  { text: "onboarding.featurePrivate", Icon: Lock },
  { text: "onboarding.featureOffline", Icon: WifiOff },
  { text: "onboarding.featureLight", Icon: Zap },
];

export function WelcomeStep({ onStart }: { onStart(): void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-center text-center">
      <BrandLogo decorative className="mb-5 size-16" />
      <StepHeading className="text-2xl">{t("onboarding.welcomeTitle")}</StepHeading>
      <p className="mt-2 max-w-sm text-sm leading-relaxed text-muted-foreground">{t("onboarding.welcomeText")}</p>
      <ul className="mt-7 w-full space-y-3 text-start">
        {features.map(({ text, Icon }) => (
          <li key={text} className="flex items-center gap-3 text-sm">
            <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent text-primary">
              <Icon className="size-4" aria-hidden="true" />
            </span>
            {t(text)}
          </li>
        ))}
      </ul>
      <Button size="lg" className="mt-8 w-full" onClick={onStart}>
        {t("onboarding.start")}
      </Button>
    </div>
  );
}
