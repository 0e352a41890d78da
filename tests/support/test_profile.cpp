/*
 * Creates `parent`/profile, making any missing directories, and writes into it the JSON marker
 * file that names it a test profile.
 */
#include "support/test_profile.hpp"

#include <fstream>

namespace orvek::test {

std::filesystem::path marked_test_profile(const std::filesystem::path& parent) {
  const std::filesystem::path root = parent / "profile";
  std::filesystem::create_directories(root);
  std::ofstream(root / "profile.json") << "{\"profile\":\"test\"}\n";
  return root;
}

}  // namespace orvek::test
