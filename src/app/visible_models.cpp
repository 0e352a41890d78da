/*
 * Counts the entries of one directory whose file name has a five-byte extension equal to ".gguf"
 * after ASCII case folding. count_visible_models lists the directory once and hands each name that
 * is not a link to the local extension check.
 */
#include "app/visible_models.hpp"

#include <system_error>

#include "core/paths.hpp"

namespace orvek {
namespace {

bool has_model_extension(const std::filesystem::path& name) {
  const std::string extension = name.extension().string();
  // A ".GGUF" extension passes, while ".gguf2" fails on its size before any letter is compared.
  if (extension.size() != 5 || extension[0] != '.') return false;
  static constexpr char kLetters[] = "gguf";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = extension[i + 1];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kLetters[i]) return false;
  }
  return true;
}

}  // namespace

std::uint64_t count_visible_models(const std::filesystem::path& directory) {
  std::error_code error;
  if (is_reparse_point(directory) || !std::filesystem::is_directory(directory, error)) return 0;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return 0;
  std::uint64_t count = 0;
  // If an increment fails, the listing stops and the count gathered so far is returned, not 0.
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    std::error_code type_error;
    if (entries->is_symlink(type_error) || type_error) continue;
    if (has_model_extension(entries->path().filename())) ++count;
  }
  return count;
}

}  // namespace orvek
