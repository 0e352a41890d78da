import { describe, expect, it } from "vitest";
import { answerStartup, catalog, defaultSettings } from "../support/fixtures";
import { loadPage } from "../support/page";
import { installBridge, settle, type ScriptedBridge } from "../support/scriptedBridge";

async function startedPage(configure: (bridge: ScriptedBridge) => void = () => undefined) {
  const bridge = answerStartup(installBridge());
  configure(bridge);
  const page = await loadPage();
  await page.useAppStore.getState().init();
  await settle();
  return { bridge, store: page.useAppStore };
}

describe("downloads", () => {
  it("shows progress and verifying, and keeps a checksum failure until the next attempt", async () => {
    const { bridge, store } = await startedPage((b) => b.hold("download_model"));
    const first = store.getState().startDownload("tiny", "Q4");
    await settle();
    const channel = bridge.channelOf("download_model");
    bridge.push(channel, { index: 0, message: { type: "progress", downloaded: 10, total: 40, bytesPerSec: 5 } });
    expect(store.getState().downloads["tiny@Q4"]).toEqual({ stage: "downloading", downloaded: 10, total: 40, bytesPerSec: 5 });
    bridge.push(channel, { index: 1, message: { type: "verifying" } });
    expect(store.getState().downloads["tiny@Q4"]?.stage).toBe("verifying");
    bridge.pending("download_model")[0]!.reject({ code: "checksum", message: "checksum: the file does not match" });
    expect(await first).toBe(false);
    expect(store.getState().downloads["tiny@Q4"]).toEqual({
      stage: "error", downloaded: 10, total: 40, bytesPerSec: 5, error: "checksum: the file does not match",
    });

    void store.getState().startDownload("tiny", "Q4");
    await settle();
    expect(store.getState().downloads["tiny@Q4"]).toEqual({ stage: "downloading", downloaded: 0, total: 0, bytesPerSec: 0 });
  });

  it("leaves no trace of a cancelled download", async () => {
    const { store } = await startedPage((b) => b.fail("download_model", { code: "cancelled", message: "cancelled" }));
    expect(await store.getState().startDownload("tiny", "Q4")).toBe(false);
    expect(store.getState().downloads).toEqual({});
  });

  it("refreshes the models after a finished download", async () => {
    const { bridge, store } = await startedPage((b) => b.answer("download_model", null));
    const before = bridge.callsOf("list_installed_models").length;
    expect(await store.getState().startDownload("tiny", "Q4")).toBe(true);
    expect(store.getState().downloads).toEqual({});
    expect(bridge.callsOf("list_installed_models")).toHaveLength(before + 1);
  });
});

describe("catalogue answers out of order", () => {
  // get_catalog answers are held; settings answers are given per call.
  async function racingPage() {
    let settingsAnswer: Record<string, string> = { ...defaultSettings };
    const bridge = answerStartup(installBridge()).answer("get_settings", () => settingsAnswer).hold("get_catalog").answer("set_setting", null);
    const page = await loadPage();
    const store = page.useAppStore;
    const init = store.getState().init();
    await settle();
    bridge.pending("get_catalog")[0]!.resolve(catalog(1));
    await init;
    await settle();
    return { bridge, store, setSettings: (next: Record<string, string>) => (settingsAnswer = next) };
  }

  it("keeps the start-up refresh when a refreshModels begun before it answers after it", async () => {
    const bridge = answerStartup(installBridge()).hold("get_catalog").hold("list_assistants");
    const page = await loadPage();
    const store = page.useAppStore;
    const init = store.getState().init();
    await settle();
    const models = store.getState().refreshModels();
    await settle();
    bridge.pending("get_catalog")[0]!.resolve(catalog(1));
    bridge.pending("list_assistants")[0]!.resolve([]);
    await init;
    const [, modelsCall, startupRefresh] = bridge.pending("get_catalog");
    expect([modelsCall!.args, startupRefresh!.args]).toEqual([{ refresh: false }, { refresh: true }]);
    startupRefresh!.resolve(catalog(3));
    await settle();
    modelsCall!.resolve(catalog(2));
    await models;
    expect(store.getState().catalog?.version).toBe(3);
  });

  it("keeps refreshModels' answer when it was started last and the start-up refresh lands late", async () => {
    const { bridge, store } = await racingPage();
    const startupRefresh = bridge.pending("get_catalog")[1]!;
    const models = store.getState().refreshModels(true);
    await settle();
    bridge.pending("get_catalog")[2]!.resolve(catalog(3));
    await models;
    startupRefresh.resolve(catalog(2));
    await settle();
    expect(store.getState().catalog?.version).toBe(3);
    expect(bridge.callsOf("get_settings")).toHaveLength(2); // no second read for a dropped refresh
  });

  it("takes only the recommended default from the settings read after the start-up refresh", async () => {
    const { bridge, store, setSettings } = await racingPage();
    await store.getState().updateSetting("language", "en");
    // The settings read again after the refresh know nothing of the change above (an older
    // snapshot), and the new catalogue recommends another installed file.
    setSettings({ ...defaultSettings, selectableDefaultModel: "tiny-chat@Q4" });
    bridge.pending("get_catalog")[1]!.resolve(catalog(2));
    await settle();
    expect(store.getState().settings).toMatchObject({ language: "en", selectableDefaultModel: "tiny-chat@Q4" });

    setSettings({ ...defaultSettings });
    const models = store.getState().refreshModels();
    await settle();
    bridge.pending("get_catalog")[2]!.resolve(catalog(3));
    await models;
    expect("selectableDefaultModel" in store.getState().settings).toBe(false);
  });

  it("drops a recommended default that the start-up refresh no longer gives", async () => {
    const { bridge, store, setSettings } = await racingPage();
    store.setState({ settings: { ...store.getState().settings, selectableDefaultModel: "old@Q4", theme: "dark" } });
    setSettings({ ...defaultSettings });
    bridge.pending("get_catalog")[1]!.resolve(catalog(2));
    await settle();
    expect(store.getState().settings.selectableDefaultModel).toBeUndefined();
    expect(store.getState().settings.theme).toBe("dark");
  });
});
