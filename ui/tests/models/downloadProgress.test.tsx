import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { DownloadEntry } from "../../src/store";
import { defaultSettings } from "../support/fixtures";
import { startedScreens } from "../support/screens";

async function progressOf(entry: DownloadEntry | undefined, language = "en") {
  const { store } = await startedScreens(() => undefined, { ...defaultSettings, onboarded: "true", language });
  const { DownloadProgress } = await import("../../src/features/models/DownloadProgress");
  act(() => store.setState({ downloads: entry ? { "tiny@Q4": entry } : {} }));
  const view = render(<DownloadProgress modelKey="tiny@Q4" />);
  const bar = view.container.querySelector("[role=progressbar]");
  const fill = bar?.firstElementChild as HTMLElement | undefined;
  return {
    view,
    store,
    shown: view.container.firstElementChild !== null,
    percent: bar?.getAttribute("aria-valuenow") ?? null,
    width: fill?.style.width ?? null,
    amount: view.container.querySelector("[data-download-amount]")?.textContent ?? null,
    rate: view.container.querySelector("[data-download-rate]"),
  };
}

const downloading = (fields: Partial<DownloadEntry> = {}): DownloadEntry => ({
  stage: "downloading", downloaded: 0, total: 0, bytesPerSec: 0, ...fields,
});

describe("DownloadProgress", () => {
  it("draws nothing without an entry or after a failure", async () => {
    expect((await progressOf(undefined)).shown).toBe(false);
    expect((await progressOf(downloading({ stage: "error", error: "checksum" }))).shown).toBe(false);
  });

  it("shows 0 / 0 with an empty bar and no rate before the first progress event", async () => {
    const shown = await progressOf(downloading());
    expect([shown.percent, shown.width, shown.amount, shown.rate]).toEqual(["0", "0%", "0 / 0", null]);
  });

  it("fills the bar by the bytes arrived and shows the rate left-to-right", async () => {
    const shown = await progressOf(downloading({ downloaded: 256 * 1024 ** 2, total: 1024 ** 3, bytesPerSec: 3 * 1024 ** 2 }));
    expect([shown.percent, shown.amount]).toEqual(["25", "256.0 MB / 1.0 GB"]);
    expect(shown.rate?.textContent).toBe("3.0 MB/s");
    expect(shown.rate?.getAttribute("dir")).toBe("ltr");
  });

  it("writes the sizes in the interface language", async () => {
    const shown = await progressOf(downloading({ downloaded: 2048, total: 4096, bytesPerSec: 1024 }), "ar");
    expect(shown.amount).toBe("2 ك.ب / 4 ك.ب");
    expect(shown.rate?.textContent).toBe("1 ك.ب/s");
  });

  it("says the file is being verified, without a rate", async () => {
    const shown = await progressOf(downloading({ stage: "verifying", downloaded: 40, total: 40, bytesPerSec: 9 }));
    expect([shown.percent, shown.amount, shown.rate]).toEqual(["100", "Verifying the file…", null]);
  });
});
