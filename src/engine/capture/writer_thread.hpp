// The thread that owns a video writer's encoder objects. Every call into the
// encoding library runs on it: an opening step first, whose answer the
// creating caller waits for, then the caller's jobs one at a time, in order,
// each handed over without a buffer (the caller waits for the job's answer
// before it can hand over the next), until the writer is shut. The thread
// then releases what it owns and ends; Exited() closes when it has.
//
// Both system writers (FFmpeg, Media Foundation) are built on this, so they
// share one hand-over protocol: NewVideo returns only after a failed opening
// has ended the thread, Close and Abort return only after the thread ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/core/error.hpp"
#include "engine/core/signal.hpp"

namespace kivra::capture {

class WriterThread {
 public:
  using Job = std::function<Status()>;

  // What the thread runs: Open answers whether the writer is ready; when it
  // is, the thread serves jobs; End always runs last (after a failed Open
  // too) and releases everything Open made.
  struct Body {
    std::function<Status()> Open;
    std::function<void()> End;
  };

  WriterThread() = default;
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() {
    Shut();
    Join();
  }

  // Starts the thread and waits for Open's answer. On an error, returns it
  // only after the thread has ended; `noThread` when the system has no
  // thread to give.
  [[nodiscard]] Status Start(Body body, const Error& noThread) {
    try {
      thread_ = std::thread([this, body = std::move(body)] { main(body); });
    } catch (const std::system_error&) {
      return fail(noThread);
    }
    std::optional<Status> ready;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return ready_.has_value(); });
      ready = std::move(ready_);
    }
    if (!*ready) Join();
    return std::move(*ready);
  }

  // Hands one job to the thread and waits for its answer. A writer that is
  // shut (or whose thread has ended) runs nothing and answers `closed`.
  [[nodiscard]] Status Run(Job job, const Error& closed) {
    std::unique_lock lock(mu_);
    if (shut_ || ended_) return fail(closed);
    job_ = std::move(job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return answer_.has_value() || ended_; });
    if (!answer_) return fail(closed);
    Status s = std::move(*answer_);
    answer_.reset();
    return s;
  }

  // No more jobs: the thread finishes and ends. Returns false when it was
  // already shut.
  bool Shut() {
    std::lock_guard lock(mu_);
    if (shut_) return false;
    shut_ = true;
    cv_.notify_all();
    return true;
  }

  // Waits until the thread has ended (at once when it never started).
  void Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  const Signal& Exited() const { return exited_; }

 private:
  void main(const Body& body) {
    Status opened = body.Open ? body.Open() : Status{};
    const bool ok = opened.has_value();
    {
      std::lock_guard lock(mu_);
      ready_ = std::move(opened);
      cv_.notify_all();
    }
    if (ok) serve();
    if (body.End) body.End();
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    }
    exited_.close();
  }

  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return job_.has_value() || shut_; });
      if (!job_) return;  // shut, and no job waiting
      Job job = std::move(*job_);
      job_.reset();
      lock.unlock();
      Status s = job();
      lock.lock();
      answer_ = std::move(s);
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Status> ready_;   // Open's answer, once
  std::optional<Job> job_;        // the job handed over, until the thread takes it
  std::optional<Status> answer_;  // the last job's answer, until its caller takes it
  bool shut_ = false;
  bool ended_ = false;
  Signal exited_;
  std::thread thread_;
};

}  // namespace kivra::capture
