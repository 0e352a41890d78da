// The program as the updater's window tests run it: the same objects as orvekchat, with the
// updater settings read from the JSON file named by ORVEK_TEST_UPDATER_SETTINGS (endpoints
// on a loopback fixture, a key made at test time, the fixture's CA).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/run.hpp"

int main(int argc, char** argv) {
  const char* file = std::getenv("ORVEK_TEST_UPDATER_SETTINGS");
  if (file == nullptr) {
    std::fputs("ORVEK_TEST_UPDATER_SETTINGS is not set\n", stderr);
    return 2;
  }
  std::ifstream in(file);
  const auto settings = nlohmann::ordered_json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!settings.is_object()) {
    std::fprintf(stderr, "%s does not hold a JSON object\n", file);
    return 2;
  }
  return orvek::run(argc, argv, [&](orvek::shell::AppContext& context) { context.plugins["updater"] = settings; });
}
