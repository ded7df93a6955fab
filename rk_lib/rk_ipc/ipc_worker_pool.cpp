/*
 * Runs posted jobs on threads that are added on demand up to a limit. start launches the first
 * thread, post queues a job and may add another, and each thread loops in run until stop. mu_
 * guards the queue, the thread list and the counters, while the jobs themselves run without it.
 */
#include "ipc_worker_pool.h"
#include "rk_thread.h"

namespace rk::ipc {

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::add_thread_locked() {
  try {
    threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool WorkerPool::start(size_t threads, size_t max_queued) {
  std::lock_guard<std::mutex> l(mu_);
  if (!threads_.empty() || threads == 0) return false;
  max_threads_ = threads;
  max_queued_ = max_queued;
  idle_ = 0;
  stopping_ = false;
  if (!add_thread_locked()) {
    stopping_ = true;
    return false;
  }
  return true;
}

// A woken thread counts as idle until it takes its job, so idle_ is compared with the queue
// length: with one idle thread and two queued jobs, a further thread is started.
bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_ || threads_.empty() || jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
    // A thread that cannot start leaves the job to the running ones.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) add_thread_locked();
  }
  cv_.notify_one();
  return true;
}

size_t WorkerPool::threads_started() {
  std::lock_guard<std::mutex> l(mu_);
  return threads_.size();
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    // The threads are taken out under the lock but joined outside it, because they need mu_ to
    // finish the queue.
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
      ++idle_;
      cv_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // An empty queue after the wait means the pool is stopping; while jobs remain, they are
      // still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace rk::ipc
