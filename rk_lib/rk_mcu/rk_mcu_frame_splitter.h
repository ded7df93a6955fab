// Splits the byte stream from the MCU into frames. The end of a frame comes from the length
// its command byte fixes (9 bytes, or 2N + 8 for a write-several acknowledgement); only the
// kinds without a fixed length (refusals, firmware-transfer replies) are ended by scanning for
// FF EE. The buffer is bounded: noise is discarded and a frame that cannot fit is dropped.
// A start found in noise does not hold the stream: when a later 55 AA already begins a whole
// frame that checks, the bytes before it are dropped.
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
  false_start,  // a 55 AA in noise, dropped because a later one starts a frame that checks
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
  // Length of the frame that starts at `start` as far as the bytes so far tell; nullopt
  // while it is incomplete (or cannot end within the largest frame).
  std::optional<size_t> frame_end_at(size_t start) const;
  // The first 55 AA after the buffer's start and before `before` that begins a whole frame
  // passing its checks.
  std::optional<size_t> later_good_start(size_t before) const;

  size_t capacity_;
  DropHandler on_drop_;
  std::vector<uint8_t> buf_;
};

}  // namespace rk::mcu
