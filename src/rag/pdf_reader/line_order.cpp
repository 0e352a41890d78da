#include "rag/pdf_reader/line_order.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "rag/pdf_reader/glyph_chars.hpp"

namespace orvek::rag {
namespace {

// One flag per item: bytes, which a hot loop reads and writes faster than packed bits.
using Flags = std::vector<char>;

// Of the font size: the library's own word break, for a line with nothing better to go by.
constexpr double kLibraryWordGap = 0.1;
// Of the font size: a gap narrower than this is no gap (letters of a word touch).
constexpr double kLeastGap = 0.05;
// How much of a space drawn within a letter's box may stick out of it and still be taken
// for part of the letter (a producer that draws a space over a hyphen), of the font size.
constexpr double kSpaceOverhang = 0.02;
constexpr double kShareOfLineWordGap = 0.75;
constexpr double kShareOfPageWordGap = 0.6;
// In spaces drawn on the line: a gap with no space drawn in it that still breaks words.
constexpr double kUndrawnSpaceBreak = 2;
constexpr std::size_t kLeastGapsForLineWordGap = 3;
// Of a page's word breaks (spaces drawn, and gaps that look like word gaps without one):
// how many must be drawn spaces for the producer to be one that draws its spaces.
constexpr double kDrawnShare = 2.0 / 3;

struct BidiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

// A letter or an inserted space, with the marks drawn over it.
struct Cell {
  char32_t code;
  std::u32string marks;
};

double middle(const DrawnChar& c) { return (c.start + c.end) / 2; }

bool inside(const DrawnChar& space, const DrawnChar& letter) {
  const double slack = kSpaceOverhang * letter.font_size;
  return space.start >= letter.start - slack && space.end <= letter.end + slack;
}

bool by_middle(const DrawnChar& a, const DrawnChar& b) { return middle(a) < middle(b); }

// Sorted by middles, stably; most lines come in that order already.
void sort_by_middle(std::vector<DrawnChar>& chars) {
  if (!std::is_sorted(chars.begin(), chars.end(), by_middle)) std::stable_sort(chars.begin(), chars.end(), by_middle);
}

// Whether the gap before visual letter i + 1 tells the line's word gap: not when the letter
// read before it may part from the next within a word (an Arabic letter that does not join
// the next one: the font may set a little space after it), nor next to punctuation, where
// a justified line stretches its spaces further and leaders are spaced out.
bool tells_word_gap(const DrawnLine& line, std::size_t i) {
  const char32_t left = line.letters[i].code;
  const char32_t right = line.letters[i + 1].code;
  const char32_t before = is_right_to_left_letter(right) ? right : left;
  return u_getIntPropertyValue(static_cast<UChar32>(before), UCHAR_JOINING_TYPE) != U_JT_RIGHT_JOINING &&
         !u_ispunct(static_cast<UChar32>(left)) && !u_ispunct(static_cast<UChar32>(right));
}

// The gaps with no space drawn in them that tell the line's word gap.
std::vector<double> telling_gaps(const DrawnLine& line) {
  std::vector<double> gaps;
  for (std::size_t i = 0; i < line.gaps.size(); ++i) {
    if (!line.space_drawn[i] && line.gaps[i] > kLeastGap && tells_word_gap(line, i)) gaps.push_back(line.gaps[i]);
  }
  return gaps;
}

bool is_number(UCharDirection direction) {
  return direction == U_EUROPEAN_NUMBER || direction == U_ARABIC_NUMBER;
}

bool is_left_to_right_letter_or_digit(char32_t c) {
  const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
  return direction == U_LEFT_TO_RIGHT || is_number(direction);
}

// Whether two letters side by side are of scripts that never join into one word: a gap
// between them parts words whatever the line's spaces.
bool parts_scripts(char32_t left, char32_t right) {
  return (is_right_to_left_letter(left) && is_left_to_right_letter_or_digit(right)) ||
         (is_left_to_right_letter_or_digit(left) && is_right_to_left_letter(right));
}

// Whether a space goes before letter i + 1.
Flags word_breaks(const DrawnLine& line, const PageWords& page) {
  Flags breaks(line.gaps.size(), 0);
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    breaks[i] = line.space_drawn[i] ||
                (line.gaps[i] > kLeastGap && parts_scripts(line.letters[i].code, line.letters[i + 1].code));
  }
  if (page.space_width) {
    const double undrawn = kUndrawnSpaceBreak * *page.space_width;
    for (std::size_t i = 0; i < breaks.size(); ++i) breaks[i] = breaks[i] || line.gaps[i] >= undrawn;
    return breaks;
  }
  // The line's own word gap, unless its page's is narrower: a row of a table has few
  // word gaps to go by, and its cells' gaps are far wider.
  const std::optional<double> own = line.shown.word_gap;
  double least = kLibraryWordGap;
  if (own || page.word_gap) {
    least = std::min(own ? kShareOfLineWordGap * *own : INFINITY,
                     page.word_gap ? kShareOfPageWordGap * *page.word_gap : INFINITY);
  }
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    breaks[i] = breaks[i] || (line.gaps[i] > kLeastGap && line.gaps[i] >= least);
  }
  return breaks;
}

