// The answer readers, tables and bounded parsers of the trailcam-http modem layer, on real
// answer lines and card files.
#include <gtest/gtest.h>

#include <cstring>

#include "rk_4g_internal.h"

namespace rk::http_modem {
namespace {

// Feeds literal modem answers and card text to the readers and compares what comes back, with no
// serial port involved. The larger tables pair a plain case struct with one parameterized test
// body, so a new row needs no new code; the other readers are checked inline. Much of the input is
// cut off, missing or out of range, because each reader has to turn that into a defined fallback
// such as 2, 105, -1 or an empty string.
struct GenerationCase {
  const char* answer;
  int generation;
};
class QnwinfoGeneration : public ::testing::TestWithParam<GenerationCase> {};
TEST_P(QnwinfoGeneration, AccessTechnologyGivesTheGeneration) {
  // The quoted access technology decides: HSPA+ gives 3 and EDGE gives 2. An answer without a
  // complete quoted field also gives 2, so 2 doubles as the fallback and does not prove a 2G
  // network.
  EXPECT_EQ(generation_of_qnwinfo(GetParam().answer), GetParam().generation);
}
INSTANTIATE_TEST_SUITE_P(
    Answers, QnwinfoGeneration,
    ::testing::Values(GenerationCase{"AT+QNWINFO\r\r\n+QNWINFO: \"FDD LTE\",\"311480\",\"LTE BAND 13\",5230\r\n\r\nOK\r\n", 4},
                      GenerationCase{"+QNWINFO: \"TDD LTE\",\"46000\",\"LTE BAND 41\",40936\r\n", 4},
                      GenerationCase{"+QNWINFO: \"HSPA+\",\"23415\",\"WCDMA 2100\",10700\r\n", 3},
                      GenerationCase{"+QNWINFO: \"HSDPA\",\"23415\",\"WCDMA 2100\",10700\r\n", 3},
                      GenerationCase{"+QNWINFO: \"CDMA1X\",\"46003\",\"BC0\",283\r\n", 3},
                      GenerationCase{"+QNWINFO: \"EDGE\",\"23415\",\"GSM 900\",62\r\n", 2},
                      GenerationCase{"+QNWINFO: No Service\r\n\r\nOK", 2},
                      GenerationCase{"+QNWINFO: \"FDD LTE", 2},  // cut-off answer: no closing quote
                      GenerationCase{"", 2}));

TEST(Rsrp, ThirdFieldAsMagnitudeWithZeroAs105) {
  // The quoted "LTE" counts as the first field, so -95 is the third and comes back without its
  // sign.
  EXPECT_EQ(rsrp_magnitude("+QCSQ: \"LTE\",-65,-95,120,-10\r\n\r\nOK"), 95);
  EXPECT_EQ(rsrp_magnitude("+QCSQ: \"LTE\",-65,0,120,-10\r\n"), 105);
  // A +QCSQ line without the field is treated like a zero, giving 105, while an answer with no
  // +QCSQ line at all gives -1.
  EXPECT_EQ(rsrp_magnitude("+QCSQ: \"NOSERVICE\"\r\n"), 105);
  EXPECT_EQ(rsrp_magnitude("OK"), -1);
}

TEST(Cimi, OperatorCodeIsFiveDigitsTenAfterTheEcho) {
  // The echo AT+CIMI has 7 characters and \r\r\n adds 3, so the digits start at offset 10.
  EXPECT_EQ(cimi_operator("AT+CIMI\r\r\n311480123456789\r\n\r\nOK\r\n"), "31148");
  // Text that is not a digit at that offset, or fewer than five digits, gives an empty code and
  // not a partial one.
  EXPECT_EQ(cimi_operator("AT+CIMI\r\r\n+CME ERROR: 10\r\n"), "");
  EXPECT_EQ(cimi_operator("AT+CIMI\r\r\n3114"), "");
}

struct LevelCase {
  int generation, value, level;
};
class SignalLevel : public ::testing::TestWithParam<LevelCase> {};
TEST_P(SignalLevel, BandsOfTheTable) {
  // Starting at -1 shows an output that was never written, since the table expects 0 or 2 to 4.
  int level = -1;
  ASSERT_EQ(rk_4G_signal_level_get(GetParam().generation, GetParam().value, &level), 0);
  EXPECT_EQ(level, GetParam().level);
}
// The scales run in opposite directions. For 4G a larger value is weaker: 95 is level 4, 96 and
// 115 are 3, 116 is 2. For 2G and 3G a larger value is stronger: 9 is 2, 10 is 3, 18 is 4. Zero,
// 32 and above, and the unlisted generation 5 give level 0 with a successful return.
INSTANTIATE_TEST_SUITE_P(Table, SignalLevel,
                         ::testing::Values(LevelCase{4, 0, 0}, LevelCase{4, 1, 4}, LevelCase{4, 90, 4}, LevelCase{4, 95, 4},
                                           LevelCase{4, 96, 3}, LevelCase{4, 110, 3}, LevelCase{4, 115, 3},
                                           LevelCase{4, 116, 2}, LevelCase{4, 120, 2}, LevelCase{3, 0, 0},
                                           LevelCase{3, 9, 2}, LevelCase{2, 10, 3}, LevelCase{2, 17, 3},
                                           LevelCase{3, 18, 4}, LevelCase{3, 31, 4}, LevelCase{3, 32, 0},
                                           LevelCase{2, 99, 0}, LevelCase{5, 50, 0}));
TEST(SignalLevel, NullOutputIsRefused) { EXPECT_EQ(rk_4G_signal_level_get(4, 90, nullptr), -1); }

TEST(Family, Eg915gWinsOverEg91AndEg95GoesToEg91) {
  // EG915G also begins with EG91, so the longer name has to be tested first or it would get the
  // wrong family.
  EXPECT_EQ(family_of("EG915GEUGDR01A02M08"), Family::eg915g);
  EXPECT_EQ(family_of("EG91EXGAR08A05M1G"), Family::eg91);
  EXPECT_EQ(family_of("EG95EXGAR08A07M1G"), Family::eg91);
  EXPECT_EQ(family_of("BG96MAR02A07M1G"), Family::unknown);
  EXPECT_EQ(family_of(""), Family::unknown);
}

TEST(OperatorCodes, RepeatsAndOverflowFollowTheListRules) {
  OperatorList list;
  EXPECT_EQ(list.add("31148"), 0);
  EXPECT_EQ(list.add("3114899"), -1);  // same first five characters
  for (const char* c : {"23415", "20404", "46001", "26201"}) EXPECT_EQ(list.add(c), 0);
  EXPECT_EQ(list.count(), 5);
  // A full list still returns 0, so only contains() tells whether the code was kept.
  EXPECT_EQ(list.add("50501"), 0);  // full: unchanged
  EXPECT_EQ(list.count(), 5);
  EXPECT_FALSE(list.contains("50501"));
}

struct ApnCase {
  const char* code;
  const char* iccid;
  const char* version;
  const char* apn;
  const char* user;
  int result;
};
class ApnTable : public ::testing::TestWithParam<ApnCase> {};
TEST_P(ApnTable, RulesThenTable) {
  RkHttpStatistics s{};
  // Old text in the field means the two cases without an APN pass only if the call clears it.
  std::strcpy(s.ApnGPRS, "stale");
  std::strcpy(s.ApnPassword, "stale");
  std::strcpy(s.SimID, GetParam().iccid);
  std::strcpy(s.ModuleVersion, GetParam().version);
  // SimID and ModuleVersion must be filled before this call because they can change the choice.
  // Code 20601 gives America.bics on EG91NAXDGAR but bicsapn on EG91EXGAR08, and 46001 gives CMIOT
  // for card 89861199 but 3gnet for 8986.
  EXPECT_EQ(rk_auto_operation_adaptation(GetParam().code, &s), GetParam().result);
  EXPECT_STREQ(s.ApnGPRS, GetParam().apn);
  EXPECT_STREQ(s.ApnUsername, GetParam().user);
}
INSTANTIATE_TEST_SUITE_P(
    Rules, ApnTable,
    ::testing::Values(ApnCase{"20601", "8932", "EG91NAXDGAR", "America.bics", "", 0},
                      ApnCase{"20601", "8932", "EG91EXGAR08", "bicsapn", "", 0},
                      ApnCase{"46001", "89861199", "EG91EXGAR08", "CMIOT", "", 0},
                      ApnCase{"23201", "894301", "EG91EXGAR08", "linksnet", "", 0},
                      ApnCase{"46001", "8986", "EG91EXGAR08", "3gnet", "", 0},
                      ApnCase{"31148", "8901", "EG91EXGAR08", "vzwinternet", "", 0},
                      ApnCase{"31041", "8901", "EG91EXGAR08", "nxtgenphone", "", 0},
                      ApnCase{"20408", "8931", "EG91EXGAR08", "fast.m2m", "", 0},
                      ApnCase{"20404", "8931", "EG91EXGAR08", "spe.inet4gd.gdsp", "", 0},
                      ApnCase{"25001", "8970", "EG91EXGAR08", "internet.mts.ru", "mts", 0},
                      ApnCase{"99999", "8999", "EG91EXGAR08", "", "", kRk4gNoApn},
                      ApnCase{"311", "8999", "EG91EXGAR08", "", "", kRk4gNoApn}));

TEST(SimAutoMatch, ValuesAreReadWithBounds) {
  const auto m = parse_sim_auto_match(
      "Value:1\r\n4G APN:<iot.example>\r\n4G UserName:<cam>\r\n4G Password:<pw1>\r\nMMSC:<http://mms>\r\n"
      "MMS APN:<mms>\r\nProxy:<10.0.0.1>\r\nPort:<8080>\r\nUserName:<mu>\r\nPassword:<mp>\r\n");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->enabled);
  EXPECT_EQ(m->apn, "iot.example");
  EXPECT_EQ(m->user, "cam");
  EXPECT_EQ(m->password, "pw1");
  // UserName and Password also occur inside the 4G labels, so mu and mp show that the two sets are
  // kept apart.
  EXPECT_EQ(m->mms_user, "mu");
  EXPECT_EQ(m->mms_password, "mp");
  EXPECT_EQ(m->port, "8080");
}

TEST(SimAutoMatch, HostileValuesAreRefused) {
  const std::string long_apn(200, 'a');
  // One bad value empties only its own field and the file is still accepted. The q is no hex
  // digit, so the escape ends at \x01.
  const auto m = parse_sim_auto_match("Value:1\n4G APN:<a\"b>\n4G UserName:<" + long_apn + ">\n4G Password:<p\x01q>\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->apn, "");
  EXPECT_EQ(m->user, "");
  EXPECT_EQ(m->password, "");
  // Value:0 is a valid file that switches matching off, whereas a file without a Value line gives
  // no result at all.
  const auto off = parse_sim_auto_match("Value:0\n4G APN:<x>\n");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(parse_sim_auto_match("4G APN:<x>\n"));
  EXPECT_FALSE(parse_sim_auto_match(""));
}

}  // namespace
}  // namespace rk::http_modem
