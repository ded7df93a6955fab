// rk-nsexec PID PROGRAM [ARG...]
// Joins the IPC and mount namespaces of process PID and runs PROGRAM there in place of itself
// (same process, so the runner's CPU and memory figures follow the program). Entering a mount
// namespace moves the working directory to its root, as with nsenter.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Namespace {
  const char* name;
  int type;
};

constexpr Namespace kNamespaces[] = {{"ipc", CLONE_NEWIPC}, {"mnt", CLONE_NEWNS}};

bool parse_pid(const char* text, long* pid) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 0) return false;
  *pid = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long pid = 0;
  if (argc < 3 || !parse_pid(argv[1], &pid)) {
    std::fprintf(stderr, "usage: rk-nsexec PID PROGRAM [ARG...]\n");
    return 2;
  }
  for (const Namespace& ns : kNamespaces) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/ns/%s", pid, ns.name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, ns.type) != 0) {
      std::fprintf(stderr, "rk-nsexec: cannot enter %s: %s\n", path, std::strerror(errno));
      return 1;
    }
    ::close(fd);
  }
  ::execvp(argv[2], argv + 2);
  std::fprintf(stderr, "rk-nsexec: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
