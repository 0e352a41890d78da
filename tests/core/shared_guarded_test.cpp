/*
 * Checks the reader–writer locking of SharedGuarded. While one read guard is held, another
 * thread's try_read succeeds. While a write guard is held, try_read returns empty at once. A
 * written value is visible to later reads once the write guard's scope has ended.
 */
#include "core/shared_guarded.hpp"

#include <future>
#include <string>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(SharedGuarded, ReadersShareTheLockAndAWriterExcludesThem) {
  SharedGuarded<std::string> value("built-in");
  {
    auto reader = value.read();
    // Each probe runs on a separate thread, and get() collects its result while the guard is still
    // in scope, so the lock is held for the whole attempt.
    auto other = std::async(std::launch::async, [&] { return value.try_read().has_value(); });
    EXPECT_TRUE(other.get()) << "a second reader is let in beside the first";
    EXPECT_EQ(*reader, "built-in");
  }
  {
    auto writer = value.write();
    *writer = "fetched";
    auto other = std::async(std::launch::async, [&] { return value.try_read().has_value(); });
    EXPECT_FALSE(other.get()) << "try_read never waits for a writer";
  }
  EXPECT_EQ(*value.read(), "fetched");
  auto reader = value.try_read();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->operator*(), "fetched");
}

}  // namespace
}  // namespace orvek
