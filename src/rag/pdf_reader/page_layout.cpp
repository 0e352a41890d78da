#include "rag/pdf_reader/page_layout.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "rag/pdf_reader/line_order.hpp"

namespace orvek::rag {
namespace {

// Of the region's font size: the least width of the white space between two columns, and
// of a column; a narrower one is taken for a list's numbers or a wide word gap.
constexpr double kLeastGutter = 0.75;
constexpr double kLeastColumn = 3;
constexpr std::size_t kLeastColumnLines = 2;
// Of the region's font size, and of its lines: columns keep at least one edge along the
// gutter between them (both when justified, the one the lines are set against when not),
// and the gutter is wider than the gaps between words on most lines; white space that only
// happens to run down between words does neither.
constexpr double kEdgeSlack = 0.5;
constexpr double kEdgeShare = 2.0 / 3;
constexpr double kGutterOverWordGap = 1.2;
// Of a line's font size: how far a line's glyphs reach above and below its baseline.
constexpr double kAscent = 0.8;
constexpr double kDescent = 0.2;
// Of the region's font size: gaps between lines this much apart are taken as equal, and a
// gap this much wider than a line's own leading sets a part apart.
constexpr double kSameGap = 0.1;
constexpr double kPartGap = 0.5;
// The lines before and after a line that tell its paragraph's direction with it.
constexpr std::size_t kNeighbours = 2;

struct Row {
  double baseline;
  double font_size;                 // the largest on the row
  std::vector<std::size_t> pieces;  // left to right
};

using Region = std::vector<Row>;  // rows top down

// A region parted at a gutter between columns.
struct Split {
  Region left;
  Region right;
};

class Layout {
 public:
  explicit Layout(std::span<const PagePiece> pieces) : pieces_(pieces) {}

  std::vector<PageLine> run() {
    read(rows(), true);
    std::vector<std::ptrdiff_t> balances;
    for (const PageLine& line : lines_) {
      std::ptrdiff_t balance = 0;
      for (const std::size_t i : line.pieces) balance += pieces_[i].balance;
      balances.push_back(balance);
    }
    std::size_t block_start = 0;
    std::size_t block_end = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i == block_end) {
        block_start = i;
        block_end = i + 1;
        while (block_end < lines_.size() && !lines_[block_end].starts_block) ++block_end;
      }
      const std::size_t from = std::max(block_start, i < kNeighbours ? 0 : i - kNeighbours);
      const std::size_t to = std::min(block_end, i + kNeighbours + 1);
      std::ptrdiff_t balance = 0;
      for (std::size_t j = from; j < to; ++j) balance += balances[j];
      lines_[i].right_to_left = balance >= 0;
    }
    return std::move(lines_);
  }

