// How the privacy panel words the status it gets from the native side.
import type { DialogFilter } from "../../api";

export const kBackupFilters: DialogFilter[] = [{ name: "Orvek", extensions: ["obak"] }];
export const kBackupFileName = "orvek-backup.obak";

const storageTexts: Record<string, string> = {
  "windows-app-data": "settings.storageWindows",
  "development-profile": "settings.storageDevelopment",
  "test-profile": "settings.storageTest",
};

// The text key for a storage label; labels the page does not know read as plain "Storage".
export function storageTextKey(label: string): string {
  return storageTexts[label] ?? "settings.storage";
}

// The time of the last backup in Unix milliseconds, given as a number or as decimal text;
// null for "", null and anything else.
export function lastBackupMillis(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && /^\d+$/.test(value)) return Number(value);
  return null;
}

// Local date and time in the interface language.
export function formatBackupTime(millis: number, language: string): string {
  return new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(millis));
}
