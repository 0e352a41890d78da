#include "core/tasks.hpp"

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(Tasks, ATaskRunsOnAThreadOfItsOwnWithoutBeingWaitedFor) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> ran_on;
  auto ran = ran_on.get_future();
  ASSERT_TRUE(spawn_task([released, ran_on = std::move(ran_on)]() mutable {
    released.wait();
    ran_on.set_value(std::this_thread::get_id());
  }));
  // spawn_task has returned while the task still waits: release it only now.
  release.set_value();
  EXPECT_NE(ran.get(), std::this_thread::get_id());
}

TEST(Tasks, ABlockedTaskDoesNotHoldUpAnother) {
  std::promise<void> second_ran;
  std::shared_future<void> second_done = second_ran.get_future().share();
  std::promise<void> first_ran;
  auto first_done = first_ran.get_future();
  // The first task waits until the second has run: with a single worker it never would.
  ASSERT_TRUE(spawn_task([second_done, first_ran = std::move(first_ran)]() mutable {
    second_done.wait();
    first_ran.set_value();
  }));
  ASSERT_TRUE(spawn_task([second_ran = std::move(second_ran)]() mutable { second_ran.set_value(); }));
  first_done.wait();
}

}  // namespace
}  // namespace orvek
