/*
 * Reads command lines from a FIFO on a background thread and hands each one to the handler
 * registered under its first word. Bytes pass from the read loop through the line assembler to
 * run_line, which splits the line, looks up the handler and frees the words. The registry has its
 * own mutex, while start and stop share a second one with the thread state. The registry is filled
 * when the thread begins and emptied when it ends, so commands are found only while the thread
 * runs. A byte written to the wake pipe ends the loop.
 */
#include "rk_cmd_pipe.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_cmd_table.h"
#include "rk_debug_password.h"
#include "rk_log.h"
#include "rk_thread.h"

namespace {

struct Entry {
  std::string name;
  RkCmdHandler handler;
};

std::mutex g_registry_mu;
std::list<Entry> g_registry;

// A tab ends a line just as a newline does, so only spaces separate words: "rkcmd\tprint" is two
// lines.
bool ends_line(char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

void run_line(char* line);

struct CommandTask {
  std::mutex mu;
  std::thread thread;
  // Self-pipe: [0] is watched by the thread's select, [1] is written by the stop call.
  int wake[2] = {-1, -1};
  bool running = false;
};

CommandTask& task() {
  static CommandTask t;
  return t;
}

void command_thread(int wake_fd) {
  const std::string path = rk::platform::board_path(kRkCmdPipe);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) RK_LOGE("removed %s.\n", kRkCmdPipe);
  // Owner only: whoever can write here can drive the MCU and the modem.
  if (::mkfifo(path.c_str(), 0600) != 0) RK_LOGE("Could not create fifo %s\n", kRkCmdPipe);

  InitCmdHandler();
  AddCmdHandler("rkcmd", rk_cmd_line_process);
  RK_LOGI("begin\n");
  rk::recorder::check_secret_key_file();

  // Read-write, so the FIFO never reports end-of-file while no writer is attached.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    RK_LOGE("open %s error\n", kRkCmdPipe);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      RK_LOGE("open %s error\n", kRkCmdPipe);
    } else {
      char buf[kRkCmdReadSize + 1];
      // Lives outside the loop because it keeps the unfinished tail between reads.
      RkCmdLineAssembler lines(run_line);
      for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        FD_SET(wake_fd, &set);
        const int r = ::select(std::max(fd, wake_fd) + 1, &set, nullptr, nullptr, nullptr);
        if (r < 0) {
          if (errno == EINTR) continue;
          RK_LOGE("failed\n");
          break;
        }
        if (r == 0) {
          RK_LOGE("timeout\n");
          break;
        }
        // Tested before the FIFO, so a stop request wins over commands still waiting there.
        if (FD_ISSET(wake_fd, &set)) break;
        std::memset(buf, 0, sizeof buf);
        const ssize_t n = ::read(fd, buf, kRkCmdReadSize);
        if (n > 0) lines.feed(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
  }
  RemoveCmdHandler();
  RK_LOGE("%s\n", kRkCmdPipe);
}

}  // namespace

void InitCmdHandler() {
  std::lock_guard<std::mutex> l(g_registry_mu);
  g_registry.clear();
}

void* AddCmdHandler(const char* name, RkCmdHandler handler) {
  if (name == nullptr || handler == nullptr) return nullptr;
  std::lock_guard<std::mutex> l(g_registry_mu);
  try {
    g_registry.push_back({name, handler});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A std::list never moves its elements, so this pointer stays valid through later additions,
  // until the registry is cleared.
  return &g_registry.back();
}

void RemoveCmdHandler() {
  std::lock_guard<std::mutex> l(g_registry_mu);
  g_registry.clear();
}

int ExecCmdHandler(char** argv, int argc) {
  if (argv == nullptr || argc <= 0 || argv[0] == nullptr) return -1;
  // The pointer is copied out under the lock and called after its release, so a handler may use
  // the registry functions without deadlock. With duplicate names the earliest entry wins.
  RkCmdHandler handler = nullptr;
  {
    std::lock_guard<std::mutex> l(g_registry_mu);
    for (const Entry& e : g_registry) {
      if (e.name == argv[0]) {
        handler = e.handler;
        break;
      }
    }
  }
  if (handler == nullptr) return -1;
  handler(static_cast<unsigned>(argc), argv);
  return 0;
}

int ParseStringsStart(char* text, char** argv, char** rest) {
  int argc = 0;
  char* p = text;
  while (!ends_line(*p)) {
    while (*p == ' ') ++p;
    if (ends_line(*p)) break;
    char* start = p;
    while (*p != ' ' && !ends_line(*p)) ++p;
    // Words beyond the limit are skipped but still scanned, so the end of the line is found and
    // *rest comes out right.
    if (argc < kRkCmdMaxWords) {
      argv[argc] = strndup(start, static_cast<size_t>(p - start));
      if (argv[argc] == nullptr) break;
      ++argc;
    }
  }
  // Past the line end and the white space that follows it.
  while (*p == '\t' || *p == '\r' || *p == '\n' || *p == ' ') ++p;
  if (rest != nullptr) *rest = p;
  return argc;
}

void ParseStringsEnd(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::free(argv[i]);
    argv[i] = nullptr;
  }
}

