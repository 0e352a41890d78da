#include "rag/pdf_reader/rtl_glyph_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include <UTF.h>

namespace orvek::rag {
namespace {

// How far, in font sizes, a mark may be drawn from the letter it belongs to.
constexpr double kMarkReach = 1.0;
// Starts and baselines are matched to 1/64 of a point: both sides compute them alike.
constexpr double kPlaceGrain = 64;

long long grain(double value) { return static_cast<long long>(std::floor(value * kPlaceGrain + 0.5)); }

std::u32string to_u32(const Unicode* u, int length) {
  std::u32string text;
  for (int i = 0; i < length; ++i) text.push_back(static_cast<char32_t>(u[i]));
  return text;
}

}  // namespace

int RtlGlyphOutput::along(const Placement& from, const Placement& to) {
  // The distance along the advance is the dot product over the advance's length; compared
  // to half a grain without taking the root.
  const double dot = (to.device_x - from.device_x) * from.device_dx + (to.device_y - from.device_y) * from.device_dy;
  const double length2 = from.device_dx * from.device_dx + from.device_dy * from.device_dy;
  const double half_grain = 0.5 / kPlaceGrain;
  if (dot * dot <= half_grain * half_grain * length2) return 0;
  return dot > 0 ? 1 : -1;
}

RtlGlyphOutput::RtlGlyphOutput() : TextOutputDev(static_cast<const char*>(nullptr), false, 0, false, false) {}

RtlGlyphOutput::Placement RtlGlyphOutput::place(GfxState* state, double x, double y, double dx, double dy) {
  Placement at;
  at.x = x;
  at.y = y;
  at.dx = dx;
  at.dy = dy;
  const double* ctm = state->getCTM();
  std::copy(ctm, ctm + 6, at.ctm.begin());
  state->transform(x, y, &at.device_x, &at.device_y);
  state->transformDelta(dx, dy, &at.device_dx, &at.device_dy);
  at.font_size = state->getTransformedFontSize();
  return at;
}

std::uint64_t RtlGlyphOutput::placed_key(double baseline, double start) {
  // The baseline's grain in the high half, the start's below, each offset to stay positive
  // on any page: a line's characters lie side by side, so looking them up one after
  // another stays within a small stretch of the list.
  constexpr int kHalf = 32;
  const auto half = [](double value) {
    return static_cast<std::uint64_t>(grain(value) + (std::int64_t{1} << (kHalf - 1))) & 0xFFFFFFFFu;
  };
  return (half(baseline) << kHalf) | half(start);
}

std::optional<RtlGlyphOutput::Extent> RtlGlyphOutput::extent_of(char32_t code, double start,
                                                                double baseline) const {
  const std::uint64_t key = placed_key(baseline, start);
  auto it = std::lower_bound(placed_.begin(), placed_.end(), key,
                             [](const PlacedEntry& entry, std::uint64_t k) { return entry.key < k; });
  for (; it != placed_.end() && it->key == key; ++it) {
    if (it->code == code) return it->extent;
  }
  return std::nullopt;
}

void RtlGlyphOutput::startPage(int pageNum, GfxState* state, XRef* xref) {
  placed_.clear();
  spaces_.clear();
  TextOutputDev::startPage(pageNum, state, xref);
}

void RtlGlyphOutput::drawChar(GfxState* state, double x, double y, double dx, double dy, double originX,
                              double originY, CharCode c, int nBytes, const Unicode* u, int uLen) {
  if (uLen == 1 && is_white_space(static_cast<char32_t>(u[0])) && !span_) {
    if (const auto box = horizontal_box(state, x, y, dx, dy, c)) spaces_.push_back(*box);
  }
  const std::u32string mapped = presentation_marks_as_marks(to_u32(u, uLen));
  const GlyphKind kind = glyph_kind(mapped);
  if (span_) {
    const Placement at = place(state, x, y, dx, dy);
    const bool letter = kind == GlyphKind::right_to_left || kind == GlyphKind::other ||
                        (kind == GlyphKind::empty && (dx != 0 || dy != 0));
    if (!span_->first) span_->first = at;
    if (letter) {
      if (!span_->first_letter) span_->first_letter = at;
      span_->last_letter = at;
    }
    span_->bytes += nBytes;
    return;
  }
  if (pending_.empty() && (kind == GlyphKind::empty || kind == GlyphKind::other)) {
    TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, c, nBytes, u, uLen);
    return;
  }
  take_glyph(state, place(state, x, y, dx, dy), c, nBytes, mapped, kind);
}

void RtlGlyphOutput::beginActualText(GfxState* state, const GooString* text) {
  if (span_) {
    ++span_depth_;
    return;
  }
  Unicode* decoded = nullptr;
  const int length = TextStringToUCS4(text->toStr(), &decoded);
  std::u32string span_text = to_u32(decoded, length);
  gfree(decoded);
  if (has_right_to_left_letter(span_text)) {
    span_.emplace();
    span_->text = std::move(span_text);
    span_depth_ = 1;
    return;
  }
  settle_marks(last_right_to_left_, std::nullopt);
  TextOutputDev::beginActualText(state, text);
}

