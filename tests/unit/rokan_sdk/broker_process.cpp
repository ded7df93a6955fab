/*
 * Runs the Python broker helpers and other tools as child processes of the tests. A constructor
 * spawns its helper with piped input and output, waits for the first output and picks ports and
 * paths out of that JSON line; if the start fails the port stays 0, which ok() reports. Later
 * commands go down the input pipe and are acknowledged on the output pipe, while logs and
 * transcripts are read from files. The destructors close the input pipe first, wait for the exit
 * and kill a child that stays.
 */
#include "broker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace rokan::test {
namespace {

// A text search, not a parser: it needs one blank after the colon, and the 4 skipped characters
// are two quotes, colon and blank. The leading quote keeps "port" from matching inside
// "proxy_port". A missing key gives 0.
int json_int(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return 0;
  return std::atoi(line.c_str() + at + key.size() + 4);
}

// Skips five characters besides the key, the fifth being the opening quote, and takes the value
// raw up to the next quote.
std::string json_string(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\": \"");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 5;
  return line.substr(start, line.find('"', start) - start);
}

// The pointers refer to the strings in argv, which must outlive the result. The closing null marks
// the end of the list for posix_spawn.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a helper whose standard input and output are pipes to us, and returns the first
// line it prints (within 30 s: a PKI may be made first).
std::string spawn_helper(const std::vector<std::string>& argv, pid_t* pid, int* to_child, int* from_child) {
  int in[2], out[2];
  // Close-on-exec leaves the child only the copies made on 0 and 1. If it inherited the write end
  // of its own input, it would not see end of input when we close ours.
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  auto args = c_args(argv);
  const int rc = posix_spawn(pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // While we held this write end open, a child that died would not produce end of file on
  // from_child.
  close(out[1]);
  *to_child = in[1];
  *from_child = out[0];
  // The pipe ends were already handed out, so stop_helper still closes them; pid -1 makes it skip
  // the waiting and killing.
  if (rc != 0) {
    *pid = -1;
    return {};
  }
  std::string line;
  struct pollfd p {*from_child, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 200 ms so that a silent child does not keep the loop from checking its
    // deadline.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(*from_child, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

void stop_helper(pid_t pid, int to_child, int from_child) {
  if (to_child >= 0) close(to_child);  // end of input stops the helper
  if (pid > 0) {
    int status = 0;
    // Waits up to about 5 s (100 times 50 ms) for a voluntary exit.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Returns 0 only while the child still runs. If the loop above already collected it, this call
    // gives -1, and no signal goes to a process number that is no longer ours.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  // Closed last, so a helper that still prints while shutting down does not write into a broken
  // pipe.
  if (from_child >= 0) close(from_child);
}

std::string read_all(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

StreamBrokerProcess::StreamBrokerProcess(const std::string& workdir, const std::string& script_json) {
  transcript_ = workdir + "/stream-broker.jsonl";
  const std::vector<std::string> argv = {"/usr/bin/python3", std::string(RK_SOURCE_DIR) + "/sim/cloud/broker/stream_broker.py",
                                         "--pki", workdir + "/pki", "--script", script_json, "--transcript", transcript_};
  const std::string line = spawn_helper(argv, &pid_, &to_child_, &from_child_);
  port_ = json_int(line, "port");
  pki_ = json_string(line, "pki");
}

StreamBrokerProcess::~StreamBrokerProcess() { stop_helper(pid_, to_child_, from_child_); }

std::string StreamBrokerProcess::transcript() const { return read_all(transcript_); }

BrokerProcess::BrokerProcess(const std::string& workdir) {
  const std::vector<std::string> argv = {"/usr/bin/python3", std::string(RK_SOURCE_DIR) + "/sim/cloud/broker/broker.py",
                                         "--pki", workdir + "/pki", "--workdir", workdir + "/broker", "--proxy"};
  const std::string line = spawn_helper(argv, &pid_, &to_child_, &from_child_);
  port_ = json_int(line, "port");
  proxy_port_ = json_int(line, "proxy_port");
  pki_ = json_string(line, "pki");
  log_ = json_string(line, "log");
}

BrokerProcess::~BrokerProcess() { stop_helper(pid_, to_child_, from_child_); }

void BrokerProcess::command(const std::string& cmd) {
  const std::string line = cmd + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
  // Wait for the acknowledgement so the command has taken effect on return.
  std::string reply;
  struct pollfd p {from_child_, POLLIN, 0};
  // Only the newline counts; the text of the reply is not looked at. Silence for 5 s or end of
  // file ends the wait without an error.
  while (reply.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
    char buf[64];
    const ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
}

std::string BrokerProcess::log_text() const { return read_all(log_); }

// The first argument must be a path, since posix_spawn does not search PATH.
int run_tool(const std::vector<std::string>& argv, int timeout_ms) {
  auto args = c_args(argv);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    // A child ended by a signal has no exit code and is reported as -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  // Collects the killed child, which would otherwise remain as a zombie.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace rokan::test
