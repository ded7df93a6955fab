// The GPS dialogues against a scripted module on the virtual clock: the commands that go
// out (written from the module's AT manual, not from the program's tables), what lands in
// the statistics and the customer block, and the result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rk_4g_internal.h"
#include "rk_clock.h"
#include "rk_gps.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_test_at_module.h"
#include "rk_test_board.h"

namespace {

using Reads = std::vector<std::string>;

// The shared scripted module (rk_test_at_module.h) answering the GNSS, assistance-data and
// module HTTP commands of a receiver with fresh data and a fix.
class GnssModule : public rk::test::ScriptedAtModule {
 public:
  // The keys passed to on() match the beginning of a command: AT+QHTTPURL= answers
  // AT+QHTTPURL=31,80. A later on() with the same key replaces the answer, which is how the tests
  // below turn this healthy module into a failing one.
  GnssModule() {
    on("AT+QGPSXTRA?", {"+QGPSXTRA: 1\r\n\r\nOK"});
    // Two days before the fixture's clock, so the data counts as fresh and no download starts
    // unless a test calls stale().
    on("AT+QGPSXTRADATA?", {"+QGPSXTRADATA: 10080,\"2024/05/05,00:00:00\"\r\n\r\nOK"});
    // Context 3 is reported with an empty APN, so a dialogue that uses this context has to
    // configure it first.
    on("AT+QICSGP=3", {"+QICSGP: 1,\"\",\"\",\"\",0\r\n\r\nOK"});
    on("AT+QHTTPURL=", {"CONNECT"});
    // Each string is one read: the OK only accepts the command, and the result line follows in a
    // later read. A dialogue that stopped at the OK would miss the HTTP status in the second
    // place.
    on("AT+QHTTPGET=", {"OK", "+QHTTPGET: 0,200,5120"});
    on("AT+QHTTPREADFILE=", {"OK", "+QHTTPREADFILE: 0"});
    on("AT+QGPSLOC?", {"+QGPSLOC: 061951.000,3150.7223N,11711.9234E,0.7,62.2,2,0.00,0.0,0.0,110513,09\r\n\r\nOK"});
  }
};

// Outlives the single test, so SetUp puts it back to 0; otherwise a stop requested in one test
// would end the dialogues of the next.
int g_stop = 0;
int stop_check() { return g_stop; }

// 31 characters long, which is the length the dialogue must announce in AT+QHTTPURL=31,80 before
// it writes the address itself.
constexpr const char* kUrl = "http://127.0.0.1:8080/xtra2.bin";

class GpsTest : public rk::test::BoardRootTest {
 protected:
  // The task only carries pointers, so the dialogues write straight into this fixture's param and
  // stats, where the tests read the results.
  void SetUp() override {
    board.write("/misc/provision.conf", std::string("gps_xtra_url = ") + kUrl + "\n");
    rk::http_modem::install_at_io(&module);
    g_stop = 0;
    task.disconnectCheck = stop_check;
    task.customerParam = &param;
    task.statisticsParam = &stats;
    // The version text selects the dialogue; with an unknown or empty one the GPS calls send
    // nothing.
    std::strcpy(stats.ModuleVersion, "EG91EXGAR08A05M1G");
    std::strcpy(stats.ApnGPRS, "hologram");
    std::strcpy(stats.ApnUsername, "user1");
    std::strcpy(stats.ApnPassword, "pw-secret");
    // With this flag at 0 both app entry points return 0 without any AT traffic.
    param.GPSFlag = 1;
    rk::log::reset_for_tests();
    rk_log_level_set(RK_LOG_DEBUG);
    rk::log::set_console_writer([this](std::string_view t) { console += t; });
  }
  // The AT port points at the module member and the log writer captures this, so both are unhooked
  // before the fixture's members are destroyed.
  void TearDown() override {
    rk::http_modem::install_at_io(nullptr);
    rk::log::set_console_writer(nullptr);
  }
  // Seven days, or 604800 s, before the fixture's clock and so past the five-day limit of 432000
  // s: the next map update has to download.
  void stale() { module.on("AT+QGPSXTRADATA?", {"+QGPSXTRADATA: 10080,\"2024/04/30,00:00:00\"\r\n\r\nOK"}); }

