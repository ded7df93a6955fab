// The link against a scripted MCU on a pty: requests, acknowledgements, refusals, reports
// and the differences of the trailcam-http edition.
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "mcu_pty_peer.h"
#include "rk_clock.h"
#include "rk_log_hooks.h"
#include "rk_mcu_link.h"

namespace rk::mcu {
namespace {

using rk::test::Bytes;
using rk::test::hex;
using namespace std::chrono_literals;

const Bytes kReadReg4 = {0x55, 0xAA, 0x01, 0x04, 0x53, 0x00, 0xFF, 0xEE};
const Bytes kReadAck4is5 = {0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x93, 0xFF, 0xEE};
const Bytes kReadAck4is5BadCrc = {0x55, 0xAA, 0x01, 0x04, 0x05, 0x03, 0x94, 0xFF, 0xEE};
const Bytes kRefusal = {0x55, 0xAA, 0xFF, 0x04, 0x05, 0x12, 0x34, 0xFF, 0xEE};
const Bytes kReport4is5 = {0x55, 0xAA, 0x05, 0x04, 0x05, 0xC2, 0xD2, 0xFF, 0xEE};
const Bytes kWatchdog5 = {0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x90, 0xFF, 0xEE};
// Acknowledgement listing 28 = 6 (changed) and 84 = 1 (as sent).
const Bytes kWatchdogAckFirstChanged = {0x55, 0xAA, 0x04, 0x02, 0x1C, 0x06, 0x54, 0x01, 0xD5, 0x60, 0xFF, 0xEE};
// Acknowledgement listing 28 = 6 and 84 = 0: nothing as sent.
const Bytes kWatchdogAckNoneMatch = {0x55, 0xAA, 0x04, 0x02, 0x1C, 0x06, 0x54, 0x00, 0x15, 0xA1, 0xFF, 0xEE};
// Write of 43 = 20, whose CRC is FF EE.
const Bytes kWrite43is20 = {0x55, 0xAA, 0x03, 0x2B, 0x14, 0xFF, 0xEE, 0xFF, 0xEE};

class LinkTest : public rk::test::BoardRootTest {
 protected:
  // A link under test against a peer answering with `handler`.
  void start(rk::test::PtyMcuPeer::Handler handler, const EditionPolicy& policy = kMqttPolicy) {
    peer = std::make_unique<rk::test::PtyMcuPeer>(board, std::move(handler));
    link = std::make_unique<McuLink>(policy);
    ASSERT_EQ(link->start(), 0);
  }
  void TearDown() override {
    link.reset();
    peer.reset();
  }
  std::unique_ptr<rk::test::PtyMcuPeer> peer;
  std::unique_ptr<McuLink> link;
};

// ---- single-register requests ----

struct ReadCase {
  std::string name;
  std::vector<Bytes> answer;
  int expected;
  bool times_out = false;
};

// Requests that end in a time-out run on a virtual clock (the second passes at once); those
// that get an answer keep real time, so a busy machine cannot turn a late answer into a
// time-out.
std::unique_ptr<rk::platform::ScopedClock> virtual_time_if(bool times_out, rk::platform::VirtualClock& c) {
  return times_out ? std::make_unique<rk::platform::ScopedClock>(c) : nullptr;
}

class ReadRegisterTest : public LinkTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRegisterTest, ReadsRegister4) {
  start([&](const Bytes&) { return GetParam().answer; });
  rk::platform::VirtualClock vclock;
  const auto use = virtual_time_if(GetParam().times_out, vclock);
  EXPECT_EQ(link->read_register(4), GetParam().expected);
  ASSERT_TRUE(peer->wait_requests(1));
  EXPECT_EQ(peer->requests().front(), kReadReg4) << hex(peer->requests().front());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadRegisterTest,
    ::testing::Values(ReadCase{"Value", {kReadAck4is5}, 5},
                      ReadCase{"WrongCrc", {kReadAck4is5BadCrc}, -1},
                      ReadCase{"Refusal", {kRefusal}, -1, true},
                      ReadCase{"Silence", {}, -1, true},
                      ReadCase{"NoiseThenSplitAnswer",
                               {{0x00, 0x55, 0x13}, {0x55}, {0xAA, 0x01, 0x04, 0x05}, {0x03, 0x93, 0xFF, 0xEE}},
                               5},
                      // An acknowledgement of another register is not this read's.
                      ReadCase{"OtherRegister", {{0x55, 0xAA, 0x01, 0x05, 0x05, 0x93, 0x92, 0xFF, 0xEE}}, -1}),
    rk::test::ByName{});

TEST_F(LinkTest, RefusalTimesOutAfterAboutOneSecond) {
  start([](const Bytes&) { return std::vector<Bytes>{kRefusal}; });
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock use(vclock);
  const int64_t before = vclock.monotonic_ms();
  EXPECT_EQ(link->read_register(4), -1);
  const int64_t waited = vclock.monotonic_ms() - before;
  EXPECT_GE(waited, 1000);
  EXPECT_LE(waited, 1100);
}

TEST_F(LinkTest, AcknowledgementWhoseCrcIsTheTrailerIsAccepted) {
  start([](const Bytes&) { return std::vector<Bytes>{kWrite43is20}; });
  EXPECT_EQ(link->write_register(43, 20), 0);
  EXPECT_EQ(peer->requests().front(), kWrite43is20);
}

TEST_F(LinkTest, LateAcknowledgementDoesNotAnswerTheNextRequest) {
  std::atomic<int> n{0};
  // The first read gets no answer in time; the second is refused.
  start([&](const Bytes&) { return ++n == 1 ? std::vector<Bytes>{} : std::vector<Bytes>{kRefusal}; });
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock use(vclock);
  EXPECT_EQ(link->read_register(4), -1);
  // The first read's answer turns up between the two requests.
  peer->send(kReadAck4is5);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(link->read_register(4), -1);
}

TEST_F(LinkTest, UnsolicitedAnswersFillNoMoreThanTheAcknowledgementBuffer) {
  start([](const Bytes&) { return std::vector<Bytes>{kReadAck4is5}; });
  // Forty stray acknowledgements (360 bytes) for a 256-byte buffer: the excess is dropped.
  for (int i = 0; i < 40; ++i) peer->send(kWrite43is20);
  for (int i = 0; i < 200 && link->dropped_frames() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(link->dropped_frames(), 0u);
  // The stale frames belong to no request; the next one is answered normally.
  EXPECT_EQ(link->read_register(4), 5);
}

// The receive thread sleeps until bytes or its stop event come: an idle line costs no
// wake-ups (it used to look every 10 ms). Its name tells it apart in top -H and gdb.
TEST_F(LinkTest, IdleReceiverSleepsUntilDataOrStop) {
  start([](const Bytes&) { return std::vector<Bytes>{}; });
  auto receiver_switches = [] () -> long {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != "rk_mcu_recv") continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
      }
    }
    return -1;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long before = receiver_switches();
  ASSERT_GE(before, 0) << "no thread named rk_mcu_recv";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(receiver_switches() - before, 2);
  // A request still gets its answer path, and stop ends the thread at once.
  link->stop();
  EXPECT_FALSE(link->running());
}

