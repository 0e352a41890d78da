import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { CatalogModel, EngineStatus, InstalledModel, Preflight } from "../../src/api";
import { catalog, defaultSettings, hardware } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

const GiB = 1024 ** 3;

function model(id: string, fields: Partial<CatalogModel> = {}): CatalogModel {
  return {
    id,
    kind: "chat",
    name: `${id} name`,
    nameAr: "",
    description: "A small model.",
    descriptionAr: "",
    family: "llama",
    paramsB: 4,
    contextLength: 8192,
    recommendedCtx: 4096,
    license: "MIT",
    homepage: "",
    status: "candidate",
    tags: [],
    files: [{ quant: "Q4", url: "http://127.0.0.1/x", sizeBytes: 2 * GiB, sha256: "", minRamGb: 4 }],
    ...fields,
  };
}

const threeSizes = model("big", {
  files: [
    { quant: "Q8", url: "", sizeBytes: 6 * GiB, sha256: "", minRamGb: 8 },
    { quant: "Q6", url: "", sizeBytes: 4 * GiB, sha256: "", minRamGb: 6 },
    { quant: "Q4", url: "", sizeBytes: 3 * GiB, sha256: "", minRamGb: 4 },
  ],
});

function installed(key: string, fields: Partial<InstalledModel> = {}): InstalledModel {
  const [modelId, quant = ""] = key.split("@") as [string, string?];
  return { key, modelId, quant, name: modelId, kind: "chat", sizeBytes: GiB, path: `/m/${key}.gguf`, custom: false, readOnly: false, ...fields };
}

function preflight(fields: Partial<Preflight> = {}): Preflight {
  return {
    outcome: "ALLOW",
    profile: "STANDARD",
    reason: "",
    message: "",
    launchContext: 4096,
    contextLimited: false,
    estimateBytes: null,
    estimateKind: "",
    deviceGuidance: "",
    alternativeQuant: null,
    alternativeInstalled: false,
    blocksActivation: false,
    blocksDownload: false,
    ...fields,
  };
}

const idleEngine: EngineStatus = { available: true, ready: true, binary: "/e", backend: "cpu", chat: null, embedding: null };

interface Setup {
  models?: CatalogModel[];
  installedModels?: InstalledModel[];
  memoryGb?: number;
  settings?: Record<string, string>;
  configure?(bridge: ScriptedBridge): void;
  fakeTimers?: boolean;
}

async function modelsScreen({ models = [model("tiny")], installedModels = [], memoryGb = 16, settings = {}, configure, fakeTimers = false }: Setup = {}) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("get_hardware_info", { ...hardware, totalRamBytes: memoryGb * GiB, cpuBrand: "Test CPU 9000" })
        .answer("get_catalog", { ...catalog(), models })
        .answer("list_installed_models", installedModels)
        .answer("get_engine_status", idleEngine)
        .answer("get_memory_assessments", [])
        .answer("plugin:dialog|message", "Yes");
      configure?.(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en", ...settings },
  );
  const { ModelsPage } = await import("../../src/features/models/ModelsPage");
  if (fakeTimers) vi.useFakeTimers();
  const view = render(<ModelsPage />);
  await act(settle);
  return { ...started, view };
}

const card = (id: string) => document.querySelector(`[data-model-card="${id}"]`) as HTMLElement;
const button = (scope: HTMLElement, name: string) => within(scope).queryByRole("button", { name }) as HTMLButtonElement | null;
const notes = (scope: HTMLElement) => [...scope.querySelectorAll("[data-note]")].map((item) => (item as HTMLElement).dataset.note);

async function click(element: HTMLElement | null) {
  await act(async () => {
    fireEvent.click(element as HTMLElement);
    await settle();
  });
}

