// Starter prompts of an empty conversation: the preset assistants' fixed four, or prompts
// derived by rule from a custom assistant's instructions, in Arabic or English after the
// instructions' script. Lengths are UTF-16 code units; white space is Unicode White_Space
// (JavaScript's \s differs at U+0085 and U+FEFF).
import type { Assistant } from "../../api";

const kPromptLimit = 90;
const kRoleLimit = 40;
const kFocusLimit = 48;
const kShortestLine = 12;
const kShortestPlainLine = 25;

const whiteRun = /\p{White_Space}+/gu;
const edgeWhite = /^\p{White_Space}+|\p{White_Space}+$/gu;
const trailingWhite = /\p{White_Space}+$/u;
const trailingStops = /[.:،]+$/u;
const trailingDotsAndWhite = /[.\p{White_Space}]+$/u;
const lineBreaks = "\\r\\n\\u0085\\u2028\\u2029";
const pieceBreak = new RegExp(`[${lineBreaks}]+|(?<=[.!؟?])\\p{White_Space}+`, "u");
const listNumber = /^\p{White_Space}*\p{Nd}+[.)]\p{White_Space}*/u;
const leadingConjunction = /^(?:ثم|و)\p{White_Space}+/u;
const arabicRole = new RegExp(`أنت\\p{White_Space}+[«"]?([^،.${lineBreaks}]{2,48})`, "u");
const englishRole = new RegExp(`you are(?: an?)?\\p{White_Space}+([^,.${lineBreaks}]{2,48})`, "iu");
const arabicYouAre = /^أنت(?:\p{White_Space}|«|")/u;
const englishYouAre = /^you are\b/iu;
const arabicRulePrefixes = ["كن ", "أجب ", "لا ", "إذا كتب", "حافظ ", "دون ", "استخدم تنسيق"];
const englishRules = [englishYouAre, /^be /iu, /^answer /iu, /^do not\b/iu, /^don't\b/iu, /^if the user\b/iu, /^keep /iu, /^only /iu];
const arabicAsk = /اسأل(?:ني|ها|ه| المستخدم)?\p{White_Space}+عن\p{White_Space}+(.*)$/su;
const englishAsk = /ask(?: the user)? about\p{White_Space}+(.*)$/isu;
const englishIfOnwards = /\bif\b.*$/isu;
const arabicTask = /^(اكتب|أعد|صحّ?ح|راجع|ترجم|لخّ?ص|استخرج|اشرح|صغ|اقترح|حسّن|دقّ?ق|اذكر|وضّح|قارن|رتّ?ب|انصح|خطّ?ط|صمّ?م|احسب|حلّ?)/u;
const englishTask = /^(write|rewrite|correct|translate|summarize|extract|explain|draft|suggest|improve|list|review|plan|design|calculate|solve)/iu;
const arabicWhen = /^عند\p{White_Space}/u;

function trimWhite(text: string): string {
  return text.replace(edgeWhite, "");
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

// One line of at most `limit` units: white space folded, a trailing run of ".", ":" and
// "،" dropped, and a longer text cut to limit − 1 units plus "…". The cut never splits a
// surrogate pair: half an emoji would show broken and could not be sent.
export function shortenLine(text: string, limit: number): string {
  const line = trimWhite(text.replace(whiteRun, " ")).replace(trailingStops, "");
  if (line.length <= limit) return line;
  let end = limit - 1;
  if (end > 0 && isHighSurrogate(line.charCodeAt(end - 1))) end -= 1;
  return line.slice(0, end).replace(trailingWhite, "") + "…";
}

// More Arabic-block characters than ASCII letters (a tie is not Arabic).
export function isArabicScript(text: string): boolean {
  let arabic = 0;
  let latin = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0x0600 && code <= 0x06ff) arabic += 1;
    else if ((code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a)) latin += 1;
  }
  return arabic > latin;
}

// The sentences and lines of the instructions, without list numbers and a leading
// "ثم"/"و", each at least 12 units long.
export function splitInstructionLines(text: string): string[] {
  return text
    .split(pieceBreak)
    .map((piece) => trimWhite(piece.replace(listNumber, "").replace(leadingConjunction, "")))
    .filter((piece) => piece.length >= kShortestLine);
}

// The role the instructions give the assistant ("أنت …" / "You are a …"), else `fallback`.
export function extractRoleName(text: string, fallback: string, arabic: boolean): string {
  const found = (arabic ? arabicRole : englishRole).exec(text);
  if (!found) return fallback;
  const role = trimWhite((found[1] ?? "").replace(/[»"]/gu, ""));
  return role || fallback;
}

function isRuleLine(line: string, arabic: boolean): boolean {
  if (arabic) return arabicYouAre.test(line) || arabicRulePrefixes.some((prefix) => line.startsWith(prefix));
  return englishRules.some((rule) => rule.test(line));
}

function askAboutPrompt(line: string): string | null {
  const arabic = arabicAsk.exec(line);
  if (arabic) {
    const topic = trimWhite((arabic[1] ?? "").split("إذا")[0]!.replace(trailingDotsAndWhite, ""));
    return shortenLine(`اسألني عن ${topic} ثم أكمل`, kPromptLimit);
  }
  const english = englishAsk.exec(line);
  if (english) {
    const topic = trimWhite((english[1] ?? "").replace(englishIfOnwards, "").replace(trailingDotsAndWhite, ""));
    const suffix = /first$/iu.test(topic) ? "" : " before you start";
    return shortenLine(`Ask me about ${topic}${suffix}`, kPromptLimit);
  }
  return null;
}

// The prompt a line of the instructions suggests, or null for a rule or a line too short.
export function lineToPrompt(line: string, arabic: boolean): string | null {
  if (isRuleLine(line, arabic)) return null;
  const ask = askAboutPrompt(line);
  if (ask !== null) return ask;
  if ((arabic ? arabicTask : englishTask).test(line)) return shortenLine(line, kPromptLimit);
  if (arabicWhen.test(line) || line.length < kShortestPlainLine) return null;
  return shortenLine(line, kPromptLimit);
}

function longWords(text: string): string[] {
  return text.split(whiteRun).filter((word) => word.length > 2);
}

// At least two of b's longer words (counted with repetition) occur among a's.
export function sharesTwoWords(a: string, b: string): boolean {
  const words = new Set(longWords(a));
  return longWords(b).filter((word) => words.has(word)).length >= 2;
}

function genericPrompts(arabic: boolean, role: string, focus: string): string[] {
  if (arabic) {
    return [
      `ساعدني بصفتك ${role}`,
      focus ? `أريد مساعدة في: ${focus}` : "أعطني مثالاً عملياً مما تفعله",
      "ما الذي تحتاج معرفته قبل أن تبدأ؟",
      "ابدأ بمثال قصير من عندك",
    ];
  }
  return [
    `Help me as ${role}`,
    focus ? `I need help with this: ${focus}` : "Show me a practical example",
    "What do you need to know before you start?",
    "Start with a short example of your own",
  ];
}

// Up to four prompts from a custom assistant's instructions and name.
export function generateStarterPrompts(instructions: string, name: string): string[] {
  if (!trimWhite(instructions)) return [];
  const arabic = isArabicScript(instructions);
  const role = shortenLine(extractRoleName(instructions, name, arabic), kRoleLimit);
  const lines = splitInstructionLines(instructions);
  const linePrompts = lines.map((line) => lineToPrompt(line, arabic)).filter((prompt): prompt is string => prompt !== null);
  const focusLine = lines.find((line) => !arabicYouAre.test(line) && !englishYouAre.test(line)) ?? instructions;
  const focus = shortenLine(focusLine, kFocusLimit);

  const taken: string[] = [];
  for (const candidate of [...linePrompts, ...genericPrompts(arabic, role || name, focus)]) {
    const lower = candidate.toLowerCase();
    if (taken.some((prompt) => prompt.toLowerCase() === lower || sharesTwoWords(prompt, candidate))) continue;
    taken.push(candidate);
    if (taken.length === 4) break;
  }
  return taken;
}

// The prompts of an empty conversation with `assistant` (the preset orvek's when none).
export function starterPromptsFor(
  assistant: Pick<Assistant, "id" | "name" | "systemPrompt"> | null | undefined,
  lookup: (key: string) => unknown,
): string[] {
  const fixed = lookup(`chat.agentSuggestions.${assistant?.id ?? "orvek"}`);
  if (Array.isArray(fixed) && fixed.length > 0 && fixed.every((item) => typeof item === "string")) return fixed;
  return generateStarterPrompts(assistant?.systemPrompt ?? "", assistant?.name ?? "");
}
