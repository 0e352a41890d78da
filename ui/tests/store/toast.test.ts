import { describe, expect, it, vi } from "vitest";
import { loadPage } from "../support/page";

describe("toast", () => {
  it("replaces a toast shown 1 s earlier and goes 4 s after the second", async () => {
    vi.useFakeTimers();
    const { useAppStore } = await loadPage();
    useAppStore.getState().showToast("first");
    vi.advanceTimersByTime(1000);
    useAppStore.getState().showToast("second");
    expect(useAppStore.getState().toast).toBe("second");
    vi.advanceTimersByTime(3999);
    expect(useAppStore.getState().toast).toBe("second");
    vi.advanceTimersByTime(1);
    expect(useAppStore.getState().toast).toBeNull();
  });
});
