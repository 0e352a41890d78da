import { describe, expect, it } from "vitest";
import { isArabicText } from "../../src/i18n/direction";

describe("isArabicText", () => {
  it.each([
    ["مرحبا", true],
    ["hello", false],
    ["ab سل", true], // as many Arabic as Latin letters
    ["abc سل", false],
    ["12345 + 67 = ?", false], // digits and symbols only
    ["", false],
    ["٠١٢٣ ٤٥", false], // Arabic-Indic digits are not letters
    ["٠١٢٣ a", false],
    ["😀😀 مرحبا", true], // emoji are not letters
    ["😀 hi", false],
    ["ﻣﺮﺣﺒﺎ", false], // presentation forms lie outside U+0600..U+06FF
  ])("%j is Arabic: %s", (text, expected) => {
    expect(isArabicText(text)).toBe(expected);
  });
});
