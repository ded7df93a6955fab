/*
 * Checks the frames of the MCU firmware transfer and the transfer run itself, with a boot loader
 * simulated in memory. The run talks through a channel of two callbacks: sending a frame makes the
 * fake decode it and queue its answers at once, and reading takes the oldest answer from that
 * queue. Each transfer test puts an image under the board root, sets how the fake should answer,
 * runs the transfer, then looks at the outcome, the frames sent and whether the image file is
 * still there. A virtual clock stands in for real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "rk_clock.h"
#include "rk_fw_transfer.h"
#include "rk_test_board.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"

namespace {

using rk::upgrade::FwFrame;

// Repeatable test data: index 0 gives 3, 1 gives 10, 36 gives 255 and 37 wraps round to 6.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  return v;
}

// Frames computed by a separate CRC-16/ARC (Python, from the frame description).
TEST(FwFrames, MatchIndependentFixtures) {
  EXPECT_EQ(rk::upgrade::fw_mode_frame(true), (FwFrame{0x55, 0xAA, 0xEC, 0x01, 0x00, 0x8D, 0xFF, 0xEE}));
  EXPECT_EQ(rk::upgrade::fw_mode_frame(false), (FwFrame{0x55, 0xAA, 0xEC, 0x00, 0xC0, 0x4C, 0xFF, 0xEE}));
  // After the command and a zero byte comes the size in four bytes, high byte first (300 is 00 00
  // 01 2C), then the image's CRC; 11 BE is the CRC of the frame itself.
  EXPECT_EQ(rk::upgrade::fw_announce_frame(300, 0xBEEF),
            (FwFrame{0x55, 0xAA, 0xEF, 0x00, 0x00, 0x00, 0x01, 0x2C, 0xBE, 0xEF, 0x11, 0xBE, 0xFF, 0xEE}));
  const auto data = pattern(44);
  const FwFrame p = rk::upgrade::fw_packet_frame(1, data);
  // 44 data bytes plus 11 of framing: start mark 2, command 1, packet number 2, length 2, CRC 2
  // and end mark 2.
  ASSERT_EQ(p.size(), 55u);
  EXPECT_EQ(FwFrame(p.begin(), p.begin() + 7), (FwFrame{0x55, 0xAA, 0xEE, 0x00, 0x01, 0x00, 0x2C}));
  EXPECT_EQ(FwFrame(p.begin() + 7, p.begin() + 51), data);
  EXPECT_EQ(FwFrame(p.end() - 4, p.end()), (FwFrame{0x72, 0x1B, 0xFF, 0xEE}));
  EXPECT_EQ(rk::upgrade::fw_packet_frame(0, pattern(300)).size(), 256u + 11u) << "data beyond 256 bytes is not sent";
}

TEST(FwFrames, RepliesAreCheckedBeforeUse) {
  const auto ok = rk::upgrade::parse_fw_reply(rk::upgrade::fw_frame(0xEE, std::vector<uint8_t>{0x00, 0x05, 0x00}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->command, 0xEE);
  EXPECT_EQ(ok->body, (std::vector<uint8_t>{0x00, 0x05, 0x00}));
  auto bad = rk::upgrade::fw_frame(0xEE, std::vector<uint8_t>{0x00, 0x05, 0x00});
  // Flips a bit in the last body byte and leaves the CRC as it was, so the two no longer agree.
  bad[5] ^= 1;
  EXPECT_FALSE(rk::upgrade::parse_fw_reply(bad)) << "CRC";
  // A body of 30 with 7 bytes of framing makes 37, so this reply is refused for its length
  // although its CRC is right.
  EXPECT_FALSE(rk::upgrade::parse_fw_reply(rk::upgrade::fw_frame(0xEF, std::vector<uint8_t>(30, 0)))) << "longer than 32";
}

// A boot loader played in the test: decodes what it is sent and answers as configured.
struct FakeBootLoader {
  bool accept_enter = true;
  std::map<int, std::deque<uint8_t>> refusals;  // packet -> statuses to answer first
  // Packet number mapped to the number acknowledged in its place.
  std::map<int, int> wrong_ack;
  uint8_t final_status = 1;
  std::vector<FwFrame> sent;
  std::vector<std::pair<int, size_t>> packets;  // number, length of each packet taken
  std::deque<FwFrame> replies;
  // Belongs to the test, not to the fake; while it is null, an enter request raises no flag.
  std::atomic<bool>* stop = nullptr;
  size_t announced = 0, received = 0;

  // Both callbacks hold a pointer to this object, so it must outlive the channel.
  rk::upgrade::FwChannel channel() {
    rk::upgrade::FwChannel c;
    // The answer is queued before send returns, so a read that follows finds it without a second
    // thread.
    c.send = [this](std::span<const uint8_t> f) {
      sent.emplace_back(f.begin(), f.end());
      answer(sent.back());
      return 0;
    };
    c.read = [this](std::chrono::milliseconds) -> std::optional<FwFrame> {
      // The timeout is not waited out: an empty queue is reported at once as no reply.
      if (replies.empty()) return std::nullopt;
      FwFrame f = replies.front();
      replies.pop_front();
      return f;
    };
    return c;
  }

  void reply(uint8_t cmd, std::vector<uint8_t> body) { replies.push_back(rk::upgrade::fw_frame(cmd, body)); }

  void answer(const FwFrame& f) {
    const uint8_t cmd = f[2];
    if (cmd == 0xEC) {
      reply(0xEC, {static_cast<uint8_t>(accept_enter ? 1 : 0)});
      if (f[3] == 1 && stop != nullptr) stop->store(true);  // the MCU restarts
    } else if (cmd == 0xEF) {
      // The size sits in bytes 4 to 7, high byte first; the fake compares it with the bytes
      // received to know when the image is complete.
      announced = static_cast<size_t>(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7];
      reply(0xEF, {0});
    } else if (cmd == 0xEE) {
      const int n = f[3] << 8 | f[4];
      const size_t len = static_cast<size_t>(f[5] << 8 | f[6]);
      uint8_t status = 0;
      // Each sending of the packet uses up one status; once the list is empty the packet is taken
      // with status 0.
      if (auto it = refusals.find(n); it != refusals.end() && !it->second.empty()) {
        status = it->second.front();
        it->second.pop_front();
      }
      // count is asked first because operator[] on a missing key would add an entry with the value
      // 0.
      const int ack = wrong_ack.count(n) ? wrong_ack[n] : n;
      reply(0xEE, {static_cast<uint8_t>(ack >> 8), static_cast<uint8_t>(ack), status});
      if (status == 0) {
        packets.emplace_back(n, len);
        received += len;
        // Packets that were refused are not counted, so this is reached when the last one is
        // taken: 256 + 44 for an image of 300. The final status is queued behind that packet's own
        // acknowledgement and uses the announce command again.
        if (received == announced) reply(0xEF, {final_status});
      }
    }
  }
};

class FwTransferTest : public rk::test::BoardRootTest {
 protected:
  // Declared before scoped, which refers to it, so that it is built first and destroyed last.
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  FakeBootLoader mcu;
  std::atomic<bool> stop{false};

  void put_image(size_t n) {
    const auto img = pattern(n);
    board.write(RK_MCU_UPGRADE_BIN, std::string(img.begin(), img.end()));
    board.write(RK_MCU_UPGRADE_CFG, "cfg");
  }
  // With boot_loader true the run starts by announcing the image; with false it asks the MCU to
  // enter its boot loader.
  rk::upgrade::FwOutcome run(bool boot_loader = true) {
    rk::upgrade::FwTransferOptions o;
    o.boot_loader_running = boot_loader;
    mcu.stop = &stop;
    return rk::upgrade::run_fw_transfer(o, mcu.channel(), stop);
  }
};

TEST_F(FwTransferTest, ThreeHundredBytesGoAsTwoPacketsAndTheMcuTakesThem) {
  put_image(300);
  const auto out = run();
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.final_status, 1);
  ASSERT_GE(mcu.sent.size(), 3u);
  EXPECT_EQ(mcu.sent[0], rk::upgrade::fw_announce_frame(300, 0x40F8)) << "size and the image's CRC-16/ARC";
  EXPECT_EQ(mcu.packets, (std::vector<std::pair<int, size_t>>{{0, 256}, {1, 44}}));
  EXPECT_FALSE(board.exists(RK_MCU_UPGRADE_BIN)) << "taken by the MCU: the package goes";
}

// FwTransferTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FwFinalStatus : public FwTransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(FwFinalStatus, OnlyStatusOneIsSuccessAndOtherwiseThePackageStays) {
  // 600 bytes go as packets of 256, 256 and 88. The fake takes all of them, so the final status
  // alone decides the result.
  put_image(600);
  mcu.final_status = static_cast<uint8_t>(GetParam());
  const auto out = run();
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.final_status, GetParam());
  EXPECT_TRUE(board.exists(RK_MCU_UPGRADE_BIN));
  EXPECT_EQ(mcu.sent.back(), rk::upgrade::fw_mode_frame(false)) << "asked to leave upgrade mode";
}
INSTANTIATE_TEST_SUITE_P(Table, FwFinalStatus, ::testing::Values(0, 2, 3, 4, 5, 6, 7, 8, 9));

TEST_F(FwTransferTest, WrongAcknowledgementEndsInErrorAndLeavesUpgradeMode) {
  put_image(256 * 8);
  mcu.wrong_ack[5] = 4;
  const auto out = run();
  EXPECT_EQ(out.result, -1);
  // Packets 0 to 4 were acknowledged correctly, which makes 5; packet 5 was answered with number 4
  // and does not count.
  EXPECT_EQ(out.packets, 5u);
  EXPECT_EQ(mcu.sent.back(), rk::upgrade::fw_mode_frame(false));
  EXPECT_FALSE(board.exists(RK_MCU_UPGRADE_BIN)) << "a failing package is not retried forever";
}

struct RefusalCase {
  const char* name;
  std::deque<uint8_t> statuses;  // answers to packet 1 before it is taken
  int result;
  size_t sends;  // of packet 1
};
class FwRefusals : public FwTransferTest, public ::testing::WithParamInterface<RefusalCase> {};

// A packet spoiled on the line (status 1) is sent again, twice at most; other refusals end it.
TEST_P(FwRefusals, SpoiledPacketIsSentAgainABoundedNumberOfTimes) {
  put_image(256 * 3);
  mcu.refusals[1] = GetParam().statuses;
  const auto out = run();
  EXPECT_EQ(out.result, GetParam().result);
  // Counts packet frames (0xEE) whose two-byte number is 1, repeats included.
  const size_t sends_of_packet_1 = std::count_if(mcu.sent.begin(), mcu.sent.end(), [](const FwFrame& f) {
    return f[2] == 0xEE && f[3] == 0 && f[4] == 1;
  });
  EXPECT_EQ(sends_of_packet_1, GetParam().sends);
}
// "twice" is refused two times and taken at the third sending; "three_times" uses up the first
// sending and both repeats and fails. The names become part of the test names, so they use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FwRefusals,
                         ::testing::Values(RefusalCase{"once", {1}, 0, 2}, RefusalCase{"twice", {1, 1}, 0, 3},
                                           RefusalCase{"three_times", {1, 1, 1}, -1, 3},
                                           RefusalCase{"length_error", {2}, -1, 1}, RefusalCase{"number_error", {3}, -1, 1}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(FwTransferTest, EmptyImageIsAnError) {
  board.write(RK_MCU_UPGRADE_BIN, "");
  const auto out = run();
  EXPECT_EQ(out.result, -1);
  // With no data to send there is no announcement; the one frame asks the MCU to leave upgrade
  // mode.
  ASSERT_EQ(mcu.sent.size(), 1u);
  EXPECT_EQ(mcu.sent[0], rk::upgrade::fw_mode_frame(false));
}

TEST_F(FwTransferTest, NormalRunAsksTheMcuToEnterItsBootLoaderAndWaits) {
  put_image(300);
  // The fake raises the stop flag on the enter request, and no part of the image is sent in this
  // run.
  run(false);
  ASSERT_EQ(mcu.sent.size(), 1u);
  EXPECT_EQ(mcu.sent[0], rk::upgrade::fw_mode_frame(true));
  EXPECT_TRUE(board.exists(RK_MCU_UPGRADE_BIN)) << "sent in the next run, with power-on type 15";
}

TEST_F(FwTransferTest, SilentMcuEndsTheTransfer) {
  put_image(300);
  // Sending succeeds but no reply ever comes, and neither callback moves the virtual clock. The
  // run must still end, with an error.
  rk::upgrade::FwChannel silent{[](std::span<const uint8_t>) { return 0; },
                                [](std::chrono::milliseconds) { return std::optional<FwFrame>(); }};
  rk::upgrade::FwTransferOptions o;
  o.boot_loader_running = true;
  EXPECT_EQ(rk::upgrade::run_fw_transfer(o, silent, stop).result, -1);
}

}  // namespace
