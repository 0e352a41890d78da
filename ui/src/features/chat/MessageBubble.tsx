// One message of the chat: the user's text as a plain bubble; the assistant's reply with its
// reasoning, rendered Markdown, searched query, sources and actions.
import { Brain, ChevronDown, RefreshCw } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Citation } from "../../api";
import { AssistantAvatar } from "../../components/AssistantAvatar";
import { cx } from "../../components/cx";
import { IconButton } from "../../components/IconButton";
import { isolated, textDirection } from "../../i18n/direction";
import { CopyButton } from "./CopyButton";
import { MarkdownMessage } from "./MarkdownMessage";
import { SourcesPanel } from "./SourcesPanel";

export interface MessageBubbleProps {
  role: "user" | "assistant";
  content: string;
  reasoning?: string | null;
  citations?: Citation[];
  webQuery?: string | null;
  tokensPerSec?: number | null;
  avatar?: string | null;
  assistantId?: string | null;
  streaming?: boolean;
  onRegenerate?: () => void;
}

// The assistant's picture in its round badge; the stage line uses the same badge.
export function AvatarBadge({ children }: { children: ReactNode }) {
  return (
    <div className="flex size-8 shrink-0 items-center justify-center rounded-full bg-accent text-lg ring-1 ring-border/60">
      {children}
    </div>
  );
}

// The web search query a reply was given, under its text.
export function SearchedLine({ query }: { query: string }) {
  const { t } = useTranslation();
  return (
    <p dir={textDirection(query)} className="mt-2 text-xs text-muted-foreground">
      {t("chat.searched", { query: isolated(query) })}
    </p>
  );
}

function Reasoning({ text, thinking }: { text: string; thinking: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <div className="mb-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium text-muted-foreground transition-colors hover:bg-muted hover:text-foreground"
      >
        <Brain className={cx("size-3.5", thinking && "animate-pulse text-primary")} />
        {thinking ? t("chat.thinking") : t("chat.showReasoning")}
        <ChevronDown className={cx("size-3.5 transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <div
          dir={textDirection(text)}
          className="mt-1.5 border-s-2 border-border ps-3 text-xs leading-relaxed whitespace-pre-wrap text-muted-foreground"
        >
          {text}
        </div>
      )}
    </div>
  );
}

function Actions({ content, tokensPerSec, onRegenerate }: Pick<MessageBubbleProps, "content" | "tokensPerSec" | "onRegenerate">) {
  const { t } = useTranslation();
  return (
    <div
      data-actions="true"
      className="mt-1 flex h-7 items-center gap-0.5 text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100"
    >
      <CopyButton text={content} className="hover:text-foreground" />
      {onRegenerate && (
        <IconButton label={t("chat.regenerate")} onClick={onRegenerate} className="text-inherit hover:text-foreground">
          <RefreshCw className="size-3.5" />
        </IconButton>
      )}
      {tokensPerSec !== null && tokensPerSec !== undefined && (
        <span data-speed="true" className="ms-1.5 text-xs tabular-nums">{t("chat.speed", { tps: tokensPerSec.toFixed(1) })}</span>
      )}
    </div>
  );
}

export function MessageBubble(props: MessageBubbleProps) {
  const { role, content, reasoning, citations = [], webQuery, avatar, assistantId, streaming = false } = props;

  if (role === "user") {
    return (
      <div className="flex justify-start" data-role="user">
        <div className="max-w-[80%] rounded-2xl rounded-ss-md bg-primary px-4 py-2.5 text-[15px] leading-relaxed text-primary-foreground shadow-xs">
          <div dir={textDirection(content)} className="break-words whitespace-pre-wrap">
            {content}
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="group flex items-start gap-3" data-role="assistant" data-streaming={streaming || undefined}>
      <AvatarBadge>
        <AssistantAvatar assistantId={assistantId} avatar={avatar} className={assistantId === "orvek" ? "size-5" : undefined} />
      </AvatarBadge>
      <div className="min-w-0 flex-1 pt-0.5">
        {reasoning && <Reasoning text={reasoning} thinking={streaming && content === ""} />}
        <MarkdownMessage text={content} streaming={streaming} />
        {webQuery && <SearchedLine query={webQuery} />}
        <SourcesPanel citations={citations} />
        {streaming ? (
          <div aria-hidden="true" className="mt-1 h-7" />
        ) : (
          <Actions content={content} tokensPerSec={props.tokensPerSec} onRegenerate={props.onRegenerate} />
        )}
      </div>
    </div>
  );
}
