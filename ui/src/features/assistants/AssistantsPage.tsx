// The assistants screen: every assistant as a card, starting a chat with one, and the editor
// to create, change or delete them.
import { Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { confirmWarning, type Assistant } from "../../api";
import { Button } from "../../components/Button";
import { ScreenColumn } from "../../components/ScreenColumn";
import { toastFailure, useAppStore } from "../../store";
import { AssistantCard } from "./AssistantCard";
import { AssistantEditor } from "./AssistantEditor";
import { freshAssistant } from "./assistantForm";
import { isolated } from "../../i18n/direction";

interface Editing {
  assistant: Assistant;
  // A new editor each time one opens, so nothing unsaved survives closing it.
  opening: number;
}

export function AssistantsPage() {
  const { t } = useTranslation();
  const assistants = useAppStore((state) => state.assistants);
  const [editing, setEditing] = useState<Editing | null>(null);
  const open = (assistant: Assistant) => setEditing((last) => ({ assistant, opening: (last?.opening ?? 0) + 1 }));

  const save = async (form: Assistant): Promise<Assistant> => {
    const store = useAppStore.getState();
    const saved = await store.saveAssistant(form);
    store.showToast(t("assistants.saved"));
    return saved;
  };
  const remove = async (assistant: Assistant) => {
    if (!(await confirmWarning(t("assistants.confirmDelete", { name: isolated(assistant.name) })))) return;
    await useAppStore.getState().deleteAssistant(assistant.id);
  };
  const chat = (assistant: Assistant) => {
    useAppStore.getState().newConversation(assistant.id).catch(toastFailure);
  };

  return (
    <ScreenColumn
      title={t("assistants.title")}
      subtitle={t("assistants.subtitle")}
      actions={
        <Button onClick={() => open(freshAssistant())}>
          <Plus className="size-4" />
          {t("assistants.create")}
        </Button>
      }
    >
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
        {assistants.map((assistant) => (
          <AssistantCard
            key={assistant.id}
            assistant={assistant}
            onChat={() => chat(assistant)}
            onEdit={() => open(assistant)}
            onDelete={() => void remove(assistant).catch(() => undefined)}
          />
        ))}
      </div>
      {editing && (
        <AssistantEditor key={editing.opening} initial={editing.assistant} onClose={() => setEditing(null)} onSave={save} />
      )}
    </ScreenColumn>
  );
}
