// The column at the start side: brand, new chat, the searchable list of conversations with
// rename and delete, and the navigation to the other screens.
import { BookOpen, Bot, Check, Cpu, MessageSquarePlus, Pencil, Search, Settings, Trash2, X } from "lucide-react";
import { useState, type ComponentType, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { confirmWarning, type Assistant, type Conversation } from "../api";
import { textDirection } from "../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../i18n/useInterfaceDirection";
import { useAppStore, type View } from "../store";
import { AssistantAvatar } from "./AssistantAvatar";
import { BrandLogo } from "./BrandLogo";
import { Button } from "./Button";
import { cx } from "./cx";
import { IconButton } from "./IconButton";
import { Input } from "./Input";

// The conversations whose lower-cased title holds the trimmed, lower-cased search text.
export function filterConversations(conversations: Conversation[], search: string): Conversation[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return conversations;
  return conversations.filter((conversation) => conversation.title.toLowerCase().includes(needle));
}

// The sidebar's actions leave the list as it was when they fail; there is nothing to add.
const ignore = () => undefined;

function RenameField({ conversation, onDone }: { conversation: Conversation; onDone(): void }) {
  const { t } = useTranslation();
  const renameConversation = useAppStore((state) => state.renameConversation);
  const [title, setTitle] = useState(conversation.title);
  const save = () => {
    const trimmed = title.trim();
    if (!trimmed) {
      onDone();
      return;
    }
    renameConversation(conversation.id, trimmed).then(onDone, ignore);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onDone();
    }
  };
  return (
    <div className="flex items-center gap-1 rounded-lg bg-card p-1 shadow-xs ring-1 ring-primary/40">
      <Input
        autoFocus
        value={title}
        dir={textDirection(title)}
        aria-label={t("common.rename")}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={onKeyDown}
        onFocus={(event) => event.target.select()}
        className="h-8 border-0 bg-transparent px-2 shadow-none focus-visible:outline-none"
      />
      <IconButton label={t("common.save")} onClick={save} className="text-primary">
        <Check className="size-4" />
      </IconButton>
      <IconButton label={t("common.cancel")} onClick={onDone}>
        <X className="size-4" />
      </IconButton>
    </div>
  );
}

function ConversationRow({
  conversation,
  assistants,
  open,
  streaming,
  onRename,
}: {
  conversation: Conversation;
  assistants: Assistant[];
  open: boolean;
  streaming: boolean;
  onRename(): void;
}) {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const openConversation = useAppStore((state) => state.openConversation);
  const deleteConversation = useAppStore((state) => state.deleteConversation);
  const owner = assistants.find((assistant) => assistant.id === conversation.assistantId);
  const title = conversation.title || t("chat.untitled");

  const remove = async () => {
    if (!(await confirmWarning(t("chat.confirmDelete")))) return;
    await deleteConversation(conversation.id);
  };

  return (
    <li className="group relative" data-conversation-id={conversation.id}>
      <button
        type="button"
        onClick={() => void openConversation(conversation.id).catch(ignore)}
        aria-current={open ? "page" : undefined}
        className={cx(
          "flex h-10 w-full items-center gap-2.5 rounded-lg ps-2.5 pe-2 text-sm transition-colors",
          open ? "bg-card font-medium text-foreground shadow-xs ring-1 ring-border" : "text-foreground/85 hover:bg-card/70",
        )}
      >
        <AssistantAvatar
          assistantId={owner ? owner.id : null}
          avatar={owner?.avatar}
          className={owner?.id === "orvek" ? "size-5" : "w-5 text-base"}
        />
        <span
          data-title="true"
          dir={conversation.title ? textDirection(conversation.title) : undefined}
          className={cx("min-w-0 flex-1 truncate group-focus-within:pe-14 group-hover:pe-14", alignToInterface(direction))}
        >
          {title}
        </span>
        {streaming && (
          <span aria-hidden="true" data-replying="true" className="size-2 shrink-0 animate-pulse rounded-full bg-primary" />
        )}
      </button>
      <div className="absolute inset-y-0 end-1.5 flex items-center gap-0.5 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
        <IconButton label={t("common.rename")} onClick={onRename} className="hover:bg-background">
          <Pencil className="size-3.5" />
        </IconButton>
        <IconButton
          label={t("common.delete")}
          onClick={() => void remove().catch(ignore)}
          className="hover:bg-background hover:text-danger"
        >
          <Trash2 className="size-3.5" />
        </IconButton>
      </div>
    </li>
  );
}

