/*
 * Runs the firmware transfer against a scripted boot loader held in memory and checks which files
 * stay on the card afterwards. SetUp puts an image, its configuration file and an unrelated
 * package on the board's card, and run() gives the transfer the two lambdas of
 * BootLoader::channel(). A frame that the transfer sends goes to answer(), which queues the
 * replies that the receive lambda hands back in order.
 */
#include <gtest/gtest.h>

#include <deque>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_fw_transfer.h"
#include "rk_ota_mcu.h"
#include "rk_test_board.h"

namespace {

using rk::upgrade::FwFrame;

constexpr const char* kImage = "/mnt/mmc/1.0.7.bin";
constexpr const char* kCfg = "/mnt/mmc/McuUpgrade.CFG";

// The MCU's boot loader as far as this test needs it; frames are built by hand from the
// frame layout (55 AA cmd body crc FF EE) through the shared builder only for the replies.
struct BootLoader {
  uint8_t final_status = 1;
  uint8_t announce_status = 0;
  size_t announced = 0, received = 0;
  std::deque<FwFrame> replies;
  std::vector<uint8_t> taken;

  rk::upgrade::FwChannel channel() {
    return {[this](std::span<const uint8_t> f) {
              answer(FwFrame(f.begin(), f.end()));
              return 0;
            },
            [this](std::chrono::milliseconds) -> std::optional<FwFrame> {
              // An empty queue plays a silent MCU: the lambda returns at once and ignores the
              // timeout it was given.
              if (replies.empty()) return std::nullopt;
              FwFrame f = replies.front();
              replies.pop_front();
              return f;
            }};
  }
  void reply(uint8_t cmd, std::vector<uint8_t> body) { replies.push_back(rk::upgrade::fw_frame(cmd, body)); }
  void answer(const FwFrame& f) {
    if (f.size() < 8) return;  // not a transfer frame: a boot loader would not answer it
    if (f[2] == 0xEC) {
      reply(0xEC, {1});
    } else if (f[2] == 0xEF) {
      // The length is big-endian in the four bytes after the command: 00 00 02 C0 gives 704, the
      // size of the fixture's image.
      announced = static_cast<size_t>(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7];
      reply(0xEF, {announce_status});
    } else if (f[2] == 0xEE) {
      // Bytes 3 and 4 are echoed in the reply, 5 and 6 hold the data length, and the data starts
      // at 7.
      const size_t len = static_cast<size_t>(f[5] << 8 | f[6]);
      taken.insert(taken.end(), f.begin() + 7, f.begin() + 7 + static_cast<std::ptrdiff_t>(len));
      reply(0xEE, {f[3], f[4], 0});
      // Queued after the packet's own reply, so the transfer reads that acknowledgement before the
      // final verdict.
      if ((received += len) == announced) reply(0xEF, {final_status});
    }
  }
};

class HttpMcuTransfer : public rk::test::BoardRootTest {
 protected:
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  BootLoader mcu;
  std::atomic<bool> stop{false};
  std::string image = std::string(700, 'x') + "tail";

  void SetUp() override {
    board.write(kImage, image);
    board.write(kCfg, "cfg");
    board.write("/mnt/mmc/UpgradeSD.bin", "another package");
  }
  rk::upgrade::FwOutcome run() {
    return rk::upgrade::run_fw_transfer(rk::ota::mcu_transfer_options(true), mcu.channel(), stop);
  }
};

TEST_F(HttpMcuTransfer, TheCardsImageGoesAndItsPackageWithIt) {
  const auto out = run();
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(std::string(mcu.taken.begin(), mcu.taken.end()), image);
  EXPECT_FALSE(board.exists(kImage));
  EXPECT_FALSE(board.exists(kCfg));
  EXPECT_TRUE(board.exists("/mnt/mmc/UpgradeSD.bin")) << "only the MCU's package goes";
}

// Unlike trailcam-mqtt, a package the MCU refused is not kept: nothing would start it again.
TEST_F(HttpMcuTransfer, RefusedImageOrAnnouncementDeletesThePackage) {
  // {6, 0} refuses after the whole image has arrived, {1, 3} already at the announcement.
  for (const auto& [final_status, announce_status] : {std::pair<uint8_t, uint8_t>{6, 0}, {1, 3}}) {
    board.write(kImage, image);
    board.write(kCfg, "cfg");
    // A fresh loader also zeroes received; a count left from the first round would never equal the
    // new announced size.
    mcu = BootLoader{};
    mcu.final_status = final_status;
    mcu.announce_status = announce_status;
    stop = false;
    EXPECT_EQ(run().result, -1);
    EXPECT_FALSE(board.exists(kImage)) << int(final_status) << "/" << int(announce_status);
    EXPECT_FALSE(board.exists(kCfg));
  }
}

TEST_F(HttpMcuTransfer, NoImageOnTheCardSendsNoPacket) {
  rk::platform::remove_file(kImage);
  EXPECT_EQ(run().result, -1);
  EXPECT_EQ(mcu.received, 0u);
  EXPECT_EQ(mcu.announced, 0u);
}

}  // namespace
