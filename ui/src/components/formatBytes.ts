// A byte count for people: 1024 steps up to gigabytes, whole bytes and kilobytes, one
// decimal from megabytes on, always in Western digits.
const units: Record<"ar" | "other", readonly string[]> = {
  ar: ["بايت", "ك.ب", "م.ب", "ج.ب"],
  other: ["B", "KB", "MB", "GB"],
};

export function formatBytes(bytes: number | null | undefined, language = "ar"): string {
  if (!bytes) return "0";
  const names = language === "ar" ? units.ar : units.other;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < names.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = unit >= 2 ? value.toFixed(1) : String(Math.round(value));
  return `${number} ${names[unit]}`;
}
