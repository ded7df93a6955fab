// Pure pieces of the recorder link: records and lists from the recorder, storage flags,
// capture modes, the real-time records and the debug password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipc_test_bus.h"
#include "rk_capture.h"
#include "rk_debug_password.h"
#include "rk_file_record.h"
#include "rk_recorder_link.h"
#include "rk_rtos_channel.h"

namespace rk::recorder {
namespace {

// Fixtures from the recorder's layout as numbers, not from the parser's constants: a record
// is 392 bytes with a 128-byte path field at offset 68; a list has a 4-byte header.
constexpr size_t kRecordBytes = 392;
constexpr size_t kPathAt = 68;
constexpr size_t kPathBytes = 128;
constexpr size_t kListHeader = 4;
// The header and six full records: 4 + 6 * 392 = 2356, with no bytes left over.
constexpr size_t kListBytes = 2356;

// Builds a record with the path field at a chosen offset, so a test can also place it wrongly. The
// copy stops at 128 bytes; a path of that length fills the field and leaves no terminator.
std::vector<uint8_t> record_with(const std::string& path, size_t at = kPathAt) {
  std::vector<uint8_t> r(kRecordBytes, 0xAB);
  std::memset(&r[at], 0, kPathBytes);
  std::memcpy(&r[at], path.data(), std::min(path.size(), kPathBytes));
  return r;
}

// An empty expected string means that the record is refused or holds no path.
struct RecordCase {
  const char* name;
  std::vector<uint8_t> record;
  std::string expected;
};

class FileRecordPath : public ::testing::TestWithParam<RecordCase> {};

TEST_P(FileRecordPath, PathIsBoundedToItsField) { EXPECT_EQ(file_record_path(GetParam().record), GetParam().expected); }

// A slash and 127 letters fill all 128 bytes without a terminator and give nothing, while 126
// letters leave room for one and come back whole. With the field at 72, bytes 68 to 71 are filler,
// so the text does not start with a slash. The short buffer is all slashes but ends before byte
// 196, where the field would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRecordPath,
    ::testing::Values(
        RecordCase{"absolute", record_with("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV"), "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0001.MOV"},
        RecordCase{"empty", record_with(""), ""},
        RecordCase{"relative", record_with("DCIM/x.JPG"), ""},
        RecordCase{"fills_field_without_terminator", record_with("/" + std::string(127, 'a')), ""},
        RecordCase{"longest_terminated", record_with("/" + std::string(126, 'a')), "/" + std::string(126, 'a')},
        RecordCase{"list_offset_is_not_the_record_offset", record_with("/sdcard/at72.JPG", 72), ""},
        RecordCase{"short_buffer", std::vector<uint8_t>(100, 0x2f), ""}),
    rk::test::CaseName());

// The bytes are written at 72 and 464 directly, without record_with, so the test pins the list
// layout independently of the helper. The count of 2 keeps the filler after the second record from
// being parsed.
TEST(CaptureList, PathsSitAtByte72OfTheListAndEvery392BytesAfter) {
  std::vector<uint8_t> list(kListBytes, 0x5A);
  list[0] = 2;
  const std::string first = "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG";
  const std::string second = "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0002.JPG";
  std::memset(&list[72], 0, kPathBytes);
  std::memcpy(&list[72], first.data(), first.size());
  std::memset(&list[72 + 392], 0, kPathBytes);
  std::memcpy(&list[72 + 392], second.data(), second.size());
  EXPECT_EQ(capture_list_paths(list), (std::vector<std::string>{first, second}));
}

TEST(CaptureList, CountIsClampedToSixRecords) {
  std::vector<uint8_t> list(kListBytes, 0);
  list[0] = 9;  // more than a list can hold
  // Fills all six places; the last record ends exactly at byte 2356. The count of 9 must therefore
  // be cut to 6 before anything past the buffer is read.
  for (size_t i = 0; i < 6; ++i) {
    const auto r = record_with("/p" + std::to_string(i));
    std::memcpy(&list[kListHeader + i * kRecordBytes], r.data(), r.size());
  }
  const auto paths = capture_list_paths(list);
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths.front(), "/p0");
  EXPECT_EQ(paths.back(), "/p5");

  list[0] = 3;
  // With all six records still filled in, a smaller count is honoured.
  EXPECT_EQ(capture_list_paths(list).size(), 3u);
  // Here the buffer is the limit: 4 + 392 bytes hold one complete record, so one path comes back
  // although the count still says 3.
  EXPECT_EQ(capture_list_paths(std::span<const uint8_t>(list).first(kListHeader + kRecordBytes)).size(), 1u);
}

struct FlagCase {
  const char* name;
  uint32_t flags;
  int sd;
  int emmc;
};

class StorageFlags : public ::testing::TestWithParam<FlagCase> {};

// Both states are taken from the same flags, so each row also shows that one device's bits leave
// the other's state alone.
TEST_P(StorageFlags, MapToCompanionStates) {
  EXPECT_EQ(sd_state_from_flags(GetParam().flags), GetParam().sd);
  EXPECT_EQ(emmc_state_from_flags(GetParam().flags), GetParam().emmc);
}

