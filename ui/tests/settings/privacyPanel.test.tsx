import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { PrivacyStatus } from "../../src/api";
import { assistant, conversation, defaultSettings } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";

const kSave = "plugin:dialog|save";
const kOpen = "plugin:dialog|open";
const filters = [{ name: "Orvek", extensions: ["obak"] }];

function privacy(fields: Partial<PrivacyStatus> = {}): PrivacyStatus {
  return { databaseEncrypted: true, profileId: "test", storageLabel: "test-profile", appDataBytes: 2048, lastBackupAt: "", ...fields };
}

async function panel(configure: (bridge: ScriptedBridge) => void = () => undefined, language = "en") {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("get_privacy_status", privacy())
        .answer(kSave, "/home/user/orvek-backup.obak")
        .answer(kOpen, "/home/user/orvek-backup.obak")
        .answer("create_local_backup", "1700000000000")
        .answer("restore_local_backup", null)
        .answer("delete_local_user_data", null)
        .answer("list_conversations", [conversation("A", "Kept"), conversation("B", "Other")])
        .answer("get_messages", []);
      configure(bridge);
    },
    { ...defaultSettings, onboarded: "true", language },
  );
  const { PrivacyPanel } = await import("../../src/features/settings/PrivacyPanel");
  const view = render(<PrivacyPanel />);
  await act(settle);
  return { ...started, view };
}

const statusText = () => document.querySelector("[data-privacy-status]")?.textContent ?? null;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const password = () => screen.getByLabelText("Backup password") as HTMLInputElement;
const deleteField = () => screen.getByLabelText("Delete chats and imported copies") as HTMLInputElement;

async function type(input: HTMLInputElement, value: string) {
  await act(async () => fireEvent.change(input, { target: { value } }));
}

async function click(name: string) {
  await act(async () => fireEvent.click(button(name)));
  await act(settle);
}

async function tickReplace() {
  await act(async () => fireEvent.click(screen.getByLabelText("Replace the conversations in this profile")));
}

describe("privacy status", () => {
  it.each([
    ["windows-app-data", "Storage: Linux application data for Orvek"],
    ["development-profile", "Storage: Development profile"],
    ["test-profile", "Storage: Test profile"],
    ["somewhere-new", "Storage: Storage"],
  ])("names the storage label %s", async (storageLabel, line) => {
    await panel((bridge) => bridge.answer("get_privacy_status", privacy({ storageLabel })));
    expect(statusText()).toContain(line);
  });

  it.each([
    ["", false],
    [null, false],
    ["abc", false],
    ["1700000000000", true],
    [1700000000000, true],
  ])("the last backup %j shows a date: %s", async (lastBackupAt, dated) => {
    await panel((bridge) => bridge.answer("get_privacy_status", privacy({ lastBackupAt: lastBackupAt as string })));
    const text = statusText() ?? "";
    expect(text.includes("No backup has been created in this profile.")).toBe(!dated);
    expect(/Last backup: .*2023/.test(text)).toBe(dated);
  });

  it("shows the encryption state, the size and the storage only once a status arrived", async () => {
    const { bridge } = await panel((bridge) => bridge.hold("get_privacy_status"));
    expect(statusText()).toBeNull();
    expect(screen.queryByText(/without encryption/)).toBeNull();
    await act(async () => bridge.pending("get_privacy_status")[0]!.resolve(privacy({ databaseEncrypted: false })));
    expect(statusText()).toContain("This database is still stored without encryption.");
    expect(statusText()).toContain("App data on this profile: 2 KB");
    document.body.innerHTML = "";

    await panel((bridge) => bridge.fail("get_privacy_status", { code: "db", message: "db: locked" }));
    expect(statusText()).toBeNull();
    expect(screen.queryByText(/encryption/)).toBeNull();
  });

  it("lists the six disclosures in order", async () => {
    await panel();
    const items = [...document.querySelectorAll("[data-disclosures] li")].map((item) => item.textContent);
    expect(items).toHaveLength(6);
    expect(items[0]).toMatch(/^Replies are generated on this computer/);
    expect(items[5]).toMatch(/^Backups you already made/);
  });

  it("keeps the password hidden and unremembered, and ties the deletion field to its label and hint", async () => {
    await panel();
    expect([password().type, password().autocomplete]).toEqual(["password", "off"]);
    expect(deleteField().autocomplete).toBe("off");
    const hint = document.getElementById(deleteField().getAttribute("aria-describedby") ?? "");
    expect(hint?.textContent).toMatch(/^Type DELETE to confirm/);
  });
});

