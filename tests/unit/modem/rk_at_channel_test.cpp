// The AT channel against a real pseudo-terminal linked into a test board root, and port
// discovery on sysfs trees built under the root.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "rk_at_channel.h"
#include "rk_at_discovery.h"
#include "rk_at_machine.h"
#include "rk_clock.h"
#include "rk_modem.h"
#include "rk_test_board.h"

namespace rk::modem {
namespace {

using namespace std::chrono_literals;

// A module stand-in: the master side of a pty whose slave is linked at a board path.
class FakePort {
 public:
  // Opens a pty pair and links its slave at the path the channel will open. Failures are thrown
  // because GoogleTest's fatal assertions cannot be used in a constructor.
  FakePort(const rk::test::TempBoardRoot& board, const std::string& board_dev) {
    // posix_openpt keeps the test free of libutil.
    char name[256] = {};
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt, so the order of this chain matters.
    // O_NOCTTY on both ends keeps the pty from becoming the test's controlling terminal.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("pty slave");
    // Held open (raw) so the master never reports a hang-up while the program has the port closed.
    struct termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    link_ = board.real(board_dev);
    std::filesystem::create_directories(std::filesystem::path(link_).parent_path());
    // A link or file already at this path would make create_symlink throw, so it is removed first.
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(name, link_);
  }
  ~FakePort() { vanish(); }
  void send(std::string_view bytes) const { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // What the program wrote, collected for up to `wait`.
  std::string received(std::chrono::milliseconds wait = 500ms) const {
    // Collects until data has come and then 20 ms pass without more, or until the deadline. Short
    // pauses inside a command are thus bridged, while a full command returns well before `wait` is
    // over.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
      } else if (!out.empty()) {
        break;
      }
    }
    return out;
  }
  // Closes both ends, so the program's own descriptor sees a hang-up, and takes the link away. It
  // may run twice, from a test and then from the destructor, because the descriptors are set to
  // -1.
  void vanish() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
    // The error_code form does not throw, which matters in a destructor. The link goes by path on
    // every call, so an old port must not vanish again while a newer one uses the same path.
    std::error_code ec;
    std::filesystem::remove(link_, ec);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string link_;
};

class AtChannelTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override { board.write("/dev/ttyUSB0", ""); }  // the USB serial functions are there
  // Belongs to the fixture and so outlives the FakePort local to a test: the port may go away at
  // the end while the channel is still open.
  AtChannel channel;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 2000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the limit catches a condition that came true during the final sleep.
  return pred();
}

TEST_F(AtChannelTest, CommandReachesTheModuleAndTheAnswerComesBack) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  // The receiver works on its own thread, so the test waits for it to be up before it goes on.
  ASSERT_TRUE(eventually([&] { return channel.receiver_running(); }));
  ASSERT_EQ(channel.write_command("ATI\r"), 4);
  EXPECT_EQ(module.received(), "ATI\r");
  module.send("ATI\r\r\nQuectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK\r\n");
  EXPECT_EQ(channel.read_answer(100), "ATI\r\r\nQuectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK\r\n");
  EXPECT_EQ(channel.read_answer(30), "");  // delivered once
}

TEST_F(AtChannelTest, AnswerSentInManySmallBurstsArrivesWholeAndInOrder) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += "+QNWINFO: \"FDD LTE\",\"31148" + std::to_string(i) + "\"\r\n";
  // Cut to 500 bytes, below the 512 that one answer can deliver, so no byte may be lost however
  // the reads divide it.
  sent = sent.substr(0, 500);
  std::thread feeder([&] {
    // 500 bytes in steps of 7 make 71 full bursts and a last one of 3, which substr shortens by
    // itself.
    for (size_t pos = 0; pos < sent.size(); pos += 7) {
      module.send(std::string_view(sent).substr(pos, 7));
      std::this_thread::sleep_for(3ms);
    }
  });
  std::string delivered;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (delivered.size() < sent.size() && std::chrono::steady_clock::now() < deadline) delivered += channel.read_answer(10);
  feeder.join();
  // Read once more after the feeder has ended, so that surplus or repeated bytes would show in the
  // comparison.
  delivered += channel.read_answer(50);
  EXPECT_EQ(delivered, sent);
}

