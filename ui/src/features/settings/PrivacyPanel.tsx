// The privacy card: what the profile holds and whether it is encrypted, a password-protected
// backup and restore, what Orvek does with data, and the deletion of all chats and imported
// text. Checks made here send nothing to the native side; failures read by their code.
import { DatabaseBackup, HardDrive, Lock, LockOpen, RotateCcw, ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  api,
  kDeleteConfirmationToken,
  openDialog,
  saveDialog,
  toCommandError,
  type PrivacyStatus,
} from "../../api";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { Field } from "../../components/Field";
import { formatBytes } from "../../components/formatBytes";
import { Input } from "../../components/Input";
import { Spinner } from "../../components/Spinner";
import { i18n } from "../../i18n";
import { errorText } from "../../i18n/texts";
import { useAppStore } from "../../store";
import {
  formatBackupTime,
  kBackupFileName,
  kBackupFilters,
  lastBackupMillis,
  storageTextKey,
} from "./privacyStatus";
import { SectionHeading } from "./SectionHeading";

type Action = "backup" | "restore" | "delete";

const disclosures = [
  "settings.disclosureLocal",
  "settings.disclosureSearch",
  "settings.disclosureModels",
  "settings.disclosureEncryption",
  "settings.disclosureOriginals",
  "settings.disclosureLimits",
];

// Texts are looked up when shown, so a toast after a language switch reads in the new one.
function toast(key: string) {
  useAppStore.getState().showToast(i18n.t(key));
}

function toastFailureByCode(failure: unknown) {
  useAppStore.getState().showToast(errorText(toCommandError(failure).code));
}

// The status, loaded on mount and again on request; the answer of the latest load wins and
// a failed load leaves none.
function usePrivacyStatus() {
  const [status, setStatus] = useState<PrivacyStatus | null>(null);
  const latest = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++latest.current;
    const answer = await api.getPrivacyStatus().catch(() => null);
    if (mine === latest.current) setStatus(answer);
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { status, reload };
}

function StatusLine({ icon, tone, children }: { icon: ReactNode; tone?: "good" | "warning"; children: ReactNode }) {
  const colour = tone === "good" ? "text-primary" : tone === "warning" ? "text-amber-600 dark:text-amber-400" : "text-muted-foreground";
  return (
    <li className="flex items-start gap-2.5">
      <span className={`mt-1 shrink-0 [&_svg]:size-4 ${colour}`} aria-hidden="true">
        {icon}
      </span>
      <span className="min-w-0">{children}</span>
    </li>
  );
}

function StatusLines({ status }: { status: PrivacyStatus }) {
  const { t, i18n: current } = useTranslation();
  const millis = lastBackupMillis(status.lastBackupAt);
  return (
    <ul className="space-y-2 text-sm" data-privacy-status="true">
      {status.databaseEncrypted ? (
        <StatusLine icon={<Lock />} tone="good">
          {t("settings.encryptionOn")}
        </StatusLine>
      ) : (
        <StatusLine icon={<LockOpen />} tone="warning">
          {t("settings.encryptionOff")}
        </StatusLine>
      )}
      <StatusLine icon={<HardDrive />}>
        {t("settings.storage")}: {t(storageTextKey(status.storageLabel))}
      </StatusLine>
      <StatusLine icon={<HardDrive />}>{t("settings.dataSize", { size: formatBytes(status.appDataBytes, current.language) })}</StatusLine>
      <StatusLine icon={<DatabaseBackup />}>
        {millis === null ? t("settings.backupNone") : t("settings.backupLast", { when: formatBackupTime(millis, current.language) })}
      </StatusLine>
    </ul>
  );
}

