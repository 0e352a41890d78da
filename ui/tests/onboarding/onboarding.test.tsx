import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Catalog, CatalogModel, InstalledModel, Recommendation } from "../../src/api";
import { conversation, defaultSettings, hardware } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

const kChatKey = "tiny-chat@Q4_K_M";
const kSearchKey = "tiny-embed@F16";

function model(id: string, kind: "chat" | "embedding", quant: string, sizeBytes: number): CatalogModel {
  return {
    id,
    kind,
    name: `${id} name`,
    nameAr: kind === "chat" ? "نموذج صغير" : "",
    description: `${id} description`,
    descriptionAr: "",
    family: "tiny",
    paramsB: 0.1,
    contextLength: 4096,
    recommendedCtx: 4096,
    license: "MIT",
    homepage: "",
    status: "default",
    tags: [],
    files: [{ quant, url: `http://127.0.0.1/${id}.gguf`, sizeBytes, sha256: "", minRamGb: 1 }],
  };
}

const catalog: Catalog = {
  version: 1,
  defaultChatModel: "tiny-chat",
  defaultEmbeddingModel: "tiny-embed",
  models: [model("tiny-chat", "chat", "Q4_K_M", 500 * 1024 ** 2), model("tiny-embed", "embedding", "F16", 30 * 1024 ** 2)],
};

const recommendation: Recommendation = { modelId: "tiny-chat", quant: "Q4_K_M", sizeBytes: 500 * 1024 ** 2 };

function installedModel(key: string): InstalledModel {
  const [modelId, quant] = key.split("@") as [string, string];
  const kind = modelId === "tiny-embed" ? "embedding" : "chat";
  return { key, modelId, quant, name: modelId, kind, sizeBytes: 1, path: `/m/${key}.gguf`, custom: false, readOnly: false };
}

const engine = (backend: string) => ({ available: true, ready: true, binary: "/e", backend, chat: null, embedding: null });

