import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Conversation } from "../../src/api";
import { assistant, conversation, defaultSettings } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";

const conversations: Conversation[] = [
  { ...conversation("A", "xaby notes"), assistantId: "helper" },
  { ...conversation("B", "Budget"), assistantId: null },
  { ...conversation("C", ""), assistantId: "gone" },
  conversation("D", "ملاحظات الاجتماع"),
];

async function sidebar(configure: (bridge: ScriptedBridge) => void = () => undefined) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("list_conversations", conversations)
        .answer("list_assistants", [assistant("orvek", "Orvek"), assistant("helper", "Helper", "🧭")])
        .answer("get_messages", [])
        .answer("rename_conversation", null)
        .answer("delete_conversation", null);
      configure(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en" },
  );
  render(<started.Sidebar />);
  await act(settle);
  return started;
}

const row = (id: string) => document.querySelector(`[data-conversation-id="${id}"]`) as HTMLElement;
const titles = () => [...document.querySelectorAll("[data-conversation-id] [data-title]")].map((item) => item.textContent);

describe("sidebar", () => {
  it("lists rows with their assistant's avatar, untitled rows by the text, titles in their own direction", async () => {
    await sidebar();
    expect(row("A").querySelector("[aria-hidden]")?.textContent).toBe("🧭");
    expect(row("B").querySelector("[aria-hidden]")?.textContent).toBe("💬"); // assistant deleted
    expect(row("C").querySelector("[aria-hidden]")?.textContent).toBe("💬"); // not in the list
    expect(row("D").querySelector("img")?.getAttribute("src")).toBe("/brand/logos/orvek-mark.svg");
    expect(within(row("C")).getByText("Untitled chat")).toBeTruthy();
    expect(within(row("D")).getByText("ملاحظات الاجتماع").getAttribute("dir")).toBe("rtl");
  });

  it.each([
    ["AB", ["xaby notes"]],
    ["  bud ", ["Budget"]],
    ["ملاحظات", ["ملاحظات الاجتماع"]],
    ["", ["xaby notes", "Budget", "Untitled chat", "ملاحظات الاجتماع"]],
  ])("filters by %j", async (search, shown) => {
    await sidebar();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search chats…" }), { target: { value: search } });
    expect(titles()).toEqual(shown);
  });

  it("says so when nothing matches", async () => {
    await sidebar();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "zzz" } });
    expect(screen.getByText("No chats")).toBeTruthy();
  });

  it("opens a row on click but never from its rename or delete buttons, and highlights it only on the chat screen", async () => {
    const { bridge, store } = await sidebar((b) => b.hold("plugin:dialog|message"));
    fireEvent.click(within(row("B")).getByRole("button", { name: "Rename" }));
    fireEvent.click(within(row("A")).getByRole("button", { name: "Delete" }));
    await act(settle);
    expect(store.getState().activeId).toBeNull();
    // a click inside a row in rename mode does not open it either
    fireEvent.click(within(row("B")).getByRole("textbox"));
    await act(settle);
    expect(bridge.callsOf("get_messages")).toEqual([]);

    await act(async () => fireEvent.click(within(row("D")).getByText("ملاحظات الاجتماع")));
    expect(store.getState().activeId).toBe("D");
    const current = () => row("D").querySelector("[aria-current]");
    expect(current()).not.toBeNull();
    act(() => store.getState().setView("settings"));
    expect(current()).toBeNull();
    expect(screen.getByRole("button", { name: "Settings" }).getAttribute("aria-current")).toBe("page");
  });

  it("renames with the trimmed text on Enter or save; blanks, Escape and cancel only leave", async () => {
    const { bridge } = await sidebar();
    const rename = (id: string) => fireEvent.click(within(row(id)).getByRole("button", { name: "Rename" }));

    rename("B");
    const field = within(row("B")).getByRole("textbox") as HTMLInputElement;
    expect([field.value, document.activeElement]).toEqual(["Budget", field]);
    fireEvent.change(field, { target: { value: "   " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(within(row("B")).queryByRole("textbox")).toBeNull();

    rename("B");
    fireEvent.change(within(row("B")).getByRole("textbox"), { target: { value: "Dropped" } });
    fireEvent.keyDown(within(row("B")).getByRole("textbox"), { key: "Escape" });
    rename("B");
    fireEvent.change(within(row("B")).getByRole("textbox"), { target: { value: "Dropped too" } });
    fireEvent.click(within(row("B")).getByRole("button", { name: "Cancel" }));
    expect(bridge.callsOf("rename_conversation")).toEqual([]);

    rename("B");
    fireEvent.change(within(row("B")).getByRole("textbox"), { target: { value: "  Trip budget " } });
    await act(async () => {
      fireEvent.keyDown(within(row("B")).getByRole("textbox"), { key: "Enter" });
      await settle();
    });
    rename("A");
    fireEvent.change(within(row("A")).getByRole("textbox"), { target: { value: "Saved by button" } });
    await act(async () => {
      fireEvent.click(within(row("A")).getByRole("button", { name: "Save" }));
      await settle();
    });
    expect(bridge.callsOf("rename_conversation").map((call) => call.args)).toEqual([
      { id: "B", title: "Trip budget" },
      { id: "A", title: "Saved by button" },
    ]);
    expect(within(row("A")).queryByRole("textbox")).toBeNull();
  });

  it("stays in rename mode when the rename fails", async () => {
    await sidebar((b) => b.fail("rename_conversation", { code: "db", message: "db: locked" }));
    fireEvent.click(within(row("B")).getByRole("button", { name: "Rename" }));
    fireEvent.change(within(row("B")).getByRole("textbox"), { target: { value: "New" } });
    await act(async () => {
      fireEvent.keyDown(within(row("B")).getByRole("textbox"), { key: "Enter" });
      await settle();
    });
    expect((within(row("B")).getByRole("textbox") as HTMLInputElement).value).toBe("New");
  });

  it.each([
    ["Yes", ["B"]],
    ["No", []],
  ])("deletes after the warning only when answered %s", async (answer, deleted) => {
    const { bridge, store } = await sidebar((b) => b.answer("plugin:dialog|message", answer));
    await act(async () => {
      fireEvent.click(within(row("B")).getByRole("button", { name: "Delete" }));
      await settle();
    });
    expect(bridge.callsOf("plugin:dialog|message")[0]!.args).toMatchObject({
      message: "Delete this chat with its messages and attached files?",
      kind: "warning",
    });
    expect(bridge.callsOf("delete_conversation").map((call) => call.args.id)).toEqual(deleted);
    expect(store.getState().conversations.some((item) => item.id === "B")).toBe(deleted.length === 0);
  });

  it("starts a new chat at once, without an assistant, and switches screens from the navigation", async () => {
    const { bridge, store } = await sidebar((b) => b.answer("create_conversation", conversation("N")));
    act(() => store.getState().setView("models"));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "New chat" }));
      await settle();
    });
    expect(bridge.callsOf("create_conversation")[0]!.args).toEqual({ assistantId: null });
    expect([store.getState().activeId, store.getState().view]).toEqual(["N", "chat"]);
    for (const [label, view] of [
      ["Assistants", "assistants"],
      ["Files & knowledge", "knowledge"],
      ["Models", "models"],
      ["Settings", "settings"],
    ]) {
      fireEvent.click(screen.getByRole("button", { name: label }));
      expect(store.getState().view).toBe(view);
    }
  });

  it("marks the row whose reply is streaming", async () => {
    const { store } = await sidebar();
    act(() =>
      store.setState({ streaming: { conversationId: "A", content: "", reasoning: "", stage: null, citations: [], webQuery: null } }),
    );
    expect(row("A").querySelector("[data-replying]")).not.toBeNull();
    expect(row("B").querySelector("[data-replying]")).toBeNull();
  });
});
