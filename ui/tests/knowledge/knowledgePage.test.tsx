import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Assistant, CatalogModel, Document, InstalledModel } from "../../src/api";
import { assistant, catalog, conversation, defaultSettings, knowledgeDocument as doc } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

const embedModel: CatalogModel = {
  id: "tiny-embed",
  kind: "embedding",
  name: "Tiny embed",
  nameAr: "",
  description: "",
  descriptionAr: "",
  family: "bert",
  paramsB: 0.1,
  contextLength: 512,
  recommendedCtx: 512,
  license: "MIT",
  homepage: "",
  status: "default",
  tags: [],
  files: [{ quant: "Q8_0", url: "http://127.0.0.1/e.gguf", sizeBytes: 3 * 1024 * 1024, sha256: "", minRamGb: 1 }],
};

const embedder: InstalledModel = {
  key: "tiny-embed@Q8_0", modelId: "tiny-embed", quant: "Q8_0", name: "Tiny embed", kind: "embedding",
  sizeBytes: 1, path: "/m/e.gguf", custom: false, readOnly: false,
};

const presets: Assistant[] = [assistant("orvek", "Orvek"), assistant("writer", "Writer", "🖋️"), assistant("docs", "Docs", "📚")];

interface Setup {
  documents?: Document[];
  withEmbedder?: boolean;
  assistants?: Assistant[];
  configure?(bridge: ScriptedBridge): void;
}

async function knowledgeScreen({ documents = [], withEmbedder = false, assistants = presets, configure }: Setup = {}) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("list_assistants", assistants)
        .answer("list_conversations", [conversation("C1", "Trip plan"), conversation("C2", "")])
        .answer("get_catalog", { ...catalog(), models: [embedModel] })
        .answer("list_installed_models", withEmbedder ? [embedder] : [])
        .answer("list_documents", documents)
        .answer("supported_file_types", ["pdf", "docx", "txt", "md", "markdown", "csv", "json"])
        .answer("plugin:dialog|open", ["/home/u/a.pdf", "/home/u/b.txt"])
        .answer("delete_document", null);
      configure?.(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en" },
  );
  const { KnowledgePage } = await import("../../src/features/knowledge/KnowledgePage");
  const view = render(<KnowledgePage />);
  await act(settle);
  return { ...started, view };
}

const row = (id: string) => document.querySelector(`[data-document-id="${id}"]`) as HTMLElement;
const facts = (id: string) => row(id).querySelector("[data-document-facts]")?.textContent;
const owners = () => [...document.querySelectorAll("[data-document-list] > li")].map((item) => item.querySelector("[data-owner]")?.textContent ?? "");
const reindexCard = () => document.querySelector("[data-reindex-card]");
const embedderCard = () => document.querySelector("[data-embedder-card]") as HTMLElement | null;

async function click(element: HTMLElement | null) {
  await act(async () => {
    fireEvent.click(element as HTMLElement);
    await settle();
  });
}

