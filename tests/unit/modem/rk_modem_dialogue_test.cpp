// The modem dialogues against a scripted module on the virtual clock: what is sent, what is
// stored, the result codes, and the time the prescribed waits add up to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "rk_apn_table.h"
#include "rk_at_channel.h"
#include "rk_clock.h"
#include "rk_log_hooks.h"
#include "rk_modem_ops.h"
#include "rk_test_board.h"

namespace rk::modem {
namespace {

using Respond = std::function<std::optional<std::string>(const std::string& cmd)>;

// A module that answers each command with its echo and a scripted body; a body of nullopt
// is silence. Answers are handed over one burst per read.
class ScriptedModule : public AtTransport {
 public:
  // Keys are a whole command or its part before '='. The echo and the last line end are added on
  // sending, so a body starts with its first text and ends with the final result.
  std::map<std::string, std::string> bodies{
      {"ATE1", "OK"},
      {"AT+GSN", "866123045678901\r\n\r\nOK"},
      {"ATI", "Quectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK"},
      {"AT+QGMR", "EG91EXGAR08A05M1G_01.001.01.001\r\n\r\nOK"},
      {"AT+QSIMSTAT?", "+QSIMSTAT: 0,1\r\n\r\nOK"},
      {"AT+QCCID", "+QCCID: 89882280666012345678\r\n\r\nOK"},
      {"AT+CIMI", "234150000000000\r\n\r\nOK"},
      {"AT+QICSGP=1", "+QICSGP: 1,\"ims\",\"\",\"\",0\r\n\r\nOK"},
      {"AT+CPIN?", "+CPIN: READY\r\n\r\nOK"},
      {"AT+CGREG?", "+CGREG: 0,1\r\n\r\nOK"},
      {"AT+QNWINFO", "+QNWINFO: \"FDD LTE\",\"23415\",\"LTE BAND 20\",6300\r\n\r\nOK"},
      {"AT+COPS?", "+COPS: 0,0,\"vodafone UK\",7\r\n\r\nOK"},
      {"AT+QCSQ", "+QCSQ: \"LTE\",-65,-95,120,-10\r\n\r\nOK"},
      {"AT+CSQ", "+CSQ: 23,99\r\n\r\nOK"},
      {"AT+QLTS=2", "+QLTS: \"2024/05/06,07:08:09+32,0\"\r\n\r\nOK"},
      {"AT+CCLK?", "+CCLK: \"24/05/06,07:08:09+32\"\r\n\r\nOK"},
      {"AT+QNETDEVCTL?", "+QNETDEVCTL: 0,1,0\r\n\r\nOK"},
  };
  // Consulted first; returning std::nullopt falls back to `bodies`.
  std::function<std::optional<std::optional<std::string>>(const std::string& cmd)> override_fn;
  // Commands in the order sent, without the trailing carriage return and with repeats kept, so
  // both counts and exact sequences can be checked.
  std::vector<std::string> written;
  int resets = 0;

  // Returns a made-up descriptor that only has to be non-negative; nothing is opened.
  int ensure_open() override {
    open_ = true;
    return 5;
  }
  int descriptor() const override { return open_ ? 5 : -1; }
  // Records the command, chooses a body and queues the burst for read_answer. The body comes from
  // `override_fn` if it decides, then from an exact match in `bodies`, then from a match on the
  // part before '=', and otherwise it is a plain OK. A command that a test does not script
  // therefore succeeds.
  int write_command(std::string_view bytes) override {
    // Guards `written` and `pending_`, which the threaded test reaches from two threads.
    // `override_fn` runs under this lock, so it must not call back into the module.
    std::lock_guard<std::mutex> lock(mu_);
    std::string cmd(bytes);
    if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
    written.push_back(cmd);
    std::optional<std::string> body;
    bool overridden = false;
    if (override_fn) {
      // The outer optional says whether the override decides at all, the inner one holds the body
      // or, when empty, silence.
      if (auto o = override_fn(cmd)) {
        body = *o;
        overridden = true;
      }
    }
    if (!overridden) {
      // With no '=' in the command, find returns npos and the key is the whole command.
      // "at+qnvfr=..." is looked up as "at+qnvfr" this way.
      const std::string key = cmd.substr(0, cmd.find('='));
      auto it = bodies.find(cmd);
      if (it == bodies.end()) it = bodies.find(key);
      body = it != bodies.end() ? it->second : std::string("OK");
    }
    // The echo uses the unstripped bytes: "AT+GSN\r" followed by "\r\n" gives the "\r\r\n" that
    // the parsers expect after an echo. A silent command queues nothing, so the next read finds an
    // empty queue.
    if (body) pending_.push_back(std::string(bytes) + "\r\n" + *body + "\r\n");
    return static_cast<int>(bytes.size());
  }
  std::string read_answer(int wait_ms) override {
    // The full wait passes even if an answer is already queued, so the elapsed time is the number
    // of reads times their wait. The timing checks below are calculated on that basis. The sleep
    // comes before the lock, so a waiting reader does not hold up a writer.
    rk::platform::clock().sleep_ms(wait_ms);
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_.empty()) return {};
    std::string a = pending_.front();
    pending_.pop_front();
    return a;
  }
  void close() override { open_ = false; }
  // A reset leaves the port closed and costs 30 s on the clock. Queued answers and the scripted
  // bodies stay as they are.
  void module_reset() override {
    ++resets;
    close();
    rk::platform::clock().sleep_ms(30000);
  }
  int reset_count() const override { return resets; }
  // The lock for a whole exchange is only lent out here and is separate from `mu_`, which covers
  // single calls.
  std::recursive_mutex& exchange_mutex() override { return exchange_mu_; }
  // Masking is passed to a real AtChannel, so the log test exercises the program's own masking and
  // not a copy of it.
  void add_secret(std::string_view s) override { masker_.add_secret(s); }
  std::string masked(std::string_view t) const override { return masker_.masked(t); }

