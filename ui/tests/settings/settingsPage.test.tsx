import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { HardwareInfo, ResourceStatus } from "../../src/api";
import { defaultSettings, hardware } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";

const status: ResourceStatus = { profile: "STANDARD", availableRamBytes: 6 * 1024 ** 3, totalRamBytes: 16 * 1024 ** 3 };

async function settingsScreen(
  configure: (bridge: ScriptedBridge) => void = () => undefined,
  settings: Record<string, string | undefined> = {},
) {
  // A setting given as undefined is not stored.
  const stored = Object.entries({ ...defaultSettings, onboarded: "true", language: "en", ...settings }).filter(
    (entry): entry is [string, string] => entry[1] !== undefined,
  );
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("get_resource_status", status)
        .answer("get_privacy_status", { databaseEncrypted: true, profileId: "test", storageLabel: "test-profile", appDataBytes: 1, lastBackupAt: "" })
        .answer("set_setting", null)
        .answer("plugin:opener|open_url", null);
      configure(bridge);
    },
    Object.fromEntries(stored),
  );
  const { SettingsPage } = await import("../../src/features/settings/SettingsPage");
  const view = render(<SettingsPage />);
  await act(settle);
  return { ...started, view };
}

const picker = (setting: string) => document.querySelector(`select[data-setting="${setting}"]`) as HTMLSelectElement;
const options = (setting: string) => [...picker(setting).options].map((option) => option.textContent);
const hintOf = (setting: string) => document.getElementById(picker(setting).getAttribute("aria-describedby") ?? "")?.textContent;

describe("settings pickers", () => {
  it.each([
    ["8 logical cores", hardware, "Auto = 4"],
    ["no hardware", null, "Auto = ?"],
  ])("offers Auto and 1 to 8 threads with %s", async (_name, machine, hint) => {
    await settingsScreen((bridge) => bridge.answer("get_hardware_info", machine));
    expect(options("threads")).toEqual(["Auto", "1", "2", "3", "4", "5", "6", "7", "8"]);
    expect(hintOf("threads")).toBe(hint);
  });

  it("shows stored values, and the first entry for a setting that is not stored or not offered", async () => {
    await settingsScreen(() => undefined, { ragTopK: undefined, theme: "dark", contextSize: "3000", threads: "6" });
    expect(picker("theme").value).toBe("dark");
    expect(picker("threads").value).toBe("6");
    expect(picker("language").value).toBe("en");
    expect(picker("contextSize").value).toBe("2048");
    expect(picker("ragTopK").value).toBe("2");
    expect(options("contextSize")).toEqual(["2048", "4096", "8192", "16384"]);
    expect(options("ragTopK")).toEqual(["2", "3", "4", "5", "6", "8"]);
    expect(options("language")).toEqual(["العربية", "English"]);
    expect(options("theme")).toEqual(["System", "Light", "Dark"]);
  });

  it("stores a choice and confirms it; a failed store shows nothing and keeps the picker", async () => {
    const { bridge, store } = await settingsScreen();
    await act(async () => fireEvent.change(picker("ragTopK"), { target: { value: "6" } }));
    expect(bridge.callsOf("set_setting").at(-1)!.args).toEqual({ key: "ragTopK", value: "6" });
    expect(store.getState().toast).toBe("Saved.");
    expect(picker("ragTopK").value).toBe("6");

    act(() => store.setState({ toast: null }));
    bridge.fail("set_setting", { code: "db", message: "db: disk full" });
    await act(async () => fireEvent.change(picker("contextSize"), { target: { value: "16384" } }));
    await act(settle);
    expect(store.getState().toast).toBeNull();
    expect(store.getState().settings.contextSize).toBe("4096");
    expect(picker("contextSize").value).toBe("4096");
  });

  it("switches to Arabic at once, keeps the focus on the picker and confirms in Arabic", async () => {
    const { store } = await settingsScreen();
    picker("language").focus();
    await act(async () => fireEvent.change(picker("language"), { target: { value: "ar" } }));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    expect(store.getState().toast).toBe("تم الحفظ.");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("الإعدادات");
    expect(document.activeElement).toBe(picker("language"));
  });

  it("switches to English left-to-right and confirms in English", async () => {
    const { store } = await settingsScreen(() => undefined, { language: "ar" });
    await act(async () => fireEvent.change(picker("language"), { target: { value: "en" } }));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["en", "ltr"]);
    expect(store.getState().toast).toBe("Saved.");
  });
});