  // 2024-05-07 00:00:00 UTC on the camera's clock.
  rk::platform::VirtualClock vclock{{1715040000, 0}};
  // Declared after vclock because it takes it by reference: members are built in this order and
  // destroyed in reverse.
  rk::platform::ScopedClock scoped{vclock};
  GnssModule module;
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  std::string console;
};

// The last two commands of a map update that gets as far as the receiver. Failure tests look for
// AT+QGPS=1 to tell whether it was started.
const std::vector<std::string> kReceiverStart = {"AT+QGPSCFG=\"outport\",\"uartdebug\"", "AT+QGPS=1"};

// Takes the first list by value, so it can be extended and returned while the shared lists stay
// unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// From 5 May to 7 May is 2 x 86400 = 172800 s, within the limit, so the dialogue goes from the
// date query straight to the receiver and leaves the update flag at 0.
TEST_F(GpsTest, FreshDataOnlyStartsTheReceiver) {
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(module.written, concat({"AT+QGPSXTRA?", "AT+QGPSXTRADATA?"}, kReceiverStart));
  EXPECT_EQ(param.GPSMapeUpdateFlag, 0);
  EXPECT_NE(console.find("diffSec:172800"), std::string::npos);
}

// The whole command list is compared, so order counts as well: the context is set up and activated
// before the address is sent, closed once the file is in the module's RAM, and the time is
// injected ahead of the data.
TEST_F(GpsTest, StaleDataIsDownloadedAndInjectedWithTheServiceDate) {
  stale();
  ASSERT_EQ(app_gps_map_update(&task), 0);
  const std::vector<std::string> download = {
      "AT+QGPSXTRA?",
      "AT+QGPSXTRADATA?",
      "AT+QFDEL=\"RAM:*\"",
      "AT+QHTTPCFG=\"contextid\",1",
      "AT+QHTTPCFG=\"requestheader\",0",
      "AT+QHTTPCFG=\"responseheader\",0",
      "AT+QICSGP=1,1,\"hologram\",\"user1\",\"pw-secret\",1",
      "AT+QIACT=1",
      "AT+QHTTPURL=31,80",
      kUrl,
      "AT+QHTTPGET=80",
      "AT+QHTTPREADFILE=\"RAM:xtra2.bin\",80",
      "AT+QIDEACT=1",
      "AT+QGPSXTRATIME=0,\"2024/05/07,00:00:00\",1,1,5",
      "AT+QGPSXTRADATA=\"RAM:xtra2.bin\"",
  };
  EXPECT_EQ(module.written, concat(download, kReceiverStart));
  EXPECT_EQ(param.GPSMapeUpdateFlag, 1);
  // The date comes from the camera's clock and is the same one sent in AT+QGPSXTRATIME.
  EXPECT_EQ(stats.ServiceDate.Year, 2024);
  EXPECT_EQ(stats.ServiceDate.Day, 7);
  // The password does go out in AT+QICSGP, so this shows that the log leaves it out, not that it
  // was never used.
  EXPECT_EQ(console.find("pw-secret"), std::string::npos) << "the APN password reached the log";
}

TEST_F(GpsTest, AssistanceOffIsSwitchedOnFirst) {
  module.on("AT+QGPSXTRA?", {"+QGPSXTRA: 0\r\n\r\nOK"});
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(module.written, concat({"AT+QGPSXTRA?", "AT+QGPSXTRA=1", "AT+QGPSXTRADATA?"}, kReceiverStart));
}

// One row of the age check: the time the module reports, the caller's reference time, and the
// flag, reference day and log text expected afterwards.
struct AgeCase {
  const char* name;
  const char* injected;  // as the module writes it
  RkHttpTime reference;
  uint8_t sim_marker;
  uint8_t flag;
  int reference_day_after;
  const char* diff_log;
};
class AgeCheck : public GpsTest, public ::testing::WithParamInterface<AgeCase> {};
// The flag starts at 7, a value the check never yields, so a call that forgot to write it would
// fail. The expected log texts end in a dash, which pins the number to its last digit.
TEST_P(AgeCheck, FlagAndReference) {
  const AgeCase& c = GetParam();
  module.on("AT+QGPSXTRADATA?", {std::string("+QGPSXTRADATA: 10080,\"") + c.injected + "\"\r\n\r\nOK"});
  stats.SimServiceFlag = c.sim_marker;
  RkHttpTime reference = c.reference;
  uint8_t flag = 7;
  ASSERT_EQ(rk_4G_gps_Isupdate(&task, &flag, &reference, 5), 0);
  EXPECT_EQ(flag, c.flag);
  EXPECT_EQ(reference.Day, c.reference_day_after);
  EXPECT_NE(console.find(c.diff_log), std::string::npos) << console;
}
// The limit is 5 x 86400 = 432000 s: six days (518400) is outdated, exactly five is not, and a
// reference before the injection (-1) is. With marker 2 the caller's 2030 date is replaced by the
// day after the injection. Day 15 gives 16 and 86400 s, but day 28 wraps to day 1 of the same
// month, 27 days back, so -2332800 s counts as outdated.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgeCheck,
    ::testing::Values(
        AgeCase{"six_days", "2024/05/01,00:00:00", {2024, 5, 7, 0, 0, 0}, 0, 1, 7, "diffSec:518400-"},
        AgeCase{"exactly_five_days", "2024/05/01,00:00:00", {2024, 5, 6, 0, 0, 0}, 0, 0, 6, "diffSec:432000-"},
        AgeCase{"reference_before_injection", "2024/05/01,00:00:01", {2024, 5, 1, 0, 0, 0}, 0, 1, 1, "diffSec:-1-"},
        AgeCase{"no_data_service_day_15", "2024/05/15,10:00:00", {2030, 1, 1, 0, 0, 0}, 2, 0, 16, "diffSec:86400-"},
        AgeCase{"no_data_service_day_28", "2024/05/28,10:00:00", {2030, 1, 1, 0, 0, 0}, 2, 1, 1, "diffSec:-2332800-"}),
    [](const auto& named) { return std::string(named.param.name); });

