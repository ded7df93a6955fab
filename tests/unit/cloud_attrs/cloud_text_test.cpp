// The strict parsers of the cloud's time texts.
#include <gtest/gtest.h>

#include <tuple>

#include "rk_cloud_text.h"

namespace rk::cloud {
namespace {

// Checks that the parsers of clock times, spans and zone offsets take one exact layout and give no
// value for the other texts tried. The table feeds parse_hms one text per case; its test first
// compares whether a value came back and reads the three fields only when one did. The last test
// calls the remaining parsers directly.
struct HmsCase {
  const char* text;
  bool ok;
  int h, m, s;
};
class Hms : public testing::TestWithParam<HmsCase> {};
TEST_P(Hms, Parses) {
  auto r = parse_hms(GetParam().text);
  ASSERT_EQ(r.has_value(), GetParam().ok) << GetParam().text;
  if (r) {
    EXPECT_EQ((std::tuple{r->hour, r->minute, r->second}), (std::tuple{GetParam().h, GetParam().m, GetParam().s}));
  }
}
INSTANTIATE_TEST_SUITE_P(CloudText, Hms, testing::Values(
    HmsCase{"00:00:00", true, 0, 0, 0}, HmsCase{"23:59:59", true, 23, 59, 59}, HmsCase{"24:00:00", false, 0, 0, 0},
    HmsCase{"12:60:00", false, 0, 0, 0}, HmsCase{"12:00:60", false, 0, 0, 0}, HmsCase{"1:2:3", false, 0, 0, 0},
    HmsCase{"12-34-56", false, 0, 0, 0}, HmsCase{"1a:00:00", false, 0, 0, 0}, HmsCase{"12:34:567", false, 0, 0, 0},
    HmsCase{" 2:34:56", false, 0, 0, 0}, HmsCase{"", false, 0, 0, 0}));

TEST(CloudText, SpansZonesAndClockTimes) {
  auto span = parse_span("06:30-18:45");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->start.hour, 6);
  EXPECT_EQ(span->stop.minute, 45);
  EXPECT_FALSE(parse_span("06:30:18:45"));
  EXPECT_FALSE(parse_span("06:30-18:4"));
  auto west = parse_zone("-05:30");
  ASSERT_TRUE(west);
  // The sign is carried by the hours alone: "-05:30" gives -5 and plain 30, not -30.
  EXPECT_EQ(west->hours, -5);
  EXPECT_EQ(west->minutes, 30);
  EXPECT_EQ(parse_zone("+14:00")->hours, 14);
  EXPECT_FALSE(parse_zone("+15:00"));
  EXPECT_FALSE(parse_zone("05:30"));
  EXPECT_FALSE(parse_zone("*05:30"));
  EXPECT_EQ(parse_hm("21:15")->hour, 21);
  EXPECT_FALSE(parse_hm("21:15:00"));
}

}  // namespace
}  // namespace rk::cloud
