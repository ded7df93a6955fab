// Readers of module answers on tables of real answer bursts (echo, information lines and
// final result as the module sends them), and the APN table the program ships.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rk_apn_table.h"
#include "rk_at_discovery.h"
#include "rk_at_parse.h"

namespace rk::modem {
namespace {

// googletest accepts only letters, digits and underscores in a parameterised test name and needs
// each name unique within its suite, so a new row must have a `name` of that form.
template <typename T>
std::string case_name(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// ---- IMEI ----
struct ImeiCase {
  // `answer` holds the raw burst with its line ends, and an `imei` of std::nullopt means that no
  // candidate may be reported.
  std::string name, answer;
  std::optional<std::string> imei;
};
class ImeiTest : public testing::TestWithParam<ImeiCase> {};
TEST_P(ImeiTest, Candidate) { EXPECT_EQ(parse::imei_candidate(GetParam().answer), GetParam().imei); }
// The reader takes the digits that start at "86" and stops at the first non-digit or after 15. The
// 19-digit run 8612345678901234567 thus becomes 861234567890123, while a run cut short comes back
// as the seven digits 8612345. The result is therefore a candidate whose length the caller still
// has to judge.
INSTANTIATE_TEST_SUITE_P(
    Answers, ImeiTest,
    testing::Values(ImeiCase{"echo_and_ok", "AT+GSN\r\r\n866123045678901\r\n\r\nOK\r\n", "866123045678901"},
                    ImeiCase{"no_echo", "\r\n861234567890123\r\nOK\r\n", "861234567890123"},
                    ImeiCase{"cut_short_by_line_end", "AT+GSN\r\r\n8612345\r\nOK\r\n", "8612345"},
                    ImeiCase{"longer_digit_run_kept_to_15", "8612345678901234567\r\n", "861234567890123"},
                    ImeiCase{"error_has_no_86", "AT+GSN\r\r\nERROR\r\n", std::nullopt}),
    case_name<ImeiCase>);

// ---- identity texts ----
TEST(RevisionTest, TakesTheTextAfterRevisionUpToTheLineEnd) {
  EXPECT_EQ(parse::revision("ATI\r\r\nQuectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK\r\n"), "EG91EXGAR08A05M1G");
  EXPECT_EQ(parse::revision("ATI\r\r\nRevision: EG915QNALCR04A06M16\r\n\r\nOK\r\n"), "EG915QNALCR04A06M16");
  // Without the "Revision:" label there is no value at all, so the maker's name on the line before
  // is not mistaken for a version.
  EXPECT_EQ(parse::revision("ATI\r\r\nQuectel\r\nOK\r\n"), std::nullopt);
  // Cut at the first 'O' or 'K' too, as the module firmware names never hold them.
  EXPECT_EQ(parse::revision("Revision: EG95NAXDOK\r\n"), "EG95NAXD");
}

// `module_version` is the name that selects the family rules, `qgmr` the whole answer that
// supplies the text, and `compact` the short form built from both.
struct VersionCase {
  std::string name, module_version, qgmr, compact;
};
class CompactVersionTest : public testing::TestWithParam<VersionCase> {};
TEST_P(CompactVersionTest, Builds) {
  const auto& c = GetParam();
  const auto text = parse::qgmr_text(c.qgmr);
  // Stops the case here when no text was found, because dereferencing the empty optional below
  // would be undefined.
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(parse::compact_version(c.module_version, *text), c.compact);
}
INSTANTIATE_TEST_SUITE_P(
    Families, CompactVersionTest,
    testing::Values(
        VersionCase{"eg91_gar_with_build", "EG91EXGAR08A05M1G", "AT+QGMR\r\r\nEG91EXGAR08A05M1G_01.001.01.001\r\n\r\nOK\r\n",
                    "S91YEXY08Y05Y01.001.01.001S"},
        VersionCase{"eg91_far_no_build", "EG91NAXDFAR02A07M4G", "EG91NAXDFAR02A07M4G\r\nOK", "S91YNAXDY02Y07S"},
        VersionCase{"eg91_ocpu", "EG91EXGAR08A05M1G", "EG91EXGAR08A05M1G_OCPU_01.001\r\nOK", "S91YEXY08Y05YOCPU_01.001OS"},
        VersionCase{"eg91_without_marker_is_empty", "EG91EXGAR08A05M1G", "EG91EXXYZ08A05M1G_01\r\nOK", ""},
        VersionCase{"eg95_text_uses_eg91_rules", "EG95NAFAR02A07M4G", "EG95NAFAR02A07M4G\r\nOK", "S91YNAY02Y07S"},
        VersionCase{"eg915g", "EG915GEUGDR01A02M08", "AT+QGMR\r\r\nEG915GEUGDR01A02M08_02.001\r\n\r\nOK\r\n",
                    "S915GYEUY01Y02Y02.001S"},
        VersionCase{"eg915q", "EG915QNALCR04A06M16", "EG915QNALCR04A06M16_01.200\r\nOK", "S915QYNAY04Y06Y01.200S"},
        VersionCase{"unknown_model_has_none", "BG96MAR02A07M1G", "EG91EXGAR08A05M1G\r\nOK", ""}),
    case_name<VersionCase>);

TEST(ModelTest, FamilyDecisions) {
  // EG915 names also begin with EG91, so these rows fail if the shorter prefix is tried before the
  // longer ones.
  EXPECT_EQ(family_of("EG915GEUGDR01A02M08"), ModuleFamily::eg915g);
  EXPECT_EQ(family_of("EG915QNALCR04A06M16"), ModuleFamily::eg915q);
  EXPECT_EQ(family_of("EG91EXGAR08A05M1G"), ModuleFamily::eg91);
  EXPECT_EQ(family_of(""), ModuleFamily::unknown);
  // Three outcomes exist: 0 for EG915G, 5 for EG915Q and EG91, and 200 for a model outside the
  // known families.
  EXPECT_EQ(powerkey_time_for("EG915GEUGDR01A02M08"), 0);
  EXPECT_EQ(powerkey_time_for("EG915QNALCR04A06M16"), 5);
  EXPECT_EQ(powerkey_time_for("EG91EXGAR08A05M1G"), 5);
  EXPECT_EQ(powerkey_time_for("BG96"), 200);
  EXPECT_TRUE(has_rf_param_reset("EG95NAXDFAR"));
  EXPECT_FALSE(has_rf_param_reset("EG91VXGAR"));
  EXPECT_TRUE(is_verizon_variant("EG91VXGAR08"));
}

// The context number depends on model and APN together, so a row needs both.
struct ContextCase {
  std::string name, model, apn;
  int cid;
};
class ContextIdTest : public testing::TestWithParam<ContextCase> {};
TEST_P(ContextIdTest, Chooses) { EXPECT_EQ(data_context_id(GetParam().model, GetParam().apn), GetParam().cid); }
// EG91 has three outcomes: 3 for vzwinternet and hologram2, 1 for nxtgenphone and 7 for other
// APNs. EG915Q uses 3 for vzwinternet and otherwise 1. EG915G stays on 1 even with the Verizon
// APN.
INSTANTIATE_TEST_SUITE_P(
    ModelsAndApns, ContextIdTest,
    testing::Values(ContextCase{"eg91_verizon", "EG91VXGAR", "vzwinternet", 3},
                    ContextCase{"eg91_hologram2", "EG91NAXD", "hologram2", 3},
                    ContextCase{"eg91_att", "EG91NAXD", "nxtgenphone", 1},
                    ContextCase{"eg91_other", "EG91EXGAR", "internet", 7},
                    ContextCase{"eg915q_other", "EG915QNALCR", "fast.t-mobile.com", 1},
                    ContextCase{"eg915q_verizon", "EG915QNALCR", "vzwinternet", 3},
                    ContextCase{"eg915g_always_one", "EG915GEUGDR", "vzwinternet", 1}),
    case_name<ContextCase>);

// ---- SIM ----
struct IccidCase {
  std::string name, answer;
  std::optional<std::string> iccid;
};
class IccidTest : public testing::TestWithParam<IccidCase> {};
TEST_P(IccidTest, Reads) { EXPECT_EQ(parse::iccid(GetParam().answer), GetParam().iccid); }
// Reading stops at the first non-digit or after twenty digits, so the filler F is left out and
// 8988228066601234567890 loses its final 90. The error row does contain digits, but they follow
// another label and must not be taken for a card number.
INSTANTIATE_TEST_SUITE_P(
    Answers, IccidTest,
    testing::Values(IccidCase{"twenty_digits", "AT+QCCID\r\r\n+QCCID: 89882280666012345678\r\n\r\nOK\r\n", "89882280666012345678"},
                    IccidCase{"nineteen_digits_then_line_end", "+QCCID: 8935711001000012345\r\nOK", "8935711001000012345"},
                    IccidCase{"nineteen_digits_and_filler_letter", "+QCCID: 8935711001000012345F\r\nOK", "8935711001000012345"},
                    IccidCase{"longer_is_cut_to_twenty", "+QCCID: 8988228066601234567890\r\n", "89882280666012345678"},
                    IccidCase{"error", "AT+QCCID\r\r\n+CME ERROR: 10\r\n", std::nullopt}),
    case_name<IccidCase>);

// The echo "AT+CIMI" is seven characters and the "\r\r\n" after it three more, so the IMSI starts
// ten characters from the start of the echo. Five digits are kept: 311480123456789 gives 31148,
// which drops the last digit of a three-digit network code. The APN table is keyed the same way.
TEST(CimiTest, OperatorCodeTenAfterTheEcho) {
  EXPECT_EQ(parse::operator_code_from_cimi("AT+CIMI\r\r\n311480123456789\r\n\r\nOK\r\n"), "31148");
  EXPECT_EQ(parse::operator_code_from_cimi("AT+CIMI\r\r\n234150000000000\r\n\r\nOK\r\n"), "23415");
  EXPECT_EQ(parse::operator_code_from_cimi("\r\n311480123456789\r\n\r\nOK\r\n"), std::nullopt);  // no echo
  // ERROR is five characters long and stands just where the code would, so the length alone is not
  // enough and digits are required.
  EXPECT_EQ(parse::operator_code_from_cimi("AT+CIMI\r\r\nERROR\r\n"), std::nullopt);
  EXPECT_EQ(parse::operator_code_from_cimi("AT+CIMI\r\r\n31"), std::nullopt);  // cut short
}

// A match needs all table entries in the table's order. The second answer holds both codes swapped
// and the third lacks one, and either must lead to a rewrite of the list.
TEST(CpolTest, RecognisesTheCompleteListInOrder) {
  const std::array<std::string_view, 2> table{"311480", "310010"};
  EXPECT_TRUE(parse::cpol_lists("+CPOL: 1,2,\"311480\",1,1,1,1\r\n+CPOL: 2,2,\"310010\",1,1,1,1\r\n\r\nOK", table));
  EXPECT_FALSE(parse::cpol_lists("+CPOL: 1,2,\"310010\",1,1,1,1\r\n+CPOL: 2,2,\"311480\",1,1,1,1\r\nOK", table));
  EXPECT_FALSE(parse::cpol_lists("+CPOL: 1,2,\"311480\",1,1,1,1\r\nOK", table));
}

// ---- registration and radio ----
struct CgregCase {
  std::string name, answer;
  bool registered;
};
class CgregTest : public testing::TestWithParam<CgregCase> {};
TEST_P(CgregTest, Registered) { EXPECT_EQ(parse::cgreg_registered(GetParam().answer), GetParam().registered); }
// States 1 and 5 count as registered. In the extended form more fields follow, so the state has to
// be read as the second value after the label and not as the last one on the line.
INSTANTIATE_TEST_SUITE_P(
    Answers, CgregTest,
    testing::Values(CgregCase{"home", "AT+CGREG?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n", true},
                    CgregCase{"roaming", "+CGREG: 0,5\r\nOK", true},
                    CgregCase{"extended_roaming", "+CGREG: 2,5,\"1A2B\",\"01C3D4E5\",7\r\nOK", true},
                    CgregCase{"searching", "+CGREG: 0,2\r\nOK", false},
                    CgregCase{"denied", "+CGREG: 0,3\r\nOK", false},
                    CgregCase{"not_searching", "+CGREG: 0,0\r\nOK", false}),
    case_name<CgregCase>);

// One answer feeds three readers, so a row lists the result of each. `band` is the rest of the
// line after the label, quotes included.
struct QnwinfoCase {
  std::string name, answer;
  int generation;
  std::optional<std::string> band, network_operator;
};
class QnwinfoTest : public testing::TestWithParam<QnwinfoCase> {};
TEST_P(QnwinfoTest, Reads) {
  const auto& c = GetParam();
  EXPECT_EQ(parse::qnwinfo_generation(c.answer), c.generation);
  EXPECT_EQ(parse::qnwinfo_band(c.answer), c.band);
  EXPECT_EQ(parse::qnwinfo_operator(c.answer), c.network_operator);
}
// The generation follows from the first quoted text: both LTE forms give 4, HSPA+ gives 3 and GSM
// gives 2. "No Service" also gives 2 and is still returned as band text, but it has no operator
// code, so callers can tell it from GSM by the missing operator.
INSTANTIATE_TEST_SUITE_P(
    Answers, QnwinfoTest,
    testing::Values(
        QnwinfoCase{"fdd_lte", "AT+QNWINFO\r\r\n+QNWINFO: \"FDD LTE\",\"311480\",\"LTE BAND 13\",5230\r\n\r\nOK\r\n", 4,
                    "\"FDD LTE\",\"311480\",\"LTE BAND 13\",5230", "311480"},
        QnwinfoCase{"tdd_lte", "+QNWINFO: \"TDD LTE\",\"46000\",\"LTE BAND 40\",38950\r\nOK", 4,
                    "\"TDD LTE\",\"46000\",\"LTE BAND 40\",38950", "46000"},
        QnwinfoCase{"hspa_plus", "+QNWINFO: \"HSPA+\",\"23415\",\"WCDMA 2100\",10713\r\nOK", 3,
                    "\"HSPA+\",\"23415\",\"WCDMA 2100\",10713", "23415"},
        QnwinfoCase{"gsm", "+QNWINFO: \"GSM\",\"26201\",\"GSM 900\",62\r\nOK", 2, "\"GSM\",\"26201\",\"GSM 900\",62", "26201"},
        QnwinfoCase{"no_service", "+QNWINFO: No Service\r\n\r\nOK\r\n", 2, "No Service", std::nullopt}),
    case_name<QnwinfoCase>);

TEST(SignalAnswerTest, QcsqAndCsq) {
  auto q = parse::qcsq("AT+QCSQ\r\r\n+QCSQ: \"LTE\",-65,-95,120,-10\r\n\r\nOK\r\n");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->has_service);
  // RSRP is the second number after the technology name, here -95 and not the -65 before it.
  EXPECT_EQ(q->rsrp, -95);
  // NOSERVICE is a valid answer without signal, so the optional is filled and `has_service` is
  // false. Only an answer without the label gives std::nullopt.
  q = parse::qcsq("+QCSQ: \"NOSERVICE\"\r\nOK");
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->has_service);
  EXPECT_EQ(parse::qcsq("OK"), std::nullopt);
  EXPECT_EQ(parse::csq("AT+CSQ\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n"), 23);
  // 99 is handed on as read, and the caller has to treat it as an unknown level.
  EXPECT_EQ(parse::csq("+CSQ: 99,99\r\nOK"), 99);
  EXPECT_EQ(parse::csq("+CSQ: x,99\r\nOK"), std::nullopt);
}

// The same `signal` number goes through the 4G and the 3G mapping, and `status` and `level` are
// separate scales.
struct SignalCase {
  std::string name;
  int signal, status4, level4, status3, level3;
};
class SignalMapTest : public testing::TestWithParam<SignalCase> {};
TEST_P(SignalMapTest, Maps) {
  const auto& c = GetParam();
  EXPECT_EQ(signal_status_4g(c.signal), c.status4);
  EXPECT_EQ(signal_level_4g(c.signal), c.level4);
  EXPECT_EQ(signal_status_3g(c.signal), c.status3);
  EXPECT_EQ(signal_level_3g(c.signal), c.level3);
}
// The rows sit on both sides of the bounds. From 9 to 10 the 3G status rises from 1 to 2, and from
// 31 to 32 it falls to 0. For 4G the value is a magnitude, so larger is weaker: 95 gives status 3
// and level 4, 96 gives 2 and 3, and 116 gives 1 and 1. Zero means no signal in both mappings.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SignalMapTest,
    testing::Values(SignalCase{"none", 0, 0, 0, 0, 0}, SignalCase{"s9", 9, 3, 5, 1, 1}, SignalCase{"s10", 10, 3, 5, 2, 2},
                    SignalCase{"s13", 13, 3, 5, 2, 3}, SignalCase{"s31", 31, 3, 5, 3, 5}, SignalCase{"s32", 32, 3, 5, 0, 0},
                    SignalCase{"rsrp85", 85, 3, 5, 0, 0}, SignalCase{"rsrp95", 95, 3, 4, 0, 0},
                    SignalCase{"rsrp96", 96, 2, 3, 0, 0}, SignalCase{"rsrp110", 110, 2, 2, 0, 0},
                    SignalCase{"rsrp116", 116, 1, 1, 0, 0}),
    case_name<SignalCase>);

