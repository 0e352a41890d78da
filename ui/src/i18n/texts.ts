// Texts the screens look up by a code that comes from the native side.
import { i18n } from "./index";

// The text of a failure code; codes without a text of their own read as errors.generic.
export function errorText(code: string): string {
  const key = `errors.${code}`;
  return i18n.exists(key) ? i18n.t(key) : i18n.t("errors.generic");
}

// The line shown for a reply's stage; before the first stage, the preparing text.
export function stageText(stage: string | null): string {
  const key = `chat.stage.${stage ?? "preparing"}`;
  return i18n.exists(key) ? i18n.t(key) : i18n.t("chat.stage.preparing");
}

// The label of a code block: the text for its language id when there is one, else the id.
export function codeLanguageLabel(language: string): string {
  if (!language) return "";
  const key = `chat.langs.${language}`;
  return i18n.exists(key) ? i18n.t(key) : language;
}
