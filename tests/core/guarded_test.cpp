/*
 * Tests when Guarded marks its lock poisoned. A guard destroyed while an exception leaves its own
 * scope poisons the lock and keeps the half-finished write. A guard taken and released inside a
 * destructor that runs during unrelated unwinding does not.
 */
#include "core/guarded.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(Guarded, AnExceptionUnwindingThroughAGuardPoisonsTheLock) {
  Guarded<std::string> value("before");
  EXPECT_FALSE(value.lock().poisoned());
  try {
    auto guard = value.lock();
    *guard = "half";
    throw std::runtime_error("failed mid-update");
  } catch (const std::runtime_error&) {
  }
  // Poisoning does not refuse the next lock; the guard reports the state and still gives access to
  // the value.
  auto guard = value.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "half");
}

TEST(Guarded, AGuardTakenDuringUnwindingPoisonsOnlyWhenItsOwnScopeFails) {
  Guarded<int> value(1);
  struct Cleanup {
    Guarded<int>* target;
    ~Cleanup() { *target->lock() += 1; }  // completes normally while another exception unwinds
  };
  try {
    Cleanup cleanup{&value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = value.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

}  // namespace
}  // namespace orvek