describe("document rows", () => {
  it.each([
    [10, 4, true, true],
    [10, 0, true, true],
    [10, 10, false, false],
    [0, 0, false, false],
  ])("%i chunks with %i embedded: keyword-only mark %s, re-index card with an embedding model %s", async (chunkCount, embeddedCount, mark, card) => {
    await knowledgeScreen({ documents: [doc("a", { chunkCount, embeddedCount })], withEmbedder: true });
    const suffix = mark ? " · Keyword search only" : "";
    expect(facts("a")).toBe(`2 KB · ${chunkCount} chunks${suffix}`);
    expect(reindexCard() !== null).toBe(card);
    expect(embedderCard()).toBeNull();
  });

  it("without an embedding model offers the file-search model and never the re-index card", async () => {
    await knowledgeScreen({ documents: [doc("a", { embeddedCount: 0 })] });
    expect(reindexCard()).toBeNull();
    expect(within(embedderCard() as HTMLElement).getByText("Finds answers in your files even when the wording differs (3.0 MB).")).toBeTruthy();
  });

  it("names each document's owner: its assistant, nothing for a deleted one, or the chat it came from", async () => {
    await knowledgeScreen({
      documents: [
        doc("a"),
        doc("b", { assistantId: "gone" }),
        doc("c", { assistantId: null, conversationId: "C1" }),
        doc("d", { assistantId: null, conversationId: "C2" }),
        doc("e", { assistantId: null, conversationId: "deleted" }),
        doc("f", { assistantId: "orvek", conversationId: "C1" }),
      ],
    });
    expect(owners()).toEqual([
      "📚 Docs",
      "",
      `Attached in chat “${isolated("Trip plan")}”`,
      `Attached in chat “${isolated("Untitled chat")}”`,
      `Attached in chat “${isolated("Untitled chat")}”`,
      "Orvek",
    ]);
  });

  it("shows a spinner while processing, and an import error left-to-right with its full text on hover", async () => {
    const error = "could not read the PDF: the file is encrypted and no password was given to open it";
    await knowledgeScreen({
      documents: [doc("p", { status: "processing", chunkCount: 0, embeddedCount: 0 }), doc("x", { status: "error", error, chunkCount: 0, embeddedCount: 0 })],
    });
    expect(within(row("p")).getByRole("status", { name: "Processing…" })).toBeTruthy();
    expect(within(row("p")).queryByText("Ready")).toBeNull();
    expect(within(row("p")).queryByText("Error")).toBeNull();
    const shown = within(row("x")).getByText(error);
    expect([shown.getAttribute("dir"), shown.getAttribute("title")]).toEqual(["ltr", error]);
    expect(within(row("x")).getByText("Error")).toBeTruthy();
    expect(row("x").querySelector("bdi")?.textContent).toBe("x.pdf");
  });

  it("deletes at once, without asking, and reads the list again", async () => {
    const { bridge } = await knowledgeScreen({ documents: [doc("a"), doc("b")] });
    bridge.answer("list_documents", [doc("b")]);
    await click(within(row("a")).getByRole("button", { name: "Delete" }));
    expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(bridge.callsOf("delete_document")[0]?.args).toEqual({ id: "a" });
    expect(row("a")).toBeNull();
  });

  it("shows the empty state only once the list has come, and keeps the rows while it reloads", async () => {
    const { bridge } = await knowledgeScreen({ configure: (b) => b.hold("list_documents") });
    expect(screen.queryByText("No files yet")).toBeNull();
    await act(async () => {
      bridge.pending("list_documents")[0]!.resolve([doc("a")]);
      await settle();
    });
    await click(within(row("a")).getByRole("button", { name: "Delete" }));
    expect(bridge.pending("list_documents")).toHaveLength(2);
    expect(row("a")).not.toBeNull();
    await act(async () => {
      bridge.pending("list_documents")[1]!.resolve([]);
      await settle();
    });
    expect(screen.getByText("No files yet")).toBeTruthy();
  });
});

