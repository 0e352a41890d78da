import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ar } from "../../src/i18n/ar";
import { en } from "../../src/i18n/en";
import { i18n } from "../../src/i18n";
import { codeLanguageLabel, errorText, stageText } from "../../src/i18n/texts";

type Tree = { [key: string]: string | string[] | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string | string[]> {
  const out = new Map<string, string | string[]>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix + name;
    if (typeof value === "string" || Array.isArray(value)) out.set(key, value);
    else flatten(value, `${key}.`).forEach((v, k) => out.set(k, v));
  }
  return out;
}

const arTexts = flatten(ar);
const enTexts = flatten(en);
const placeholders = (value: string | string[]) =>
  [...[value].flat().join("\n").matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("text resources", () => {
  it("hold the same 277 keys in ten groups", () => {
    expect(arTexts.size).toBe(277);
    expect([...enTexts.keys()]).toEqual([...arTexts.keys()]);
    expect(Object.keys(ar)).toEqual([
      "app", "nav", "common", "chat", "errors", "knowledge", "assistants", "models", "settings", "onboarding",
    ]);
  });

  it("use the same placeholders in both languages", () => {
    for (const [key, value] of arTexts) {
      expect(placeholders(enTexts.get(key) ?? ""), key).toEqual(placeholders(value));
    }
  });

  it("give four starter prompts per preset and texts everywhere else", () => {
    for (const [key, value] of [...arTexts, ...enTexts]) {
      if (key.startsWith("chat.agentSuggestions.")) expect(value, key).toHaveLength(4);
      else expect(typeof value === "string" && value.length > 0, key).toBe(true);
    }
    expect(Object.keys(ar.chat.agentSuggestions)).toEqual(["orvek", "proofreader", "translator", "writer", "docs"]);
  });

  it("keep Arabic typography: no three dots, no ASCII comma or question mark", () => {
    for (const [key, value] of arTexts) {
      // The translator's starter prompts quote English on purpose.
      const text = [value].flat().filter((line) => /[\u0600-\u06ff]/u.test(line)).join("\n");
      expect(text, key).not.toMatch(/\.\.\.|,|\?/);
    }
  });

  it.each([
    ["errors.generic", "حدث خطأ غير متوقع.", "Something went wrong."],
    ["chat.stage.loading_model", "جارٍ تحميل النموذج في الذاكرة… (قد يستغرق ذلك لحظات في أول مرة)", "Loading the model into memory… (the first time can take a moment)"],
    ["chat.placeholder", "اكتب رسالتك… (Shift+Enter لسطر جديد)", "Type a message… (Shift+Enter for a new line)"],
    ["knowledge.fromChat", "مرفقة في المحادثة «{{title}}»", "Attached in chat “{{title}}”"],
    ["assistants.confirmDelete", "حذف المساعد «{{name}}» وملفاته؟", 'Delete assistant "{{name}}" and its files?'],
    ["settings.deleteWord", "حذف", "DELETE"],
    ["settings.memoryLine", "{{profile}} · {{available}} متاحة من {{total}}", "{{profile}} · {{available}} free of {{total}}"],
    ["errors.restore_recovery_present", "استعادة سابقة أبقت الملف orvekchat.db.before-restore داخل هذا الملف الشخصي. بقيت محادثاتك الحالية كما هي، ولم تُحذف نسخة الاسترداد. انقلها خارج مجلد الملف الشخصي فقط بعد أن تحتفظ بنسخة أخرى منها، ثم أعد الاستعادة.", "A previous restore kept orvekchat.db.before-restore in this profile. Your current chats were left in place, and that recovery copy was not deleted. Move it out of the profile folder only after you have another copy of it, then restore again."],
    ["settings.storageWindows", "بيانات التطبيق في لينكس الخاصة بأورفيك", "Linux application data for Orvek"],
    ["settings.disclosureEncryption", "التشفير يحمي قاعدة البيانات بينما أورفيك مغلق. لا يخفي جلسة مفتوحة عمن يستطيع استخدام حساب لينكس هذا.", "Encryption protects the database while Orvek is closed. It does not hide an open session from someone who can already use this Linux account."],
    ["chat.thinking", "يفكّر…", "Thinking…"],
    ["models.profileLow", "هذا الجهاز على ملف الذاكرة المنخفضة، والنماذج الأخف أنسب له.", "This computer uses the low-memory profile; lighter models suit it best."],
    ["onboarding.doneTitle", "كل شيء جاهز", "You're all set"],
  ])("%s reads as written", (key, arabic, english) => {
    expect(arTexts.get(key)).toBe(arabic);
    expect(enTexts.get(key)).toBe(english);
  });

  it("say nothing of Windows to a Linux user", () => {
    for (const value of [...arTexts.values(), ...enTexts.values()]) {
      expect([value].flat().join("\n")).not.toMatch(/Windows|ويندوز/);
    }
  });
});

describe("text lookups", () => {
  it.each([
    ["ar", "database_plaintext", "حدث خطأ غير متوقع."],
    ["en", "database_plaintext", "Something went wrong."],
    ["en", "error", "Something went wrong."],
    ["en", "no_model", "No chat model is installed. Download one from the Models page."],
    ["en", "", "Something went wrong."],
  ])("errorText in %s of %j", async (language, code, text) => {
    await i18n.changeLanguage(language);
    expect(errorText(code)).toBe(text);
  });

  it("labels code blocks and stages in the active language", async () => {
    await i18n.changeLanguage("ar");
    expect([codeLanguageLabel("md"), codeLanguageLabel("bash"), codeLanguageLabel("")]).toEqual(["المحرر", "bash", ""]);
    expect(stageText(null)).toBe("جارٍ التحضير…");
    await i18n.changeLanguage("en");
    expect([codeLanguageLabel("markdown"), codeLanguageLabel("sql")]).toEqual(["markdown", "sql"]);
    expect([stageText("generating"), stageText(null)]).toEqual(["Writing…", "Preparing…"]);
    expect(i18n.t("chat.sources", { count: 3 })).toBe("Sources (3)");
    expect(i18n.t("chat.agentSuggestions.orvek", { returnObjects: true })).toHaveLength(4);
  });

  it("insert a name literally, markup included", async () => {
    await i18n.changeLanguage("en");
    const { container } = render(<p>{i18n.t("chat.welcome", { name: "<b>Sam</b> & co" })}</p>);
    expect(screen.getByText("Hi, I'm <b>Sam</b> & co")).toBeTruthy();
    expect(container.querySelector("b")).toBeNull();
  });
});
