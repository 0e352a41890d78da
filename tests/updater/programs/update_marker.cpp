// Stands in for an update in the updater's tests. Started by the old program's restart, it
// writes to $ORVEK_TEST_MARKER_RECORD what it was started as: its /proc/self/exe, its
// arguments, and how many engine processes of the profile ($ORVEK_DATA_DIR) still run.
// With ORVEK_TEST_MARKER_EXIT set it then exits with that code, like an update that cannot
// start; otherwise it does what the program does once its window shows (deletes the
// previous copy beside it) and exits 0.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int engines_of_profile(const std::string& profile) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string cmdline = read_all(entry.path() / "cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    if (cmdline.find("llama-server") != std::string::npos && cmdline.find(profile) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("ORVEK_TEST_MARKER_RECORD");
  const char* profile = std::getenv("ORVEK_DATA_DIR");
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (record != nullptr) {
    std::ofstream out(record, std::ios::app);
    out << "exe=" << self.string() << "\n";
    out << "args=";
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << "\nengines=" << (profile != nullptr && *profile != '\0' ? engines_of_profile(profile) : -1) << "\n";
  }
  if (const char* code = std::getenv("ORVEK_TEST_MARKER_EXIT")) return std::atoi(code);
  fs::remove(self.parent_path() / ".orvekchat.previous", error);
  return 0;
}
