// Waiting with a deadline: asked until done, never once the deadline has passed.
#include <gtest/gtest.h>

#include <chrono>

#include "os/wait.h"

namespace qv::os {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, AsksUntilDone) {
  int asked = 0;
  EXPECT_TRUE(wait_until(
      std::chrono::steady_clock::now() + 1h, [&] { return ++asked == 3; }, 1ms, 2ms));
  EXPECT_EQ(asked, 3);
}

TEST(WaitUntil, NotAskedOnceTheDeadlineHasPassed) {
  int asked = 0;
  EXPECT_FALSE(wait_until(
      std::chrono::steady_clock::now() - 1ms, [&] { return ++asked > 0; }, 1ms, 2ms));
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace qv::os