TEST_F(AtChannelTest, NulBytesAreDroppedWithoutEndingTheAnswer) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  // The literal is split after the second \0 because "\023" would be read as one octal character.
  const char raw[] = "\0AT\r\r\n+CSQ: \0" "23,99\r\n\0\r\nOK\r\n";
  // The length is given explicitly: the first byte is a NUL, at which a view built from the
  // pointer alone would end. The -1 leaves out the literal's own terminator.
  module.send(std::string_view(raw, sizeof raw - 1));
  EXPECT_EQ(channel.read_answer(100), "AT\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n");
}

TEST_F(AtChannelTest, OverLongAnswerDeliversItsFirst512Bytes) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  std::string big;
  // The running alphabet makes a shifted or dropped byte visible, which a repeated letter would
  // hide.
  for (int i = 0; i < 600; ++i) big += static_cast<char>('a' + i % 26);
  module.send(big);
  // One byte more than the line buffer leaves room for the terminator, on which the string built
  // from dst.data() below relies.
  std::array<char, kAtLineBufSize + 1> dst{};
  int n = 0;
  // A read that returns 0 has nothing yet and is tried again; any other value ends the loop, so an
  // error shows up in the check for 512.
  ASSERT_TRUE(eventually([&] { return (n = channel.timed_read(dst, 30)) != 0; }));
  EXPECT_EQ(n, 512);
  EXPECT_EQ(std::string(dst.data()), big.substr(0, 512));
}

TEST_F(AtChannelTest, ClosingFromAnotherThreadEndsTheReceiverPromptly) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  ASSERT_TRUE(eventually([&] { return channel.receiver_running(); }));
  // close() runs on another thread so the test can put a bound on it: a close() stuck behind a
  // blocked receiver is reported after 2 s.
  auto closing = std::async(std::launch::async, [&] { channel.close(); });
  ASSERT_EQ(closing.wait_for(2s), std::future_status::ready) << "close() left the receiver blocked";
  EXPECT_FALSE(channel.receiver_running());
  EXPECT_EQ(channel.descriptor(), -1);
}

TEST_F(AtChannelTest, VanishedPortEndsTheReceiverAndFailsTheNextWrite) {
  FakePort module(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.init_port("/dev/ttyUSB2"), 0);
  ASSERT_TRUE(eventually([&] { return channel.receiver_running(); }));
  module.vanish();
  EXPECT_TRUE(eventually([&] { return !channel.receiver_running(); })) << "receiver still running on a vanished port";
  EXPECT_EQ(channel.write_command("AT\r"), -1);
}

TEST_F(AtChannelTest, SessionReopensAVanishedPortAndResendsTheCommand) {
  auto first = std::make_unique<FakePort>(board, "/dev/ttyUSB2");
  ASSERT_GE(channel.ensure_open(), 0);
  first->vanish();
  ASSERT_TRUE(eventually([&] { return !channel.receiver_running(); }));
  // The path is the same but the pty is new, and the channel's old descriptor does not lead to it.
  // The command can arrive here only if the session opens the port again.
  FakePort second(board, "/dev/ttyUSB2");  // the module is back on the bus

  ModemHost host;
  ModemParams params;
  ModemState state;
  Session session(channel, host, params, state);
  // exchange() waits for the answer, so the module's side needs a thread of its own. It answers
  // only the exact command; a garbled or doubled one gets no reply and the exchange fails.
  std::thread answer([&] {
    if (second.received(2000ms) == "ATI\r") second.send("ATI\r\r\nQuectel\r\n\r\nOK\r\n");
  });
  const ExchangeResult r = session.exchange({"ATI\r", 100, 5});
  answer.join();
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.answer.find("Quectel"), std::string::npos);
}

