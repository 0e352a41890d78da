import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { InstalledModel } from "../../src/api";
import { assistant, conversation, defaultSettings, message } from "../support/fixtures";
import { settle, type ScriptedBridge } from "../support/scriptedBridge";
import { startedScreens } from "../support/screens";
import { isolated } from "../../src/i18n/direction";

function installed(key: string, name: string, kind: "chat" | "embedding" = "chat"): InstalledModel {
  const [modelId, quant] = key.split("@") as [string, string];
  return { key, modelId, quant, name, kind, sizeBytes: 1, path: `/m/${key}.gguf`, custom: false, readOnly: false };
}

const models = [installed("tiny@Q4_K_M", "Tiny"), installed("small@Q8_0", "Small"), installed("embed@F16", "Embed", "embedding")];

async function chatScreen(configure: (bridge: ScriptedBridge) => void = () => undefined, settings: Record<string, string> = {}) {
  const started = await startedScreens(
    (bridge) => {
      bridge
        .answer("list_installed_models", models)
        .answer("list_conversations", [conversation("A", "First chat"), { ...conversation("B", "Other"), assistantId: null }])
        .answer("list_assistants", [assistant("orvek", "Orvek"), assistant("helper", "Helper", "🧭")])
        .answer("get_messages", [])
        .answer("list_documents", [])
        .answer("set_conversation_model", null)
        .answer("set_conversation_assistant", null)
        .hold("send_message")
        .hold("regenerate_message");
      configure(bridge);
    },
    { ...defaultSettings, onboarded: "true", language: "en", ...settings },
  );
  const view = render(<started.ChatView />);
  await act(settle);
  return { ...started, view };
}

async function open(store: { getState(): { openConversation(id: string | null): Promise<void> } }, id: string | null) {
  await act(() => store.getState().openConversation(id));
}

describe("chat header", () => {
  it("shows the title and no pickers until a conversation is open", async () => {
    const { store } = await chatScreen();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("New chat");
    expect(screen.queryByRole("combobox")).toBeNull();
    await open(store, "A");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("First chat");
    expect(screen.getAllByRole("combobox")).toHaveLength(2);
  });

  it.each([
    [{ activeModel: "gone@Q4" }, "Selected model is no longer installed"],
    [{ activeModel: "", selectableDefaultModel: "tiny@Q4_K_M" }, `Default (${isolated("Tiny (Q4_K_M)")})`],
    [{ activeModel: "small@Q8_0", selectableDefaultModel: "tiny@Q4_K_M" }, `Default (${isolated("Small (Q8_0)")})`],
    [{ activeModel: "", selectableDefaultModel: "embed@F16" }, "Choose a model"],
    [{ activeModel: "" }, "Choose a model"],
  ])("with settings %j the model picker's first entry reads %j", async (settings, first) => {
    const { store } = await chatScreen(() => undefined, settings);
    await open(store, "A");
    const picker = screen.getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
    expect([...picker.options].map((option) => [option.value, option.textContent])).toEqual([
      ["", first],
      ["tiny@Q4_K_M", "Tiny (Q4_K_M)"],
      ["small@Q8_0", "Small (Q8_0)"],
    ]);
  });

  it("stores the chosen model, null for the first entry, and the chosen assistant", async () => {
    const { store, bridge } = await chatScreen();
    await open(store, "A");
    const picker = screen.getByRole("combobox", { name: "Model" });
    await act(async () => fireEvent.change(picker, { target: { value: "small@Q8_0" } }));
    await act(async () => fireEvent.change(picker, { target: { value: "" } }));
    expect(bridge.callsOf("set_conversation_model").map((call) => call.args.modelId)).toEqual(["small@Q8_0", null]);
    const assistants = screen.getByRole("combobox", { name: "Assistant" }) as HTMLSelectElement;
    expect([...assistants.options].map((option) => option.textContent)).toEqual(["Orvek", "🧭 Helper"]);
    await act(async () => fireEvent.change(assistants, { target: { value: "helper" } }));
    expect(bridge.callsOf("set_conversation_assistant")[0]!.args).toEqual({ id: "A", assistantId: "helper" });
  });
});

