// The trailcam-http modem dialogues against a scripted module on the virtual clock: what
// goes out, what is stored, the result codes and the bounds of every wait.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

#include "rk_4g_internal.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_test_at_module.h"
#include "rk_test_board.h"

namespace rk::http_modem {
namespace {

using Reads = rk::test::ScriptedAtModule::Reads;

// The shared scripted module (rk_test_at_module.h) answering an EG91 with a camera SIM that
// registers on LTE; a test changes an answer with exact() or takes over with the hook.
class ScriptedModule : public rk::test::ScriptedAtModule {
 public:
  // The default answers let each step succeed at once. A test replaces just the one it is about,
  // and the rest of the dialogue runs on.
  ScriptedModule() {
    exact("ATE1", {"OK"});
    exact("AT+GSN", {"866123045678901\r\n\r\nOK"});
    exact("ATI", {"Quectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK"});
    exact("AT+QGMR", {"EG91EXGAR08A05M1G_01.001.01.001\r\n\r\nOK"});
    // The second value tells whether a card is inserted; the test for an absent SIM sets it to 0.
    exact("AT+QSIMSTAT?", {"+QSIMSTAT: 0,1\r\n\r\nOK"});
    exact("AT+CPIN?", {"+CPIN: READY\r\n\r\nOK"});
    exact("AT+QCCID", {"+QCCID: 89014103211118510720\r\n\r\nOK"});
    exact("AT+QGPSXTRA?", {"+QGPSXTRA: 1\r\n\r\nOK"});
    exact("AT+CIMI", {"234150000000000\r\n\r\nOK"});
    // The second value is the registration state: 1 is registered at home, 5 registered while
    // roaming, 2 still searching.
    exact("AT+CGREG?", {"+CGREG: 0,1\r\n\r\nOK"});
    exact("AT+QNWINFO", {"+QNWINFO: \"FDD LTE\",\"23415\",\"LTE BAND 20\",6300\r\n\r\nOK"});
    exact("AT+COPS?", {"+COPS: 0,0,\"vodafone UK\",7\r\n\r\nOK"});
    exact("AT+QCSQ", {"+QCSQ: \"LTE\",-65,-95,120,-10\r\n\r\nOK"});
    exact("AT+CSQ", {"+CSQ: 23,99\r\n\r\nOK"});
    // Not connected yet, so the network set-up has to send its own connect command.
    exact("AT+QNETDEVCTL?", {"+QNETDEVCTL: 0,0,0\r\n\r\nOK"});
    exact("AT+QICSGP=1", {"+QICSGP: 1,\"ims\",\"\",\"\",0\r\n\r\nOK"});
  }
};

int g_stop = 0;
int stop_check() { return g_stop; }

class DialogueTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    install_at_io(&module);
    // The dialogues keep state between calls, such as the signal, the network generation and the
    // operator code already seen. Left over from another test, that code would make a partial
    // initialisation refuse the SIM.
    reset_state_for_tests();
    g_stop = 0;
    task.disconnectCheck = stop_check;
    task.customerParam = &param;
    task.statisticsParam = &stats;
    std::strcpy(stats.ModuleVersion, "EG91EXGAR08A05M1G");
    rk::log::reset_for_tests();
    rk_log_level_set(RK_LOG_DEBUG);
    rk::log::set_console_writer([this](std::string_view t) { console += t; });
  }
  // The port and the log writer point into this fixture, so they are unhooked before its members
  // go.
  void TearDown() override {
    install_at_io(nullptr);
    rk::log::set_console_writer(nullptr);
  }
  // Measured on the virtual clock, so waits of minutes can be checked without taking that long.
  int64_t elapsed_ms() const { return rk::platform::clock().monotonic_ms() - start_ms; }

  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  // Must follow scoped: members are initialised in this order, and before it the real clock would
  // be read.
  int64_t start_ms = rk::platform::clock().monotonic_ms();
  ScriptedModule module;
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  std::string console;
};

