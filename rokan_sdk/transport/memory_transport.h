// An in-memory connection for unit tests: the client end plugs into the MQTT client, the
// test plays the server on the other end with raw bytes. Faults live here: short reads and
// writes, a refused write, a closed connection.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "mqtt_transport.h"

namespace rokan::transport {

class MemoryTransport {
 public:
  rokan::mqtt::TransportInterface interface();

  // Server side.
  void feed(std::span<const uint8_t> bytes);   // bytes the client will receive
  void feed(std::initializer_list<uint8_t> bytes) { feed(std::span<const uint8_t>(bytes.begin(), bytes.size())); }
  std::vector<uint8_t> take_sent();            // everything the client sent so far
  void close();                                // both directions fail from now on

  // Faults.
  void set_max_chunk(size_t n) { std::lock_guard<std::mutex> l(m_); max_chunk_ = n; }  // 0 = unlimited
  void fail_next_send() { std::lock_guard<std::mutex> l(m_); fail_send_ = true; }
  void refuse_sends(bool on) { std::lock_guard<std::mutex> l(m_); refuse_sends_ = on; }  // send returns 0

  // Client side (what the interface calls).
  int32_t send(const uint8_t* data, size_t length);
  int32_t recv(uint8_t* data, size_t length);
  size_t recv_calls() const { std::lock_guard<std::mutex> l(m_); return recv_calls_; }

 private:
  mutable std::mutex m_;
  std::deque<uint8_t> to_client_;
  std::vector<uint8_t> from_client_;
  size_t max_chunk_ = 0;
  size_t recv_calls_ = 0;
  bool closed_ = false;
  bool fail_send_ = false;
  bool refuse_sends_ = false;
};

}  // namespace rokan::transport