// Whether visual letter i is a tatweel drawn between two right-to-left letters of one
// word: the font's elongation of the join (some draw one inside lam-kaf), not a letter.
bool is_elongation(const DrawnLine& line, const Flags& breaks, std::size_t i) {
  constexpr char32_t kTatweel = 0x0640;
  return line.letters[i].code == kTatweel && i > 0 && i + 1 < line.letters.size() && !breaks[i - 1] &&
         !breaks[i] && is_right_to_left_letter(line.letters[i - 1].code) &&
         is_right_to_left_letter(line.letters[i + 1].code);
}

// The letter a mark belongs to: the one whose box holds the mark's middle (the nearest
// middle among several), else the one nearest to it.
std::size_t owner_of(const DrawnChar& mark, const std::vector<DrawnChar>& letters) {
  const double at = middle(mark);
  std::size_t best = 0;
  double best_holding = std::numeric_limits<double>::infinity();
  double best_near = std::numeric_limits<double>::infinity();
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const DrawnChar& letter = letters[i];
    if (letter.start <= at && at <= letter.end && std::fabs(middle(letter) - at) < best_holding) {
      best_holding = std::fabs(middle(letter) - at);
      best = i;
    }
    const double distance = at < letter.start ? letter.start - at : at > letter.end ? at - letter.end : 0;
    if (distance < best_near) {
      best_near = distance;
      nearest = i;
    }
  }
  return std::isinf(best_holding) ? nearest : best;
}

struct Reordered {
  std::vector<std::size_t> order;  // cells in logical order
  Flags right_to_left;   // per cell, in visual order
};

// Per cell, whether it is a number drawn beside a Latin word, with nothing strong between:
// the producer drew them as one left-to-right run ("Calendar 2024", "11 Pro" where the
// line breaks "Windows 11 Pro"), which the algorithm run in reverse would otherwise part.
Flags numbers_beside_latin(const std::vector<Cell>& cells) {
  std::vector<UCharDirection> directions;
  for (const Cell& cell : cells) directions.push_back(u_charDirection(static_cast<UChar32>(cell.code)));
  const auto strong = [](UCharDirection d) {
    return d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
  };
  Flags beside(cells.size(), 0);
  UCharDirection last = U_OTHER_NEUTRAL;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (strong(directions[i])) last = directions[i];
    beside[i] = is_number(directions[i]) && last == U_LEFT_TO_RIGHT;
  }
  last = U_OTHER_NEUTRAL;
  for (std::size_t i = cells.size(); i-- > 0;) {
    if (strong(directions[i])) last = directions[i];
    beside[i] = beside[i] || (is_number(directions[i]) && last == U_LEFT_TO_RIGHT);
  }
  return beside;
}

// Marks, in `left_to_right`, the cells of dates drawn year first from left to right
// ("2024-03-11", as a writer sets a date apart from the Arabic around it). The algorithm
// draws a date written "2024-03-11" in an Arabic line as "11-03-2024", its numbers parted
// by the hyphens, and run in reverse it reads either back with the year last; read as
// drawn, both keep the year first.
void mark_dates_drawn_year_first(const std::vector<Cell>& cells, Flags& left_to_right) {
  const auto digits_from = [&](std::size_t at) {
    std::size_t end = at;
    while (end < cells.size() && u_isdigit(static_cast<UChar32>(cells[end].code))) ++end;
    return end - at;
  };
  for (std::size_t at = 0; at < cells.size();) {
    const bool starts = at == 0 || !u_isdigit(static_cast<UChar32>(cells[at - 1].code));
    const std::size_t year = starts ? digits_from(at) : 0;
    std::size_t end = at + year;
    std::size_t parts = 0;
    while (year == 4 && parts < 2 && end < cells.size() && cells[end].code == U'-') {
      const std::size_t part = digits_from(end + 1);
      if (part < 1 || part > 2) break;
      end += 1 + part;
      ++parts;
    }
    if (parts == 2) {
      for (std::size_t i = at; i < end; ++i) left_to_right[i] = true;
      at = end;
    } else {
      ++at;
    }
  }
}

