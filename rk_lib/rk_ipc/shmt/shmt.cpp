/*
 * Passes fixed-size payloads between processes through ten slots in a named shared-memory object.
 * create lays the object out or joins an existing one, attach only joins, and both drop the
 * mapping when the stored geometry does not fit. write fills an empty slot and read empties it
 * again, each under the mutex kept inside the object, with the slot's full flag deciding which of
 * the two may proceed.
 */
#include "shmt/shmt.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "ipc_shm_object.h"
#include "rk_platform_log.h"

namespace rk::ipc {

struct ShmtTable::Header {
  uint32_t slots;
  uint32_t slot_size;
  uint32_t param;
  pthread_rwlock_t rwlock;
  pthread_mutex_t mutex;
  // Non-zero while a slot holds an unread payload: write sets it, read clears it.
  uint32_t full[kShmtSlots];
};

namespace {

constexpr uint32_t kMaxSlotSize = 1u << 20;

// Rounds the header size up to a multiple of 8; a 100-byte header would put slot 0 at (100 + 7) &
// ~7 = 104.
constexpr size_t data_offset() { return (sizeof(ShmtTable::Header) + 7u) & ~static_cast<size_t>(7u); }

class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_(m) { lock_process_shared_mutex(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace

ShmtTable::Header* ShmtTable::header() const { return static_cast<Header*>(static_cast<void*>(map_.data())); }

uint8_t* ShmtTable::slot(uint32_t index) const {
  return map_.data() + data_offset() + static_cast<size_t>(index) * header()->slot_size;
}

uint32_t ShmtTable::slot_size() const { return is_open() ? header()->slot_size : 0; }

int ShmtTable::create(std::string_view name, uint32_t slot_size, uint32_t param, unsigned mode) {
  if (slot_size == 0 || slot_size > kMaxSlotSize) return -1;
  const size_t total = data_offset() + static_cast<size_t>(kShmtSlots) * slot_size;
  const auto r = map_.open_or_create(name, total, mode);
  if (r == ShmMapping::OpenResult::failed) return -1;
  if (r == ShmMapping::OpenResult::attached) {
    // Joining leaves the stored param, flags and payloads as they are; a mismatch also unmaps, so
    // is_open() turns false.
    return (header()->slots == kShmtSlots && header()->slot_size == slot_size) ? 0 : (map_ = ShmMapping(), -1);
  }
  Header* h = header();
  h->slots = kShmtSlots;
  h->slot_size = slot_size;
  h->param = param;
  init_process_shared_rwlock(&h->rwlock);
  init_process_shared_mutex(&h->mutex);
  return 0;
}

bool ShmtTable::attach(std::string_view name) {
  if (!map_.attach(name)) return false;
  const Header* h = header();
  // The size test comes first, so no header field is read from an object too short to hold one.
  if (map_.size() < data_offset() || h->slots != kShmtSlots || h->slot_size == 0 || h->slot_size > kMaxSlotSize ||
      data_offset() + static_cast<size_t>(kShmtSlots) * h->slot_size != map_.size()) {
    map_ = ShmMapping();
    return false;
  }
  return true;
}

int ShmtTable::write(uint32_t index, std::span<const uint8_t> data) {
  if (!is_open() || index >= kShmtSlots || data.size() > header()->slot_size) return -1;
  Header* h = header();
  Lock l(&h->mutex);
  if (h->full[index] != 0) return -1;
  // Clearing the whole slot keeps the tail of an earlier, longer payload from showing behind a
  // shorter one.
  std::memset(slot(index), 0, h->slot_size);
  if (!data.empty()) std::memcpy(slot(index), data.data(), data.size());
  h->full[index] = 1;
  return 0;
}

std::string ShmtTable::flags_text() const {
  std::string out;
  if (!is_open()) return out;
  for (uint32_t i = 0; i < kShmtSlots; ++i) {
    out += (i == 0 ? "" : " ");
    out += std::to_string(header()->full[i]);
  }
  return out;
}

int ShmtTable::read(uint32_t index, std::span<uint8_t> out, size_t len) {
  if (!is_open() || index >= kShmtSlots || len > header()->slot_size || len > out.size()) return -1;
  Header* h = header();
  Lock l(&h->mutex);
  if (h->full[index] == 0) {
    char line[96];
    std::snprintf(line, sizeof line, "this item [%u] is null", static_cast<unsigned>(index));
    rk::platform::platform_log(rk::platform::LogLevel::error, __func__, __LINE__, line);
    // flags_text takes no lock itself, so it can run while this call holds the mutex.
    rk::platform::platform_log(rk::platform::LogLevel::error, __func__, __LINE__, flags_text());
    return -1;
  }
  if (len > 0) std::memcpy(out.data(), slot(index), len);
  h->full[index] = 0;
  return 0;
}

}  // namespace rk::ipc