void RtlGlyphOutput::endActualText(GfxState* state) {
  if (!span_) {
    TextOutputDev::endActualText(state);
    return;
  }
  if (--span_depth_ > 0) return;
  Span span = std::move(*span_);
  span_.reset();
  if (!span.first) return;  // nothing drawn: the library too adds nothing then
  Placement at = span.first_letter ? *span.first_letter : *span.first;
  if (span.first_letter) {
    at.dx = span.last_letter->x + span.last_letter->dx - at.x;
    at.dy = span.last_letter->y + span.last_letter->dy - at.y;
    at.device_dx = span.last_letter->device_x + span.last_letter->device_dx - at.device_x;
    at.device_dy = span.last_letter->device_y + span.last_letter->device_dy - at.device_y;
  }
  if (at.device_dx < 0) {  // drawn from right to left: lay it out from its left end
    at.x += at.dx;
    at.y += at.dy;
    at.dx = -at.dx;
    at.dy = -at.dy;
    at.device_x += at.device_dx;
    at.device_y += at.device_dy;
    at.device_dx = -at.device_dx;
    at.device_dy = -at.device_dy;
  }
  take_glyph(state, at, 0, span.bytes, span.text, glyph_kind(span.text));
}

void RtlGlyphOutput::endPage() {
  settle_marks(last_right_to_left_, std::nullopt);
  span_.reset();
  span_depth_ = 0;
  last_right_to_left_.reset();
  drawn_forwards_ = true;
  std::sort(placed_.begin(), placed_.end(), [](const PlacedEntry& a, const PlacedEntry& b) { return a.key < b.key; });
  std::sort(spaces_.begin(), spaces_.end(), [](const PlacedChar& a, const PlacedChar& b) { return a.baseline < b.baseline; });
  TextOutputDev::endPage();
}

void RtlGlyphOutput::take_glyph(GfxState* state, const Placement& at, CharCode c, int bytes,
                                const std::u32string& mapped, GlyphKind kind) {
  switch (kind) {
    case GlyphKind::marks:
      if (pending_.empty() && !is_right_to_left_mark(mapped.front())) {
        // A mark that need not wait for its letter: on the right-to-left letter before it
        // when it is drawn there, else as drawn.
        const auto point = mark_point(at, last_right_to_left_);
        hand_over(state, point ? point->first : at.x, point ? point->second : at.y, point ? 0 : at.dx,
                  point ? 0 : at.dy, c, bytes, mapped);
        return;
      }
      pending_.push_back({std::unique_ptr<GfxState>(state->copy(true)), at, c, bytes, mapped});
      return;
    case GlyphKind::right_to_left: {
      const std::optional<Placement> before = last_right_to_left_;
      hand_over_right_to_left(state, at, c, bytes, mapped);
      settle_marks(before, last_right_to_left_);
      return;
    }
    case GlyphKind::empty:
    case GlyphKind::other:
      settle_marks(last_right_to_left_, std::nullopt);
      hand_over(state, at.x, at.y, at.dx, at.dy, c, bytes, mapped);
      return;
  }
}

void RtlGlyphOutput::hand_over_right_to_left(GfxState* state, const Placement& at, CharCode c, int bytes,
                                             const std::u32string& mapped) {
  // Only a step to a neighbour on the same line tells the way: not the jump to a new line.
  if (last_right_to_left_ && last_right_to_left_->ctm == at.ctm &&
      std::fabs(at.device_x - last_right_to_left_->device_x) + std::fabs(at.device_y - last_right_to_left_->device_y) <=
          kMarkReach * std::fmax(at.font_size, last_right_to_left_->font_size)) {
    const int step = along(*last_right_to_left_, at);
    if (step != 0) drawn_forwards_ = step > 0;
  }
  if (mapped.size() == 1) {  // one letter, the common case: nothing to split
    hand_over(state, at.x, at.y, at.dx, at.dy, c, bytes, mapped);
    last_right_to_left_ = at;
    last_right_to_left_->mark_at = 0.5;
    return;
  }
  const RightToLeftGlyph glyph = split_right_to_left_glyph(mapped);
  const double letters = static_cast<double>(glyph.letters.size());
  hand_over(state, at.x, at.y, at.dx, at.dy, c, bytes, glyph.letters);
  for (const RightToLeftGlyph::Mark& mark : glyph.marks) {
    const double middle = (static_cast<double>(mark.letter) + 0.5) / letters;
    hand_over(state, at.x + at.dx * middle, at.y + at.dy * middle, 0, 0, 0, 0, std::u32string(1, mark.mark));
  }
  // A mark drawn apart belongs to the glyph's first letter, the last one laid out.
  last_right_to_left_ = at;
  last_right_to_left_->mark_at = (letters - 0.5) / letters;
}

