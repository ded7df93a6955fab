#include "rk_mcu_frame_splitter.h"

#include <algorithm>

namespace rk::mcu {

FrameSplitter::FrameSplitter(size_t capacity, DropHandler on_drop)
    : capacity_(std::max(capacity, kMaxFrame)), on_drop_(std::move(on_drop)) {
  buf_.reserve(capacity_);
}

void FrameSplitter::drop_front(size_t n, DropReason why) {
  n = std::min(n, buf_.size());
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
  if (on_drop_) on_drop_(why, n);
}

void FrameSplitter::push(std::span<const uint8_t> bytes) {
  if (bytes.size() >= capacity_) {
    // Only the newest bytes can still become a frame.
    const size_t old = buf_.size();
    buf_.clear();
    const size_t skip = bytes.size() - capacity_;
    if (on_drop_ && (old + skip) > 0) on_drop_(DropReason::overflow, old + skip);
    buf_.insert(buf_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    return;
  }
  if (buf_.size() + bytes.size() > capacity_) drop_front(buf_.size() + bytes.size() - capacity_, DropReason::overflow);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

bool FrameSplitter::align_to_start() {
  for (size_t i = 0; i + 1 < buf_.size(); ++i) {
    if (buf_[i] == kHead0 && buf_[i + 1] == kHead1) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  // No start yet: line noise. A last 0x55 may be the first half of a split header.
  const bool keep_last = !buf_.empty() && buf_.back() == kHead0;
  buf_.erase(buf_.begin(), buf_.end() - (keep_last ? 1 : 0));
  return false;
}

std::optional<Frame> FrameSplitter::next() {
  while (align_to_start()) {
    const LengthDecision len = frame_length(buf_);
    if (len.rule == LengthRule::need_more) return std::nullopt;

    size_t frame_len = 0;
    if (len.rule == LengthRule::fixed) {
      if (len.length > kMaxFrame) {
        drop_front(2, DropReason::too_long);
        continue;
      }
      if (buf_.size() < len.length) return std::nullopt;
      if (buf_[len.length - 2] != kTail0 || buf_[len.length - 1] != kTail1) {
        // Not a frame after all (a lost byte, or a 55 AA inside noise): resynchronise.
        drop_front(2, DropReason::bad_trailer);
        continue;
      }
      frame_len = len.length;
    } else {
      // The trailer cannot stand before command and CRC: FF EE earlier is content.
      for (size_t i = kFrameOverhead - 2; i + 1 < buf_.size() && i + 1 < kMaxFrame; ++i) {
        if (buf_[i] == kTail0 && buf_[i + 1] == kTail1) {
          frame_len = i + 2;
          break;
        }
      }
      if (frame_len == 0) {
        if (buf_.size() < kMaxFrame) return std::nullopt;
        drop_front(2, DropReason::too_long);
        continue;
      }
    }
    Frame f(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(frame_len));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(frame_len));
    return f;
  }
  return std::nullopt;
}

}  // namespace rk::mcu
