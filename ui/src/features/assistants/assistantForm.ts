// The assistant editor's form values: the template of a new assistant and the conversions of
// what the fields hold into what the native side accepts.
import type { Assistant } from "../../api";

// The native side gives an empty id a new one, and the times and the preset flag are its own.
export const blankAssistant: Readonly<Assistant> = Object.freeze({
  id: "",
  name: "",
  description: "",
  avatar: "🤖",
  systemPrompt: "",
  modelId: null,
  temperature: 0.7,
  topP: 0.9,
  maxTokens: 1024,
  useKnowledge: false,
  tools: [],
  isPreset: false,
  createdAt: 0,
  updatedAt: 0,
});

export function freshAssistant(): Assistant {
  return { ...blankAssistant, tools: [] };
}

export const kAvatarMaxCharacters = 4;

// At most four characters, counted as code points and cut only between them (an emoji
// outside the first plane is one character, not two halves).
export function cutAvatar(text: string): string {
  return Array.from(text).slice(0, kAvatarMaxCharacters).join("");
}

const kLargestExact = 2 ** 53;

// The reply length as the native side reads it, a whole number: the field's number cut
// toward zero; an empty field, or one that holds no finite number, gives 0.
export function wholeNumber(text: string): number {
  if (text.trim() === "") return 0;
  const value = Number(text);
  if (!Number.isFinite(value)) return 0;
  const whole = Math.trunc(Math.min(kLargestExact, Math.max(-kLargestExact, value)));
  return whole === 0 ? 0 : whole; // no negative zero
}

// The slider's value on its 0.1 grid, without the binary fraction's tail.
export function tenths(value: number): number {
  return Math.round(value * 10) / 10;
}