describe("backup", () => {
  it("refuses a password of blanks before any dialog", async () => {
    const { bridge, store } = await panel();
    await type(password(), "   ");
    await click("Create backup");
    expect(store.getState().toast).toBe("A password is required.");
    expect(bridge.callsOf(kSave)).toHaveLength(0);
  });

  it("sends the password as typed to the chosen file, then clears it and reloads the status", async () => {
    const { bridge, store } = await panel();
    await type(password(), "  secret  ");
    await click("Create backup");
    expect(bridge.callsOf(kSave)[0]!.args).toEqual({ options: { defaultPath: "orvek-backup.obak", filters } });
    expect(bridge.callsOf("create_local_backup")[0]!.args).toEqual({ path: "/home/user/orvek-backup.obak", passphrase: "  secret  " });
    expect(store.getState().toast).toBe("The encrypted backup was created.");
    expect(password().value).toBe("");
    expect(bridge.callsOf("get_privacy_status")).toHaveLength(2);
  });

  it("ends quietly when no file is chosen", async () => {
    const { bridge, store } = await panel((bridge) => bridge.answer(kSave, null));
    await type(password(), "secret");
    await click("Create backup");
    expect(bridge.callsOf("create_local_backup")).toHaveLength(0);
    expect(store.getState().toast).toBeNull();
    expect(password().value).toBe("secret");
  });

  it("disables the three actions and spins on its own button while it works", async () => {
    const { bridge } = await panel((bridge) => bridge.hold("create_local_backup"));
    await type(password(), "secret");
    await click("Create backup");
    for (const name of ["Create backup", "Restore from a backup…", "Delete chats and imported copies"]) {
      expect(button(name).disabled).toBe(true);
    }
    expect(button("Create backup").querySelector(".animate-spin")).not.toBeNull();
    await act(async () => bridge.pending("create_local_backup")[0]!.resolve("1"));
    await act(settle);
    expect(button("Create backup").disabled).toBe(false);
    expect(button("Create backup").querySelector(".animate-spin")).toBeNull();
  });

  it.each([
    ["invalid_password", "That password did not open the backup. Your conversations were left as they are."],
    ["backup_inside_profile", "Choose a folder outside Orvek's application data. The backup was not written into the profile."],
    ["something_new", "Something went wrong."],
  ])("a failure with code %s toasts its text, not its message", async (code, text) => {
    const { store } = await panel((bridge) => bridge.fail("create_local_backup", { code, message: `${code}: raw detail` }));
    await type(password(), "secret");
    await click("Create backup");
    expect(store.getState().toast).toBe(text);
    expect(password().value).toBe("secret");
  });
});

