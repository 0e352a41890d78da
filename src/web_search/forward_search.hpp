// The next occurrence of a needle at or after a position, for callers whose positions only
// grow: a text is searched once from left to right however often it is asked, which keeps
// scans over hostile pages (a marker repeated with no closing text) linear.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvek::web_search {

class ForwardSearch {
 public:
  ForwardSearch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The first occurrence at or after `from` (npos when none). `from` must not be smaller
  // than in an earlier call.
  std::size_t next(std::size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = text_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

}  // namespace orvek::web_search
