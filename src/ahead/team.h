// A team of helper threads that share one piece of work with the caller:
// run() hands out the parts of a job to whichever thread is free, the
// caller's own included, and returns once every part has run. The providers
// use it to write one row's values into the host's buffer from several cores
// at once, where writing 800 KB of doubles costs more than the row's reading.
//
// Between jobs the helpers spin for a short while, so that a job following
// closely (rows loaded one after another) starts without a wake-up, and then
// sleep, so that a caller busy elsewhere (a model fit between rows) does not
// lose cores to them. Free of R and of any file format.
//
// Thread use: run() is called from one thread at a time; the part function
// runs on the caller and the helpers, concurrently for different parts.
#ifndef TARVEX_AHEAD_TEAM_H
#define TARVEX_AHEAD_TEAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ahead {

class Team {
 public:
  // Runs part `part` of the job for `context`; `helper` is false on the
  // caller's thread (whose cache the caller reads next), true on a helper.
  // Must not throw (a part that could fail is the caller's to check before
  // the job, or to record in its own output). A plain function, so that a
  // job allocates nothing.
  using Part = void (*)(void* context, unsigned part, bool helper);

  // Starts `helpers` threads (0 makes run() the caller's alone). Throws
  // std::system_error when a thread cannot be started (those started are
  // joined first).
  explicit Team(unsigned helpers);
  // Joins every helper; no job runs then.
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // The threads that run a job's parts: the helpers and the caller.
  unsigned size() const { return static_cast<unsigned>(threads.size()) + 1; }

  // Runs part(context, 0, .) ... part(context, parts - 1, .), each exactly
  // once, and returns when all have returned; their writes are then visible
  // to the caller.
  void run(unsigned parts, Part part, void* context);

  // The same for a callable object f: f(p, helper) for each part p.
  template <typename F>
  void run(unsigned parts, F& f) {
    run(
        parts, [](void* c, unsigned p, bool helper) { (*static_cast<F*>(c))(p, helper); }, &f);
  }

  // Implementation details follow.
 private:
  void help();
  // Claims and runs parts of the current job until none is left.
  void runParts(bool helper);

  std::vector<std::thread> threads;
  // Sleeping and waking only: helpers that find no job within their spin
  // wait on jobReady under mutex.
  std::mutex mutex;
  std::condition_variable jobReady;
  bool quitting = false;  // under mutex
  // A job is joined and left without the lock, so that neither the caller
  // nor a helper ever waits for a lock that another thread holds (which
  // would put it to sleep in the kernel for longer than a row takes). A
  // helper counts itself in `busy` before it looks at `open`, and the
  // caller closes `open` before it waits for `busy` to reach 0; both
  // sequentially consistent, so either the helper sees the job closed and
  // touches nothing, or the caller sees it inside and waits for it. The
  // caller sets the next job's fields only once no helper is inside.
  std::atomic<bool> open{false};
  std::atomic<unsigned> busy{0};      // helpers inside the job
  std::atomic<unsigned> sleepers{0};  // helpers that may wait on jobReady
  Part current = nullptr;
  void* context = nullptr;
  unsigned partCount = 0;
  // Raised by each run(): what spinning helpers watch.
  std::atomic<uint64_t> job{0};
  std::atomic<unsigned> nextPart{0};   // the next part to claim
  std::atomic<unsigned> partsLeft{0};  // parts not yet finished
};

}  // namespace ahead

#endif
