export { api, kDeleteConfirmationToken, modelKeyOf } from "./api";
export { invoke, isInShell } from "./bridge";
export { makeChannel, OrderedChannel } from "./channel";
export { toCommandError } from "./errors";
export { addressForLog } from "./logText";
export * from "./plugins";
export type * from "./types";
