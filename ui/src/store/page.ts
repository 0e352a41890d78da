// Page-wide effects of the language and theme settings on the document element.
import type { Settings } from "../api";
import { i18n, rtlLanguages } from "../i18n";

const darkScheme = "(prefers-color-scheme: dark)";

export function applyLanguage(language: string): void {
  void i18n.changeLanguage(language);
  const root = document.documentElement;
  root.lang = language;
  root.dir = rtlLanguages.includes(language) ? "rtl" : "ltr";
}

export function applyTheme(theme: string): void {
  const dark = theme === "dark" || (theme === "system" && window.matchMedia?.(darkScheme).matches === true);
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.dataset.theme = dark ? "dark" : "light";
}

// The stored language and theme; without them, Arabic and the desktop's colour scheme.
export function applySettings(settings: Settings): void {
  applyLanguage(settings.language || "ar");
  applyTheme(settings.theme || "system");
}

// Calls `onChange` whenever the desktop's colour scheme changes.
export function watchColorScheme(onChange: () => void): void {
  window.matchMedia?.(darkScheme).addEventListener("change", onChange);
}