const navigation: { view: Exclude<View, "chat">; label: string; Icon: ComponentType<{ className?: string }> }[] = [
  { view: "assistants", label: "nav.assistants", Icon: Bot },
  { view: "knowledge", label: "nav.knowledge", Icon: BookOpen },
  { view: "models", label: "nav.models", Icon: Cpu },
  { view: "settings", label: "nav.settings", Icon: Settings },
];

export function Sidebar() {
  const { t } = useTranslation();
  const conversations = useAppStore((state) => state.conversations);
  const assistants = useAppStore((state) => state.assistants);
  const activeId = useAppStore((state) => state.activeId);
  const view = useAppStore((state) => state.view);
  const streamingId = useAppStore((state) => state.streaming?.conversationId ?? null);
  const newConversation = useAppStore((state) => state.newConversation);
  const setView = useAppStore((state) => state.setView);
  const [search, setSearch] = useState("");
  const [editingId, setEditingId] = useState<string | null>(null);
  const shown = filterConversations(conversations, search);

  return (
    <aside className="flex h-full w-72 shrink-0 flex-col border-e border-border bg-muted/60 dark:bg-muted/40">
      <div className="flex items-center gap-3 px-4 pt-4 pb-3">
        <BrandLogo decorative className="h-8 w-8" />
        <div className="min-w-0">
          <div className="truncate text-base leading-tight font-bold">{t("app.name")}</div>
          <div className="truncate text-xs text-muted-foreground">{t("app.tagline")}</div>
        </div>
      </div>

      <div className="flex flex-col gap-2 px-3 pb-2">
        <Button className="w-full" onClick={() => void newConversation().catch(ignore)}>
          <MessageSquarePlus className="size-4" />
          {t("chat.new")}
        </Button>
        <div className="relative">
          <Search aria-hidden="true" className="pointer-events-none absolute start-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            type="search"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder={t("chat.search")}
            aria-label={t("chat.search")}
            className="ps-9"
          />
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto px-2 pb-2">
        {shown.length === 0 ? (
          <p className="px-3 py-8 text-center text-sm text-muted-foreground">{t("chat.noConversations")}</p>
        ) : (
          <ul className="flex flex-col gap-0.5">
            {shown.map((conversation) =>
              editingId === conversation.id ? (
                <li key={conversation.id} data-conversation-id={conversation.id}>
                  <RenameField conversation={conversation} onDone={() => setEditingId(null)} />
                </li>
              ) : (
                <ConversationRow
                  key={conversation.id}
                  conversation={conversation}
                  assistants={assistants}
                  open={view === "chat" && conversation.id === activeId}
                  streaming={conversation.id === streamingId}
                  onRename={() => setEditingId(conversation.id)}
                />
              ),
            )}
          </ul>
        )}
      </div>

      <nav className="flex flex-col gap-0.5 border-t border-border p-2">
        {navigation.map(({ view: target, label, Icon }) => (
          <button
            key={target}
            type="button"
            onClick={() => setView(target)}
            aria-current={view === target ? "page" : undefined}
            className={cx(
              "flex h-9 items-center gap-3 rounded-lg px-3 text-sm transition-colors",
              view === target ? "bg-card font-medium text-primary shadow-xs ring-1 ring-border" : "text-foreground/85 hover:bg-card/70",
            )}
          >
            <Icon className="size-4 shrink-0" />
            {t(label)}
          </button>
        ))}
      </nav>
    </aside>
  );
}
