// The sources of a reply, folded until opened: number, name, page, a web address that is
// safe to open, and the excerpt.
import { BookOpen, ChevronDown } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { openUrl, type Citation } from "../../api";
import { cx } from "../../components/cx";
import { textDirection } from "../../i18n/direction";
import { safeLinkUrl } from "./nodeText";

export function SourcesPanel({ citations }: { citations: Citation[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (citations.length === 0) return null;
  return (
    <div className="mt-3 overflow-hidden rounded-lg border border-border bg-muted/50 text-xs">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex h-8 w-full items-center gap-2 px-3 font-medium text-muted-foreground transition-colors hover:text-foreground"
      >
        <BookOpen className="size-3.5 shrink-0" />
        {t("chat.sources", { count: citations.length })}
        <ChevronDown className={cx("ms-auto size-3.5 shrink-0 transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <ol className="flex flex-col gap-2.5 border-t border-border px-3 py-2.5">
          {citations.map((citation, position) => {
            const url = safeLinkUrl(citation.url);
            return (
              <li key={`${citation.index}-${position}`} className="flex min-w-0 flex-col gap-0.5">
                <div className="font-medium text-foreground">
                  <span dir={textDirection(citation.documentName)}>{`[${citation.index}] ${citation.documentName}`}</span>
                  {citation.page !== null && citation.page !== undefined && (
                    <span className="text-muted-foreground">{` · ${t("chat.page", { page: citation.page })}`}</span>
                  )}
                </div>
                {url && (
                  <button
                    type="button"
                    dir="ltr"
                    onClick={() => void openUrl(url).catch(() => undefined)}
                    className="max-w-full self-start truncate text-start text-primary underline underline-offset-2"
                  >
                    {url}
                  </button>
                )}
                {citation.snippet && (
                  <p dir={textDirection(citation.snippet)} className="leading-relaxed text-muted-foreground">
                    {citation.snippet}
                  </p>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
