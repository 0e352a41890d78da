/*
 * Turns the three environment variables into a profile kind, a root directory and a layout,
 * rejecting any combination that could let development or test reach production data.
 * resolve_profile reads and trims the variables, parses the kind and validates the OS production
 * directory. It then hands off to one root function per kind. The optional read-only model
 * directory is checked last, against the chosen root's writable models directory. Every failure is
 * returned as a message error at once, so no later step runs.
 */
#include "app/profile_resolution.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/profile_guards.hpp"
#include "core/os_directories.hpp"
#include "core/paths.hpp"
#include "core/profile_path.hpp"
#include "core/text.hpp"

namespace orvek {

namespace {

namespace fs = std::filesystem;

Unexpected profile_error(std::string message) { return Unexpected(message_error(std::move(message))); }

// Unset, not UTF-8, or blank after trimming: counts as unset.
std::optional<std::string> read_variable(const Environment& env, std::string_view name) {
  const auto raw = env.get(name);
  if (!raw || !is_valid_utf8(*raw)) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_unicode_whitespace(*raw);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

Result<ProfileKind> parse_kind(const std::optional<std::string>& value) {
  if (!value) {
    // An unset or blank ORVEK_PROFILE means production, so a plain launch uses the user's real
    // data.
    return ProfileKind::production;
  }
  // Matching ignores case, so "Test" selects test. A value such as "Dev" fails, and the message
  // shows it lowered, as "got dev".
  const std::string lowered = ascii_lowercase(*value);
  for (const ProfileKind kind : {ProfileKind::production, ProfileKind::development, ProfileKind::test}) {
    if (lowered == profile_kind_name(kind)) {
      return kind;
    }
  }
  return profile_error(fmt::format("ORVEK_PROFILE must be production, development, or test (got {})", lowered));
}

bool is_directory_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<fs::path> production_root(const std::optional<std::string>& data_dir,
                                 const std::optional<std::string>& models_read_dir, const fs::path& production) {
  // Production is pinned to the OS directory: a relocation or an extra model directory is an error
  // rather than something silently ignored.
  if (data_dir) {
    return profile_error("production profile does not accept ORVEK_DATA_DIR; refusing to relocate it");
  }
  if (models_read_dir) {
    return profile_error("production profile does not accept a separate model directory");
  }
  return production;
}

Result<fs::path> development_root(const std::optional<std::string>& data_dir, const fs::path& production) {
  fs::path root;
  if (data_dir) {
    auto validated = validate_profile_path(*data_dir);
    if (!validated) {
      return Unexpected(std::move(validated.error()));
    }
    root = std::move(*validated);
  } else {
    if (!production.has_filename()) {
      return profile_error("production profile has no directory name");
    }
    // An absolute path with a last name always has a parent, so the sibling has a place.
    fs::path sibling_name = production.filename();
    sibling_name += ".development";
    // For a production directory /data/app the default root is /data/app.development, a sibling
    // rather than a directory below production.
    root = production.parent_path() / sibling_name;
  }
  // The overlap check runs on both a given and a default root, so an ORVEK_DATA_DIR that points
  // into production is refused.
  if (auto refused = refuse_production_overlap(root, production); !refused) {
    return Unexpected(std::move(refused.error()));
  }
  return root;
}

Result<fs::path> test_root(const std::optional<std::string>& data_dir, const fs::path& production) {
  if (!data_dir) {
    return profile_error("test profile requires ORVEK_DATA_DIR and will not fall back to production");
  }
  auto validated = validate_profile_path(*data_dir);
  if (!validated) {
    return Unexpected(std::move(validated.error()));
  }
  const fs::path root = std::move(*validated);
  struct stat st {};
  // Unlike development, test needs the directory to exist already; stat follows links, so a link
  // to a directory passes.
  if (::stat(root.c_str(), &st) != 0) {
    return profile_error(fmt::format("test profile directory does not exist: {}", path_display(root)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return profile_error(fmt::format("test profile path is not a directory: {}", path_display(root)));
  }
  if (auto refused = refuse_production_overlap(root, production); !refused) {
    return Unexpected(std::move(refused.error()));
  }
  // The marker is read only after the overlap check, so a production directory is refused before
  // its contents are looked at.
  if (auto marked = check_test_marker(root); !marked) {
    return Unexpected(std::move(marked.error()));
  }
  return root;
}

// The directory is used by the text as supplied, so the checks run on that same text as
// the kernel resolves it: a ".." after a link then names the same directory in the check
// as in use, which the lexically normalised form would not.
Result<fs::path> models_read_directory(const std::string& supplied, const fs::path& models_dir) {
  auto validated = validate_profile_path(supplied);
  if (!validated) {
    return Unexpected(std::move(validated.error()));
  }
  const fs::path used(supplied);
  if (!is_directory_following_links(used)) {
    return profile_error(
        fmt::format("ORVEK_MODELS_READ_DIR is not an existing directory: {}", path_display(*validated)));
  }
  // Comparing resolved paths also refuses a second spelling of the writable models directory, such
  // as one reached through a link.
  if (same_resolved_path(used, models_dir)) {
    return profile_error("the read-only model directory is the profile's writable model directory");
  }
  return used;
}

}  // namespace

Result<Profile> resolve_profile(const Environment& env, std::string_view identifier) {
  // The OS data directory is looked up for every kind, because development and test roots are
  // checked against it.
  auto os_directory = os_data_directory(identifier, env);
  if (!os_directory) {
    return Unexpected(std::move(os_directory.error()));
  }
  const auto profile_variable = read_variable(env, "ORVEK_PROFILE");
  const auto data_dir = read_variable(env, "ORVEK_DATA_DIR");
  const auto models_read_dir = read_variable(env, "ORVEK_MODELS_READ_DIR");

  const auto kind = parse_kind(profile_variable);
  if (!kind) {
    return Unexpected(std::move(kind.error()));
  }
  const auto production = validate_profile_path(os_directory->native());
  if (!production) {
    return Unexpected(std::move(production.error()));
  }

  // All three kinds are covered by the switch; the empty path is only a starting value that each
  // case replaces.
  Result<fs::path> root = fs::path();
  switch (*kind) {
    case ProfileKind::production:
      root = production_root(data_dir, models_read_dir, *production);
      break;
    case ProfileKind::development:
      root = development_root(data_dir, *production);
      break;
    case ProfileKind::test:
      root = test_root(data_dir, *production);
      break;
  }
  if (!root) {
    return Unexpected(std::move(root.error()));
  }

  std::optional<fs::path> read_dir;
  if (models_read_dir) {  // production refused it above
    // The check compares against the writable models directory below the chosen root, which is the
    // same place the layout will use.
    auto checked = models_read_directory(*models_read_dir, *root / kModelsDirName);
    if (!checked) {
      return Unexpected(std::move(checked.error()));
    }
    read_dir = std::move(*checked);
  }
  // make_profile_layout derives the directories from the root and adds the read-only directory
  // only when one passed the checks.
  return Profile{
      .kind = *kind,
      .name = profile_kind_name(*kind),
      .root = *root,
      .layout = make_profile_layout(*root, std::move(read_dir)),
  };
}

}  // namespace orvek
