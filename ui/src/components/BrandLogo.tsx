// The brand's images: a variant picks the light-theme and the dark-theme file; when they
// differ both are drawn and the style sheet shows the one of the current theme.
import { useTranslation } from "react-i18next";
import { cx } from "./cx";

export type LogoVariant = "mark" | "wordmark" | "bilingual" | "reversed" | "english" | "arabic" | "monochrome";
export type LogoMono = "ink" | "white" | "teal";

const kLogos = "/brand/logos/";
export const brandFiles = {
  mark: `${kLogos}orvek-mark.svg`,
  monogramWhite: `${kLogos}orvek-monogram-white.svg`,
  monogramInk: `${kLogos}orvek-monogram-ink.svg`,
  monogramTeal: `${kLogos}orvek-monogram-teal.svg`,
  bilingual: `${kLogos}orvek-bilingual.svg`,
  reversed: `${kLogos}orvek-bilingual-reversed.svg`,
  english: `${kLogos}orvek-english.svg`,
  arabic: `${kLogos}orvek-arabic.svg`,
} as const;

const monograms: Record<LogoMono, string> = {
  ink: brandFiles.monogramInk,
  white: brandFiles.monogramWhite,
  teal: brandFiles.monogramTeal,
};

export function isEnglish(language: string | undefined): boolean {
  return language === "en" || (language ?? "").startsWith("en");
}

export interface LogoImages {
  light: string;
  dark: string;
  alt: string;
}

// The files and default alt text of a variant, with "wordmark" already resolved by language.
export function logoImages(variant: string, mono: LogoMono, english: boolean): LogoImages {
  const resolved = variant === "wordmark" ? (english ? "english" : "arabic") : variant;
  const alt = resolved === "english" ? "Orvek" : resolved === "arabic" ? "أورفيك" : "Orvek | أورفيك";
  switch (resolved) {
    case "bilingual":
    case "reversed":
      return { light: resolved === "bilingual" ? brandFiles.bilingual : brandFiles.reversed, dark: brandFiles.reversed, alt };
    case "english":
      return { light: brandFiles.english, dark: brandFiles.english, alt };
    case "arabic":
      return { light: brandFiles.arabic, dark: brandFiles.arabic, alt };
    case "monochrome":
      return { light: monograms[mono], dark: mono === "ink" ? brandFiles.monogramWhite : monograms[mono], alt };
    default:
      return { light: brandFiles.mark, dark: brandFiles.monogramWhite, alt };
  }
}

export function BrandLogo({
  variant = "mark",
  mono = "ink",
  className,
  alt,
  decorative = false,
}: {
  variant?: LogoVariant;
  mono?: LogoMono;
  className?: string;
  alt?: string;
  decorative?: boolean;
}) {
  const { i18n } = useTranslation();
  const images = logoImages(variant, mono, isEnglish(i18n.resolvedLanguage) || isEnglish(i18n.language));
  const shown = { alt: decorative ? "" : (alt ?? images.alt), "aria-hidden": decorative ? true : undefined, draggable: false };
  // Callers that pass classes give the size too; the default is 2 rem high.
  const size = cx("shrink-0 select-none", className ?? "h-8 w-auto");
  if (images.light === images.dark) return <img src={images.light} className={size} {...shown} />;
  return (
    <>
      <img src={images.light} className={cx(size, "dark:hidden")} {...shown} />
      <img src={images.dark} className={cx(size, "hidden dark:block")} {...shown} />
    </>
  );
}
