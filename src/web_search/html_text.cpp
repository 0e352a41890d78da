/*
 * Helpers that pull text out of HTML with plain string searches rather than a full parse.
 * remove_elements and element_inner match tag names without regard to ASCII case: they search a
 * lower-cased copy and cut the original at the same offsets. find_class_element and
 * quoted_attribute match bytes exactly. html_fragment_text strips tags first and decodes entities
 * afterwards through decode_html_entities, so encoded angle brackets stay as text. The class and
 * entity scans only move forward and keep linear time on long inputs.
 */
#include "web_search/html_text.hpp"

#include <cstdint>

#include "core/text.hpp"
#include "web_search/forward_search.hpp"
#include "web_search/search_text.hpp"

namespace orvek::web_search {

namespace {

// A space right before any of these is dropped: "Hello , world )" becomes "Hello, world)".
constexpr std::string_view kClosingPunctuation = ".,;:!?)]}";
constexpr char32_t kMaxScalar = 0x10FFFF;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A class token must have a space or quote on both sides, so "result__a" is not found inside
// "result__ab".
bool is_token_edge(char c) { return c == ' ' || c == '"' || c == '\''; }

std::optional<std::uint32_t> digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (hex && c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (hex && c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// "#65", "#x41" or "#X41" as a scalar value; none when a digit is missing or wrong or the
// number is no scalar value. Stops at the first digit past U+10FFFF.
std::optional<char32_t> numeric_reference(std::string_view name) {
  // Drops the "#" that entity_value has already checked.
  name.remove_prefix(1);
  const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
  if (hex) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : name) {
    const auto digit = digit_value(c, hex);
    if (!digit) return std::nullopt;
    value = value * (hex ? 16 : 10) + *digit;
    // Checked after every digit, so a long run such as "#99999999999" stops before the 32-bit
    // value can overflow.
    if (value > kMaxScalar) return std::nullopt;
  }
  // Surrogate code points are not scalar values and have no UTF-8 form.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char32_t> entity_value(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos" || name == "#39") return U'\'';
  if (name == "nbsp") return U' ';
  if (name.starts_with('#')) return numeric_reference(name);
  // Any other name, such as "copy", gives none, so "&copy;" stays in the text unchanged.
  return std::nullopt;
}

}  // namespace

std::string remove_elements(std::string_view html, std::string_view tag) {
  // Searching a lower-cased copy finds "<SCRIPT" and "</Script>" alike.
  const std::string lower = ascii_lowercase(html);
  const std::string open = "<" + ascii_lowercase(tag);
  const std::string close = "</" + ascii_lowercase(tag) + ">";
  std::string out;
  out.reserve(html.size());
  for (std::size_t at = 0;;) {
    const auto start = lower.find(open, at);
    if (start == std::string::npos) {
      out.append(html.substr(at));
      return out;
    }
    out.append(html.substr(at, start - at));
    const auto end = lower.find(close, start + open.size());
    // An element with no closing tag is kept, and everything after it is copied as it stands.
    if (end == std::string::npos) {
      out.append(html.substr(start));
      return out;
    }
    // Removal does not count nesting: the first closing tag ends the cut, so removing "div" from
    // "<div><div>a</div>b</div>" leaves "b</div>".
    at = end + close.size();
  }
}

std::optional<std::string_view> element_inner(std::string_view html, std::string_view tag) {
  const std::string lower = ascii_lowercase(html);
  const std::string open = "<" + ascii_lowercase(tag);
  const auto start = lower.find(open);
  if (start == std::string::npos) return std::nullopt;
  const auto open_end = html.find('>', start + open.size());
  if (open_end == std::string_view::npos) return std::nullopt;
  const auto close = lower.find("</" + ascii_lowercase(tag) + ">", open_end + 1);
  if (close == std::string::npos) return std::nullopt;
  return html.substr(open_end + 1, close - open_end - 1);
}

std::optional<ClassElement> find_class_element(std::string_view html, std::string_view token) {
  if (token.empty()) return std::nullopt;
  // The last "<" before an occurrence is kept up to date as occurrences move forward, and
  // the tag it opens is measured once, however many occurrences it holds.
  std::size_t scanned = 0;
  std::size_t last_open = std::string_view::npos;
  std::size_t measured_open = std::string_view::npos;
  std::size_t tag_end = std::string_view::npos;
  std::string_view name;
  for (std::size_t at = 0;;) {
    const auto found = html.find(token, at);
    if (found == std::string_view::npos) return std::nullopt;
    at = found + token.size();
    // A match at offset 0 or at the very end never counts, nor does one joined to other
    // characters.
    if (found == 0 || at >= html.size() || !is_token_edge(html[found - 1]) || !is_token_edge(html[at])) continue;

    // Only the stretch since the previous occurrence is searched backward for "<". When it holds
    // none, the earlier "<" stands, so the whole scan stays linear.
    const auto open = html.substr(scanned, found - scanned).rfind('<');
    if (open != std::string_view::npos) last_open = scanned + open;
    scanned = found;
    if (last_open == std::string_view::npos) return std::nullopt;
    // An occurrence inside a closing tag ("</...") is passed over.
    if (last_open + 1 < html.size() && html[last_open + 1] == '/') continue;

    // Several tokens in one tag reuse the tag end and name measured for it.
    if (measured_open != last_open) {
      measured_open = last_open;
      tag_end = html.find('>', last_open);
      if (tag_end == std::string_view::npos) return std::nullopt;
      std::size_t name_end = last_open + 1;
      while (name_end < tag_end && !is_ascii_space(html[name_end]) && html[name_end] != '/') ++name_end;
      name = html.substr(last_open + 1, name_end - last_open - 1);
    }
    if (name.empty()) continue;

    const std::string close = "</" + std::string(name) + ">";
    const auto inner_start = tag_end + 1;
    // The inner part ends at the first closing tag of exactly that name and case. Without one, it
    // runs to the end of the input.
    const auto inner_end = html.find(close, inner_start);
    return ClassElement{html.substr(last_open, tag_end - last_open + 1),
                        html.substr(inner_start, inner_end == std::string_view::npos ? std::string_view::npos
                                                                                      : inner_end - inner_start)};
  }
}

std::optional<std::string_view> quoted_attribute(std::string_view tag, std::string_view name) {
  // Double quotes are tried first. If name=" is found but its closing quote is not, none is
  // returned without trying single quotes.
  for (const char quote : {'"', '\''}) {
    const std::string pattern = std::string(name) + "=" + quote;
    const auto found = tag.find(pattern);
    if (found == std::string_view::npos) continue;
    const auto start = found + pattern.size();
    const auto end = tag.find(quote, start);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(start, end - start);
  }
  return std::nullopt;
}

std::string html_fragment_text(std::string_view fragment) {
  std::string outside_tags;
  outside_tags.reserve(fragment.size());
  bool in_tag = false;
  for (const char c : fragment) {  // "<" and ">" never occur inside a multi-byte character
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      // Each tag end becomes a space, so "<b>a</b><i>b</i>" keeps "a" and "b" apart instead of
      // giving "ab".
      outside_tags.push_back(' ');
    } else if (!in_tag) {
      outside_tags.push_back(c);
    }
  }
  // Tags are gone before entities are decoded, so "&lt;b&gt;" survives as the text "<b>".
  const std::string collapsed = collapse_whitespace(decode_html_entities(outside_tags));
  std::string out;
  out.reserve(collapsed.size());
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    // The byte looked at next is ASCII punctuation, which never occurs inside a multi-byte
    // character.
    const bool space_before_punctuation = collapsed[i] == ' ' && i + 1 < collapsed.size() &&
                                          kClosingPunctuation.find(collapsed[i + 1]) != std::string_view::npos;
    if (!space_before_punctuation) out.push_back(collapsed[i]);
  }
  return out;
}

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One semicolon search serves every "&": their positions only grow, so the text is scanned for
  // ";" once.
  ForwardSearch semicolons(text, ";");
  for (std::size_t at = 0;;) {
    const auto amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, amp - at));
    // The name runs to the next ";" however far away it is. In "a & b; c" the name " b" is tried,
    // fails, and the "&" is kept.
    const auto semicolon = semicolons.next(amp + 1);
    const auto value = semicolon == std::string_view::npos
                           ? std::nullopt
                           : entity_value(text.substr(amp + 1, semicolon - amp - 1));
    if (!value) {
      out.push_back('&');
      // Only the "&" is consumed on failure, so in "&x&amp;" the later "&amp;" is still decoded,
      // giving "&x&".
      at = amp + 1;
      continue;
    }
    // The scalar is appended with append_utf8; "&#x41;" gives "A".
    append_utf8(out, *value);
    at = semicolon + 1;
  }
}

}  // namespace orvek::web_search