  int count(std::string_view cmd) const {
    return static_cast<int>(std::count(written.begin(), written.end(), std::string(cmd)));
  }
  bool sent(std::string_view cmd) const { return count(cmd) > 0; }
  // Commands with repeats of the same command folded into one.
  std::vector<std::string> distinct_sequence() const {
    // Only neighbouring repeats are folded: A, A, B, A becomes A, B, A. A command that returns
    // later in a dialogue stays visible.
    std::vector<std::string> out;
    for (const auto& c : written) {
      if (out.empty() || out.back() != c) out.push_back(c);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::recursive_mutex exchange_mu_;
  std::deque<std::string> pending_;
  bool open_ = true;
  AtChannel masker_;
};

class CountingHost : public ModemHost {
 public:
  bool work_allowed() override { return allowed; }
  void mcu_watchdog_set(int v) override { watchdog.push_back(v); }
  void mcu_powerkey_time_set(int v) override { powerkey = v; }
  void sim_status_set(int v) override { sim_status = v; }
  void netsearch_step_set(int v) override { netsearch = v; }
  void params_changed() override { ++saves; }
  int power_on_type() override { return power_on; }
  // Stands for settings that changed while the program was running. A negative live value leaves
  // the field in the parameter block alone.
  void refresh_settings(ModemParams& p) override {
    if (live_send_mode >= 0) p.send_mode = live_send_mode;
    if (live_remote_control >= 0) p.remote_control = live_remote_control;
  }
  int live_send_mode = -1, live_remote_control = -1;  // the block as changed during the run
  bool allowed = true;
  // Keeps all values in order, since tests look at the first one a dialogue sets.
  std::vector<int> watchdog;
  // The -1 values mark "not set during the test", so a test can tell a written 0 from no call at
  // all.
  int powerkey = -1, sim_status = -1, netsearch = 0, saves = 0, power_on = 5;
};

class DialogueTest : public testing::Test {
 protected:
  // Sets the table path for the suite, so APN decisions are made on the shipped table.
  static void SetUpTestSuite() { set_apn_table_file(RK_APN_TABLE_FILE); }
  // Members are built in the order they are declared, whatever the order in this list. The virtual
  // clock must therefore stay declared before `scoped_clock`, which installs it, and the session
  // must stay after the objects it is given.
  DialogueTest() : scoped_clock(vclock), session(module, host, params, state) {
    params.module_version = "EG91EXGAR08A05M1G";
  }
  // Reads the virtual clock as time since the start of the test, so it counts the sleeps a
  // dialogue asked for and not the time the test takes.
  double elapsed_s() { return static_cast<double>(vclock.monotonic_us()) / 1e6; }

  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped_clock;
  ScriptedModule module;
  CountingHost host;
  ModemParams params;
  ModemState state;
  Session session;
};

// ---- identification ----

TEST_F(DialogueTest, IdentificationStoresImeiVersionsAndDailyReportTime) {
  // Empties the version that the fixture presets, so the value checked below must come from the
  // ATI answer.
  params.module_version.clear();
  EXPECT_EQ(module_info_get(session), 0);
  EXPECT_EQ(module.count("AT+GSN"), 2) << "the IMEI needs two equal reads";
  EXPECT_EQ(params.imei, "866123045678901");
  EXPECT_EQ(params.module_version, "EG91EXGAR08A05M1G");
  EXPECT_EQ(params.module_subversion, "S91YEXY08Y05Y01.001.01.001S");
  // The daily report time is spread by IMEI: in 866123045678901 the digits 89 give the hour, 89
  // mod 24 = 17, and the closing 01 gives the minute.
  EXPECT_EQ(params.daily_report_hour, 89 % 24);
  EXPECT_EQ(params.daily_report_minute, 1);
  EXPECT_EQ(host.watchdog.front(), 5);
}

TEST_F(DialogueTest, ImeiThatDiffersBetweenReadsIsNeverStored) {
  int n = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    if (cmd != "AT+GSN") return std::nullopt;
    // Odd reads end in 901 and even ones in 902, so no two neighbouring reads agree. The dialogue
    // has to give up with 0x103 rather than keep the last value.
    return std::optional<std::string>(++n % 2 ? "866123045678901\r\n\r\nOK" : "866123045678902\r\n\r\nOK");
  };
  EXPECT_EQ(module_info_get(session), 0x103);
  EXPECT_EQ(params.imei, "");
}

TEST_F(DialogueTest, StoredImeiReadAgainChangesNothing) {
  params.imei = "866123045678901";
  // With the version already stored as well, nothing differs from the module's answers. A save
  // count of 0 then shows that an unchanged identity does not rewrite the parameter block.
  params.module_subversion = "S91YEXY08Y05Y01.001.01.001S";
  EXPECT_EQ(module_info_get(session), 0);
  EXPECT_EQ(params.daily_report_hour, -1) << "daily-report time recomputed for an unchanged IMEI";
  EXPECT_EQ(host.saves, 0);
}

TEST_F(DialogueTest, VersionNotReadyIsAskedAtMostFiveMoreTimesTwoSecondsApart) {
  // This answer is treated as not ready. One question plus five more gives six, and the five
  // pauses of 2 s add up to the 10 s checked below. The identification still ends with 0, so an
  // unready version does not block start-up.
  module.bodies["AT+QGMR"] = "EG91EXGAR00.000\r\n\r\nOK";
  EXPECT_EQ(module_info_get(session), 0);
  EXPECT_EQ(module.count("AT+QGMR"), 6);
  EXPECT_GE(elapsed_s(), 10.0);
}

// `listing` is the exact query expected for that firmware, and `creates` tells whether the file
// must be made afterwards.
struct ReportFileCase {
  std::string name, revision, listing_answer;
  bool creates;
  std::string listing;
};
class ReportFileTest : public DialogueTest, public testing::WithParamInterface<ReportFileCase> {};
TEST_P(ReportFileTest, UpdateReportFileOfSomeFirmware) {
  const auto& c = GetParam();
  module.bodies["ATI"] = "Quectel\r\nRevision: " + c.revision + "\r\n\r\nOK";
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    // rfind with position 0 tests for a prefix, so the answer applies whichever path the dialogue
    // asks for. The path itself is checked below.
    if (cmd.rfind("at+qflst", 0) == 0) return std::optional<std::string>(c.listing_answer);
    return std::nullopt;
  };
  EXPECT_EQ(module_info_get(session), 0);
  EXPECT_TRUE(module.sent(c.listing));
  // "at+qflst=" is nine characters long, so substr(9) leaves the quoted path, and the create
  // command must name the same file.
  const std::string create = "at+qfopen=" + c.listing.substr(9) + ",1";
  EXPECT_EQ(module.sent(create), c.creates) << create;
  // The version query must still follow, whether or not the file had to be created.
  EXPECT_TRUE(module.sent("AT+QGMR"));
}
// Firmware 05 keeps the file under usr and firmware 07 under data. An error on the listing means
// the file is missing and has to be created, while a listing that succeeds leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    Firmware, ReportFileTest,
    testing::Values(ReportFileCase{"usr_missing", "EG91EXGAFAR05A05M1G", "+CME ERROR: 417", true,
                                   "at+qflst=\"../../usr/fota_ip_a/update_report.ur\""},
                    ReportFileCase{"usr_present", "EG91EXGAFAR05A05M1G", "+QFLST: \"x\",0\r\n\r\nOK", false,
                                   "at+qflst=\"../../usr/fota_ip_a/update_report.ur\""},
                    ReportFileCase{"data_missing", "EG91EXGAFAR07A05M1G", "+CME ERROR: 417", true,
                                   "at+qflst=\"../../data/fota_ip_a/update_report.ur\""}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(DialogueTest, VerizonVariantRepairsTheStkMask) {
  module.bodies["ATI"] = "Quectel\r\nRevision: EG91VXGAR08A05M1G\r\n\r\nOK";
  // The mask read has its first digit set, and the dialogue must write it back with that digit
  // cleared and the rest kept: 11000000 becomes 01000000.
  module.bodies["at+qnvfr"] = "+QNVFR: 11000000\r\n\r\nOK";
  EXPECT_EQ(module_info_get(session), 0);
  EXPECT_TRUE(module.sent("at+qnvfw=\"/nv/item_files/modem/uim/gstk/feature_bmsk\",01000000"));
}

// ---- SIM presence ----

struct SimWaitCase {
  // `queries` is the total number of AT+QSIMSTAT? commands, the first one included.
  std::string name, model, answer;
  int result, queries, sim_status;
};
class SimWaitTest : public DialogueTest, public testing::WithParamInterface<SimWaitCase> {};
TEST_P(SimWaitTest, Presence) {
  params.module_version = GetParam().model;
  module.bodies["AT+QSIMSTAT?"] = GetParam().answer;
  EXPECT_EQ(wait_sim_card(session), GetParam().result);
  EXPECT_EQ(module.count("AT+QSIMSTAT?"), GetParam().queries);
  EXPECT_EQ(host.sim_status, GetParam().sim_status);
}
// An EG91 that reports no card is believed at once, while both EG915 families are asked twenty
// more times, hence 1 + 20 = 21. "NOT INSERTED" counts as absent too. All absent cases end in
// 0x102 with the host told 0.
INSTANTIATE_TEST_SUITE_P(
    Modules, SimWaitTest,
    testing::Values(SimWaitCase{"present", "EG91EXGAR08A05M1G", "+QSIMSTAT: 0,1\r\n\r\nOK", 0, 1, 1},
                    SimWaitCase{"eg91_absent_at_once", "EG91EXGAR08A05M1G", "+QSIMSTAT: 0,0\r\n\r\nOK", 0x102, 1, 0},
                    SimWaitCase{"eg915q_asks_twenty_more", "EG915QNALCR04A06M16", "+QSIMSTAT: 0,0\r\n\r\nOK", 0x102, 21, 0},
                    SimWaitCase{"eg915g_asks_twenty_more", "EG915GEUGDR01A02M08", "+QSIMSTAT: 0,0\r\n\r\nOK", 0x102, 21, 0},
                    SimWaitCase{"not_inserted", "EG91EXGAR08A05M1G", "+CPIN: NOT INSERTED\r\n\r\nOK", 0x102, 1, 0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(DialogueTest, SilentModuleRunsOutTheSimWaitBudget) {
  module.bodies["AT+QSIMSTAT?"] = "";
  module.override_fn = [](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    // This is a filled outer optional around an empty inner one. Returning std::nullopt here would
    // hand the command back to `bodies` and produce an answer.
    if (cmd == "AT+QSIMSTAT?") return std::optional<std::string>();  // silence
    return std::nullopt;
  };
  EXPECT_EQ(wait_sim_card(session), 0x103);
  // Three hundred reads of 0.3 s make 90 s. Silence ends in 0x103 and not in the 0x102 of a
  // missing card.
  EXPECT_NEAR(elapsed_s(), 300 * 0.3, 1.0);
}

// ---- SIM initialisation ----

TEST_F(DialogueTest, SimInitOfAnEg91ModuleInOrder) {
  EXPECT_EQ(module_complete_init(session), 0);
  const std::vector<std::string> expected{
      "ATE1", "AT+GSN", "ATI", "AT+QGMR", "AT+QSIMSTAT?", "AT+QCCID", "AT+QCFG=\"ntp\",3,5",
      "AT+QURCCFG=\"urcport\",\"usbat\"", "AT+QCFG=\"risignaltype\",\"physical\"", "AT+QCFG=\"urc/ri/other\",\"off\"",
      "AT+QNVW=3006,0,\"FF00\"", "AT+QLWCFG=\"urc\",0", "AT+QLWCFG=\"startup\",0", "AT+CIMI",
      "AT+CGDCONT=1,\"IPV4V6\",\"\"", "AT+CPIN?"};
  // The folded sequence is compared because AT+GSN is sent twice for the double read. A step added
  // to start-up has to be added to this list at the right place.
  EXPECT_EQ(module.distinct_sequence(), expected);
  EXPECT_EQ(params.iccid, "89882280666012345678");
  EXPECT_EQ(params.operator_code, "23415");
  EXPECT_EQ(params.apn, "hologram");  // a non-US operator gets the hologram APN
  EXPECT_EQ(host.powerkey, 5);
  EXPECT_EQ(host.sim_status, 1);
}

TEST_F(DialogueTest, SimInitOfAnEg915qModuleChecksSimDetectionFirst) {
  params.module_version = "EG915QNALCR04A06M16";
  // ATI, AT+QGMR and the preset version have to name the same model, since the family taken from
  // the version decides which commands are sent.
  module.bodies["ATI"] = "Quectel\r\nRevision: EG915QNALCR04A06M16\r\n\r\nOK";
  module.bodies["AT+QGMR"] = "EG915QNALCR04A06M16_01.200\r\n\r\nOK";
  module.bodies["AT+CIMI"] = "310260000000000\r\n\r\nOK";  // T-Mobile US
  EXPECT_EQ(sim_init(session), 0);
  const auto seq = module.distinct_sequence();
  const auto simdet = std::find(seq.begin(), seq.end(), "AT+QSIMDET=0,1");
  // Must hold before the next line looks at the element after it.
  ASSERT_NE(simdet, seq.end());
  EXPECT_EQ(*(simdet + 1), "AT+QSIMSTAT?");
  EXPECT_FALSE(module.sent("AT+QNVW=3006,0,\"FF00\""));  // EG915 modules skip the ring settings
  EXPECT_EQ(params.apn, "hologram");
  EXPECT_TRUE(module.sent("AT+QCFG=\"CLAT\",1")) << "T-Mobile US needs CLAT";
}

// `start_apn` is the APN before the dialogue, and `after_cimi` is the command expected right after
// AT+CIMI, which shows the branch that was taken.
struct OperatorCase {
  std::string name, imsi, start_apn;
  std::string apn;
  int imsi_polling;
  std::string after_cimi;
};
class OperatorDecisionTest : public DialogueTest, public testing::WithParamInterface<OperatorCase> {};
TEST_P(OperatorDecisionTest, ChoosesApnAndPolling) {
  const auto& c = GetParam();
  module.bodies["AT+CIMI"] = c.imsi + "\r\n\r\nOK";
  module.bodies["AT+QICSGP=1"] = "+QICSGP: 1,\"ims\",\"\",\"\",0\r\n\r\nOK";
  params.apn = c.start_apn;
  // 7 is a marker that none of the branches tested here writes: a 7 afterwards proves that the
  // polling mode was left alone, while 0 or 1 proves that it was set.
  state.imsi_polling = 7;
  EXPECT_EQ(sim_init(session), 0);
  EXPECT_EQ(params.apn, c.apn);
  EXPECT_EQ(state.imsi_polling.load(), c.imsi_polling);
  const auto seq = module.distinct_sequence();
  const auto cimi = std::find(seq.begin(), seq.end(), "AT+CIMI");
  ASSERT_NE(cimi, seq.end());
  EXPECT_EQ(*(cimi + 1), c.after_cimi);
}
// The code is the first five digits of the IMSI: 311280123456789 gives 31128 and the APN
// vzwinternet. The three US rows read the default context with AT+QICSGP=1, and the others write
// an empty APN into it. In the last row 99999 is not in the table, so the APN that was set before
// stays.
INSTANTIATE_TEST_SUITE_P(
    Operators, OperatorDecisionTest,
    testing::Values(OperatorCase{"hologram_us_keeps_hologram2", "311480123456789", "", "hologram2", 1, "AT+QICSGP=1"},
                    OperatorCase{"verizon_keeps_polling_mode", "311280123456789", "", "vzwinternet", 7, "AT+QICSGP=1"},
                    OperatorCase{"att_checks_nxtgenphone", "310410123456789", "", "nxtgenphone", 7, "AT+QICSGP=1"},
                    OperatorCase{"china_telecom_stops_polling", "460030123456789", "", "CTNET", 0, "AT+CGDCONT=1,\"IPV4V6\",\"\""},
                    OperatorCase{"other_gets_hologram", "262010123456789", "", "hologram", 1, "AT+CGDCONT=1,\"IPV4V6\",\"\""},
                    OperatorCase{"unknown_code_keeps_apn", "999990123456789", "CTNET.x", "CTNET.x", 0,
                                 "AT+CGDCONT=1,\"IPV4V6\",\"\""}),
    [](const auto& param_info) { return param_info.param.name; });

// A SIM that is still starting up answers "NOT READY": neither ready nor missing. It is
// asked again within the step budget.
TEST_F(DialogueTest, SimNotReadyIsAskedAgainUntilReady) {
  int asked = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    if (cmd != "AT+CPIN?") return std::nullopt;
    // The first two questions get "NOT READY" and the third "READY", so exactly three are
    // expected.
    return std::optional<std::string>(++asked < 3 ? "+CPIN: NOT READY\r\n\r\nOK" : "+CPIN: READY\r\n\r\nOK");
  };
  EXPECT_EQ(sim_init(session), 0);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(host.sim_status, 1);
  EXPECT_EQ(state.sim_insert_status.load(), 1);
}

TEST_F(DialogueTest, SimNeverReadyRunsOutOfTheBudgetWithoutClaimingNoSim) {
  // "NOT READY" contains the word READY, so a plain search for READY would wrongly accept this
  // answer. The step ends in 0x103, and both status values stay at 1 because the card was reported
  // present earlier.
  module.bodies["AT+CPIN?"] = "+CPIN: NOT READY\r\n\r\nOK";
  EXPECT_EQ(sim_init(session), 0x103);
  EXPECT_EQ(host.sim_status, 1);
  EXPECT_EQ(state.sim_insert_status.load(), 1);
}

TEST_F(DialogueTest, SimNotInsertedOnCpinIsNoSim) {
  // The presence query still says that a card is there, so this later answer has to override it
  // and set the insert status back to 0.
  module.bodies["AT+CPIN?"] = "+CPIN: NOT INSERTED\r\n\r\nOK";
  EXPECT_EQ(sim_init(session), 0x102);
  EXPECT_EQ(state.sim_insert_status.load(), 0);
}

TEST_F(DialogueTest, SimAskingForPinWaitsOutTheBudget) {
  module.bodies["AT+CPIN?"] = "+CPIN: SIM PIN\r\n\r\nOK";
  // A card that asks for a PIN gives the same 0x103 as one that is not ready in time, and not the
  // 0x102 for a missing card.
  EXPECT_EQ(sim_init(session), 0x103);
}

TEST_F(DialogueTest, DefaultContextNotImsIsRestoredByAtMostThreeResets) {
  module.bodies["AT+CIMI"] = "311280123456789\r\n\r\nOK";  // Verizon
  // The module keeps reporting this APN after each reset, so the limit on resets is what ends the
  // loop. Three resets go with four restore commands, after which the dialogue fails with 0x105.
  module.bodies["AT+QICSGP=1"] = "+QICSGP: 1,\"vzwinternet\",\"\",\"\",0\r\n\r\nOK";
  EXPECT_EQ(sim_init(session), 0x105);
  EXPECT_EQ(module.resets, 3);
  EXPECT_EQ(module.count("AT+QPRTPARA=3"), 4);
}

TEST_F(DialogueTest, PreferredOperatorListAlreadyInPlaceIsNotWritten) {
  std::string list;
  const char* ops[] = {"311480", "310010", "310590", "310890", "310910", "311110", "311270", "311280", "311390", "310000"};
  // The slots are numbered from 1 and follow the order the program expects, because a list with
  // the same codes in another order counts as different.
  for (int i = 0; i < 10; ++i) list += "+CPOL: " + std::to_string(i + 1) + ",2,\"" + ops[i] + "\",1,1,1,1\r\n";
  module.bodies["AT+CPOL?"] = list + "\r\nOK";
  EXPECT_EQ(sim_network_priority_set(session), 0);
  // The single command is the query itself, so nothing was written to the card.
  EXPECT_EQ(module.written.size(), 1u);
}

TEST_F(DialogueTest, PreferredOperatorListIsRewritten) {
  module.bodies["AT+CPOL?"] = "+CPOL: 1,2,\"26201\",1,1,1,1\r\n\r\nOK";
  EXPECT_EQ(sim_network_priority_set(session), 0);
  // With an index and no operator, +CPOL deletes that slot, here the last of the ten. The old
  // entries are removed as well as overwritten.
  EXPECT_TRUE(module.sent("AT+CPOL=10"));
  EXPECT_TRUE(module.sent("AT+CPOL=1,2,\"311480\",1,1,1,1"));
  EXPECT_TRUE(module.sent("AT+CPOL=10,2,\"310000\",1,1,1,1"));
  EXPECT_TRUE(module.sent("AT+CFUN=0"));
  EXPECT_TRUE(module.sent("AT+QCCID"));
}

TEST_F(DialogueTest, OperatorCodeListHoldsFiveDistinctCodes) {
  // Five new codes fill the list, and each returns 0 because it had not been seen.
  for (const char* code : {"31148", "26201", "23415", "46001", "20801"}) EXPECT_EQ(polling_comparison_imsi(session, code), 0);
  EXPECT_EQ(polling_comparison_imsi(session, "26201"), -1);  // known
  // A full list still answers 0, as for a new code, but does not store it. Such a code would be
  // reported as new again the next time, so 0 does not prove that it was remembered.
  EXPECT_EQ(polling_comparison_imsi(session, "50501"), 0);   // full: not added
  EXPECT_EQ(state.seen_operator_count, 5);
  EXPECT_EQ(std::count(state.seen_operators.begin(), state.seen_operators.end(), "50501"), 0);
}

// The card number decides whether the operator is checked at all, and the IMSI decides what is
// then done.
struct ChangeCase {
  std::string name, iccid, imsi;
  int imsi_polling;
  std::string apn;
  bool cimi_sent, cgdcont_sent;
};
class OperatorChangeTest : public DialogueTest, public testing::WithParamInterface<ChangeCase> {};
TEST_P(OperatorChangeTest, MultiImsiSims) {
  const auto& c = GetParam();
  module.bodies["AT+QCCID"] = "+QCCID: " + c.iccid + "\r\n\r\nOK";
  module.bodies["AT+CIMI"] = c.imsi + "\r\n\r\nOK";
  // A value that no table entry would supply, so it survives only if the dialogue leaves the APN
  // alone.
  params.apn = "start";
  EXPECT_EQ(sim_operator_change_check(session), 0);
  EXPECT_EQ(state.imsi_polling.load(), c.imsi_polling);
  EXPECT_EQ(params.apn, c.apn);
  EXPECT_EQ(module.sent("AT+CIMI"), c.cimi_sent);
  EXPECT_EQ(module.sent("AT+CGDCONT=1,\"IPV4V6\",\"\""), c.cgdcont_sent);
}
// The first card is not a Hologram one, so no IMSI is asked for and nothing changes. The other
// three switch polling to 1 and take the APN of their current operator: 31128 gives vzwinternet,
// 31148 gives hologram2. Abroad, 26201 gives hologram, and only then is the default context
// rewritten.
INSTANTIATE_TEST_SUITE_P(
    Sims, OperatorChangeTest,
    testing::Values(ChangeCase{"not_hologram", "89014103211118510720", "311480123456789", 0, "start", false, false},
                    ChangeCase{"hologram_on_verizon", "8935711001000012345", "311280123456789", 1, "vzwinternet", true, false},
                    ChangeCase{"hologram_home", "8914800000000000000", "311480123456789", 1, "hologram2", true, false},
                    ChangeCase{"hologram_roaming_abroad", "8935711001000012345", "262010123456789", 1, "hologram", true, true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(DialogueTest, BootstrapSimWaitsForItsOverTheAirProvisioning) {
  int queries = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    if (cmd != "AT+QCCID") return std::nullopt;
    // The bootstrap profile is replaced after the third query.
    return std::optional<std::string>(++queries < 3 ? "+QCCID: 8935711001000012345\r\n\r\nOK"
                                                    : "+QCCID: 89014103211118510720\r\n\r\nOK");
  };
  EXPECT_EQ(sim_ota_check(session), 0);
  EXPECT_EQ(params.sim_ota_count, 1);
  EXPECT_TRUE(params.rplmn_cleaned);
  // The location file is cleaned exactly once, although the card number is queried several times
  // during the wait.
  EXPECT_EQ(module.count("AT+CRSM=214,28542,0,0,11,\"FFFFFFFFFFFFFFFFFFFFFF\""), 1);
  EXPECT_TRUE(module.sent("AT+CRSM=214,28643,0,0,18,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\""));
  EXPECT_EQ(queries, 3);
  // Three queries have two pauses between them, 2 x 10 s. The tolerance of 3 s leaves room for the
  // 300 ms reads of the commands.
  EXPECT_NEAR(elapsed_s(), 20.0, 3.0);  // two 10 s waits

  module.written.clear();
  // The second run starts at the limit. Clearing the record, the stored card number and the query
  // counter makes the bootstrap card appear again, so it is the count that must prevent another
  // wait. The other parameters carry over from the first run.
  params.sim_ota_count = 3;
  params.iccid.clear();
  queries = 0;
  EXPECT_EQ(sim_ota_check(session), 0);
  EXPECT_FALSE(module.sent("AT+CRSM=214,28542,0,0,11,\"FFFFFFFFFFFFFFFFFFFFFF\""));
  EXPECT_EQ(params.sim_ota_count, 3) << "at most three provisioning waits";
}

// The module names its network by MCC and three-digit MNC ("311480"); the bootstrap SIM on
// that network keeps its location files.
struct OtaNetworkCase {
  const char* name;
  std::string network;
  bool cleans;
};
class OtaNetworkTest : public DialogueTest, public testing::WithParamInterface<OtaNetworkCase> {};
TEST_P(OtaNetworkTest, LocationFilesAreCleanedOffTheHologramNetworkOnly) {
  module.bodies["AT+QCCID"] = "+QCCID: 89014103211118510720\r\n\r\nOK";
  int queries = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    if (cmd != "AT+QCCID") return std::nullopt;
    // One bootstrap answer is enough here: the second query already shows the final profile, so a
    // single wait passes.
    return std::optional<std::string>(++queries < 2 ? "+QCCID: 8935711001000012345\r\n\r\nOK"
                                                    : "+QCCID: 89014103211118510720\r\n\r\nOK");
  };
  module.bodies["AT+QNWINFO"] = "+QNWINFO: \"FDD LTE\",\"" + GetParam().network + "\",\"LTE BAND 13\",5230\r\n\r\nOK";
  EXPECT_EQ(sim_ota_check(session), 0);
  EXPECT_EQ(module.sent("AT+CRSM=214,28542,0,0,11,\"FFFFFFFFFFFFFFFFFFFFFF\""), GetParam().cleans);
  EXPECT_EQ(params.rplmn_cleaned, GetParam().cleans);
}
// 311480 has six characters while operator codes elsewhere have five, so a comparison with the
// short code alone would clean the files on the home network too.
INSTANTIATE_TEST_SUITE_P(Networks, OtaNetworkTest,
                         testing::Values(OtaNetworkCase{"hologram_311480", "311480", false},
                                         OtaNetworkCase{"other_310260", "310260", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DialogueTest, EmptySubversionIsFilledFromTheModuleAndSaved) {
  params.module_subversion.clear();
  EXPECT_EQ(fill_module_subversion(session), 0);
  EXPECT_EQ(params.module_subversion, "S91YEXY08Y05Y01.001.01.001S");
  EXPECT_GE(host.saves, 1);

  // A stored one is not asked for again.
  module.written.clear();
  EXPECT_EQ(fill_module_subversion(session), 0);
  EXPECT_FALSE(module.sent("AT+QGMR"));
}

// Identity texts from the module go into 50-byte fields of the parameter block: bounded,
// printable characters only.
TEST_F(DialogueTest, IdentityTextsAreBoundedAndPrintable) {
  params.module_version.clear();
  // The literal is split after \x7f because a hex escape takes in all hex digits that follow, so
  // "05" would become part of it. The same goes for \x02 and "001" below. The 300 extra characters
  // overrun the field by far.
  module.bodies["ATI"] = "Quectel\r\nRevision: EG91EX\x01GAR08A\x7f" "05M1G" + std::string(300, 'Z') + "\r\n\r\nOK";
  module.bodies["AT+QGMR"] = "EG91EXGAR08A05M1G_01.\x02" "001" + std::string(300, '9') + "\x1b\r\n\r\nOK";
  EXPECT_EQ(module_info_get(session), 0);
  // 49 characters leave one byte of the 50 for the terminator.
  EXPECT_EQ(params.module_version.size(), 49u);
  // Control characters are removed and not replaced, so the texts on either side of them join up.
  EXPECT_EQ(params.module_version.rfind("EG91EXGAR08A05M1GZZ", 0), 0u) << params.module_version;
  EXPECT_LE(params.module_subversion.size(), 49u);
  EXPECT_EQ(params.module_subversion.rfind("S91YEXY08Y05Y01.0019", 0), 0u) << params.module_subversion;
  // The closing S is still there in the shortened text, so the length limit must not simply cut
  // off the end of the finished string.
  EXPECT_EQ(params.module_subversion.back(), 'S');
  for (const std::string* t : {&params.module_version, &params.module_subversion}) {
    for (char ch : *t) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e) << static_cast<int>(ch);
  }
}

TEST_F(DialogueTest, RawAtLineTakesOneCommand) {
  std::string reply;
  EXPECT_EQ(raw_at_exchange(session, "ATI\r", reply), 0);
  EXPECT_EQ(module.written.back(), "ATI");
  EXPECT_NE(reply.find("Revision:"), std::string::npos);
  // A carriage return at the end is accepted, but one inside the line would start a second
  // command. That, an empty line and one of 256 characters are all refused with -2.
  EXPECT_EQ(raw_at_exchange(session, "ATI\rAT+CFUN=0", reply), -2);
  EXPECT_EQ(raw_at_exchange(session, std::string(256, 'A'), reply), -2);
  EXPECT_EQ(raw_at_exchange(session, "", reply), -2);
  // Still the one command from the first call: refused lines are rejected before anything is
  // written.
  EXPECT_EQ(module.written.size(), 1u);
}

// ---- registration ----

TEST_F(DialogueTest, FullRegistrationInOrder) {
  EXPECT_EQ(register_net(session), 0);
  const std::vector<std::string> expected{"AT+CGREG?",  "AT+QCFG=\"tcp/windowsize\",0,100", "AT+QCFG=\"tcp/windowsize\",1,100",
                                          "AT+QNWINFO", "AT+COPS?", "AT+QCSQ", "AT&W"};
  // Compared unfolded, so a single repeated query would fail the test too.
  EXPECT_EQ(module.written, expected);
  EXPECT_EQ(state.net_generation.load(), 4);
  // The signal is stored as the magnitude of the RSRP, so -95 dBm becomes 95, the form the 4G
  // signal mapping takes.
  EXPECT_EQ(state.sim_signal.load(), 95);
  EXPECT_EQ(state.operator_name, "vodafone UK");
  EXPECT_EQ(state.operator_band, "\"FDD LTE\",\"23415\",\"LTE BAND 20\",6300");
  EXPECT_EQ(host.netsearch, 2);
  EXPECT_EQ(host.watchdog.front(), 21);
  // One read of 300 ms per command: the dialogue takes its prescribed waits and no more.
  EXPECT_NEAR(elapsed_s(), 7 * 0.3, 0.01);
}

TEST_F(DialogueTest, RegistrationTimesOutAfter180Polls) {
  module.bodies["AT+CGREG?"] = "+CGREG: 0,2\r\n\r\nOK";
  // Polling mode 0 selects the short limit used here, and mode 1 the long one in the next test.
  state.imsi_polling = 0;
  EXPECT_EQ(register_net(session), 0x105);
  EXPECT_EQ(module.count("AT+CGREG?"), 181);
  // The first poll plus 180 more make 181 reads of 0.3 s with 180 pauses of 0.2 s between them:
  // 54.3 s + 36 s = 90.3 s.
  EXPECT_NEAR(elapsed_s(), 181 * 0.3 + 180 * 0.2, 0.5);
}

TEST_F(DialogueTest, MultiImsiSimWaitsFifteenMinutesThenChecksTheImsi) {
  module.bodies["AT+CGREG?"] = "+CGREG: 0,2\r\n\r\nOK";
  module.bodies["AT+CIMI"] = "311480123456789\r\n\r\nOK";
  state.imsi_polling = 1;
  // Enters the code beforehand, so the IMSI read after the wait is a known one and no further
  // round starts.
  polling_comparison_imsi(session, "31148");
  EXPECT_EQ(register_net(session), 0x105) << "an operator code already seen ends the wait";
  // One poll plus 1800 more: 1801 x 0.3 s + 1800 x 0.2 s is about 900 s, the fifteen minutes of
  // the test name.
  EXPECT_EQ(module.count("AT+CGREG?"), 1801);
  EXPECT_TRUE(module.sent("AT+CIMI"));
  EXPECT_GT(elapsed_s(), 14 * 60);
}

TEST_F(DialogueTest, NewOperatorCodeRestartsThePolling) {
  int polls = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    if (cmd != "AT+CGREG?") return std::nullopt;
    // One round is 1801 polls, so success at poll 1851 can be reached only if the new operator
    // code started a second round.
    return std::optional<std::string>(++polls > 1850 ? "+CGREG: 0,1\r\n\r\nOK" : "+CGREG: 0,2\r\n\r\nOK");
  };
  module.bodies["AT+CIMI"] = "311480123456789\r\n\r\nOK";
  state.imsi_polling = 1;
  EXPECT_EQ(register_net(session), 0);
  EXPECT_EQ(state.seen_operators[0], "31148");
}

TEST_F(DialogueTest, NoServiceTwiceGivesSecondGenerationAndCsq) {
  module.bodies["AT+QNWINFO"] = "+QNWINFO: No Service\r\n\r\nOK";
  // 99 stands for an unknown level, so it is asked for again. After twelve questions the signal is
  // stored as 0 and the registration ends with 0x101.
  module.bodies["AT+CSQ"] = "+CSQ: 99,99\r\n\r\nOK";
  EXPECT_EQ(register_net(session), 0x101);
  EXPECT_EQ(module.count("AT+QNWINFO"), 2);
  EXPECT_EQ(state.net_generation.load(), 2);
  EXPECT_EQ(module.count("AT+CSQ"), 12);
  EXPECT_EQ(state.sim_signal.load(), 0);
}

// `signal` is the stored value after the dialogue, and `queries` counts the AT+QCSQ commands.
struct Qcsqcase {
  std::string name, answer;
  int result, signal, queries;
};
class SignalDialogueTest : public DialogueTest, public testing::WithParamInterface<Qcsqcase> {};
TEST_P(SignalDialogueTest, LteSignal) {
  module.bodies["AT+QCSQ"] = GetParam().answer;
  EXPECT_EQ(register_net(session), GetParam().result);
  EXPECT_EQ(state.sim_signal.load(), GetParam().signal);
  EXPECT_EQ(module.count("AT+QCSQ"), GetParam().queries);
}
// Real readings are stored without their sign after one question. An RSRP of 0 is not believed and
// is asked for ten more times, then 105 is stored with the result 0x101. NOSERVICE is a definite
// answer, so it is not repeated and leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignalDialogueTest,
    testing::Values(Qcsqcase{"rsrp_95", "+QCSQ: \"LTE\",-65,-95,120,-10\r\n\r\nOK", 0, 95, 1},
                    Qcsqcase{"rsrp_110", "+QCSQ: \"LTE\",-80,-110,20,-12\r\n\r\nOK", 0, 110, 1},
                    Qcsqcase{"zero_rsrp", "+QCSQ: \"LTE\",0,0,0,0\r\n\r\nOK", 0x101, 105, 11},
                    Qcsqcase{"no_service", "+QCSQ: \"NOSERVICE\"\r\n\r\nOK", 0x101, 0, 1}),
    [](const auto& param_info) { return param_info.param.name; });

struct WakeCase {
  std::string name;
  int remote_control, power_on;
  std::string first;
};
class PartInitTest : public DialogueTest, public testing::WithParamInterface<WakeCase> {};
TEST_P(PartInitTest, ChoosesTheVariant) {
  params.remote_control = GetParam().remote_control;
  host.power_on = GetParam().power_on;
  // A card number that is not a Hologram one, so the operator check adds no commands of its own.
  module.bodies["AT+QCCID"] = "+QCCID: 89014103211118510720\r\n\r\nOK";
  EXPECT_EQ(module_part_init(session), 0);
  EXPECT_EQ(module.written.front(), GetParam().first);
  EXPECT_GT(state.mark_time, 0);
}
// The first command reveals the variant. The short path, which begins with the SIM query, needs
// both remote control and power-on type 5. Waking by key (3) or having remote control off starts
// with a plain AT.
INSTANTIATE_TEST_SUITE_P(Wakes, PartInitTest,
                         testing::Values(WakeCase{"instant", 1, 5, "AT+QSIMSTAT?"}, WakeCase{"instant_by_key", 1, 3, "AT"},
                                         WakeCase{"daily", 0, 5, "AT"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(DialogueTest, PowerOffFlightModeAndSleep) {
  params.remote_control = 1;
  params.send_mode = 1;
  // Remote control needs the radio, so flight mode is refused with -1 even in batch mode, and no
  // command goes out.
  EXPECT_EQ(set_cfun(session), -1);
  EXPECT_TRUE(module.written.empty());
  params.remote_control = 0;
  EXPECT_EQ(set_cfun(session), 0);
  EXPECT_EQ(module.written.back(), "AT+CFUN=0");
  params.send_mode = 0;
  module.bodies["AT+QSCLK=1"] = "ERROR";
  // Sleep mode reports success although the module answered ERROR, so a refusal here does not stop
  // the power-off.
  EXPECT_EQ(set_qsclk(session), 0);
}

// Settings changed during the run (command pipe, cloud) decide the power-off, not the copy
// taken at start-up.
TEST_F(DialogueTest, PowerOffUsesTheSettingsAsTheyAreNow) {
  params.send_mode = 0;  // immediate sending at start-up ...
  params.remote_control = 0;
  host.power_on = 5;
  // The stored copy says 0 and the live value 1. If the power-off skipped refresh_settings it
  // would choose AT+QSCLK=1 instead of flight mode.
  host.live_send_mode = 1;  // ... batch sending since
  module.bodies["AT+CFUN=0"] = "OK";
  EXPECT_EQ(module_deinit(session), 0);
  EXPECT_TRUE(module.sent("AT+CFUN=0"));
  EXPECT_FALSE(module.sent("AT+QSCLK=1"));
}

TEST_F(DialogueTest, PowerOffEndsADialogueAtOnce) {
  module.bodies["AT+CGREG?"] = "+CGREG: 0,2\r\n\r\nOK";
  state.imsi_polling = 0;
  int polls = 0;
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    // Permission is withdrawn while the third poll is being answered. The answer itself still
    // comes from `bodies`, so only the withdrawn permission can end the loop before its limit.
    if (cmd == "AT+CGREG?" && ++polls == 3) host.allowed = false;
    return std::nullopt;
  };
  register_net(session);
  EXPECT_LE(module.count("AT+CGREG?"), 3);
}

// ---- network time ----

TEST_F(DialogueTest, NetworkTimeAndZone) {
  DateTime t;
  int zone = 0;
  EXPECT_EQ(get_utc_time(session, t, zone), 0);
  EXPECT_EQ(t, (DateTime{2024, 5, 6, 7, 8, 9}));
  EXPECT_EQ(zone, 8);
  EXPECT_EQ(host.netsearch, 3);
  module.bodies["AT+QLTS=2"] = "+QLTS: \"\"\r\n\r\nOK";
  // Clearing the time first shows that a failed read leaves the caller's value untouched and does
  // not leave the earlier success standing.
  t = {};
  EXPECT_EQ(get_utc_time(session, t, zone), 0x104);
  EXPECT_EQ(t, DateTime{});
}

// `first` and `second` are the result lines of the two servers, and `queries` counts how often the
// second one was asked.
struct NtpCase {
  std::string name, first, second;
  int result, queries;
};
class NtpTest : public DialogueTest, public testing::WithParamInterface<NtpCase> {};
TEST_P(NtpTest, Servers) {
  params.apn = "internet";
  params.ntp_servers = {"ntp.one.example", "ntp.two.example"};
  const auto& c = GetParam();
  module.override_fn = [&](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    // The command is accepted with OK first and the result line follows in the same burst. A
    // dialogue that stopped at OK would miss the code.
    if (cmd.find("ntp.one") != std::string::npos) return std::optional<std::string>("OK\r\n\r\n" + c.first);
    if (cmd.find("ntp.two") != std::string::npos) return std::optional<std::string>("OK\r\n\r\n" + c.second);
    return std::nullopt;
  };
  DateTime t;
  EXPECT_EQ(ntp_search(session, t), c.result);
  // The 7 is the context that an EG91 uses for the APN "internet".
  EXPECT_EQ(module.count("AT+QNTP=7,\"ntp.two.example\""), c.queries);
  if (c.result == 0) {
    EXPECT_EQ(t, (DateTime{2024, 5, 6, 7, 8, 9}));
  }
}
// The second server is asked only after the first has failed, so the first row expects no question
// to it. Code 0 is the one success, and when both fail the result is 0x10A.
INSTANTIATE_TEST_SUITE_P(
    Answers, NtpTest,
    testing::Values(NtpCase{"first_works", "+QNTP: 0,\"2024/05/06,07:08:09+32\"", "", 0, 0},
                    NtpCase{"first_fails_second_works", "+QNTP: 565", "+QNTP: 0,\"2024/05/06,07:08:09+32\"", 0, 1},
                    NtpCase{"both_fail", "+QNTP: 565", "+QNTP: 569", 0x10A, 1}),
    [](const auto& param_info) { return param_info.param.name; });

// A clock reading the module answers but that cannot be read is no time: NTP fails with 266
// and the caller never sees a zero date as a success.
TEST_F(DialogueTest, UnreadableClockAfterNtpIsAFailure) {
  params.apn = "internet";
  params.ntp_servers = {"ntp.one.example", "ntp.two.example"};
  for (const char* cclk : {"+CCLK: \"\"\r\n\r\nOK", "+CCLK: \"24/13/06,07:08:09+32\"\r\n\r\nOK",
                           "+CCLK: garbage\r\n\r\nOK"}) {
    module.bodies["AT+CCLK?"] = cclk;
    module.override_fn = [](const std::string& cmd) -> std::optional<std::optional<std::string>> {
      // The time servers report success, so the failure can come only from the clock reading:
      // empty, with month 13, or without a time at all.
      if (cmd.find("AT+QNTP=") != std::string::npos) return std::optional<std::string>("OK\r\n\r\n+QNTP: 0,\"\"");
      return std::nullopt;
    };
    DateTime t;
    EXPECT_EQ(ntp_search(session, t), 0x10A) << cclk;
    EXPECT_EQ(t, DateTime{}) << cclk;
  }
}

// ---- values from outside in AT arguments ----

TEST_F(DialogueTest, QuotesAndControlCharactersNeverReachTheModule) {
  // The second text would end the line and add a command of its own, the first would end the
  // quoted argument early, and the third holds a bare control character.
  for (const char* apn : {"inter\"net", "apn\r\nAT+CFUN=0", "a\x01"}) {
    params.apn = apn;
    EXPECT_EQ(apn_set(session), -1);
  }
  params.apn = "internet";
  params.apn_password = "pa\"ss";
  EXPECT_EQ(apn_set(session), -1);
  params.apn_password.clear();
  // The server name comes from the settings as well, so it passes the same check before it is put
  // in quotes.
  params.ntp_servers[0] = "pool\".ntp.org";
  DateTime t;
  EXPECT_EQ(ntp_search(session, t), -1);
  // Checked once at the end for all the refusals above, so a partly sent sequence would show up as
  // well.
  EXPECT_TRUE(module.written.empty());
}

TEST_F(DialogueTest, ApnPasswordNeverAppearsInTheLog) {
  std::string log;
  rk::log::set_console_writer([&](std::string_view t) { log += t; });
  params.apn = "internet.telekom";
  params.apn_user = "t-mobile";
  params.apn_password = "Zq8Secret";
  EXPECT_EQ(apn_set(session), 0);
  // The writer refers to the local string `log`, so it has to be removed before that string goes
  // out of scope.
  rk::log::set_console_writer(nullptr);
  // The module must receive the real password. Masking applies to the log and not to the command.
  EXPECT_TRUE(module.sent("AT+QICSGP=7,1,\"internet.telekom\",\"t-mobile\",\"Zq8Secret\",1"));
  EXPECT_NE(log.find("internet.telekom"), std::string::npos) << "the exchange was not logged at all";
  EXPECT_EQ(log.find("Zq8Secret"), std::string::npos);
}

// ---- one dialogue at a time ----

TEST_F(DialogueTest, ExchangesFromSeveralThreadsDoNotInterleave) {
  module.override_fn = [](const std::string& cmd) -> std::optional<std::optional<std::string>> {
    // The answer repeats its command, so a thread that read the other one's burst would not find
    // the text it waits for.
    return std::optional<std::string>("+ME: " + cmd + "\r\n\r\nOK");
  };
  std::atomic<int> crossed{0};
  auto worker = [&](const std::string& cmd) {
    for (int i = 0; i < 200; ++i) {
      const auto r = session.exchange({cmd + "\r", 1, 1, {"+ME: " + cmd}});
      // Both threads share one queue of answers. If the write of one exchange could fall between
      // the write and the read of another, the replies would be swapped and counted here.
      if (r.code != 0) ++crossed;
    }
  };
  std::thread a(worker, "AT+A"), b(worker, "AT+B");
  a.join();
  b.join();
  EXPECT_EQ(crossed.load(), 0);
}

// ---- USB data path ----

class UsbNetTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    set_apn_table_file(RK_APN_TABLE_FILE);
    // A plain file takes the place of the modem's device node below the test's own root directory.
    board.write("/dev/cdc-wdm0", "");
    board.write("/tmp/.keep", "");
  }
  // Writes a real shell script into the board directory, which the code under test then starts as
  // a process.
  void install_board_tool(const std::string& board_file, const std::string& body) {
    board.write(board_file, "#!/bin/sh\n" + body + "\n");
    ::chmod(board.real(board_file).c_str(), 0755);
  }
  ScriptedModule module;
  CountingHost host;
  ModemParams params;
  ModemState state;
  // This fixture installs no virtual clock, because the tools are real processes that need real
  // time. Tests that want their waits to pass at once set one up themselves.
  Session session{module, host, params, state};
};

struct CmCase {
  std::string name, apn, profile;
};
class ConnectionManagerTest : public UsbNetTest, public testing::WithParamInterface<CmCase> {};
TEST_P(ConnectionManagerTest, Eg91StartsTheConnectionManagerWithTheProfile) {
  params.module_version = "EG91NAXDFAR02A07M4G";
  params.apn = GetParam().apn;
  // The script records its arguments, writes the address marker and then stays alive like the real
  // tool. exec replaces the shell, so the started process is the sleeping one itself.
  install_board_tool("/customer/quectel-CM", "printf '%s ' \"$@\" > " + board.real("/tmp/cm.args") + "\necho 10.0.0.2 > " +
                                                  board.real("/tmp/ip") + "\nexec sleep 30");
  // An address left from an earlier run must be replaced by the one that the new tool writes.
  board.write("/tmp/ip", "stale");
  EXPECT_EQ(usb_net_init(session), 0);
  // The trailing space comes from printf, which puts one after each argument.
  EXPECT_EQ(board.read("/tmp/cm.args"), "-n " + GetParam().profile + " ");
  EXPECT_EQ(board.read("/tmp/ip"), "10.0.0.2\n");
  state.connection_manager.reset();
}
// The profile is the same number as the data context for an EG91: 3, 1 or 7 depending on the APN.
INSTANTIATE_TEST_SUITE_P(Apns, ConnectionManagerTest,
                         testing::Values(CmCase{"verizon", "vzwinternet", "3"}, CmCase{"att", "nxtgenphone", "1"},
                                         CmCase{"other", "internet", "7"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(UsbNetTest, StaleAddressMarkerDoesNotCountAndAFailureMayBeRetried) {
  params.module_version = "EG91NAXDFAR02A07M4G";
  params.apn = "internet";
  {
    rk::platform::VirtualClock vclock;  // the 30 s wait for an address passes at once
    rk::platform::ScopedClock scoped(vclock);
    // The tool ends at once and writes no address, so only the stale marker could make this
    // attempt look successful. It must be deleted before the wait begins.
    install_board_tool("/customer/quectel-CM", "exit 0");
    board.write("/tmp/ip", "stale");
    EXPECT_EQ(usb_net_init(session), -1);
    EXPECT_FALSE(board.exists("/tmp/ip"));
    state.connection_manager.reset();
  }
  // The virtual clock is gone by now: this tool does write an address, and the wait needs real
  // time for the process to get that far.
  install_board_tool("/customer/quectel-CM", "echo 10.0.0.2 > " + board.real("/tmp/ip") + "\nexec sleep 30");
  EXPECT_EQ(usb_net_init(session), 0) << "a failed bring-up must not count as done";
  state.connection_manager.reset();
}

TEST_F(UsbNetTest, Eg915DataPathOncePerRunAndAgainAfterAModuleReset) {
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  params.module_version = "EG915GEUGDR01A02M08";
  board.install_tool("ifconfig", "echo \"$@\" >> " + board.real("/tmp/ifconfig.args"));
  board.install_tool("busybox", "echo \"$@\" >> " + board.real("/tmp/udhcpc.args") + "\necho 192.168.225.2 > " +
                                     board.real("/tmp/ip"));
  EXPECT_EQ(usb_net_init(session), 0);
  EXPECT_TRUE(module.sent("AT+QCFG=\"nat/cid\",1"));
  EXPECT_TRUE(module.sent("AT+QNETDEVCTL=3,1,1"));
  EXPECT_EQ(board.read("/tmp/udhcpc.args"), "udhcpc -f -n -q -t 5 -i usb0\n");
  EXPECT_EQ(usb_net_init(session), 0);  // already up: nothing runs again
  EXPECT_EQ(board.read("/tmp/ifconfig.args"), "usb0 up\n");
  module.module_reset();
  // The reset leaves the port closed, so it is opened again before the next bring-up.
  module.ensure_open();
  EXPECT_EQ(usb_net_init(session), 0);
  // The second line proves that a reset cancels the "already up" state, since the module has lost
  // its data connection by then.
  EXPECT_EQ(board.read("/tmp/ifconfig.args"), "usb0 up\nusb0 up\n");
}

TEST_F(UsbNetTest, Eg915gAlreadyConnectedIsNotReconnected) {
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  params.module_version = "EG915GEUGDR01A02M08";
  // The second digit is the active context. It equals the 1 that EG915G uses, so the link is
  // neither dropped nor set up again.
  module.bodies["AT+QNETDEVCTL?"] = "+QNETDEVCTL: 3,1,1\r\n\r\nOK";
  EXPECT_EQ(usb_net_cfg(session), 0);
  EXPECT_FALSE(module.sent("AT+QNETDEVCTL=3,1,1"));
  EXPECT_FALSE(module.sent("AT+QNETDEVCTL=0"));
}

TEST_F(UsbNetTest, Eg915qOnTheWrongContextIsMovedToTheRightOne) {
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  params.module_version = "EG915QNALCR04A06M16";
  params.apn = "vzwinternet";
  // The module is connected on context 1, but vzwinternet on EG915Q needs 3. The old connection is
  // closed with its own number, 0,1,1, and the new one is opened with 3,3,1.
  module.bodies["AT+QNETDEVCTL?"] = "+QNETDEVCTL: 3,1,1\r\n\r\nOK";
  EXPECT_EQ(usb_net_cfg(session), 0);
  EXPECT_TRUE(module.sent("AT+QNETDEVCTL=0,1,1"));
  EXPECT_TRUE(module.sent("AT+QNETDEVCTL=3,3,1"));
}

}  // namespace
}  // namespace rk::modem
