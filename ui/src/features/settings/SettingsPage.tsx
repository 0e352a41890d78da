// The settings screen: appearance, performance with the memory situation, files, privacy,
// the welcome steps, updates, contact and the about line, in one scrolling column.
import { Cpu, FileText, Mail, Palette, RotateCcw, SlidersHorizontal, TriangleAlert } from "lucide-react";
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { api, openUrl, type ResourceStatus } from "../../api";
import { BrandLogo } from "../../components/BrandLogo";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { Field } from "../../components/Field";
import { formatBytes } from "../../components/formatBytes";
import { Select } from "../../components/Input";
import { i18n } from "../../i18n";
import { isolated } from "../../i18n/direction";
import { useAppStore } from "../../store";
import { PrivacyPanel } from "./PrivacyPanel";
import { SectionHeading } from "./SectionHeading";
import {
  contextExceedsProfile,
  contextSizeChoices,
  pickerValue,
  ragTopKChoices,
  threadChoices,
} from "./settingChoices";
import { kSupportEmail } from "./supportEmail";
import { UpdatesCard } from "./UpdatesCard";

interface Choice {
  value: string;
  label: string;
}

const ignore = () => undefined;

// A picker bound to one setting: a choice is stored, then confirmed in the language that
// is current by then; a failed store leaves the picker on the stored value.
function SettingPicker({ setting, label, hint, choices }: { setting: string; label: string; hint?: ReactNode; choices: Choice[] }) {
  const stored = useAppStore((state) => state.settings[setting]);
  const updateSetting = useAppStore((state) => state.updateSetting);
  const value = pickerValue(
    choices.map((choice) => choice.value),
    stored,
  );
  const choose = (next: string) =>
    updateSetting(setting, next).then(() => useAppStore.getState().showToast(i18n.t("settings.saved")), ignore);
  return (
    <Field label={label} hint={hint}>
      <Select value={value} onChange={(event) => void choose(event.target.value)} data-setting={setting} options={choices} />
    </Field>
  );
}

function Section({ title, icon, children }: { title: string; icon: ComponentType<{ className?: string }>; children: ReactNode }) {
  return (
    <Card className="space-y-4">
      <SectionHeading icon={icon}>{title}</SectionHeading>
      {children}
    </Card>
  );
}

// The memory figures, fetched again whenever available memory or the context size changes;
// a failed fetch shows none, and an answer overtaken by a newer request is dropped.
function useResourceStatus(): ResourceStatus | null {
  const available = useAppStore((state) => state.hardware?.availableRamBytes);
  const contextSize = useAppStore((state) => state.settings.contextSize);
  const [status, setStatus] = useState<ResourceStatus | null>(null);
  useEffect(() => {
    let current = true;
    api
      .getResourceStatus()
      .catch(() => null)
      .then((answer) => {
        if (current) setStatus(answer);
      });
    return () => {
      current = false;
    };
  }, [available, contextSize]);
  return status;
}

function Performance() {
  const { t, i18n: current } = useTranslation();
  const hardware = useAppStore((state) => state.hardware);
  const contextSize = useAppStore((state) => state.settings.contextSize);
  const status = useResourceStatus();
  const toChoice = (value: string) => ({ value, label: value });
  const threads = threadChoices(hardware).map((value) => ({ value, label: value === "0" ? t("settings.auto") : value }));
  return (
    <Section title={t("settings.performance")} icon={Cpu}>
      <div className="grid gap-4 sm:grid-cols-2">
        <SettingPicker
          setting="contextSize"
          label={t("settings.contextSize")}
          hint={t("settings.contextSizeHint")}
          choices={contextSizeChoices.map(toChoice)}
        />
        <SettingPicker
          setting="threads"
          label={t("settings.threads")}
          hint={t("settings.threadsHint", { n: hardware?.recommendedThreads ?? "?" })}
          choices={threads}
        />
      </div>
      {contextExceedsProfile(hardware, contextSize) && (
        <p className="flex items-start gap-2 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:bg-amber-400/10 dark:text-amber-300" data-low-memory="true">
          <TriangleAlert className="mt-1 size-4 shrink-0" aria-hidden="true" />
          {t("settings.lowMemoryContext")}
        </p>
      )}
      {status && (
        <p className="text-sm text-foreground/85" data-memory-line="true">
          {t("settings.memoryLine", {
            profile: isolated(status.profile),
            available: isolated(status.availableRamBytes === null ? "—" : formatBytes(status.availableRamBytes, current.language)),
            total: isolated(formatBytes(status.totalRamBytes, current.language)),
          })}
        </p>
      )}
      <p className="text-xs text-muted-foreground">{t("settings.restartHint")}</p>
    </Section>
  );
}

export function SettingsPage() {
  const { t } = useTranslation();
  const updateSetting = useAppStore((state) => state.updateSetting);
  return (
    <div className="h-full overflow-x-hidden overflow-y-auto bg-background [scrollbar-gutter:stable]" data-settings-page="true">
      <div className="mx-auto w-full max-w-[42rem] space-y-5 px-6 pt-8 pb-12">
        <h1 className="text-2xl font-bold">{t("settings.title")}</h1>

        <Section title={t("settings.appearance")} icon={Palette}>
          <div className="grid gap-4 sm:grid-cols-2">
            <SettingPicker
              setting="language"
              label={t("settings.language")}
              choices={[
                { value: "ar", label: "العربية" },
                { value: "en", label: "English" },
              ]}
            />
            <SettingPicker
              setting="theme"
              label={t("settings.theme")}
              choices={[
                { value: "system", label: t("settings.themeSystem") },
                { value: "light", label: t("settings.themeLight") },
                { value: "dark", label: t("settings.themeDark") },
              ]}
            />
          </div>
        </Section>

        <Performance />

        <Section title={t("settings.knowledge")} icon={FileText}>
          <SettingPicker
            setting="ragTopK"
            label={t("settings.ragTopK")}
            hint={t("settings.ragTopKHint")}
            choices={ragTopKChoices.map((value) => ({ value, label: value }))}
          />
        </Section>

        <PrivacyPanel />

        <Section title={t("settings.advanced")} icon={SlidersHorizontal}>
          <Button variant="outline" onClick={() => void updateSetting("onboarded", "false").catch(ignore)}>
            <RotateCcw className="size-4" />
            {t("settings.rerunOnboarding")}
          </Button>
        </Section>

        <UpdatesCard />

        <Section title={t("settings.contact")} icon={Mail}>
          <p className="-mt-2 text-sm text-muted-foreground">{t("settings.contactHint")}</p>
          <button
            type="button"
            dir="ltr"
            onClick={() => void openUrl(`mailto:${kSupportEmail}`).catch(ignore)}
            className="rounded-sm text-sm font-medium text-primary underline-offset-4 hover:underline"
            data-contact="true"
          >
            {kSupportEmail}
          </button>
        </Section>

        <div className="flex flex-col items-center gap-3 pt-4 text-center">
          <BrandLogo alt={t("app.name")} className="h-12 w-auto" />
          <p className="max-w-sm text-sm text-muted-foreground">{t("settings.about")}</p>
        </div>
      </div>
    </div>
  );
}
