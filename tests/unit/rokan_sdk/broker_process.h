// The test broker (sim/cloud/broker/broker.py) as a child process: mosquitto with mutual
// TLS on a free loopback port, the throw-away test PKI, and the freezable proxy in front.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rokan::test {

class BrokerProcess {
 public:
  // Starts the broker with its PKI and files under workdir; ok() tells whether it runs.
  explicit BrokerProcess(const std::string& workdir);
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  int proxy_port() const { return proxy_port_; }
  std::string pki(const std::string& file) const { return pki_ + "/" + file; }
  std::string log_text() const;
  // Current proxied connections stop receiving from the broker / resume.
  void freeze() { command("freeze"); }
  void thaw() { command("thaw"); }

 private:
  void command(const std::string& cmd);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
  std::string pki_;
  std::string log_;
};

// The byte-stream broker stand-in (sim/cloud/broker/stream_broker.py): mutual TLS, MQTT
// framing of its own, scripted raw bytes after a connection's first SUBACK, and a transcript
// of what it received (JSON lines).
class StreamBrokerProcess {
 public:
  StreamBrokerProcess(const std::string& workdir, const std::string& script_json);
  ~StreamBrokerProcess();
  StreamBrokerProcess(const StreamBrokerProcess&) = delete;
  StreamBrokerProcess& operator=(const StreamBrokerProcess&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string pki(const std::string& file) const { return pki_ + "/" + file; }
  std::string transcript() const;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int port_ = 0;
  std::string pki_;
  std::string transcript_;
};

// Runs a program (argument vector, no shell) and returns its exit code, -1 when it could
// not run; it is killed after timeout_ms.
int run_tool(const std::vector<std::string>& argv, int timeout_ms);

}  // namespace rokan::test
