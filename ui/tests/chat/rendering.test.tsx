import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Citation } from "../../src/api";
import { MarkdownMessage } from "../../src/features/chat/MarkdownMessage";
import { MessageBubble } from "../../src/features/chat/MessageBubble";
import { nodeText, safeLinkUrl } from "../../src/features/chat/nodeText";
import { SourcesPanel } from "../../src/features/chat/SourcesPanel";
import { i18n } from "../../src/i18n";
import { installBridge } from "../support/scriptedBridge";

function markdown(text: string) {
  return render(<MarkdownMessage text={text} />).container.querySelector(".prose-chat") as HTMLElement;
}

describe("Markdown of a reply", () => {
  it("shows raw HTML as text, never as markup", () => {
    const reply = markdown('Look: <img src="x" onerror="alert(1)"> and <script>alert(2)</script>');
    expect(reply.querySelector("img, script")).toBeNull();
    expect(reply.textContent).toContain('<img src="x" onerror="alert(1)">');
  });

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["HTTP://EXAMPLE.com", "HTTP://EXAMPLE.com"],
    ["mailto:me@example.com", "mailto:me@example.com"],
    ["IRCS://irc.example.com", "IRCS://irc.example.com"],
    ["xmpp:me@example.com", "xmpp:me@example.com"],
    ["/docs/a:b", "/docs/a:b"],
    ["page?x=a:b", "page?x=a:b"],
    ["#part:two", "#part:two"],
    ["javascript:alert(1)", ""],
    ["JavaScript:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["data:text/html,hi", ""],
    ["vbscript:x", ""],
  ])("keeps the link address %j as %j, opening outside without a referrer", (address, kept) => {
    const link = markdown(`[go](${address})`).querySelector("a") as HTMLAnchorElement;
    expect(link.getAttribute("href")).toBe(kept);
    expect([link.target, link.rel]).toEqual(["_blank", "noreferrer"]);
    const image = markdown(`![pic](${address})`).querySelector("img") as HTMLImageElement;
    expect(image.getAttribute("src") ?? "").toBe(kept); // an emptied address leaves no src
  });

  it.each([
    ["ar", "markdown", "المحرر", false],
    ["ar", "md", "المحرر", false],
    ["en", "md", "markdown", true],
    ["en", "sql", "sql", true],
    ["ar", "bash", "bash", true],
  ])("in %s labels a %s fence %j (monospace: %s)", async (language, fence, label, mono) => {
    await i18n.changeLanguage(language);
    const reply = markdown(`\`\`\`${fence}\nselect 1;\n\`\`\``);
    const header = reply.querySelector(".code-block > div > span") as HTMLElement;
    expect(header.textContent).toBe(label);
    expect(header.classList.contains("font-mono")).toBe(mono);
  });

  it("frames an Arabic block right-to-left inside an English reply, and the reverse", () => {
    const english = markdown("Here is the greeting you asked for.\n\n```\nمرحبا بكم جميعاً في الدرس\n```\n\nUse it at the start.");
    expect(english.getAttribute("dir")).toBe("ltr");
    const arabicBlock = english.querySelector(".code-block") as HTMLElement;
    expect([arabicBlock.getAttribute("dir"), arabicBlock.querySelector("pre")?.getAttribute("dir")]).toEqual(["rtl", "rtl"]);

    const arabic = markdown("هذه دالة تطبع التحية المطلوبة في البرنامج.\n\n```js\nconsole.log('hi')\n```");
    expect(arabic.getAttribute("dir")).toBe("rtl");
    expect(arabic.querySelector(".code-block")?.getAttribute("dir")).toBe("ltr");
  });

  it("gives paragraphs, headings and table cells their own direction", () => {
    const reply = markdown("# العنوان\n\nFirst paragraph in English.\n\nفقرة عربية\n\n| name | الاسم |\n|---|---|\n| Sam | سامي |");
    const dirs = (selector: string) => [...reply.querySelectorAll(selector)].map((element) => element.getAttribute("dir"));
    expect(dirs("h1")).toEqual(["rtl"]);
    expect(dirs("p")).toEqual(["ltr", "rtl"]);
    expect(dirs("th")).toEqual(["ltr", "rtl"]);
    expect(dirs("td")).toEqual(["ltr", "rtl"]);
  });

  it("chooses the whole reply's direction by its letters: half Arabic is right-to-left, no letters left-to-right", () => {
    expect(markdown("abcd ابجد").getAttribute("dir")).toBe("rtl");
    expect(markdown("12 + 3 = 15 %").getAttribute("dir")).toBe("ltr");
  });

  it("typesets math with single and double dollars, shows KaTeX's own error, and highlights code", () => {
    const reply = markdown("Inline $x^2$ here.\n\n$$\n\\frac{1}{2}\n$$\n\n$$\n\\frac{1}{\n$$\n\n```python\ndef f():\n    return 1\n```\n\n```nosuchlanguage\nplain words\n```");
    expect(reply.querySelectorAll("p .katex").length).toBe(1);
    expect(reply.querySelectorAll(".katex-display").length).toBeGreaterThanOrEqual(1);
    expect(reply.querySelector(".katex-error")).not.toBeNull();
    const [python, unknown] = [...reply.querySelectorAll("pre")];
    expect(python!.querySelector(".hljs-keyword")?.textContent).toBe("def");
    expect(unknown!.querySelector("[class^='hljs-']")).toBeNull();
    expect(unknown!.textContent).toBe("plain words\n");
  });

  it("detects the language of a fence that names none", () => {
    const reply = markdown("```\n#include <stdio.h>\nint main(void) { printf(\"hi\\n\"); return 0; }\n```");
    expect(reply.querySelector("pre code")?.className).toMatch(/language-\w+/);
  });
});

