import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge, settle, type ScriptedBridge } from "../support/scriptedBridge";

const kCheck = "plugin:updater|check";
const kInstall = "plugin:updater|download_and_install";
const kClose = "plugin:resources|close";
const kRestart = "plugin:process|restart";

function offer(version = "9.9.9", rid = 7, body: string | null = "ملاحظات الإصدار") {
  return { rid, available: true, currentVersion: "0.1.1", version, date: null, body, rawJson: { version } };
}

// A bridge that offers an update, holds installations open and answers the rest.
function shellBridge(): ScriptedBridge {
  return installBridge()
    .answer("plugin:app|version", "0.1.1")
    .answer(kCheck, offer())
    .answer(kClose, null)
    .answer(kRestart, null)
    .hold(kInstall);
}

async function loadUpdater() {
  const [store, i18n] = await Promise.all([import("../../src/store/updater"), import("../../src/i18n")]);
  await settle();
  return { ...store, ...i18n };
}

describe("update store", () => {
  it("turns the events into progress: none without a length, clamped percentages with one", async () => {
    const bridge = shellBridge();
    const { useUpdaterStore } = await loadUpdater();
    const seen = (events: unknown[]) => {
      const progress: Array<number | null> = [];
      const unsubscribe = useUpdaterStore.subscribe((state) => progress.push(state.progress));
      return { progress, unsubscribe, events };
    };

    for (const [nth, events, expected] of [
      [0, [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 500 } }, { event: "Finished" }], [null, null]],
      [
        1,
        [
          { event: "Started", data: { contentLength: 1000 } },
          { event: "Progress", data: { chunkLength: 400 } },
          { event: "Progress", data: { chunkLength: 400 } },
          { event: "Progress", data: { chunkLength: 400 } },
          { event: "Finished" },
        ],
        [0, 40, 80, 100],
      ],
    ] as const) {
      await useUpdaterStore.getState().check(true);
      const install = useUpdaterStore.getState().install();
      await settle();
      expect(useUpdaterStore.getState()).toMatchObject({ status: "downloading", progress: null });
      const watch = seen([...events]);
      bridge.stream(bridge.channelOf(kInstall, nth), [...events]);
      watch.unsubscribe();
      expect(watch.progress).toEqual(expected);
      bridge.pending(kInstall)[nth]!.resolve(null);
      await install;
    }
    expect(bridge.callsOf(kInstall)[0]!.args).toEqual({ onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 7 });
    expect(bridge.callsOf(kRestart)).toHaveLength(2);
  });

  it("keeps a silent failure quiet and shows a manual one", async () => {
    const bridge = shellBridge().fail(kCheck, { code: "error", message: "the update server answered status 503" });
    const { useUpdaterStore } = await loadUpdater();
    await useUpdaterStore.getState().check(true);
    expect(useUpdaterStore.getState()).toMatchObject({ status: "idle", error: "", errorKind: "" });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({
      status: "error",
      errorKind: "check",
      error: "the update server answered status 503",
    });
    bridge.fail(kCheck, "command plugin:updater|check not found");
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState().error).toBe("command plugin:updater|check not found");
  });

  it("starts one installation however often install is pressed, and a check waits its turn", async () => {
    const bridge = shellBridge();
    const { useUpdaterStore } = await loadUpdater();
    await useUpdaterStore.getState().check(true);
    const first = useUpdaterStore.getState().install();
    void useUpdaterStore.getState().install();
    await useUpdaterStore.getState().check();
    await settle();
    expect(bridge.callsOf(kInstall)).toHaveLength(1);
    expect(bridge.callsOf(kCheck)).toHaveLength(1);
    bridge.pending(kInstall)[0]!.reject({ code: "error", message: "the update is not for version 9.9.9" });
    await first;
    expect(useUpdaterStore.getState()).toMatchObject({
      status: "error",
      errorKind: "install",
      error: "the update is not for version 9.9.9",
    });
    expect(bridge.callsOf(kRestart)).toHaveLength(0);
  });

  it("closes the previous handle before each check and after a failed one", async () => {
    const bridge = shellBridge();
    const { useUpdaterStore } = await loadUpdater();
    await useUpdaterStore.getState().check(true);
    bridge.answer(kCheck, offer("9.9.10", 8));
    await useUpdaterStore.getState().check();
    expect(bridge.callsOf(kClose).map((call) => call.args)).toEqual([{ rid: 7 }]);
    expect(useUpdaterStore.getState()).toMatchObject({ status: "available", version: "9.9.10" });

    bridge.fail(kCheck, "offline").fail(kClose, "resource id 8 is invalid");
    await useUpdaterStore.getState().check();
    expect(bridge.callsOf(kClose).map((call) => call.args)).toEqual([{ rid: 7 }, { rid: 8 }]);
    expect(useUpdaterStore.getState().status).toBe("error");
    await useUpdaterStore.getState().install(); // nothing is pending any more
    expect(bridge.callsOf(kInstall)).toHaveLength(0);

    bridge.answer(kCheck, null);
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: "latest", version: "", notes: "" });
  });

  it("does not restart under a Windows user agent", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (WINDOWS NT 10.0; Win64; x64) AppleWebKit");
    const bridge = shellBridge();
    const { useUpdaterStore } = await loadUpdater();
    await useUpdaterStore.getState().check(true);
    const install = useUpdaterStore.getState().install();
    await settle();
    bridge.pending(kInstall)[0]!.resolve(null);
    await install;
    expect(bridge.callsOf(kRestart)).toHaveLength(0);
    expect(useUpdaterStore.getState().status).toBe("downloading");
  });

  it("does nothing outside the shell", async () => {
    const bridge = shellBridge();
    delete window.__ORVEK_SHELL__;
    const { useUpdaterStore } = await loadUpdater();
    await useUpdaterStore.getState().check();
    await useUpdaterStore.getState().install();
    expect(bridge.calls).toEqual([]);
    expect(useUpdaterStore.getState()).toMatchObject({ status: "idle", currentVersion: "" });
  });

  it("asks the running version once at load", async () => {
    const bridge = shellBridge();
    const { useUpdaterStore } = await loadUpdater();
    expect(bridge.callsOf("plugin:app|version")).toHaveLength(1);
    expect(useUpdaterStore.getState().currentVersion).toBe("0.1.1");
  });
});