// An OK without a time line ends the check with a plain AT and its own result code. The map update
// folds that code into kRkGpsMapUpdateFailed and leaves the receiver off.
TEST_F(GpsTest, DataAnswerWithoutATimeEndsWithAtAndNoInjectionTime) {
  module.on("AT+QGPSXTRADATA?", {"OK"});
  uint8_t flag = 0;
  RkHttpTime now{2024, 5, 7, 0, 0, 0};
  EXPECT_EQ(rk_4G_gps_Isupdate(&task, &flag, &now, 5), kRkGpsNoInjectionTime);
  EXPECT_EQ(module.written, (std::vector<std::string>{"AT+QGPSXTRA?", "AT+QGPSXTRADATA?", "AT"}));
  EXPECT_EQ(app_gps_map_update(&task), kRkGpsMapUpdateFailed);
  EXPECT_EQ(module.count("AT+QGPS=1"), 0);
}

// The time is there but the closing OK never comes. This ends on the read budget too, yet without
// the "Init timeout" message that a silent module causes.
TEST_F(GpsTest, DataQueryWithoutOkGivesUpAfterTenFurtherReads) {
  module.on("AT+QGPSXTRADATA?", {"+QGPSXTRADATA: 10080,\"2024/05/05,00:00:00\""});
  uint8_t flag = 0;
  RkHttpTime now{2024, 5, 7, 0, 0, 0};
  EXPECT_EQ(rk_4G_gps_Isupdate(&task, &flag, &now, 5), kRkGpsReadBudget);
  EXPECT_EQ(console.find("Init timeout"), std::string::npos);
}

TEST_F(GpsTest, SilentModuleUsesUpTheReadBudget) {
  // An empty list means that no read ever brings anything. The query is not sent again: it stays
  // the only command written.
  module.on("AT+QGPSXTRA?", {});
  EXPECT_EQ(app_gps_map_update(&task), kRkGpsMapUpdateFailed);
  EXPECT_NE(console.find("[ERROR]Init timeout, enATcmdType=2"), std::string::npos);
  EXPECT_EQ(module.written, (std::vector<std::string>{"AT+QGPSXTRA?"}));
}

