import { readFileSync } from "node:fs";
import { beforeEach, describe, expect, it } from "vitest";
import {
  api,
  askDialog,
  checkForUpdate,
  confirmWarning,
  encodeButtons,
  isInShell,
  kDeleteConfirmationToken,
  messageDialog,
  modelKeyOf,
  openDialog,
  saveDialog,
  toCommandError,
} from "../../src/api";
import { installBridge, settle, type ScriptedBridge } from "../support/scriptedBridge";

let bridge: ScriptedBridge;

beforeEach(() => {
  bridge = installBridge();
});

const noop = () => undefined;
const assistantRecord = { id: "", name: "A", temperature: 0.7, topP: 0.9, maxTokens: 64 };
const C = "CHANNEL";

// Every method, its command and the argument object it sends ("CHANNEL" stands for the
// encoded channel of that call).
const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getSettings", () => api.getSettings(), "get_settings", {}],
  ["setSetting", () => api.setSetting("theme", "dark"), "set_setting", { key: "theme", value: "dark" }],
  ["getHardwareInfo", () => api.getHardwareInfo(), "get_hardware_info", {}],
  ["getCatalog()", () => api.getCatalog(), "get_catalog", { refresh: false }],
  ["getCatalog(true)", () => api.getCatalog(true), "get_catalog", { refresh: true }],
  ["getRecommendation", () => api.getRecommendation(), "get_recommendation", {}],
  ["listInstalledModels", () => api.listInstalledModels(), "list_installed_models", {}],
  ["downloadModel", () => api.downloadModel("m", "Q4", noop), "download_model", { modelId: "m", quant: "Q4", onEvent: C }],
  ["cancelDownload", () => api.cancelDownload("m@Q4"), "cancel_download", { key: "m@Q4" }],
  ["deleteModel", () => api.deleteModel("m@Q4"), "delete_model", { key: "m@Q4" }],
  ["importModel", () => api.importModel("/x.gguf"), "import_model", { path: "/x.gguf" }],
  ["getEngineStatus", () => api.getEngineStatus(), "get_engine_status", {}],
  ["getMemoryAssessments", () => api.getMemoryAssessments(), "get_memory_assessments", {}],
  ["getResourceStatus", () => api.getResourceStatus(), "get_resource_status", {}],
  ["prepareEngine", () => api.prepareEngine(), "prepare_engine", {}],
  ["installGpuEngine", () => api.installGpuEngine(), "install_gpu_engine", {}],
  ["stopEngine", () => api.stopEngine(), "stop_engine", {}],
  ["listConversations", () => api.listConversations(), "list_conversations", {}],
  ["createConversation()", () => api.createConversation(), "create_conversation", { assistantId: null }],
  ["createConversation(id)", () => api.createConversation("writer"), "create_conversation", { assistantId: "writer" }],
  ["renameConversation", () => api.renameConversation("c", "T"), "rename_conversation", { id: "c", title: "T" }],
  ["setConversationAssistant", () => api.setConversationAssistant("c", "a"), "set_conversation_assistant", { id: "c", assistantId: "a" }],
  ["setConversationModel(null)", () => api.setConversationModel("c", null), "set_conversation_model", { id: "c", modelId: null }],
  ["setConversationWebSearch", () => api.setConversationWebSearch("c", true), "set_conversation_web_search", { id: "c", enabled: true }],
  ["deleteConversation", () => api.deleteConversation("c"), "delete_conversation", { id: "c" }],
  ["getMessages", () => api.getMessages("c"), "get_messages", { conversationId: "c" }],
  ["deleteMessage", () => api.deleteMessage("m"), "delete_message", { id: "m" }],
  ["sendMessage", () => api.sendMessage("c", "hi", noop), "send_message", { conversationId: "c", content: "hi", onEvent: C }],
  ["regenerateMessage", () => api.regenerateMessage("c", noop), "regenerate_message", { conversationId: "c", onEvent: C }],
  ["stopGeneration", () => api.stopGeneration("c"), "stop_generation", { conversationId: "c" }],
  ["listAssistants", () => api.listAssistants(), "list_assistants", {}],
  ["saveAssistant", () => api.saveAssistant(assistantRecord as never), "save_assistant", { assistant: assistantRecord }],
  ["deleteAssistant", () => api.deleteAssistant("a"), "delete_assistant", { id: "a" }],
  ["listTools", () => api.listTools(), "list_tools", {}],
  ["supportedFileTypes", () => api.supportedFileTypes(), "supported_file_types", {}],
  ["listDocuments(all)", () => api.listDocuments({ kind: "all" }), "list_documents", { scope: { kind: "all" } }],
  ["listDocuments(assistant)", () => api.listDocuments({ kind: "assistant", id: "a" }), "list_documents", { scope: { kind: "assistant", id: "a" } }],
  ["addDocuments(conversation)", () => api.addDocuments(["/a.pdf"], { conversationId: "c" }, noop), "add_documents", { paths: ["/a.pdf"], assistantId: null, conversationId: "c", onEvent: C }],
  ["addDocuments(assistant)", () => api.addDocuments(["/a.pdf"], { assistantId: "a" }, noop), "add_documents", { paths: ["/a.pdf"], assistantId: "a", conversationId: null, onEvent: C }],
  ["embedDocuments", () => api.embedDocuments(noop), "embed_documents", { onEvent: C }],
  ["deleteDocument", () => api.deleteDocument("d"), "delete_document", { id: "d" }],
  ["getPrivacyStatus", () => api.getPrivacyStatus(), "get_privacy_status", {}],
  ["createLocalBackup", () => api.createLocalBackup("/b.obak", " pw "), "create_local_backup", { path: "/b.obak", passphrase: " pw " }],
  ["restoreLocalBackup", () => api.restoreLocalBackup("/b.obak", "pw", true), "restore_local_backup", { path: "/b.obak", passphrase: "pw", confirmReplace: true }],
  ["deleteLocalUserData", () => api.deleteLocalUserData("delete-local-data"), "delete_local_user_data", { confirmation: "delete-local-data" }],
];

