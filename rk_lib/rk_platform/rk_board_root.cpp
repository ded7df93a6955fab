/*
 * Keeps one process-wide root string and puts it in front of absolute paths. The first lookup
 * reads the environment under a once flag, and later lookups reuse the stored string. An empty
 * root switches joining off.
 */
#include "rk_board_root.h"

#include <cstdlib>
#include <mutex>

namespace rk::platform {
namespace {

struct RootState {
  std::once_flag loaded;
  std::string root;
};

RootState& state() {
  static RootState s;
  return s;
}

std::string normalise(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A lone "/" becomes empty, the same as no root; "/srv/b//" becomes "/srv/b", so joining "/misc"
  // gives a single slash.
  if (root == "/") root.clear();
  return root;
}

}  // namespace

const std::string& board_root() {
  RootState& s = state();
  std::call_once(s.loaded, [&s] {
    const char* env = std::getenv("RK_BOARD_ROOT");
    if (env != nullptr) s.root = normalise(env);
  });
  return s.root;
}

bool under_board_root() { return !board_root().empty(); }

std::string board_path(std::string_view board_abs_path) {
  const std::string& root = board_root();
  if (root.empty() || board_abs_path.empty() || board_abs_path.front() != '/') {
    return std::string(board_abs_path);
  }
  std::string out;
  out.reserve(root.size() + board_abs_path.size());
  out.append(root);
  out.append(board_abs_path);
  return out;
}

void set_board_root(std::string root) {
  RootState& s = state();
  // Spends the flag without loading, so a later board_root() cannot replace this root with the
  // environment's.
  std::call_once(s.loaded, [] {});
  s.root = normalise(std::move(root));
}

}  // namespace rk::platform