// Context 3 is queried before it is set. The query and the setting share their beginning, so the
// comma in "AT+QICSGP=3," is what tells them apart when counting.
TEST_F(GpsTest, VerizonConfiguresContextThreeOnlyWhenItIsEmpty) {
  stale();
  std::strcpy(stats.ApnGPRS, "vzwinternet");
  std::strcpy(stats.ApnPassword, "");
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(module.count("AT+QHTTPCFG=\"contextid\",3"), 1);
  EXPECT_EQ(module.count("AT+QICSGP=3,1,\"vzwinternet\",\"user1\",\"\",1"), 1);
  EXPECT_EQ(module.count("AT+QIACT=3"), 1);
  EXPECT_EQ(module.count("AT+QIDEACT=3"), 1);

  // The written list grows over the whole test, so it is emptied before the second update is
  // counted.
  module.written.clear();
  module.on("AT+QICSGP=3", {"+QICSGP: 1,\"vzwinternet\",\"\",\"\",1\r\n\r\nOK"});
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(module.count("AT+QICSGP=3,"), 0);
  const auto at = std::find(module.written.begin(), module.written.end(), "AT+QICSGP=3");
  ASSERT_NE(at, module.written.end());
  // With the APN already in place a plain AT takes the place of the setting command.
  EXPECT_EQ(*(at + 1), "AT");
}

// The quote would close the APN argument and the line break would start a command of its own. The
// context setting is left out as a whole, and the update still ends with 0.
TEST_F(GpsTest, ApnThatCouldEndItsQuoteNeverReachesTheModule) {
  stale();
  std::strcpy(stats.ApnGPRS, "evil\",\"x\r\nAT+QPOWD");
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(module.count("AT+QICSGP="), 0);
  EXPECT_EQ(module.count("AT+QPOWD"), 0);
}

// An activation that keeps failing is a hard failure: after the sixth try nothing is downloaded
// and the receiver stays off, unlike the download failures below.
TEST_F(GpsTest, SixFailedActivationsStopTheMapUpdateBeforeTheReceiver) {
  stale();
  module.on("AT+QIACT=", {"ERROR"});
  EXPECT_EQ(app_gps_map_update(&task), kRkGpsMapUpdateFailed);
  EXPECT_EQ(module.count("AT+QIACT=1"), 6);
  EXPECT_NE(console.find("[ERROR]GPS AT+QIACT over try 6 times"), std::string::npos);
  EXPECT_EQ(module.count("AT+QHTTPURL="), 0);
  EXPECT_EQ(module.count("AT+QGPS=1"), 0);
}

// The command whose answer is replaced, the reads it then gives and the error line expected in the
// log.
struct SoftFailureCase {
  const char* name;
  const char* command;
  Reads reads;
  const char* log;
};
class SoftDownloadFailure : public GpsTest, public ::testing::WithParamInterface<SoftFailureCase> {};
// Once the context is active, a failed transfer does not fail the update: the context is closed
// once, neither time nor data is injected, and the receiver starts with what it has.
TEST_P(SoftDownloadFailure, ClosesTheContextInjectsNothingAndStartsTheReceiver) {
  stale();
  module.on(GetParam().command, GetParam().reads);
  ASSERT_EQ(app_gps_map_update(&task), 0);
  EXPECT_NE(console.find(GetParam().log), std::string::npos);
  EXPECT_EQ(module.count("AT+QIDEACT=1"), 1);
  EXPECT_EQ(module.count("AT+QGPSXTRATIME="), 0);
  EXPECT_EQ(module.count("AT+QGPSXTRADATA=\"RAM:xtra2.bin\""), 0);
  // Stops the test here if fewer than two commands were written, since end() - 2 would then point
  // before the list.
  ASSERT_GE(module.written.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(module.written.end() - 2, module.written.end()), kReceiverStart);
}
INSTANTIATE_TEST_SUITE_P(Cases, SoftDownloadFailure,
                         ::testing::Values(SoftFailureCase{"get_never_answers", "AT+QHTTPGET=", {"OK"}, "[ERROR]GPS QHTTPGET time out"},
                                           SoftFailureCase{"get_404", "AT+QHTTPGET=", {"OK", "+QHTTPGET: 0,404,0"}, "[ERROR]GPS QHTTPGET failed"},
                                           SoftFailureCase{"read_702", "AT+QHTTPREADFILE=", {"OK", "+QHTTPREADFILE: 702"},
                                                           "[ERROR]GPS +QHTTPREADFILE: 702"}),
                         [](const auto& named) { return std::string(named.param.name); });