// The page started on onboarding with the catalogue above; `installed` is what the native
// side lists, changed by the test as downloads finish.
async function onboarding(
  configure: (bridge: ScriptedBridge) => void = () => undefined,
  options: { installed?: string[]; settings?: Record<string, string>; root?: boolean } = {},
) {
  const installed = (options.installed ?? []).map(installedModel);
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("get_catalog", catalog)
        .answer("list_installed_models", () => [...installed])
        .answer("get_recommendation", recommendation)
        .answer("prepare_engine", engine("cpu"))
        .answer("set_setting", null)
        .answer("create_conversation", conversation("new", ""))
        .answer("cancel_download", true)
        .hold("download_model");
      configure(bridge);
    },
    { ...defaultSettings, language: "en", ...options.settings },
  );
  const { OnboardingFlow } = await import("../../src/features/onboarding/OnboardingFlow");
  const { AppRoot } = await import("../../src/components/AppRoot");
  render(options.root ? <AppRoot /> : <OnboardingFlow />);
  await act(settle);
  // Finishes the `nth` download: its file is listed from now on, or it fails with `failure`.
  const finishDownload = async (nth: number, failure?: { code: string; message: string }) => {
    const call = started.bridge.pending("download_model")[nth]!;
    await act(async () => {
      if (failure) call.reject(failure);
      else {
        installed.push(installedModel(`${call.args.modelId}@${call.args.quant}`));
        call.resolve(`${call.args.modelId}@${call.args.quant}`);
      }
      // A macrotask: every continuation of the download's ending has run by then.
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  };
  return { ...started, installed, finishDownload };
}

const step = () => document.querySelector("[data-onboarding-step]")?.getAttribute("data-onboarding-step");
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const downloads = (bridge: ScriptedBridge) => bridge.callsOf("download_model").map((call) => `${call.args.modelId}@${call.args.quant}`);

async function press(name: string) {
  await act(async () => fireEvent.click(button(name)));
  await act(settle);
}

async function toHardware() {
  await press("Get started");
  expect(step()).toBe("hardware");
}

describe("onboarding steps", () => {
  it("welcomes, shows the machine and the recommendation, and moves the focus to each heading", async () => {
    await onboarding();
    expect(step()).toBe("welcome");
    expect(document.activeElement?.textContent).toBe("Welcome to Orvek");
    await toHardware();
    expect(document.activeElement?.textContent).toBe("Your device");
    expect(screen.getByText("16.0 GB")).not.toBeNull();
    expect(screen.getByText("4 cores")).not.toBeNull();
    expect(screen.getByText("Processor only")).not.toBeNull();
    expect(document.querySelector("[data-recommended]")?.textContent).toContain("tiny-chat name");
    expect(screen.getByText("Q4_K_M")).not.toBeNull();
    expect(screen.getByLabelText("Also download the file search model (30.0 MB)")).toHaveProperty("checked", true);
    expect(button("Download the model").disabled).toBe(false);
    expect(document.querySelector("[data-notice]")).toBeNull();
  });

  it.each([
    ["low_ram", "Your device has less memory than recommended. We'll pick a lighter model; it may be slower."],
    ["low_memory", "This computer has a limited memory profile. The suggested model is a candidate, not a guarantee. A heavier model is not selected automatically."],
  ])("shows the notice for the warning %s", async (warning, text) => {
    await onboarding((bridge) => bridge.answer("get_recommendation", { ...recommendation, warning }));
    await toHardware();
    expect(document.querySelector("[data-notice]")?.textContent).toBe(text);
  });

  it("waits for a recommendation before it offers the download; a failed one leaves none", async () => {
    await onboarding((bridge) => bridge.fail("get_recommendation", { code: "error", message: "no" }));
    await toHardware();
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    expect(button("Download the model").disabled).toBe(true);
  });

  it("names the graphics back-end the engine found, and the hardware's when preparing fails", async () => {
    const { bridge } = await onboarding((bridge) => {
      bridge.answer("get_hardware_info", { ...hardware, gpuName: "Radeon 780M", engineBackend: "vulkan" });
      bridge.hold("prepare_engine");
    });
    await toHardware();
    expect(document.querySelector("[data-preparing-engine]")?.textContent).toBe("Preparing the engine for this device…");
    await act(async () => bridge.pending("prepare_engine")[0]!.reject({ code: "engine_missing", message: "x" }));
    expect(screen.getByText(`${isolated("Radeon 780M")} via ${isolated("Vulkan")}`)).not.toBeNull();
  });

  it("drops a preparing answer that arrives after the step was left", async () => {
    const { bridge, finishDownload } = await onboarding((bridge) => bridge.hold("prepare_engine"));
    await toHardware();
    await press("Download the model");
    await act(async () => bridge.pending("prepare_engine")[0]!.resolve(engine("vulkan")));
    await finishDownload(0, { code: "cancelled", message: "cancelled" });
    await press("Back");
    expect(step()).toBe("hardware");
    expect(document.querySelector("[data-preparing-engine]")).not.toBeNull();
    await act(async () => bridge.pending("prepare_engine")[1]!.resolve(engine("cpu")));
    expect(screen.getByText("Processor only")).not.toBeNull();
  });

  it("switches the language from the header and keeps the focus on the switch", async () => {
    const { bridge, store } = await onboarding();
    const toArabic = button("العربية");
    toArabic.focus();
    await act(async () => fireEvent.click(toArabic));
    expect(bridge.callsOf("set_setting").at(-1)!.args).toEqual({ key: "language", value: "ar" });
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    expect(store.getState().settings.language).toBe("ar");
    expect(screen.getByText("أهلاً بك في أورفيك")).not.toBeNull();
    expect(document.activeElement).toBe(button("English"));
  });
});

describe("onboarding downloads", () => {
  it("downloads the recommended model, then the file-search model, and reaches done", async () => {
    const { bridge, finishDownload } = await onboarding();
    await toHardware();
    await press("Download the model");
    expect(step()).toBe("download");
    expect(document.activeElement?.textContent).toBe("Downloading the model");
    expect(downloads(bridge)).toEqual([kChatKey]);
    expect(document.querySelector(`[data-download-of="${kChatKey}"] [data-download-progress]`)).not.toBeNull();
    await finishDownload(0);
    expect(downloads(bridge)).toEqual([kChatKey, kSearchKey]);
    expect(document.querySelector(`[data-download-of="${kChatKey}"] [data-ready]`)?.textContent).toBe("Ready");
    expect(document.querySelector(`[data-download-of="${kSearchKey}"] [data-download-progress]`)).not.toBeNull();
    await finishDownload(1, { code: "http", message: "http: 404" });
    expect(step()).toBe("done");
    expect(button("Start your first chat").disabled).toBe(false);
  });

  it("continues without downloading an installed recommended model, still fetching the file-search model", async () => {
    const { bridge, finishDownload } = await onboarding(() => undefined, { installed: [kChatKey] });
    await toHardware();
    await press("Continue");
    expect(downloads(bridge)).toEqual([kSearchKey]);
    await finishDownload(0);
    expect(step()).toBe("done");
  });

  it("downloads the chat model only when the file-search box is unticked", async () => {
    const { bridge, finishDownload } = await onboarding();
    await toHardware();
    await act(async () => fireEvent.click(screen.getByLabelText(/Also download the file search model/)));
    await press("Download the model");
    await finishDownload(0);
    expect(downloads(bridge)).toEqual([kChatKey]);
    expect(step()).toBe("done");
  });

  it("shows the store's error with retry and back when the download fails, and retries", async () => {
    const { bridge, finishDownload } = await onboarding();
    await toHardware();
    await press("Download the model");
    await finishDownload(0, { code: "checksum", message: "checksum: the file did not match" });
    expect(step()).toBe("download");
    const alert = screen.getByRole("alert");
    expect(alert.querySelector("p")?.textContent).toBe("checksum: the file did not match");
    expect(alert.querySelector("p")?.getAttribute("dir")).toBe("ltr");
    await press("Retry");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(downloads(bridge)).toEqual([kChatKey, kChatKey]);
  });

  it("cancel stops both downloads and stays on hardware even when the file-search download ends after it", async () => {
    const { bridge, finishDownload } = await onboarding();
    await toHardware();
    await press("Download the model");
    await finishDownload(0);
    await press("Cancel");
    expect(step()).toBe("hardware");
    expect(bridge.callsOf("cancel_download").map((call) => call.args.key)).toEqual([kChatKey, kSearchKey]);
    await finishDownload(1, { code: "cancelled", message: "cancelled" });
    expect(step()).toBe("hardware");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a cancelled chat download that still succeeds starts no file-search download", async () => {
    const { bridge, finishDownload } = await onboarding();
    await toHardware();
    await press("Download the model");
    await press("Cancel");
    await finishDownload(0);
    expect(step()).toBe("hardware");
    expect(downloads(bridge)).toEqual([kChatKey]);
    expect(button("Continue")).not.toBeNull();
  });
});

describe("finishing onboarding", () => {
  it("skip stores onboarded and opens a new conversation even without a model", async () => {
    const { bridge, store } = await onboarding(() => undefined, { root: true });
    await toHardware();
    await press("Skip for now");
    expect(bridge.callsOf("set_setting").at(-1)!.args).toEqual({ key: "onboarded", value: "true" });
    expect(bridge.callsOf("create_conversation")[0]!.args).toEqual({ assistantId: null });
    expect(store.getState()).toMatchObject({ activeId: "new", view: "chat" });
    expect(document.querySelector("[data-root-view]")?.getAttribute("data-root-view")).toBe("main");
  });

  it("keeps the first-chat button disabled while no chat model is installed", async () => {
    const { store, finishDownload } = await onboarding();
    await toHardware();
    await press("Download the model");
    await finishDownload(0);
    await finishDownload(1);
    expect(step()).toBe("done");
    act(() => store.setState({ installed: store.getState().installed.filter((item) => item.kind !== "chat") }));
    expect(button("Start your first chat").disabled).toBe(true);
  });

  it("runs again from the settings at welcome, keeping the conversations", async () => {
    const { store } = await onboarding(
      (bridge) => bridge.answer("list_conversations", [conversation("A", "Kept")]).answer("get_privacy_status", null),
      { settings: { onboarded: "true" }, root: true },
    );
    await act(async () => store.getState().setView("settings"));
    await press("Run the welcome steps again");
    expect(step()).toBe("welcome");
    await toHardware();
    await press("Skip for now");
    expect(store.getState().conversations.map((item) => item.id)).toEqual(["new", "A"]);
  });
});
