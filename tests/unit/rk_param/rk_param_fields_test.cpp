// Named field access of the four layouts: value ranges, texts, masks, JSON.
#include <gtest/gtest.h>

#include <set>

#include "rk_param_codec.h"
#include "rk_param_fields.h"
#include "rk_settings.h"

namespace {

using rk::param::BlockKind;
using rk::param::FieldKind;

// Checks the tables that describe the blocks of both editions, and the functions that work through
// them. layout_for picks a table and find_field a row; set_field and field_text then write and
// read one value as text in a raw byte block, while show_lines and show_json print a whole block.
// The two codec tests at the end leave the tables and check the http defaults with their
// checksums.
TEST(ParamFields, EveryLayoutHasUniqueNamesInsideItsBlock) {
  for (auto e : {rk::Edition::mqtt, rk::Edition::http}) {
    for (auto k : {BlockKind::param, BlockKind::stats}) {
      const auto& l = rk::param::layout_for(e, k);
      std::set<std::string_view> names;
      for (const auto& f : l.fields) {
        // insert gives false in second for a name already in the set, so a duplicate is reported
        // with its layout.
        EXPECT_TRUE(names.insert(f.name).second) << l.name << ": " << f.name;
        // Equality is allowed: the last field may end exactly at the end of the block.
        EXPECT_LE(f.offset + f.width, l.size) << l.name << ": " << f.name;
      }
    }
  }
}

// One attempt to set a field. The label becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores.
struct SetCase {
  const char* label;
  rk::Edition edition;
  BlockKind block;
  const char* field;
  const char* value;
  bool accepted;
  const char* shown;  // value shown afterwards when accepted
};
class SetField : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetField, AcceptsValuesInRangeAndLeavesTheBlockAloneOtherwise) {
  const auto& c = GetParam();
  const auto& layout = rk::param::layout_for(c.edition, c.block);
  std::vector<uint8_t> block(layout.size, 0);
  const auto* f = rk::param::find_field(layout, c.field);
  // An assertion that stops the test, because f is dereferenced below.
  ASSERT_NE(f, nullptr) << c.field;
  // The whole block is kept, so a refused value that was partly written, or written to a
  // neighbouring field, is noticed too.
  const auto before = block;
  std::string why;
  EXPECT_EQ(rk::param::set_field(*f, block, c.value, &why), c.accepted) << why;
  if (c.accepted) {
    EXPECT_EQ(rk::param::field_text(*f, block, false), c.shown);
  } else {
    EXPECT_EQ(block, before);
    EXPECT_FALSE(why.empty());
  }
}

using E = rk::Edition;
using B = BlockKind;
// Many cases sit at a limit: CamMode takes 2 but not 3, TriggerTimes refuses 65536, one above what
// 16 bits hold, and CameraNameStr takes the 12 characters of twelve_chars but not the 13 of
// thirteen_char. Trailing letters as in 2x and an empty number are refused, and so are the
// computed fields, checksum and magic, whatever their value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetField,
    ::testing::Values(SetCase{"cam_mode_max", E::mqtt, B::param, "CamMode", "2", true, "2"},
                      SetCase{"cam_mode_above", E::mqtt, B::param, "CamMode", "3", false, ""},
                      SetCase{"video_length_below", E::mqtt, B::param, "VideoLenth", "4", false, ""},
                      SetCase{"zoom_top", E::mqtt, B::param, "Zoom", "250", true, "250"},
                      SetCase{"negative_timezone", E::mqtt, B::param, "TimeZone", "-5", true, "-5"},
                      SetCase{"not_a_number", E::mqtt, B::param, "Multishot", "2x", false, ""},
                      SetCase{"empty_number", E::mqtt, B::param, "Multishot", "", false, ""},
                      SetCase{"hour_of_record", E::mqtt, B::param, "PirDelayTime.Hour", "24", false, ""},
                      SetCase{"batch_minute", E::mqtt, B::param, "BatchTimeMinute[3]", "59", true, "59"},
                      SetCase{"apn_text", E::mqtt, B::param, "ApnGPRS", "internet.example", true, "internet.example"},
                      SetCase{"camera_name_too_long", E::mqtt, B::param, "CameraNameStr", "thirteen_char", false, ""},
                      SetCase{"camera_name_fits", E::mqtt, B::param, "CameraNameStr", "twelve_chars", true, "twelve_chars"},
                      SetCase{"password_digits", E::mqtt, B::param, "CameraPwdStr", "012345", true, "012345"},
                      SetCase{"password_letters", E::mqtt, B::param, "CameraPwdStr", "01234a", false, ""},
                      SetCase{"checksum_is_computed", E::mqtt, B::param, "checksum", "1", false, ""},
                      SetCase{"magic_is_computed", E::mqtt, B::param, "magic", "ABCD", false, ""},
                      SetCase{"stat_u32", E::mqtt, B::stats, "SendVideoTotalTime", "4294967295", true, "4294967295"},
                      SetCase{"stat_u16_over", E::mqtt, B::stats, "TriggerTimes", "65536", false, ""},
                      SetCase{"http_year", E::http, B::param, "DefaultYear", "2031", true, "2031"},
                      SetCase{"http_port", E::http, B::stats, "WebPort", "8080", true, "8080"},
                      SetCase{"http_tz_offset", E::http, B::stats, "TimeZoneOffset", "-3600", true, "-3600"},
                      SetCase{"http_web_ip_too_long", E::http, B::stats, "WebIP", "a-very-long-host.example", false, ""}),
    [](const auto& tp) { return std::string(tp.param.label); });