// The visual order of the cells as logical order, by the bidirectional algorithm run in
// reverse, with numbers beside Latin words and dates drawn year first taken as
// left-to-right letters; empty when ICU fails, so the caller keeps the visual order.
Reordered logical_order(const std::vector<Cell>& cells, UBiDiLevel level) {
  Flags left_to_right = numbers_beside_latin(cells);
  mark_dates_drawn_year_first(cells, left_to_right);
  std::u16string visual;
  std::vector<std::size_t> cell_of_unit;
  std::vector<std::int32_t> first_unit;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    UChar units[2];
    std::int32_t length = 0;
    UBool failed = false;
    U16_APPEND(units, length, 2, static_cast<UChar32>(cells[i].code), failed);
    if (failed) {
      units[0] = 0xFFFD;
      length = 1;
    }
    if (left_to_right[i]) {
      units[0] = u'a';
      length = 1;
    }
    first_unit.push_back(static_cast<std::int32_t>(visual.size()));
    visual.append(units, units + length);
    cell_of_unit.insert(cell_of_unit.end(), static_cast<std::size_t>(length), i);
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
  if (!bidi) return {};
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), visual.data(), static_cast<std::int32_t>(visual.size()), level, nullptr, &status);
  std::vector<std::int32_t> map(visual.size());
  ubidi_getVisualMap(bidi.get(), map.data(), &status);
  if (U_FAILURE(status)) return {};
  Reordered reordered;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    reordered.right_to_left.push_back((ubidi_getLevelAt(bidi.get(), first_unit[i]) & 1) != 0);
  }
  Flags taken(cells.size(), 0);
  for (const std::int32_t unit : map) {
    if (unit < 0 || static_cast<std::size_t>(unit) >= cell_of_unit.size()) continue;
    const std::size_t cell = cell_of_unit[static_cast<std::size_t>(unit)];
    if (!taken[cell]) {
      taken[cell] = true;
      reordered.order.push_back(cell);
    }
  }
  return reordered;
}

bool is_bracket(char32_t c, UBidiPairedBracketType type) {
  // ASCII letters and digits and the Arabic block, most of a line, hold no bracket.
  const char32_t lower = c | 0x20;
  const bool letter_or_digit = (c >= U'0' && c <= U'9') || (lower >= U'a' && lower <= U'z') || (c >= 0x0600 && c <= 0x06FF);
  return !letter_or_digit && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) == type;
}

}  // namespace

double nth_smallest(std::vector<double> values, std::size_t n) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), values.end());
  return values[n];
}

std::ptrdiff_t right_to_left_balance(std::u32string_view text) {
  std::ptrdiff_t balance = 0;
  for (const char32_t c : text) {
    if (is_right_to_left_letter(c)) {
      ++balance;
    } else if (u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT) {
      --balance;
    }
  }
  return balance;
}

DrawnLine::DrawnLine(std::span<const DrawnChar> chars) {
  std::vector<DrawnChar> spaces;
  for (const DrawnChar& c : chars) {
    if (is_white_space(c.code)) {
      spaces.push_back(c);
    } else {
      (is_combining_mark(c.code) ? marks : letters).push_back(c);
    }
  }
  sort_by_middle(spaces);
  // By their middles: a letter drawn over part of a wider glyph (a hamza given as a letter
  // over a lam-alef) goes by where it stands, not where the wider one starts.
  sort_by_middle(letters);

  gaps.reserve(letters.size());
  space_drawn.reserve(letters.size());
  double reached = 0;  // the furthest end so far
  auto space = spaces.begin();
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const DrawnChar& letter = letters[i];
    bool drawn = false;
    for (; space != spaces.end() && middle(*space) < middle(letter); ++space) {
      // A space drawn over a letter is part of it, not a break.
      if (i > 0 && !inside(*space, letter) && !inside(*space, letters[i - 1])) {
        drawn = true;
        shown.spaces_drawn.push_back((space->end - space->start) / space->font_size);
      }
    }
    if (i > 0) {
      const double size = std::max(letter.font_size, letters[i - 1].font_size);
      gaps.push_back((letter.start - reached) / size);
      space_drawn.push_back(drawn);
    }
    reached = i == 0 ? letter.end : std::max(reached, letter.end);
  }
  std::vector<double> telling = telling_gaps(*this);
  shown.undrawn_word_gaps = telling.size();
  if (telling.size() >= kLeastGapsForLineWordGap) {
    shown.word_gap = nth_smallest(telling, telling.size() / 4);
  }
}

