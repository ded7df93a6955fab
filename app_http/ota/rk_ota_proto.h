// The over-the-air download protocol as pure functions: the download URL split into host,
// path and file name, the request texts, the reply header and the 1 MiB range plan. Every
// value that comes from the service or the download server is bounded and checked here,
// before it names a file, goes into a request or sizes a transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rk::ota {

// Each text field of the URL state is a 64-byte field on the board: 63 characters at most.
inline constexpr size_t kUrlFieldMax = 63;
inline constexpr uint32_t kRangeSize = 0x100000;       // 1 MiB per application range
inline constexpr uint32_t kResetEnd = 0x100000;        // stored end byte after a reset
inline constexpr uint32_t kResetTotal = 0xA00000;      // stored total after a reset (10 MiB)
inline constexpr size_t kMaxReplyHead = 2048;
// The largest package the card takes: the resume fields are 32-bit and a package beyond
// this is not one of ours.
inline constexpr int64_t kMaxPackageBytes = 256LL << 20;
inline constexpr uint16_t kDefaultPort = 80;

struct OtaUrl {
  std::string host;       // as sent in "Host:" (may carry ":port")
  std::string connect_host;
  uint16_t port = kDefaultPort;
  std::string path;       // after the host's "/", no leading "/"
  std::string file_name;  // a plain name: the archive's name on the card
};

// Which part of the URL failed to match (for the log texts of the init steps).
enum class UrlError { none, host, path, file_name };

// Splits "scheme://host[:port]/path". Refuses what cannot be a request line or a card file
// name: empty or over-long parts, spaces and control characters, a file name that is not a
// plain name. A byte of value 5 ends the path (the board clears those to NUL).
std::optional<OtaUrl> parse_ota_url(std::string_view url, UrlError* error = nullptr);

// "GET /<path> HTTP/1.1", Host, Range, then Connection:close when the range ends at the last
// byte of a known total, else keep-alive.
std::string range_request(const OtaUrl& url, uint32_t start, uint32_t end, uint32_t total);
// The single request of the MCU and module packages (always Connection:close).
std::string whole_request(const OtaUrl& url);

struct ContentRange {
  int64_t start = 0;
  int64_t end = 0;
  int64_t total = 0;
};

struct ReplyHead {
  bool http11 = false;
  int status = -1;
  bool accept_ranges = false;
  std::optional<int64_t> content_length;      // present and well-formed
  std::optional<ContentRange> content_range;  // present and well-formed
  bool content_length_bad = false;            // present but not a number in bounds
  bool content_range_bad = false;
};

// Parses a reply header (the bytes up to and including the empty line).
ReplyHead parse_reply_head(std::string_view head);

// The range a 206 reply delivers, checked against what was asked: it must start where asked,
// end no later than asked, lie inside its total and agree with Content-Length. nullopt with
// the reason otherwise.
std::optional<ContentRange> checked_range(const ReplyHead& head, uint32_t start, uint32_t end, std::string* why);

// The length of a whole-file reply (status 200): Content-Length within the package limit.
std::optional<int64_t> checked_length(const ReplyHead& head, std::string* why);

// After a range ending at `end` of a file of `total` bytes: the next range (start, end).
struct RangePlan {
  uint32_t start = 0;
  uint32_t end = 0;
};
RangePlan next_range(uint32_t end, uint32_t total);

}  // namespace rk::ota
