import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Assistant, InstalledModel } from "../../src/api";
import { assistant, conversation, defaultSettings, knowledgeDocument } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

const preset = (id: string, name: string, avatar: string): Assistant => ({ ...assistant(id, name, avatar), isPreset: true });
const custom: Assistant = {
  ...assistant("mine", "Travel planner", "🧳"),
  description: "Plans trips.",
  systemPrompt: "You are a travel planner. Ask the user about their budget first.",
  topP: 0.55,
  tools: ["web"],
  temperature: 0.3,
  maxTokens: 512,
  createdAt: 5,
  updatedAt: 6,
};
const roster = [preset("orvek", "Orvek", "✨"), preset("docs", "Docs", "📚"), custom];
const chatModel: InstalledModel = {
  key: "tiny@Q4", modelId: "tiny", quant: "Q4", name: "Tiny", kind: "chat", sizeBytes: 1, path: "/m/t.gguf", custom: false, readOnly: false,
};

// save_assistant answers the record as stored: a new one gets an id and times.
function storeAssistant({ assistant: sent }: Record<string, unknown>): Assistant {
  const record = sent as Assistant;
  return { ...record, id: record.id || "new-id", createdAt: record.createdAt || 100, updatedAt: 200 };
}

async function assistantsScreen(configure: (bridge: ScriptedBridge) => void = () => undefined) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("list_assistants", roster)
        .answer("list_installed_models", [chatModel])
        .answer("save_assistant", storeAssistant)
        .answer("delete_assistant", null)
        .answer("list_documents", [])
        .answer("supported_file_types", ["pdf", "txt"])
        .answer("plugin:dialog|open", ["/home/u/guide.pdf"])
        .answer("plugin:dialog|message", "Yes")
        .answer("create_conversation", conversation("N"));
      configure(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en" },
  );
  const { AssistantsPage } = await import("../../src/features/assistants/AssistantsPage");
  render(<AssistantsPage />);
  await act(settle);
  return started;
}

const card = (id: string) => document.querySelector(`[data-assistant-id="${id}"]`) as HTMLElement;
const dialog = () => screen.queryByRole("dialog") as HTMLElement | null;
const field = (label: string) => within(dialog() as HTMLElement).getByLabelText(label) as HTMLInputElement;
const saveButton = () => within(dialog() as HTMLElement).getByRole("button", { name: "Save" }) as HTMLButtonElement;

async function click(element: HTMLElement | null) {
  await act(async () => {
    fireEvent.click(element as HTMLElement);
    await settle();
  });
}

function type(element: HTMLElement, value: string) {
  act(() => {
    fireEvent.change(element, { target: { value } });
  });
}

