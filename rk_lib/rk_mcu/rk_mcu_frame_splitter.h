// Splits the byte stream from the MCU into frames. The end of a frame comes from the length
// its command byte fixes (9 bytes, or 2N + 8 for a write-several acknowledgement); only the
// kinds without a fixed length (refusals, firmware-transfer replies) are ended by scanning for
// FF EE. The buffer is bounded: noise is discarded and a frame that cannot fit is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rk_mcu_frame.h"

namespace rk::mcu {

enum class DropReason {
  overflow,     // the buffer filled without a complete frame: oldest bytes discarded
  too_long,     // the frame would exceed the largest frame the link handles
  bad_trailer,  // a fixed-length frame that does not end in FF EE
};

class FrameSplitter {
 public:
  using DropHandler = std::function<void(DropReason, size_t bytes)>;

  // capacity must hold at least the longest frame (kMaxFrame).
  explicit FrameSplitter(size_t capacity = 4 * kMaxFrame, DropHandler on_drop = {});

  void push(std::span<const uint8_t> bytes);
  // The next complete frame (from 55 AA to FF EE), or nullopt when more bytes are needed.
  std::optional<Frame> next();

  size_t buffered() const { return buf_.size(); }
  void clear() { buf_.clear(); }

 private:
  void drop_front(size_t n, DropReason why);
  // Discards bytes before the first 55 AA; keeps a trailing 55 that may start a frame.
  bool align_to_start();

  size_t capacity_;
  DropHandler on_drop_;
  std::vector<uint8_t> buf_;
};

}  // namespace rk::mcu