TEST_F(LinkTest, StartingTwiceKeepsOneReceiver) {
  start([](const Bytes&) { return std::vector<Bytes>{kReadAck4is5}; });
  EXPECT_EQ(link->start(), 0);
  EXPECT_TRUE(link->running());
  EXPECT_EQ(link->read_register(4), 5);
  link->stop();
  EXPECT_FALSE(link->running());
}

// ---- write several ----

struct ManyCase {
  std::string name;
  std::vector<Bytes> answer;
  int expected;
  size_t frames_sent;
};

class WriteManyTest : public LinkTest, public ::testing::WithParamInterface<ManyCase> {};

TEST_P(WriteManyTest, ConfirmsOrRetries) {
  start([&](const Bytes&) { return GetParam().answer; });
  rk::platform::VirtualClock vclock;
  const auto use = virtual_time_if(GetParam().frames_sent > 1, vclock);
  const RegValue pairs[] = {{28, 5}, {84, 1}};
  EXPECT_EQ(link->write_registers(pairs), GetParam().expected);
  ASSERT_TRUE(peer->wait_requests(GetParam().frames_sent));
  const auto sent = peer->requests();
  EXPECT_EQ(sent.size(), GetParam().frames_sent);
  for (const Bytes& f : sent) EXPECT_EQ(f, kWatchdog5) << hex(f);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteManyTest,
    ::testing::Values(ManyCase{"Echo", {kWatchdog5}, 0, 1},
                      ManyCase{"FirstChangedSecondKept", {kWatchdogAckFirstChanged}, 0, 1},
                      ManyCase{"NothingAsSentFailsAtOnce", {kWatchdogAckNoneMatch}, -1, 1},
                      ManyCase{"SilenceTriesTwice", {}, -1, 2},
                      ManyCase{"BadCrcTriesTwice", {{0x55, 0xAA, 0x04, 0x02, 0x1C, 0x05, 0x54, 0x01, 0xD5, 0x91, 0xFF, 0xEE}}, -1, 2}),
    rk::test::ByName{});

