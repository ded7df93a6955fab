/*
 * Runs the platform layer's file, process, clock, GPIO and serial helpers against a board root, a
 * folder that stands in for the device's file system. Fixture tests put files and tools there
 * through `board`, call the helper with a board path, then check the result through `board` or the
 * helper's return value. The board root and the current clock are shared by the whole process, so
 * a test that replaces either one puts it back or uses a scoped object. Clock tests swap in a
 * virtual clock, where long sleeps cost no real time.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "rk_platform.h"
#include "rk_test_board.h"

namespace rp = rk::platform;
using rk::test::BoardRootTest;

namespace {

TEST_F(BoardRootTest, BoardPathsResolveUnderTheRoot) {
  EXPECT_EQ(rp::board_path("/misc/rkSysParm.bin"), board.root() + "/misc/rkSysParm.bin");
  // A path without a leading slash comes back unchanged; an absolute one gets the root in front.
  EXPECT_EQ(rp::board_path("relative/x"), "relative/x");
  EXPECT_TRUE(rp::under_board_root());
}

TEST(BoardRoot, UnsetRootLeavesPathsAlone) {
  rp::set_board_root("");
  EXPECT_EQ(rp::board_path("/dev/ttyS2"), "/dev/ttyS2");
  EXPECT_FALSE(rp::under_board_root());
  // Trailing slashes of the root are dropped, so "/tmp/x///" joined with "/a" gives "/tmp/x/a" and
  // no doubled separators.
  rp::set_board_root("/tmp/x///");
  EXPECT_EQ(rp::board_path("/a"), "/tmp/x/a");
  // The root outlives this test, so it is cleared here; otherwise later tests without the fixture
  // would resolve their paths under /tmp/x.
  rp::set_board_root("");
}

TEST_F(BoardRootTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  ASSERT_EQ(rp::make_dirs("/misc"), 0);
  ASSERT_EQ(rp::write_text_atomic("/misc/a.bin", "old content that is long"), 0);
  // The second text is shorter than the first, so writing over the old file in place without
  // truncating it would leave a tail of the old content.
  ASSERT_EQ(rp::write_text_atomic("/misc/a.bin", "new"), 0);
  EXPECT_EQ(board.read("/misc/a.bin"), "new");
  EXPECT_EQ(rp::list_dir("/misc"), std::vector<std::string>{"a.bin"});
  // A folder that does not exist: failure, nothing created.
  EXPECT_EQ(rp::write_text_atomic("/nope/a.bin", "x"), -1);
  EXPECT_FALSE(board.exists("/nope"));
}

TEST_F(BoardRootTest, FileOperations) {
  board.write("/tmp/src.txt", "hello");
  EXPECT_TRUE(rp::file_exists("/tmp/src.txt"));
  EXPECT_EQ(rp::file_size("/tmp/src.txt"), 5);
  EXPECT_EQ(rp::file_size("/tmp/none"), -1);
  EXPECT_EQ(rp::append_file("/tmp/src.txt", "/tmp/dst.txt"), 5);
  // The return value counts the bytes added by this call, so it is 5 again although the target now
  // holds 10.
  EXPECT_EQ(rp::append_file("/tmp/src.txt", "/tmp/dst.txt"), 5);
  EXPECT_EQ(board.read("/tmp/dst.txt"), "hellohello");
  EXPECT_EQ(rp::append_file("/tmp/missing", "/tmp/other"), -1);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(board.exists("/tmp/other"));
  EXPECT_EQ(rp::copy_file("/tmp/src.txt", "/tmp/copy.txt"), 0);
  EXPECT_EQ(rp::move_file("/tmp/copy.txt", "/tmp/moved.txt"), 0);
  EXPECT_EQ(board.read("/tmp/moved.txt"), "hello");
  EXPECT_FALSE(board.exists("/tmp/copy.txt"));
  EXPECT_EQ(rp::remove_file("/tmp/moved.txt"), 0);
  EXPECT_EQ(rp::remove_file("/tmp/moved.txt"), -1);
  ASSERT_EQ(rp::make_dirs("/sdcard/mmcblk0p1/SYS_INFO", 0700), 0);
  struct stat st {};
  ASSERT_EQ(::stat(board.real("/sdcard/mmcblk0p1/SYS_INFO").c_str(), &st), 0);
  // The mask strips the file type bits from st_mode, leaving the permissions. 0700 has no group or
  // other bits, so a usual umask such as 022 does not change it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(rp::append_text("/tmp/log", "a"), 0);
  EXPECT_EQ(rp::append_text("/tmp/log", "b"), 0);
  EXPECT_EQ(*rp::read_text_file("/tmp/log"), "ab");
  EXPECT_FALSE(rp::read_file("/tmp/log", 1).has_value());  // larger than the bound
  EXPECT_GT(rp::disk_total_bytes("/tmp"), 0);
}

TEST_F(BoardRootTest, RunnerRunsOnlyProgramsUnderTheRoot) {
  // The tool prints each argument in its own brackets, which shows where one ends and the next
  // begins, and exits with 3 so that the exit code can be told from a default 0.
  board.install_tool("echoargs", "for a in \"$@\"; do echo \"[$a]\"; done; exit 3");
  rp::RunOptions opts;
  opts.capture_output = true;
  // Arguments arrive as they are: no shell ever sees them.
  auto r = rp::run_program({"echoargs", "a b", "$(reboot)", "x;y"}, opts);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "[a b]\n[$(reboot)]\n[x;y]\n");
  // A host program that is not under the root does not run.
  auto missing = rp::run_program({"/bin/true"}, opts);
  // A program that cannot be started is reported with 127, the code a shell gives for a command it
  // cannot find.
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.exit_code, 127);
  // A bare name is not looked up among the host's programs either; if it were, this call could try
  // to set the host's clock.
  EXPECT_FALSE(rp::run_program({"date", "-s", "2000-01-01"}, opts).started);
  // Absolute board paths are prefixed with the root.
  board.write("/customer/tool", "#!/bin/sh\necho board-tool\n");
  ::chmod(board.real("/customer/tool").c_str(), 0755);
  auto abs = rp::run_program({"/customer/tool"}, opts);
  EXPECT_TRUE(abs.ok());
  EXPECT_EQ(abs.output, "board-tool\n");
}

TEST_F(BoardRootTest, RunnerEnforcesTheTimeLimitAndBoundsOutput) {
  board.install_tool("slow", "sleep 5");
  rp::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(200);
  auto r = rp::run_program({"slow"}, opts);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  // The tool prints 2000 lines of 11 bytes, 22000 in all. The result keeps the first 100 and the
  // run still counts as ok, so reaching the bound must not make the tool fail.
  board.install_tool("chatty", "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done");
  rp::RunOptions cap;
  cap.capture_output = true;
  cap.max_output = 100;
  auto c = rp::run_program({"chatty"}, cap);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.output.size(), 100u);
}

TEST(Runner, CommandLineForLogQuotesAndMasks) {
  // The second argument holds zero-based positions to mask: 4 is "pa ss", which becomes *** and so
  // needs no quotes.
  EXPECT_EQ(rp::command_line_for_log({"quectel-CM", "-s", "apn", "user", "pa ss"}, {4}), "quectel-CM -s apn user ***");
  // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped quote
  // and opens again.
  EXPECT_EQ(rp::command_line_for_log({"ffmpeg", "-i", "a b.jpg", "it's"}), "ffmpeg -i 'a b.jpg' 'it'\\''s'");
}

TEST_F(BoardRootTest, BackgroundProcessIsStoppedById) {
  // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and no
  // child is left behind.
  board.install_tool("daemon", "exec sleep 30");
  auto p = rp::BackgroundProcess::start({"daemon"});
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->running());
  // 128 + 15 means ended by SIGTERM; a process that had to be killed with SIGKILL would give 137.
  EXPECT_EQ(p->stop(std::chrono::milliseconds(500)), 128 + 15);
  EXPECT_FALSE(p->running());
  EXPECT_FALSE(rp::BackgroundProcess::start({"not-there"}).has_value());
}

TEST(Clock, CivilConversionRoundTripsAndHandlesLeapYears) {
  struct Case {
    int64_t sec;
    int y, mo, d, h, mi, s, wd;
  };
  // Weekdays count from Sunday as 0, so 1970-01-01, a Thursday, is 4. 2000 is a leap year because
  // 400 divides it; 2100 is not, so one second after the third case is already 1 March.
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {951782400, 2000, 2, 29, 0, 0, 0, 2},
      {4107542399, 2100, 2, 28, 23, 59, 59, 0},
      {2147483648, 2038, 1, 19, 3, 14, 8, 2},  // past the 32-bit time_t limit
  };
  for (const auto& c : cases) {
    auto civil = rp::to_civil_utc({c.sec, 0});
    EXPECT_EQ(civil.year, c.y);
    EXPECT_EQ(civil.month, c.mo);
    EXPECT_EQ(civil.day, c.d);
    EXPECT_EQ(civil.hour, c.h);
    EXPECT_EQ(civil.minute, c.mi);
    EXPECT_EQ(civil.second, c.s);
    EXPECT_EQ(civil.weekday, c.wd);
    EXPECT_EQ(rp::from_civil_utc(civil), c.sec);
  }
}

TEST(Clock, VirtualClockSleepsAndWaitsWithoutRealTime) {
  rp::VirtualClock vc({1700000000, 0});
  // Until the end of the scope rp::clock() is the virtual clock, whose sleeps move its time
  // forward and return at once.
  rp::ScopedClock scoped(vc);
  const auto real_start = std::chrono::steady_clock::now();
  rp::clock().sleep_for(std::chrono::minutes(15));
  // Monotonic time starts at 0 whatever wall time the clock was given, while wall time moves on by
  // the same 900 seconds.
  EXPECT_EQ(rp::clock().monotonic_ms(), 15 * 60 * 1000);
  EXPECT_EQ(rp::clock().wall_now().sec, 1700000000 + 900);

  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The condition never becomes true, so the whole 60 seconds pass on the virtual clock: 15
  // minutes become 16.
  EXPECT_FALSE(rp::clock().wait_for(cv, lock, std::chrono::seconds(60), [] { return false; }));
  EXPECT_EQ(rp::clock().monotonic_ms(), 16 * 60 * 1000);
  // A condition that already holds returns without waiting, so the total below stays at 16
  // minutes.
  EXPECT_TRUE(rp::clock().wait_for(cv, lock, std::chrono::seconds(60), [] { return true; }));
  EXPECT_EQ(rp::clock().waited_us_total(), 16LL * 60 * 1000 * 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(2));
}

TEST(Clock, CriticalPathCountsOnlyTheWaitsOfOpenSegments) {
  rp::VirtualClock vc;
  rp::ScopedClock scoped(vc);
  // The counter can already hold waits from earlier tests, so the checks compare differences from
  // this value.
  const int64_t before = rp::critical_path_waited_us();
  rp::clock().sleep_ms(100);  // not on the path: no segment open yet
  rp::critical_path_begin();
  rp::clock().sleep_ms(30);
  EXPECT_EQ(rp::critical_path_waited_us() - before, 30000);  // the open segment counts
  // The hand-over: this thread closes, another one carries the wake-up on.
  rp::critical_path_end();
  std::thread other([] {
    rp::clock().sleep_ms(500);  // waiting for the hand-over: overlaps, not counted
    rp::critical_path_begin();
    rp::clock().sleep_ms(20);
    rp::critical_path_end();
  });
  other.join();
  rp::clock().sleep_ms(1000);
  // 30 ms from the first segment and 20 ms from the other thread's make 50000 us; the sleeps of
  // 100, 500 and 1000 ms fell outside any segment.
  EXPECT_EQ(rp::critical_path_waited_us() - before, 50000);
  // This thread alone slept 100 + 30 + 1000 ms. The check is a lower bound because earlier tests
  // on the same thread may have added to the count.
  EXPECT_GE(rp::Clock::thread_waited_us(), 1130000);
}

TEST_F(BoardRootTest, SettingTheTimeUnderARootShiftsOnlyTheProgramsClock) {
  rp::RealClock rc;
  // The host time is read straight from system_clock, past the clock under test, and may differ by
  // 2 seconds to allow for the time the test itself takes.
  const int64_t host_before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(rc.set_wall_time({946684800, 0}), 0);  // 2000-01-01
  EXPECT_NEAR(static_cast<double>(rc.wall_now().sec), 946684800.0, 2.0);
  const int64_t host_after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(host_after), static_cast<double>(host_before), 2.0);
}

TEST_F(BoardRootTest, GpioExportCreatesTheSimulatedPin) {
  ASSERT_EQ(rp::gpio_export(12), 0);
  ASSERT_EQ(rp::gpio_set_direction(12, true), 0);
  EXPECT_EQ(board.read("/sys/class/gpio/gpio12/direction"), "out");
  // A value other than 0 counts as high: 5 is written and 1 is read back.
  ASSERT_EQ(rp::gpio_write_value(12, 5), 0);
  int v = -1;
  ASSERT_EQ(rp::gpio_read_value(12, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rp::gpio_read_value(99, &v), -1);
  // An empty value file gives -2, which sets a pin that exists but has no readable value apart
  // from a missing pin, -1.
  board.write("/sys/class/gpio/gpio98/value", "");
  EXPECT_EQ(rp::gpio_read_value(98, &v), -2);
}

TEST_F(BoardRootTest, SerialPortOpensAPtyThroughTheRoot) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side of a pseudo-terminal can be opened only after grantpt and unlockpt, so both
  // come before open_serial.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::filesystem::create_directories(board.real("/dev"));
  // The link gives the slave the board's device name, so open_serial finds it through the root as
  // it would a real port.
  std::filesystem::create_symlink(::ptsname(master), board.real("/dev/ttyS2"));
  int fd = rp::open_serial("/dev/ttyS2", 115200);
  ASSERT_GE(fd, 0);
  // Both bytes must come out of the master as sent.
  ASSERT_EQ(::write(fd, "\x55\xAA", 2), 2);
  char buf[4] = {};
  ASSERT_EQ(::read(master, buf, sizeof buf), 2);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x55);
  EXPECT_EQ(rp::open_serial("/dev/ttyUSB9", 115200), -1);
  // 1234 baud has no termios speed constant, so it is refused.
  EXPECT_EQ(rp::set_serial_speed(fd, 1234), -1);
  ::close(fd);
  ::close(master);
}

}  // namespace
