/*
 * Works out the facts an import stores for a file before reading it. Each function falls back to a
 * fixed answer instead of failing, so callers have no error to handle.
 */
#include "rag/import/file_facts.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "rag/supported_extensions.hpp"

namespace orvek::rag {

std::string document_name(std::string_view path) {
  const std::string_view name = final_component(path);
  // An empty final component, or one that is not valid UTF-8, becomes the fixed name.
  if (name.empty() || !is_valid_utf8(name)) return "file";
  return std::string(name);
}

std::int64_t file_size_or_zero(const std::string& path) {
  struct stat facts{};
  // A missing or unreadable file reports size 0, not an error.
  if (::stat(path.c_str(), &facts) != 0) return 0;
  return static_cast<std::int64_t>(facts.st_size);
}

std::string_view media_type(std::string_view extension) {
  if (extension == "md" || extension == "markdown") return "text/markdown";
  if (extension == "pdf") return "application/pdf";
  if (extension == "csv") return "text/csv";
  if (extension == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (extension == "json") return "application/json";
  return "text/plain";
}

}  // namespace orvek::rag
