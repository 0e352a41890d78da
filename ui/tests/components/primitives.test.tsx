import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { BrandLogo } from "../../src/components/BrandLogo";
import { Button } from "../../src/components/Button";
import { formatBytes } from "../../src/components/formatBytes";
import { Select } from "../../src/components/Input";
import { Modal } from "../../src/components/Modal";
import { ProgressBar } from "../../src/components/ProgressBar";
import { Switch } from "../../src/components/Switch";
import { Tooltip } from "../../src/components/Tooltip";
import { i18n } from "../../src/i18n";

describe("formatBytes", () => {
  it.each([
    [0, "ar", "0"],
    [undefined, "en", "0"],
    [null, "ar", "0"],
    [1023, "ar", "1023 بايت"],
    [1536, "en", "2 KB"],
    [1048576, "en", "1.0 MB"],
    [1610612736, "en", "1.5 GB"],
    [1610612736, "ar", "1.5 ج.ب"],
    [5 * 1024 ** 4, "en", "5120.0 GB"],
  ])("%s bytes in %s read %j", (bytes, language, text) => {
    expect(formatBytes(bytes, language)).toBe(text);
  });

  it("speaks Arabic by default", () => {
    expect(formatBytes(2048)).toBe("2 ك.ب");
  });
});

function boxAt(top: number): DOMRect {
  return { top, bottom: top + 30, left: 100, right: 160, width: 60, height: 30, x: 100, y: top, toJSON: () => ({}) };
}

