// The console's FIFO, its read loop and the dispatch of one line.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "rk_board_root.h"
#include "rk_debug.h"
#include "rk_log.h"

namespace rk::http::debug {

std::vector<std::string> split_line(std::string_view line, bool* ok) {
  *ok = false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= kLineMax) return {};
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(line.find(' ', i), line.size());
    if (end - i > kTokenMax || tokens.size() == kTokensMax) return {};
    tokens.emplace_back(line.substr(i, end - i));
    i = end;
  }
  *ok = true;
  return tokens;
}

bool safe_argument(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

namespace {

struct Registry {
  std::mutex lock;
  const RkDebugCmd* table = nullptr;
  int count = 0;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> gRun{true};
std::atomic<int> gWake{-1};  // eventfd that ends a wait when the console is stopped
// Held while the eventfd is poked or closed: a stop racing the loop's end must never write
// into a closed descriptor, which another thread may already have been given again.
std::mutex gWakeLock;

// Bytes of an unfinished line between reads; a line that outgrows kLineMax is dropped up to
// its end.
struct LineAssembler {
  std::string pending;
  bool dropping = false;

  template <typename F>
  void feed(std::string_view bytes, F&& on_line) {
    for (const char c : bytes) {
      if (c == '\n') {
        if (!dropping && !pending.empty()) on_line(pending);
        pending.clear();
        dropping = false;
      } else if (!dropping) {
        pending.push_back(c);
        if (pending.size() >= kLineMax) {
          RK_FILE_LOGW("console line longer than %zu bytes ignored\n", kLineMax - 1);
          pending.clear();
          dropping = true;
        }
      }
    }
  }
};

}  // namespace
}  // namespace rk::http::debug

using namespace rk::http::debug;

int rk_debug_init(const char* path, int* fd) {
  if (path == nullptr || fd == nullptr) return -1;
  const std::string real = rk::platform::board_path(path);
  // Only the owner may write commands: the console changes settings and pokes the MCU.
  if (::mkfifo(real.c_str(), 0600) != 0 && errno != EEXIST) {
    RK_FILE_LOGE("open [%s] failed !!!\n", path);
    return -1;
  }
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    RK_FILE_LOGE("open [%s] failed !!!\n", path);
    return -1;
  }
  const int f = ::open(real.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) {
    RK_FILE_LOGE("open [%s] failed !!!\n", path);
    return -1;
  }
  ::fchmod(f, 0600);  // a FIFO kept from before may have been made wider
  *fd = f;
  return 0;
}

int rk_debug_create(const RkDebugCmd* table, int count) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.table = table;
  r.count = table != nullptr && count > 0 ? count : 0;
  return 0;
}

int rk_debug_start(int fd) {
  if (fd < 0) return -1;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  gWake = wake;
  LineAssembler lines;
  while (gRun.load()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      RK_FILE_LOGE("FIFO select failed\n");
      break;
    }
    if (n == 0) {
      RK_FILE_LOGW("FIFO select timeout\n");
      continue;
    }
    if (!gRun.load()) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    char buf[kLineMax];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) continue;
    lines.feed(std::string_view(buf, static_cast<size_t>(got)), [](const std::string& line) { debug_cmd_parse(line.c_str()); });
  }
  {
    std::lock_guard<std::mutex> g(gWakeLock);
    gWake = -1;
    if (wake >= 0) ::close(wake);
  }
  gRun = true;  // a later start runs again
  return 0;
}

void rk_debug_stop() {
  gRun = false;
  std::lock_guard<std::mutex> g(gWakeLock);
  const int wake = gWake.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake, &one, sizeof one);
  }
}

int rk_debug_deinit(int fd) { return fd >= 0 ? ::close(fd) : -1; }

int debug_cmd_parse(const char* line) {
  if (line == nullptr) return -1;
  const RkDebugCmd* table = nullptr;
  int count = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    table = r.table;
    count = r.count;
  }
  if (table == nullptr) {
    RK_FILE_LOGE("Debug have not created,please created before using it !!!!\n");
    return -1;
  }
  const std::string_view text(line, strnlen(line, kLineMax));
  const RkDebugCmd* hit = nullptr;
  for (int i = 0; i < count && hit == nullptr; ++i) {
    if (table[i].word != nullptr && text.find(table[i].word) != std::string_view::npos) hit = &table[i];
  }
  std::string shown(text);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (hit == nullptr) {
    RK_FILE_LOGW("[%s] not exist in cmd list\n", shown.c_str());
    return -1;
  }
  bool ok = false;
  std::vector<std::string> tokens = split_line(text, &ok);
  if (!ok) {
    RK_FILE_LOGW("console line ignored: too many or too long tokens\n");
    return -1;
  }
  if (hit->run == nullptr) {
    RK_FILE_LOGE("cmd [%s] undefineed cmd exe function !!!\n", hit->word);
    return -1;
  }
  // Handlers see every argument slot; a missing argument is an empty token.
  const int argc = static_cast<int>(tokens.size());
  tokens.resize(kTokensMax);
  char* argv[kTokensMax + 1] = {};
  for (size_t i = 0; i < kTokensMax; ++i) argv[i] = tokens[i].data();
  return hit->run(argc, argv);
}
