// The entries of the settings screen's pickers and what a picker shows.
import type { HardwareInfo } from "../../api";

export const contextSizeChoices = ["2048", "4096", "8192", "16384"];
export const ragTopKChoices = ["2", "3", "4", "5", "6", "8"];

const kCoresWhenUnknown = 8;

// "0" (automatic), then one entry per logical core.
export function threadChoices(hardware: HardwareInfo | null): string[] {
  const cores = hardware && hardware.logicalCores > 0 ? hardware.logicalCores : kCoresWhenUnknown;
  return ["0", ...Array.from({ length: cores }, (_, index) => String(index + 1))];
}

// The stored value when the picker offers it, else the picker's first entry.
export function pickerValue(choices: readonly string[], stored: string | undefined): string {
  return stored !== undefined && choices.includes(stored) ? stored : (choices[0] ?? "");
}

// The low-memory profile loads models with less context than a larger stored size asks for.
export function contextExceedsProfile(hardware: HardwareInfo | null, contextSize: string | undefined): boolean {
  return hardware?.memoryProfile === "LOW_MEMORY" && Number(contextSize) > hardware.suggestedContext;
}
