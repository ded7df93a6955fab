#include "ipc_worker_pool.h"
#include "rk_thread.h"

namespace rk::ipc {

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::start(size_t threads, size_t max_queued) {
  std::lock_guard<std::mutex> l(mu_);
  if (!threads_.empty() || threads == 0) return false;
  max_queued_ = max_queued;
  stopping_ = false;
  try {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    stopping_ = true;
    cv_.notify_all();
    return false;
  }
  return true;
}

bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_ || threads_.empty() || jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run() {
  rk::platform::name_this_thread("ipc_cb_worker");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace rk::ipc