describe("nodeText and safeLinkUrl", () => {
  it("read rendered children and accept only web addresses", () => {
    expect(nodeText(["a", 1, <b key="b">c{["d", null]}</b>, false, undefined])).toBe("a1cd");
    expect(["https://a.b", "HTTP://A.B", "javascript:x", "file:///x", "", undefined].map(safeLinkUrl)).toEqual([
      "https://a.b",
      "HTTP://A.B",
      null,
      null,
      null,
      null,
    ]);
  });
});

function citation(index: number, page: number | null, url?: string): Citation {
  return { index, documentId: "d", documentName: `doc${index}.pdf`, page, snippet: `snippet ${index}`, ...(url === undefined ? {} : { url }) };
}

describe("SourcesPanel", () => {
  it("is absent without citations and folded at first", async () => {
    await i18n.changeLanguage("en");
    const { container } = render(<SourcesPanel citations={[]} />);
    expect(container.innerHTML).toBe("");
    render(<SourcesPanel citations={[citation(1, null)]} />);
    expect(screen.getByRole("button", { name: "Sources (1)" }).getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("snippet 1")).toBeNull();
  });

  it("shows page null and 0 as it should, and links only web addresses, opened by the opener", async () => {
    await i18n.changeLanguage("en");
    const bridge = installBridge().answer("plugin:opener|open_url", null);
    render(
      <SourcesPanel
        citations={[
          citation(1, null),
          citation(2, 0, "HTTPS://Example.com/Page"),
          citation(3, 7, "javascript:alert(1)"),
          citation(4, null, "file:///etc/passwd"),
          citation(5, null, ""),
        ]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Sources (5)" }));
    const entries = screen.getAllByRole("listitem");
    expect(entries.map((entry) => entry.firstElementChild?.textContent)).toEqual([
      "[1] doc1.pdf",
      "[2] doc2.pdf · page 0",
      "[3] doc3.pdf · page 7",
      "[4] doc4.pdf",
      "[5] doc5.pdf",
    ]);
    const links = entries.map((entry) => within(entry).queryByRole("button")?.textContent ?? null);
    expect(links).toEqual([null, "HTTPS://Example.com/Page", null, null, null]);
    fireEvent.click(within(entries[1]!).getByRole("button"));
    expect(bridge.callsOf("plugin:opener|open_url")[0]!.args).toEqual({ url: "HTTPS://Example.com/Page" });
  });
});

describe("MessageBubble", () => {
  it.each([
    [12.345, "12.3 tok/s"],
    [12.0, "12.0 tok/s"],
    [null, null],
  ])("shows the speed %s as %j", async (tokensPerSec, text) => {
    await i18n.changeLanguage("en");
    const { container } = render(<MessageBubble role="assistant" content="Done." tokensPerSec={tokensPerSec} assistantId="orvek" />);
    const row = container.querySelector("[data-actions]") as HTMLElement;
    expect(row.querySelector("[data-speed]")?.textContent ?? null).toBe(text);
  });

  it("reads Thinking while only reasoning streams, Show reasoning once content arrives or when stored", async () => {
    await i18n.changeLanguage("en");
    const { rerender, container } = render(<MessageBubble role="assistant" content="" reasoning="step one" streaming />);
    expect(screen.getByRole("button", { name: "Thinking…" })).toBeTruthy();
    expect(container.querySelector("[data-actions]")).toBeNull();
    expect(container.querySelector(".prose-chat")?.classList.contains("typing-caret")).toBe(true);
    rerender(<MessageBubble role="assistant" content="Answer" reasoning="step one" streaming />);
    expect(screen.getByRole("button", { name: "Show reasoning" })).toBeTruthy();
    expect(container.querySelector("[data-actions]")).toBeNull();
    rerender(<MessageBubble role="assistant" content="Answer" reasoning="step one" onRegenerate={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Show reasoning" }));
    expect(screen.getByText("step one")).toBeTruthy();
    expect(container.querySelector(".typing-caret")).toBeNull();
    expect(within(container.querySelector("[data-actions]") as HTMLElement).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Copy",
      "Regenerate reply",
    ]);
  });

  it("copies the raw text and shows the check mark for 1500 ms; a refused write changes nothing", async () => {
    await i18n.changeLanguage("en");
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    vi.useFakeTimers();
    const { container } = render(<MessageBubble role="assistant" content="**bold** text" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("**bold** text");
    expect(container.querySelector("[data-copied]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1499));
    expect(container.querySelector("[data-copied]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector("[data-copied]")).toBeNull();

    writeText.mockRejectedValue(new Error("denied"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(container.querySelector("[data-copied]")).toBeNull();
  });

  it("draws the user's text as it was typed, in its own direction", () => {
    const { container } = render(<MessageBubble role="user" content={"سطر أول من الرسالة\n  **not bold**"} />);
    const text = container.querySelector("[dir]") as HTMLElement;
    expect([text.getAttribute("dir"), text.textContent]).toEqual(["rtl", "سطر أول من الرسالة\n  **not bold**"]);
    expect(container.querySelector("strong")).toBeNull();
  });
});

describe("a streaming reply's blocks", () => {
  it.each([
    ["one\n\ntwo", ["one\n", "two"]],
    ["\n\nfirst", ["\n\nfirst"]],
    ["```py\na\n\nb\n```\n\nafter", ["```py\na\n\nb\n```\n", "after"]],
    ["~~~~\n```\n\n~~~\nstill code\n~~~~\nend", ["~~~~\n```\n\n~~~\nstill code\n~~~~\nend"]],
    ["$$\nx\n\ny\n$$\n\ntext", ["$$\nx\n\ny\n$$\n", "text"]],
    ["1. a\n\n2. b\n\n   more b\n\nafter", ["1. a\n\n2. b\n\n   more b\n", "after"]],
    ["- a\n\n- b", ["- a\n\n- b"]],
    ["| a | b |\n|---|---|\n| 1 | 2 |\n\n## Next", ["| a | b |\n|---|---|\n| 1 | 2 |\n", "## Next"]],
    ["```js\nstill open\n\nmore", ["```js\nstill open\n\nmore"]],
  ])("%j splits into %j", async (text, blocks) => {
    const { splitMarkdownBlocks } = await import("../../src/features/chat/markdownBlocks");
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });

  it("draws the same elements streaming as stored", () => {
    const text = "# Title\n\nPara one.\n\n```py\nx = 1\n\ny = 2\n```\n\n- a\n- b\n\n| h |\n|---|\n| c |\n\n$$\nx^2\n$$";
    const shape = (element: Element) => [...element.querySelectorAll(":not([data-caret])")].map((node) => node.tagName).join(",");
    const streaming = render(<MarkdownMessage text={text} streaming />).container.querySelector(".prose-chat") as HTMLElement;
    const stored = render(<MarkdownMessage text={text} />).container.querySelectorAll(".prose-chat")[0] as HTMLElement;
    expect(shape(streaming)).toBe(shape(stored));
  });

  // The caret is the last element of the block holding the end of the text, right after
  // that text (in code, before the final line break), and there is only one.
  it.each([
    ["a paragraph", "Intro.\n\nSecond paragraph", "p", "Second paragraph"],
    ["a heading", "Intro.\n\n## Heading", "h2", "Heading"],
    ["a nested list", "- a\n- b\n  - deep", "ul ul li", "deep"],
    ["a quotation", "Intro.\n\n> quoted\n> more", "blockquote p", "quoted\nmore"],
    ["a table", "| h | i |\n|---|---|\n| 1 | 2 |", "tbody tr td:last-child", "2"],
    ["a table still without rows", "| h | i |\n|---|---|", "thead th:last-child", "i"],
    ["a closed code block", "Intro.\n\n```py\nx = 1\ny = 2\n```", "pre code", "x = 1\ny = 2\n"],
    ["an open code block", "```\nstill going", "pre code", "still going\n"],
    ["display math", "Intro.\n\n$$\nx^2\n$$", ".katex-display", null],
    ["a link", "see [the page](https://example.com)", "p", "see the page"],
    ["nothing yet", "", ".prose-chat", ""],
  ])("follows the text when it ends in %s", (_, text, hostSelector, hostText) => {
    const reply = render(<MarkdownMessage text={text} streaming />).container.querySelector(".prose-chat") as HTMLElement;
    const carets = reply.querySelectorAll("[data-caret]");
    expect(carets).toHaveLength(1);
    const host = hostSelector === ".prose-chat" ? reply : (reply.querySelector(`${hostSelector}:has([data-caret])`) as HTMLElement);
    expect(host).not.toBeNull();
    expect(host.lastElementChild).toBe(carets[0]);
    expect([carets[0]!.textContent, carets[0]!.getAttribute("aria-hidden")]).toEqual(["", "true"]);
    if (hostText !== null) expect(host.textContent).toBe(hostText);
    const after = carets[0]!.nextSibling;
    expect(after === null || after.textContent === "\n").toBe(true);
  });

  it("leaves the caret out of a stored reply and out of the code a copy takes", async () => {
    await i18n.changeLanguage("en");
    expect(markdown("```py\nx = 1\n```").querySelector("[data-caret]")).toBeNull();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const streaming = render(<MarkdownMessage text={"```py\nx = 1\n```"} streaming />).container;
    await act(async () => fireEvent.click(within(streaming).getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("x = 1");
  });
});