TEST(ParamFields, SecretsAreMaskedInLinesAndJson) {
  RkCustomerParam p{};
  rk::param::set_text(p.FtpPassword, "hunter2");
  rk::param::set_text(p.ApnGPRS, "apn\"x");
  const auto& l = rk::param::layout_for(rk::Edition::mqtt, BlockKind::param);
  const std::string lines = rk::param::show_lines(l, rk::param::bytes_of(p), true);
  // The mask has six stars for a password of seven characters, so it does not follow the length.
  EXPECT_NE(lines.find("FtpPassword=******\n"), std::string::npos);
  EXPECT_NE(lines.find("ApnPassword=\n"), std::string::npos);  // empty stays empty
  const std::string json = rk::param::show_json(l, rk::param::bytes_of(p), true);
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  // The quote inside the value must be escaped, or it would end the JSON string early.
  EXPECT_NE(json.find("\"ApnGPRS\":\"apn\\\"x\""), std::string::npos);
  EXPECT_NE(json.find("\"CamMode\":0,"), std::string::npos);
}

TEST(ParamFields, ATextWithControlBytesStaysOnOneLine) {
  RkCustomerParam p{};
  // Printed raw, the line feed would make B=1 look like a field of its own.
  rk::param::set_text(p.OperatorCode, "a\nB=1");
  const auto& l = rk::param::layout_for(rk::Edition::mqtt, BlockKind::param);
  const std::string lines = rk::param::show_lines(l, rk::param::bytes_of(p), true);
  EXPECT_NE(lines.find("OperatorCode=a\\x0aB=1\n"), std::string::npos);
}

TEST(ParamCodec, HttpDefaultsAreSealed) {
  RkHttpCustomerParam p{};
  rk::param::http_param_defaults(p);
  EXPECT_EQ(p.TimelapseTime.Sec, 30);
  EXPECT_EQ(p.DefaultYear, 2024);
  EXPECT_EQ(p.DailyReportInterval.Hour, 24);
  // The sum stops at 220 because the checksum itself follows there; including it would change the
  // very number being checked.
  EXPECT_EQ(p.checksum, rk::param::byte_sum(rk::param::bytes_of(p).first(220)));

  RkHttpStatistics s{};
  rk::param::http_stats_defaults(s, rk::settings::Settings::parse("http_service_host = svc.example\n"));
  EXPECT_STREQ(s.WebIP, "svc.example");
  EXPECT_EQ(s.WebPort, 28015);
  EXPECT_EQ(s.checksum, rk::param::byte_sum(rk::param::bytes_of(s).first(1216)));
}

TEST(ParamCodec, AServiceHostTooLongForTheFieldIsNotCut) {
  RkHttpStatistics s{};
  // The host has 28 characters, too many for WebIP. The field stays empty, since a shortened name
  // would point to a different host.
  rk::param::http_stats_defaults(s, rk::settings::Settings::parse("http_service_host=service.far-too-long.example\n"));
  EXPECT_STREQ(s.WebIP, "");
}

}  // namespace
