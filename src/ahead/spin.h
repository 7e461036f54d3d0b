// Waiting without sleeping, for the read-ahead's threads: waking a sleeping
// thread costs the waker more than a row's copy on a virtual machine (an
// interrupt to another core), so a thread that expects news within a few
// rows watches for it first, and sleeps only after that.
#ifndef TARVEX_AHEAD_SPIN_H
#define TARVEX_AHEAD_SPIN_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace ahead {

// One step of a busy wait: tells the core that this thread only waits.
inline void SpinPause() {
#if defined(__x86_64__) && defined(__GNUC__)
  _mm_pause();
#endif
}

// Watches `value` until it differs from `seen` or `spin` has passed, and
// returns whether it changed (acquire). Yields between short runs of
// pauses, so that the core goes to any other thread that wants it.
inline bool WatchForChange(const std::atomic<uint64_t>& value, uint64_t seen, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  while (value.load(std::memory_order_acquire) == seen) {
    if (std::chrono::steady_clock::now() >= until) return false;
    for (int i = 0; i < 32 && value.load(std::memory_order_relaxed) == seen; ++i) SpinPause();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace ahead

#endif
