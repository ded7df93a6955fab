// shmt: a small shared slot table (ten fixed-size slots with "full" flags) that can carry a
// message payload instead of the key/value store. Named like the process that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ipc_shm_object.h"

namespace rk::ipc {

inline constexpr uint32_t kShmtSlots = 10;

class ShmtTable {
 public:
  // Creates the table, or attaches when it exists with the same geometry. The caller
  // holds the bus CreationLock. 0 or -1.
  int create(std::string_view name, uint32_t slot_size, uint32_t param, unsigned mode = 0600);
  // Attaches to an existing table; false when there is none (or it is malformed).
  bool attach(std::string_view name);
  bool is_open() const { return map_.valid(); }
  uint32_t slot_size() const;

  // Fills a free slot; 0, or -1 when the index is out of range, the data does not fit or
  // the slot is still full.
  int write(uint32_t index, std::span<const uint8_t> data);
  // Copies `len` bytes of slot `index` into out and clears its flag. -1 when the index or
  // length is out of range or the slot is empty ("this item [%d] is null" and the flags).
  int read(uint32_t index, std::span<uint8_t> out, size_t len);
  // The ten flags as printed in the empty-slot report.
  std::string flags_text() const;

  struct Header;  // the object layout (defined with the code)

 private:
  Header* header() const;
  uint8_t* slot(uint32_t index) const;
  ShmMapping map_;
};

}  // namespace rk::ipc
