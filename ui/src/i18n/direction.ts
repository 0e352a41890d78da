// Direction from content: text whose letters are at least half Arabic reads right-to-left.
const letter = /\p{L}/u;

export function isArabicText(text: string): boolean {
  let letters = 0;
  let arabic = 0;
  for (const char of text) {
    if (!letter.test(char)) continue;
    letters += 1;
    const code = char.codePointAt(0) as number;
    if (code >= 0x0600 && code <= 0x06ff) arabic += 1;
  }
  return letters > 0 && arabic * 2 >= letters;
}

export function textDirection(text: string): "rtl" | "ltr" {
  return isArabicText(text) ? "rtl" : "ltr";
}
