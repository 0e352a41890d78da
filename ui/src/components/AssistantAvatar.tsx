// How an assistant is pictured and named in lists and pickers.
import type { Assistant } from "../api";
import { BrandLogo } from "./BrandLogo";
import { cx } from "./cx";

export const kPresetAssistantId = "orvek";
export const kNoAvatar = "💬";

export function AssistantAvatar({
  assistantId,
  avatar,
  className,
}: {
  assistantId: string | null | undefined;
  avatar?: string | null;
  className?: string;
}) {
  if (assistantId === kPresetAssistantId) {
    return <BrandLogo decorative className={cx("size-7", className)} />;
  }
  return (
    <span aria-hidden="true" className={cx("inline-flex items-center justify-center leading-none select-none", className)}>
      {avatar || kNoAvatar}
    </span>
  );
}

// The option text of an assistant in every picker.
export function assistantLabel(assistant: Pick<Assistant, "id" | "name" | "avatar">): string {
  if (assistant.id === kPresetAssistantId) return assistant.name;
  return `${assistant.avatar || kNoAvatar} ${assistant.name}`;
}