// ---- reports ----

struct ReportCase {
  std::string name;
  EditionPolicy policy;
  unsigned poweron_type;
  Bytes report;
  int reports_sent;
  int acks_expected;
  int notifications_expected;
};

class ReportTest : public LinkTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, AcknowledgesAndNotifies) {
  const ReportCase& c = GetParam();
  start([](const Bytes&) { return std::vector<Bytes>{}; }, c.policy);
  std::mutex m;
  std::vector<RegValue> heard;
  link->set_poweron_type_source([&] { return c.poweron_type; });
  link->set_report_listener([&](RegValue r) {
    std::scoped_lock lock(m);
    heard.push_back(r);
  });
  for (int i = 0; i < c.reports_sent; ++i) {
    peer->send(c.report);
    // Each report is answered (or not) before the next is sent.
    peer->wait_requests(static_cast<size_t>(std::min(i + 1, c.acks_expected)), 300ms);
  }
  // Give an unwanted extra acknowledgement the chance to show up.
  peer->wait_requests(static_cast<size_t>(c.acks_expected) + 1, 100ms);
  const auto acks = peer->requests();
  EXPECT_EQ(static_cast<int>(acks.size()), c.acks_expected);
  for (const Bytes& a : acks) EXPECT_EQ(a, (Bytes{0x55, 0xAA, 0x05, a[3], a[4], a[5], a[6], 0xFF, 0xEE}));
  if (!acks.empty()) {
    // The acknowledgement echoes the report's register and value.
    EXPECT_EQ(std::vector<uint8_t>(acks[0].begin() + 3, acks[0].begin() + 5),
              std::vector<uint8_t>(c.report.begin() + 3, c.report.begin() + 5));
  }
  std::scoped_lock lock(m);
  EXPECT_EQ(static_cast<int>(heard.size()), c.notifications_expected);
}

