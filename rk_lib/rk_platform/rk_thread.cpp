/*
 * Creates named threads and turns a failure to create one into an empty result or false. Each
 * start first consults a shared atomic count of injected failures, and the new thread names itself
 * before running its body.
 */
#include "rk_thread.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <system_error>

namespace rk::platform {
namespace {

std::atomic<int> g_failing_starts{0};

bool take_injected_failure() {
  int left = g_failing_starts.load();
  while (left > 0) {
    // A failed exchange reloads left, so the loop retries with the current count and concurrent
    // starts never take it below zero.
    if (g_failing_starts.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

void name_this_thread(std::string_view name) {
  char text[kThreadNameMax + 1] = {};
  // copy adds no terminator; the zeroed extra byte supplies it. "connection-manager" becomes
  // "connection-mana".
  name.copy(text, kThreadNameMax);
  pthread_setname_np(pthread_self(), text);
}

std::optional<std::thread> start_thread(std::string_view name, std::function<void()> body) {
  if (take_injected_failure()) return std::nullopt;
  try {
    // The thread owns a copy of the name, since the caller's view may be gone before it runs.
    return std::thread([n = std::string(name.substr(0, kThreadNameMax)), body = std::move(body)] {
      name_this_thread(n);
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<std::jthread> start_stoppable(std::string_view name, std::function<void(std::stop_token)> body) {
  if (take_injected_failure()) return std::nullopt;
  try {
    return std::jthread([n = std::string(name.substr(0, kThreadNameMax)), body = std::move(body)](std::stop_token st) {
      name_this_thread(n);
      body(st);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool start_detached(std::string_view name, std::function<void()> body) {
  auto t = start_thread(name, std::move(body));
  if (!t) return false;
  t->detach();
  return true;
}

void fail_thread_starts_for_tests(int count) { g_failing_starts.store(count); }

}  // namespace rk::platform
