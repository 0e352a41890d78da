/*
 * Checks that the state store keeps the first AppState it manages and drops a later one, and that
 * reading the state before any is managed aborts with a fixed message.
 */
#include "state/app_state.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(AppState, TheFirstManagedStateStaysAndTheSecondIsReleased) {
  shell::StateStore store;
  auto first = std::make_shared<AppState>();
  first->paths.profile_name = "test";
  auto second = std::make_shared<AppState>();
  std::weak_ptr<AppState> second_watch = second;

  manage_app_state(store, first);
  manage_app_state(store, std::move(second));
  // The weak pointer expiring shows the store kept no reference to the second state.
  EXPECT_TRUE(second_watch.expired()) << "the new state was released";
  EXPECT_EQ(app_state(store), first);
  EXPECT_EQ(app_state(store)->paths.profile_name, "test");
}

TEST(AppStateDeathTest, ReadingTheStateBeforeItIsManagedStopsTheProgram) {
  shell::StateStore store;
  EXPECT_DEATH(app_state(store), "^state\\(\\) called before manage\\(\\) for orvekchat_lib::state::AppState\n$");
}

}  // namespace
}  // namespace orvek
