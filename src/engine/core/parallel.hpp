// Frame work spread over a few cores: an index range cut into contiguous
// bands (rows, or columns for passes that run down the columns), handed to a
// fixed pool of worker threads that is made on first use and lives as long as
// the process. The calling thread takes bands too.
//
// Every operation built on this computes each output value exactly as the
// one-thread code does; the bands only decide which thread computes it, so
// results are the same bits for every thread count.
//
// - A parallel call from inside a band runs inline on that thread (no
//   deadlock, no oversubscription).
// - Two frames at once (the capture worker and the live overlay): both jobs
//   are served by the same workers; each job uses at most Threads() threads
//   counting its caller.
// - A range whose work is below MinWork() runs on the calling thread: waking
//   workers costs more than such a band saves.
//
// A pool of our own rather than OpenMP or oneTBB: on the same band work
// (bench_threads: BM_Bands*, BM_Dispatch*) GCC's OpenMP measured the same
// within the machine's noise, but it brings a runtime library into the
// Windows build and decides itself about nesting, thread counts of calls made
// from two threads at once, and spinning; these rules are the engine's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kivra {

// The number of threads one frame may use, caller included. The default is
// half of the CPU's logical cores, at most 8 and at least 1: the game owns
// the machine, and the capture worker and the overlay may each be making a
// frame at the same moment, so neither may take every core; beyond 8 a
// 1080p frame gains little, its loops being bound by memory bandwidth.
// The environment variable KIVRA_THREADS (a number ≥ 1) replaces the default.
int Threads();
// n ≥ 1 sets the count (at most 64), n ≤ 0 restores the default. Takes effect
// for jobs started afterwards.
void SetThreads(int n);
// The default described above (KIVRA_THREADS included).
int DefaultThreads();

// The least work (in bytes touched, as callers estimate it) worth a second
// thread. Measured on 1080p-class loops: below about 128 KiB the wake-up of
// the workers (a few microseconds) is a large part of the band's time.
std::size_t MinWork();

// Runs fn(begin, end) for contiguous bands covering [0, n), in no particular
// order and possibly at the same time on several threads; returns when every
// band is done. work is the whole range's cost estimate (bytes touched) and
// decides, with MinWork() and Threads(), how many bands there are: one when
// the work is below 2·MinWork() or one thread is set, else up to four per
// thread (claimed one at a time, so that a thread held back by a busy
// system delays the call by one small band), never more than n. At most
// Threads() threads work on one call. fn must not throw.
template <class F>
void ParallelFor(int n, std::size_t work, F&& fn);

// The same over [0, count) items (pixels, bytes) with the band edges at
// multiples of grain, so that vector loops keep their alignment:
// fn(std::size_t begin, std::size_t end).
template <class F>
void ParallelForItems(std::size_t count, std::size_t grain, std::size_t work, F&& fn);

// The number of bands ParallelFor(n, work, …) would use now (1 inside a
// band).
int BandsFor(int n, std::size_t work);

// fn over exactly `bands` bands of [0, n) (Band(n, bands, i)) on at most
// Threads() threads, for callers that choose the cut themselves; bands ≤ 1
// runs fn(0, n) here. Bands are claimed in increasing order, each by one
// thread that runs it to its end (inline: one after another), so a band may
// wait for an earlier band of the same call to get somewhere, never for a
// later one: a call that gets fewer threads than bands still finishes.
template <class F>
void ParallelBands(int n, int bands, F&& fn);

// Band i of count over [0, n): [i·n/count, (i+1)·n/count).
constexpr std::pair<int, int> Band(int n, int count, int i) {
  return {static_cast<int>(static_cast<std::int64_t>(n) * i / count),
          static_cast<int>(static_cast<std::int64_t>(n) * (i + 1) / count)};
}

namespace detail {
using BandFn = void (*)(void* ctx, int begin, int end);
void RunBands(int n, int bands, BandFn fn, void* ctx);
// The default thread count for a KIVRA_THREADS value (null or not a number ≥ 1:
// unset) and a number of logical cores (0: unknown).
int ThreadsFor(const char* env, unsigned cores);
// For tests: the work threshold (0 restores the measured default), so that
// small images are cut into bands too.
void SetMinWork(std::size_t bytes);
}  // namespace detail

template <class F>
void ParallelFor(int n, std::size_t work, F&& fn) {
  if (n <= 0) return;
  ParallelBands(n, BandsFor(n, work), std::forward<F>(fn));
}

template <class F>
void ParallelBands(int n, int bands, F&& fn) {
  if (n <= 0) return;
  bands = std::min(bands, n);
  if (bands <= 1) {
    fn(0, n);
    return;
  }
  using Fn = std::remove_reference_t<F>;
  detail::RunBands(
      n, bands, [](void* ctx, int begin, int end) { (*static_cast<Fn*>(ctx))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

template <class F>
void ParallelForItems(std::size_t count, std::size_t grain, std::size_t work, F&& fn) {
  if (count == 0) return;
  const std::size_t blocks = (count + grain - 1) / grain;
  ParallelFor(static_cast<int>(std::min<std::size_t>(blocks, 1u << 30)), work, [&](int b, int e) {
    const std::size_t step = (blocks + (1u << 30) - 1) / (1u << 30) * grain;  // grain unless blocks > 2^30
    const std::size_t begin = static_cast<std::size_t>(b) * step;
    const std::size_t end = std::min(count, static_cast<std::size_t>(e) * step);
    if (begin < end) fn(begin, end);
  });
}

}  // namespace kivra