// ---- time ----
struct QltsCase {
  std::string name, answer;
  std::optional<DateTime> time;
  int zone;
};
class QltsTest : public testing::TestWithParam<QltsCase> {};
TEST_P(QltsTest, Reads) {
  const auto t = parse::qlts(GetParam().answer);
  ASSERT_EQ(t.has_value(), GetParam().time.has_value());
  if (!t) return;
  EXPECT_EQ(t->time, *GetParam().time);
  EXPECT_EQ(t->zone_hours, GetParam().zone);
}
// The zone arrives in quarter hours and is stored in whole hours: +32 becomes 8, and -14, which is
// -3.5 hours, is cut towards zero to -3. Fields without leading zeros, a month of 13 and a text
// that ends early are refused as a whole, so no half-filled date comes back.
INSTANTIATE_TEST_SUITE_P(
    Answers, QltsTest,
    testing::Values(QltsCase{"east", "AT+QLTS=2\r\r\n+QLTS: \"2024/05/06,07:08:09+32,0\"\r\n\r\nOK\r\n", DateTime{2024, 5, 6, 7, 8, 9}, 8},
                    QltsCase{"west_truncates", "+QLTS: \"2023/12/31,23:59:58-14,1\"\r\nOK", DateTime{2023, 12, 31, 23, 59, 58}, -3},
                    QltsCase{"empty", "+QLTS: \"\"\r\nOK", std::nullopt, 0},
                    QltsCase{"garbled", "+QLTS: \"2024/5/6,7:8:9+32,0\"\r\nOK", std::nullopt, 0},
                    QltsCase{"month_13", "+QLTS: \"2024/13/06,07:08:09+32,0\"\r\nOK", std::nullopt, 0},
                    QltsCase{"cut_short", "+QLTS: \"2024/05/06,07:0", std::nullopt, 0}),
    case_name<QltsCase>);

