// The command pipe: splitting lines into words, at most two lines per call of
// InputMessageProcess, the handler registry, the reassembly of lines cut by the reads, and
// the FIFO itself (owner-only, every line of a burst run once).
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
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

std::vector<std::string> g_lines;
void record_line(char* line) { g_lines.emplace_back(line); }

struct Chunking {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines;
  size_t refused;
};

class LineAssembly : public ::testing::TestWithParam<Chunking> {};

TEST_P(LineAssembly, RunsEachCompleteLineOnceWhateverTheReadBoundaries) {
  g_lines.clear();
  RkCmdLineAssembler lines(record_line);
  for (const auto& r : GetParam().reads) lines.feed(r.data(), r.size());
  EXPECT_EQ(g_lines, GetParam().lines);
  EXPECT_EQ(lines.refused(), GetParam().refused);
}

const std::string k256(256, 'a');
const std::string k257(257, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineAssembly,
    ::testing::Values(
        Chunking{"value_cut_between_reads", {"rkcmd ftpip 192.16", "8.1.20\nrkcmd sa", "ve\n"}, {"rkcmd ftpip 192.168.1.20", "rkcmd save"}, 0},
        Chunking{"many_lines_in_one_read", {"a 1\nb 2\nc 3\nd 4\n"}, {"a 1", "b 2", "c 3", "d 4"}, 0},
        Chunking{"unfinished_line_waits", {"a 1\nb"}, {"a 1"}, 0},
        Chunking{"crlf_and_blank_lines", {"a\r\n\n\nb\r", "\n"}, {"a", "b"}, 0},
        Chunking{"line_of_a_full_read_runs", {k256.substr(0, 200), k256.substr(200) + "\n"}, {k256}, 0},
        Chunking{"longer_line_refused_whole", {k257.substr(0, 256), k257.substr(256) + " tail\nok 1\n"}, {"ok 1"}, 1}),
    rk::test::CaseName());

class CommandFifo : public rk::test::RecorderWorld {};

std::mutex g_burst_mu;
std::vector<std::string> g_burst;
int burst_handler(unsigned argc, char** argv) {
  std::lock_guard<std::mutex> l(g_burst_mu);
  g_burst.emplace_back(argc > 1 ? argv[1] : "");
  return 0;
}

// The FIFO exists before the command thread has opened it for reading; a non-blocking
// writer gets ENXIO until then (a slow machine or qemu shows it), so try for a bounded time.
int open_writer(const std::string& fifo) {
  for (int i = 0; i < 400; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO) return fd;
    ::usleep(5000);
  }
  return -1;
}

TEST_F(CommandFifo, OwnerOnlyFifoDrivesTheConsole) {
  ASSERT_EQ(rk_command_task_start(), 0);
  const std::string fifo = board.real("/tmp/rk_cmd_pipe");
  struct stat st {};
  for (int i = 0; i < 200 && ::stat(fifo.c_str(), &st) != 0; ++i) ::usleep(5000);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  param().CamMode = 0;
  const int fd = open_writer(fifo);
  ASSERT_GE(fd, 0);
  const std::string cmd = "rkcmd cammode 2\n";
  ASSERT_EQ(::write(fd, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  ::close(fd);
  for (int i = 0; i < 400 && param().CamMode != 2; ++i) ::usleep(5000);
  EXPECT_EQ(param().CamMode, 2);
  rk_command_task_stop();
}

TEST_F(CommandFifo, BurstOfAHundredWritesRunsEveryLineOnce) {
  ASSERT_EQ(rk_command_task_start(), 0);
  const std::string fifo = board.real("/tmp/rk_cmd_pipe");
  struct stat st {};
  for (int i = 0; i < 200 && ::stat(fifo.c_str(), &st) != 0; ++i) ::usleep(5000);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));
  const int fd = open_writer(fifo);
  ASSERT_GE(fd, 0);
  // The thread registers its handlers before it reads: once a command has run, ours can join.
  param().CamMode = 0;
  const std::string first = "rkcmd cammode 1\n";
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  for (int i = 0; i < 400 && param().CamMode != 1; ++i) ::usleep(5000);
  ASSERT_EQ(param().CamMode, 1);
  ASSERT_NE(AddCmdHandler("count", burst_handler), nullptr);
  {
    std::lock_guard<std::mutex> l(g_burst_mu);
    g_burst.clear();
  }

  // 100 writes of 37 bytes without a pause: the reads of 256 bytes cut lines anywhere.
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "count %03d-abcdefghijklmnopqrstuvwxy\n", i);
    sent.emplace_back(line, std::strlen(line) - 1);
    sent.back() = sent.back().substr(6);
    ASSERT_EQ(::write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
  }
  // An over-long line is refused whole; the line after it still runs.
  const std::string too_long = "count " + std::string(300, 'z') + "\ncount last\n";
  ASSERT_EQ(::write(fd, too_long.data(), too_long.size()), static_cast<ssize_t>(too_long.size()));
  sent.emplace_back("last");
  ::close(fd);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> l(g_burst_mu);
      if (!g_burst.empty() && g_burst.back() == "last") break;
    }
    ::usleep(5000);
  }
  rk_command_task_stop();
  std::lock_guard<std::mutex> l(g_burst_mu);
  EXPECT_EQ(g_burst, sent);
}

}  // namespace
