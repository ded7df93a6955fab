// A pool of up to N threads that run queued jobs (the bus's message callbacks). The queue is
// bounded: a peer that floods the bus cannot make this process grow without limit. Threads
// are started as the jobs need them (one at the start, another whenever a job is queued while
// none is idle), so a wake-up that sees a handful of messages does not pay for N threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rk::ipc {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // At most `threads` jobs run at once; false when not even the first thread could start.
  bool start(size_t threads, size_t max_queued);
  // False when the pool is stopped or the queue is full (the job is dropped).
  bool post(std::function<void()> job);
  // Runs the queued jobs to the end, then joins the threads.
  void stop();
  // Threads started so far.
  size_t threads_started();

 private:
  void run();
  bool add_thread_locked();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t max_threads_ = 0;
  size_t idle_ = 0;  // threads waiting for a job
  size_t max_queued_ = 0;
  bool stopping_ = false;
};

}  // namespace rk::ipc
