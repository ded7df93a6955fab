// Remote names, upload addresses, time limits, the upload switch and the daily send limit.
#include <cstring>
#include <optional>
#include <string>

#include "rk_clock.h"
#include "transfer_fixture.h"

namespace rk::transfer::test {
namespace {

using rk::platform::CivilTime;

// ---------------------------------------------------------------- remote names

struct PrefixCase {
  const char* label;
  const char* imei;
  // Styles 0, 1 and 2 put the year, the month and the day first. The row with style 7 fixes the
  // fallback: an unknown value is laid out like style 0.
  int date_style;
  // The kind decides the suffix: 1 and 5 end in -HD, 2 in -DC, 3 and 4 in -TH, while 0 and 6 get
  // none.
  int kind;
  // An empty optional means the prefix must be refused outright, not shortened or cleaned up.
  std::optional<std::string> expected;
};

class RemotePrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(RemotePrefix, LaysOutImeiTimeAndKind) {
  CivilTime t;
  // Month to second are different single digits, so a swapped field or a missing leading zero
  // shows up: 3, 5, 7, 8, 9 must come out as 0305070809.
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  const PrefixCase& c = GetParam();
  EXPECT_EQ(remote_prefix(c.imei, t, c.date_style, c.kind), c.expected);
}

const PrefixCase kPrefixCases[] = {
    {"year_first_picture", "861234567890123", 0, 0, "861234567890123-20240305070809"},
    {"month_first_video_thumb", "861234567890123", 1, 3, "861234567890123-03052024070809-TH"},
    {"day_first_hd", "861234567890123", 2, 1, "861234567890123-05032024070809-HD"},
    {"unknown_style_is_year_first", "861234567890123", 7, 0, "861234567890123-20240305070809"},
    {"daily_report", "861234567890123", 0, 2, "861234567890123-20240305070809-DC"},
    {"thumbnail_video", "861234567890123", 0, 4, "861234567890123-20240305070809-TH"},
    {"subscribed_video", "861234567890123", 0, 5, "861234567890123-20240305070809-HD"},
    {"full_video", "861234567890123", 0, 6, "861234567890123-20240305070809"},
    {"imei_with_separator", "8612/../x", 0, 0, std::nullopt},
    {"imei_too_long", "8612345678901234", 0, 0, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Styles, RemotePrefix, ::testing::ValuesIn(kPrefixCases), ByLabel());

struct AddressCase {
  const char* label;
  const char* base;
  const char* prefix;
  const char* name;
  std::optional<std::string> expected;
};

class UploadAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UploadAddress, JoinsOnlyCheckedParts) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(upload_address(c.base, c.prefix, c.name), c.expected);
}

// The base must be https, end in a slash and hold no blank or query; prefix and name are then
// joined with a dash. Each refused row breaks one rule only: the blank and query bases still end
// in a slash, so the slash check cannot be what rejects them. E1000001.JPG has 12 characters, and
// one more is already too long.
const AddressCase kAddressCases[] = {
    {"joined", "https://up.example.com/upload/", "86-20240305070809-TH", "E1000001.JPG",
     "https://up.example.com/upload/86-20240305070809-TH-E1000001.JPG"},
    {"plain_http", "http://up.example.com/upload/", "86-1", "E1000001.JPG", std::nullopt},
    {"no_trailing_slash", "https://up.example.com/upload", "86-1", "E1000001.JPG", std::nullopt},
    {"blank_in_base", "https://up.example.com/up load/", "86-1", "E1000001.JPG", std::nullopt},
    {"query_in_base", "https://up.example.com/?x=/", "86-1", "E1000001.JPG", std::nullopt},
    {"name_with_path", "https://up.example.com/upload/", "86-1", "../../a.JPG", std::nullopt},
    {"name_of_13", "https://up.example.com/upload/", "86-1", "E10000001.JPG", std::nullopt},
    {"prefix_with_slash", "https://up.example.com/upload/", "86/1", "E1000001.JPG", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Parts, UploadAddress, ::testing::ValuesIn(kAddressCases), ByLabel());

TEST(UploadTimeout, LongerForBiggerFiles) {
  // Indexed by kind: 1 and 4 get 90, 5 and 6 get 120, and the rest stay at 60.
  const int expected[] = {60, 90, 60, 60, 90, 120, 120};
  for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(rk_file_send_timeout_get(kind), expected[kind]) << "kind " << kind;
}

TEST(UploadSwitch, BitsSelectPicturesAndVideos) {
  struct Row {
    int kind;
    // One column for each switch value from 0 to 3, in that order.
    bool off, pictures, videos, all;
  };
  // Bit 0 lets kind 0 through and bit 1 lets kinds 3, 4 and 6 through, so value 3 allows both
  // groups. Kind 2 passes even with the switch at 0.
  const Row rows[] = {{0, false, true, false, true}, {3, false, false, true, true}, {4, false, false, true, true},
                      {6, false, false, true, true}, {2, true, true, true, true}};
  for (const Row& r : rows) {
    EXPECT_EQ(upload_switch_allows(0, r.kind), r.off) << r.kind;
    EXPECT_EQ(upload_switch_allows(1, r.kind), r.pictures) << r.kind;
    EXPECT_EQ(upload_switch_allows(2, r.kind), r.videos) << r.kind;
    EXPECT_EQ(upload_switch_allows(3, r.kind), r.all) << r.kind;
  }
}

// ---------------------------------------------------------------- daily limit

struct LimitCase {
  const char* label;
  SendLimitInput in;
  // 0 lets the send go ahead, -1 holds it back.
  int expected;
};

class SendLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SendLimit, Decides) { EXPECT_EQ(send_limit_decision(GetParam().in), GetParam().expected); }

// The baseline switches the exemptions off: power-on type 5 is not an exempt one and the low
// battery alarm counts as sent. A row that expects 0 at 10 of 10 therefore owes it to the fields
// it changes itself.
SendLimitInput limit(int max, int count) {
  SendLimitInput in;
  in.send_max_num = max;
  in.day_count = count;
  in.poweron_type = 5;
  in.low_power_alarm_sent = 1;
  return in;
}

// Takes the input by value, so the edit is made on a copy and a row can be written as a single
// expression.
template <class F>
SendLimitInput with(SendLimitInput in, F f) {
  f(in);
  return in;
}

// A maximum of 0 means no limit, even at 500 sends. Otherwise the count must stay below the
// maximum: 9 of 10 passes, 10 of 10 does not. Alarms lift the limit only while they are unsent,
// and the daily report flag only together with power-on type 8, which is why those exemptions also
// have a row expecting -1.
const LimitCase kLimitCases[] = {
    {"unlimited", limit(0, 500), 0},
    {"below_the_maximum", limit(10, 9), 0},
    {"maximum_reached", limit(10, 10), -1},
    {"key_power_on", with(limit(10, 10), [](auto& i) { i.poweron_type = 1; }), 0},
    {"send_picture_request", with(limit(10, 10), [](auto& i) { i.send_pic_request = true; }), 0},
    {"daily_report_picture", with(limit(10, 10), [](auto& i) { i.pic_upon_daily_report = 1, i.poweron_type = 8; }), 0},
    {"report_picture_other_wake", with(limit(10, 10), [](auto& i) { i.pic_upon_daily_report = 1; }), -1},
    {"low_battery_alarm_pending", with(limit(10, 10), [](auto& i) { i.lower_level_power = 1, i.low_power_alarm_sent = 0; }), 0},
    {"low_battery_alarm_sent", with(limit(10, 10), [](auto& i) { i.lower_level_power = 1; }), -1},
    {"card_alarm_pending", with(limit(10, 10), [](auto& i) { i.card_error = 1; }), 0},
    {"card_alarm_sent", with(limit(10, 10), [](auto& i) { i.card_error = 1, i.card_alarm_sent = 1; }), -1},
};

INSTANTIATE_TEST_SUITE_P(Inputs, SendLimit, ::testing::ValuesIn(kLimitCases), ByLabel());

class PolicyDoors : public TransferTest {
 protected:
  // The hour is taken as UTC, and the prefix test below expects the same hour back: 22 in, 220000
  // in the name.
  static rk::platform::WallTime at(int y, int mo, int d, int h) {
    CivilTime c;
    c.year = y;
    c.month = mo;
    c.day = d;
    c.hour = h;
    return {rk::platform::from_civil_utc(c), 0};
  }
};

TEST_F(PolicyDoors, ANewDayRestartsTheCounterOncePerRun) {
  rk::platform::VirtualClock clock(at(2024, 3, 5, 23));
  // Declared after the clock so that it is destroyed first, while the clock it refers to still
  // exists.
  rk::platform::ScopedClock use(clock);
  param().SendMaxNum = 10;
  stat().Year = 2024;
  stat().month = 3;
  // The stored date is one day behind the clock, with the counter already at the maximum. Only a
  // refresh that runs before the limit is judged can give 0 here.
  stat().day = 4;
  stat().SendPicDayCnt = 10;
  EXPECT_EQ(rk_send_pic_num_check(), 0);
  EXPECT_EQ(stat().SendPicDayCnt, 0);
  EXPECT_EQ(stat().day, 5);
  // Back at the maximum by hand: a second refresh would clear it and turn the expected -1 into 0.
  stat().SendPicDayCnt = 10;
  clock.advance(std::chrono::hours(2));  // past midnight, same run: no second refresh
  EXPECT_EQ(rk_send_pic_num_check(), -1);
  EXPECT_EQ(stat().SendPicDayCnt, 10);
}

TEST_F(PolicyDoors, SameDayKeepsTheCounter) {
  rk::platform::VirtualClock clock(at(2024, 3, 5, 10));
  rk::platform::ScopedClock use(clock);
  param().SendMaxNum = 10;
  stat().Year = 2024;
  stat().month = 3;
  stat().day = 5;
  stat().SendPicDayCnt = 9;
  EXPECT_EQ(rk_send_pic_num_check(), 0);
  // The check only judges the count; it does not add the coming send to it.
  EXPECT_EQ(stat().SendPicDayCnt, 9);
  env().poweron_type = [] { return 5; };
  stat().SendPicDayCnt = 10;
  EXPECT_EQ(rk_send_pic_num_check(), -1);
  // Same count, other wake reason: type 1 passes at the maximum, so the provider has to be asked
  // again on each check.
  env().poweron_type = [] { return 1; };
  EXPECT_EQ(rk_send_pic_num_check(), 0);
}

TEST_F(PolicyDoors, SendCheckNeedsSignalAndApn) {
  // The APN is filled in first, so that the 1537 results below can only come from the signal.
  std::snprintf(param().ApnGPRS, sizeof param().ApnGPRS, "%s", "internet");
  EXPECT_EQ(rk_send_check(), 1537);  // no signal provider: no signal
  env().sim_signal = [] { return 0; };
  EXPECT_EQ(rk_send_check(), 1537);
  env().sim_signal = [] { return 95; };
  EXPECT_EQ(rk_send_check(), 0);
  // A terminator in the first byte makes the APN an empty string, while the signal stays good at
  // 95.
  param().ApnGPRS[0] = '\0';
  EXPECT_EQ(rk_send_check(), 1543);
}

TEST_F(PolicyDoors, FtpPrefixFromTheParameterBlockAndTheClock) {
  rk::platform::VirtualClock clock(at(2024, 12, 31, 22));
  rk::platform::ScopedClock use(clock);
  std::snprintf(param().IMEI, sizeof param().IMEI, "%s", "861234567890123");
  param().DateStyle = 2;
  char name[64];
  ASSERT_EQ(rk_get_ftp_file_prefix(nullptr, name, sizeof name, 3), 0);
  EXPECT_STREQ(name, "861234567890123-31122024220000-TH");
  // The full prefix takes 15 + 1 + 14 + 3 = 33 characters plus the terminator. A buffer too small
  // for it must end up empty, never with a cut-off prefix that could pass for a real one.
  char tiny[8];
  EXPECT_EQ(rk_get_ftp_file_prefix(nullptr, tiny, sizeof tiny, 3), 0xffff);
  EXPECT_STREQ(tiny, "");
}

}  // namespace
}  // namespace rk::transfer::test