PageWords page_words(std::span<const LineGaps> lines) {
  std::vector<double> spaces;
  std::size_t undrawn = 0;
  std::vector<double> word_gaps;
  for (const LineGaps& line : lines) {
    spaces.insert(spaces.end(), line.spaces_drawn.begin(), line.spaces_drawn.end());
    undrawn += line.undrawn_word_gaps;
    if (line.word_gap) word_gaps.push_back(*line.word_gap);
  }
  PageWords page;
  if (!spaces.empty() && static_cast<double>(spaces.size()) >= kDrawnShare * static_cast<double>(spaces.size() + undrawn)) {
    page.space_width = nth_smallest(spaces, spaces.size() / 2);
  }
  if (!word_gaps.empty()) {
    page.word_gap = nth_smallest(word_gaps, word_gaps.size() / 4);
  }
  return page;
}

LogicalLine logical_line(const DrawnLine& line, bool right_to_left, const PageWords& page) {
  std::vector<std::u32string> marks_of(line.letters.size());
  std::u32string loose_marks;  // a line of marks alone
  for (const DrawnChar& mark : line.marks) {
    if (line.letters.empty()) {
      loose_marks.push_back(mark.code);
    } else {
      marks_of[owner_of(mark, line.letters)].push_back(mark.code);
    }
  }

  const Flags breaks = word_breaks(line, page);
  std::vector<Cell> cells;
  cells.reserve(2 * line.letters.size());
  for (std::size_t i = 0; i < line.letters.size(); ++i) {
    if (i > 0 && breaks[i - 1]) cells.push_back({U' ', {}});
    if (is_elongation(line, breaks, i) && marks_of[i].empty()) continue;
    cells.push_back({line.letters[i].code, std::move(marks_of[i])});
  }

  Reordered reordered = logical_order(cells, right_to_left ? 1 : 0);
  if (reordered.order.size() != cells.size()) {
    reordered.order.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) reordered.order[i] = i;
    reordered.right_to_left.assign(cells.size(), false);
  }
  LogicalLine logical;
  logical.text.reserve(cells.size() + line.marks.size());
  logical.right_to_left.reserve(cells.size() + line.marks.size());
  for (const std::size_t i : reordered.order) {
    logical.text.push_back(cells[i].code);
    logical.text += cells[i].marks;
    for (std::size_t n = 0; n <= cells[i].marks.size(); ++n) logical.right_to_left.push_back(reordered.right_to_left[i]);
  }
  logical.text += loose_marks;
  for (std::size_t n = 0; n < loose_marks.size(); ++n) logical.right_to_left.push_back(right_to_left);
  return logical;
}

bool brackets_drawn_mirrored(std::span<const LogicalLine> lines) {
  std::ptrdiff_t mirrored = 0;
  for (const LogicalLine& line : lines) {
    std::u32string open;  // brackets not yet paired, in order
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const char32_t c = line.text[i];
      const bool opens = is_bracket(c, U_BPT_OPEN);
      if (!line.right_to_left[i] || (!opens && !is_bracket(c, U_BPT_CLOSE))) continue;
      const auto pair = static_cast<char32_t>(u_getBidiPairedBracket(static_cast<UChar32>(c)));
      if (!open.empty() && open.back() == pair) {
        open.pop_back();
        mirrored += opens ? 1 : -1;  // an opening bracket closing a pair
      } else {
        open.push_back(c);
      }
    }
  }
  return mirrored > 0;
}

std::u32string line_text(const LogicalLine& line, bool mirror) {
  if (!mirror) return line.text;
  std::u32string text = line.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (line.right_to_left[i] && u_isMirrored(static_cast<UChar32>(text[i]))) {
      text[i] = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(text[i])));
    }
  }
  return text;
}

}  // namespace orvek::rag
