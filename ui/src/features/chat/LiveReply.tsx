// The reply in progress: its stage until the first text arrives, then a streaming bubble in
// the place the stored message will take.
import { useLayoutEffect } from "react";
import { Spinner } from "../../components/Spinner";
import { stageText } from "../../i18n/texts";
import { AvatarBadge, MessageBubble, SearchedLine } from "./MessageBubble";
import { useLiveReply } from "./useLiveReply";

export function LiveReply({
  conversationId,
  avatar,
  assistantId,
  onDrawn,
}: {
  conversationId: string | null;
  avatar: string | null;
  assistantId: string | null;
  onDrawn(): void;
}) {
  const live = useLiveReply(conversationId);
  useLayoutEffect(onDrawn);
  if (!live) return null;

  if (live.content || live.reasoning) {
    return (
      <MessageBubble
        role="assistant"
        streaming
        content={live.content}
        reasoning={live.reasoning}
        citations={live.citations}
        webQuery={live.webQuery}
        avatar={avatar}
        assistantId={assistantId}
      />
    );
  }
  const stage = stageText(live.stage);
  return (
    <div className="flex items-start gap-3" data-stage={live.stage ?? "preparing"}>
      <AvatarBadge>
        <Spinner className="size-4 text-primary" />
      </AvatarBadge>
      <div className="min-w-0 flex-1 pt-0.5">
        {/* One line of reply text high, with the action row's room under it, so the first
            delta does not move anything. */}
        <div className="prose-chat text-[15px] leading-relaxed">
          <p role="status" title={stage} className="truncate text-muted-foreground">
            {stage}
          </p>
        </div>
        {live.webQuery && <SearchedLine query={live.webQuery} />}
        <div aria-hidden="true" className="mt-1 h-7" />
      </div>
    </div>
  );
}