describe("memory situation", () => {
  const lowMemory: HardwareInfo = { ...hardware, memoryProfile: "LOW_MEMORY", suggestedContext: 4096 };

  it.each([
    ["a low-memory machine with a larger stored context", true, lowMemory, "8192"],
    ["a low-memory machine within its suggested context", false, lowMemory, "4096"],
    ["a standard machine with a large context", false, hardware, "16384"],
  ])("the low-memory note on %s: %s", async (_name, shown, machine, contextSize) => {
    await settingsScreen((bridge) => bridge.answer("get_hardware_info", machine), { contextSize });
    expect(document.querySelector("[data-low-memory]") !== null).toBe(shown);
  });

  // Each value is isolated, so in Arabic an amount stays beside its unit and the Latin profile
  // name does not pull the first amount to its side.
  const memoryLine = () => document.querySelector("[data-memory-line]")!.textContent!.replace(/\u2068(.*?)\u2069/g, "[$1]");

  it("shows the profile with free and total memory, and a dash when free memory is unknown", async () => {
    await settingsScreen();
    expect(memoryLine()).toBe("[STANDARD] · [6.0 GB] free of [16.0 GB]");
    document.body.innerHTML = "";
    await settingsScreen((bridge) => bridge.answer("get_resource_status", { ...status, availableRamBytes: null }));
    expect(memoryLine()).toBe("[STANDARD] · [—] free of [16.0 GB]");
  });

  it("asks again when the context size changes, and shows no line when the status fails", async () => {
    const { bridge } = await settingsScreen();
    expect(bridge.callsOf("get_resource_status")).toHaveLength(1);
    bridge.fail("get_resource_status", { code: "error", message: "no" });
    await act(async () => fireEvent.change(picker("contextSize"), { target: { value: "8192" } }));
    await act(settle);
    expect(bridge.callsOf("get_resource_status")).toHaveLength(2);
    expect(document.querySelector("[data-memory-line]")).toBeNull();
  });
});

describe("advanced and contact", () => {
  it("runs the welcome steps again without a toast", async () => {
    const { bridge, store } = await settingsScreen();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run the welcome steps again" })));
    expect(bridge.callsOf("set_setting").at(-1)!.args).toEqual({ key: "onboarded", value: "false" });
    expect(store.getState().settings.onboarded).toBe("false");
    expect(store.getState().toast).toBeNull();
  });

  it("opens a mail to the support address, left to right, and ignores a failure to open it", async () => {
    const { bridge } = await settingsScreen((bridge) => bridge.fail("plugin:opener|open_url", "no mail program"));
    const link = screen.getByRole("button", { name: "support@orvekchat.app" });
    expect(link.getAttribute("dir")).toBe("ltr");
    await act(async () => fireEvent.click(link));
    expect(bridge.callsOf("plugin:opener|open_url")[0]!.args).toEqual({ url: "mailto:support@orvekchat.app" });
  });

  it("holds the updates card and the brand mark above the about line", async () => {
    await settingsScreen();
    expect(document.querySelector("[data-updates-card]")).not.toBeNull();
    expect(screen.getAllByAltText("Orvek").length).toBeGreaterThan(0);
    expect(screen.getByText("Orvek is an AI assistant that runs locally on your device.")).not.toBeNull();
  });
});