describe("Tooltip", () => {
  it.each([
    [20, "bottom"],
    [36, "bottom"],
    [40, "top"],
  ])("on an element %i px from the top opens at its %s after 200 ms", (top, side) => {
    vi.useFakeTimers();
    render(
      <Tooltip label="Rename">
        <button type="button">r</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button");
    vi.spyOn(button.parentElement as HTMLElement, "getBoundingClientRect").mockReturnValue(boxAt(top));
    fireEvent.mouseEnter(button.parentElement as HTMLElement);
    act(() => vi.advanceTimersByTime(199));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const tip = screen.getByRole("tooltip");
    expect(tip.dataset.side).toBe(side);
    expect(tip.textContent).toBe("Rename");
    expect(button.getAttribute("aria-describedby")).toBe(tip.id);
    fireEvent.mouseLeave(button.parentElement as HTMLElement);
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(button.hasAttribute("aria-describedby")).toBe(false);
  });

  it("shows nothing when the pointer leaves within 200 ms, and opens on keyboard focus", () => {
    vi.useFakeTimers();
    render(
      <Tooltip label="Delete">
        <button type="button">d</button>
      </Tooltip>,
    );
    const wrapper = screen.getByRole("button").parentElement as HTMLElement;
    fireEvent.mouseEnter(wrapper);
    act(() => vi.advanceTimersByTime(150));
    fireEvent.mouseLeave(wrapper);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.focus(screen.getByRole("button"));
    act(() => vi.advanceTimersByTime(200));
    expect(screen.getByRole("tooltip").textContent).toBe("Delete");
    fireEvent.blur(screen.getByRole("button"));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("BrandLogo", () => {
  const logos = "/brand/logos/";
  it.each([
    ["wordmark", "ink", "en", ["orvek-english.svg"], "Orvek"],
    ["wordmark", "ink", "ar", ["orvek-arabic.svg"], "أورفيك"],
    ["mark", "ink", "ar", ["orvek-mark.svg", "orvek-monogram-white.svg"], "Orvek | أورفيك"],
    ["bilingual", "ink", "en", ["orvek-bilingual.svg", "orvek-bilingual-reversed.svg"], "Orvek | أورفيك"],
    ["reversed", "ink", "en", ["orvek-bilingual-reversed.svg"], "Orvek | أورفيك"],
    ["monochrome", "ink", "ar", ["orvek-monogram-ink.svg", "orvek-monogram-white.svg"], "Orvek | أورفيك"],
    ["monochrome", "teal", "ar", ["orvek-monogram-teal.svg"], "Orvek | أورفيك"],
    ["monochrome", "white", "en", ["orvek-monogram-white.svg"], "Orvek | أورفيك"],
  ] as const)("%s (%s) in %s draws %j (light, then dark) with alt %j", async (variant, mono, language, files, alt) => {
    await i18n.changeLanguage(language);
    const { container } = render(<BrandLogo variant={variant} mono={mono} />);
    const images = [...container.querySelectorAll("img")];
    expect(images.map((image) => image.getAttribute("src"))).toEqual(files.map((file) => logos + file));
    for (const image of images) {
      expect(image.getAttribute("alt")).toBe(alt);
      expect(image.getAttribute("draggable")).toBe("false");
    }
    if (images.length === 2) {
      expect(images[0]!.className).toContain("dark:hidden");
      expect(images[1]!.className).toContain("hidden dark:block");
    }
  });

  it("is hidden from assistive technology when decorative, and takes a given alt text", async () => {
    await i18n.changeLanguage("en");
    const { container } = render(
      <>
        <BrandLogo decorative variant="english" />
        <BrandLogo variant="english" alt="Home" />
      </>,
    );
    const [decorative, named] = [...container.querySelectorAll("img")];
    expect([decorative!.getAttribute("alt"), decorative!.getAttribute("aria-hidden")]).toEqual(["", "true"]);
    expect([named!.getAttribute("alt"), named!.hasAttribute("aria-hidden")]).toEqual(["Home", false]);
  });
});

function ModalHarness({ onClose }: { onClose(): void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button onClick={() => setOpen(true)}>open</Button>
      <Modal
        open={open}
        title="Title"
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      >
        <input aria-label="first" />
        <button type="button">last</button>
      </Modal>
    </>
  );
}

describe("Modal", () => {
  it("closes on Escape anywhere and gives the focus back to its opener", () => {
    const onClose = vi.fn();
    render(<ModalHarness onClose={onClose} />);
    const opener = screen.getByRole("button", { name: "open" });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByLabelText("first"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on a press on the backdrop but not on the panel", () => {
    const onClose = vi.fn();
    render(<ModalHarness onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "open" }));
    const panel = screen.getByRole("dialog");
    fireEvent.mouseDown(panel);
    fireEvent.mouseDown(screen.getByLabelText("first"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(panel.parentElement as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps Tab inside the panel", () => {
    render(<ModalHarness onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "open" }));
    const last = screen.getByRole("button", { name: "last" });
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement?.getAttribute("data-modal-close")).toBe("true");
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});

describe("Switch and ProgressBar", () => {
  it("switch reports the opposite value; the bar holds its value between 0 and 100", () => {
    const onChange = vi.fn();
    const { container } = render(
      <>
        <Switch checked={false} onChange={onChange} aria-label="web" />
        <ProgressBar value={140} />
        <ProgressBar value={-3} />
      </>,
    );
    const toggle = screen.getByRole("switch", { name: "web" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
    const fills = [...container.querySelectorAll<HTMLElement>('[role="progressbar"] > div')].map((bar) => bar.style.width);
    expect(fills).toEqual(["100%", "0%"]);
  });
});

describe("Select", () => {
  const options = [
    { value: "", label: "افتراضي" },
    { value: "tour@Q8_0", label: "tour-tiny-chat (Q8_0)" },
    { value: "helper", label: "🐪 مساعد التخطيط للرحلات" },
  ];

  // A right-to-left select draws the chosen label in that option's direction, so a long
  // left-to-right label keeps its start; the whole label is the tooltip.
  it.each([
    ["tour@Q8_0", "ltr", "tour-tiny-chat (Q8_0)"],
    ["helper", "rtl", "🐪 مساعد التخطيط للرحلات"],
    ["", "rtl", "افتراضي"],
  ])("chosen %j reads %s with its whole label as the title", (value, direction, label) => {
    render(
      <div dir="rtl">
        <Select value={value} onChange={() => undefined} options={options} />
      </div>,
    );
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect([select.value, select.title]).toEqual([value, label]);
    expect(select.selectedOptions[0]?.getAttribute("dir")).toBe(direction);
    expect([...select.options].map((option) => option.dir)).toEqual(["rtl", "ltr", "rtl"]);
  });
});
