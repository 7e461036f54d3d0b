#include "ahead/team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using ahead::Team;

// Every part of every job runs exactly once and its writes are seen by the
// caller when run() returns, whatever the team's size and the parts' count,
// also when the helpers have fallen asleep between jobs.
TEST(Team, EveryPartRunsOnceAndItsWritesAreSeen) {
  for (const unsigned helpers : {0u, 1u, 3u, 7u}) {
    Team team(helpers);
    EXPECT_EQ(team.size(), helpers + 1);
    std::vector<int> out(1000);
    for (int job = 0; job < 300; ++job) {
      const unsigned parts = static_cast<unsigned>(job % 37);
      std::vector<std::atomic<int>> runs(parts);
      auto part = [&](unsigned p, bool) {
        runs[p].fetch_add(1);
        out[p] = job * 1000 + static_cast<int>(p);
      };
      team.run(parts, part);
      for (unsigned p = 0; p < parts; ++p) {
        ASSERT_EQ(runs[p].load(), 1) << helpers << " helpers, job " << job << ", part " << p;
        ASSERT_EQ(out[p], job * 1000 + static_cast<int>(p));
      }
      // Now and then long enough for the helpers to sleep.
      if (job % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// The parts of one job run at once on the helpers and the caller: each part
// waits until every part has begun, which only a team of that size can end.
TEST(Team, PartsRunConcurrentlyOnEveryThread) {
  Team team(3);
  for (int job = 0; job < 20; ++job) {
    std::atomic<unsigned> begun{0};
    std::atomic<bool> allMet{true};
    std::atomic<unsigned> onHelpers{0};
    auto part = [&](unsigned, bool helper) {
      begun.fetch_add(1);
      if (helper) onHelpers.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (begun.load() < team.size()) {
        if (std::chrono::steady_clock::now() > until) {
          allMet = false;
          return;
        }
      }
    };
    team.run(team.size(), part);
    ASSERT_TRUE(allMet.load()) << "job " << job;
    // Each thread ran one part: the caller's says so.
    EXPECT_EQ(onHelpers.load(), team.size() - 1);
    if (job % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A team destroyed while its helpers spin, or sleep, joins them.
TEST(Team, DestroyingJoinsSpinningAndSleepingHelpers) {
  for (const int pause : {0, 5}) {
    Team team(4);
    std::atomic<int> total{0};
    auto part = [&](unsigned p, bool) { total += static_cast<int>(p); };
    team.run(16, part);
    EXPECT_EQ(total.load(), 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

}  // namespace
