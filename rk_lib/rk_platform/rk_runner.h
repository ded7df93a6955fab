// The one way to run an external program: an argument vector (never a shell), a time limit,
// and a log line with the equivalent command line. Under a board root only programs found
// under the root run: absolute paths are prefixed with the root, bare names are looked up
// in <root>/bin; anything else is logged as missing and fails, so a test can never set the
// host clock, unmount a host disk or reboot the machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform {

struct RunOptions {
  std::chrono::milliseconds timeout{30000};
  bool capture_output = false;           // collect stdout and stderr instead of inheriting them
  size_t max_output = 64 * 1024;         // bytes kept when capturing; the rest is read and dropped
  std::vector<size_t> secret_args;       // argv indices shown as "***" in the log line
  bool log_command = true;

  // The defaults with another time limit.
  static RunOptions within(std::chrono::milliseconds limit) {
    RunOptions o;
    o.timeout = limit;
    return o;
  }
};

struct RunResult {
  bool started = false;    // false: missing program or spawn failure (exit_code 127)
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // exit status, or 128 + signal
  std::string output;      // when capturing
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// The real path that would run for argv[0], or "" when it cannot run here.
std::string resolve_program(std::string_view name);

// The command line as a person would type it (for logs), with secret arguments masked.
std::string command_line_for_log(const std::vector<std::string>& argv, const std::vector<size_t>& secret_args = {});

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a converter that writes `output` (a board path). When it cannot start, fails or is
// stopped at its time limit, what it left at `output` is partial and is removed, so nothing
// takes it for a result. The result as run_program's.
RunResult run_conversion(const std::vector<std::string>& argv, std::string_view output, const RunOptions& options = {});

// A long-running program (a connection manager, a diagnostic logger) that the program
// starts and later stops by its id, never by name.
class BackgroundProcess {
 public:
  static std::optional<BackgroundProcess> start(const std::vector<std::string>& argv,
                                                const std::vector<size_t>& secret_args = {});
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();  // stops the process if still running

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then SIGKILL after the grace period; returns the exit code (128 + signal).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

 private:
  explicit BackgroundProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace rk::platform
