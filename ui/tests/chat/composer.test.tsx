import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Document } from "../../src/api";
import { conversation, defaultSettings } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

function document_(id: string, name: string, status: Document["status"] = "ready", error: string | null = null): Document {
  return {
    id,
    name,
    path: `/home/u/${name}`,
    mime: "text/plain",
    sizeBytes: 10,
    assistantId: null,
    conversationId: "A",
    status,
    error,
    chunkCount: 1,
    embeddedCount: 0,
    createdAt: 1,
  };
}

async function composer(configure: (bridge: ScriptedBridge) => void = () => undefined) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("list_conversations", [conversation("A", "First"), conversation("B", "Second")])
        .answer("get_messages", [])
        .answer("list_documents", [])
        .hold("send_message")
        .answer("stop_generation", true);
      configure(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en" },
  );
  render(<started.ChatView />);
  await act(settle);
  const input = screen.getByRole("textbox", { name: "Type a message… (Shift+Enter for a new line)" }) as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(input, { target: { value: text } });
  const press = async (init: KeyboardEventInit & { keyCode?: number }) => {
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter", ...init });
      await settle();
    });
  };
  return { ...started, input, type, press };
}

describe("composer", () => {
  it.each([
    ["Enter", {}, true],
    ["Shift+Enter", { shiftKey: true }, false],
    ["Enter while composing", { isComposing: true }, false],
    ["the Enter that ends a composition (keyCode 229)", { keyCode: 229 }, false],
  ])("%s sends: %s", async (_name, init, sends) => {
    const { bridge, store, input, type, press } = await composer();
    await act(() => store.getState().openConversation("A"));
    type("  مرحبا  ");
    await press(init);
    expect(bridge.callsOf("send_message").map((call) => call.args.content)).toEqual(sends ? ["مرحبا"] : []);
    expect(input.value).toBe(sends ? "" : "  مرحبا  ");
  });

  it("never sends blanks, and disables send until there is text", async () => {
    const { bridge, store, type, press } = await composer();
    await act(() => store.getState().openConversation("A"));
    type(" \n\t \n");
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
    await press({});
    expect(bridge.callsOf("send_message")).toEqual([]);
  });

  it("keeps its text across a conversation switch and takes the focus on each", async () => {
    const { store, input, type } = await composer();
    await act(() => store.getState().openConversation("A"));
    type("half a thought");
    input.blur();
    await act(() => store.getState().openConversation("B"));
    expect(input.value).toBe("half a thought");
    expect(document.activeElement).toBe(input);
  });

  it("turns send into stop while a reply is live here, and gives the focus back after sending", async () => {
    const { bridge, store, input, type, press } = await composer();
    await act(() => store.getState().openConversation("A"));
    type("question");
    await press({});
    expect(document.activeElement).toBe(input);
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
      await settle();
    });
    expect(bridge.callsOf("stop_generation")[0]!.args).toEqual({ conversationId: "A" });
    await act(() => store.getState().openConversation("B"));
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
  });

  it("switches web search for the open conversation, or as the draft without one", async () => {
    const { bridge, store } = await composer((b) => b.answer("set_conversation_web_search", null));
    const toggle = screen.getByRole("button", { name: "Web search" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await act(async () => fireEvent.click(toggle));
    expect([store.getState().draftWebSearch, toggle.getAttribute("aria-pressed")]).toEqual([true, "true"]);
    expect(bridge.callsOf("set_conversation_web_search")).toEqual([]);
    await act(() => store.getState().openConversation("A"));
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await act(async () => fireEvent.click(toggle));
    expect(bridge.callsOf("set_conversation_web_search")[0]!.args).toEqual({ id: "A", enabled: true });
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the open conversation's files and removes one without asking", async () => {
    const { bridge, store } = await composer((b) =>
      b
        .answer("list_documents", [document_("d1", "notes.txt"), document_("d2", "scan.pdf", "error", "no_text: nothing to read")])
        .answer("delete_document", null),
    );
    await act(() => store.getState().openConversation("A"));
    expect(bridge.callsOf("list_documents")[0]!.args).toEqual({ scope: { kind: "conversation", id: "A" } });
    const failed = screen.getByText("scan.pdf").closest("[data-status]") as HTMLElement;
    expect([failed.dataset.status, failed.title]).toEqual(["error", "no_text: nothing to read"]);
    await act(async () => {
      fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]!);
      await settle();
    });
    expect(bridge.callsOf("delete_document")[0]!.args).toEqual({ id: "d1" });
    expect(bridge.callsOf("plugin:dialog|message")).toEqual([]);
    expect(screen.queryByText("notes.txt")).toBeNull();
  });

  it("attaches to a new conversation that keeps the web-search choice, toasting a file that failed", async () => {
    const added = document_("d9", "broken.docx", "error", "parse_failed: bad zip");
    const { bridge, store } = await composer((b) =>
      b
        .answer("supported_file_types", ["pdf", "docx", "txt", "md", "markdown", "csv", "json"])
        .answer("plugin:dialog|open", ["/home/u/broken.docx"])
        .answer("create_conversation", conversation("N"))
        .answer("set_conversation_web_search", null)
        .hold("add_documents"),
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Web search" })));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
      await settle(30);
    });
    expect(bridge.callsOf("plugin:dialog|open")[0]!.args).toEqual({
      options: { multiple: true, filters: [{ name: "Documents", extensions: ["pdf", "docx", "txt", "md", "markdown", "csv", "json"] }] },
    });
    expect(store.getState().activeId).toBe("N");
    expect(store.getState().conversations[0]!.webSearch).toBe(true);
    const call = bridge.pending("add_documents")[0]!;
    expect(call.args).toMatchObject({ paths: ["/home/u/broken.docx"], assistantId: null, conversationId: "N" });
    expect(screen.getByText("Processing…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Attach files" }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => {
      bridge.push(bridge.channelOf("add_documents"), { index: 0, message: { type: "document", document: added } });
      bridge.answer("list_documents", [added]);
      call.resolve([added]);
      await settle(30);
    });
    expect(store.getState().toast).toBe(`Could not process ${isolated("broken.docx")}`);
    expect((screen.getByText("broken.docx").closest("[data-status]") as HTMLElement).dataset.status).toBe("error");
    expect(screen.queryByText("Processing…")).toBeNull();
    expect(bridge.callsOf("list_documents").at(-1)!.args).toEqual({ scope: { kind: "conversation", id: "N" } });
  });

  it("ends quietly when nothing is chosen, and toasts a failing import", async () => {
    const { bridge, store } = await composer((b) =>
      b.answer("supported_file_types", ["txt"]).answer("plugin:dialog|open", null).fail("add_documents", { code: "io", message: "io: disk full" }),
    );
    await act(() => store.getState().openConversation("A"));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
      await settle(30);
    });
    expect(bridge.callsOf("add_documents")).toEqual([]);
    bridge.answer("plugin:dialog|open", ["/tmp/a.txt"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
      await settle(30);
    });
    expect(store.getState().toast).toBe("io: disk full");
    expect((screen.getByRole("button", { name: "Attach files" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