TEST_F(AtChannelTest, ConfigurationRefusesUnsupportedSettings) {
  FakePort module(board, "/dev/ttyUSB2");
  const int fd = AtChannel::open_port("/dev/ttyUSB2");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(AtChannel::configure(fd, 460800, 'N', 8, 1, 'N'), 0);
  EXPECT_EQ(AtChannel::configure(fd, 115200, 'N', 8, 1, 'N'), 0);
  // Each refused call differs from the first accepted one in a single value: 9, 3 or 'X'.
  EXPECT_EQ(AtChannel::configure(fd, 460800, 'N', 9, 1, 'N'), -1);
  EXPECT_EQ(AtChannel::configure(fd, 460800, 'N', 8, 3, 'N'), -1);
  EXPECT_EQ(AtChannel::configure(fd, 460800, 'N', 8, 1, 'X'), -1);
  ::close(fd);
}

TEST_F(AtChannelTest, SecretsAreMaskedInEveryTrace) {
  channel.add_secret("s3cr\"et");
  channel.add_secret("pw");
  EXPECT_EQ(channel.masked("AT+QICSGP=7,1,\"apn\",\"user\",\"pw\",1\r\r\nOK"), "AT+QICSGP=7,1,\"apn\",\"user\",\"***\",1\r\r\nOK");
  // Each occurrence becomes three stars whatever its length, also without quotes around it: two
  // adjacent "pw" give six.
  EXPECT_EQ(channel.masked("pwpw"), "******");
}

TEST_F(AtChannelTest, PortThatNeverOpensResetsTheModuleOnceThenGivesUp) {
  // On the virtual clock the retries and the module reset take no real time. No FakePort exists
  // here, so every attempt to open the port fails.
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  int resets = 0;
  channel.set_hooks({nullptr, [&] { return ++resets; }, nullptr});
  EXPECT_LT(channel.ensure_open(), 0);
  EXPECT_EQ(resets, 1);
  // 100 attempts, the reset (30 s) and its settling (5 s), then 50 more attempts.
  EXPECT_GT(vclock.monotonic_us(), int64_t{45} * 1000000);
}

TEST_F(AtChannelTest, PowerOffStopsTheOpeningAtOnce) {
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  int resets = 0;
  // The first hook says whether work may go on. Its false must end the opening before the reset
  // hook is reached and within one virtual second.
  channel.set_hooks({[] { return false; }, [&] { return ++resets; }, nullptr});
  EXPECT_LT(channel.ensure_open(), 0);
  EXPECT_EQ(resets, 0);
  EXPECT_LT(vclock.monotonic_us(), int64_t{1} * 1000000);
}

TEST_F(AtChannelTest, PowerPreparationDrivesTheModuleLines) {
  // Direction and level are read back from the GPIO files under the test root: both lines must be
  // outputs, 255 low and 16 high.
  EXPECT_EQ(rk_4g_app_init(), 0);
  EXPECT_EQ(board.read("/sys/class/gpio/gpio255/direction"), "out");
  EXPECT_EQ(board.read("/sys/class/gpio/gpio255/value"), "0");
  EXPECT_EQ(board.read("/sys/class/gpio/gpio16/direction"), "out");
  EXPECT_EQ(board.read("/sys/class/gpio/gpio16/value"), "1");
}

// ---- discovery ----

struct UsbDevice {
  std::string entry;
  std::string vendor, product;
  int at_if;
  std::string tty;      // name in the interface folder
  bool class_dir = false;  // "tty/<name>" instead
};

