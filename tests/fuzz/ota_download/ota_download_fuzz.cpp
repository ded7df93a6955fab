// The over-the-air download's readers of outside text: the download URL the device service
// sends and the download server's reply header with the range and length it claims. The first
// input byte picks the reader (and, for replies, the range asked for).
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_ota_proto.h"

namespace {

bool request_safe(std::string_view v) {
  for (char c : v) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const std::string_view text = rk::fuzz::text_of(in.rest());
  if (pick & 1) {
    const auto url = rk::ota::parse_ota_url(text);
    if (!url) return 0;
    // What goes into the request line and names the card file is bounded and plain.
    if (url->host.size() > rk::ota::kUrlFieldMax || url->path.size() > rk::ota::kUrlFieldMax) std::abort();
    if (!request_safe(url->host) || !request_safe(url->path)) std::abort();
    const std::string& name = url->file_name;
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || !request_safe(name)) std::abort();
    return 0;
  }
  if (text.size() > rk::ota::kMaxReplyHead) return 0;
  const auto head = rk::ota::parse_reply_head(text);
  const uint32_t start = (pick >> 1) * 1000u;
  const uint32_t end = start + rk::ota::kRangeSize - 1;
  if (const auto r = rk::ota::checked_range(head, start, end, nullptr)) {
    if (r->start != start || r->end > end || r->end < r->start || r->end >= r->total) std::abort();
    if (r->total > rk::ota::kMaxPackageBytes) std::abort();
  }
  if (const auto n = rk::ota::checked_length(head, nullptr)) {
    if (*n < 0 || *n > rk::ota::kMaxPackageBytes) std::abort();
  }
  return 0;
}
