// The crash handler. It runs on the alternate stack in a process that may have crashed
// inside the logging code or the allocator, so it takes no lock and no stdio: plain
// write(2), backtrace into a static array and _exit with 128 + the signal number.
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "rk_startup.h"

namespace {

struct SigCatch {
  int32_t signal;
  char name[20];
};

const SigCatch sigCatch[8] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
                              {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"}};

void put(const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void put_int(int v) {
  char buf[16];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  const bool neg = v < 0;
  unsigned u = neg ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && i > 1);
  if (neg) buf[--i] = '-';
  put(buf + i);
}

}  // namespace

void blackbox_handler(int sig) {
  static void* frames[100];
  put("Enter blackbox_handler: \n");
  put("SIG name is ");
  const char* desc = sigdescr_np(sig);
  put(desc != nullptr ? desc : "unknown");
  put(", SIG num is ");
  put_int(sig);
  put("\n");
  const int n = backtrace(frames, 100);
  put("backtrace() returned ");
  put_int(n);
  put(" addresses\n");
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  put("server exit unormal\n");
  // The status says how the process ended, as a shell reports a death by signal.
  _exit(128 + sig);
}

int registe_sig_handler() {
  // The first backtrace() loads its unwinder (and allocates); do that now, not in a crash.
  void* warm[1];
  backtrace(warm, 1);
  for (const SigCatch& s : sigCatch) {
    struct sigaction sa {};
    sa.sa_handler = blackbox_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    if (sigaction(s.signal, &sa, nullptr) != 0) return 1;
  }
  return 0;
}
