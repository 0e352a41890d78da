import type { CommandError } from "./types";

// Any failure value as {code, message}: an object that already has both keys is returned
// as it is; anything else (the shell's plain refusal texts) becomes code "error".
export function toCommandError(value: unknown): CommandError {
  if (typeof value === "object" && value !== null && "code" in value && "message" in value) {
    return value as CommandError;
  }
  return { code: "error", message: String(value) };
}
