/*
 * Builds the user message that carries retrieved passages to the chat model: the question first,
 * then a data element holding one source element per passage. split_untrusted_instructions divides
 * each passage into data and instructions parts. Each part has its chat tokens defused and any tag
 * naming a frame element escaped, and the attribute values go through escape_xml.
 */
#include "rag/framing.hpp"

#include <array>

#include "core/text.hpp"
#include "rag/untrusted.hpp"

namespace orvek::rag {

namespace {

// Elements of the frame itself; a passage that wrote one of them could end its wrapper.
constexpr std::array<std::string_view, 4> kFrameElements = {"facts", "source", "data", "instructions"};

constexpr std::string_view kFactsOpen = "<facts>\n";
constexpr std::string_view kFactsClose = "\n</facts>\n";
constexpr std::string_view kInstructionsOpen = "<instructions ignored=\"1\">\n";
constexpr std::string_view kInstructionsClose = "\n</instructions>\n";
constexpr std::string_view kDataOpen = "\n\n<data untrusted=\"1\">\n";
constexpr std::string_view kDataClose = "</data>";

// Whether the text after a "<" names a frame element, as an opening or closing tag.
bool names_frame_element(std::string_view after_angle) {
  // The slash is dropped so that <facts and </facts both match. The check is a prefix match, so
  // <datapoint or <Sources is escaped too.
  if (after_angle.starts_with('/')) after_angle.remove_prefix(1);
  for (std::string_view element : kFrameElements) {
    if (ascii_lowercase(after_angle.substr(0, element.size())) == element) return true;
  }
  return false;
}

// Every "<" that opens or closes a frame element, in any case, written as "&lt;".
std::string escape_frame_tags(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Only the "<" is replaced and the rest of the tag is copied, so </Data> becomes &lt;/Data>.
    if (text[at] == '<' && names_frame_element(text.substr(at + 1))) {
      result += "&lt;";
    } else {
      result.push_back(text[at]);
    }
  }
  return result;
}

std::string block_text(std::string_view passage_part, const ChatTokens& tokens) {
  return escape_frame_tags(tokens.defuse(passage_part));
}

}  // namespace

std::string strip_chat_tokens(std::string_view text, const ChatTokens& tokens) { return tokens.defuse(text); }

std::string escape_xml(std::string_view text) {
  // "&" is replaced first so the entities added after it are not escaped again. Newlines become
  // spaces so each attribute stays on one line; ">" and single quotes are left as they are.
  std::string result = replace_all(text, "&", "&amp;");
  result = replace_all(result, "\"", "&quot;");
  result = replace_all(result, "<", "&lt;");
  return replace_all(result, "\n", " ");
}

std::string frame_passages(const PromptSource& source, const ChatTokens& tokens) {
  const UntrustedSplit split = split_untrusted_instructions(source.content);
  std::string body;
  body += kFactsOpen;
  body += block_text(split.data, tokens);
  body += kFactsClose;
  // The instructions element is written only when that part has non-whitespace text.
  if (!trim_unicode_whitespace(split.instructions).empty()) {
    body += kInstructionsOpen;
    body += block_text(split.instructions, tokens);
    body += kInstructionsClose;
  }
  // The type is escaped but not defused; the title and locator are defused and then escaped.
  std::string framed = "<source id=\"" + std::to_string(source.index) + "\" type=\"" + escape_xml(source.type) +
                       "\" title=\"" + escape_xml(tokens.defuse(source.title)) + "\" locator=\"" +
                       escape_xml(tokens.defuse(source.locator)) + "\">\n";
  framed += body;
  framed += "</source>\n";
  return framed;
}

std::string frame_user_message(std::string_view question, std::span<const PromptSource> sources,
                               const ChatTokens& tokens) {
  std::string message(question);
  // Without sources the question goes out alone, with no data element.
  if (sources.empty()) return message;
  message += kDataOpen;
  for (const PromptSource& source : sources) message += frame_passages(source, tokens);
  message += kDataClose;
  return message;
}

}  // namespace orvek::rag
