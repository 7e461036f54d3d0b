#include "ahead/team.h"

#include <chrono>

#include "ahead/spin.h"

namespace ahead {

namespace {
// How long a helper keeps looking for the next job before it sleeps: a few
// rows' worth when rows come back to back, little next to a model fit.
constexpr std::chrono::microseconds kSpin(50);

// Waits for what a helper finishes within a part's time: spins, and yields
// once that is past, so that a helper descheduled on a busy machine gets
// the core back.
template <typename Done>
void Await(Done done) {
  for (unsigned i = 0; !done(); ++i) {
    if (i < 4096) {
      SpinPause();
    } else {
      std::this_thread::yield();
    }
  }
}
}  // namespace

Team::Team(unsigned helpers) {
  threads.reserve(helpers);
  try {
    for (unsigned h = 0; h < helpers; ++h) threads.emplace_back(&Team::help, this);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quitting = true;
    }
    jobReady.notify_all();
    for (std::thread& t : threads) t.join();
    throw;
  }
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
  }
  jobReady.notify_all();
  for (std::thread& t : threads) t.join();
}

void Team::runParts(bool helper) {
  for (;;) {
    const unsigned p = nextPart.fetch_add(1, std::memory_order_relaxed);
    if (p >= partCount) return;
    current(context, p, helper);
    partsLeft.fetch_sub(1, std::memory_order_release);
  }
}

void Team::help() {
  uint64_t seen = 0;
  for (;;) {
    // Watch for the next job, then sleep until one comes or the team ends.
    // The watching yields, so that it never keeps a read-ahead worker from
    // a core.
    if (!WatchForChange(job, seen, kSpin) && job.load(std::memory_order_seq_cst) == seen) {
      std::unique_lock<std::mutex> lock(mutex);
      // Counted before the job is looked at again: run() raises the job
      // before it reads the count, so one of the two sees the other.
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      jobReady.wait(lock, [&] { return quitting || job.load(std::memory_order_seq_cst) != seen; });
      sleepers.fetch_sub(1, std::memory_order_relaxed);
      if (quitting) return;
    }
    seen = job.load(std::memory_order_acquire);
    busy.fetch_add(1, std::memory_order_seq_cst);
    if (open.load(std::memory_order_seq_cst)) runParts(true);
    busy.fetch_sub(1, std::memory_order_release);
  }
}

void Team::run(unsigned parts, Part part, void* partContext) {
  if (parts == 0) return;
  if (threads.empty() || parts == 1) {
    for (unsigned p = 0; p < parts; ++p) part(partContext, p, false);
    return;
  }
  // No helper is inside a job here (the last run() waited them out), so the
  // fields are the caller's to set; opening the job publishes them.
  current = part;
  context = partContext;
  partCount = parts;
  nextPart.store(0, std::memory_order_relaxed);
  partsLeft.store(parts, std::memory_order_relaxed);
  open.store(true, std::memory_order_seq_cst);
  job.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) > 0) {
    // Taken and let go so that a helper between counting itself and waiting
    // is either still to test the job (and sees it) or waiting (and woken).
    { std::lock_guard<std::mutex> lock(mutex); }
    jobReady.notify_all();
  }
  runParts(false);
  Await([&] { return partsLeft.load(std::memory_order_acquire) == 0; });
  open.store(false, std::memory_order_seq_cst);
  Await([&] { return busy.load(std::memory_order_seq_cst) == 0; });
}

}  // namespace ahead