// The network task and the file-send thread both talk to the AT port: a dialogue started on
// one thread waits while another thread's dialogue holds the port (two at once read each
// other's answers and neither ends); the same thread may nest a smaller dialogue.
TEST(PortExclusion, ASecondThreadsDialogueWaitsForTheFirstToEnd) {
  RkNetTask task{};
  // Held in an optional so that reset() can end the dialogue at a chosen point of the test.
  std::optional<TaskPort> first(std::in_place, &task);
  std::optional<TaskPort> nested(std::in_place, &task);  // would deadlock if the thread could not nest
  std::atomic<bool> entered{false};
  std::thread other([&] {
    TaskPort second(&task);
    entered = true;
  });
  // A real sleep, as no virtual clock is installed here: it gives the other thread time to reach
  // the port and wait there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "a second dialogue got the port while the first held it";
  // The outer dialogue ends first on purpose: the port stays taken until the last of the nested
  // holders has gone.
  first.reset();
  EXPECT_FALSE(entered.load()) << "the nested dialogue still holds the port";
  nested.reset();
  // Waits for the thread to finish, so the check below cannot run before the flag is set.
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST_F(DialogueTest, Eg915gWakeRegistersAndConnectsTheUsbNetwork) {
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  // This number leads to the APN vzwinternet, while the default one leads to pp.vodafone.co.uk.
  module.exact("AT+CIMI", {"311480123456789\r\n\r\nOK"});
  module.exact("AT+CGREG?", {"+CGREG: 2,5\r\n\r\nOK"});
  module.exact("AT+QICSGP=1", {"+QICSGP: 1,\"ims\",\"\",\"\",0\r\n\r\nOK"});
  ASSERT_EQ(rk_4g_module_part_init(&task), 0);
  EXPECT_STREQ(stats.SimID, "89014103211118510720");
  ASSERT_EQ(rk_4g_sim_register_net(&task), 0);
  EXPECT_STREQ(stats.ApnGPRS, "vzwinternet");
  EXPECT_STREQ(stats.ServiceProvider, "vodafone UK");
  EXPECT_EQ(rk_4G_net_generation_get(), 4);
  // On LTE the signal is the size of the third QCSQ value: -95 is reported as 95.
  EXPECT_EQ(rk_4G_signal_get(), 95);
  EXPECT_TRUE(module.sent("AT+CGDCONT=1,\"IPV4V6\",\"\""));
  ASSERT_EQ(rk_4g_usb_net_cfg(&task), 0);
  EXPECT_TRUE(module.sent("AT+QNETDEVCTL=3,1,1"));
  EXPECT_FALSE(module.sent("AT+QLWCFG=\"urc\",0"));  // an EG91 command
}

// The state is asked first; the answer 3,1,1 is already what the connect command would bring
// about.
TEST_F(DialogueTest, Eg915gWithAConnectedNetworkDeviceSendsNoSecondConnect) {
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  module.exact("AT+QNETDEVCTL?", {"+QNETDEVCTL: 3,1,1\r\n\r\nOK"});
  EXPECT_EQ(rk_4g_usb_net_cfg(&task), 0);
  EXPECT_FALSE(module.sent("AT+QNETDEVCTL=3,1,1"));
}

TEST_F(DialogueTest, Eg91FullInitialisationStoresIdentityAndSetsTheApn) {
  int gsn = 0;
  // The hook sees each command before the scripted answers do. Returning nullopt passes the
  // command on to them, so only the first AT+GSN differs.
  module.hook = [&](const std::string& cmd, int) -> std::optional<Reads> {
    // The IMEI is taken only when two reads agree: the first answer is garbled.
    if (cmd == "AT+GSN" && ++gsn == 1) return Reads{"86612304\r\n\r\nOK"};
    return std::nullopt;
  };
  ASSERT_EQ(rk_4g_module_complete_init(&task), 0);
  EXPECT_STREQ(stats.IMEI, "866123045678901");
  // One garbled read, one good read and a second good one that confirms it.
  EXPECT_EQ(module.count_exact("AT+GSN"), 3);
  EXPECT_STREQ(stats.ModuleVersion, "EG91EXGAR08A05M1G");
  EXPECT_STREQ(stats.SimID, "89014103211118510720");
  EXPECT_STREQ(stats.ApnGPRS, "pp.vodafone.co.uk");
  EXPECT_EQ(stats.SimServiceFlag, 0);
  // The start-up setting has to be sent before the SIM's operator number is read.
  EXPECT_LT(module.index_of("AT+QLWCFG=\"startup\",0"), module.index_of("AT+CIMI"));
  EXPECT_GE(module.index_of("AT+CGDCONT=1,\"IPV4V6\""), 0);
}

TEST_F(DialogueTest, CameraOwnSimPassesTheFullThenThePartialInitialisation) {
  // A SYN_PARAM start runs both on the same SIM.
  ASSERT_EQ(rk_4g_module_complete_init(&task), 0);
  EXPECT_EQ(rk_4g_module_part_init(&task), 0);
}

// Only a partial initialisation before it leads to the refusal. The code is remembered outside the
// task, since the same task passes the first time.
TEST_F(DialogueTest, PartialInitialisationRefusesAnOperatorCodeSeenTwice) {
  ASSERT_EQ(rk_4g_module_part_init(&task), 0);
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gOperatorRefused);
}

