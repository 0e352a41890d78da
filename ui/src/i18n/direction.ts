// Direction from content: text whose letters are at least half Arabic reads right-to-left.
const letter = /\p{L}/u;

// Which characters of the Arabic block (U+0600..U+06FF) are letters, worked out once: a
// streaming reply asks for its direction on every frame.
const arabicLetters = Array.from({ length: 0x100 }, (_, offset) => letter.test(String.fromCodePoint(0x600 + offset)));

export function isArabicText(text: string): boolean {
  let letters = 0;
  let arabic = 0;
  for (const char of text) {
    const code = char.codePointAt(0) as number;
    if (code < 0x80) {
      const lower = code | 0x20;
      if (lower >= 0x61 && lower <= 0x7a) letters += 1;
    } else if (code >= 0x600 && code <= 0x6ff) {
      if (arabicLetters[code - 0x600]) {
        letters += 1;
        arabic += 1;
      }
    } else if (letter.test(char)) {
      letters += 1;
    }
  }
  return letters > 0 && arabic * 2 >= letters;
}

export function textDirection(text: string): "rtl" | "ltr" {
  return isArabicText(text) ? "rtl" : "ltr";
}

// The direction of a field's text; a field without letters yet (empty, or only digits and
// marks) takes the interface's, so its caret starts at the expected side.
export function fieldDirection(text: string, interfaceDirection: "rtl" | "ltr"): "rtl" | "ltr" {
  return /\p{L}/u.test(text) ? textDirection(text) : interfaceDirection;
}

// A value set inside a sentence of the other direction (a model key in Arabic text) keeps its
// own order, even where the line wraps.
export function isolated(text: string): string {
  return `\u2068${text}\u2069`;
}