TEST(NtpAnswerTest, CclkAndQntp) {
  // The two-digit year 24 becomes 2024, and the zone after the time is not applied to it. The
  // extra parentheses keep the commas in the braces from splitting the macro arguments.
  EXPECT_EQ(parse::cclk("AT+CCLK?\r\r\n+CCLK: \"24/05/06,07:08:09+32\"\r\n\r\nOK\r\n"), (DateTime{2024, 5, 6, 7, 8, 9}));
  EXPECT_EQ(parse::cclk("+CCLK: \"24/05/06,07:0"), std::nullopt);
  EXPECT_EQ(parse::qntp_code("\r\n+QNTP: 0,\"2024/05/06,07:08:09+32\"\r\n"), 0);
  EXPECT_EQ(parse::qntp_code("\r\n+QNTP: 565\r\n"), 565);
}

TEST(NetdevctlTest, ContextDigitOfTheConnection) {
  // The wanted value is the second one, returned as a character and not as a number: "3,3,1" gives
  // '3'. When the line ends before it, nothing is returned.
  EXPECT_EQ(parse::qnetdevctl_context("AT+QNETDEVCTL?\r\r\n+QNETDEVCTL: 3,1,1\r\n\r\nOK\r\n"), '1');
  EXPECT_EQ(parse::qnetdevctl_context("+QNETDEVCTL: 3,3,1\r\nOK"), '3');
  EXPECT_EQ(parse::qnetdevctl_context("+QNETDEVCTL: 3"), std::nullopt);
}

