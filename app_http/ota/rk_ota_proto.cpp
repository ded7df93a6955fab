/*
 * Splits a download URL into host, port, path and card file name, builds GET requests from those
 * parts, and reads reply headers back into bounded numbers. No state is kept here: the result of
 * parse_ota_url feeds range_request and whole_request, and the result of parse_reply_head goes to
 * checked_range or checked_length, which decide whether the body fits the request. next_range
 * gives the range that follows. A refusal comes back as nullopt with a reason, while
 * parse_reply_head marks bad fields in its result instead.
 */
#include "rk_ota_proto.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace rk::ota {
namespace {

bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-'; }

// Printable ASCII without space: what may stand in a request line.
bool is_request_char(char c) { return c > 0x20 && c < 0x7F; }

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// A leading dot is refused, which rules out "." and ".."; "/" is no name character either, so the
// file stays directly in the card's root.
bool plain_name(std::string_view name) {
  return !name.empty() && name.size() <= kUrlFieldMax && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), is_name_char);
}

// Eighteen digits fit in int64_t, so the value cannot overflow. from_chars takes a leading minus
// but no plus or blank, hence the test for v < 0; the test on p refuses trailing characters, so
// "12x" fails instead of giving 12.
std::optional<int64_t> decimal(std::string_view text, int64_t max) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "bytes a-b/total"
std::optional<ContentRange> parse_content_range(std::string_view v) {
  constexpr std::string_view kUnit = "bytes ";
  if (v.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  v.remove_prefix(kUnit.size());
  const size_t dash = v.find('-');
  const size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  // For "bytes 0-99/500" the slices are "0", "99" and "500". A total of "*" is refused, since
  // decimal takes only a number.
  const auto a = decimal(v.substr(0, dash), kMaxPackageBytes);
  const auto b = decimal(v.substr(dash + 1, slash - dash - 1), kMaxPackageBytes);
  const auto t = decimal(v.substr(slash + 1), kMaxPackageBytes);
  if (!a || !b || !t || *a > *b || *b >= *t) return std::nullopt;
  return ContentRange{*a, *b, *t};
}

UrlError fail(UrlError e, UrlError* out) {
  if (out != nullptr) *out = e;
  return e;
}

}  // namespace

std::optional<OtaUrl> parse_ota_url(std::string_view url, UrlError* error) {
  fail(UrlError::none, error);
  // The scheme: at least one character that is not "/", then "//".
  const size_t scheme_end = url.find("//");
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      url.substr(0, scheme_end).find('/') != std::string_view::npos) {
    fail(UrlError::host, error);
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme_end + 2);
  const size_t host_end = rest.find('/');
  // Without a "/" the host takes the whole rest, and the missing path is reported only after the
  // host has passed its own checks.
  const std::string_view host = rest.substr(0, host_end);
  OtaUrl out;
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty() || host.size() > kUrlFieldMax || !std::all_of(name.begin(), name.end(), is_host_char)) {
    fail(UrlError::host, error);
    return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const auto port = decimal(host.substr(colon + 1), 65535);
    if (!port || *port == 0) {
      fail(UrlError::host, error);
      return std::nullopt;
    }
    out.port = static_cast<uint16_t>(*port);
  }
  out.host = std::string(host);
  out.connect_host = std::string(name);
  if (host_end == std::string_view::npos) {
    fail(UrlError::path, error);
    return std::nullopt;
  }
  std::string_view path = rest.substr(host_end + 1);
  // The board clears bytes of value 5 in the path field: the path ends at the first one.
  if (const size_t five = path.find('\x05'); five != std::string_view::npos) path = path.substr(0, five);
  // No space, CR or LF gets through, so the path cannot end the request line early or add a header
  // line.
  if (path.empty() || path.size() > kUrlFieldMax || !std::all_of(path.begin(), path.end(), is_request_char)) {
    fail(UrlError::path, error);
    return std::nullopt;
  }
  out.path = std::string(path);
  // The archive's name on the card: the path's last component, and only a plain name.
  const size_t slash = path.rfind('/');
  // At least one directory is required: "fw/a.zip" gives "a.zip", but "a.zip" alone fails, and so
  // does "fw/a.zip?v=2" because "?" is no name character.
  if (slash == std::string_view::npos || !plain_name(path.substr(slash + 1))) {
    fail(UrlError::file_name, error);
    return std::nullopt;
  }
  out.file_name = std::string(path.substr(slash + 1));
  return out;
}