namespace {
void run_line(char* line) {
  char* argv[kRkCmdMaxWords] = {};
  char* rest = nullptr;
  const int argc = ParseStringsStart(line, argv, &rest);
  if (argc > 0 && ExecCmdHandler(argv, argc) != 0) {
    const rk::platform::WallTime now = rk::platform::clock().wall_now();
    // Cuts the echo at the first line end, since the text may hold further lines.
    const size_t len = strcspn(line, "\t\r\n");
    std::printf("\33[1;33m[%lld.%06ld][WARN]:%s[%d]:\33[0mcmd:[%.*s]\n", static_cast<long long>(now.sec),
                static_cast<long>(now.nsec / 1000), __func__, __LINE__, static_cast<int>(len), line);
    std::fflush(stdout);
  }
  ParseStringsEnd(argc, argv);
}

}  // namespace

void RkCmdLineAssembler::feed(const char* bytes, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const char c = bytes[i];
    if (ends_line(c)) {
      line_end();
      continue;
    }
    if (too_long_) continue;
    // A line of exactly kRkCmdReadSize bytes still fits, because line_ has one more byte for the
    // terminator. The next byte marks the line as too long.
    if (len_ == kRkCmdReadSize) {
      too_long_ = true;
      continue;
    }
    line_[len_++] = c;
  }
}

void RkCmdLineAssembler::line_end() {
  if (too_long_) {
    // Running the head of a cut line could store a truncated value: the whole line goes.
    // Not echoed: the line may carry a password.
    RK_LOGW("command line longer than %u bytes refused\n", static_cast<unsigned>(kRkCmdReadSize));
    ++refused_;
  } else if (len_ > 0) {
    line_[len_] = '\0';
    run_(line_);
  }
  // Reset after run and refused lines alike. For "\r\n" the second character finds len_ at 0 and
  // runs nothing.
  len_ = 0;
  too_long_ = false;
  std::memset(line_, 0, sizeof line_);
}

void InputMessageProcess(char* text, unsigned len) {
  if (text == nullptr || len == 0) return;
  char* argv[kRkCmdMaxWords] = {};
  char* rest = nullptr;
  // Find where the first line ends without running it twice.
  const int argc = ParseStringsStart(text, argv, &rest);
  ParseStringsEnd(argc, argv);
  run_line(text);
  // A NUL at rest means nothing follows. The bound is tested first, so rest is not read at or past
  // text + len.
  if (rest != nullptr && rest < text + len && *rest != '\0') run_line(rest);
}

int rk_command_task_start() {
  CommandTask& t = task();
  std::lock_guard<std::mutex> l(t.mu);
  if (t.running) return 0;
  if (::pipe2(t.wake, O_CLOEXEC) != 0) return -1;
  try {
    const int wake_fd = t.wake[0];
    t.thread = std::thread([wake_fd] {
      rk::platform::name_this_thread("rk_cmd_pipe");
      command_thread(wake_fd);
    });
  } catch (const std::system_error&) {
    ::close(t.wake[0]);
    ::close(t.wake[1]);
    // running is still false here and both pipe ends are closed, so a later start can try again.
    return -1;
  }
  t.running = true;
  RK_LOGI("start...\r\n");
  return 0;
}

void rk_command_task_stop() {
  CommandTask& t = task();
  std::lock_guard<std::mutex> l(t.mu);
  if (!t.running) return;
  const char c = 'q';
  (void)!::write(t.wake[1], &c, 1);
  // The join comes before the closes, so the thread never selects on a closed or reused
  // descriptor.
  t.thread.join();
  ::close(t.wake[0]);
  ::close(t.wake[1]);
  t.running = false;
}