TEST(QuotedArgumentTest, RefusesWhatCouldEndTheQuoteOrTheLine) {
  EXPECT_TRUE(safe_quoted_argument("internet.t-mobile"));
  EXPECT_TRUE(safe_quoted_argument("wap@wap"));
  EXPECT_TRUE(safe_quoted_argument(""));
  // The NUL case needs the explicit length 3, because a string_view built from the literal alone
  // would end at the NUL and hold just "a", which is acceptable.
  for (std::string_view bad : std::initializer_list<std::string_view>{"a\"b", "a\rb", "a\nb", std::string_view("a\0b", 3), "a\x1b", "a\x7f"}) {
    EXPECT_FALSE(safe_quoted_argument(bad)) << bad;
  }
}

TEST(ProductTableTest, AtInterfaceByProduct) {
  EXPECT_EQ(at_interface_for_product(0x0191), 2);
  EXPECT_EQ(at_interface_for_product(0x8101), 2);
  EXPECT_EQ(at_interface_for_product(0x0900), 4);
  EXPECT_EQ(at_interface_for_product(0x6026), 3);
  // An id that is not in the table yields no interface rather than a default one.
  EXPECT_EQ(at_interface_for_product(0x0125), std::nullopt);
}

// ---- APN table ----
std::string shipped_table() {
  // If the file cannot be opened the result is an empty string, which then shows up as a wrong
  // table size in the tests below.
  std::ifstream in(RK_APN_TABLE_FILE);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ApnTableTest, ShippedTableHasEveryOperatorCodeOnce) {
  const ApnTable t = ApnTable::parse(shipped_table());
  // Adding or removing an operator code in the table means changing 166 here and in the built-in
  // test below. A rejected count of zero shows that no row was dropped silently.
  EXPECT_EQ(t.size(), 166u);
  EXPECT_EQ(t.rejected(), 0u);
  struct Row {
    const char* code;
    const char* apn;
    const char* user;
  };
  for (const Row& r : {Row{"46001", "3gnet", ""}, Row{"31148", "hologram2", ""}, Row{"31128", "vzwinternet", ""},
                       Row{"31041", "nxtgenphone", ""}, Row{"46011", "CTNET", ""}, Row{"25002", "internet", "gdata"},
                       Row{"25506", "internet", ""}, Row{"21401", "airtelwap.es", "wap@wap"}}) {
    const auto e = t.find(r.code);
    ASSERT_TRUE(e) << r.code;
    EXPECT_EQ(e->apn, r.apn) << r.code;
    EXPECT_EQ(e->user, r.user) << r.code;
  }
  EXPECT_EQ(t.find("311480")->apn, "hologram2");  // only the first five characters count
  EXPECT_FALSE(t.find("99999"));
}

