#include "updater/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace updater {
namespace {

TEST(BackgroundWorkTest, EveryTaskRunsAndTheFirstFailureReachesWaitOnce) {
  for (const std::size_t threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<int> ran{0};
    BackgroundWork work(threads, 3);
    for (int i = 0; i < 200; ++i) {
      work.post([&ran, i] {
        ++ran;
        if (i % 50 == 7) throw std::runtime_error("task " + std::to_string(i));
      });
    }
    try {
      work.wait();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // Run in order (inline or on one thread), the first to fail is task 7; on
      // several threads any of them may fail first.
      if (threads <= 1) {
        EXPECT_STREQ(e.what(), "task 7");
      } else {
        EXPECT_TRUE(std::string(e.what()).starts_with("task ")) << e.what();
      }
    }
    EXPECT_EQ(ran, 200);
    EXPECT_NO_THROW(work.wait());  // reported once

    work.post([&ran] { ++ran; });
    work.wait();
    EXPECT_EQ(ran, 201);
  }
}

TEST(BackgroundWorkTest, EndingWaitsForTheTasksAndDropsTheirFailures) {
  std::atomic<int> ran{0};
  {
    BackgroundWork work(2, 8);
    for (int i = 0; i < 50; ++i) {
      work.post([&ran] {
        ++ran;
        throw std::runtime_error("dropped");
      });
    }
  }
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace updater
