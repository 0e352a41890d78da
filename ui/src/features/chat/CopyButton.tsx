// Writes a text to the clipboard and shows a check mark for 1500 ms; a refused write leaves
// the icon as it was.
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cx } from "../../components/cx";
import { IconButton } from "../../components/IconButton";

export const kCopiedMilliseconds = 1500;

function writeClipboard(text: string): Promise<void> {
  return navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard"));
}

export function CopyButton({ text, className }: { text: string; className?: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    writeClipboard(text).then(
      () => {
        clearTimeout(timer.current);
        setCopied(true);
        timer.current = setTimeout(() => setCopied(false), kCopiedMilliseconds);
      },
      () => undefined,
    );
  };
  return (
    <IconButton label={t("common.copy")} onClick={copy} className={cx("text-inherit", className)}>
      {copied ? <Check className="size-3.5" data-copied="true" /> : <Copy className="size-3.5" />}
    </IconButton>
  );
}