class DiscoveryTest : public rk::test::BoardRootTest {
 protected:
  // Lays out a device the way sysfs does, with the ids in the device folder and the port in an
  // interface folder beside it. Entry "2-1" with interface 3 and ttyUSB7 gives 2-1/idVendor and
  // 2-1:1.3/ttyUSB7/dev; the ids end in a newline, which the reader has to strip.
  void add(const UsbDevice& d) {
    const std::string dev = "/sys/bus/usb/devices/" + d.entry;
    board.write(dev + "/idVendor", d.vendor + "\n");
    board.write(dev + "/idProduct", d.product + "\n");
    board.write(dev + "/busnum", "1\n");
    board.write(dev + "/devnum", "3\n");
    board.write(dev + "/bNumInterfaces", "5\n");
    const std::string iface = "/sys/bus/usb/devices/" + d.entry + ":1." + std::to_string(d.at_if);
    if (d.class_dir) {
      board.write(iface + "/tty/" + d.tty + "/dev", "188:3\n");
    } else {
      board.write(iface + "/" + d.tty + "/dev", "188:3\n");
    }
    board.write(iface + "/driver", "");
  }
  std::string detect(int* rc = nullptr) {
    // Starts from the default path, so a search that finds nothing shows by leaving it unchanged.
    std::string path(kDefaultAtPort);
    const int r = detect_at_port(path);
    if (rc != nullptr) *rc = r;
    return path;
  }
};

TEST_F(DiscoveryTest, NoUsbFolderLeavesTheDefaultAndFails) {
  int rc = 0;
  EXPECT_EQ(detect(&rc), "/dev/ttyUSB2");
  EXPECT_EQ(rc, -1);
}

TEST_F(DiscoveryTest, NoModuleKeepsTheDefaultPath) {
  board.write("/sys/bus/usb/devices/usb1/idVendor", "1d6b\n");
  add({"1-2", "0bda", "8153", 0, "ttyACM0"});
  // Preset to the value not expected, so the 0 must come from the call. A result of 0 does not
  // mean a module was found: it is also returned when the folder exists but holds none.
  int rc = -1;
  EXPECT_EQ(detect(&rc), "/dev/ttyUSB2");
  EXPECT_EQ(rc, 0);
}

TEST_F(DiscoveryTest, UnknownProductIsSkippedAndALaterModuleFound) {
  add({"1-1", "2c7c", "0125", 2, "ttyUSB2"});  // not in the product table
  add({"1-1.2", "0bda", "6026", 3, "ttyUSB9"});  // another vendor
  // Product 6026 also appears above under another vendor, so this entry is found only if vendor
  // and product are matched together.
  add({"2-1", "2c7c", "6026", 3, "ttyUSB7"});
  EXPECT_EQ(detect(), "/dev/ttyUSB7");
}

TEST_F(DiscoveryTest, InterfaceNumberFollowsTheProduct) {
  // Product 0900 has its port on interface 4, whereas 6026 is found on 3 and 0191 on 2. The extra
  // port on interface 2 would win if the number were the same for all.
  add({"1-1", "2c7c", "0900", 4, "ttyUSB4"});
  board.write("/sys/bus/usb/devices/1-1:1.2/ttyUSB2/dev", "188:2\n");  // the wrong interface
  EXPECT_EQ(detect(), "/dev/ttyUSB4");
}

TEST_F(DiscoveryTest, TtyClassFolderIsLookedInto) {
  add({"1-1", "2c7c", "0191", 2, "ttyUSB5", true});
  EXPECT_EQ(detect(), "/dev/ttyUSB5");
}

TEST_F(DiscoveryTest, OpenFindsThePortThroughDiscovery) {
  add({"1-1", "2c7c", "6026", 3, "ttyUSB3"});
  board.write("/dev/ttyUSB0", "");
  // Linked at ttyUSB3, not at the default ttyUSB2, so the open can succeed only with the path that
  // discovery found.
  FakePort module(board, "/dev/ttyUSB3");
  // Declared after the port, so the channel is destroyed while the pty still exists.
  AtChannel channel;
  ASSERT_GE(channel.ensure_open(), 0);
  EXPECT_EQ(channel.port_path(), "/dev/ttyUSB3");
  ASSERT_EQ(channel.write_command("AT\r"), 3);
  EXPECT_EQ(module.received(), "AT\r");
}

}  // namespace
}  // namespace rk::modem
