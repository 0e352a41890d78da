// The frame of a fenced code block: a dark header with the language and a copy button, the
// block itself in the direction of its text.
import { Children, isValidElement, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cx } from "../../components/cx";
import { textDirection } from "../../i18n/direction";
import { codeLanguageLabel } from "../../i18n/texts";
import { CopyButton } from "./CopyButton";
import { nodeText } from "./nodeText";

function languageOf(children: ReactNode): string {
  const first = Children.toArray(children)[0];
  const className = isValidElement<{ className?: unknown }>(first) ? first.props.className : undefined;
  return typeof className === "string" ? (/(?:^|\s)language-(\S+)/u.exec(className)?.[1] ?? "") : "";
}

export function CodeBlock({ children }: { children?: ReactNode }) {
  useTranslation(); // the label follows the interface language
  const code = nodeText(children);
  const direction = textDirection(code);
  const label = codeLanguageLabel(languageOf(children));
  return (
    <div dir={direction} className="code-block my-3 overflow-hidden rounded-[10px] border border-black/10 dark:border-white/10">
      <div className="flex h-8 items-center justify-between gap-2 bg-[#1f2428] ps-3 pe-1 text-xs text-neutral-300">
        <span className={cx("truncate", /^[\x20-\x7e]*$/u.test(label) && "font-mono")}>{label}</span>
        <CopyButton text={code.replace(/\n$/u, "")} className="text-neutral-300 hover:bg-white/10 hover:text-white" />
      </div>
      <pre dir={direction}>{children}</pre>
    </div>
  );
}