TEST_F(DialogueTest, AbsentSimInThePartialInitialisationAfterFiftyAnswers) {
  // Preset so that the test shows the old card number being cleared once the SIM is found absent.
  std::strcpy(stats.SimID, "8901");
  module.exact("AT+QSIMSTAT?", {"+QSIMSTAT: 0,0\r\n\r\nOK"});
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gNoSim);
  EXPECT_EQ(module.count_exact("AT+QSIMSTAT?"), 50);
  EXPECT_STREQ(stats.SimID, "");
}

// HSPA+ makes this a 3G network, where the signal is read with AT+CSQ. The value 99 means unknown,
// so it is asked again up to ten times and the stored signal stays 0.
TEST_F(DialogueTest, NoValidCsqOn3gAfterTenTries) {
  module.exact("AT+QNWINFO", {"+QNWINFO: \"HSPA+\",\"23415\",\"WCDMA 2100\",10700\r\n\r\nOK"});
  module.exact("AT+CSQ", {"+CSQ: 99,99\r\n\r\nOK"});
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gNoSignal);
  EXPECT_EQ(module.count_exact("AT+CSQ"), 10);
  EXPECT_EQ(rk_4G_signal_get(), 0);
}

TEST_F(DialogueTest, SilentModuleEndsWithTheStepTimeoutWithinThePassBudget) {
  // An empty Reads is silence, whereas nullopt would let the scripted answer through.
  module.hook = [](const std::string&, int) { return std::optional<Reads>(Reads{}); };  // silence
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gStepTimeout);
  EXPECT_EQ(module.written.size(), 1u);  // one command, then reads only
  // 300 reads of 200 ms make 60 s; the extra 1000 ms is margin.
  EXPECT_LE(elapsed_ms(), 300 * 200 + 1000);
}

// State 2 keeps the module searching. 320 queries at 400 ms each come to 128 s, and the check
// allows 10 percent, or 12.8 s, either way.
TEST_F(DialogueTest, RegistrationWaitIsBoundedTo320Queries) {
  module.exact("AT+CGREG?", {"+CGREG: 0,2\r\n\r\nOK"});
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gStepTimeout);
  EXPECT_EQ(module.count_exact("AT+CGREG?"), 320);
  EXPECT_NEAR(static_cast<double>(elapsed_ms()), 320 * 400.0, 320 * 400.0 * 0.1);
}

TEST_F(DialogueTest, NoDataServiceSimEndsRegistrationWith0x108) {
  // The module still reports itself as registered, so it is this marker alone that ends the step.
  stats.SimServiceFlag = 2;
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gNoService);
}

TEST_F(DialogueTest, DisconnectCheckStopsTheDialogueWithinOneRead) {
  int reads = 0;
  module.hook = [&](const std::string& cmd, int) -> std::optional<Reads> {
    // The stop is raised while the third query is being answered, and a count that stays at 3
    // shows that no fourth went out.
    if (cmd == "AT+CGREG?" && ++reads == 3) g_stop = 1;  // a USB cable arrives
    if (cmd == "AT+CGREG?") return Reads{"+CGREG: 0,2\r\n\r\nOK"};
    return std::nullopt;
  };
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gStopped);
  EXPECT_EQ(module.count_exact("AT+CGREG?"), 3);
}

// Tried with a foreign version and with an empty one, through two entry points: the module is
// checked before anything is sent.
TEST_F(DialogueTest, UnknownModuleIsAnErrorWithoutAtTraffic) {
  std::strcpy(stats.ModuleVersion, "BG96MAR02A07M1G");
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gUnknownModule);
  stats.ModuleVersion[0] = '\0';
  EXPECT_EQ(rk_4g_sim_register_net(&task), kRk4gUnknownModule);
  EXPECT_TRUE(module.written.empty());
}

TEST_F(DialogueTest, Eg95IsDrivenByTheEg91Dialogue) {
  std::strcpy(stats.ModuleVersion, "EG95EXGAR08A07M1G");
  EXPECT_EQ(rk_4g_module_part_init(&task), 0);
  EXPECT_TRUE(module.sent("at+qcfg=\"dbgctl\",0"));
}

