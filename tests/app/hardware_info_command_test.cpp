/*
 * Checks that invoke_handler answers get_hardware_info synchronously without touching the shared
 * state. The state getter fails the test if it is called, and a Recorder captures each answer so
 * the count can be read as soon as the handler returns.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"

namespace orvek {
namespace {

// Keeps every resolved and rejected payload in order, so a test can tell how many answers came and
// of which kind.
class Recorder : public shell::Responder {
 public:
  void resolve(nlohmann::json result) override { resolved.push_back(std::move(result)); }
  void reject(nlohmann::json error) override { rejected.push_back(std::move(error)); }
  std::vector<nlohmann::json> resolved;
  std::vector<nlohmann::json> rejected;
};

// The command takes no state: it answers before any state has been managed.
TEST(HardwareInfoCommand, AnswersInlineWithoutStateOrArguments) {
  auto handler = invoke_handler([]() -> std::shared_ptr<AppState> {
    ADD_FAILURE() << "get_hardware_info reached for the shared state";
    return nullptr;
  });
  // Empty arguments and an unknown key must give the same answer.
  for (nlohmann::json arguments : {nlohmann::json::object(), nlohmann::json{{"ignored", 1}}}) {
    auto responder = std::make_shared<Recorder>();
    shell::Invocation call{"get_hardware_info", arguments, responder, nullptr};
    ASSERT_TRUE(handler(call));
    ASSERT_EQ(responder->resolved.size(), 1u);  // inline: answered before the handler returned
    EXPECT_TRUE(responder->rejected.empty());
    const nlohmann::json& info = responder->resolved[0];
    // Fifteen keys in all, so a field added or dropped changes this count.
    EXPECT_EQ(info.size(), 15u);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["arch"], "x86_64");
    EXPECT_GE(info["logicalCores"].get<std::uint64_t>(), 1u);
    EXPECT_TRUE(info["engineBackend"] == "cpu" || info["engineBackend"] == "vulkan");
    // gpuName is null exactly when the backend is cpu.
    EXPECT_EQ(info["gpuName"].is_null(), info["engineBackend"] == "cpu");
  }
}

}  // namespace
}  // namespace orvek