 private:
  Region rows() const {
    std::vector<std::size_t> order(pieces_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The pieces mostly come line by line already: sorting is then skipped.
    const auto by_baseline = [&](std::size_t a, std::size_t b) { return pieces_[a].baseline < pieces_[b].baseline; };
    if (!std::is_sorted(order.begin(), order.end(), by_baseline)) std::stable_sort(order.begin(), order.end(), by_baseline);
    Region region;
    for (const std::size_t i : order) {
      const PagePiece& piece = pieces_[i];
      if (region.empty() || piece.baseline - region.back().baseline >
                                kSameLineBaselines * std::min(piece.font_size, region.back().font_size)) {
        region.push_back({piece.baseline, piece.font_size, {}});
      }
      region.back().pieces.push_back(i);
      region.back().font_size = std::max(region.back().font_size, piece.font_size);
    }
    const auto by_start = [&](std::size_t a, std::size_t b) { return pieces_[a].start < pieces_[b].start; };
    for (Row& row : region) {
      if (!std::is_sorted(row.pieces.begin(), row.pieces.end(), by_start)) {
        std::stable_sort(row.pieces.begin(), row.pieces.end(), by_start);
      }
    }
    return region;
  }

  static double font_size_of(const Region& region) {
    std::vector<double> sizes;
    for (const Row& row : region) sizes.push_back(row.font_size);
    return nth_smallest(sizes, sizes.size() / 2);
  }

  bool right_to_left(const Region& region) const {
    std::ptrdiff_t balance = 0;
    for (const Row& row : region) {
      for (const std::size_t i : row.pieces) balance += pieces_[i].balance;
    }
    return balance >= 0;
  }

  // The part of the region on one side of x, rows without pieces there left out.
  Region side(const Region& region, double at, bool left) const {
    Region part;
    for (const Row& row : region) {
      Row kept{row.baseline, 0, {}};
      for (const std::size_t i : row.pieces) {
        if ((pieces_[i].end <= at) == left) {
          kept.pieces.push_back(i);
          kept.font_size = std::max(kept.font_size, pieces_[i].font_size);
        }
      }
      if (!kept.pieces.empty()) part.push_back(std::move(kept));
    }
    return part;
  }

  double left_end(const Region& region) const {
    double at = INFINITY;
    for (const Row& row : region) at = std::min(at, pieces_[row.pieces.front()].start);
    return at;
  }

  double right_end(const Region& region) const {
    double at = -INFINITY;
    for (const Row& row : region) {
      for (const std::size_t i : row.pieces) at = std::max(at, pieces_[i].end);
    }
    return at;
  }

  // Whether a gutter `width` wide at `at` is one between columns: wider than the gaps
  // between words on most lines, and with the lines of one side keeping an edge along it.
  bool between_columns(const Region& region, double at, double width, double font_size) const {
    std::vector<double> left_ends;
    std::vector<double> right_starts;
    std::size_t wider = 0;  // lines on which the gutter is wider than any word gap
    for (const Row& row : region) {
      double left_end = -INFINITY;
      double right_start = INFINITY;
      double widest_gap = 0;
      double reached = -INFINITY;
      for (const std::size_t i : row.pieces) {
        const PagePiece& piece = pieces_[i];
        if (piece.end <= at) {
          left_end = std::max(left_end, piece.end);
        } else {
          right_start = std::min(right_start, piece.start);
        }
        if (!std::isinf(reached) && (reached > at || piece.end <= at)) {
          widest_gap = std::max(widest_gap, piece.start - reached);
        }
        reached = std::max(reached, piece.end);
      }
      if (!std::isinf(left_end)) left_ends.push_back(left_end);
      if (!std::isinf(right_start)) right_starts.push_back(right_start);
      if (width > kGutterOverWordGap * widest_gap) ++wider;
    }
    if (static_cast<double>(wider) < kEdgeShare * static_cast<double>(region.size())) return false;
    const double slack = kEdgeSlack * font_size;
    const auto aligned = [&](const std::vector<double>& edges, double edge) {
      const auto near = std::count_if(edges.begin(), edges.end(), [&](double e) { return std::fabs(e - edge) <= slack; });
      return static_cast<double>(near) >= kEdgeShare * static_cast<double>(edges.size());
    };
    return aligned(left_ends, *std::max_element(left_ends.begin(), left_ends.end())) ||
           aligned(right_starts, *std::min_element(right_starts.begin(), right_starts.end()));
  }

  bool is_column(const Region& part, double font_size) const {
    return part.size() >= kLeastColumnLines && right_end(part) - left_end(part) >= kLeastColumn * font_size;
  }

  // The region parted at the middle of the widest white space running down the whole of it
  // between two columns that stand side by side; none when there is no such space.
  std::optional<Split> gutter(const Region& region, double font_size) const {
    if (region.size() < kLeastColumnLines) return std::nullopt;
    // Each row's stretches of pieces with no gap wide enough for a gutter between them.
    std::vector<std::pair<double, double>> extents;
    for (const Row& row : region) {
      std::optional<std::pair<double, double>> stretch;
      for (const std::size_t i : row.pieces) {
        const PagePiece& piece = pieces_[i];
        if (stretch && piece.start - stretch->second < kLeastGutter * font_size) {
          stretch->second = std::max(stretch->second, piece.end);
          continue;
        }
        if (stretch) extents.push_back(*stretch);
        stretch = std::pair{piece.start, piece.end};
      }
      if (stretch) extents.push_back(*stretch);
    }
    std::sort(extents.begin(), extents.end());
    std::optional<Split> best;
    double best_width = kLeastGutter * font_size;
    double reached = extents.front().second;
    for (const auto& [start, end] : extents) {
      if (start - reached >= best_width) {
        const double at = (start + reached) / 2;
        Region left = side(region, at, true);
        Region right = side(region, at, false);
        const bool beside = left.front().baseline <= right.back().baseline &&
                            right.front().baseline <= left.back().baseline;
        if (beside && is_column(left, font_size) && is_column(right, font_size) &&
            between_columns(region, at, start - reached, font_size)) {
          best = Split{std::move(left), std::move(right)};
          best_width = start - reached;
        }
      }
      reached = std::max(reached, end);
    }
    return best;
  }

  void read(const Region& region, bool starts_block) {
    if (region.empty()) return;
    const double font_size = font_size_of(region);
    if (const std::optional<Split> split = gutter(region, font_size)) {
      const bool right_first = right_to_left(region);
      read(right_first ? split->right : split->left, starts_block);
      read(right_first ? split->left : split->right, true);
      return;
    }
    if (region.size() == 1) {
      const Row& row = region.front();
      lines_.push_back({row.pieces, false, starts_block});
      return;
    }
    // Cut across at the widest gaps between lines; a part may then hold columns.
    std::vector<double> gaps;
    for (std::size_t i = 0; i + 1 < region.size(); ++i) {
      gaps.push_back((region[i + 1].baseline - kAscent * region[i + 1].font_size) -
                     (region[i].baseline + kDescent * region[i].font_size));
    }
    // A block of evenly spaced lines is read line by line: parts of it too small to
    // hold columns are not looked at for them.
    const double widest = *std::max_element(gaps.begin(), gaps.end());
    const double narrowest = *std::min_element(gaps.begin(), gaps.end());
    const bool set_apart = widest - narrowest >= kPartGap * font_size;
    const double cut = set_apart ? widest - kSameGap * font_size : -INFINITY;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= gaps.size(); ++i) {
      if (i == gaps.size() || gaps[i] >= cut) {
        read(Region(region.begin() + static_cast<std::ptrdiff_t>(from), region.begin() + static_cast<std::ptrdiff_t>(i + 1)),
             from == 0 ? starts_block : set_apart);
        from = i + 1;
      }
    }
  }

  std::span<const PagePiece> pieces_;
  std::vector<PageLine> lines_;
};

}  // namespace

std::vector<PageLine> lay_out_page(std::span<const PagePiece> pieces) { return Layout(pieces).run(); }

}  // namespace orvek::rag
