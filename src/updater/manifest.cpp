/*
 * Parses an update manifest body and checks it, returning a Manifest or the text of the first
 * check that failed. parse_strict_json refuses malformed JSON, and the root must be an object. The
 * version must be non-empty text that parse_semver accepts. notes and pub_date are optional text.
 * The linux-x86_64 platform entry must carry a non-empty https url and a signature. On success the
 * whole parsed document is kept alongside the extracted fields.
 */
#include "updater/manifest.hpp"

#include "core/strict_json.hpp"

namespace orvek::updater {
namespace {

using Json = nlohmann::ordered_json;

// Absent or null: none; text: it; anything else refuses the manifest.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A null value counts as absent, so "notes": null gives no notes rather than an error.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("the update manifest's ") + key + " is not text");
  return it->get<std::string>();
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key, const char* what) {
  const auto it = object.find(key);
  // A missing key, a value that is not text and the empty string all give the same "has no <what>"
  // error, so "version": "" fails here before parse_semver sees it.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("the update manifest has no ") + what);
  }
  return it->get<std::string>();
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return std::unexpected("the update manifest is not valid JSON: " + error_display(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  const Json& root = *parsed;

  Manifest manifest;
  auto version = required_text(root, "version", "version");
  if (!version) return std::unexpected(version.error());
  // Both the text as written and its parsed form are kept, because the signature check compares
  // against the exact text.
  auto semver = parse_semver(*version);
  if (!semver) return std::unexpected("the update manifest's version is not a semantic version: " + *version);
  manifest.version = std::move(*version);
  manifest.parsed_version = std::move(*semver);

  auto notes = optional_text(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto date = optional_text(root, "pub_date");
  if (!date) return std::unexpected(date.error());
  manifest.pub_date = std::move(*date);

  const Json* entry = nullptr;
  // A missing platforms key, a platforms value that is not an object, a missing linux-x86_64 key
  // and an entry that is not an object all end at the same error below.
  if (const auto platforms = root.find("platforms"); platforms != root.end() && platforms->is_object()) {
    if (const auto found = platforms->find(std::string(kPlatformKey)); found != platforms->end()) entry = &*found;
  }
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected("the update manifest has no entry for " + std::string(kPlatformKey));
  }
  auto url = required_text(*entry, "url", "package address");
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://") || url->size() == std::string_view("https://").size()) {
    return std::unexpected("the update package address is not https: " + *url);
  }
  auto signature = required_text(*entry, "signature", "package signature");
  if (!signature) return std::unexpected(signature.error());
  manifest.url = std::move(*url);
  manifest.signature = std::move(*signature);
  // The parsed document is moved in only after every check has passed; the fields above were
  // copied out of it as strings beforehand.
  manifest.raw = std::move(*parsed);
  return manifest;
}

}  // namespace orvek::updater
