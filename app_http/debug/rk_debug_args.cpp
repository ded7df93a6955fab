// The console's hooks and state, its output and the checks of its arguments.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rk_debug_internal.h"
#include "rk_log.h"
#include "rk_log_hooks.h"

namespace rk::http::debug {

ConsoleHooks& console_hooks() {
  static ConsoleHooks h;
  return h;
}
void reset_console_hooks() {
  console_hooks() = ConsoleHooks{};
  console_state() = ConsoleState{};
}
ConsoleState& console_state() {
  static ConsoleState s;
  return s;
}

namespace detail {
void out(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const auto& sink = console_hooks().out;
  if (sink) {
    sink(text);
  } else {
    rk::log::console_write(text);
  }
}

int not_available(const char* what) {
  RK_FILE_LOGE("%s: not available in this build\n", what);
  out("%s: not available in this build\n", what);
  return -1;
}

RkHttpCustomerParam& P() { return *rk_get_http_param(); }
RkHttpStatistics& S() { return *rk_get_http_statistics(); }

const char* ordinal(int index) {
  static constexpr const char* kNames[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
  return index >= 0 && index < 8 ? kNames[index] : "next";
}

// A whole decimal number (the line's end may follow); nullopt for anything else.
std::optional<int> number(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || v < -1000000 || v > 1000000) return std::nullopt;
  while (*end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(v);
}

// Argument `index` within [lo, hi]; the refusal shows [lo, shown_hi].
std::optional<int> arg_in(char** argv, int index, int lo, int hi, int shown_hi) {
  const std::optional<int> v = number(argv[index]);
  if (!v || *v < lo || *v > hi) {
    out("the %s param is out of range [%d,%d]!!!\n", ordinal(index), lo, shown_hi);
    return std::nullopt;
  }
  return v;
}
std::optional<int> arg_in(char** argv, int index, int lo, int hi) { return arg_in(argv, index, lo, hi, hi); }

bool is(const char* token, const char* word) { return std::strncmp(token, word, std::strlen(word)) == 0; }

// Usage or query: true when the handler is done.
bool usage_or_query(int argc, char** argv, const char* usage, void (*show)()) {
  if (is(argv[1], "-h")) {
    out("usage: %s\n", usage);
    return true;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    show();
    return true;
  }
  return false;
}

}  // namespace detail
}  // namespace rk::http::debug