TEST_F(DialogueTest, ApnPasswordNeverReachesTheLogs) {
  // The module reports the context with its credentials; the AT log shows it masked.
  std::strcpy(stats.ApnPassword, "Pw-9731");
  module.exact("AT+CGDCONT?", {"+CGDCONT: 1,\"IPV4V6\",\"apn\"\r\n+QICSGP: 1,\"apn\",\"u\",\"Pw-9731\",1\r\n\r\nOK"});
  rk_sim_test(&task);
  EXPECT_TRUE(module.sent("AT+CGDCONT?"));
  // The masked form shows that the line did reach the log; without it, the missing password below
  // would prove nothing.
  EXPECT_NE(console.find("\"u\",\"***\""), std::string::npos);
  EXPECT_EQ(console.find("Pw-9731"), std::string::npos);
}

// The SIM's operator is not the camera's own, so the APN between the angle brackets of the card
// file is used and the SIM is marked with 1. The password from the file must not show up in the
// log.
TEST_F(DialogueTest, OtherOperatorSimTakesTheApnFromTheCardFile) {
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  module.exact("AT+CIMI", {"460030000000000\r\n\r\nOK"});  // CTNET: another operator's SIM
  board.write("/mnt/mmc/SIM Auto Match.TXT", "Value:1\r\n4G APN:<corp.apn>\r\n4G UserName:<u>\r\n4G Password:<Secret-1>\r\n");
  ASSERT_EQ(rk_4g_sim_register_net(&task), 0);
  EXPECT_STREQ(stats.ApnGPRS, "corp.apn");
  EXPECT_EQ(stats.SimServiceFlag, 1);
  EXPECT_TRUE(module.sent("AT+CGDCONT=1,\"IPV4V6\",\"corp.apn\""));
  EXPECT_EQ(console.find("Secret-1"), std::string::npos);
}

TEST_F(DialogueTest, QuoteInTheCardFileApnNeverReachesAnAtCommand) {
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  module.exact("AT+CIMI", {"460030000000000\r\n\r\nOK"});
  board.write("/mnt/mmc/SIM Auto Match.TXT", "Value:1\r\n4G APN:<x\",\"evil>\r\n");
  rk_4g_sim_register_net(&task);
  // The quote would end the APN argument, so each command written is searched, not just the one
  // that sets the APN.
  for (const std::string& c : module.written) EXPECT_EQ(c.find("evil"), std::string::npos) << c;
}

TEST_F(DialogueTest, SleepSetUpSendsRingPulsesThenSleep) {
  EXPECT_EQ(rk_4G_qsclk_set(&task), 0);
  ASSERT_EQ(module.written.size(), 2u);
  EXPECT_EQ(module.written[0], "AT+QCFG=\"urc/ri/other\",\"pulse\",120,2");
  EXPECT_EQ(module.written[1], "AT+QSCLK=1");
  // A refused sleep command is passed on as -1, not ignored.
  module.exact("AT+QSCLK=1", {"ERROR"});
  EXPECT_EQ(rk_4G_qsclk_set(&task), -1);
}

TEST_F(DialogueTest, IdentificationReadsImeiVersionAndSubversion) {
  // Identification has to work without a known version, as it is the step that fills it in: the
  // version comes from the Revision line of ATI, the subversion from AT+QGMR.
  std::strcpy(stats.ModuleVersion, "");
  module.exact("ATI", {"Quectel\r\nEG915G\r\nRevision: EG915GEUGDR01A02M08\r\n\r\nOK"});
  module.exact("AT+QGMR", {"EG915GEUGDR01A02M08_02.001\r\n\r\nOK"});
  ASSERT_EQ(rk_4g_module_info_get(&task), 0);
  EXPECT_STREQ(stats.IMEI, "866123045678901");
  EXPECT_STREQ(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  EXPECT_STREQ(stats.ModuleSubversion, "EG915GEUGDR01A02M08_02.001");
}

// An empty task and a null one both give the stopped code, while the GPS dialogues have a separate
// code for missing pointers.
TEST_F(DialogueTest, MissingTaskFieldsAreRefused) {
  RkNetTask empty{};
  EXPECT_EQ(rk_4g_module_part_init(&empty), kRk4gStopped);
  EXPECT_EQ(rk_4g_module_part_init(nullptr), kRk4gStopped);
  EXPECT_TRUE(module.written.empty());
}

}  // namespace
}  // namespace rk::http_modem
