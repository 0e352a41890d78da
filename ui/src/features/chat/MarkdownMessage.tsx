// A reply rendered from Markdown: GitHub-flavoured, TeX math through KaTeX, highlighted
// code, and each paragraph, heading and table cell in the direction of its own text. Raw
// HTML shows as text and link addresses pass react-markdown's own filter (its defaults).
import { createElement, memo, type ComponentPropsWithoutRef } from "react";
import Markdown, { type Components, type ExtraProps } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { cx } from "../../components/cx";
import { textDirection } from "../../i18n/direction";
import { CodeBlock } from "./CodeBlock";
import { splitMarkdownBlocks } from "./markdownBlocks";
import { nodeText } from "./nodeText";
import { rehypeStreamingCaret } from "./streamingCaret";

// react-markdown builds its processor on every render, and rehype-highlight registers all
// of its grammars each time it is attached: attached once here, a streaming reply's frames
// do not pay for that again. Its transform keeps no state between trees.
const highlight = rehypeHighlight({ detect: true });
const highlightOnce = () => highlight;

const remarkPlugins = [remarkGfm, remarkMath];
const rehypePlugins = [rehypeKatex, highlightOnce];
const rehypePluginsWithCaret = [...rehypePlugins, rehypeStreamingCaret];

type Tag = "p" | "h1" | "h2" | "h3" | "th" | "td";

// An element that takes its direction from its own text.
function directed(tag: Tag) {
  return function Directed({ node: _node, children, ...rest }: ComponentPropsWithoutRef<Tag> & ExtraProps) {
    return createElement(tag, { ...rest, dir: textDirection(nodeText(children)) }, children);
  };
}

const components: Components = {
  pre: ({ children }) => <CodeBlock>{children}</CodeBlock>,
  p: directed("p"),
  h1: directed("h1"),
  h2: directed("h2"),
  h3: directed("h3"),
  th: directed("th"),
  td: directed("td"),
  // An address the filter emptied leaves no src at all.
  img: ({ node: _node, src, ...rest }) => <img {...rest} src={src || undefined} />,
  a: ({ node: _node, children, ...rest }) => (
    <a {...rest} target="_blank" rel="noreferrer">
      {children}
    </a>
  ),
};

function Parsed({ text, caret = false }: { text: string; caret?: boolean }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={caret ? rehypePluginsWithCaret : rehypePlugins} components={components}>
      {text}
    </Markdown>
  );
}

// One block of a streaming reply, parsed again only when its own text changes.
const StreamingBlock = memo(Parsed);

// Parsed again only when the text changes; while streaming, only its last block is, and
// that block carries the caret.
export const MarkdownMessage = memo(function MarkdownMessage({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const blocks = streaming ? splitMarkdownBlocks(text) : [];
  return (
    <div dir={textDirection(text)} className={cx("prose-chat text-[15px] leading-relaxed", streaming && "typing-caret")}>
      {streaming ? (
        blocks.map((block, index) => <StreamingBlock key={index} text={block} caret={index === blocks.length - 1} />)
      ) : (
        <Parsed text={text} />
      )}
    </div>
  );
});
