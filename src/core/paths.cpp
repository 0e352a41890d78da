/*
 * Compares and normalises paths component by component. split breaks a path into an absolute flag
 * and its names, dropping empty and "." names, and to_path rebuilds it with single slashes.
 * normalize_components canonicalises the longest existing prefix, applies the missing tail
 * lexically, and runs once more if a ".." in the tail may have stepped back into existing
 * directories. normalized_starts_with and same_resolved_path build on these, and the stat-based
 * tests count a failing stat as false.
 */
#include "core/paths.hpp"

#include <sys/stat.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "core/profile_path.hpp"
#include "core/text.hpp"

namespace orvek {

namespace {

namespace fs = std::filesystem;

// A C++ literal for the four characters \\?\; it is removed only from the very start of the native
// text.
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

struct Components {
  bool absolute = false;
  std::vector<std::string> names;  // without empty and "." names

  bool operator==(const Components&) const = default;

  // Rebuilds only the first `count` names, so normalize_pass can probe shorter and shorter
  // prefixes; count 0 gives "/" for an absolute path and an empty path otherwise.
  fs::path to_path(std::size_t count) const {
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        text += '/';
      }
      text += names[i];
    }
    return fs::path(std::move(text));
  }
  fs::path to_path() const { return to_path(names.size()); }
};

// The loop runs to at == text.size() so the last name is taken; "/a//b/." yields names a and b
// with absolute set.
Components split(const fs::path& path) {
  const std::string& text = path.native();
  Components result;
  result.absolute = !text.empty() && text.front() == '/';
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string name = text.substr(at, end - at);
    at = end + 1;
    if (!name.empty() && name != ".") {
      result.names.push_back(std::move(name));
    }
  }
  return result;
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// ".." drops the last real name, is kept after another ".." in a relative path ("../.." stays two
// names), and is discarded at an absolute root.
void append_lexically(Components& base, const std::string& name) {
  if (name != "..") {
    base.names.push_back(name);
  } else if (!base.names.empty() && base.names.back() != "..") {
    base.names.pop_back();
  } else if (!base.absolute) {
    base.names.push_back(name);
  }  // ".." of the root is the root
}

fs::path normalize_pass(const fs::path& path, bool may_resolve_again) {
  const Components parts = split(path);
  // The longest prefix that exists; the names after it are the tail.
  std::size_t existing = parts.names.size();
  // Probes from the full path downwards. For a relative path, count 0 probes the empty path, which
  // stat never finds, so the input returns with only its prefix stripped.
  while (!exists_following_links(parts.to_path(existing))) {
    if (existing == 0) {
      return strip_verbatim_prefix(path);  // nothing of it exists
    }
    --existing;
  }
  const fs::path prefix = parts.to_path(existing);
  std::error_code ec;
  fs::path resolved = fs::canonical(prefix, ec);
  // If canonical fails although stat succeeded, the unresolved prefix is used as it stands.
  if (ec) {
    resolved = prefix;
  }
  Components result = split(strip_verbatim_prefix(resolved));
  bool stepped_up = false;
  // With /a existing and /a/x missing, /a/x/../b resolves /a, then applies x, .. and b lexically
  // to give the canonical /a followed by b, setting stepped_up.
  for (std::size_t i = existing; i < parts.names.size(); ++i) {
    stepped_up = stepped_up || parts.names[i] == "..";
    append_lexically(result, parts.names[i]);
  }
  // A ".." may have led back into directories that exist (and may be links): resolve them.
  if (stepped_up && may_resolve_again) {
    // The second pass gets false, so there are at most two passes.
    return normalize_pass(result.to_path(), false);
  }
  return result.to_path();
}

}  // namespace

bool is_reparse_point(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !is_reparse_point(path);
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with(kVerbatimPrefix)) {
    return fs::path(text.substr(kVerbatimPrefix.size()));
  }
  return path;
}

fs::path normalize_components(const fs::path& path) { return normalize_pass(path, true); }

bool normalized_starts_with(const fs::path& path, const fs::path& base) {
  const Components inner = split(normalize_components(path));
  const Components outer = split(normalize_components(base));
  // Equal paths are rejected so a path is never below itself, and a relative path is never below
  // an absolute one.
  if (inner == outer || inner.absolute != outer.absolute || inner.names.size() < outer.names.size()) {
    return false;
  }
  for (std::size_t i = 0; i < outer.names.size(); ++i) {
    if (inner.names[i] != outer.names[i]) {
      return false;
    }
  }
  return true;
}

bool same_resolved_path(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::canonical(a, ec_a);
  const fs::path canonical_b = fs::canonical(b, ec_b);
  if (!ec_a && !ec_b) {
    // Both exist, so their canonical forms decide.
    return split(strip_verbatim_prefix(canonical_a)) == split(strip_verbatim_prefix(canonical_b));
  }
  const auto lexical = [](const fs::path& path) {
    // When either canonical call fails, each path is compared by its validated lexical form, or by
    // its own text when validation fails (a relative path, for one).
    return validate_profile_path(path.native()).value_or(path);
  };
  return split(lexical(a)) == split(lexical(b));
}

std::string path_display(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace orvek
