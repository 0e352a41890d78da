import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";
import { setColorScheme, resetColorScheme } from "../support/colorScheme";
import { answerStartup, conversation, defaultSettings } from "../support/fixtures";
import { loadPage } from "../support/page";
import { installBridge, settle } from "../support/scriptedBridge";

async function renderRoot() {
  const { AppRoot } = await import("../../src/components/AppRoot");
  return render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

describe("start-up", () => {
  it("starts in Arabic, right to left, following a dark desktop when nothing is stored", async () => {
    resetColorScheme("dark");
    answerStartup(installBridge(), {});
    const page = await loadPage();
    await page.useAppStore.getState().init();
    const root = document.documentElement;
    expect([root.lang, root.dir, root.classList.contains("dark")]).toEqual(["ar", "rtl", true]);
    expect(page.i18n.language).toBe("ar");
  });

  it("applies the texts and theme before the loads settle, then lands the loads in one update", async () => {
    const bridge = answerStartup(installBridge(), { ...defaultSettings, language: "en", theme: "dark" }).hold(
      "list_conversations",
    );
    const page = await loadPage();
    const init = page.useAppStore.getState().init();
    await settle();
    const root = document.documentElement;
    expect([root.lang, root.dir, root.classList.contains("dark"), page.i18n.language]).toEqual(["en", "ltr", true, "en"]);
    expect(page.useAppStore.getState().ready).toBe(false);
    expect(bridge.calls.map((call) => call.cmd)).toEqual([
      "get_settings",
      "get_hardware_info",
      "get_catalog",
      "list_installed_models",
      "list_conversations",
      "list_assistants",
    ]);

    const updates: boolean[] = [];
    page.useAppStore.subscribe((state) => updates.push(state.ready && state.conversations.length === 1));
    bridge.pending("list_conversations")[0]!.resolve([conversation("c1")]);
    await init;
    expect(updates[0]).toBe(true); // the first update after the loads has them all, and ready
    // The refresh of the catalogue comes after the loads, then a fresh read of the settings.
    expect(bridge.calls.slice(6)).toEqual([
      { cmd: "get_catalog", args: { refresh: true } },
      { cmd: "get_settings", args: {} },
    ]);
  });

  it("shows the failure view when a load fails, with the message in its own direction", async () => {
    answerStartup(installBridge()).fail("list_assistants", { code: "db", message: "database error: disk I/O" });
    await loadPage();
    await renderRoot();
    expect(await screen.findByRole("heading", { name: "تعذّر تشغيل التطبيق" })).toBeTruthy();
    const message = screen.getByText("database error: disk I/O");
    expect(message.getAttribute("dir")).toBe("ltr");
  });

  it("shows loading, then onboarding unless onboarded is exactly true, and says so once in the log", async () => {
    const bridge = answerStartup(installBridge(), { ...defaultSettings, onboarded: "TRUE" }).hold("list_assistants");
    await loadPage();
    const { container } = await renderRoot();
    expect(screen.getByText("جارٍ التحميل…")).toBeTruthy();
    await act(async () => {
      bridge.pending("list_assistants")[0]!.resolve([]);
      await settle();
    });
    expect(container.querySelector('[data-root-view="onboarding"]')).toBeTruthy();
    expect(bridge.callsOf("get_hardware_info")).toHaveLength(1); // mounted twice by strict mode, init ran once
    expect(bridge.callsOf("plugin:log|log").map((call) => call.args)).toEqual([
      { level: 3, message: "interface shown: onboarding" },
    ]);
  });

  it("shows the main layout on the chat screen once onboarded, and switches at once when the setting changes", async () => {
    const bridge = answerStartup(installBridge(), { ...defaultSettings, onboarded: "true" }).answer("set_setting", null);
    const page = await loadPage();
    const { container } = await renderRoot();
    await act(settle);
    expect(container.querySelector('[data-view="chat"]')).toBeTruthy();
    await act(() => page.useAppStore.getState().updateSetting("onboarded", "false"));
    expect(container.querySelector('[data-root-view="onboarding"]')).toBeTruthy();
    expect(bridge.callsOf("plugin:log|log")[0]!.args.message).toBe("interface shown: main layout");
  });

  it.each([
    ["system", true],
    ["light", false],
  ])("follows a desktop turning dark under theme %s: %s", async (theme, dark) => {
    answerStartup(installBridge(), { ...defaultSettings, theme });
    const page = await loadPage();
    await page.useAppStore.getState().init();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    setColorScheme("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });
});
