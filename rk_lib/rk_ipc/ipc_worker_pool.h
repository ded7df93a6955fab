// A fixed pool of threads that run queued jobs (the bus's message callbacks). The queue is
// bounded: a peer that floods the bus cannot make this process grow without limit.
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

  bool start(size_t threads, size_t max_queued);
  // False when the pool is stopped or the queue is full (the job is dropped).
  bool post(std::function<void()> job);
  // Runs the queued jobs to the end, then joins the threads.
  void stop();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t max_queued_ = 0;
  bool stopping_ = false;
};

}  // namespace rk::ipc