// The program carries its table: no data file has to be installed next to it on the board.
TEST(ApnTableTest, BuiltInTableNeedsNoFileOnTheBoard) {
  // An empty path selects the table compiled into the program.
  set_apn_table_file("");
  EXPECT_EQ(apn_table().size(), 166u);
  EXPECT_EQ(apn_table().apn_of("31148"), "hologram2");
  EXPECT_EQ(apn_table().size(), ApnTable::parse(shipped_table()).size());

  // A path that cannot be read gives an empty table and does not fall back to the built-in one.
  // The path outlives the test, so it is set back to empty afterwards.
  set_apn_table_file("/nonexistent/apn_table.csv");
  EXPECT_EQ(apn_table().size(), 0u);
  set_apn_table_file("");
  EXPECT_EQ(apn_table().size(), 166u);
}

// Two codes survive, 12345 and 45678. Four are rejected: 1234 is too short, 23456 has a quote in
// its APN, 34567 lacks the password field, and 4567x is not numeric. The last row shows that codes
// sharing a row are judged one by one.
TEST(ApnTableTest, MalformedRowsAreSkipped) {
  const ApnTable t = ApnTable::parse(
      "# comment\n"
      "12345;good;;\n"
      "1234;short code;;\n"
      "23456;bad\"quote;;\n"
      "34567;apn;user\n"
      "45678 4567x;two;u;p\r\n");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.rejected(), 4u);
  // The row ends in "\r\n", so this also checks that the carriage return does not become part of
  // the password.
  EXPECT_EQ(t.find("45678")->password, "p");
}

}  // namespace
}  // namespace rk::modem
