// Read-ahead on worker threads: while a caller takes rows one after another,
// a fixed set of workers decodes the rows that follow into slots the caller
// owns, so that taking a row only waits for it (or finds it done). Free of R
// and of any file format: a provider gives it one decode function and its own
// slot buffers, sized once when it opens a file.
//
// Rows are dealt out round robin: row first+i goes to worker i % workers and
// to slot i % slots (slots is a multiple of workers, so a worker only ever
// fills its own slots, and a worker sees its rows in increasing order). At
// most `slots` rows are decoded ahead of the row being taken.
//
// A decode that throws fails its row only: the exception is kept and
// rethrown by take() of that row, and the worker decodes nothing more until
// the next start(). A row that is never taken never raises.
//
// Thread use: every member function is called from one thread, the caller's;
// the decode function runs on the workers, concurrently for different
// workers, never twice at once for the same worker.
#ifndef TARVEX_AHEAD_READ_AHEAD_H
#define TARVEX_AHEAD_READ_AHEAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ahead {

class ReadAhead {
 public:
  // Fills slot `slot` with row `row` on worker `worker` (below workers());
  // throws to fail the row.
  using Decode = std::function<void(unsigned worker, unsigned slot, int64_t row)>;

  // Starts `workers` threads (at least 1), idle until start(), with
  // slotsPerWorker (at least 1) slots each. Throws std::system_error when a
  // thread cannot be started (the ones started are joined first).
  ReadAhead(unsigned workers, unsigned slotsPerWorker, Decode decode);
  // Stops the read-ahead and joins every worker; a decode that is running
  // finishes first.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads.size()); }
  unsigned slots() const { return static_cast<unsigned>(slotStates.size()); }

  // Stops any earlier read-ahead (as stop() does), then has the workers
  // decode rows first, first+1, ... below end.
  void start(int64_t first, int64_t end);

  // True when a read-ahead runs and `row` is the next row it hands out.
  bool expects(int64_t row) const { return running && row == nextRow && row < endRow; }

  // Waits for the next row (expects(row) must hold, else std::logic_error)
  // and returns its slot, whose buffers the caller may read until release().
  // When the row's decode failed, stops the read-ahead and rethrows its
  // exception.
  unsigned take(int64_t row);

  // Gives the slot of the row last taken back to the workers and moves on to
  // the next row. A worker waiting for free slots is woken once half of its
  // slots are free (or when take() waits for its row), so that with several
  // slots a worker one wake-up fills several.
  void release();

  // Cancels the read-ahead: waits until no decode runs, and drops every row
  // decoded or not. Afterwards no worker touches a slot until start().
  void stop();

  // Implementation details follow.
 private:
  enum class SlotState { empty, busy, ready, failed };
  struct Slot {
    SlotState state = SlotState::empty;
    int64_t row = -1;
    std::exception_ptr error;
  };

  void work(unsigned worker);
  // Whether `worker` may decode its next row now (called under the lock).
  bool canDecode(unsigned worker) const;

  Decode decode;
  std::vector<std::thread> threads;
  std::vector<Slot> slotStates;
  std::vector<int64_t> workerNext;  // per worker: its next row to decode
  std::vector<bool> workerHalted;   // per worker: a decode failed in this run
  mutable std::mutex mutex;
  // One per worker, so that freeing a slot wakes only the worker that fills
  // it next (start and quit wake all).
  std::unique_ptr<std::condition_variable[]> workReady;
  std::condition_variable rowDone;  // wakes the caller: a row finished, a worker went idle
  bool callerWaiting = false;       // the caller waits on rowDone
  int64_t wakeEvery = 1;            // release() wakes a worker every this many of its slots
  uint64_t generation = 0;          // raised by every stop, so late results are dropped
  unsigned busyWorkers = 0;
  bool quitting = false;
  bool running = false;
  int64_t firstRow = 0;
  int64_t endRow = 0;
  int64_t nextRow = 0;   // the next row take() hands out
  bool holding = false;  // take() returned and release() has not followed
  // Raised under the lock by each start() and release(), which may give a
  // worker a row: what a worker with none watches before it sleeps.
  std::atomic<uint64_t> changes{0};
};

}  // namespace ahead

#endif
