// The chat screen: header with the conversation's assistant and model, the messages with
// the reply in progress and the last error, and the composer.
import { TriangleAlert, X } from "lucide-react";
import { useCallback, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { Assistant, Conversation } from "../../api";
import { AssistantAvatar, assistantLabel } from "../../components/AssistantAvatar";
import { Button } from "../../components/Button";
import { cx } from "../../components/cx";
import { IconButton } from "../../components/IconButton";
import { Select } from "../../components/Input";
import { Tooltip } from "../../components/Tooltip";
import { isolated, textDirection } from "../../i18n/direction";
import { errorText } from "../../i18n/texts";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { toastFailure, useAppStore } from "../../store";
import { chatModels, conversationAssistant, defaultChatModel, modelLabel } from "./chatChoices";
import { Composer } from "./Composer";
import { LiveReply } from "./LiveReply";
import { MessageBubble } from "./MessageBubble";
import { starterPromptsFor } from "./starterPrompts";

// While a reply streams, the view follows it only from within this distance of the end.
export const kFollowDistance = 200;

function Pickers({ conversation, assistant }: { conversation: Conversation; assistant: Assistant | null }) {
  const { t } = useTranslation();
  const assistants = useAppStore((state) => state.assistants);
  const installed = useAppStore((state) => state.installed);
  const settings = useAppStore((state) => state.settings);
  const setConversationAssistant = useAppStore((state) => state.setConversationAssistant);
  const setConversationModel = useAppStore((state) => state.setConversationModel);
  const models = chatModels(installed);
  const fallback = defaultChatModel(settings, models);
  const firstEntry = fallback.missing
    ? t("chat.missingModel")
    : fallback.model
      ? t("chat.defaultModel", { name: isolated(modelLabel(fallback.model)) })
      : t("chat.chooseModel");
  return (
    <div className="flex shrink-0 items-center gap-2">
      <Tooltip label={t("chat.assistant")}>
        <Select
          aria-label={t("chat.assistant")}
          value={assistant?.id ?? ""}
          onChange={(event) => void setConversationAssistant(event.target.value).catch(toastFailure)}
          className="h-8 w-32! text-xs lg:w-36! xl:w-44!"
          options={assistants.map((item) => ({ value: item.id, label: assistantLabel(item) }))}
        />
      </Tooltip>
      <Tooltip label={t("chat.model")}>
        <Select
          aria-label={t("chat.model")}
          value={conversation.modelId ?? ""}
          onChange={(event) => void setConversationModel(event.target.value || null).catch(toastFailure)}
          className={cx("h-8 w-32! text-xs lg:w-40! xl:w-52!", fallback.missing && !conversation.modelId && "border-danger/60 text-danger")}
          options={[{ value: "", label: firstEntry }, ...models.map((model) => ({ value: model.key, label: modelLabel(model) }))]}
        />
      </Tooltip>
    </div>
  );
}

function Welcome({ assistant }: { assistant: Assistant | null }) {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const send = useAppStore((state) => state.send);
  const prompts = starterPromptsFor(assistant, (key) => t(key, { returnObjects: true }));
  return (
    <div className="flex flex-col items-center pt-[12vh] text-center" data-welcome="true">
      <div className="mb-5 flex size-16 items-center justify-center rounded-2xl bg-accent text-4xl shadow-xs ring-1 ring-border">
        <AssistantAvatar assistantId={assistant?.id} avatar={assistant?.avatar} className={assistant?.id === "orvek" ? "size-10" : undefined} />
      </div>
      <h2 className="text-2xl font-bold">{t("chat.welcome", { name: isolated(assistant?.name ?? t("app.name")) })}</h2>
      {assistant?.description && (
        <p dir={textDirection(assistant.description)} className="mt-2 max-w-md text-sm leading-relaxed text-muted-foreground">
          {assistant.description}
        </p>
      )}
      {prompts.length > 0 && (
        <div className="mt-8 grid w-full max-w-[48rem] grid-cols-2 gap-3">
          {prompts.map((prompt) => (
            <button
              key={prompt}
              type="button"
              dir={textDirection(prompt)}
              onClick={() => void send(prompt).catch(toastFailure)}
              className={cx(
                "rounded-xl border border-border bg-card px-4 py-3 text-sm leading-relaxed shadow-xs transition-colors",
                "hover:border-primary/50 hover:bg-accent/50",
                alignToInterface(direction),
              )}
            >
              {prompt}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function ErrorBox() {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const error = useAppStore((state) => state.chatError);
  const setView = useAppStore((state) => state.setView);
  const clearChatError = useAppStore((state) => state.clearChatError);
  if (!error) return null;
  return (
    <div role="alert" className="flex items-start gap-3 rounded-xl border border-danger/30 bg-danger/5 p-4" data-error-code={error.code}>
      <TriangleAlert className="mt-0.5 size-5 shrink-0 text-danger" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium">{errorText(error.code)}</p>
        {error.message && (
          <p dir="ltr" className={cx("mt-1 text-xs break-words text-muted-foreground", alignToInterface(direction))}>
            {error.message}
          </p>
        )}
        {(error.code === "no_model" || error.code === "engine_missing") && (
          <Button size="sm" variant="outline" className="mt-3" onClick={() => setView("models")}>
            {t("chat.goToModels")}
          </Button>
        )}
      </div>
      <IconButton label={t("common.close")} onClick={clearChatError} className="-mt-1 -me-1">
        <X className="size-4" />
      </IconButton>
    </div>
  );
}

export function ChatView() {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const activeId = useAppStore((state) => state.activeId);
  const conversation = useAppStore((state) => state.conversations.find((item) => item.id === state.activeId) ?? null);
  const assistants = useAppStore((state) => state.assistants);
  const messages = useAppStore((state) => state.messages);
  const liveHere = useAppStore((state) => state.streaming !== null && state.streaming.conversationId === state.activeId);
  const regenerate = useAppStore((state) => state.regenerate);
  const assistant = conversationAssistant(assistants, conversation);
  const lastAssistant = messages.findLastIndex((message) => message.role === "assistant");

  // The body follows the end: always when nothing streams; during a reply only while the
  // reader is near the end (as last scrolled, or as now measured).
  const body = useRef<HTMLDivElement>(null);
  const nearEnd = useRef(true);
  const streams = useRef(liveHere);
  streams.current = liveHere;
  const welcomes = messages.length === 0 && !liveHere;
  const welcoming = useRef(welcomes);
  welcoming.current = welcomes;
  const distanceToEnd = (element: HTMLElement) => element.scrollHeight - element.scrollTop - element.clientHeight;
  const followEnd = useCallback(() => {
    const element = body.current;
    if (!element) return;
    if (welcoming.current) {
      element.scrollTop = 0; // the welcome reads from its top
      return;
    }
    if (!streams.current || nearEnd.current || distanceToEnd(element) < kFollowDistance) {
      element.scrollTop = element.scrollHeight;
    }
  }, []);
  useLayoutEffect(followEnd, [followEnd, messages, liveHere, activeId]);

  const title = conversation?.title || t("chat.newTitle");
  return (
    <div className="flex h-full flex-col bg-background">
      <header className="flex h-14 shrink-0 items-center gap-3 border-b border-border px-5">
        <h1
          dir={conversation?.title ? textDirection(conversation.title) : undefined}
          className={cx("min-w-0 flex-1 truncate text-base font-semibold", alignToInterface(direction))}
        >
          {title}
        </h1>
        {conversation && <Pickers conversation={conversation} assistant={assistant} />}
      </header>

      <div
        ref={body}
        onScroll={(event) => {
          nearEnd.current = distanceToEnd(event.currentTarget) < kFollowDistance;
        }}
        className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto [overflow-anchor:none]"
        data-chat-body="true"
      >
        <div className="mx-auto w-full max-w-3xl space-y-6 px-6 pt-6 pb-4">
          {welcomes && <Welcome assistant={assistant} />}
          {messages.map((message, index) => (
            <MessageBubble
              key={message.id}
              role={message.role}
              content={message.content}
              reasoning={message.reasoning}
              citations={message.citations}
              webQuery={message.webQuery}
              tokensPerSec={message.tokensPerSec}
              avatar={assistant?.avatar}
              assistantId={assistant?.id}
              onRegenerate={index === lastAssistant && !liveHere ? () => void regenerate().catch(toastFailure) : undefined}
            />
          ))}
          <LiveReply conversationId={activeId} avatar={assistant?.avatar ?? null} assistantId={assistant?.id ?? null} onDrawn={followEnd} />
          <ErrorBox />
        </div>
      </div>

      <Composer />
    </div>
  );
}