export function PrivacyPanel() {
  const { t } = useTranslation();
  const streaming = useAppStore((state) => state.streaming !== null);
  const downloading = useAppStore((state) =>
    Object.values(state.downloads).some((entry) => entry.stage === "downloading" || entry.stage === "verifying"),
  );
  const reloadLocalData = useAppStore((state) => state.reloadLocalData);
  const { status, reload } = usePrivacyStatus();
  const [password, setPassword] = useState("");
  const [confirmReplace, setConfirmReplace] = useState(false);
  const [word, setWord] = useState("");
  const [working, setWorking] = useState<Action | null>(null);

  // Runs one action with the working flag set; a failure becomes its code's toast.
  const perform = async (action: Action, body: () => Promise<void>) => {
    setWorking(action);
    try {
      await body();
    } catch (failure) {
      toastFailureByCode(failure);
    } finally {
      setWorking(null);
    }
  };

  const backup = async () => {
    if (password.trim() === "") return toast("errors.password_required");
    const path = await saveDialog({ defaultPath: kBackupFileName, filters: kBackupFilters }).catch((failure: unknown) => {
      toastFailureByCode(failure);
      return null;
    });
    if (!path) return;
    await perform("backup", async () => {
      await api.createLocalBackup(path, password);
      setPassword("");
      toast("settings.backupCreated");
      await reload();
    });
  };

  const restore = async () => {
    if (password.trim() === "") return toast("errors.password_required");
    if (!confirmReplace) return toast("errors.existing_data");
    const path = await openDialog({ multiple: false, filters: kBackupFilters }).catch((failure: unknown) => {
      toastFailureByCode(failure);
      return null;
    });
    if (typeof path !== "string") return;
    await perform("restore", async () => {
      await api.restoreLocalBackup(path, password, true);
      setPassword("");
      setConfirmReplace(false);
      toast("settings.restoreDone");
      await reloadLocalData();
      await reload();
    });
  };

  const deleteAll = async () => {
    if (word.trim() !== i18n.t("settings.deleteWord")) return toast("errors.delete_cancelled");
    await perform("delete", async () => {
      await api.deleteLocalUserData(kDeleteConfirmationToken);
      setWord("");
      toast("settings.deleteDone");
      await reloadLocalData();
      await reload();
    });
  };

  const busy = working !== null;
  return (
    <Card className="space-y-6" data-privacy-panel="true">
      <SectionHeading icon={ShieldCheck}>{t("settings.privacy")}</SectionHeading>

      {status && <StatusLines status={status} />}

      <div className="space-y-3 border-t border-border pt-5">
        <Field label={t("settings.backupPassword")}>
          <Input
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </Field>
        <label className="flex w-fit cursor-pointer items-center gap-2.5 text-sm">
          <input
            type="checkbox"
            checked={confirmReplace}
            onChange={(event) => setConfirmReplace(event.target.checked)}
            className="size-4 shrink-0 cursor-pointer accent-primary"
          />
          {t("settings.restoreConfirm")}
        </label>
        <div className="flex flex-wrap gap-2 pt-1">
          <Button onClick={() => void backup()} disabled={busy}>
            {working === "backup" ? <Spinner /> : <DatabaseBackup className="size-4" />}
            {t("settings.backupCreate")}
          </Button>
          <Button variant="outline" onClick={() => void restore()} disabled={busy || streaming || downloading}>
            {working === "restore" ? <Spinner /> : <RotateCcw className="size-4" />}
            {t("settings.restorePick")}
          </Button>
        </div>
      </div>

      <ul className="space-y-2 rounded-lg bg-muted/60 p-4 text-xs leading-relaxed text-muted-foreground" data-disclosures="true">
        {disclosures.map((key) => (
          <li key={key} className="flex gap-2">
            <span aria-hidden="true" className="mt-[0.55em] size-1.5 shrink-0 rounded-full bg-primary/60" />
            <span>{t(key)}</span>
          </li>
        ))}
      </ul>

      <div className="space-y-3 border-t border-border pt-5">
        <Field label={t("settings.deleteAll")} hint={t("settings.deleteHint")}>
          <Input autoComplete="off" spellCheck={false} value={word} onChange={(event) => setWord(event.target.value)} />
        </Field>
        <Button variant="outline" onClick={() => void deleteAll()} disabled={busy} className="text-danger hover:bg-danger/5">
          {working === "delete" ? <Spinner /> : <Trash2 className="size-4" />}
          {t("settings.deleteAll")}
        </Button>
      </div>
    </Card>
  );
}