describe("model card", () => {
  it.each([
    [7.8, "Q8"],
    [7.7, "Q6"],
    [3, "Q4"],
  ])("on %s GiB with files needing 8, 6 and 4 GB starts at %s", async (memoryGb, quant) => {
    await modelsScreen({ models: [threeSizes], memoryGb });
    const picker = within(card("big")).getByRole("combobox") as HTMLSelectElement;
    expect(picker.value).toBe(quant);
    expect([...picker.options].map((option) => option.textContent)).toEqual(["Q8 · 6.0 GB", "Q6 · 4.0 GB", "Q4 · 3.0 GB"]);
  });

  it("warns when the chosen file is larger than the machine holds", async () => {
    await modelsScreen({ models: [threeSizes], memoryGb: 7.7 });
    expect(within(card("big")).queryByText("This version may be heavy for your device.")).toBeNull();
    await act(async () => fireEvent.change(within(card("big")).getByRole("combobox"), { target: { value: "Q8" } }));
    expect(within(card("big")).getByText("This version may be heavy for your device.")).toBeTruthy();
    expect(within(card("big")).getByText("Needs 8 GB RAM")).toBeTruthy();
    expect(card("big").dataset.modelKey).toBe("big@Q8");
  });

  it("names the model in Arabic when it has an Arabic name, and shows its one file as text", async () => {
    await modelsScreen({ models: [model("tiny", { nameAr: "نموذج صغير", descriptionAr: "وصف قصير." })], settings: { language: "ar" } });
    expect(within(card("tiny")).getByRole("heading").textContent).toBe("نموذج صغير");
    expect(within(card("tiny")).getByText("وصف قصير.")).toBeTruthy();
    const line = within(card("tiny")).getByText("tiny name · 4B · MIT");
    expect(line.getAttribute("dir")).toBe("ltr");
    expect(within(card("tiny")).queryByRole("combobox")).toBeNull();
    expect(within(card("tiny")).getByText("Q4 · 2.0 ج.ب")).toBeTruthy();
  });

  it.each([
    ["default", ["Recommended"]],
    ["experimental", ["Experimental"]],
    ["candidate", []],
  ])("a model whose status is %s has the badges %j", async (status, badges) => {
    await modelsScreen({ models: [model("tiny", { status })] });
    const heading = within(card("tiny")).getByRole("heading").parentElement as HTMLElement;
    expect([...heading.querySelectorAll("span")].map((badge) => badge.textContent)).toEqual(badges);
  });

  it("marks the installed model of the setting as in use, per kind, and offers to use the others", async () => {
    const embedder = model("embed", { kind: "embedding", files: [{ quant: "F16", url: "", sizeBytes: GiB, sha256: "", minRamGb: 1 }] });
    const { bridge } = await modelsScreen({
      models: [model("tiny"), model("other"), embedder],
      installedModels: [installed("tiny@Q4"), installed("other@Q4"), installed("embed@F16", { kind: "embedding" })],
      settings: { activeModel: "tiny@Q4", embeddingModel: "" },
      configure: (b) => b.answer("set_setting", null),
    });
    expect(within(card("tiny")).getByText("In use")).toBeTruthy();
    expect(button(card("tiny"), "Use")).toBeNull();
    expect(within(card("other")).queryByText("In use")).toBeNull();
    await click(button(card("embed"), "Use"));
    expect(bridge.callsOf("set_setting").map((call) => call.args)).toEqual([{ key: "embeddingModel", value: "embed@F16" }]);
    expect(within(card("embed")).getByText("In use")).toBeTruthy();
  });

  it("lists the assessment's notes in order, with the warnings in amber", async () => {
    await modelsScreen({
      configure: (b) =>
        b.answer("get_memory_assessments", [
          { modelId: "tiny", quant: "Q4", preflight: preflight({ outcome: "UNKNOWN", reason: "short_smoke_not_a_ceiling", estimateBytes: 3 * GiB, contextLimited: true, launchContext: 2048, alternativeQuant: "Q3", alternativeInstalled: false }) },
        ]),
    });
    expect(notes(card("tiny"))).toEqual([
      "models.deviceGuidance", "models.memoryEstimate", "models.contextNote", "models.memorySmoke", "models.memoryUnknown", "models.lighterMissing",
    ]);
    expect(within(card("tiny")).getByText(/on a larger CPU-only computer: 3\.0 GB\./)).toBeTruthy();
    expect(within(card("tiny")).getByText(/loads with 2048 tokens/)).toBeTruthy();
    const smoke = card("tiny").querySelector('[data-note="models.memorySmoke"]') as HTMLElement;
    expect(smoke.className).toContain("amber");
  });

  it("with a blocking assessment disables Use and says so, without the tight-memory note", async () => {
    await modelsScreen({
      installedModels: [installed("tiny@Q4")],
      configure: (b) =>
        b.answer("get_memory_assessments", [
          { modelId: "tiny", quant: "Q4", preflight: preflight({ outcome: "BLOCK", reason: "tight_available", blocksActivation: true, alternativeQuant: "Q3", alternativeInstalled: true }) },
        ]),
    });
    expect(button(card("tiny"), "Use")?.disabled).toBe(true);
    expect(notes(card("tiny"))).toEqual(["models.deviceGuidance", "models.memoryNoEstimate", "models.memoryBlocked", "models.lighterInstalled"]);
  });

  it("downloads with progress, can be cancelled without an error, and says when a download is done", async () => {
    const { bridge, store } = await modelsScreen({ configure: (b) => b.hold("download_model").answer("cancel_download", true) });
    await click(button(card("tiny"), "Download"));
    expect(bridge.callsOf("download_model")[0]?.args).toMatchObject({ modelId: "tiny", quant: "Q4" });
    const channel = bridge.channelOf("download_model");
    act(() => bridge.push(channel, { index: 0, message: { type: "progress", downloaded: GiB, total: 2 * GiB, bytesPerSec: 0 } }));
    expect(card("tiny").querySelector("[data-download-progress]")).not.toBeNull();
    await click(button(card("tiny"), "Cancel"));
    expect(bridge.callsOf("cancel_download")[0]?.args).toEqual({ key: "tiny@Q4" });
    await act(async () => {
      bridge.pending("download_model")[0]!.reject({ code: "cancelled", message: "cancelled" });
      await settle();
    });
    expect(card("tiny").querySelector("[data-download-progress], [role=alert]")).toBeNull();
    expect(button(card("tiny"), "Download")).not.toBeNull();

    bridge.answer("list_installed_models", [installed("tiny@Q4")]);
    await click(button(card("tiny"), "Download"));
    await act(async () => {
      bridge.pending("download_model")[1]!.resolve("tiny@Q4");
      await settle();
    });
    expect(store.getState().toast).toBe(`Downloaded ${isolated("tiny name")}`);
    expect(button(card("tiny"), "Delete")).not.toBeNull();
  });

  it("shows a failed download's error and offers a retry", async () => {
    await modelsScreen({ configure: (b) => b.fail("download_model", { code: "checksum", message: "checksum mismatch: expected ab, got cd" }) });
    await click(button(card("tiny"), "Download"));
    expect(within(card("tiny")).getByRole("alert").textContent).toBe("checksum mismatch: expected ab, got cd");
    expect(card("tiny").querySelector("[data-download-progress]")).toBeNull();
    expect(button(card("tiny"), "Retry")).not.toBeNull();
  });

  it("deletes only after the warning is confirmed, and a failed delete becomes a toast", async () => {
    const { bridge, store } = await modelsScreen({
      installedModels: [installed("tiny@Q4")],
      configure: (b) => b.answer("plugin:dialog|message", "No").fail("delete_model", { code: "read_only_model", message: "the model is read-only" }),
    });
    await click(button(card("tiny"), "Delete"));
    expect(bridge.callsOf("plugin:dialog|message")[0]?.args).toMatchObject({ message: `Delete ${isolated("tiny name")} from your device?`, kind: "warning" });
    expect(bridge.callsOf("delete_model")).toHaveLength(0);
    bridge.answer("plugin:dialog|message", "Yes");
    await click(button(card("tiny"), "Delete"));
    expect(bridge.callsOf("delete_model")[0]?.args).toEqual({ key: "tiny@Q4" });
    expect(store.getState().toast).toBe("the model is read-only");
  });
});

