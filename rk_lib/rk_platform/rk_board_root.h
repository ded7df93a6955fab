// Board root: the one place where a board path ("/misc/...", "/dev/ttyS2", "/sys/...")
// becomes a real path. On the board RK_BOARD_ROOT is unset and paths are unchanged; on a
// host every board path lives under the directory it names.
#pragma once

#include <string>
#include <string_view>

namespace rk::platform {

// The root in force ("" on the board). Read from RK_BOARD_ROOT once, unless a test set it.
const std::string& board_root();

// True when running under a board root (a host with simulators).
bool under_board_root();

// Turns an absolute board path into the real path. Relative paths are returned unchanged
// (they are relative to the working directory on the board too).
std::string board_path(std::string_view board_abs_path);

// Tests give every case its own root. An empty string returns to the board layout.
void set_board_root(std::string root);

}  // namespace rk::platform
