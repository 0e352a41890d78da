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

constexpr double kWordGap = 0.1;  // of the font size: the library's own word break

struct BidiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

// A letter or an inserted space, with the marks drawn over it.
struct Cell {
  char32_t code;
  std::u32string marks;
};

double middle(const DrawnChar& c) { return (c.start + c.end) / 2; }

// The letter a mark belongs to: the one whose box holds the mark's middle (the nearest
// middle among several), else the one nearest to it.
std::size_t owner_of(const DrawnChar& mark, const std::vector<const DrawnChar*>& letters) {
  const double at = middle(mark);
  std::size_t best = 0;
  double best_holding = std::numeric_limits<double>::infinity();
  double best_near = std::numeric_limits<double>::infinity();
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const DrawnChar& letter = *letters[i];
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

// The visual order of the cells as logical order, by the bidirectional algorithm run in
// reverse; empty when ICU fails, so the caller keeps the visual order.
std::vector<std::size_t> logical_order(const std::vector<Cell>& cells, UBiDiLevel level) {
  std::u16string visual;
  std::vector<std::size_t> cell_of_unit;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    UChar units[2];
    std::int32_t length = 0;
    UBool failed = false;
    U16_APPEND(units, length, 2, static_cast<UChar32>(cells[i].code), failed);
    if (failed) {
      units[0] = 0xFFFD;
      length = 1;
    }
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
  std::vector<std::size_t> order;
  std::vector<bool> taken(cells.size(), false);
  for (const std::int32_t unit : map) {
    if (unit < 0 || static_cast<std::size_t>(unit) >= cell_of_unit.size()) continue;
    const std::size_t cell = cell_of_unit[static_cast<std::size_t>(unit)];
    if (!taken[cell]) {
      taken[cell] = true;
      order.push_back(cell);
    }
  }
  return order;
}

}  // namespace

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

std::u32string logical_line_text(std::span<const DrawnChar> chars, bool right_to_left) {
  std::vector<const DrawnChar*> letters;
  std::vector<const DrawnChar*> marks;
  std::vector<double> spaces;  // the middles of the spaces drawn
  for (const DrawnChar& c : chars) {
    if (is_white_space(c.code)) {
      spaces.push_back(middle(c));
    } else {
      (is_combining_mark(c.code) ? marks : letters).push_back(&c);
    }
  }
  std::sort(spaces.begin(), spaces.end());
  // By their middles: a letter drawn over part of a wider glyph (a hamza given as a letter
  // over a lam-alef) goes by where it stands, not where the wider one starts.
  std::stable_sort(letters.begin(), letters.end(),
                   [](const DrawnChar* a, const DrawnChar* b) { return middle(*a) < middle(*b); });

  std::vector<std::u32string> marks_of(letters.size());
  std::u32string loose_marks;  // a line of marks alone
  for (const DrawnChar* mark : marks) {
    if (letters.empty()) {
      loose_marks.push_back(mark->code);
    } else {
      marks_of[owner_of(*mark, letters)].push_back(mark->code);
    }
  }

  std::vector<Cell> cells;
  cells.reserve(2 * letters.size());
  double reached = 0;  // the furthest end so far
  auto space = spaces.begin();
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const DrawnChar& letter = *letters[i];
    bool drawn_space = false;
    for (; space != spaces.end() && *space < middle(letter); ++space) drawn_space = drawn_space || i > 0;
    if (i > 0 && (drawn_space ||
                  letter.start - reached > kWordGap * std::max(letter.font_size, letters[i - 1]->font_size))) {
      cells.push_back({U' ', {}});
    }
    reached = i == 0 ? letter.end : std::max(reached, letter.end);
    cells.push_back({letter.code, std::move(marks_of[i])});
  }

  std::vector<std::size_t> order = logical_order(cells, right_to_left ? 1 : 0);
  if (order.size() != cells.size()) {
    order.resize(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  }
  std::u32string text;
  for (const std::size_t i : order) {
    text.push_back(cells[i].code);
    text += cells[i].marks;
  }
  return text + loose_marks;
}

}  // namespace orvek::rag
