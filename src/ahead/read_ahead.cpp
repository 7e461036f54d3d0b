#include "ahead/read_ahead.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "ahead/spin.h"

namespace ahead {

namespace {
// How long a worker with nothing to decode watches for a freed slot before
// it sleeps: a few rows' worth, since a worker whose slots are full would
// otherwise be woken every few rows (see ahead/spin.h).
constexpr std::chrono::microseconds kSpin(50);
}  // namespace

ReadAhead::ReadAhead(unsigned workerCt, unsigned slotsPerWorker, Decode decodeRow) : decode(std::move(decodeRow)) {
  if (workerCt == 0) workerCt = 1;
  if (slotsPerWorker == 0) slotsPerWorker = 1;
  slotStates.resize(static_cast<size_t>(workerCt) * slotsPerWorker);
  workerNext.assign(workerCt, 0);
  workerHalted.assign(workerCt, false);
  workReady.reset(new std::condition_variable[workerCt]);
  wakeEvery = slotsPerWorker / 2 > 0 ? slotsPerWorker / 2 : 1;
  threads.reserve(workerCt);
  try {
    for (unsigned w = 0; w < workerCt; ++w) threads.emplace_back(&ReadAhead::work, this, w);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quitting = true;
    }
    for (size_t w = 0; w < threads.size(); ++w) workReady[w].notify_one();
    for (std::thread& t : threads) t.join();
    throw;
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
    running = false;
    ++generation;
  }
  for (size_t w = 0; w < threads.size(); ++w) workReady[w].notify_one();
  for (std::thread& t : threads) t.join();
}

bool ReadAhead::canDecode(unsigned worker) const {
  if (!running || workerHalted[worker]) return false;
  const int64_t row = workerNext[worker];
  if (row >= endRow) return false;
  // The slot is free once the row `slots` earlier has been released.
  const int64_t released = nextRow - firstRow;
  return row - firstRow < released + static_cast<int64_t>(slotStates.size());
}

void ReadAhead::work(unsigned worker) {
  const int64_t slotCt = static_cast<int64_t>(slotStates.size());
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!quitting && !canDecode(worker)) {
      // Watch for the caller's next release or start without the lock.
      const uint64_t seen = changes.load(std::memory_order_acquire);
      lock.unlock();
      WatchForChange(changes, seen, kSpin);
      lock.lock();
    }
    workReady[worker].wait(lock, [&] { return quitting || canDecode(worker); });
    if (quitting) return;
    const int64_t row = workerNext[worker];
    workerNext[worker] += static_cast<int64_t>(threads.size());
    const unsigned slot = static_cast<unsigned>((row - firstRow) % slotCt);
    const uint64_t runOf = generation;
    slotStates[slot].state = SlotState::busy;
    slotStates[slot].row = row;
    ++busyWorkers;
    lock.unlock();
    std::exception_ptr error;
    try {
      decode(worker, slot, row);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --busyWorkers;
    if (runOf == generation) {
      Slot& s = slotStates[slot];
      s.error = std::move(error);
      s.state = s.error ? SlotState::failed : SlotState::ready;
      if (s.error) workerHalted[worker] = true;
    }
    // A stale result is dropped here; stop() cleared the slot already.
    if (callerWaiting) rowDone.notify_one();
  }
}

void ReadAhead::start(int64_t first, int64_t end) {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    firstRow = first;
    endRow = end;
    nextRow = first;
    for (size_t w = 0; w < workerNext.size(); ++w) {
      workerNext[w] = first + static_cast<int64_t>(w);
      workerHalted[w] = false;
    }
    running = first < end;
    changes.fetch_add(1, std::memory_order_release);
  }
  for (size_t w = 0; w < threads.size(); ++w) workReady[w].notify_one();
}

unsigned ReadAhead::take(int64_t row) {
  if (!expects(row) || holding) throw std::logic_error("ReadAhead::take: not the next row of the read-ahead");
  const unsigned slot = static_cast<unsigned>((row - firstRow) % static_cast<int64_t>(slotStates.size()));
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex);
    const auto done = [&] {
      const Slot& s = slotStates[slot];
      return s.row == row && (s.state == SlotState::ready || s.state == SlotState::failed);
    };
    if (!done()) {
      // The row's worker may sleep through freed slots that release() did
      // not wake it for: wake it before waiting on it.
      workReady[static_cast<size_t>((row - firstRow) % static_cast<int64_t>(threads.size()))].notify_one();
      callerWaiting = true;
      rowDone.wait(lock, done);
      callerWaiting = false;
    }
    if (slotStates[slot].state == SlotState::ready) {
      holding = true;
      return slot;
    }
    error = slotStates[slot].error;
  }
  stop();
  std::rethrow_exception(error);
}

void ReadAhead::release() {
  if (!holding) return;
  unsigned owner = 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t index = nextRow - firstRow;
    slotStates[static_cast<size_t>(index % static_cast<int64_t>(slotStates.size()))] = Slot();
    holding = false;
    ++nextRow;
    changes.fetch_add(1, std::memory_order_release);
    // The freed slot takes row index + slots, which is this worker's. A
    // worker that waits for slots is woken once half of its slots are free,
    // not for each one: one wake-up then fills several.
    const int64_t workerCt = static_cast<int64_t>(threads.size());
    owner = static_cast<unsigned>(index % workerCt);
    wake = (index / workerCt) % wakeEvery == wakeEvery - 1;
  }
  if (wake) workReady[owner].notify_one();
}

void ReadAhead::stop() {
  std::unique_lock<std::mutex> lock(mutex);
  running = false;
  holding = false;
  ++generation;
  callerWaiting = true;
  rowDone.wait(lock, [&] { return busyWorkers == 0; });
  callerWaiting = false;
  for (Slot& s : slotStates) s = Slot();
}

}  // namespace ahead