// Replaces the file written in SetUp before the update reads it. A refused address fails the whole
// update, whereas a failed transfer does not.
TEST_F(GpsTest, UnsafeXtraAddressIsNotSent) {
  stale();
  board.write("/misc/provision.conf", "gps_xtra_url = http://host/x\"AT\n");
  EXPECT_EQ(app_gps_map_update(&task), kRkGpsMapUpdateFailed);
  EXPECT_EQ(module.count("AT+QHTTPURL="), 0);
}

// The fraction of a minute becomes seconds with two decimals, cut and not rounded: 0.7223 x 60 =
// 43.338 is stored as 4333, and 0.9234 x 60 = 55.404 as 5540. A stored fix also sets the failure
// count back to 0.
TEST_F(GpsTest, FixIsStoredConvertedInBothBlocksAndTheReceiverStopped) {
  stats.GpsFailCnt = 3;
  ASSERT_EQ(app_gps_info_get(&task), 0);
  EXPECT_EQ(module.written, (std::vector<std::string>{"AT+QGPSLOC?", "AT+QGPSEND"}));
  EXPECT_STREQ(stats.Latitude, "3150.4333N");
  EXPECT_STREQ(param.Latitude, "3150.4333N");
  EXPECT_STREQ(stats.Longitude, "11711.5540E");
  EXPECT_STREQ(param.Longitude, "11711.5540E");
  EXPECT_EQ(stats.GpsFailCnt, 0);
}

TEST_F(GpsTest, SouthernWesternFixAfterTwoNoFixAnswers) {
  // One list per query: the error and the all-zero position both count as no fix, so the search
  // asks a third time.
  module.exact_turns("AT+QGPSLOC?", {
      {"+CME ERROR: 516"},
      {"+QGPSLOC: 000000.0,0.00000,0.00000,0,0,0,0,0,0,0,0\r\n\r\nOK"},
      {"+QGPSLOC: 010203.000,3352.1234S,07400.5000W,1.1,12.0,3,0.00,0.0,0.0,070524,07\r\n\r\nOK"}});
  ASSERT_EQ(rk_4G_gps_search_result(&task), 0);
  EXPECT_EQ(module.count("AT+QGPSLOC?"), 3);
  // 0.1234 x 60 = 7.404 s is stored as 0740: the leading zero has to stay, or the text would read
  // as 74 seconds.
  EXPECT_STREQ(stats.Latitude, "3352.0740S");
  EXPECT_STREQ(param.Latitude, "3352.0740S");
  EXPECT_STREQ(stats.Longitude, "07400.3000W");
  EXPECT_STREQ(param.Longitude, "07400.3000W");
  EXPECT_EQ(stats.GpsTimeoutCnt, 0);
}

// The time-out count goes from 4 to 5 while the failure count is cleared. The last known position
// is kept, and the receiver is stopped as after a fix.
TEST_F(GpsTest, ElevenNoFixAnswersEndTheSearchAsATimeout) {
  module.on("AT+QGPSLOC?", {"+CME ERROR: 516"});
  stats.GpsTimeoutCnt = 4;
  stats.GpsFailCnt = 2;
  std::strcpy(param.Latitude, "1111.1111N");
  ASSERT_EQ(app_gps_info_get(&task), 0);
  EXPECT_EQ(module.count("AT+QGPSLOC?"), 11);
  EXPECT_EQ(module.written.back(), "AT+QGPSEND");
  EXPECT_EQ(stats.GpsTimeoutCnt, 5);
  EXPECT_EQ(stats.GpsFailCnt, 0);  // a time-out is not a failure
  EXPECT_STREQ(param.Latitude, "1111.1111N");
  EXPECT_NE(console.find("[ERROR] GPS timeout"), std::string::npos);
}

