// The pure rules of the GPS search on tables: the day count (checked against timegm values
// computed separately), the injection time of the module's answer, the position texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rk_gps_parse.h"

namespace rk::gps {
namespace {

// A calendar time and the seconds since 1970-01-01 00:00:00 UTC it must give.
struct SecondsCase {
  const char* name;
  RkHttpTime t;
  int64_t seconds;
};
class SecondsOf : public ::testing::TestWithParam<SecondsCase> {};
TEST_P(SecondsOf, MatchesTheCalendar) { EXPECT_EQ(seconds_of(GetParam().t), GetParam().seconds); }
// The rows sit where a day count tends to slip. 2000 is divisible by 400 and so has a 29 February
// before the March row; the leap day adds 12:34:56, or 45296 s, to its midnight; and the last
// second of 2023 is one less than 1704067200.
INSTANTIATE_TEST_SUITE_P(Dates, SecondsOf,
                         ::testing::Values(SecondsCase{"epoch", {1970, 1, 1, 0, 0, 0}, 0},
                                           SecondsCase{"may_first", {2024, 5, 1, 0, 0, 0}, 1714521600},
                                           SecondsCase{"march_after_leap_century", {2000, 3, 1, 0, 0, 0}, 951868800},
                                           SecondsCase{"leap_day", {2024, 2, 29, 12, 34, 56}, 1709210096},
                                           SecondsCase{"new_year_eve", {2023, 12, 31, 23, 59, 59}, 1704067199},
                                           // Not normalised: the 32nd of January is the 1st of February.
                                           SecondsCase{"day_32", {2024, 1, 32, 0, 0, 0}, 1706745600}),
                         [](const auto& named) { return std::string(named.param.name); });

// The line break and the number before the time are skipped: reading starts after the first comma
// followed by a quote.
TEST(InjectionTime, ReadsTheQuotedTimeAfterTheFirstCommaQuote) {
  const auto t = injection_time_of("\r\n+QGPSXTRADATA: 10080,\"2024/05/01,07:08:09\"\r\n\r\nOK\r\n");
  // Ends the test if there is no value, because the lines below read through the optional.
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Year, 2024);
  EXPECT_EQ(t->Month, 5);
  EXPECT_EQ(t->Day, 1);
  EXPECT_EQ(t->Hour, 7);
  EXPECT_EQ(t->Min, 8);
  EXPECT_EQ(t->Sec, 9);
}

class InjectionTimeRefused : public ::testing::TestWithParam<const char*> {};
TEST_P(InjectionTimeRefused, IsNoTime) { EXPECT_FALSE(injection_time_of(GetParam()).has_value()); }
// No quoted time at all, a time without seconds, and fields with something other than digits. A
// general number reader would accept -024 as -24, so the fields are held to digits.
INSTANTIATE_TEST_SUITE_P(Answers, InjectionTimeRefused,
                         ::testing::Values("+QGPSXTRADATA: 0\r\nOK", "OK", "+QGPSXTRADATA: 10080,\"2024/05/01,07:08\"",
                                           "+QGPSXTRADATA: 10080,\"2024/0x/01,07:08:09\"",
                                           "+QGPSXTRADATA: 10080,\"-024/05/01,07:08:09\""));

// Only day 28 wraps, and the month stays, so the result lies 27 days before the injection and the
// age check then calls the data outdated. Day 31 becomes 32, which seconds_of() counts on into the
// next month.
TEST(DayAfterInjection, AdvancesTheDayAndWrapsTwentyEightToOneInTheSameMonth) {
  EXPECT_EQ(day_after_injection({2024, 5, 15, 1, 2, 3}).Day, 16);
  const RkHttpTime wrapped = day_after_injection({2024, 5, 28, 1, 2, 3});
  EXPECT_EQ(wrapped.Day, 1);
  EXPECT_EQ(wrapped.Month, 5);
  EXPECT_EQ(day_after_injection({2024, 5, 31, 0, 0, 0}).Day, 32);
}

// 5 x 86400 = 432000 s is still fresh and one second more is not. A negative age means that the
// reference lies before the injection and also counts as outdated.
TEST(OutdatedFlag, ExactlyTheLimitIsStillFresh) {
  EXPECT_EQ(outdated_flag(432000, 5), 0);
  EXPECT_EQ(outdated_flag(432001, 5), 1);
  EXPECT_EQ(outdated_flag(0, 5), 0);
  EXPECT_EQ(outdated_flag(-1, 5), 1);
}

// The digit count tells the kinds apart: 2 degree digits for a latitude, 3 for a longitude. An
// empty stored value means that the text must be refused.
struct PositionCase {
  const char* name;
  const char* text;
  int degree_digits;
  std::optional<std::string> stored;
};
class ConvertedPosition : public ::testing::TestWithParam<PositionCase> {};
TEST_P(ConvertedPosition, StoresSecondsOrRefuses) {
  EXPECT_EQ(converted_position(GetParam().text, GetParam().degree_digits), GetParam().stored);
}
// Minutes become seconds by fraction x 60, cut to two decimals: .7223 gives 43.338 and so 4333.
// Exactly 90 degrees passes but 0.0001 minutes more does not; minutes stay below 60; the fraction
// has exactly four digits; and the letter must be a capital that fits the kind.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertedPosition,
    ::testing::Values(PositionCase{"north", "3150.7223N", 2, "3150.4333N"},
                      PositionCase{"east", "11711.9234E", 3, "11711.5540E"},
                      PositionCase{"south", "3352.1234S", 2, "3352.0740S"},
                      PositionCase{"west", "07400.5000W", 3, "07400.3000W"},
                      PositionCase{"pole", "9000.0000N", 2, "9000.0000N"},
                      PositionCase{"past_pole", "9000.0001S", 2, std::nullopt},
                      PositionCase{"latitude_91", "9100.0000N", 2, std::nullopt},
                      PositionCase{"longitude_181", "18100.0000E", 3, std::nullopt},
                      PositionCase{"minutes_60", "3160.0000N", 2, std::nullopt},
                      PositionCase{"wrong_hemisphere", "3150.7223E", 2, std::nullopt},
                      PositionCase{"lower_case", "11711.9234e", 3, std::nullopt},
                      PositionCase{"short_fraction", "3150.72N", 2, std::nullopt},
                      PositionCase{"long_fraction", "3150.72231N", 2, std::nullopt},
                      PositionCase{"too_long_for_field", "3150.72231234567N", 2, std::nullopt},
                      PositionCase{"letter_in_degrees", "3a50.7223N", 2, std::nullopt},
                      PositionCase{"sign", "-150.7223N", 2, std::nullopt},
                      PositionCase{"no_point", "3150,7223N", 2, std::nullopt},
                      PositionCase{"latitude_as_longitude", "3150.7223N", 3, std::nullopt}),
    [](const auto& named) { return std::string(named.param.name); });

