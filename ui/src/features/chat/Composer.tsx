// The writing area under the chat: the conversation's attached files, attaching more, the
// web-search switch, the text and send or stop.
import { ArrowUp, FileText, Globe, Paperclip, Square, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { api, type Document } from "../../api";
import { cx } from "../../components/cx";
import { IconButton } from "../../components/IconButton";
import { Spinner } from "../../components/Spinner";
import { Tooltip } from "../../components/Tooltip";
import { isolated, textDirection } from "../../i18n/direction";
import { useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { toastFailure, useAppStore } from "../../store";
import { chooseKnowledgeFiles } from "../knowledge/chooseFiles";
import { putFirst } from "../knowledge/knowledgeEvents";

export const kInputMaxHeight = 220;

// The documents attached to a conversation; none without one or when the list fails.
function loadDocuments(conversationId: string | null): Promise<Document[]> {
  if (conversationId === null) return Promise.resolve([]);
  return api.listDocuments({ kind: "conversation", id: conversationId }).catch(() => []);
}

// Enter sends, except with Shift, and except while an input method composes: WebKitGTK
// gives the Enter that ends a composition keyCode 229 without isComposing.
export function isSendingEnter(event: KeyboardEvent<HTMLTextAreaElement>): boolean {
  return event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing && event.keyCode !== 229;
}

function DocumentChip({ document, onRemove }: { document: Document; onRemove(): void }) {
  const { t } = useTranslation();
  const failed = document.status === "error";
  return (
    <span
      title={failed ? (document.error ?? undefined) : undefined}
      data-status={document.status}
      className={cx(
        "inline-flex h-7 max-w-full items-center gap-1.5 rounded-lg border ps-2 pe-0.5 text-xs",
        failed ? "border-danger/40 bg-danger/5" : "border-border bg-muted/60",
      )}
    >
      <FileText className={cx("size-3.5 shrink-0", failed ? "text-danger" : "text-primary")} aria-hidden="true" />
      <span dir={textDirection(document.name)} className="max-w-[10rem] truncate">
        {document.name}
      </span>
      <Tooltip label={t("common.delete")}>
        <button
          type="button"
          aria-label={t("common.delete")}
          onClick={onRemove}
          className="inline-flex size-6 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-background hover:text-foreground"
        >
          <X className="size-3" />
        </button>
      </Tooltip>
    </span>
  );
}

export function Composer() {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const activeId = useAppStore((state) => state.activeId);
  const webSearch = useAppStore((state) =>
    state.activeId === null
      ? state.draftWebSearch
      : state.conversations.find((conversation) => conversation.id === state.activeId)?.webSearch === true,
  );
  const liveHere = useAppStore((state) => state.streaming !== null && state.streaming.conversationId === state.activeId);
  const [text, setText] = useState("");
  const [documents, setDocuments] = useState<Document[]>([]);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let current = true;
    void loadDocuments(activeId).then((list) => current && setDocuments(list));
    input.current?.focus();
    return () => {
      current = false;
    };
  }, [activeId]);

  // A reply begun from a control that then went away (a starter prompt, regenerate) leaves
  // the focus nowhere: it comes back to the text.
  useEffect(() => {
    if (liveHere && (document.activeElement === null || document.activeElement === document.body)) input.current?.focus();
  }, [liveHere]);

  // One row that grows with the text up to 220 px, then scrolls.
  useLayoutEffect(() => {
    const element = input.current;
    if (!element) return;
    element.style.height = "auto";
    const wanted = element.scrollHeight;
    element.style.height = `${Math.min(wanted, kInputMaxHeight)}px`;
    element.style.overflowY = wanted > kInputMaxHeight ? "auto" : "hidden";
  }, [text]);

  const submit = () => {
    const trimmed = text.trim();
    if (!trimmed || liveHere) return;
    setText("");
    input.current?.focus();
    void useAppStore.getState().send(trimmed).catch(toastFailure);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!isSendingEnter(event)) return;
    event.preventDefault();
    submit();
  };

  const attach = async () => {
    const store = useAppStore.getState();
    try {
      const paths = await chooseKnowledgeFiles(t("knowledge.files"));
      if (paths.length === 0) return;
      const conversationId = useAppStore.getState().activeId ?? (await store.newConversation()).id;
      const stillShown = () => useAppStore.getState().activeId === conversationId;
      setBusy(true);
      try {
        await api.addDocuments(paths, { conversationId }, (event) => {
          if (event.type !== "document") return;
          const added = event.document;
          if (stillShown()) setDocuments((list) => putFirst(list, added));
          if (added.status === "error") store.showToast(t("knowledge.failed", { name: isolated(added.name) }));
        });
      } finally {
        const list = await loadDocuments(conversationId);
        if (stillShown()) setDocuments(list);
        setBusy(false);
      }
    } catch (failure) {
      toastFailure(failure);
    }
  };

  const remove = (document: Document) => {
    api.deleteDocument(document.id).then(
      () => setDocuments((list) => list.filter((item) => item.id !== document.id)),
      toastFailure,
    );
  };

  const canSend = text.trim() !== "";
  return (
    <div className="shrink-0 pt-2 pb-3">
      <div className="mx-auto w-full max-w-3xl px-6">
        <div className="rounded-2xl border border-border bg-card shadow-sm transition-colors focus-within:border-primary/60 focus-within:ring-3 focus-within:ring-primary/15">
          {(documents.length > 0 || busy) && (
            <div className="flex flex-wrap items-center gap-1.5 px-3 pt-3">
              {documents.map((document) => (
                <DocumentChip key={document.id} document={document} onRemove={() => remove(document)} />
              ))}
              {busy && (
                <span role="status" className="inline-flex h-7 items-center gap-1.5 px-1 text-xs text-muted-foreground">
                  <Spinner className="size-3.5 text-primary" />
                  {t("knowledge.processing")}
                </span>
              )}
            </div>
          )}
          <textarea
            ref={input}
            rows={1}
            value={text}
            dir={direction}
            placeholder={t("chat.placeholder")}
            aria-label={t("chat.placeholder")}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onKeyDown}
            className="block max-h-[220px] w-full resize-none bg-transparent px-4 pt-3 pb-1 text-[15px] leading-relaxed text-foreground outline-none placeholder:text-muted-foreground focus-visible:outline-none"
          />
          <div className="flex items-center gap-1 px-2 pb-2">
            <IconButton
              label={t("chat.attach")}
              disabled={busy}
              onClick={() => void attach()}
              className="size-8 text-muted-foreground hover:text-foreground"
            >
              <Paperclip className="size-4" />
            </IconButton>
            <IconButton
              label={t("chat.webSearch")}
              aria-pressed={webSearch}
              onClick={() => void useAppStore.getState().setConversationWebSearch(!webSearch).catch(toastFailure)}
              className={cx("size-8", webSearch ? "bg-accent text-primary hover:bg-accent" : "text-muted-foreground hover:text-foreground")}
            >
              <Globe className="size-4" />
            </IconButton>
            <div className="flex-1" />
            {liveHere ? (
              <IconButton
                label={t("chat.stop")}
                variant="secondary"
                size="icon"
                onClick={() => void useAppStore.getState().stop().catch(toastFailure)}
                className="size-8"
              >
                <Square className="size-3.5 fill-current" />
              </IconButton>
            ) : (
              <IconButton label={t("chat.send")} variant="default" size="icon" disabled={!canSend} onClick={submit} className="size-8">
                <ArrowUp className="size-4" />
              </IconButton>
            )}
          </div>
        </div>
        <p className="mt-2 text-center text-[11px] text-muted-foreground">{t("chat.disclaimer")}</p>
      </div>
    </div>
  );
}