describe("assistants screen", () => {
  it("lists the cards in the store's order; orvek has no delete, every other card has one", async () => {
    await assistantsScreen();
    expect([...document.querySelectorAll("[data-assistant-id]")].map((item) => (item as HTMLElement).dataset.assistantId)).toEqual(["orvek", "docs", "mine"]);
    expect(within(card("orvek")).queryByRole("button", { name: "Delete" })).toBeNull();
    expect(within(card("docs")).getByRole("button", { name: "Delete" })).toBeTruthy();
    expect(within(card("mine")).getByRole("button", { name: "Delete" })).toBeTruthy();
    expect(within(card("docs")).getByText("Built-in")).toBeTruthy();
    expect(within(card("mine")).queryByText("Built-in")).toBeNull();
  });

  it("deletes a preset only once the warning is confirmed, then reads the list again", async () => {
    const { bridge } = await assistantsScreen((b) => b.answer("plugin:dialog|message", "No"));
    await click(within(card("docs")).getByRole("button", { name: "Delete" }));
    expect(bridge.callsOf("plugin:dialog|message")[0]?.args).toMatchObject({ message: `Delete assistant "${isolated("Docs")}" and its files?`, kind: "warning" });
    expect(bridge.callsOf("delete_assistant")).toHaveLength(0);
    bridge.answer("plugin:dialog|message", "Yes").answer("list_assistants", [roster[0], custom]);
    await click(within(card("docs")).getByRole("button", { name: "Delete" }));
    expect(bridge.callsOf("delete_assistant")[0]?.args).toEqual({ id: "docs" });
    expect(card("docs")).toBeNull();
  });

  it("starts a chat with the assistant", async () => {
    const { bridge, store } = await assistantsScreen();
    await click(within(card("mine")).getByRole("button", { name: "Chat" }));
    expect(bridge.callsOf("create_conversation")[0]?.args).toEqual({ assistantId: "mine" });
    expect(store.getState().view).toBe("chat");
  });

  it("saves a new assistant from the template with its trimmed name and keeps the editor open with its id", async () => {
    const { bridge, store } = await assistantsScreen();
    await click(screen.getByRole("button", { name: "New assistant" }));
    expect(within(dialog() as HTMLElement).getByRole("heading").textContent).toBe("New assistant");
    expect(field("Avatar").value).toBe("🤖");
    expect(saveButton().disabled).toBe(true);
    type(field("Name"), "   ");
    expect(saveButton().disabled).toBe(true);
    type(field("Name"), "  Poet  ");
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")[0]?.args).toEqual({
      assistant: {
        id: "", name: "Poet", description: "", avatar: "🤖", systemPrompt: "", modelId: null, temperature: 0.7, topP: 0.9,
        maxTokens: 1024, useKnowledge: false, tools: [], isPreset: false, createdAt: 0, updatedAt: 0,
      },
    });
    expect(store.getState().toast).toBe("Assistant saved.");
    expect(dialog()).not.toBeNull();
    expect(field("Name").value).toBe("Poet");
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")[1]?.args).toMatchObject({ assistant: { id: "new-id", createdAt: 100 } });
    expect(dialog()).toBeNull();
  });

  it("with knowledge on asks to save first, then shows the files, and the second save closes", async () => {
    const { bridge } = await assistantsScreen();
    await click(screen.getByRole("button", { name: "New assistant" }));
    type(field("Name"), "Reader");
    await click(within(dialog() as HTMLElement).getByRole("switch"));
    expect(document.querySelector("[data-save-first]")?.textContent).toBe("Save the assistant first, then add files.");
    expect(document.querySelector("[data-assistant-files]")).toBeNull();
    await click(saveButton());
    expect(document.querySelector("[data-save-first]")).toBeNull();
    expect(document.querySelector('[data-assistant-files="new-id"]')).not.toBeNull();
    expect(bridge.callsOf("list_documents").at(-1)?.args).toEqual({ scope: { kind: "assistant", id: "new-id" } });
    expect(within(dialog() as HTMLElement).getByText("No files for this assistant yet.")).toBeTruthy();
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")[1]?.args).toMatchObject({ assistant: { id: "new-id", useKnowledge: true } });
    expect(dialog()).toBeNull();
  });

  it("edits an assistant: its fields, with topP and tools unchanged, and closes on save", async () => {
    const { bridge } = await assistantsScreen();
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    expect(within(dialog() as HTMLElement).getByRole("heading").textContent).toBe("Edit assistant");
    const slider = field("Creativity (0.3)");
    expect(slider.getAttribute("aria-valuetext")).toBe("0.3");
    type(slider, "1.2000000000000002");
    expect(field("Creativity (1.2)")).toBe(slider);
    type(within(dialog() as HTMLElement).getByLabelText("Model"), "tiny@Q4");
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")[0]?.args).toEqual({ assistant: { ...custom, temperature: 1.2, modelId: "tiny@Q4" } });
    expect(dialog()).toBeNull();
  });

  it("lists the chat models for the assistant, the empty entry storing null", async () => {
    const { bridge } = await assistantsScreen((b) => b.answer("list_assistants", [{ ...custom, modelId: "tiny@Q4" }]));
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    const picker = within(dialog() as HTMLElement).getByLabelText("Model") as HTMLSelectElement;
    expect([...picker.options].map((option) => [option.value, option.textContent])).toEqual([["", "Default model"], ["tiny@Q4", "Tiny (Q4)"]]);
    type(picker, "");
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")[0]?.args).toMatchObject({ assistant: { modelId: null } });
  });

  it("keeps the editor open with the form as typed when saving fails", async () => {
    const { bridge, store } = await assistantsScreen((b) => b.fail("save_assistant", { code: "db", message: "database: disk full" }));
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    type(field("Name"), "Planner two");
    await click(saveButton());
    expect(bridge.callsOf("save_assistant")).toHaveLength(1);
    expect(dialog()).not.toBeNull();
    expect(field("Name").value).toBe("Planner two");
    expect(saveButton().disabled).toBe(false);
    expect(store.getState().toast).toBeNull();
  });

  it.each([
    ["", 0],
    ["100.5", 100],
    ["-3.7", -3],
    ["1e3", 1000],
    ["1e400", 0],
    ["1e20", 2 ** 53],
  ])("a reply length typed as %j is saved as %j", async (text, sent) => {
    const { bridge } = await assistantsScreen();
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    type(field("Reply length (tokens)"), text);
    await click(saveButton());
    expect((bridge.callsOf("save_assistant")[0]?.args.assistant as Assistant).maxTokens).toBe(sent);
  });

  it("keeps at most four characters of an avatar, never half of one", async () => {
    await assistantsScreen();
    await click(screen.getByRole("button", { name: "New assistant" }));
    type(field("Avatar"), "a🤖🤖🤖🤖🤖");
    expect(field("Avatar").value).toBe("a🤖🤖🤖");
  });

  it("previews the starter prompts of a custom assistant only", async () => {
    await assistantsScreen();
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    const preview = () => document.querySelector("[data-starter-preview]") as HTMLElement | null;
    expect([...(preview() as HTMLElement).querySelectorAll("li")].map((item) => item.textContent)).toEqual([
      "Ask me about their budget first",
      "Help me as travel planner",
      "What do you need to know before you start?",
      "Start with a short example of your own",
    ]);
    type(within(dialog() as HTMLElement).getByLabelText("Instructions"), "  ");
    expect(within(preview() as HTMLElement).getByText("Write the instructions to see what a user can ask.")).toBeTruthy();
    await click(within(dialog() as HTMLElement).getAllByRole("button", { name: "Close" }).at(-1) as HTMLElement);

    await click(within(card("docs")).getByRole("button", { name: "Edit" }));
    expect(preview()).toBeNull();
  });
});

