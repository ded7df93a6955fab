/*
 * Gives a test a private folder that stands in for the board's file system. The constructor
 * creates it and makes it the platform's board root, the helpers work on board paths below it, and
 * the destructor resets the root before deleting the tree.
 */
#include "rk_test_board.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sstream>

#include "rk_board_root.h"

namespace rk::test {

TempBoardRoot::TempBoardRoot() {
  // mkdtemp fills in the X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "rk-board-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = made;
  rk::platform::set_board_root(root_);
}

TempBoardRoot::~TempBoardRoot() {
  rk::platform::set_board_root("");
  // With an error code, a failed delete does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempBoardRoot::write(std::string_view board_abs_path, std::string_view content) const {
  // real() simply appends, so the board path must start with a slash.
  const std::filesystem::path p = real(board_abs_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempBoardRoot::read(std::string_view board_abs_path) const {
  // A missing file reads as an empty string, like an empty one; exists() tells them apart.
  std::ifstream in(real(board_abs_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempBoardRoot::exists(std::string_view board_abs_path) const {
  return std::filesystem::exists(real(board_abs_path));
}

void TempBoardRoot::install_tool(std::string_view name, std::string_view script_body) const {
  const std::string path = "/bin/" + std::string(name);
  // A newly written file has no execute permission, so the mode is set after the write.
  write(path, "#!/bin/sh\n" + std::string(script_body) + "\n");
  ::chmod(real(path).c_str(), 0755);
}

}  // namespace rk::test
