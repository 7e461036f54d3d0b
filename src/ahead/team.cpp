#include "ahead/team.h"

#include <chrono>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TARVEX_TEAM_PAUSE() _mm_pause()
#else
#define TARVEX_TEAM_PAUSE() ((void)0)
#endif

namespace ahead {

namespace {
// How long a helper keeps looking for the next job before it sleeps: a few
// rows' worth when rows come back to back, little next to a model fit.
constexpr std::chrono::microseconds kSpin(50);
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
    // Spin for the next job, then sleep until one comes or the team ends.
    // Yielding while it spins leaves the core to any other thread that
    // wants it (a read-ahead worker), so that spinning never delays a row.
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (job.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 32 && job.load(std::memory_order_relaxed) == seen; ++i) TARVEX_TEAM_PAUSE();
      std::this_thread::yield();
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!quitting && job.load(std::memory_order_relaxed) == seen) {
        ++sleepers;
        jobReady.wait(lock, [&] { return quitting || job.load(std::memory_order_relaxed) != seen; });
        --sleepers;
      }
      if (quitting) return;
      seen = job.load(std::memory_order_relaxed);
      if (!open) continue;  // that job is over already
      ++busy;
    }
    runParts(true);
    std::lock_guard<std::mutex> lock(mutex);
    if (--busy == 0 && !open) helped.notify_one();
  }
}

void Team::run(unsigned parts, Part part, void* partContext) {
  if (parts == 0) return;
  if (threads.empty() || parts == 1) {
    for (unsigned p = 0; p < parts; ++p) part(partContext, p, false);
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = part;
    context = partContext;
    partCount = parts;
    nextPart.store(0, std::memory_order_relaxed);
    partsLeft.store(parts, std::memory_order_relaxed);
    open = true;
    job.fetch_add(1, std::memory_order_release);
    wake = sleepers > 0;
  }
  if (wake) jobReady.notify_all();
  runParts(false);
  while (partsLeft.load(std::memory_order_acquire) != 0) TARVEX_TEAM_PAUSE();
  std::unique_lock<std::mutex> lock(mutex);
  open = false;
  helped.wait(lock, [&] { return busy == 0; });
}

}  // namespace ahead
