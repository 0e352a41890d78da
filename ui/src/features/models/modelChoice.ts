// What a model card derives from the catalogue, the machine and the memory assessments:
// which file suits the machine, which setting a model fills, and the memory notes to show.
import type { CatalogFile, CatalogModel, HardwareInfo, MemoryAssessment, Preflight } from "../../api";

const kGiB = 1024 ** 3;
// A file still counts as fitting when it asks for up to this much more than the machine has:
// machines report a little less than their nominal memory.
const kFitMarginGb = 0.25;

export function totalMemoryGb(hardware: HardwareInfo | null): number {
  return hardware ? hardware.totalRamBytes / kGiB : 0;
}

export function fitsMachine(file: CatalogFile, totalGb: number): boolean {
  return file.minRamGb <= totalGb + kFitMarginGb;
}

// The first file (the catalogue lists them best first) the machine can hold, else the last.
export function defaultFile(files: CatalogFile[], totalGb: number): CatalogFile | undefined {
  return files.find((file) => fitsMachine(file, totalGb)) ?? files.at(-1);
}

export function chosenFile(files: CatalogFile[], quant: string): CatalogFile | undefined {
  return files.find((file) => file.quant === quant) ?? files[0];
}

export function settingKeyOf(kind: CatalogModel["kind"]): "activeModel" | "embeddingModel" {
  return kind === "chat" ? "activeModel" : "embeddingModel";
}

export function preflightOf(assessments: MemoryAssessment[], modelId: string, quant: string): Preflight | null {
  return assessments.find((item) => item.modelId === modelId && item.quant === quant)?.preflight ?? null;
}

export interface MemoryNote {
  key: string;
  values?: Record<string, string | number>;
  warning: boolean;
}

const kTightReasons = ["tight_available", "memory_pressure"];

// The notes of an assessment in the order they are read: the catalogue's guidance, the
// measured estimate, a reduced context, then the warnings, then a lighter copy.
export function memoryNotes(preflight: Preflight, file: CatalogFile, formatSize: (bytes: number) => string): MemoryNote[] {
  const notes: MemoryNote[] = [{ key: "models.deviceGuidance", values: { gb: file.minRamGb }, warning: false }];
  notes.push(
    preflight.estimateBytes === null
      ? { key: "models.memoryNoEstimate", warning: false }
      : { key: "models.memoryEstimate", values: { size: formatSize(preflight.estimateBytes) }, warning: false },
  );
  if (preflight.contextLimited) notes.push({ key: "models.contextNote", values: { tokens: preflight.launchContext }, warning: false });
  if (preflight.blocksActivation) {
    notes.push({ key: "models.memoryBlocked", warning: true });
  } else if (kTightReasons.includes(preflight.reason)) {
    notes.push({ key: "models.memoryTight", warning: true });
  } else if (preflight.reason === "short_smoke_not_a_ceiling") {
    notes.push({ key: "models.memorySmoke", warning: true });
  }
  if (preflight.outcome === "UNKNOWN") notes.push({ key: "models.memoryUnknown", warning: true });
  if (preflight.alternativeQuant) {
    notes.push({
      key: preflight.alternativeInstalled ? "models.lighterInstalled" : "models.lighterMissing",
      values: { quant: preflight.alternativeQuant },
      warning: false,
    });
  }
  return notes;
}
