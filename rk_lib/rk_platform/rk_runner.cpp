/*
 * Starts external programs with posix_spawn and follows each to its end, either within one
 * blocking call or through a handle the caller keeps. Both routes build a masked log line, resolve
 * the program's path and then call spawn. The blocking route waits on the child and an optional
 * output pipe against a deadline. The handle holds the child's pid until the child is reaped, and
 * keeps the decoded exit status after that.
 */
#include "rk_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_platform_log.h"

extern char** environ;

namespace rk::platform {
namespace {

// Monotonic time, so a change of the wall clock neither shortens nor extends a time limit.
int64_t mono_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A directory can pass the X_OK test too; the regular-file test keeps it from counting as a
// program.
bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Folds a wait status into one number as shells do: exit 3 gives 3, death by SIGTERM (15) gives
// 143.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char ch : arg) {
    // The cast matters: isalnum is undefined for negative values, which non-ASCII bytes have where
    // char is signed.
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("/._-=:,+@%").find(ch) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

// A descriptor that becomes readable when the child ends, so a wait needs no polling. Kernels
// before 5.3 have none (-1): the wait then looks at the child every few milliseconds.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
};

// Spawns with stdin from /dev/null; stdout and stderr go to a pipe when capturing.
std::optional<Spawned> spawn(const std::string& path, const std::vector<std::string>& argv, bool capture) {
  // These pointers borrow the strings in argv, which must outlive the spawn call. The child sees
  // argv[0] as the caller wrote it, even when path is the resolved file.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of other programs started meanwhile; the dup2 copies on 1 and 2
  // do not carry the flag.
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out can stop the program and whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child would otherwise inherit the calling thread's blocked signals, and a blocked SIGTERM
  // would not end it.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Ignored signals stay ignored across exec, so these two get their default action back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  const bool search_path = path.find('/') == std::string::npos;
  int rc = search_path ? ::posix_spawnp(&pid, path.c_str(), &actions, &attr, args.data(), environ)
                       : ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or reads would never reach end of file.
  if (capture) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) ::close(pipe_fds[0]);
    // posix_spawn returns its error instead of setting errno.
    errno = rc;
    return std::nullopt;
  }
  return Spawned{pid, capture ? pipe_fds[0] : -1};
}

void kill_group(pid_t pid, int sig) {
  // A negative pid addresses the whole group; if that fails, the child alone is signalled.
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

}  // namespace

std::string resolve_program(std::string_view name) {
  if (name.empty()) return {};
  // Without a board root the name is returned unchecked, and spawn searches PATH when it has no
  // slash. Under the root /tmp/r, "date" becomes /tmp/r/bin/date, while "tools/date" yields an
  // empty string.
  if (!under_board_root()) return std::string(name);
  std::string path = name.front() == '/' ? board_path(name) : board_root() + "/bin/" + std::string(name);
  if (name.front() != '/' && name.find('/') != std::string_view::npos) return {};  // no relative paths
  return is_executable(path) ? path : std::string();
}

