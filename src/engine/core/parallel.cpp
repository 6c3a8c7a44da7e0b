#include "engine/core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/cpu.hpp"

namespace kivra {

namespace {

constexpr int maxThreads = 64;
constexpr std::size_t defaultMinWork = 128 * 1024;
// Bands are claimed one at a time, and there are more of them than threads:
// on a busy machine a thread that the system holds back delays the whole
// call by one small band, not by a quarter of the frame.
constexpr int bandsPerThread = 4;

std::atomic<int> threadSetting{0};  // 0: the default
std::atomic<std::size_t> minWorkSetting{0};

// Depth of bands being run by this thread: a parallel call inside one runs
// inline.
thread_local int bandDepth = 0;

}  // namespace

int detail::ThreadsFor(const char* env, unsigned cores) {
  if (env && *env) {
    int v = 0;
    const char* end = env + std::strlen(env);
    if (auto [p, ec] = std::from_chars(env, end, v); ec == std::errc{} && p == end && v >= 1)
      return std::min(v, maxThreads);
  }
  return std::clamp(static_cast<int>(cores / 2), 1, 8);
}

namespace {

// One parallel call. Bands are claimed through next and counted in done as
// they finish; the caller returns when done reaches bands. The record is
// shared (refs): a worker that attached to it and was then held back by the
// system may come back after the call has returned, find no band left and
// let go of it, so the caller never waits for a worker that has claimed
// nothing. fn and ctx are used only for claimed bands, all of which are
// done before the caller returns.
struct Job {
  detail::BandFn fn = nullptr;
  void* ctx = nullptr;
  int n = 0, bands = 0;
  int helpers = 0;   // workers it may take: min(bands, Threads()) − 1
  int attached = 0;  // under the pool's lock
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> refs{1};
  // The caller sleeps on finished when the last bands take long; the
  // thread that finishes the last band wakes it.
  std::mutex mu;
  std::condition_variable finished;
};

void release(Job* job) {
  if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete job;
}

void runClaimed(Job& job) {
  ++bandDepth;
  for (int i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.bands;
       i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    const auto [b, e] = Band(job.n, job.bands, i);
    job.fn(job.ctx, b, e);
    if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.bands) {
      std::lock_guard lock(job.mu);
      job.finished.notify_one();
    }
  }
  --bandDepth;
}

// Waiting, for the workers between jobs and for a caller whose last bands
// run on other threads. A frame's operations come one after another,
// microseconds apart, and waking a sleeping thread takes tens of
// microseconds (more in a virtual machine), longer than many of the bands,
// so a waiter first watches: with pause instructions for 50 µs, then giving
// the core away between looks (yield), so that a thread with work that
// waits for a core gets this one. A worker sleeps after 500 µs without a
// job, or at once when it finds that the system held it back between two
// looks (its watching then takes a core that others want). A caller sleeps
// after 1 ms, until the thread finishing its last band wakes it.
//
// bench_threads BM_TEverythingOnFrame, 4 threads on 4 cores, ms (medians):
//   - the machine busy with others' work (load 7 of 15 cores): 12.2–14.9,
//     against 19.0–26.9 for the pool that spun 500 µs with pause only and
//     21.0–21.2 without any yield;
//   - 2 busy loops beside it on the 4 cores: 16–40 against 34–47 without
//     any yield;
//   - a busy loop on each of the 4 cores: 50–69 against 35–46 without any
//     yield (the thread handed the core keeps it for a whole time slice),
//     the one case where yielding lost.
constexpr auto pauseTime = std::chrono::microseconds(50);
constexpr auto workerWatch = std::chrono::microseconds(500);
constexpr auto callerWatch = std::chrono::microseconds(1000);
constexpr auto heldBack = std::chrono::microseconds(200);

// Watches until ready() (true) or `limit` has passed or, with stopWhenHeld,
// the thread was held back (false).
template <class Ready>
bool watch(Ready&& ready, std::chrono::microseconds limit, bool stopWhenHeld) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto last = start;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      cpuPause();
    }
    const auto now = clock::now();
    if (now - start >= limit || (stopWhenHeld && now - last >= heldBack)) return false;
    if (now - start >= pauseTime) {
      std::this_thread::yield();
      last = clock::now();
    } else {
      last = now;
    }
  }
}