// An error and an all-zero position are answers without a fix. The echo of the command also
// contains the name QGPSLOC, yet like an empty read it is no answer at all.
TEST(FixAnswer, ZeroPositionAndErrorsAreNoFix) {
  EXPECT_EQ(classify_fix("+CME ERROR: 516"), FixAnswer::no_fix);
  EXPECT_EQ(classify_fix("+QGPSLOC: 000000.0,0.00000,0.00000,0.0,0.0,0,0.00,0.0,0.0,000000,00"), FixAnswer::no_fix);
  EXPECT_EQ(classify_fix("+QGPSLOC: 061951.000,3150.7223N,11711.9234E,0.7,62.2,2,0.00,0.0,0.0,110513,09\r\nOK"),
            FixAnswer::fix);
  EXPECT_EQ(classify_fix("AT+QGPSLOC?\r"), FixAnswer::none);
  EXPECT_EQ(classify_fix(""), FixAnswer::none);
}

// Fields are counted from the answer line, not from the echo before it, and end with that line:
// the 4,5 on the next line must not pass for a longitude, which stays empty.
TEST(FixFields, SecondAndThirdFieldsOfTheLineOnly) {
  const FixFields f = fix_fields("AT+QGPSLOC?\r\r\n+QGPSLOC: 061951.000,3150.7223N,11711.9234E,0.7\r\n\r\nOK\r\n");
  EXPECT_EQ(f.latitude, "3150.7223N");
  EXPECT_EQ(f.longitude, "11711.9234E");
  const FixFields short_line = fix_fields("+QGPSLOC: 061951.000,3150.7223N\r\n4,5\r\nOK");
  EXPECT_EQ(short_line.latitude, "3150.7223N");
  EXPECT_EQ(short_line.longitude, "");
}

// This choice sets the number in the contextid, QICSGP, QIACT and QIDEACT commands. An empty APN
// falls back to context 1.
TEST(DataContext, VerizonUsesContextThree) {
  EXPECT_EQ(data_context_for("vzwinternet"), 3);
  EXPECT_EQ(data_context_for("hologram"), 1);
  EXPECT_EQ(data_context_for(""), 1);
}

TEST(XtraUrl, OnlyPlainPrintableHttpAddresses) {
  EXPECT_TRUE(usable_xtra_url("http://xtrapath1.izatcloud.net/xtra2.bin"));
  EXPECT_TRUE(usable_xtra_url("http://127.0.0.1:8080/xtra2.bin"));
  for (const char* bad : {"", "http://", "ftp://host/x", "http://host/x\"\r\nAT+QPOWD", "http://host/a b", "http://host/\x01"}) {
    EXPECT_FALSE(usable_xtra_url(bad)) << bad;
  }
  // 707 characters in all: the length is limited even when each character is allowed.
  EXPECT_FALSE(usable_xtra_url("http://" + std::string(700, 'a')));
}

}  // namespace
}  // namespace rk::gps
