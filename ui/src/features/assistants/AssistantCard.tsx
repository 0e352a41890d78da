// One assistant on the assistants screen: its avatar, name and description, whether it is
// built in and answers from its files, and chatting with, editing or deleting it.
import { BookOpen, MessageSquare, Pencil, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Assistant } from "../../api";
import { AssistantAvatar, kPresetAssistantId } from "../../components/AssistantAvatar";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { cx } from "../../components/cx";
import { IconButton } from "../../components/IconButton";
import { textDirection } from "../../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";

export function AssistantCard({
  assistant,
  onChat,
  onEdit,
  onDelete,
}: {
  assistant: Assistant;
  onChat(): void;
  onEdit(): void;
  onDelete(): void;
}) {
  const { t } = useTranslation();
  const align = alignToInterface(useInterfaceDirection());
  return (
    <Card data-assistant-id={assistant.id} className="flex h-full flex-col gap-3 p-4!">
      <div className="flex items-start justify-between gap-3">
        <span className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-accent text-xl">
          <AssistantAvatar
            assistantId={assistant.id}
            avatar={assistant.avatar}
            className={assistant.id === kPresetAssistantId ? "size-6" : undefined}
          />
        </span>
        <span className="flex items-center gap-1.5">
          {assistant.useKnowledge && (
            <span role="img" aria-label={t("assistants.useKnowledge")} title={t("assistants.useKnowledge")} className="text-primary">
              <BookOpen className="size-4" />
            </span>
          )}
          {assistant.isPreset && <Badge>{t("assistants.preset")}</Badge>}
        </span>
      </div>
      <div className="flex min-w-0 flex-col gap-1">
        <h3 dir={textDirection(assistant.name)} title={assistant.name} className={cx("truncate text-sm font-semibold", align)}>
          {assistant.name}
        </h3>
        {assistant.description && (
          <p dir={textDirection(assistant.description)} className={cx("line-clamp-2 text-xs leading-relaxed text-muted-foreground", align)}>
            {assistant.description}
          </p>
        )}
      </div>
      <div className="mt-auto flex items-center gap-1 pt-1">
        <Button size="sm" variant="outline" onClick={onChat}>
          <MessageSquare className="size-3.5" />
          {t("assistants.chat")}
        </Button>
        <div className="flex-1" />
        <IconButton label={t("common.edit")} onClick={onEdit}>
          <Pencil className="size-3.5" />
        </IconButton>
        {assistant.id !== kPresetAssistantId && (
          <IconButton label={t("common.delete")} onClick={onDelete} className="hover:text-danger">
            <Trash2 className="size-3.5" />
          </IconButton>
        )}
      </div>
    </Card>
  );
}
