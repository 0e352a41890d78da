// A streaming reply cut into its top-level Markdown blocks, so that only the block still
// growing is parsed again on each frame. A block ends at a blank line followed by a line
// that neither continues a list nor is indented; fenced code and display math are never
// cut. The stored reply is parsed whole, so what only the whole text can resolve (a
// footnote defined further down) is drawn once the reply is stored.
const fenceOpening = /^ {0,3}(`{3,}|~{3,})/u;
const mathOpening = /^ {0,3}\$\$/u;
const continuesBlock = /^(?:[ \t]|[-*+][ \t]|\d{1,9}[.)][ \t])/u;

function closesFence(line: string, fence: string): boolean {
  const found = /^ {0,3}(`{3,}|~{3,})[ \t]*$/u.exec(line);
  return found !== null && found[1]![0] === fence[0] && found[1]!.length >= fence.length;
}

export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let inMath = false;
  let afterBlank = false;
  for (const line of text.split("\n")) {
    if (fence !== null) {
      current.push(line);
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    if (inMath) {
      current.push(line);
      if (line.includes("$$")) inMath = false;
      continue;
    }
    if (line.trim() === "") {
      // Blank lines before any text stay with the first block.
      afterBlank = current.some((kept) => kept.trim() !== "");
      current.push(line);
      continue;
    }
    if (afterBlank && !continuesBlock.test(line)) {
      blocks.push(current.join("\n"));
      current = [];
    }
    afterBlank = false;
    current.push(line);
    const opening = fenceOpening.exec(line);
    if (opening) fence = opening[1]!;
    else if (mathOpening.test(line) && !line.replace(mathOpening, "").includes("$$")) inMath = true;
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}