// SD uses the low four bits and eMMC the next four, in the same order: mounted, removed, full,
// error. Mounted wins over the rest, so 0xF0 gives eMMC 1, and a device with no bit set also
// counts as 1.
INSTANTIATE_TEST_SUITE_P(Cases, StorageFlags,
                         ::testing::Values(FlagCase{"mounted_and_full_bits", 0x05, 1, 1},
                                           FlagCase{"sd_full", 0x04, 2, 1}, FlagCase{"sd_removed", 0x02, 0, 1},
                                           FlagCase{"sd_error", 0x08, 3, 1}, FlagCase{"emmc_full", 0x40, 1, 2},
                                           FlagCase{"emmc_removed", 0x20, 1, 0}, FlagCase{"emmc_error", 0x80, 1, 3},
                                           FlagCase{"emmc_mounted_wins", 0xF0, 1, 1}),
                         rk::test::CaseName());

TEST(StorageStatus, StatesMapForTheOtherParts) {
  // Indexed by the state: 3 maps to 0, and both 4 and 5 map to 5. The negative state checked below
  // falls outside the known ones and gives 5 as well.
  const int expected[] = {0, 1, 2, 0, 5, 5};
  for (int s = 0; s <= 5; ++s) EXPECT_EQ(storage_status_from_state(s), expected[s]) << s;
  EXPECT_EQ(storage_status_from_state(-1), 5);
}

// The four inputs of the choice, followed by the mode expected from them.
struct ModeCase {
  const char* name;
  int cam_mode, poweron, multishot, record_status, mode;
};

class CaptureModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CaptureModes, ModeByCamModeAndWake) {
  const ModeCase& c = GetParam();
  EXPECT_EQ(capture_mode_for(c.cam_mode, c.poweron, c.multishot, c.record_status), c.mode);
}

// A burst needs both power-on type 4 and more than one shot, which turns picture mode 0 into 2 and
// mode 4 into 6. Video ignores both: it gives 3 when idle and -1, no capture, while a recording is
// already running.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureModes,
                         ::testing::Values(ModeCase{"picture", 0, 5, 3, 0, 0}, ModeCase{"picture_remote_burst", 0, 4, 3, 0, 2},
                                           ModeCase{"picture_remote_single", 0, 4, 1, 0, 0},
                                           ModeCase{"video_idle", 1, 4, 3, 0, 3}, ModeCase{"video_running", 1, 1, 1, 1, -1},
                                           ModeCase{"pv", 2, 1, 3, 0, 4}, ModeCase{"pv_remote_burst", 2, 4, 2, 0, 6}),
                         rk::test::CaseName());

TEST(RtosRecords, CaptureRecordLayout) {
  RkCustomerParam p{};
  p.Multishot = 3;
  p.MultishotInterval = 2;
  p.VideoLenth = 10;
  p.ImgSize = 4;
  p.VideoSize = 1;
  const int64_t now = 0x66112233;
  const RtosRecord burst = rtos_capture_record(2, &p, now);
  const std::vector<uint8_t> head(burst.begin(), burst.begin() + 13);
  // Byte 0 is the record type, byte 1 the mode and byte 2 the number of shots. The time fills the
  // last four bytes lowest first, so 0x66112233 appears as 33 22 11 66.
  EXPECT_EQ(head, (std::vector<uint8_t>{2, 2, 3, 2, 10, 4, 1, 10, 0, 0x33, 0x22, 0x11, 0x66}));
  EXPECT_EQ(rtos_capture_record(0, &p, now)[2], 1);  // single shot outside burst modes
  EXPECT_EQ(rtos_capture_record(6, &p, now)[2], 3);

  // Without parameters only the type byte is set; even the mode and the time passed in stay out of
  // the record.
  const RtosRecord bare = rtos_capture_record(2, nullptr, now);
  EXPECT_EQ(bare[0], 2);
  EXPECT_TRUE(std::all_of(bare.begin() + 1, bare.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rtos_daynight_record(1)[1], 1);
  EXPECT_EQ(rtos_standby_record(1)[0], 11);
  EXPECT_EQ(rtos_standby_record(1)[1], 1);
}

TEST(DebugPassword, DerivationAndComparison) {
  // The digits in even places come first, 2 4 6, then those in odd places, 1 3 5, and the version
  // text is appended.
  EXPECT_EQ(debug_password_input("123456", "V1"), "246135V1");
  const auto a = debug_password("861234567890123", "RXP4KBsW6T3");
  // Differs from the first IMEI in its last digit only, to show that the final digit counts. The
  // version is tested the same way below.
  const auto b = debug_password("861234567890124", "RXP4KBsW6T3");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *debug_password("861234567890123", "RXP4KBsW6T4"));
  EXPECT_FALSE(debug_password("", "RXP4KBsW6T3").has_value());

  EXPECT_TRUE(debug_password_matches(*a, *a));
  EXPECT_TRUE(debug_password_matches(*a + "trailing", *a));  // only the first 64 count
  // One character short of 64 is refused, even though all 63 given are right.
  EXPECT_FALSE(debug_password_matches(a->substr(0, 63), *a));
  EXPECT_FALSE(debug_password_matches("", *a));
  std::string flipped = *a;
  // Picks a digit that is sure to differ from the one there, so exactly one character in the
  // middle is wrong whatever the password is.
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  EXPECT_FALSE(debug_password_matches(flipped, *a));
}

}  // namespace
}  // namespace rk::recorder