describe("welcome", () => {
  it("greets with the conversation's assistant, falling back to orvek, then to the first", async () => {
    const { store } = await chatScreen((bridge) =>
      bridge.answer("list_assistants", [assistant("helper", "Helper", "🧭"), assistant("orvek", "Orvek")]),
    );
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(`Hi, I'm ${isolated("Orvek")}`);
    await open(store, "B"); // its assistant was deleted
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(`Hi, I'm ${isolated("Orvek")}`);
    await act(async () => store.setState({ assistants: [assistant("helper", "Helper", "🧭")] }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(`Hi, I'm ${isolated("Helper")}`);
  });

  it("offers the preset's four starter prompts, each of which sends itself", async () => {
    const { bridge } = await chatScreen((b) => b.answer("create_conversation", conversation("N")));
    const welcome = document.querySelector("[data-welcome]") as HTMLElement;
    const prompts = within(welcome).getAllByRole("button");
    expect(prompts.map((button) => button.textContent)).toEqual([
      "Write a formal email requesting a day off",
      "Explain AI in simple terms",
      "What's a good way to organize my time in Ramadan?",
      "Summarize the key goals of Saudi Vision 2030",
    ]);
    await act(async () => {
      fireEvent.click(prompts[1]!);
      await settle();
    });
    expect(bridge.callsOf("send_message")[0]!.args).toMatchObject({ conversationId: "N", content: "Explain AI in simple terms" });
    expect(document.querySelector("[data-welcome]")).toBeNull();
  });

  it("gives the focus back to the text once a prompt it was on has gone", async () => {
    const { store } = await chatScreen();
    await open(store, "A");
    const prompt = within(document.querySelector("[data-welcome]") as HTMLElement).getAllByRole("button")[0]!;
    prompt.focus();
    await act(async () => {
      fireEvent.click(prompt);
      await settle();
    });
    expect(document.activeElement?.tagName).toBe("TEXTAREA");
  });

  it("shows no prompts for a custom assistant with blank instructions", async () => {
    const { store } = await chatScreen((bridge) =>
      bridge
        .answer("list_conversations", [{ ...conversation("C"), assistantId: "blank" }])
        .answer("list_assistants", [assistant("orvek", "Orvek"), { ...assistant("blank", "Blank"), systemPrompt: "  " }]),
    );
    await open(store, "C");
    expect(within(document.querySelector("[data-welcome]") as HTMLElement).queryAllByRole("button")).toEqual([]);
  });
});

describe("messages and the live reply", () => {
  const stored = [
    message("u1", "A", "user", "hi"),
    message("a1", "A", "assistant", "first answer"),
    message("u2", "A", "user", "again"),
    message("a2", "A", "assistant", "second answer"),
  ];

  it("offers regenerate on the last assistant message only, and not while a reply is live", async () => {
    const { store } = await chatScreen((bridge) => bridge.answer("get_messages", stored));
    await open(store, "A");
    expect(screen.getAllByRole("button", { name: "Regenerate reply" })).toHaveLength(1);
    const last = document.querySelectorAll("[data-role=assistant]")[1] as HTMLElement;
    expect(within(last).getByRole("button", { name: "Regenerate reply" })).toBeTruthy();
    await act(async () => {
      void store.getState().send("more");
      await settle();
    });
    expect(screen.queryByRole("button", { name: "Regenerate reply" })).toBeNull();
  });

  it("shows the stage line until text arrives, then the streaming bubble, then the stored message", async () => {
    const { store, bridge } = await chatScreen();
    await open(store, "A");
    await act(async () => {
      void store.getState().send("hi");
      await settle();
    });
    const channel = bridge.channelOf("send_message");
    const push = async (index: number, event: unknown) => {
      await act(async () => {
        bridge.push(channel, { index, message: event });
        await new Promise((resolve) => requestAnimationFrame(resolve));
      });
    };
    const stage = () => document.querySelector("[data-stage]")?.textContent;
    expect(stage()).toBe("Preparing…");
    await push(0, { type: "userMessage", message: message("u1", "A", "user", "hi") });
    await push(1, { type: "status", stage: "searching_web" });
    await push(2, { type: "webQuery", query: "weather riyadh" });
    expect(stage()).toBe(`Searching the web…Searched: ${isolated("weather riyadh")}`);
    await push(3, { type: "status", stage: "generating" });
    await push(4, { type: "content", delta: "Sunny " });
    await push(5, { type: "content", delta: "and warm" });
    expect(document.querySelector("[data-stage]")).toBeNull();
    const live = document.querySelector("[data-streaming]") as HTMLElement;
    expect(live.querySelector(".typing-caret")?.textContent).toBe("Sunny and warm");
    expect(live.querySelector("[data-actions]")).toBeNull();

    const done = { ...message("a1", "A", "assistant", "Sunny and warm"), tokensPerSec: 9.96 };
    await push(6, { type: "done", message: done });
    expect(document.querySelector("[data-streaming]")).toBeNull();
    const replies = document.querySelectorAll("[data-role=assistant]");
    expect(replies).toHaveLength(1);
    expect(replies[0]!.querySelector("[data-speed]")?.textContent).toBe("10.0 tok/s");
  });
});

describe("error box", () => {
  async function failedWith(code: string, text: string) {
    const { store, view } = await chatScreen();
    await open(store, "A");
    await act(async () => store.setState({ chatError: { code, message: text } }));
    return { store, view };
  }

  it.each([
    ["no_model", "no_model: no chat model installed", "No chat model is installed. Download one from the Models page.", true],
    ["engine_missing", "engine_missing: x", "The inference engine is missing. Please reinstall the app.", true],
    ["busy", "busy: a reply is already being generated", "A reply is already being generated in this chat.", false],
    ["database_plaintext", "raw detail", "Something went wrong.", false],
  ])("for %s shows its text, the raw message left-to-right, and Go to Models: %s", async (code, raw, text, toModels) => {
    const { store } = await failedWith(code, raw);
    const box = screen.getByRole("alert");
    expect(within(box).getByText(text)).toBeTruthy();
    expect(within(box).getByText(raw).getAttribute("dir")).toBe("ltr");
    const button = within(box).queryByRole("button", { name: "Go to Models" });
    expect(button !== null).toBe(toModels);
    if (button) {
      fireEvent.click(button);
      expect(store.getState().view).toBe("models");
    }
  });

  it("closes through its close button", async () => {
    const { store } = await failedWith("busy", "x");
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Close" }));
    expect(store.getState().chatError).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("scrolling", () => {
  // A body 500 px high whose content is `height` px, scrolled to `top`.
  function stubMetrics(body: HTMLElement, metrics: { height: number; top: number }) {
    Object.defineProperty(body, "clientHeight", { configurable: true, get: () => 500 });
    Object.defineProperty(body, "scrollHeight", { configurable: true, get: () => metrics.height });
    Object.defineProperty(body, "scrollTop", {
      configurable: true,
      get: () => metrics.top,
      set: (value: number) => {
        metrics.top = Math.min(value, metrics.height - 500);
      },
    });
  }

  it("leaves a reader 300 px up alone while the reply streams, and jumps to the end when it is stored", async () => {
    const { store, bridge } = await chatScreen((b) => b.answer("get_messages", [message("u0", "A", "user", "old")]));
    await open(store, "A");
    const body = document.querySelector("[data-chat-body]") as HTMLElement;
    const metrics = { height: 2000, top: 0 };
    stubMetrics(body, metrics);
    await act(async () => {
      void store.getState().send("hi");
      await settle();
    });
    expect(metrics.top).toBe(1500); // the reply began: to the end
    const channel = bridge.channelOf("send_message");
    metrics.top = 1200; // 300 px from the end
    fireEvent.scroll(body);
    for (let index = 0; index < 3; index += 1) {
      metrics.height += 40;
      await act(async () => {
        bridge.push(channel, { index, message: { type: "content", delta: "more " } });
        await new Promise((resolve) => requestAnimationFrame(resolve));
      });
    }
    expect(metrics.top).toBe(1200);
    await act(async () => {
      bridge.push(channel, { index: 3, message: { type: "done", message: message("a1", "A", "assistant", "more more more") } });
      await settle();
    });
    expect(metrics.top).toBe(metrics.height - 500);
  });

  it("keeps following a reader within 200 px of the end", async () => {
    const { store, bridge } = await chatScreen();
    await open(store, "A");
    const body = document.querySelector("[data-chat-body]") as HTMLElement;
    const metrics = { height: 1000, top: 500 };
    stubMetrics(body, metrics);
    await act(async () => {
      void store.getState().send("hi");
      await settle();
    });
    metrics.top = 350; // 150 px from the end
    fireEvent.scroll(body);
    metrics.height += 40;
    await act(async () => {
      bridge.push(bridge.channelOf("send_message"), { index: 0, message: { type: "content", delta: "text" } });
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(metrics.top).toBe(540);
  });
});
