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

// Starts the command thread once; 0 or -1.
int rk_command_task_start();
// Stops the thread and removes the registry (tests; the program keeps it for its life).
void rk_command_task_stop();