describe("update banner and card", () => {
  async function renderBoth(language = "ar") {
    const loaded = await loadUpdater();
    await loaded.i18n.changeLanguage(language);
    const [{ UpdateBanner }, { UpdatesCard }] = await Promise.all([
      import("../../src/components/UpdateBanner"),
      import("../../src/features/settings/UpdatesCard"),
    ]);
    render(
      <>
        <UpdateBanner />
        <UpdatesCard />
      </>,
    );
    await act(() => settle());
    return loaded;
  }

  it("announces the version found by the silent check with its notes, and installs from its button", async () => {
    const bridge = shellBridge();
    await renderBoth();
    const banner = document.querySelector("[data-update-banner]") as HTMLElement;
    expect(banner.dataset.updateBanner).toBe("available");
    expect(banner.textContent).toContain("تتوفر النسخة 9.9.9.");
    expect(screen.getAllByText("ملاحظات الإصدار")[0]!.getAttribute("dir")).toBe("rtl");
    expect(screen.getByText("النسخة الحالية 0.1.1")).toBeTruthy();

    fireEvent.click(screen.getAllByRole("button", { name: "تثبيت وإعادة التشغيل" })[0]!);
    await act(() => settle());
    expect(bridge.callsOf(kInstall)).toHaveLength(1);
    expect(banner.isConnected && document.querySelector("[data-update-banner]")?.textContent).toContain(
      "جارٍ تنزيل التحديث…",
    );
    await act(async () => bridge.stream(bridge.channelOf(kInstall), [{ event: "Started", data: { contentLength: 10 } }]));
    expect(screen.getAllByRole("progressbar").map((bar) => bar.getAttribute("aria-valuenow"))).toEqual(["0", "0"]);

    await act(async () => {
      bridge.pending(kInstall)[0]!.reject({ code: "error", message: "the update signature is not for version 9.9.9" });
      await settle();
    });
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("تعذّر تثبيت التحديث.");
    expect(alert.textContent).toContain("the update signature is not for version 9.9.9");
    expect(screen.getByText("the update signature is not for version 9.9.9").getAttribute("dir")).toBe("ltr");
  });

  it("shows the manual check's state on the card and keeps the banner away", async () => {
    const bridge = shellBridge().answer(kCheck, null);
    await renderBoth("en");
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    expect(screen.getByText("This is the latest version.")).toBeTruthy();

    bridge.hold(kCheck);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await act(() => settle());
    const checking = screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement;
    expect(checking.disabled).toBe(true);
    await act(async () => {
      bridge.pending(kCheck)[0]!.reject("offline");
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "Could not check for updates. Check your connection and try again.offline",
    );
  });
});