describe("api", () => {
  it.each(table)("%s calls %s with its argument object", async (_name, call, cmd, expected) => {
    bridge.answer(cmd, null);
    await call();
    expect(bridge.calls).toHaveLength(1);
    const sent = bridge.calls[0]!;
    expect(sent.cmd).toBe(cmd);
    const args = { ...sent.args };
    if ("onEvent" in args) {
      expect(args.onEvent).toMatch(/^__CHANNEL__:\d+$/);
      args.onEvent = C;
    }
    expect(args).toEqual(expected);
    expect(Object.keys(args)).toEqual(Object.keys(expected));
  });

  it("passes failures on as they come", async () => {
    const busy = { code: "busy", message: "busy: a reply is already being generated" };
    bridge.fail("send_message", busy);
    const failure = await api.sendMessage("c", "hi", noop).catch((error: unknown) => error);
    expect(failure).toBe(busy);
    expect(toCommandError(failure)).toBe(busy);
    const refusal = await api.listTools().catch((error: unknown) => error);
    expect(toCommandError(refusal)).toEqual({ code: "error", message: "command list_tools not found" });
  });

  it("knows the shell by its marker and forms model keys", () => {
    expect(isInShell()).toBe(true);
    window.__ORVEK_SHELL__ = "yes" as never;
    expect(isInShell()).toBe(false);
    expect(modelKeyOf("qwen", "Q4_K_M")).toBe("qwen@Q4_K_M");
  });

  it("holds the same deletion token as the native side", () => {
    // Vitest runs in ui/.
    const header = readFileSync("../src/commands/privacy/local_data.hpp", "utf8");
    const native = /kDeleteConfirmationToken = "([^"]*)"/.exec(header)?.[1];
    expect(native).toBe(kDeleteConfirmationToken);
  });
});

describe("plug-in wrappers", () => {
  it.each([
    ["YesNo", "YesNo"],
    [{ ok: "Go", cancel: "Stop" }, { OkCancelCustom: ["Go", "Stop"] }],
    [{ yes: "Y", no: "N", cancel: "C" }, { YesNoCancelCustom: ["Y", "N", "C"] }],
    [{ ok: "Fine" }, { OkCustom: "Fine" }],
  ] as const)("encodes buttons %j", (buttons, encoded) => {
    expect(encodeButtons(buttons)).toEqual(encoded);
  });

  it("leaves out buttons that were not given", async () => {
    bridge.answer("plugin:dialog|message", "Ok");
    await messageDialog("Note", { title: "T", kind: "info" });
    expect(bridge.calls[0]!.args).toEqual({ message: "Note", title: "T", kind: "info" });
  });

  it.each([
    ["a custom ok label answered by it", { okLabel: "Remove" }, "Remove", { OkCancelCustom: ["Remove", "No"] }, true],
    ["a custom ok label answered No", { okLabel: "Remove" }, "No", { OkCancelCustom: ["Remove", "No"] }, false],
    ["plain Yes", "Title", "Yes", "YesNo", true],
    ["plain No", {}, "No", "YesNo", false],
    ["a custom cancel label, Yes", { cancelLabel: "Keep" }, "Yes", { OkCancelCustom: ["Yes", "Keep"] }, true],
  ] as const)("askDialog with %s", async (_name, options, chosen, buttons, answer) => {
    bridge.answer("plugin:dialog|message", chosen);
    expect(await askDialog("Sure?", options)).toBe(answer);
    expect(bridge.calls[0]!.args.buttons).toEqual(buttons);
  });

  it("confirms warnings with Yes and No and no title", async () => {
    bridge.answer("plugin:dialog|message", "Yes");
    expect(await confirmWarning("Delete?")).toBe(true);
    expect(bridge.calls[0]!.args).toEqual({ message: "Delete?", kind: "warning", buttons: "YesNo" });
  });

  it("freezes dialog options before the call", async () => {
    bridge.answer("plugin:dialog|open", ["/a", "/b"]).answer("plugin:dialog|save", null);
    const options = { multiple: true, filters: [{ name: "Files", extensions: ["pdf"] }] };
    expect(await openDialog(options)).toEqual(["/a", "/b"]);
    expect(Object.isFrozen(options)).toBe(true);
    expect(bridge.calls[0]!.args).toEqual({ options });
    expect(await saveDialog({ defaultPath: "orvek-backup.obak" })).toBeNull();
  });

  it("turns an update answer into a handle that installs and closes by its rid", async () => {
    bridge
      .answer("plugin:updater|check", { rid: 7, available: true, currentVersion: "0.1.1", version: "0.2.0", date: null, body: "notes", rawJson: {} })
      .answer("plugin:updater|download_and_install", null)
      .answer("plugin:resources|close", null);
    const handle = await checkForUpdate();
    expect(handle?.version).toBe("0.2.0");
    const events: unknown[] = [];
    await handle?.downloadAndInstall((event) => events.push(event));
    const channel = bridge.channelOf("plugin:updater|download_and_install");
    bridge.stream(channel, [{ event: "Started", data: {} }, { event: "Finished" }]);
    expect(events).toHaveLength(2);
    await handle?.close();
    expect(bridge.callsOf("plugin:resources|close")[0]!.args).toEqual({ rid: 7 });
    bridge.answer("plugin:updater|check", null);
    expect(await checkForUpdate()).toBeNull();
    await settle();
  });
});
