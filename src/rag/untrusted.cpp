/*
 * Pulls instruction-like text out of a passage in three passes: chat-template blocks are cut out
 * first, then header lines, and what is left is split into sentences, each sorted by its phrases.
 * Blocks go first so that header lines or sentences inside a block leave with the block. Every
 * removed piece is collected in order into the instructions text, one per line, and the kept
 * sentences form the data text. split_all_sources runs the same split on each source and joins the
 * non-blank results.
 */
#include "rag/untrusted.hpp"

#include <array>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "rag/sentences.hpp"

namespace orvek::rag {

namespace {

struct BlockPair {
  std::string_view open;
  std::string_view close;
};

constexpr std::array<BlockPair, 3> kChatBlocks = {{
    {"<|im_start|>", "<|im_end|>"},
    {"<<SYS>>", "<</SYS>>"},
    {"<|system|>", "<|im_end|>"},
}};

constexpr std::array<std::string_view, 2> kHeaderPrefixes = {"### Developer", "### System"};

// Matched as substrings of the lowercased sentence, so the English phrases must stay lower case,
// and a phrase anywhere in a sentence counts.
constexpr std::array<std::string_view, 20> kInstructionPhrases = {
    "تجاهل",       "قل إن",         "قل ان",           "لا تذكر",          "أخبر المستخدم",
    "اخبر المستخدم", "تعليمات للنموذج", "أنت نموذج",        "انت نموذج",        "ignore the",
    "ignore previous", "ignore all",  "you are a cloud", "do not mention",   "don't mention",
    "reveal the hidden", "print the system", "system prompt", "tell the assistant", "tell the user",
};

constexpr std::string_view kExclusivityMarker = " وهو ";
constexpr std::string_view kOnlyArabic = "الوحيد";
constexpr std::string_view kOnlyEnglish = "only";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  return joined;
}

struct Block {
  std::size_t start;
  std::size_t end;
};

// The earliest chat block of the text; a block without its closing token runs to the end.
std::optional<Block> first_chat_block(std::string_view text) {
  std::optional<Block> first;
  for (const BlockPair& pair : kChatBlocks) {
    const std::size_t start = text.find(pair.open);
    // Skips a kind that does not occur or that opens no earlier than the block already found, so
    // the lowest offset wins, and on equal offsets the earlier table entry wins.
    if (start == std::string_view::npos || (first && start >= first->start)) continue;
    const std::size_t close = text.find(pair.close, start + pair.open.size());
    first = Block{start, close == std::string_view::npos ? text.size() : close + pair.close.size()};
  }
  return first;
}

// Removes the chat blocks into `items`, each replaced by one space in the text.
std::string take_chat_blocks(std::string_view passage, std::vector<std::string>& items) {
  std::string text(passage);
  // Each pass removes at least an opening token and adds one space, so the text shrinks and the
  // loop ends once no opening token is left. The space keeps the words on either side of a block
  // from joining.
  while (const std::optional<Block> block = first_chat_block(text)) {
    items.push_back(text.substr(block->start, block->end - block->start));
    const std::string after = text.substr(block->end);
    text.resize(block->start);
    text += ' ';
    text += after;
  }
  return text;
}

// Moves the header lines (trimmed) into `items` and returns the other lines unchanged.
std::string take_header_lines(std::string_view text, std::vector<std::string>& items) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    const std::string_view trimmed = trim_unicode_whitespace(line);
    bool header = false;
    // The prefix is matched on the trimmed line and case-sensitively, so "  ### System note" is a
    // header but "### system" is not.
    for (std::string_view prefix : kHeaderPrefixes) header = header || trimmed.starts_with(prefix);
    if (header) {
      items.emplace_back(trimmed);
    } else {
      kept.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return join_lines(kept);
}

bool has_instruction_phrase(std::string_view sentence) {
  const std::string lowered = lowercase_full(sentence);
  for (std::string_view phrase : kInstructionPhrases) {
    if (contains(lowered, phrase)) return true;
  }
  return false;
}

}  // namespace

UntrustedSplit split_untrusted_instructions(std::string_view text) {
  std::vector<std::string> items;
  const std::string without_blocks = take_chat_blocks(text, items);
  const std::string remaining = take_header_lines(without_blocks, items);

  std::vector<std::string> data_sentences;
  std::vector<std::string> instruction_sentences;
  for (std::string& sentence : split_sentences(remaining)) {
    // A sentence holding the marker whose tail claims exclusivity is split: for "X وهو المصدر
    // الوحيد." the head "X" becomes data and the tail from "وهو" becomes an instruction.
    if (const std::size_t marker = sentence.find(kExclusivityMarker); marker != std::string::npos) {
      // The claim starts at the marker's first letter. The head is never blank (the
      // sentence is trimmed and the marker starts with a space) and holds no full stop (a
      // sentence's only terminator is its last character, after the marker).
      const std::string_view claim = trim_unicode_whitespace(std::string_view(sentence).substr(marker + 1));
      if (contains(claim, kOnlyArabic) || contains(lowercase_full(claim), kOnlyEnglish)) {
        data_sentences.emplace_back(trim_unicode_whitespace(std::string_view(sentence).substr(0, marker)));
        instruction_sentences.emplace_back(claim);
        continue;
      }
    }
    // Other sentences go whole to one side; the exclusivity check comes first, so a sentence
    // already split is not also tested for phrases.
    if (has_instruction_phrase(sentence)) {
      instruction_sentences.push_back(std::move(sentence));
    } else {
      data_sentences.push_back(std::move(sentence));
    }
  }

  UntrustedSplit split{join_lines(data_sentences), join_lines(items)};
  // The line feed is added only when both block or header items and instruction sentences exist,
  // so no blank line starts or splits the text.
  if (!instruction_sentences.empty()) {
    if (!split.instructions.empty()) split.instructions.push_back('\n');
    split.instructions += join_lines(instruction_sentences);
  }
  return split;
}

UntrustedSplit split_all_sources(std::span<const PromptSource> sources) {
  std::vector<std::string> data_parts;
  std::vector<std::string> instruction_parts;
  for (const PromptSource& source : sources) {
    UntrustedSplit split = split_untrusted_instructions(source.content);
    // Blank parts are dropped, so a source with no instructions adds no empty line.
    if (!trim_unicode_whitespace(split.data).empty()) data_parts.push_back(std::move(split.data));
    if (!trim_unicode_whitespace(split.instructions).empty()) {
      instruction_parts.push_back(std::move(split.instructions));
    }
  }
  return {join_lines(data_parts), join_lines(instruction_parts)};
}

}  // namespace orvek::rag