class RefusedFix : public GpsTest, public ::testing::WithParamInterface<const char*> {};
// The answer counts as a fix but one of its texts is unusable. One field is preset in each block
// to show that neither is touched; the search still ends with 0 and stops the receiver.
TEST_P(RefusedFix, LeavesBothBlocksUnchanged) {
  module.on("AT+QGPSLOC?", {std::string("+QGPSLOC: 061951.000,") + GetParam() + ",0.7,62.2,2\r\n\r\nOK"});
  std::strcpy(stats.Latitude, "1111.1111N");
  std::strcpy(param.Longitude, "02222.2222E");
  ASSERT_EQ(rk_4G_gps_search_result(&task), 0);
  EXPECT_STREQ(stats.Latitude, "1111.1111N");
  EXPECT_STREQ(param.Longitude, "02222.2222E");
  EXPECT_EQ(module.written.back(), "AT+QGPSEND");
}
// The second and fourth rows pair a good latitude with a bad longitude, so the latitude must not
// be stored on its own.
INSTANTIATE_TEST_SUITE_P(Fixes, RefusedFix,
                         ::testing::Values("9150.7223N,11711.9234E", "3150.7223N,11711.9234Q",
                                           "3150.7223123456789N,11711.9234E", "3150.7223N,1171x.9234E"));

// The stop check is asked before the first command, so nothing is written. The app call hides the
// stop behind a 0, and only the failure count shows it.
TEST_F(GpsTest, StopRequestEndsEveryOperationAndCountsAsAFailure) {
  g_stop = 1;
  RkHttpTime now{2024, 5, 7, 0, 0, 0};
  uint8_t flag = 0;
  EXPECT_EQ(rk_4G_gps_Isupdate(&task, &flag, &now, 5), kRkGpsStopped);
  EXPECT_EQ(rk_4G_gps_search(&task, &now), kRkGpsStopped);
  EXPECT_EQ(rk_4G_gps_preconfig(&task), kRkGpsStopped);
  EXPECT_EQ(rk_4G_gps_search_result(&task), kRkGpsStopped);
  EXPECT_TRUE(module.written.empty());
  ASSERT_EQ(app_gps_info_get(&task), 0);
  EXPECT_EQ(stats.GpsFailCnt, 1);
}

class Family : public GpsTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};
// Both calls return 0 for unknown modules as well, so only the traffic and the stored position
// tell the two groups apart. The stale data makes the known families go through the whole
// download.
TEST_P(Family, KnownFamiliesSpeakTheSameDialogueOthersNothing) {
  std::strcpy(stats.ModuleVersion, GetParam().first);
  stale();
  ASSERT_EQ(app_gps_map_update(&task), 0);
  ASSERT_EQ(app_gps_info_get(&task), 0);
  if (GetParam().second) {
    EXPECT_EQ(module.count("AT+QGPSXTRATIME="), 1);
    EXPECT_EQ(module.count("AT+QGPS=1"), 1);
    EXPECT_STREQ(param.Latitude, "3150.4333N");
  } else {
    EXPECT_TRUE(module.written.empty());
    EXPECT_STREQ(param.Latitude, "");
  }
}
INSTANTIATE_TEST_SUITE_P(Versions, Family,
                         ::testing::Values(std::make_pair("EG915GEUGDR01A02M08", true), std::make_pair("EG91EXGAR08A05M1G", true),
                                           std::make_pair("EG95EXGAR08A07M1G", true), std::make_pair("EG915QNALCR04A06M16", true),
                                           std::make_pair("BG96MAR02A07M1G", false),
                                           std::make_pair("", false)));

