// Test support: every test case gets its own board root under a fresh temporary folder,
// removed at the end; nothing a test does lands outside it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace rk::test {

class TempBoardRoot {
 public:
  TempBoardRoot();
  ~TempBoardRoot();
  TempBoardRoot(const TempBoardRoot&) = delete;
  TempBoardRoot& operator=(const TempBoardRoot&) = delete;

  const std::string& root() const { return root_; }
  // Real path of a board path under this root.
  std::string real(std::string_view board_abs_path) const { return root_ + std::string(board_abs_path); }
  // Creates the parent folders and writes a file at a board path.
  void write(std::string_view board_abs_path, std::string_view content) const;
  std::string read(std::string_view board_abs_path) const;
  bool exists(std::string_view board_abs_path) const;
  // Puts an executable shell script at <root>/bin/<name> (a board-tool stand-in).
  void install_tool(std::string_view name, std::string_view script_body) const;

 private:
  std::string root_;
};

// Fixture base: a TempBoardRoot installed as the board root for the test's duration.
class BoardRootTest : public ::testing::Test {
 protected:
  TempBoardRoot board;
};

}  // namespace rk::test
