// The MCU line: bytes arrive in pieces of any size and go through the splitter; every frame
// it hands over is checked and taken apart as the link does. The splitter must stay bounded
// and only ever hand over frames from 55 AA to FF EE.
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_mcu_frame.h"
#include "rk_mcu_frame_splitter.h"

using namespace rk::mcu;

namespace {

void take_apart(std::span<const uint8_t> f) {
  const FrameCheck check = check_frame(f);
  (void)frame_command(f);
  (void)frame_length(f);
  if (auto rv = frame_reg_value(f)) (void)encode_report_ack(rv->reg, rv->value);
  if (auto pairs = frame_pairs(f)) {
    if (check.well_formed && pairs->size() > kMaxPairs) std::abort();
    (void)compare_many_ack(*pairs, *pairs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  // The whole input as one frame, then as a stream cut where the first byte says.
  take_apart({data, size});
  const size_t capacity = kMaxFrame + in.byte() * 4u;
  size_t max_buffered = 0;
  FrameSplitter splitter(capacity, [](DropReason, size_t) {});
  while (!in.empty()) {
    const size_t chunk = 1 + in.byte() % 64;
    splitter.push(in.take(chunk));
    if (splitter.buffered() > max_buffered) max_buffered = splitter.buffered();
    while (auto f = splitter.next()) {
      if (f->size() < kFrameOverhead || f->size() > kMaxFrame) std::abort();
      if ((*f)[0] != kHead0 || (*f)[1] != kHead1 || (*f)[f->size() - 2] != kTail0 || f->back() != kTail1) std::abort();
      take_apart(*f);
    }
  }
  if (max_buffered > capacity) std::abort();
  return 0;
}