describe("restore", () => {
  it("needs a password, then the ticked confirmation, before any dialog", async () => {
    const { bridge, store } = await panel();
    await click("Restore from a backup…");
    expect(store.getState().toast).toBe("A password is required.");
    await type(password(), "secret");
    await click("Restore from a backup…");
    expect(store.getState().toast).toBe("Restore did not replace your current conversations.");
    expect(bridge.callsOf(kOpen)).toHaveLength(0);
  });

  it.each([
    ["a reply streams", true, { streaming: { conversationId: "A", content: "", reasoning: "", stage: null, citations: [], webQuery: null } }],
    ["a download runs", true, { downloads: { "m@Q": { stage: "downloading", downloaded: 0, total: 0, bytesPerSec: 0 } } }],
    ["a download verifies", true, { downloads: { "m@Q": { stage: "verifying", downloaded: 1, total: 1, bytesPerSec: 0 } } }],
    ["a download failed", false, { downloads: { "m@Q": { stage: "error", downloaded: 0, total: 0, bytesPerSec: 0, error: "x" } } }],
  ] as const)("is disabled while %s: %s", async (_name, disabled, state) => {
    const { store } = await panel();
    act(() => store.setState(state as never));
    expect(button("Restore from a backup…").disabled).toBe(disabled);
    expect(button("Create backup").disabled).toBe(false);
  });

  it("replaces the data from one chosen file, then no conversation is open and the lists are reloaded", async () => {
    const { bridge, store } = await panel();
    await act(() => store.getState().openConversation("A"));
    act(() => store.setState({ conversations: [], assistants: [] }));
    bridge.answer("list_assistants", [assistant("orvek", "Orvek"), assistant("mine", "Mine")]);
    await type(password(), " secret");
    await tickReplace();
    await click("Restore from a backup…");
    expect(bridge.callsOf(kOpen)[0]!.args).toEqual({ options: { multiple: false, filters } });
    expect(bridge.callsOf("restore_local_backup")[0]!.args).toEqual({
      path: "/home/user/orvek-backup.obak",
      passphrase: " secret",
      confirmReplace: true,
    });
    const state = store.getState();
    expect(state.toast).toBe("Restore finished. The previous copy was kept beside it.");
    expect([state.activeId, state.messages]).toEqual([null, []]);
    expect(state.conversations.map((item) => item.id)).toEqual(["A", "B"]);
    expect(state.assistants.map((item) => item.id)).toEqual(["orvek", "mine"]);
    expect(password().value).toBe("");
    expect((screen.getByLabelText("Replace the conversations in this profile") as HTMLInputElement).checked).toBe(false);
    expect(bridge.callsOf("get_privacy_status")).toHaveLength(2);
  });

  it.each([
    ["nothing chosen", null],
    ["several files", ["/a.obak", "/b.obak"]],
  ])("goes no further with %s", async (_name, answer) => {
    const { bridge } = await panel((bridge) => bridge.answer(kOpen, answer));
    await type(password(), "secret");
    await tickReplace();
    await click("Restore from a backup…");
    expect(bridge.callsOf("restore_local_backup")).toHaveLength(0);
  });

  it("toasts a wrong password by its text and keeps what was typed", async () => {
    const { store } = await panel((bridge) =>
      bridge.fail("restore_local_backup", { code: "invalid_password", message: "invalid_password: invalid_password" }),
    );
    await type(password(), "wrong");
    await tickReplace();
    await click("Restore from a backup…");
    expect(store.getState().toast).toBe("That password did not open the backup. Your conversations were left as they are.");
    expect(password().value).toBe("wrong");
  });
});

describe("delete all", () => {
  it.each([
    ["en", "حذف"],
    ["ar", "DELETE"],
  ])("in %s the other language's word %s deletes nothing", async (language, word) => {
    const { bridge, store } = await panel(() => undefined, language);
    const field = document.querySelector("[data-privacy-panel] input:not([type=password]):not([type=checkbox])") as HTMLInputElement;
    await type(field, word);
    const deleteButton = [...document.querySelectorAll("[data-privacy-panel] button")].at(-1) as HTMLButtonElement;
    await act(async () => fireEvent.click(deleteButton));
    await act(settle);
    expect(store.getState().toast).toBe(language === "en" ? "Nothing was deleted." : "لم يُحذف شيء.");
    expect(bridge.callsOf("delete_local_user_data")).toHaveLength(0);
  });

  it("deletes with the trimmed word, then no conversation is open and the lists are reloaded", async () => {
    const { bridge, store } = await panel();
    await act(() => store.getState().openConversation("A"));
    bridge.answer("list_conversations", []);
    await type(deleteField(), "  DELETE ");
    await click("Delete chats and imported copies");
    expect(bridge.callsOf("delete_local_user_data")[0]!.args).toEqual({ confirmation: "delete-local-data" });
    const state = store.getState();
    expect(state.toast).toBe("Chats and imported copies were removed from this profile.");
    expect([state.activeId, state.conversations]).toEqual([null, []]);
    expect(bridge.callsOf("list_assistants")).toHaveLength(2);
    expect(deleteField().value).toBe("");
    expect(bridge.callsOf("get_privacy_status")).toHaveLength(2);
  });
});
