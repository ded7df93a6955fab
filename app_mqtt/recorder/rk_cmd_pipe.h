// The command pipe: a FIFO in /tmp ("/tmp/rk_cmd_pipe", owner-only) whose lines are split
// into words and handed to a registry of command handlers ("rkcmd" is the only one).
#pragma once

#include <cstddef>

using RkCmdHandler = int (*)(unsigned argc, char** argv);

inline constexpr const char* kRkCmdPipe = "/tmp/rk_cmd_pipe";
inline constexpr int kRkCmdMaxWords = 20;
inline constexpr size_t kRkCmdReadSize = 256;

void InitCmdHandler();
// Appends a handler (null arguments are ignored). Returns the entry, or null.
void* AddCmdHandler(const char* name, RkCmdHandler handler);
void RemoveCmdHandler();
// Calls the handler named argv[0]; 0, or -1 when none matches.
int ExecCmdHandler(char** argv, int argc);

// Splits one line into at most 20 words (each its own allocation); *rest receives the
// position after the line and its trailing white space. Returns the word count.
int ParseStringsStart(char* text, char** argv, char** rest);
void ParseStringsEnd(int argc, char** argv);
// Runs the first line of text and, when text remains within len, one more.
void InputMessageProcess(char* text, unsigned len);

// Reassembles the FIFO's byte stream into lines: a read may end inside a line (a writer's
// line can span two reads, and a burst of writes arrives in arbitrary pieces), so the
// unfinished tail waits for the next read. Every complete line is run exactly once; a line
// longer than one read is refused whole (logged), never run in pieces.
class RkCmdLineAssembler {
 public:
  using RunLine = void (*)(char* line);
  explicit RkCmdLineAssembler(RunLine run) : run_(run) {}
  void feed(const char* bytes, size_t len);
  size_t refused() const { return refused_; }

 private:
  void line_end();
  RunLine run_;
  char line_[kRkCmdReadSize + 1] = {};
  size_t len_ = 0;
  bool too_long_ = false;  // the current line has overflowed: skip to its end
  size_t refused_ = 0;
};

// Starts the command thread once; 0 or -1.
int rk_command_task_start();
// Stops the thread and removes the registry (tests; the program keeps it for its life).
void rk_command_task_stop();
