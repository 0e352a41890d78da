// The editor of one assistant: avatar and name, description, instructions with the starter
// prompts they give, model, creativity, reply length, and answering from its own files.
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Assistant } from "../../api";
import { Button } from "../../components/Button";
import { cx } from "../../components/cx";
import { Field } from "../../components/Field";
import { Input, Select, Textarea } from "../../components/Input";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { Switch } from "../../components/Switch";
import { fieldDirection, textDirection } from "../../i18n/direction";
import { alignToInterface, useInterfaceDirection } from "../../i18n/useInterfaceDirection";
import { useAppStore } from "../../store";
import { chatModels, modelLabel } from "../chat/chatChoices";
import { generateStarterPrompts } from "../chat/starterPrompts";
import { AssistantFiles } from "./AssistantFiles";
import { cutAvatar, tenths, wholeNumber } from "./assistantForm";

function StarterPreview({ form }: { form: Assistant }) {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const prompts = form.systemPrompt.trim()
    ? generateStarterPrompts(form.systemPrompt, form.name.trim() || t("assistants.create"))
    : [];
  return (
    <div data-starter-preview="true" className="rounded-xl border border-border bg-muted/50 px-4 py-3">
      <p className="text-sm font-medium">{t("assistants.suggestions")}</p>
      <p className="mt-0.5 text-xs leading-relaxed text-muted-foreground">{t("assistants.suggestionsHint")}</p>
      {prompts.length > 0 ? (
        <ul className="mt-2.5 flex flex-col gap-1.5">
          {prompts.map((prompt) => (
            <li
              key={prompt}
              dir={textDirection(prompt)}
              className={cx("rounded-lg border border-border bg-card px-3 py-1.5 text-sm", alignToInterface(direction))}
            >
              {prompt}
            </li>
          ))}
        </ul>
      ) : (
        <p className="mt-2.5 text-sm text-muted-foreground italic">{t("assistants.suggestionsEmpty")}</p>
      )}
    </div>
  );
}

export function AssistantEditor({
  initial,
  onClose,
  onSave,
}: {
  initial: Assistant;
  onClose(): void;
  onSave(form: Assistant): Promise<Assistant>;
}) {
  const { t } = useTranslation();
  const direction = useInterfaceDirection();
  const models = chatModels(useAppStore((state) => state.installed));
  const [form, setForm] = useState<Assistant>(initial);
  const [maxTokensText, setMaxTokensText] = useState(String(initial.maxTokens));
  const [saving, setSaving] = useState(false);
  const knowledgeLabel = useId();
  const knowledgeHint = useId();
  const change = (fields: Partial<Assistant>) => setForm((current) => ({ ...current, ...fields }));
  const temperature = tenths(form.temperature).toFixed(1);
  const modelMissing = form.modelId !== null && !models.some((model) => model.key === form.modelId);

  const save = async () => {
    const hadId = form.id !== "";
    setSaving(true);
    try {
      const saved = await onSave({ ...form, name: form.name.trim() });
      setForm(saved);
      setMaxTokensText(String(saved.maxTokens));
      if (hadId) onClose();
    } catch {
      // The form stays as typed; the user can try again.
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open onClose={onClose} title={initial.id ? t("assistants.edit") : t("assistants.create")} className="max-w-2xl!">
      <div className="flex flex-col gap-5">
        <div className="flex items-start gap-3">
          <Field label={t("assistants.avatar")} className="w-20 shrink-0">
            <Input
              value={form.avatar}
              onChange={(event) => change({ avatar: cutAvatar(event.target.value) })}
              className="h-12! text-center text-2xl!"
            />
          </Field>
          <Field label={t("assistants.name")} className="min-w-0 flex-1">
            <Input
              value={form.name}
              dir={fieldDirection(form.name, direction)}
              onChange={(event) => change({ name: event.target.value })}
              className="h-12! text-base!"
            />
          </Field>
        </div>

        <Field label={t("assistants.description")}>
          <Input
            value={form.description}
            dir={fieldDirection(form.description, direction)}
            onChange={(event) => change({ description: event.target.value })}
          />
        </Field>

        <Field label={t("assistants.systemPrompt")} hint={t("assistants.systemPromptHint")}>
          <Textarea
            rows={6}
            value={form.systemPrompt}
            dir={fieldDirection(form.systemPrompt, direction)}
            onChange={(event) => change({ systemPrompt: event.target.value })}
            className="resize-y"
          />
        </Field>

        {!form.isPreset && <StarterPreview form={form} />}

        <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
          <Field label={t("assistants.model")}>
            <Select
              value={form.modelId ?? ""}
              onChange={(event) => change({ modelId: event.target.value || null })}
              options={[
                { value: "", label: t("assistants.defaultModel") },
                ...models.map((model) => ({ value: model.key, label: modelLabel(model) })),
                ...(modelMissing && form.modelId ? [{ value: form.modelId, label: form.modelId }] : []),
              ]}
            />
          </Field>
          <Field label={<span className="tabular-nums">{t("assistants.temperature", { value: temperature })}</span>}>
            <input
              type="range"
              min={0}
              max={1.5}
              step={0.1}
              value={form.temperature}
              aria-valuetext={temperature}
              onChange={(event) => change({ temperature: tenths(Number(event.target.value)) })}
              className="h-9 w-full cursor-pointer accent-primary"
            />
          </Field>
          <Field label={t("assistants.maxTokens")}>
            <Input
              type="number"
              min={64}
              max={8192}
              step={64}
              dir="ltr"
              value={maxTokensText}
              onChange={(event) => {
                setMaxTokensText(event.target.value);
                change({ maxTokens: wholeNumber(event.target.value) });
              }}
              onBlur={() => setMaxTokensText(String(form.maxTokens))}
              className={cx("tabular-nums", alignToInterface(direction))}
            />
          </Field>
        </div>

        <div className="flex items-center gap-4 rounded-xl border border-border px-4 py-3">
          <div className="min-w-0 flex-1">
            <p id={knowledgeLabel} className="text-sm font-medium">
              {t("assistants.useKnowledge")}
            </p>
            <p id={knowledgeHint} className="mt-0.5 text-xs leading-relaxed text-muted-foreground">
              {t("assistants.useKnowledgeHint")}
            </p>
          </div>
          <Switch
            checked={form.useKnowledge}
            onChange={(useKnowledge) => change({ useKnowledge })}
            aria-labelledby={knowledgeLabel}
            aria-describedby={knowledgeHint}
          />
        </div>

        {form.useKnowledge &&
          (form.id ? (
            <AssistantFiles assistantId={form.id} />
          ) : (
            <p data-save-first="true" className="rounded-lg bg-accent px-4 py-3 text-sm text-foreground">
              {t("assistants.saveFirst")}
            </p>
          ))}

        <p className="rounded-lg border border-dashed border-border px-4 py-3 text-xs leading-relaxed text-muted-foreground">
          {t("assistants.toolsSoon")}
        </p>

        <div className="sticky -bottom-4 -mx-5 -mb-4 flex justify-end gap-2 border-t border-border bg-card px-5 py-3">
          <Button variant="outline" onClick={onClose}>
            {t("common.close")}
          </Button>
          <Button disabled={saving || form.name.trim() === ""} onClick={() => void save()}>
            {saving && <Spinner />}
            {t("common.save")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