describe("models screen", () => {
  // Lets `ms` of fake time pass, 3 s at a time, with the answers in between.
  async function pass(ms: number) {
    for (let left = ms; left > 0; left -= 3000) {
      await act(async () => {
        vi.advanceTimersByTime(Math.min(left, 3000));
        await settle();
      });
    }
  }

  it("asks for the engine's status every 3 s and stops when the screen is left", async () => {
    const { bridge, view } = await modelsScreen({ fakeTimers: true });
    const asked = () => bridge.callsOf("get_engine_status").length;
    expect(asked()).toBe(1);
    await pass(2999);
    expect(asked()).toBe(1);
    await pass(1);
    expect(asked()).toBe(2);
    await pass(6000);
    expect(asked()).toBe(4);
    view.unmount();
    await pass(30000);
    expect(asked()).toBe(4);
  });

  it("keeps the last status when a poll fails, and sends one request at a time", async () => {
    const running: EngineStatus = { ...idleEngine, chat: { modelKey: "tiny@Q4", port: 1 } };
    const { bridge } = await modelsScreen({ fakeTimers: true, configure: (b) => b.answer("get_engine_status", running) });
    const engine = () => document.querySelector("[data-engine]")?.textContent?.replace(/[\u2068\u2069]/g, "");
    expect(engine()).toBe("Running: tiny@Q4");
    bridge.fail("get_engine_status", { code: "error", message: "gone" });
    await pass(3000);
    expect(bridge.callsOf("get_engine_status")).toHaveLength(2);
    expect(engine()).toBe("Running: tiny@Q4");
    bridge.hold("get_engine_status");
    await pass(9000);
    expect(bridge.callsOf("get_engine_status")).toHaveLength(3);
    await act(async () => {
      bridge.pending("get_engine_status")[0]!.resolve(idleEngine);
      await settle();
    });
    expect(engine()).toBe("No model loaded");
    await pass(3000);
    expect(bridge.callsOf("get_engine_status")).toHaveLength(4);
  });

  it("unloading shows no engine running", async () => {
    const running: EngineStatus = { ...idleEngine, chat: { modelKey: "tiny@Q4", port: 1 }, embedding: { modelKey: "e@F16", port: 2 } };
    const { bridge } = await modelsScreen({ configure: (b) => b.answer("get_engine_status", running).answer("stop_engine", null) });
    await click(screen.getByRole("button", { name: "Unload" }));
    expect(bridge.callsOf("stop_engine")).toHaveLength(1);
    expect(document.querySelector("[data-engine]")?.textContent).toBe("No model loaded");
    expect(screen.queryByRole("button", { name: "Unload" })).toBeNull();
  });

  it.each([
    [{ ...idleEngine, available: false }, "cpu", "Processor only", "Engine not available"],
    [{ ...idleEngine, ready: false }, "vulkan", "Preparing the engine for this device…", "No model loaded"],
    [{ ...idleEngine, backend: "vulkan" }, "vulkan", "Radeon via Vulkan", "No model loaded"],
  ])("engine %j on a %s machine: graphics %j, engine %j", async (status, backend, graphics, engine) => {
    await modelsScreen({
      configure: (b) => b.answer("get_engine_status", status).answer("get_hardware_info", { ...hardware, engineBackend: backend, gpuName: "Radeon" }),
    });
    expect(document.querySelector("[data-graphics]")?.textContent?.replace(/[\u2068\u2069]/g, "")).toBe(graphics);
    expect(document.querySelector("[data-engine]")?.textContent).toBe(engine);
    expect(screen.queryByRole("button", { name: "Download graphics engine" })).toBeNull();
  });

  it.each([
    [null, "Graphics engine is ready. The next reply can use it."],
    [{ code: "gpu_unavailable", message: "no GPU" }, "This computer has no optional graphics engine."],
    [{ code: "http", message: "503" }, "The graphics engine was not installed. Processor chat is unchanged."],
  ])("installing the offered GPU engine failing with %j toasts %j", async (failure, toast) => {
    const { bridge, store } = await modelsScreen({
      configure: (b) => {
        b.answer("get_hardware_info", { ...hardware, engineBackend: "vulkan", gpuName: "Radeon" });
        if (failure) b.fail("install_gpu_engine", failure);
        else b.answer("install_gpu_engine", { ...idleEngine, backend: "vulkan" });
      },
    });
    expect(document.querySelector("[data-graphics]")?.textContent).toBe("Processor only");
    await click(screen.getByRole("button", { name: "Download graphics engine" }));
    expect(bridge.callsOf("install_gpu_engine")).toHaveLength(1);
    expect(store.getState().toast).toBe(toast);
    if (!failure) expect(document.querySelector("[data-graphics]")?.textContent).toBe("\u2068Radeon\u2069 via \u2068Vulkan\u2069");
  });

  it("imports a GGUF file and names it, and shows the refusal of another file as a toast", async () => {
    const { bridge, store } = await modelsScreen({
      configure: (b) =>
        b.answer("plugin:dialog|open", "/home/u/notes.txt").fail("import_model", { code: "unsupported_file", message: "only .gguf model files can be imported" }),
    });
    await click(screen.getByRole("button", { name: "Import GGUF file" }));
    expect(bridge.callsOf("plugin:dialog|open")[0]?.args).toEqual({ options: { multiple: false, filters: [{ name: "GGUF", extensions: ["gguf"] }] } });
    expect(store.getState().toast).toBe("only .gguf model files can be imported");

    bridge
      .answer("import_model", installed("imported-mine", { custom: true, name: "imported-mine" }))
      .answer("list_installed_models", [installed("imported-mine", { custom: true })]);
    await click(screen.getByRole("button", { name: "Import GGUF file" }));
    expect(store.getState().toast).toBe(`Imported ${isolated("imported-mine")}`);
    const row = document.querySelector('[data-custom-model="imported-mine"]') as HTMLElement;
    expect(within(row).getByText("imported-mine").getAttribute("dir")).toBe("ltr");
    expect(button(row, "Use")).not.toBeNull();
  });

  it("refreshes the catalogue from its source with the button disabled meanwhile", async () => {
    const { bridge } = await modelsScreen();
    bridge.hold("get_catalog");
    const refresh = screen.getByRole("button", { name: "Refresh catalog" }) as HTMLButtonElement;
    await click(refresh);
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector("svg")?.getAttribute("class")).toContain("animate-spin");
    expect(bridge.pending("get_catalog").at(-1)?.args).toEqual({ refresh: true });
    await act(async () => {
      bridge.pending("get_catalog").forEach((call) => call.resolve({ ...catalog(), models: [model("tiny")] }));
      await settle();
    });
    expect(refresh.disabled).toBe(false);
  });

  it("asks for the assessments again when a model is installed, and shows the low-memory note", async () => {
    const { bridge, store } = await modelsScreen({ configure: (b) => b.answer("get_hardware_info", { ...hardware, memoryProfile: "LOW_MEMORY" }) });
    expect(screen.getByText("This computer uses the low-memory profile; lighter models suit it best.")).toBeTruthy();
    const asked = bridge.callsOf("get_memory_assessments").length;
    await act(async () => {
      store.setState({ installed: [installed("tiny@Q4")] });
      await settle();
    });
    expect(bridge.callsOf("get_memory_assessments")).toHaveLength(asked + 1);
  });
});
