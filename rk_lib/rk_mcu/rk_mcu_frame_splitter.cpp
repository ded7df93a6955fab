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

std::optional<size_t> FrameSplitter::frame_end_at(size_t start) const {
  const std::span<const uint8_t> rest(buf_.data() + start, buf_.size() - start);
  const LengthDecision len = frame_length(rest);
  if (len.rule == LengthRule::need_more) return std::nullopt;
  if (len.rule == LengthRule::fixed) {
    if (len.length > kMaxFrame || rest.size() < len.length) return std::nullopt;
    return len.length;
  }
  // The trailer cannot stand before command and CRC: FF EE earlier is content.
  for (size_t i = kFrameOverhead - 2; i + 1 < rest.size() && i + 1 < kMaxFrame; ++i) {
    if (rest[i] == kTail0 && rest[i + 1] == kTail1) return i + 2;
  }
  return std::nullopt;
}

std::optional<size_t> FrameSplitter::later_good_start(size_t before) const {
  for (size_t i = 1; i + 1 < buf_.size() && i < before; ++i) {
    if (buf_[i] != kHead0 || buf_[i + 1] != kHead1) continue;
    const auto len = frame_end_at(i);
    if (len && check_frame(std::span<const uint8_t>(buf_.data() + i, *len)).ok()) return i;
  }
  return std::nullopt;
}

std::optional<Frame> FrameSplitter::next() {
  while (align_to_start()) {
    const LengthDecision len = frame_length(buf_);
    size_t frame_len = 0;
    if (len.rule == LengthRule::fixed && len.length > kMaxFrame) {
      drop_front(2, DropReason::too_long);
      continue;
    }
    if (len.rule == LengthRule::fixed && buf_.size() >= len.length) {
      if (buf_[len.length - 2] != kTail0 || buf_[len.length - 1] != kTail1) {
        // Not a frame after all (a lost byte, or a 55 AA inside noise): resynchronise.
        drop_front(2, DropReason::bad_trailer);
        continue;
      }
      frame_len = len.length;
    } else if (len.rule == LengthRule::scan_for_trailer) {
      frame_len = frame_end_at(0).value_or(0);
      if (frame_len == 0 && buf_.size() >= kMaxFrame) {
        drop_front(2, DropReason::too_long);
        continue;
      }
    }
    const bool complete = frame_len != 0;
    if (!complete || !check_frame(std::span<const uint8_t>(buf_.data(), frame_len)).ok()) {
      // A start that is still waiting for bytes, or a broken frame, was noise when a later
      // 55 AA (inside the broken frame) already begins a whole frame that checks: the MCU's
      // answer neither waits behind a length that noise promised nor is swallowed by it.
      if (const auto later = later_good_start(complete ? frame_len : buf_.size())) {
        drop_front(*later, DropReason::false_start);
        continue;
      }
      // A broken frame on its own is handed on: its reader reports the CRC error.
      if (!complete) return std::nullopt;
    }
    Frame f(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(frame_len));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(frame_len));
    return f;
  }
  return std::nullopt;
}

}  // namespace rk::mcu
