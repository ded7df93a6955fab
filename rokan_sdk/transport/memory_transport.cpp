/*
 * Joins two byte queues under one mutex: feed() fills the queue that recv() drains, and send()
 * fills the one that take_sent() empties. The function table from interface() carries this
 * object's address as its context, so the object must outlive the table's users. An empty queue
 * makes recv() return 0, while a closed connection gives -1 even if fed bytes remain.
 */
#include "memory_transport.h"

#include <algorithm>

namespace rokan::transport {

rokan::mqtt::TransportInterface MemoryTransport::interface() {
  rokan::mqtt::TransportInterface t;
  t.context = this;
  t.send = [](void* c, const uint8_t* d, size_t n) { return static_cast<MemoryTransport*>(c)->send(d, n); };
  t.recv = [](void* c, uint8_t* d, size_t n) { return static_cast<MemoryTransport*>(c)->recv(d, n); };
  return t;
}

void MemoryTransport::feed(std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> l(m_);
  to_client_.insert(to_client_.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> MemoryTransport::take_sent() {
  std::lock_guard<std::mutex> l(m_);
  std::vector<uint8_t> out;
  out.swap(from_client_);
  return out;
}

void MemoryTransport::close() {
  std::lock_guard<std::mutex> l(m_);
  closed_ = true;
}

int32_t MemoryTransport::send(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> l(m_);
  if (closed_) return -1;
  if (fail_send_) {
    fail_send_ = false;
    return -1;
  }
  if (refuse_sends_) return 0;
  // A short write: with max_chunk_ 4, a 10-byte send stores and reports 4 bytes, and the caller
  // must send the other 6.
  size_t n = max_chunk_ == 0 ? length : std::min(length, max_chunk_);
  from_client_.insert(from_client_.end(), data, data + n);
  return static_cast<int32_t>(n);
}

int32_t MemoryTransport::recv(uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> l(m_);
  ++recv_calls_;
  if (closed_) return -1;
  size_t n = std::min(length, to_client_.size());
  if (max_chunk_ != 0) n = std::min(n, max_chunk_);
  std::copy_n(to_client_.begin(), n, data);
  to_client_.erase(to_client_.begin(), to_client_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int32_t>(n);
}

}  // namespace rokan::transport
