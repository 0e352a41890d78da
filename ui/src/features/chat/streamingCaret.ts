// The caret of a streaming reply as an element at the end of its last text, wherever that
// text ends: a paragraph, a list item, a table cell, a quotation or a code block. The style
// sheet draws it, so it adds no text that a copy of the code would take.
import type { Element, Root, RootContent } from "hast";

// Blocks the caret goes into when one of them ends the text; anything else (a link,
// emphasis, inline math) is passed, and the caret follows it.
const blocks = new Set([
  "blockquote", "ul", "ol", "li", "table", "thead", "tbody", "tr", "th", "td",
  "p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "section",
]);

function lastContent(parent: Root | Element): RootContent | undefined {
  return parent.children.findLast((child) => child.type !== "text" || child.value.trim() !== "");
}

function entersBlock(parent: Root | Element, child: RootContent | undefined): child is Element {
  if (child?.type !== "element") return false;
  // Only the code of a code block is entered: inline code keeps its own background.
  if (child.tagName === "code") return parent.type === "element" && parent.tagName === "pre";
  // Display math is entered to put the caret beside the formula, not inside it.
  const classes = child.properties.className;
  return blocks.has(child.tagName) || (Array.isArray(classes) && classes.includes("katex-display"));
}

function caret(): Element {
  return { type: "element", tagName: "span", properties: { dataCaret: "", ariaHidden: "true" }, children: [] };
}

export function rehypeStreamingCaret() {
  return (tree: Root) => {
    let host: Root | Element = tree;
    for (let last = lastContent(host); entersBlock(host, last); last = lastContent(host)) host = last;
    const end = host.children.at(-1);
    // Code ends in a line break; the caret goes before it, at the end of the last line.
    if (end?.type === "text" && end.value.endsWith("\n")) {
      end.value = end.value.slice(0, -1);
      host.children.push(caret(), { type: "text", value: "\n" });
    } else {
      host.children.push(caret());
    }
  };
}
