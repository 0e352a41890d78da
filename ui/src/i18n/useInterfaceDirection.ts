// The direction of the interface language, for the pieces that lay out by it explicitly.
import { useTranslation } from "react-i18next";
import { rtlLanguages } from "./index";

export function useInterfaceDirection(): "rtl" | "ltr" {
  const { i18n } = useTranslation();
  return rtlLanguages.includes(i18n.language) ? "rtl" : "ltr";
}

// Classes that align a text of its own direction to the interface's start side.
export function alignToInterface(interfaceDirection: "rtl" | "ltr"): string {
  return interfaceDirection === "rtl" ? "text-right" : "text-left";
}