describe("assistant files", () => {
  async function filesOf(configure: (bridge: ScriptedBridge) => void = () => undefined) {
    const started = await assistantsScreen((b) => {
      b.answer("list_assistants", [{ ...custom, useKnowledge: true }]).answer("list_documents", [knowledgeDocument("old", { assistantId: "mine" })]);
      configure(b);
    });
    await click(within(card("mine")).getByRole("button", { name: "Edit" }));
    return { ...started, section: document.querySelector('[data-assistant-files="mine"]') as HTMLElement };
  }

  it("uploads for the assistant with the indexing count in the button, toasting deferred and failed indexing", async () => {
    const { bridge, store, section } = await filesOf((b) => b.hold("add_documents"));
    const button = () => within(section).getByRole("button", { name: /Upload files|Indexing chunks/ }) as HTMLButtonElement;
    await click(button());
    expect(bridge.callsOf("add_documents")[0]?.args).toMatchObject({ paths: ["/home/u/guide.pdf"], assistantId: "mine", conversationId: null });
    expect(bridge.callsOf("plugin:dialog|open")[0]?.args).toMatchObject({ options: { multiple: true, filters: [{ name: "Documents", extensions: ["pdf", "txt"] }] } });
    expect([button().disabled, button().textContent]).toEqual([true, "Upload files"]);

    const channel = bridge.channelOf("add_documents");
    const added = knowledgeDocument("old", { assistantId: "mine", name: "renamed.pdf", embeddedCount: 0 });
    act(() => bridge.push(channel, { index: 0, message: { type: "document", document: added } }));
    expect([...section.querySelectorAll("[data-document-id]")]).toHaveLength(1);
    expect(section.querySelector("bdi")?.textContent).toBe("renamed.pdf");
    act(() => bridge.push(channel, { index: 1, message: { type: "embedding", done: 32 } }));
    expect(button().textContent).toBe("Indexing chunks: 32");
    act(() => bridge.push(channel, { index: 2, message: { type: "embeddingError", message: "embedding_deferred" } }));
    expect(store.getState().toast).toBe("A reply is using memory, so semantic indexing will wait. Keyword search still works.");
    act(() => bridge.push(channel, { index: 3, message: { type: "embeddingError", message: "embedding_deferred: later" } }));
    expect(store.getState().toast).toBe("Semantic indexing failed; keyword search will be used.");

    await act(async () => {
      bridge.pending("add_documents")[0]!.resolve([added]);
      await settle();
    });
    expect([button().disabled, button().textContent]).toEqual([false, "Upload files"]);
    expect(bridge.callsOf("list_documents").map((call) => call.args)).toEqual([
      { scope: { kind: "assistant", id: "mine" } },
      { scope: { kind: "assistant", id: "mine" } },
    ]);
  });

  it("toasts a failed import's message, and deletes a file without asking", async () => {
    const { bridge, store, section } = await filesOf((b) => b.fail("add_documents", { code: "io", message: "io: permission denied" }));
    await click(within(section).getByRole("button", { name: "Upload files" }));
    expect(store.getState().toast).toBe("io: permission denied");
    bridge.answer("list_documents", []).answer("delete_document", null);
    await click(within(section).getByRole("button", { name: "Delete" }));
    expect(bridge.callsOf("delete_document")[0]?.args).toEqual({ id: "old" });
    expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(within(section).getByText("No files for this assistant yet.")).toBeTruthy();
  });
});