TEST_F(GpsTest, MissingPointersAreRefused) {
  RkHttpTime now{};
  uint8_t flag = 0;
  EXPECT_EQ(rk_4G_gps_Isupdate(&task, &flag, nullptr, 5), kRkGpsMissing);
  EXPECT_NE(console.find("pointer[pNowTime] is NULL"), std::string::npos);
  EXPECT_EQ(rk_4G_gps_search(&task, nullptr), kRkGpsMissing);
  task.disconnectCheck = nullptr;
  EXPECT_EQ(rk_4G_gps_preconfig(&task), kRkGpsMissing);
  EXPECT_NE(console.find("pointer[pfnParam->pfn_AT_instruction_exit] is NULL"), std::string::npos);
  // Put back so that the missing statistics pointer is the only fault in the next two calls.
  task.disconnectCheck = stop_check;
  task.statisticsParam = nullptr;
  EXPECT_EQ(rk_4G_gps_search_result(&task), kRkGpsMissing);
  EXPECT_EQ(rk_4G_gps_Isupdate(&task, &flag, &now, 5), kRkGpsMissing);
  EXPECT_TRUE(module.written.empty());
}

TEST_F(GpsTest, GpsOffDoesNothing) {
  param.GPSFlag = 0;
  // Preset to show that the update clears an old flag even when GPS is off.
  param.GPSMapeUpdateFlag = 1;
  EXPECT_EQ(app_gps_map_update(&task), 0);
  EXPECT_EQ(app_gps_info_get(&task), 0);
  EXPECT_EQ(param.GPSMapeUpdateFlag, 0);
  EXPECT_TRUE(module.written.empty());
}

struct AntiTheftCase {
  int poweron_type;
  uint8_t gps_flag, alarm;
  bool searches;
};
class AntiTheft : public GpsTest, public ::testing::WithParamInterface<AntiTheftCase> {};
// The module's data is fresh, so a map update shows itself by a single AT+QGPS=1. The result is 0
// either way.
TEST_P(AntiTheft, MapUpdateOnlyWhereTheWakeCallsForIt) {
  param.GPSFlag = GetParam().gps_flag;
  param.GPSalarm = GetParam().alarm;
  EXPECT_EQ(rk::gps::anti_theft(&task, GetParam().poweron_type), 0);
  EXPECT_EQ(module.count("AT+QGPS=1"), GetParam().searches ? 1 : 0);
}
// With alarm 1 the wakes 5 and 2 lead to an update; with alarm 2 only 8 and 10 do among these
// rows. GPSFlag 0 rules it out whatever the wake.
INSTANTIATE_TEST_SUITE_P(Wakes, AntiTheft,
                         ::testing::Values(AntiTheftCase{8, 1, 2, true}, AntiTheftCase{10, 1, 2, true},
                                           AntiTheftCase{5, 1, 2, false}, AntiTheftCase{2, 1, 2, false},
                                           AntiTheftCase{5, 1, 1, true}, AntiTheftCase{2, 1, 1, true},
                                           AntiTheftCase{8, 0, 1, false}));

TEST(InfoUpgradeCheck, ResetModeUnlessAlarmOffInRealTimeMode) {
  struct Case {
    uint8_t gps, alarm, gprs_mode, flag;
  };
  // The flag starts at 9, so each row proves that it is written. It becomes 0 for alarm 2 with
  // GprsMode 1 and for GPS off, and 1 for the other two rows.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{1, 2, 0, 1}, Case{1, 2, 1, 0}, Case{0, 1, 0, 0}}) {
    RkHttpCustomerParam p{};
    p.GPSFlag = c.gps;
    p.GPSalarm = c.alarm;
    p.GprsMode = c.gprs_mode;
    p.GPSEnterResetModeFlag = 9;
    EXPECT_EQ(app_gps_infoupgrade_check(&p), 0);
    // The casts make the values print as numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(p.GPSEnterResetModeFlag, c.flag) << int(c.gps) << int(c.alarm) << int(c.gprs_mode);
  }
  EXPECT_EQ(app_gps_infoupgrade_check(nullptr), -1);
}

}  // namespace