describe("upload", () => {
  it.each([
    [presets, "docs"],
    [[assistant("orvek", "Orvek"), assistant("writer", "Writer", "🖋️")], "orvek"],
  ])("goes to the docs preset, or to the first assistant once docs is gone", async (assistants, target) => {
    const { bridge } = await knowledgeScreen({ assistants, configure: (b) => b.answer("add_documents", []) });
    expect((screen.getByRole("combobox", { name: "Assistant" }) as HTMLSelectElement).value).toBe(target);
    await click(screen.getByRole("button", { name: "Upload files" }));
    expect(bridge.callsOf("add_documents")[0]?.args).toMatchObject({ paths: ["/home/u/a.pdf", "/home/u/b.txt"], assistantId: target, conversationId: null });
  });

  it("uploads for the picked assistant: documents first as they come, the indexing count, then the list again", async () => {
    const { bridge, store } = await knowledgeScreen({ documents: [doc("old")], configure: (b) => b.hold("add_documents") });
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Assistant" }), { target: { value: "writer" } }));
    await click(screen.getByRole("button", { name: "Upload files" }));
    expect(bridge.callsOf("plugin:dialog|open")[0]?.args).toEqual({
      options: { multiple: true, filters: [{ name: "Documents", extensions: ["pdf", "docx", "txt", "md", "markdown", "csv", "json"] }] },
    });
    expect(bridge.callsOf("add_documents")[0]?.args.assistantId).toBe("writer");
    expect((screen.getByRole("button", { name: "Upload files" }) as HTMLButtonElement).disabled).toBe(true);

    const channel = bridge.channelOf("add_documents");
    const added = doc("new", { name: "تقرير.pdf", assistantId: "writer", embeddedCount: 0 });
    act(() => bridge.push(channel, { index: 0, message: { type: "document", document: added } }));
    expect(document.querySelector("[data-knowledge-progress]")?.textContent).toBe("تقرير.pdf");
    expect([...document.querySelectorAll("[data-document-id]")].map((item) => (item as HTMLElement).dataset.documentId)).toEqual(["new", "old"]);
    act(() => bridge.push(channel, { index: 1, message: { type: "embedding", done: 16 } }));
    expect(document.querySelector("[data-knowledge-progress]")?.textContent).toBe("Indexing chunks: 16");
    act(() => bridge.push(channel, { index: 2, message: { type: "embeddingError", message: "embedding_deferred" } }));
    expect(store.getState().toast).toBe("A reply is using memory, so semantic indexing will wait. Keyword search still works.");
    act(() => bridge.push(channel, { index: 3, message: { type: "embeddingError", message: "engine_error: the embedding server stopped" } }));
    expect(store.getState().toast).toBe("Semantic indexing failed; keyword search will be used.");

    const loads = bridge.callsOf("list_documents").length;
    await act(async () => {
      bridge.pending("add_documents")[0]!.resolve([added]);
      await settle();
    });
    expect(bridge.callsOf("list_documents")).toHaveLength(loads + 1);
    expect(document.querySelector("[data-knowledge-progress]")).toBeNull();
    expect((screen.getByRole("button", { name: "Upload files" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("does nothing when no file is chosen, and toasts a failed import", async () => {
    const { bridge, store } = await knowledgeScreen({
      configure: (b) => b.answer("plugin:dialog|open", null).fail("add_documents", { code: "database_busy", message: "the database is being restored" }),
    });
    await click(screen.getByRole("button", { name: "Upload files" }));
    expect(bridge.callsOf("add_documents")).toHaveLength(0);
    bridge.answer("plugin:dialog|open", ["/home/u/a.pdf"]);
    await click(screen.getByRole("button", { name: "Upload files" }));
    expect(store.getState().toast).toBe("the database is being restored");
    expect((screen.getByRole("button", { name: "Upload files" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("file search model and re-indexing", () => {
  it("downloads the file-search model with its bar, toasts, reloads 1.5 s later and goes once installed", async () => {
    const { bridge, store } = await knowledgeScreen({ configure: (b) => b.hold("download_model") });
    const download = () => within(embedderCard() as HTMLElement).getByRole("button", { name: "Download" }) as HTMLButtonElement;
    await click(download());
    expect(bridge.callsOf("download_model")[0]?.args).toMatchObject({ modelId: "tiny-embed", quant: "Q8_0" });
    expect(download().disabled).toBe(true);
    const bar = () => embedderCard()?.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow");
    expect(bar()).toBe("0");
    act(() => bridge.push(bridge.channelOf("download_model"), { index: 0, message: { type: "progress", downloaded: 30, total: 40, bytesPerSec: 1 } }));
    expect(bar()).toBe("75");

    vi.useFakeTimers();
    bridge.answer("list_installed_models", [embedder]);
    const loads = bridge.callsOf("list_documents").length;
    await act(async () => {
      bridge.pending("download_model")[0]!.resolve("tiny-embed@Q8_0");
      await settle();
    });
    expect(store.getState().toast).toBe("The file search model is ready.");
    expect(embedderCard()).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1499);
      await settle();
    });
    expect(bridge.callsOf("list_documents")).toHaveLength(loads);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await settle();
    });
    expect(bridge.callsOf("list_documents")).toHaveLength(loads + 1);
  });

  it("leaves a failed download's error on the card with the button enabled again", async () => {
    await knowledgeScreen({ configure: (b) => b.fail("download_model", { code: "http", message: "http: 404 Not Found" }) });
    await click(within(embedderCard() as HTMLElement).getByRole("button", { name: "Download" }));
    const card = embedderCard() as HTMLElement;
    expect(within(card).getByRole("alert").textContent).toBe("http: 404 Not Found");
    expect(card.querySelector("[role=progressbar]")).toBeNull();
    expect((within(card).getByRole("button", { name: "Download" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("re-indexes with its progress, reloads, and says nothing when the call fails", async () => {
    const { bridge, store } = await knowledgeScreen({ documents: [doc("a", { embeddedCount: 4 })], withEmbedder: true, configure: (b) => b.hold("embed_documents") });
    await click(within(reindexCard() as HTMLElement).getByRole("button", { name: "Index semantically" }));
    act(() => bridge.push(bridge.channelOf("embed_documents"), { index: 0, message: { type: "embedding", done: 6 } }));
    expect(document.querySelector("[data-knowledge-progress]")?.textContent).toBe("Indexing chunks: 6");
    expect((screen.getByRole("button", { name: "Index semantically" }) as HTMLButtonElement).disabled).toBe(true);
    bridge.answer("list_documents", [doc("a")]);
    await act(async () => {
      bridge.pending("embed_documents")[0]!.reject({ code: "error", message: "bad" });
      await settle();
    });
    expect(store.getState().toast).toBeNull();
    expect(document.querySelector("[data-knowledge-progress]")).toBeNull();
    expect(facts("a")).toBe("2 KB · 10 chunks");
    expect(reindexCard()).toBeNull();
  });
});