std::string command_line_for_log(const std::vector<std::string>& argv, const std::vector<size_t>& secret_args) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i != 0) line += ' ';
    bool secret = false;
    for (size_t s : secret_args) secret = secret || s == i;
    if (secret) {
      line += "***";
      continue;
    }
    if (!needs_quotes(argv[i])) {
      line += argv[i];
      continue;
    }
    line += '\'';
    for (char ch : argv[i]) {
      if (ch == '\'') {
        // Close the quote, add an escaped one and reopen: it's is shown as 'it'\''s'.
        line += "'\\''";
      } else if (static_cast<unsigned char>(ch) < 0x20) {
        // Control characters are masked so that an argument with a newline cannot split the log
        // entry.
        line += '?';
      } else {
        line += ch;
      }
    }
    line += '\'';
  }
  return line;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty()) return result;
  const std::string shown = command_line_for_log(argv, options.secret_args);
  const std::string path = resolve_program(argv[0]);
  if (path.empty()) {
    platform_log(LogLevel::error, __func__, __LINE__, "program missing under the board root: " + shown + "\n");
    result.exit_code = 127;
    return result;
  }
  if (options.log_command) platform_log(LogLevel::info, __func__, __LINE__, "run: " + shown + "\n");

  auto spawned = spawn(path, argv, options.capture_output);
  if (!spawned) {
    platform_log(LogLevel::error, __func__, __LINE__, "cannot start: " + shown + "\n");
    result.exit_code = 127;
    return result;
  }
  result.started = true;
  // The clock starts once the child exists; a timeout of zero kills it on the first pass of the
  // loop.
  const int64_t deadline = mono_ms() + options.timeout.count();
  int status = 0;
  bool reaped = false;
  bool pipe_open = spawned->out_fd >= 0;
  std::array<char, 4096> buf{};

  const int exit_fd = open_pidfd(spawned->pid);
  while (!reaped) {
    const int64_t left = deadline - mono_ms();
    if (left <= 0) {
      // SIGKILL cannot be caught, so the blocking wait that follows reaps the child and leaves no
      // zombie.
      kill_group(spawned->pid, SIGKILL);
      ::waitpid(spawned->pid, &status, 0);
      result.timed_out = true;
      reaped = true;
      platform_log(LogLevel::error, __func__, __LINE__, "time limit reached, stopped: " + shown + "\n");
      break;
    }
    // Sleep until output arrives or the child ends (pidfd), or a short step without one.
    std::array<struct pollfd, 2> pfds{};
    nfds_t n_fds = 0;
    if (pipe_open) pfds[n_fds++] = {spawned->out_fd, POLLIN, 0};
    if (exit_fd >= 0) pfds[n_fds++] = {exit_fd, POLLIN, 0};
    // With a pidfd the poll may sleep for all the time left. Without one, the child's exit wakes
    // nothing by itself, so the sleep is capped at 50 ms with a pipe open and 5 ms otherwise.
    const int64_t step = exit_fd >= 0 ? left : std::min<int64_t>(left, pipe_open ? 50 : 5);
    const int prc = n_fds > 0 ? ::poll(pfds.data(), n_fds, static_cast<int>(std::min<int64_t>(step, INT32_MAX)))
                              : ::poll(nullptr, 0, static_cast<int>(step));
    // The pipe, while open, sits in slot 0, and the pidfd, if there is one, in the last slot used;
    // the checks below rely on that order.
    if (prc > 0 && pipe_open && (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = ::read(spawned->out_fd, buf.data(), buf.size());
      if (n > 0) {
        // Reading goes on past the cap so the child never blocks on a full pipe. With max_output
        // 65536 and 65000 bytes held, a read of 4096 keeps 536.
        size_t room = options.max_output > result.output.size() ? options.max_output - result.output.size() : 0;
        result.output.append(buf.data(), std::min(room, static_cast<size_t>(n)));
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // End of file can come before the exit. The pipe then leaves the poll set, as its hang-up
        // would wake every later poll at once.
        pipe_open = false;
      }
    }
    // With a pidfd, look for the exit only once it is signalled; output keeps the loop busy.
    if (exit_fd >= 0 && !(prc > 0 && (pfds[n_fds - 1].revents & POLLIN) != 0)) continue;
    pid_t w = ::waitpid(spawned->pid, &status, WNOHANG);
    if (w == spawned->pid) reaped = true;
  }
  if (exit_fd >= 0) ::close(exit_fd);
  // Drain what is left in the pipe after the program ended.
  while (pipe_open) {
    struct pollfd pfd {spawned->out_fd, POLLIN, 0};
    // The zero timeout takes only what is already there: a descendant may still hold the write
    // end, and waiting for end of file could outlast the time limit.
    if (::poll(&pfd, 1, 0) <= 0) break;
    ssize_t n = ::read(spawned->out_fd, buf.data(), buf.size());
    if (n <= 0) break;
    size_t room = options.max_output > result.output.size() ? options.max_output - result.output.size() : 0;
    result.output.append(buf.data(), std::min(room, static_cast<size_t>(n)));
  }
  if (spawned->out_fd >= 0) ::close(spawned->out_fd);
  result.exit_code = result.timed_out ? 128 + SIGKILL : decode_status(status);
  return result;
}

// ---- BackgroundProcess ----

std::optional<BackgroundProcess> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                          const std::vector<size_t>& secret_args) {
  if (argv.empty()) return std::nullopt;
  const std::string shown = command_line_for_log(argv, secret_args);
  const std::string path = resolve_program(argv[0]);
  if (path.empty()) {
    platform_log(LogLevel::error, __func__, __LINE__, "program missing under the board root: " + shown + "\n");
    return std::nullopt;
  }
  platform_log(LogLevel::info, __func__, __LINE__, "start: " + shown + "\n");
  auto spawned = spawn(path, argv, false);
  if (!spawned) {
    platform_log(LogLevel::error, __func__, __LINE__, "cannot start: " + shown + "\n");
    return std::nullopt;
  }
  return BackgroundProcess(spawned->pid);
}

// The source gives up its pid, so its destructor does not stop the process that has moved here.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is stopped first, which can block for the default grace period;
    // otherwise nothing would be left to reap it.
    if (pid_ > 0) stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) stop();
}

// Also reaps: the call that finds the child ended stores its status and clears pid_, so that a
// number the system may reuse is not signalled later.
bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t w = ::waitpid(pid_, &status, WNOHANG);
  if (w == pid_) {
    status_ = decode_status(status);
    pid_ = -1;
    return false;
  }
  return w == 0;
}

int BackgroundProcess::stop(std::chrono::milliseconds grace) {
  // This check makes a repeated stop harmless: once the child is reaped, the stored status comes
  // back and no signal is sent.
  if (!running()) return status_;
  kill_group(pid_, SIGTERM);
  const int64_t deadline = mono_ms() + grace.count();
  int status = 0;
  // Looks about every 10 ms, so a program that obeys SIGTERM quickly does not cost the whole grace
  // period.
  while (mono_ms() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decode_status(status);
      pid_ = -1;
      return status_;
    }
    struct timespec ts {0, 10 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
  kill_group(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  status_ = decode_status(status);
  pid_ = -1;
  return status_;
}

}  // namespace rk::platform

namespace rk::platform {

RunResult run_conversion(const std::vector<std::string>& argv, std::string_view output, const RunOptions& options) {
  RunResult r = run_program(argv, options);
  // A program that never started counts as failed too, so a file from an earlier run at the same
  // path is also removed.
  if (!r.ok()) {
    const bool removed = remove_file(output) == 0;
    platform_log(LogLevel::error, __func__, __LINE__,
                 std::string(r.timed_out ? "stopped at its time limit" : "failed") + " (status " +
                     std::to_string(r.exit_code) + "): " + (removed ? "partial output removed: " : "no output: ") +
                     std::string(output) + "\n");
  }
  return r;
}

}  // namespace rk::platform
