/*
 * Checks the text handling behind a download in ranges: splitting the URL, writing the GET
 * requests, choosing the next range and reading the server's reply head. The functions are called
 * with plain strings and numbers, so no network, card or shared state is involved. Most checks are
 * tables of cases, in which a refused input is a row like any other. A reply is checked in two
 * steps: parse_reply_head() splits the head, then checked_range() or checked_length() decides
 * whether its numbers may be used.
 */
#include <gtest/gtest.h>

#include <string>

#include "rk_ota_proto.h"

namespace {

using rk::ota::UrlError;

struct UrlCase {
  const char* name;
  std::string url;
  UrlError error;  // none: accepted
  // The defaults let a refused row stop after its error, since the test returns before it compares
  // these fields.
  const char* host = "";
  const char* path = "";
  const char* file = "";
  uint16_t port = 80;
};

class OtaUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OtaUrlTest, SplitsOrRefuses) {
  const UrlCase& c = GetParam();
  UrlError error = UrlError::none;
  const auto u = rk::ota::parse_ota_url(c.url, &error);
  EXPECT_EQ(error, c.error);
  // The result and the error must agree: a URL comes back exactly when the error is none.
  ASSERT_EQ(u.has_value(), c.error == UrlError::none);
  if (!u) return;
  EXPECT_EQ(u->host, c.host);
  EXPECT_EQ(u->path, c.path);
  EXPECT_EQ(u->file_name, c.file);
  EXPECT_EQ(u->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtaUrlTest,
    ::testing::Values(
        UrlCase{"plain", "http://ota.example.com/fw/APP_OTA.zip", UrlError::none, "ota.example.com", "fw/APP_OTA.zip",
                "APP_OTA.zip"},
        UrlCase{"port", "http://127.0.0.1:8080/a/b.zip", UrlError::none, "127.0.0.1:8080", "a/b.zip", "b.zip", 8080},
        // The name on the card is the last component only: no folder of the server's choosing.
        UrlCase{"deep_path", "http://h/a/b/c.zip", UrlError::none, "h", "a/b/c.zip", "c.zip"},
        UrlCase{"dot_dot_path_keeps_plain_name", "http://h/a/../../etc/x.zip", UrlError::none, "h", "a/../../etc/x.zip",
                "x.zip"},
        // A byte of value 5 ends the path, as the board clears it.
        UrlCase{"byte5_ends_path", std::string("http://h/a/b.zip\x05junk"), UrlError::none, "h", "a/b.zip", "b.zip"},
        UrlCase{"no_scheme", "//h/a/b.zip", UrlError::host},
        UrlCase{"no_slashes", "h/a/b.zip", UrlError::host},
        UrlCase{"bad_host_char", "http://h\"x/a/b.zip", UrlError::host},
        UrlCase{"long_host", "http://" + std::string(64, 'h') + "/a/b.zip", UrlError::host},
        UrlCase{"bad_port", "http://h:99999/a/b.zip", UrlError::host},
        UrlCase{"zero_port", "http://h:0/a/b.zip", UrlError::host},
        UrlCase{"no_path", "http://h", UrlError::path},
        UrlCase{"empty_path", "http://h/", UrlError::path},
        UrlCase{"long_path", "http://h/a/" + std::string(62, 'p'), UrlError::path},
        UrlCase{"crlf_in_path", "http://h/a/b.zip\r\nX-Evil: 1", UrlError::path},
        UrlCase{"space_in_path", "http://h/a/b c.zip", UrlError::path},
        UrlCase{"single_component", "http://h/b.zip", UrlError::file_name},
        UrlCase{"name_dot_dot", "http://h/a/..", UrlError::file_name},
        UrlCase{"name_empty", "http://h/a/", UrlError::file_name},
        UrlCase{"name_hidden", "http://h/a/.profile", UrlError::file_name},
        UrlCase{"name_odd_char", "http://h/a/b;rm.zip", UrlError::file_name}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The last argument is the total size, with 0 for not yet known. Range ends are inclusive, so the
// last byte of 2621440 is 2621439, and only a range that ends there asks the server to close.
TEST(OtaRequest, RangeRequestAsksForCloseOnlyAtTheKnownLastByte) {
  const auto u = rk::ota::parse_ota_url("http://h:81/fw/a.zip");
  ASSERT_TRUE(u);
  EXPECT_EQ(rk::ota::range_request(*u, 0, 1048575, 0),
            "GET /fw/a.zip HTTP/1.1\r\nHost: h:81\r\nRange: bytes=0-1048575\r\nConnection:keep-alive\r\n\r\n");
  EXPECT_EQ(rk::ota::range_request(*u, 2097152, 2621439, 2621440),
            "GET /fw/a.zip HTTP/1.1\r\nHost: h:81\r\nRange: bytes=2097152-2621439\r\nConnection:close\r\n\r\n");
  // The first request of a run knows no total: keep-alive even for a 1 MiB file.
  EXPECT_NE(rk::ota::range_request(*u, 0, 1048575, 0).find("keep-alive"), std::string::npos);
  // Without a Range header there is just one reply to wait for, so this form asks for close.
  EXPECT_EQ(rk::ota::whole_request(*u), "GET /fw/a.zip HTTP/1.1\r\nHost: h:81\r\nConnection:close\r\n\r\n");
}

// end is the last byte already held and total is the file's size; the other two are the inclusive
// range expected next.
struct PlanCase {
  uint32_t end, total, next_start, next_end;
};
class OtaPlanTest : public ::testing::TestWithParam<PlanCase> {};
TEST_P(OtaPlanTest, NextRange) {
  // The next range starts at end + 1 and covers 1 MiB, cut at total - 1. After 1048575 of 2621440
  // it is 1048576 to 2097151; the one after that would reach 3145727 and is cut to 2621439.
  const auto p = rk::ota::next_range(GetParam().end, GetParam().total);
  EXPECT_EQ(p.start, GetParam().next_start);
  EXPECT_EQ(p.end, GetParam().next_end);
}
INSTANTIATE_TEST_SUITE_P(Cases, OtaPlanTest,
                         ::testing::Values(PlanCase{1048575, 2621440, 1048576, 2097151},
                                           PlanCase{2097151, 2621440, 2097152, 2621439},
                                           PlanCase{2621439, 2621440, 2621440, 2621439},  // done: start == total
                                           PlanCase{1048575, 1048576, 1048576, 1048575}));

// The lower-case accept-ranges header must be recognised too, because HTTP header names ignore
// case. The total is the number behind the slash in Content-Range.
TEST(OtaReply, PartialReplyParsed) {
  const auto h = rk::ota::parse_reply_head(
      "HTTP/1.1 206 Partial Content\r\naccept-ranges: bytes\r\nContent-Range: bytes 0-1048575/2621440\r\n"
      "Content-Length: 1048576\r\n\r\n");
  EXPECT_TRUE(h.http11);
  EXPECT_EQ(h.status, 206);
  EXPECT_TRUE(h.accept_ranges);
  std::string why;
  const auto r = rk::ota::checked_range(h, 0, 1048575, &why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->total, 2621440);
  EXPECT_EQ(r->end, 1048575);
}

// start and end are the range that was asked for; what the server claims to send is in head.
struct HeadCase {
  const char* name;
  const char* head;
  uint32_t start, end;
  bool accepted;
};
class OtaRangeCheckTest : public ::testing::TestWithParam<HeadCase> {};
TEST_P(OtaRangeCheckTest, RangeFromServerCheckedBeforeUse) {
  const auto h = rk::ota::parse_reply_head(GetParam().head);
  std::string why;
  EXPECT_EQ(rk::ota::checked_range(h, GetParam().start, GetParam().end, &why).has_value(), GetParam().accepted) << why;
}
// The reply must start where it was asked to and may end early, as 0-99/100 does for a request up
// to 1048575, but not later. The end must lie below the total, so 0-100/100 fails. A
// Content-Length, if present, must match the range: 0-9 is 10 bytes, not 11. A repeated
// Content-Range is refused even when the two agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtaRangeCheckTest,
    ::testing::Values(
        HeadCase{"short_last_range", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-99/100\r\n\r\n", 0, 1048575, true},
        HeadCase{"other_start", "HTTP/1.1 206 X\r\nContent-Range: bytes 5-99/100\r\n\r\n", 0, 99, false},
        HeadCase{"beyond_asked", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-2000000/3000000\r\n\r\n", 0, 1048575, false},
        HeadCase{"end_past_total", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-100/100\r\n\r\n", 0, 1048575, false},
        HeadCase{"start_after_end", "HTTP/1.1 206 X\r\nContent-Range: bytes 9-3/100\r\n\r\n", 9, 1048575, false},
        HeadCase{"huge_total", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-9/99999999999\r\n\r\n", 0, 1048575, false},
        HeadCase{"negative", "HTTP/1.1 206 X\r\nContent-Range: bytes -1-9/100\r\n\r\n", 0, 1048575, false},
        HeadCase{"length_disagrees", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 11\r\n\r\n", 0, 9,
                 false},
        HeadCase{"two_ranges", "HTTP/1.1 206 X\r\nContent-Range: bytes 0-9/100\r\nContent-Range: bytes 0-9/100\r\n\r\n", 0,
                 9, false},
        HeadCase{"missing", "HTTP/1.1 206 X\r\n\r\n", 0, 9, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct LengthCase {
  const char* name;
  const char* head;
  // Signed and 64 bits wide, so that -1 cannot collide with a length that fits in 32 bits.
  int64_t length;  // -1: refused
};
class OtaLengthTest : public ::testing::TestWithParam<LengthCase> {};
TEST_P(OtaLengthTest, LengthFromServerCheckedBeforeUse) {
  const auto h = rk::ota::parse_reply_head(GetParam().head);
  const auto n = rk::ota::checked_length(h, nullptr);
  EXPECT_EQ(n.value_or(-1), GetParam().length);
}
// The whole value must be a number, so "12abc" does not pass as 12. 4294967296 is 2 to the power
// 32, one more than 32 bits can hold. Two lengths that differ are refused instead of one being
// picked.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtaLengthTest,
    ::testing::Values(LengthCase{"plain", "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n", 4096},
                      LengthCase{"missing", "HTTP/1.1 200 OK\r\n\r\n", -1},
                      LengthCase{"not_number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", -1},
                      LengthCase{"negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", -1},
                      LengthCase{"too_big", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", -1},
                      LengthCase{"conflicting", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The status must be exactly three digits; "2x6", "20" and "2066" all give -1. A head that stops
// right after "206" still counts, so no line end is needed here.
TEST(OtaReply, StatusLine) {
  EXPECT_EQ(rk::ota::parse_reply_head("HTTP/1.1 200 OK\r\n\r\n").status, 200);
  EXPECT_FALSE(rk::ota::parse_reply_head("HTTP/1.0 206 X\r\n\r\n").http11);
  EXPECT_EQ(rk::ota::parse_reply_head("HTTP/1.1 2x6 X\r\n\r\n").status, -1);
  EXPECT_EQ(rk::ota::parse_reply_head("HTTP/1.1 20").status, -1);
  EXPECT_EQ(rk::ota::parse_reply_head("HTTP/1.1 2066 X\r\n\r\n").status, -1);
  EXPECT_EQ(rk::ota::parse_reply_head("HTTP/1.1 206").status, 206);
}

}  // namespace
