#include "ahead/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ahead::ReadAhead;

// What a decode leaves in its slot: the row and the worker that decoded it.
struct Filled {
  int64_t row = -1;
  unsigned worker = 0;
};

// Takes rows [first, end) in order and returns what their slots held.
std::vector<Filled> TakeAll(ReadAhead& ring, const std::vector<Filled>& slots, int64_t first, int64_t end) {
  std::vector<Filled> seen;
  for (int64_t row = first; row < end; ++row) {
    EXPECT_TRUE(ring.expects(row)) << row;
    const unsigned slot = ring.take(row);
    seen.push_back(slots[slot]);
    ring.release();
  }
  return seen;
}

TEST(ReadAhead, HandsOutEveryRowInOrderRoundRobin) {
  struct Shape {
    unsigned workers, slotsPerWorker;
    int64_t first, end;
  };
  for (const Shape& c : std::vector<Shape>{{1, 1, 0, 50}, {4, 2, 0, 1000}, {3, 1, 7, 8}, {8, 4, 5, 5 + 3}}) {
    std::vector<Filled> slots(static_cast<size_t>(c.workers) * c.slotsPerWorker);
    ReadAhead ring(c.workers, c.slotsPerWorker, [&](unsigned w, unsigned s, int64_t row) {
      slots[s].row = row;
      slots[s].worker = w;
    });
    ring.start(c.first, c.end);
    const std::vector<Filled> seen = TakeAll(ring, slots, c.first, c.end);
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.end - c.first));
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].row, c.first + static_cast<int64_t>(i)) << c.workers;
      EXPECT_EQ(seen[i].worker, i % c.workers) << c.workers;
    }
    EXPECT_FALSE(ring.expects(c.end));
  }
}

TEST(ReadAhead, NeverDecodesMoreThanItsSlotsAhead) {
  std::atomic<int64_t> highest{-1};
  std::vector<int64_t> slots(6);
  ReadAhead ring(3, 2, [&](unsigned, unsigned s, int64_t row) {
    slots[s] = row;
    int64_t seen = highest.load();
    while (row > seen && !highest.compare_exchange_weak(seen, row)) {
    }
  });
  ring.start(0, 100);
  for (int64_t row = 0; row < 20; ++row) {
    const unsigned slot = ring.take(row);
    EXPECT_EQ(slots[slot], row);
    // While row is held, nothing past row + 5 may have been decoded into a slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(highest.load(), row + 5);
    ring.release();
  }
}

TEST(ReadAhead, AFailedRowRaisesOnlyWhenTakenWithItsOwnText) {
  // Row 5 fails; rows 0 to 4 come out whole, row 5 raises its own error.
  std::vector<int64_t> slots(8);
  ReadAhead ring(4, 2, [&](unsigned, unsigned s, int64_t row) {
    if (row == 5) throw std::runtime_error("row 5 is damaged");
    slots[s] = row;
  });
  ring.start(0, 20);
  for (int64_t row = 0; row < 5; ++row) {
    EXPECT_EQ(slots[ring.take(row)], row);
    ring.release();
  }
  try {
    (void)ring.take(5);
    ADD_FAILURE() << "row 5 did not raise";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "row 5 is damaged");
  }
  // The failure stopped the read-ahead; a fresh start past it reads on.
  EXPECT_FALSE(ring.expects(6));
  ring.start(6, 10);
  for (int64_t row = 6; row < 10; ++row) {
    EXPECT_EQ(slots[ring.take(row)], row);
    ring.release();
  }
}

TEST(ReadAhead, RowsNeverTakenNeverRaise) {
  // Every row past 3 fails, and the failures are decoded ahead; stopping,
  // restarting and destroying must not raise them.
  std::vector<int64_t> slots(4);
  ReadAhead ring(2, 2, [&](unsigned, unsigned s, int64_t row) {
    if (row > 3) throw std::runtime_error("bad row");
    slots[s] = row;
  });
  ring.start(0, 100);
  for (int64_t row = 0; row < 4; ++row) {
    EXPECT_EQ(slots[ring.take(row)], row);
    ring.release();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ring.start(1, 3);
  EXPECT_EQ(slots[ring.take(1)], 1);
  ring.release();
}

TEST(ReadAhead, AJumpDropsTheRowsDecodedAhead) {
  std::vector<int64_t> slots(8);
  std::atomic<int> decodes{0};
  ReadAhead ring(4, 2, [&](unsigned, unsigned s, int64_t row) {
    ++decodes;
    slots[s] = row;
  });
  ring.start(0, 1000);
  EXPECT_EQ(slots[ring.take(0)], 0);
  // Taking out of order is a caller's fault, not a silent wrong row.
  EXPECT_THROW((void)ring.take(0), std::logic_error);
  ring.release();
  EXPECT_THROW((void)ring.take(7), std::logic_error);
  for (int64_t jump : {500, 3, 999, 3}) {
    ring.start(jump, 1000);
    EXPECT_EQ(slots[ring.take(jump)], jump);
    ring.release();
    EXPECT_TRUE(ring.expects(jump + 1) || jump + 1 == 1000);
  }
  ring.stop();
  EXPECT_FALSE(ring.expects(4));
  // After stop() no worker writes a slot: what they hold stays put.
  const std::vector<int64_t> after = slots;
  const int count = decodes.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(slots, after);
  EXPECT_EQ(decodes.load(), count);
}

TEST(ReadAhead, DestroyingJoinsWorkersInTheMiddleOfSlowDecodes) {
  // Decodes that take a while, a ring destroyed at every stage: running,
  // holding a row, stopped, never started. The slots outlive the ring, and a
  // decode that touched them after the destructor returned would be seen.
  for (int stage = 0; stage < 4; ++stage) {
    std::vector<int64_t> slots(6, -1);
    std::atomic<bool> gone{false};
    std::atomic<int> lateWrites{0};
    {
      ReadAhead ring(3, 2, [&](unsigned, unsigned s, int64_t row) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (gone.load()) ++lateWrites;
        slots[s] = row;
      });
      if (stage < 3) ring.start(0, 1000000);
      if (stage == 1) (void)ring.take(0);
      if (stage == 2) ring.stop();
    }
    gone = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lateWrites.load(), 0) << stage;
  }
}

TEST(ReadAhead, ManyRowsManyRestartsKeepEachSlotToOneWriter) {
  // A slot's buffer is written by one worker at a time and read by the caller
  // only between take and release; under TSan a breach is a reported race.
  constexpr int kWidth = 64;
  std::vector<std::vector<int64_t>> slots(12, std::vector<int64_t>(kWidth));
  ReadAhead ring(6, 2, [&](unsigned, unsigned s, int64_t row) {
    for (int64_t& v : slots[s]) v = row;
  });
  int64_t row = 0;
  for (int round = 0; round < 50; ++round) {
    ring.start(row, row + 40);
    for (int i = 0; i < 25; ++i, ++row) {
      const std::vector<int64_t>& got = slots[ring.take(row)];
      for (int64_t v : got) ASSERT_EQ(v, row);
      ring.release();
    }
  }
}

}  // namespace
