import { describe, expect, it } from "vitest";
import {
  generateStarterPrompts,
  lineToPrompt,
  sharesTwoWords,
  shortenLine,
  splitInstructionLines,
  starterPromptsFor,
} from "../../src/features/chat/starterPrompts";
import { i18n } from "../../src/i18n";

// True when every surrogate in the text is half of a pair (read by code point, a lone one
// is of the category Cs).
function wellFormed(text: string): boolean {
  return !/\p{Cs}/u.test(text);
}

describe("generated starter prompts", () => {
  it("follow the Arabic worked example", () => {
    expect(generateStarterPrompts("أنت مترجم قانوني. ترجم العقود من الإنجليزية إلى العربية بدقة.", "مترجم")).toEqual([
      "ترجم العقود من الإنجليزية إلى العربية بدقة",
      "ساعدني بصفتك مترجم قانوني",
      "ما الذي تحتاج معرفته قبل أن تبدأ؟",
      "ابدأ بمثال قصير من عندك",
    ]);
  });

  it("follow the English worked example", () => {
    expect(generateStarterPrompts("You are a travel planner. Ask the user about their budget first.", "Planner")).toEqual([
      "Ask me about their budget first",
      "Help me as travel planner",
      "What do you need to know before you start?",
      "Start with a short example of your own",
    ]);
  });

  it.each([
    ["", []],
    [" \n\t\u0085 ", []],
  ])("give none for blank instructions %j", (instructions, prompts) => {
    expect(generateStarterPrompts(instructions, "Name")).toEqual(prompts);
  });

  it("fall back to the name and the fixed example when nothing else is found", () => {
    expect(generateStarterPrompts("Short.", "Helper")).toEqual([
      "Help me as Helper",
      "I need help with this: Short",
      "What do you need to know before you start?",
      "Start with a short example of your own",
    ]);
  });
});

describe("instruction lines", () => {
  it.each([
    // [line, arabic instructions, prompt]
    ["z".repeat(24), false, null],
    ["z".repeat(25), false, "z".repeat(25)],
    ["You are kind and patient", false, null],
    ["Don't answer in French ever", false, null],
    ["Keep answers under two paragraphs always", false, null],
    ["Writers should cite their sources", false, "Writers should cite their sources"],
    ["Ask about the destination if it is missing.", false, "Ask me about the destination before you start"],
    ["Ask the user about dates First...", false, "Ask me about dates First"],
    ["لا تستخدم اللهجة العامية أبداً في الرد", true, null],
    ["أنت «محرر» دقيق للنصوص العربية", true, null],
    ["عند السؤال عن الأسعار اذكر المصدر دائماً", true, null],
    ["اسألني عن ميزانيتك إذا لم تذكرها.", true, "اسألني عن ميزانيتك ثم أكمل"],
    ["اسأل المستخدم عن وجهة السفر...", true, "اسألني عن وجهة السفر ثم أكمل"],
    ["صحح الأخطاء الإملائية.", true, "صحح الأخطاء الإملائية"],
    ["لخّص المقالات الطويلة", true, "لخّص المقالات الطويلة"],
  ] as const)("%j (arabic %s) gives %j", (line, arabic, prompt) => {
    expect(lineToPrompt(line, arabic)).toBe(prompt);
  });

  it("are split at line breaks and after sentence ends, without list numbers and leading conjunctions", () => {
    expect(splitInstructionLines("1. اكتب ملخصاً للنص المرفق\n\n2) ثم راجع الأخطاء الإملائية؟ و اقترح عناوين بديلة! قصير.")).toEqual([
      "اكتب ملخصاً للنص المرفق",
      "راجع الأخطاء الإملائية؟",
      "اقترح عناوين بديلة!",
    ]);
  });

  it("count words shared exactly, letter case included", () => {
    expect(sharesTwoWords("Plan the trip budget", "plan your trip budget")).toBe(true);
    expect(sharesTwoWords("Plan the trip budget", "PLAN your TRIP budget")).toBe(false);
    expect(sharesTwoWords("a an the to", "a an the to")).toBe(false);
  });
});

describe("shortenLine", () => {
  it.each([
    ["  many   spaces\n\there  ", 40, "many spaces here"],
    ["ends with stops.:،", 40, "ends with stops"],
    ["a".repeat(120), 90, `${"a".repeat(89)}…`],
    ["a".repeat(90), 90, "a".repeat(90)],
    [`${"a".repeat(88)} bcdef`, 90, `${"a".repeat(88)}…`],
    // U+0085 is white space to Unicode; U+FEFF is not (JavaScript's \s says otherwise for both).
    ["a\u0085b", 10, "a b"],
    ["\ufeffab", 10, "\ufeffab"],
  ])("%j at %i gives %j", (text, limit, result) => {
    expect(shortenLine(text, limit)).toBe(result);
  });

  it("never cuts an emoji in half", () => {
    const text = `${"a".repeat(88)}😀${"b".repeat(10)}`;
    const cut = shortenLine(text, 90);
    expect(cut).toBe(`${"a".repeat(88)}…`);
    expect(wellFormed(cut)).toBe(true);
    expect(() => encodeURIComponent(cut)).not.toThrow();
    expect(shortenLine(`${"a".repeat(87)}😀${"b".repeat(10)}`, 90)).toBe(`${"a".repeat(87)}😀…`);
  });
});

describe("starterPromptsFor", () => {
  const lookup = (key: string) => i18n.t(key, { returnObjects: true });

  it("gives a preset its four fixed prompts whatever its instructions say", async () => {
    await i18n.changeLanguage("en");
    const translator = { id: "translator", name: "Translator", systemPrompt: "You are a travel planner. Ask the user about their budget first." };
    expect(starterPromptsFor(translator, lookup)).toEqual([
      "Translate to English: المعرفة قوة، والجهل قيد",
      "Translate to Arabic: The meeting has been moved to Sunday at ten",
      "Translate and keep the term: machine learning pipeline",
      "Translate this message into formal Arabic, with no explanation",
    ]);
    expect(starterPromptsFor(null, lookup)).toHaveLength(4);
  });

  it("generates for any other assistant, nothing for blank instructions", async () => {
    await i18n.changeLanguage("ar");
    const custom = { id: "c0ffee", name: "مساعد", systemPrompt: "أنت مترجم قانوني. ترجم العقود من الإنجليزية إلى العربية بدقة." };
    expect(starterPromptsFor(custom, lookup)[1]).toBe("ساعدني بصفتك مترجم قانوني");
    expect(starterPromptsFor({ ...custom, systemPrompt: "   " }, lookup)).toEqual([]);
  });
});