void RtlGlyphOutput::hand_over(GfxState* state, double x, double y, double dx, double dy, CharCode c, int bytes,
                               const std::u32string& mapped) {
  if (!mapped.empty()) place_chars(state, x, y, dx, dy, c, mapped);
  Unicode few[8];
  std::vector<Unicode> many;
  Unicode* u = few;
  if (mapped.size() > std::size(few)) {
    many.resize(mapped.size());
    u = many.data();
  }
  std::copy(mapped.begin(), mapped.end(), u);
  TextOutputDev::drawChar(state, x, y, dx, dy, x, y, c, bytes, u, static_cast<int>(mapped.size()));
}

std::optional<RtlGlyphOutput::PlacedChar> RtlGlyphOutput::horizontal_box(GfxState* state, double x, double y,
                                                                          double dx, double dy, CharCode c) {
  double spacing = state->getCharSpace();
  if (c == 0x20) spacing += state->getWordSpace();
  double spacing_dx = 0, spacing_dy = 0;
  if (spacing != 0) state->textTransformDelta(spacing * state->getHorizScaling(), 0, &spacing_dx, &spacing_dy);
  double x1 = 0, y1 = 0, w1 = 0, h1 = 0;
  state->transform(x, y, &x1, &y1);
  state->transformDelta(dx - spacing_dx, dy - spacing_dy, &w1, &h1);
  if (h1 != 0 || w1 < 0) return std::nullopt;
  return PlacedChar{y1, {x1, x1 + w1}};
}

void RtlGlyphOutput::place_chars(GfxState* state, double x, double y, double dx, double dy, CharCode c,
                                 const std::u32string& mapped) {
  const auto box = horizontal_box(state, x, y, dx, dy, c);
  if (!box) return;
  // The text layer shares a glyph's advance evenly among its characters.
  const double width = (box->extent.end - box->extent.start) / static_cast<double>(mapped.size());
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    const double start = box->extent.start + static_cast<double>(i) * width;
    placed_.push_back({placed_key(box->baseline, start), mapped[i], {start, start + width}});
  }
}

std::vector<RtlGlyphOutput::Extent> RtlGlyphOutput::spaces_on(double baseline, double reach, double start,
                                                               double end) const {
  std::vector<Extent> found;
  auto space = std::lower_bound(spaces_.begin(), spaces_.end(), baseline - reach,
                                [](const PlacedChar& c, double at) { return c.baseline < at; });
  for (; space != spaces_.end() && space->baseline <= baseline + reach; ++space) {
    if (space->extent.start >= start && space->extent.end <= end) found.push_back(space->extent);
  }
  return found;
}

std::optional<std::pair<double, double>> RtlGlyphOutput::mark_point(const Placement& mark,
                                                                    const std::optional<Placement>& letter) {
  if (!letter || letter->ctm != mark.ctm) return std::nullopt;
  // The distance from the mark's origin to the letter's advance, on the device.
  const double length2 = letter->device_dx * letter->device_dx + letter->device_dy * letter->device_dy;
  double t = 0;
  if (length2 > 0) {
    t = ((mark.device_x - letter->device_x) * letter->device_dx +
         (mark.device_y - letter->device_y) * letter->device_dy) / length2;
    t = std::fmax(0, std::fmin(1, t));
  }
  const double gap = std::hypot(mark.device_x - (letter->device_x + t * letter->device_dx),
                                mark.device_y - (letter->device_y + t * letter->device_dy));
  if (gap > kMarkReach * std::fmax(mark.font_size, letter->font_size)) return std::nullopt;
  return std::pair{letter->x + letter->dx * letter->mark_at, letter->y + letter->dy * letter->mark_at};
}

void RtlGlyphOutput::settle_marks(const std::optional<Placement>& before, const std::optional<Placement>& after) {
  if (pending_.empty()) return;
  // Shaping engines draw right-to-left text from left to right with each mark just before
  // its letter; a file drawn from right to left, in reading order, has it just after. Which
  // way the file draws is told by where the next glyph lies, or, where it lies on the one
  // before (a zero-width alef on its lam), by the glyphs before.
  bool after_first = drawn_forwards_;
  if (before && after && along(*before, *after) != 0) after_first = along(*before, *after) > 0;
  const std::optional<Placement>& first = after_first ? after : before;
  const std::optional<Placement>& second = after_first ? before : after;
  std::vector<PendingMark> marks = std::move(pending_);
  pending_.clear();
  for (PendingMark& mark : marks) {
    auto point = mark_point(mark.place, first);
    if (!point) point = mark_point(mark.place, second);
    if (point) {
      hand_over(mark.state.get(), point->first, point->second, 0, 0, mark.code, mark.bytes, mark.marks);
    } else {
      hand_over(mark.state.get(), mark.place.x, mark.place.y, mark.place.dx, mark.place.dy, mark.code, mark.bytes,
                mark.marks);
    }
  }
}

}  // namespace orvek::rag
