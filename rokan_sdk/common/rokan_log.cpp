/*
 * Builds each log line in one static buffer and delivers it to the registered hook or to standard
 * output. A record first passes the level threshold; then, under one mutex, the prefix, message,
 * newline and optional colour codes are added in turn. The mutex is held through delivery, so
 * lines do not mix, and a hook must not log through this code, or it would block on the lock its
 * own thread holds.
 */
#include "rokan_log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "rokan_register.h"

namespace {

constexpr size_t kLineMax = 8192;
constexpr const char* kTags[] = {"A", "E", "W", "I", "D", "V"};
// Indexed by level, in step with kTags.
constexpr const char* kColours[] = {"35;22m", "31;22m", "33;22m", "36;22m", "37;22m", "34;22m"};

std::atomic<int> g_level{ROKAN_LOG_INFO};
std::atomic<bool> g_colour{false};
std::mutex g_log_lock;
char g_line[kLineMax];  // one line at a time, under g_log_lock

// Appends with snprintf semantics, never past the end.
void append(size_t& used, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The caller must hold g_log_lock.
void append(size_t& used, const char* fmt, ...) {
  if (used >= kLineMax - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(g_line + used, kLineMax - used, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not what it wrote, so a truncated append is clamped to
  // the terminator's position.
  used = std::min(kLineMax - 1, used + static_cast<size_t>(n));
}

}  // namespace

void rokan_log_init(int level, int mode) {
  g_level.store(level);
  g_colour.store(mode == 0);
}

int rokan_log_level() { return g_level.load(); }

// The 0 to 5 range check also protects the table lookups by level in rokan_log_console.
bool rokan_log_enabled(int level) { return level >= 0 && level <= 5 && level <= g_level.load(std::memory_order_relaxed); }

const char* rokan_get_filename(const char* path) {
  if (path == nullptr) return nullptr;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // A path ending in a separator yields an empty string.
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void rokan_log_console(const rokan_log_record* record, const char* format, ...) {
  if (record == nullptr || format == nullptr || !rokan_log_enabled(record->level)) return;
  const int level = record->level;
  const unsigned long long tick = rokan_sdk_gettick();
  const bool colour = g_colour.load();

  std::lock_guard<std::mutex> lock(g_log_lock);
  size_t used = 0;
  if (colour) append(used, "\33[%s", kColours[level]);
  const char* tag = kTags[level];
  const char* file = record->file;
  const char* func = record->func;
  if (record->line != 0) {
    if (file != nullptr && func != nullptr) append(used, "[%s/%s:%u:%s@%llums] ", tag, file, record->line, func, tick);
    else if (func != nullptr) append(used, "[%s/%u:%s@%llums] ", tag, record->line, func, tick);
    else if (file != nullptr) append(used, "[%s/%s:%u@%llums] ", tag, file, record->line, tick);
    else append(used, "[%s/%u@%llums] ", tag, record->line, tick);
  } else {
    if (file != nullptr) append(used, "[%s/%s@%llums] ", tag, file, tick);
    else append(used, "[%s/@%llums] ", tag, tick);
  }
  va_list ap;
  va_start(ap, format);
  // Room is kept for the newline and the colour reset, so a long message is cut, not the end.
  constexpr size_t kTail = 8;
  if (used < kLineMax - kTail) {
    int n = std::vsnprintf(g_line + used, kLineMax - kTail - used, format, ap);
    // A cut message ends at 8183 at most; the newline and the four-byte reset bring it to 8188,
    // inside the 8192-byte buffer.
    if (n > 0) used = std::min(kLineMax - kTail - 1, used + static_cast<size_t>(n));
  }
  va_end(ap);
  append(used, "\n");
  if (colour) append(used, "\33[0m");
  g_line[used] = '\0';

  const auto hook = rokan_sys_info().rokan_sys_log_printf;
  if (hook != nullptr) {
    // The hook's scale starts at error: assert and error both become 0, and verbose becomes 4.
    hook(level == 0 ? 0 : level - 1, func != nullptr ? func : "rokan_log_console", static_cast<int>(record->line), g_line);
  } else {
    std::fputs(g_line, stdout);
    std::fflush(stdout);
  }
}
