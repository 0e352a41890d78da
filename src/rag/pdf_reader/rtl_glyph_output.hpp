// The PDF library's text layer, fed right-to-left glyphs so that it keeps them in order.
// Three things go wrong when it takes them as drawn: a glyph mapped to several letters (the
// lam-alef ligature) is spread left to right over the glyph and so read backwards with the
// line; a glyph mapped to a letter and its marks (an /ActualText span) sits where its first
// glyph, often the raised mark, is drawn; and a mark drawn as a glyph of its own sits above
// or below the line and is taken for a line of its own. So, for glyphs whose text is
// right-to-left: the letters of one glyph are handed over reversed; marks are handed over
// apart from their letters, on the middle of the letter they belong to and on its baseline;
// and a mark glyph belongs to the right-to-left glyph drawn right after it (shaping engines
// draw a right-to-left cluster's mark before its letter), else to the one before it.
// Every other glyph goes through untouched, so left-to-right text lays out as before.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <GfxState.h>
#include <TextOutputDev.h>

#include "rag/pdf_reader/glyph_chars.hpp"

namespace orvek::rag {

class RtlGlyphOutput : public TextOutputDev {
 public:
  RtlGlyphOutput();

  // Where a character handed over for a right-to-left glyph lies along a horizontal line,
  // looked up by its code, the start the text layer gives it and its baseline. The layer
  // cuts a character's box short at the next character of its word, and a mark or a
  // letter drawn over another glyph is such a next character; this is the whole box.
  struct Extent {
    double start;
    double end;
  };
  std::optional<Extent> extent_of(char32_t code, double start, double baseline) const;

  // The spaces drawn as glyphs on a horizontal line no further than `reach` from
  // `baseline`, between `start` and `end`: the text layer keeps no box for them, and a
  // narrow one is the only sign of a word break where a wide letter reaches over most of
  // the gap.
  std::vector<Extent> spaces_on(double baseline, double reach, double start, double end) const;

  void startPage(int pageNum, GfxState* state, XRef* xref) override;
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY, CharCode c,
                int nBytes, const Unicode* u, int uLen) override;
  void beginActualText(GfxState* state, const GooString* text) override;
  void endActualText(GfxState* state) override;
  void endPage() override;

 private:
  // A glyph's place: its origin and advance in user space, the matrix that puts them on
  // the device, the same on the device, and where along the advance a mark drawn apart
  // from it is placed.
  struct Placement {
    double x = 0, y = 0, dx = 0, dy = 0;
    std::array<double, 6> ctm{};
    double device_x = 0, device_y = 0, device_dx = 0, device_dy = 0;
    double font_size = 0;  // on the device
    double mark_at = 0.5;
  };
  struct PendingMark {
    std::unique_ptr<GfxState> state;
    Placement place;
    CharCode code;
    int bytes;
    std::u32string marks;
  };
  // A right-to-left /ActualText span being read: its text, and where its glyphs are drawn.
  struct Span {
    std::u32string text;
    std::optional<Placement> first;
    std::optional<Placement> first_letter;
    std::optional<Placement> last_letter;
    int bytes = 0;
  };

  struct PlacedChar {
    double baseline;
    Extent extent;
  };

  static Placement place(GfxState* state, double x, double y, double dx, double dy);
  // Whether `to` lies ahead of `from` along `from`'s advance (1), behind it (-1), or level
  // with it to the grain, or `from` has no advance (0).
  static int along(const Placement& from, const Placement& to);
  // Where a mark drawn at `mark` goes onto `letter`: none unless it is drawn near it.
  static std::optional<std::pair<double, double>> mark_point(const Placement& mark,
                                                             const std::optional<Placement>& letter);

  void take_glyph(GfxState* state, const Placement& at, CharCode c, int bytes, const std::u32string& mapped,
                  GlyphKind kind);
  void hand_over_right_to_left(GfxState* state, const Placement& at, CharCode c, int bytes,
                               const std::u32string& mapped);
  void hand_over(GfxState* state, double x, double y, double dx, double dy, CharCode c, int bytes,
                 const std::u32string& mapped);
  // Notes the whole boxes of the characters hand_over gives the text layer.
  void place_chars(GfxState* state, double x, double y, double dx, double dy, CharCode c,
                   const std::u32string& mapped);
  // The glyph's box when it lies on a horizontal line, left to right, as the text layer
  // reckons it: its baseline, and its advance without character and word spacing.
  static std::optional<PlacedChar> horizontal_box(GfxState* state, double x, double y, double dx, double dy,
                                                  CharCode c);
  // Hands over the marks waiting for their letter: onto the right-to-left glyph drawn
  // before or after them that they are drawn near, else as drawn.
  void settle_marks(const std::optional<Placement>& before, const std::optional<Placement>& after);

  struct PlacedEntry {
    std::uint64_t key;  // placed_key of its baseline and start
    char32_t code;
    Extent extent;
  };
  static std::uint64_t placed_key(double baseline, double start);
  std::vector<PlacedEntry> placed_;  // sorted by key once the page ends
  std::vector<PlacedChar> spaces_;  // sorted by baseline once the page ends
  std::vector<PendingMark> pending_;
  std::optional<Placement> last_right_to_left_;  // the last right-to-left glyph handed over
  bool drawn_forwards_ = true;  // right-to-left glyphs come along their advance, left to right
  std::optional<Span> span_;                      // a right-to-left /ActualText span being read
  int span_depth_ = 0;
};

}  // namespace orvek::rag