// Takes the pool's lock, trying again for a moment before blocking. The
// sections it guards last a few hundred nanoseconds, but a thread that
// blocks on a held std::mutex sleeps, and waking it took 20 µs or more here:
// when a job is posted the workers that see it all reach for the lock at
// once, and one in ten of them slept, so the fourth thread of a 4-thread
// call joined 18 µs late (median). Trying first: 1.8 µs at worst in nine
// of ten, and bench_threads on 4 threads (means of medians) Grade 0.104 →
// 0.092 ms, RGB.Resize → 720p 0.226 → 0.211, Gray.Resize 0.059 → 0.052,
// haze 0.073 → 0.062.
std::unique_lock<std::mutex> lockSoon(std::mutex& mu) {
  std::unique_lock lock(mu, std::try_to_lock);
  for (int i = 0; !lock.owns_lock() && i < 1024; ++i) {
    cpuPause();
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

class Pool {
 public:
  void run(Job* job) {
    {
      const auto lock = lockSoon(mu_);
      jobs_.push_back(job);
      grow();
      gen_.fetch_add(1, std::memory_order_release);
    }
    if (sleeping_.load(std::memory_order_acquire) > 0) wake_.notify_all();
    runClaimed(*job);
    {
      const auto lock = lockSoon(mu_);
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
    }
    // Bands claimed by workers may still be running.
    const auto finished = [&] { return job->done.load(std::memory_order_acquire) == job->bands; };
    if (!watch(finished, callerWatch, false)) {
      std::unique_lock lock(job->mu);
      job->finished.wait(lock, finished);
    }
    release(job);
  }

 private:
  // Under mu_: enough workers for every job posted now to have all its
  // helpers.
  void grow() {
    std::size_t wanted = 0;
    for (const Job* j : jobs_) wanted += static_cast<std::size_t>(j->helpers);
    wanted = std::min<std::size_t>(wanted, 2 * maxThreads);
    while (workers_ < wanted) {
      std::thread([this] { work(); }).detach();
      ++workers_;
    }
  }

  // Under mu_: a job that has bands left and room for another worker.
  Job* pick() {
    for (Job* j : jobs_)
      if (j->attached < j->helpers && j->next.load(std::memory_order_relaxed) < j->bands) return j;
    return nullptr;
  }

  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      // Wait for a job newer than the last one looked at.
      watch([&] { return gen_.load(std::memory_order_acquire) != seen; }, workerWatch, true);
      Job* job = nullptr;
      {
        auto lock = lockSoon(mu_);
        if (gen_.load(std::memory_order_relaxed) == seen) {
          sleeping_.fetch_add(1, std::memory_order_acq_rel);
          wake_.wait(lock, [&] { return gen_.load(std::memory_order_relaxed) != seen; });
          sleeping_.fetch_sub(1, std::memory_order_acq_rel);
        }
        seen = gen_.load(std::memory_order_relaxed);
        job = pick();
        if (job) {
          ++job->attached;
          job->refs.fetch_add(1, std::memory_order_relaxed);
        }
      }
      if (!job) continue;
      runClaimed(*job);
      release(job);
      // Another job may have been posted meanwhile: look again before
      // sleeping (seen is rewound so the next round does not wait).
      seen = 0;
      const auto lock = lockSoon(mu_);
      if (!pick()) seen = gen_.load(std::memory_order_relaxed);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Job*> jobs_;
  std::size_t workers_ = 0;
  std::atomic<std::uint64_t> gen_{1};
  std::atomic<int> sleeping_{0};
};

// Made on first use and never destroyed: workers may still be waiting on its
// condition while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

int DefaultThreads() {
  static const int value = detail::ThreadsFor(std::getenv("KIVRA_THREADS"), std::thread::hardware_concurrency());
  return value;
}

int Threads() {
  const int v = threadSetting.load(std::memory_order_relaxed);
  return v > 0 ? v : DefaultThreads();
}

void SetThreads(int n) { threadSetting.store(n > 0 ? std::min(n, maxThreads) : 0, std::memory_order_relaxed); }

std::size_t MinWork() {
  const std::size_t v = minWorkSetting.load(std::memory_order_relaxed);
  return v > 0 ? v : defaultMinWork;
}

int BandsFor(int n, std::size_t work) {
  if (n <= 1 || bandDepth > 0) return 1;
  const std::size_t byWork = std::max<std::size_t>(1, work / MinWork());
  if (byWork <= 1 || Threads() <= 1) return 1;
  return static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(bandsPerThread * Threads()), byWork,
                                                 static_cast<std::size_t>(n)}));
}

void detail::SetMinWork(std::size_t bytes) { minWorkSetting.store(bytes, std::memory_order_relaxed); }

void detail::RunBands(int n, int bands, BandFn fn, void* ctx) {
  if (bandDepth > 0) {  // nested: this thread does every band
    for (int i = 0; i < bands; ++i) {
      const auto [b, e] = Band(n, bands, i);
      fn(ctx, b, e);
    }
    return;
  }
  const int helpers = std::min(bands, Threads()) - 1;
  if (helpers < 1) {
    for (int i = 0; i < bands; ++i) {
      const auto [b, e] = Band(n, bands, i);
      fn(ctx, b, e);
    }
    return;
  }
  Job* job = new Job;
  job->fn = fn, job->ctx = ctx, job->n = n, job->bands = bands, job->helpers = helpers;
  pool().run(job);
}

}  // namespace kivra
