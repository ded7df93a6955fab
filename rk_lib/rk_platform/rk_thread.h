// Threads with names. Every long-running activity runs on a thread named after its task, so
// top -H, gdb and /proc tell them apart. Starting one never throws: when the system cannot
// create a thread the caller gets a failure to log and act on.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace rk::platform {

// Longest thread name the kernel keeps (16 bytes with the terminator).
inline constexpr size_t kThreadNameMax = 15;

// Names the calling thread; a longer name is cut to kThreadNameMax characters.
void name_this_thread(std::string_view name);

// Starts `body` on a new thread that names itself first; nullopt when no thread could be
// created (nothing runs then).
std::optional<std::thread> start_thread(std::string_view name, std::function<void()> body);
// A thread that can be asked to stop (std::jthread); nullopt when none could be created.
std::optional<std::jthread> start_stoppable(std::string_view name, std::function<void(std::stop_token)> body);
// The same, detached; false when no thread could be created.
bool start_detached(std::string_view name, std::function<void()> body);

// Tests: the next `count` starts fail as if the system were out of threads.
void fail_thread_starts_for_tests(int count);

}  // namespace rk::platform
