// The command pipe: splitting lines into words, at most two lines per read, the handler
// registry, and the FIFO itself (owner-only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "rk_cmd_pipe.h"
#include "rk_param.h"

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;
  std::string rest;
};

class ParseStrings : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrings, WordsAndRest) {
  std::string buf = GetParam().text;
  char* argv[kRkCmdMaxWords] = {};
  char* rest = nullptr;
  const int argc = ParseStringsStart(buf.data(), argv, &rest);
  std::vector<std::string> words(argv, argv + argc);
  EXPECT_EQ(words, GetParam().words);
  EXPECT_EQ(std::string(rest), GetParam().rest);
  ParseStringsEnd(argc, argv);
}

std::string many_words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "w" + std::to_string(i) + " ";
  return s;
}

std::vector<std::string> word_list(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("w" + std::to_string(i));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrings,
    ::testing::Values(ParseCase{"spaces", "  rkcmd  mcuw 28   5", {"rkcmd", "mcuw", "28", "5"}, ""},
                      ParseCase{"two_lines", "rkcmd a\nrkcmd b\n", {"rkcmd", "a"}, "rkcmd b\n"},
                      ParseCase{"crlf_and_blank_lines", "x y\r\n\n  z", {"x", "y"}, "z"},
                      ParseCase{"tab_ends_the_line", "x\ty", {"x"}, "y"},
                      ParseCase{"empty", "", {}, ""},
                      ParseCase{"at_most_twenty_words", many_words(25), word_list(20), ""}),
    rk::test::CaseName());

std::vector<std::string> g_calls;
int record_handler(unsigned argc, char** argv) {
  std::string call;
  for (unsigned i = 0; i < argc; ++i) call += (i ? " " : "") + std::string(argv[i]);
  g_calls.push_back(call);
  return 0;
}

TEST(InputMessageProcess, RunsAtMostTwoLinesAndWarnsOnUnknownWords) {
  InitCmdHandler();
  ASSERT_NE(AddCmdHandler("t", record_handler), nullptr);
  EXPECT_EQ(AddCmdHandler(nullptr, record_handler), nullptr);
  EXPECT_EQ(AddCmdHandler("u", nullptr), nullptr);
  g_calls.clear();
  std::string text = "t one\nt two\nt three\n";
  InputMessageProcess(text.data(), static_cast<unsigned>(text.size()));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"t one", "t two"}));

  ::testing::internal::CaptureStdout();
  std::string unknown = "nope 1 2\n";
  InputMessageProcess(unknown.data(), static_cast<unsigned>(unknown.size()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[WARN]:"), std::string::npos);
  EXPECT_NE(out.find("cmd:[nope 1 2]"), std::string::npos);

  char* argv[] = {const_cast<char*>("nope")};
  EXPECT_EQ(ExecCmdHandler(argv, 1), -1);
  RemoveCmdHandler();
  char* targv[] = {const_cast<char*>("t")};
  EXPECT_EQ(ExecCmdHandler(targv, 1), -1);
}

class CommandFifo : public rk::test::RecorderWorld {};

TEST_F(CommandFifo, OwnerOnlyFifoDrivesTheConsole) {
  ASSERT_EQ(rk_command_task_start(), 0);
  const std::string fifo = board.real("/tmp/rk_cmd_pipe");
  struct stat st {};
  for (int i = 0; i < 200 && ::stat(fifo.c_str(), &st) != 0; ++i) ::usleep(5000);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  param().CamMode = 0;
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string cmd = "rkcmd cammode 2\n";
  ASSERT_EQ(::write(fd, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  ::close(fd);
  for (int i = 0; i < 400 && param().CamMode != 2; ++i) ::usleep(5000);
  EXPECT_EQ(param().CamMode, 2);
  rk_command_task_stop();
}

}  // namespace