std::string range_request(const OtaUrl& url, uint32_t start, uint32_t end, uint32_t total) {
  char range[64];
  std::snprintf(range, sizeof range, "Range: bytes=%u-%u\r\n", start, end);
  // A total of 0 means unknown; testing it first also keeps total - 1 from wrapping round. With a
  // total of 2500000, the range ending at 2499999 closes the connection.
  const bool last = total != 0 && end == total - 1;
  return "GET /" + url.path + " HTTP/1.1\r\nHost: " + url.host + "\r\n" + range +
         (last ? "Connection:close\r\n" : "Connection:keep-alive\r\n") + "\r\n";
}

std::string whole_request(const OtaUrl& url) {
  return "GET /" + url.path + " HTTP/1.1\r\nHost: " + url.host + "\r\nConnection:close\r\n\r\n";
}

ReplyHead parse_reply_head(std::string_view head) {
  ReplyHead r;
  bool first = true;
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    if (first) {
      first = false;
      if (line.substr(0, 9) == "HTTP/1.1 ") {
        r.http11 = true;
        // Exactly three digits, then the end of the line or a space.
        const auto code = line.size() >= 12 ? decimal(line.substr(9, 3), 999) : std::nullopt;
        // "HTTP/1.1 206 Partial Content" gives 206; "HTTP/1.1 2060" has a digit at index 12 and
        // leaves the status at -1.
        if (code && (line.size() == 12 || line[12] == ' ')) r.status = static_cast<int>(*code);
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(key, "Accept-Ranges")) {
      r.accept_ranges = r.accept_ranges || value == "bytes";
    } else if (iequals(key, "Content-Length")) {
      const auto v = decimal(value, kMaxPackageBytes);
      // A second, different length leaves the body's size unknown.
      if (!v || (r.content_length && *r.content_length != *v)) {
        // The flag stays set, so a later well-formed length cannot bring the field back. Repeating
        // the same length is accepted.
        r.content_length_bad = true;
        r.content_length.reset();
      } else if (!r.content_length_bad) {
        r.content_length = v;
      }
    } else if (iequals(key, "Content-Range")) {
      const auto v = parse_content_range(value);
      // Stricter than Content-Length: a second Content-Range is bad even when it equals the first.
      if (!v || r.content_range) {
        r.content_range_bad = true;
        r.content_range.reset();
      } else if (!r.content_range_bad) {
        r.content_range = v;
      }
    }
  }
  return r;
}

std::optional<ContentRange> checked_range(const ReplyHead& head, uint32_t start, uint32_t end, std::string* why) {
  auto no = [&](const char* text) {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  if (!head.content_range) return no("no usable Content-Range");
  const ContentRange& c = *head.content_range;
  if (c.start != start) return no("range starts elsewhere than asked");
  // A shorter range than asked is accepted, so the caller must go on from the returned end, not
  // from the one it asked for.
  if (c.end > end) return no("range ends beyond what was asked");
  // Needs its own test: a bad length has been reset and would otherwise look like one that was not
  // sent, which is allowed.
  if (head.content_length_bad) return no("bad Content-Length");
  if (head.content_length && *head.content_length != c.end - c.start + 1) return no("Content-Length disagrees with the range");
  return c;
}

std::optional<int64_t> checked_length(const ReplyHead& head, std::string* why) {
  if (!head.content_length || head.content_length_bad) {
    if (why != nullptr) *why = "no usable Content-Length";
    return std::nullopt;
  }
  return head.content_length;
}

RangePlan next_range(uint32_t end, uint32_t total) {
  RangePlan p;
  p.start = end + 1;
  // Added in 64 bits so that a high end cannot wrap before the clamp. After end 1048575 comes
  // 1048576 to 2097151, or to 1999999 when the total is 2000000. An end of total - 1 would give a
  // start beyond the end, so the caller must stop there.
  const uint64_t want = static_cast<uint64_t>(end) + kRangeSize;
  p.end = total == 0 ? static_cast<uint32_t>(want) : static_cast<uint32_t>(std::min<uint64_t>(want, total - 1ULL));
  return p;
}

}  // namespace rk::ota