const Bytes kReport4is1 = {0x55, 0xAA, 0x05, 0x04, 0x01, 0x01, 0xD3, 0xFF, 0xEE};
const Bytes kReport4is3 = {0x55, 0xAA, 0x05, 0x04, 0x03, 0xC0, 0x52, 0xFF, 0xEE};
const Bytes kReport9is7 = {0x55, 0xAA, 0x05, 0x09, 0x07, 0x93, 0x57, 0xFF, 0xEE};
const Bytes kReport4is5BadCrc = {0x55, 0xAA, 0x05, 0x04, 0x05, 0xC2, 0xD3, 0xFF, 0xEE};

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTest,
    ::testing::Values(
        ReportCase{"ModeEqualToPowerOnTypeAckedOnce", kMqttPolicy, 5, kReport4is5, 2, 1, 2},
        ReportCase{"PowerOnType1AlwaysAcked", kMqttPolicy, 1, kReport4is1, 2, 2, 2},
        ReportCase{"Value3AlwaysAcked", kMqttPolicy, 3, kReport4is3, 2, 2, 2},
        ReportCase{"ModeDifferentFromPowerOnTypeAcked", kMqttPolicy, 2, kReport4is5, 2, 2, 2},
        ReportCase{"OtherRegisterAckedNotNotified", kMqttPolicy, 5, kReport9is7, 1, 1, 0},
        ReportCase{"CorruptReportIgnored", kMqttPolicy, 2, kReport4is5BadCrc, 1, 0, 0},
        ReportCase{"HttpAcksEveryRepeat", kHttpPolicy, 5, kReport4is5, 2, 2, 2},
        ReportCase{"HttpNotifiesEveryRegister", kHttpPolicy, 5, kReport9is7, 1, 1, 1}),
    rk::test::ByName{});

// ---- trailcam-http: one register at a time ----

TEST_F(LinkTest, HttpEditionWritesRegistersOneAtATime) {
  start([](const Bytes& req) { return std::vector<Bytes>{req}; }, kHttpPolicy);  // writes are echoed
  const RegValue pairs[] = {{28, 99}, {84, 1}};
  EXPECT_EQ(link->write_registers(pairs), 0);
  const auto sent = peer->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x55, 0xAA, 0x03, 0x1C, 0x63, 0xE9, 0xB8, 0xFF, 0xEE})) << hex(sent[0]);
  EXPECT_EQ(sent[1][2], 0x03);
  EXPECT_EQ(sent[1][3], 84);
}

// ---- what each edition says about a failed request ----

struct MessageCase {
  std::string name;
  EditionPolicy policy;
  bool read;  // else a write
  std::string says;
  std::string never_says;
};

class FailureMessageTest : public LinkTest, public ::testing::WithParamInterface<MessageCase> {
 protected:
  void TearDown() override {
    rk::log::set_console_writer(nullptr);
    LinkTest::TearDown();
  }
};

TEST_P(FailureMessageTest, TimeOutIsReportedInTheEditionsWords) {
  std::mutex m;
  std::string console;
  rk::log::set_console_writer([&](std::string_view t) {
    std::scoped_lock lock(m);
    console.append(t);
  });
  start([](const Bytes&) { return std::vector<Bytes>{}; }, GetParam().policy);
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock use(vclock);
  if (GetParam().read) {
    EXPECT_EQ(link->read_register(4), -1);
  } else {
    EXPECT_EQ(link->write_register(28, 5), -1);
  }
  std::scoped_lock lock(m);
  EXPECT_NE(console.find(GetParam().says), std::string::npos) << console;
  EXPECT_EQ(console.find(GetParam().never_says), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Editions, FailureMessageTest,
    ::testing::Values(MessageCase{"MqttRead", kMqttPolicy, true, "get reg[4] time out", "rk_commu_get_mcu"},
                      MessageCase{"MqttWrite", kMqttPolicy, false, "[reg:28]time out", "rk_commu_set_mcu"},
                      MessageCase{"HttpRead", kHttpPolicy, true, "rk_commu_get_mcu time out\r", "get reg["},
                      MessageCase{"HttpWrite", kHttpPolicy, false, "rk_commu_set_mcu time out\r", "[reg:"}),
    rk::test::ByName{});

// ---- firmware-transfer hand-over ----

TEST_F(LinkTest, FirmwareRepliesReachTheTransferNotTheRequester) {
  start([](const Bytes&) { return std::vector<Bytes>{}; });
  const Bytes reply = {0x55, 0xAA, 0xEE, 0x01, 0x02, 0x03, 0xFF, 0xEE};
  peer->send(reply);
  const auto got = link->wait_firmware_reply(2000ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, reply);
  EXPECT_FALSE(link->take_firmware_reply().has_value());
}

}  // namespace
}  // namespace rk::mcu
