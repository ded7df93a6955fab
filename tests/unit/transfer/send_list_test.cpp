// The send list: record format, tail selection, record-to-file mapping and the file doors.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace rk::transfer::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- building records

struct BuildCase {
  const char* label;
  const char* full_path;
  const char* name;
  // Capture kind as the caller passes it. It is not the digit that starts the record: kinds 0, 2
  // and 4 all give type 0, kind 3 gives type 2 and kind 6 gives type 1.
  int kind;
  // Expected bytes including the line end, or nullopt where the builder must refuse the name.
  std::optional<std::string> record;
};

class BuildRecord : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildRecord, MatchesTheRecordFormat) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(build_send_record(c.full_path, c.name, c.kind), c.record);
}

// A record is 15 bytes: one type digit, a 12-character name, CR and LF. A full video (kind 6) gets
// a composed name: folder 105QPCAM with RXRE0042.MOV gives the letter E, the folder number 105 and
// the file number 0042, so E1050042.MOV. It therefore needs a usable folder number and a known
// letter, while a JPG name is taken as it is even with kind 6. The lower-case and path-character
// names are exactly 12 long, so it is their characters and not their length that get them refused.
const BuildCase kBuildCases[] = {
    {"picture_thumbnail", "/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "E1000001.JPG", 0, "0E1000001.JPG\r\n"},
    {"daily_report_picture", "/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "E1000001.JPG", 2, "0E1000001.JPG\r\n"},
    {"picture_thumbnail_of_video", "/sdcard/mmcblk0p1/DCIM/THUMB/B1000002.JPG", "B1000002.JPG", 3, "2B1000002.JPG\r\n"},
    {"thumbnail_video", "/sdcard/mmcblk0p1/DCIM/THUMB/B1000003.MOV", "B1000003.MOV", 4, "0B1000003.MOV\r\n"},
    {"full_video_by_location", "/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV", "RXRE0042.MOV", 6, "1E1050042.MOV\r\n"},
    {"full_video_prefix_b", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB1234.MOV", "RXRB1234.MOV", 6, "1B1001234.MOV\r\n"},
    {"jpg_wins_over_video_kind", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB1234.JPG", "RXRB1234.JPG", 6, "0RXRB1234.JPG\r\n"},
    {"video_outside_a_dcf_folder", "/sdcard/mmcblk0p1/DCIM/MISC/RXRE0042.MOV", "RXRE0042.MOV", 6, std::nullopt},
    {"video_folder_below_100", "/sdcard/mmcblk0p1/DCIM/042QPCAM/RXRE0042.MOV", "RXRE0042.MOV", 6, std::nullopt},
    {"video_unknown_prefix", "/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRX0042.MOV", "RXRX0042.MOV", 6, std::nullopt},
    {"name_of_11", "/x/E100001.JPG", "E100001.JPG", 0, std::nullopt},
    {"name_of_13", "/x/E10000001.JPG", "E10000001.JPG", 0, std::nullopt},
    {"lower_case", "/x/e1000001.jpg", "e1000001.jpg", 0, std::nullopt},
    {"path_characters", "/x/../../a.JPG", "../../aa.JPG", 0, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Records, BuildRecord, ::testing::ValuesIn(kBuildCases), ByLabel());

// ---------------------------------------------------------------- record to file

struct PathCase {
  const char* label;
  // The 13 characters of a record without its CR LF, which is the form select_unsent hands out.
  const char* record;
  std::optional<std::string> path;
  // Checked apart from the path, because one can exist without the other: 1X1001234.MOV has kind 6
  // but no path, and 0E1000001.TXT has a path but kind -1.
  int kind;
};

class RecordToFile : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordToFile, NamesTheFileAndItsKind) {
  const PathCase& c = GetParam();
  EXPECT_EQ(batch_record_to_path(c.record), c.path);
  EXPECT_EQ(batch_record_kind(c.record), c.kind);
}

// The reverse of the builder. In 1B1001234.MOV the B selects the RXRB prefix, 100 the folder and
// 1234 the file number. A thumbnail record carries no folder, so each one resolves to THUMB/SMALL,
// whatever folder it was listed from. The way back also loses detail: a daily report picture was
// listed as kind 2 but its record reads as kind 0. The slash case has the full 13 characters, so
// the slash alone refuses it.
const PathCase kPathCases[] = {
    {"video_b", "1B1001234.MOV", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB1234.MOV", 6},
    {"video_e", "1E1050042.MOV", "/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV", 6},
    {"picture_thumbnail", "0E1000001.JPG", "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG", 0},
    {"video_picture_thumbnail", "2B1000002.JPG", "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/B1000002.JPG", 3},
    {"thumbnail_video", "0B1000003.MOV", "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/B1000003.MOV", 4},
    {"thumbnail_without_prefix", "0X1000001.JPG", std::nullopt, 0},
    {"video_unknown_prefix", "1X1001234.MOV", std::nullopt, 6},
    {"video_letters_in_numbers", "1B10A1234.MOV", std::nullopt, 6},
    {"video_not_mov", "1B1001234.JPG", std::nullopt, 6},
    {"unknown_type", "3E1000001.JPG", std::nullopt, -1},
    {"neither_jpg_nor_mov", "0E1000001.TXT", "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.TXT", -1},
    {"slash_in_name", "0E/../../.JPG", std::nullopt, -1},
    {"short_record", "0E100001.JPG", std::nullopt, -1},
};

INSTANTIATE_TEST_SUITE_P(Records, RecordToFile, ::testing::ValuesIn(kPathCases), ByLabel());

// ---------------------------------------------------------------- tail selection

TEST(SelectUnsent, DropsTheLastSentRecordAndAllBefore) {
  const std::string bytes = records(1, 200);
  // The key is the bare 12-character name, without the type digit that starts each record. Record
  // 150 matches, so 200 - 150 = 50 records are left, and they come back without their line ends.
  const UnsentRecords u = select_unsent(bytes, "E0000150.JPG");
  EXPECT_TRUE(u.last_sent_found);
  ASSERT_EQ(u.records.size(), 50u);
  EXPECT_EQ(u.records.front(), "0E0000151.JPG");
  EXPECT_EQ(u.records.back(), "0E0000200.JPG");
}

TEST(SelectUnsent, KeyNotFoundOrTooShortKeepsEverything) {
  const std::string bytes = records(1, 20);
  // An unknown key must not empty the result: when the last sent name is no longer in the list,
  // the whole list still counts as unsent.
  EXPECT_EQ(select_unsent(bytes, "E9999999.JPG").records.size(), 20u);
  // Fewer than 8 characters is no key at all.
  EXPECT_EQ(select_unsent(bytes, "E000001").records.size(), 20u);
  EXPECT_EQ(select_unsent(bytes, "").records.size(), 20u);
}

// Each bad entry is exactly 15 bytes long, so the records behind it stay aligned. Of six slots
// three are refused and three kept, which shows that one bad record does not end the scan.
TEST(SelectUnsent, MalformedRecordsAreRefusedOneByOne) {
  std::string bytes = records(1, 2);
  bytes += "0../../etc/pw\r\n";  // path characters
  bytes += "0E0000004.JPGxx";    // no line end
  bytes += "9E0000005.JPG\r\n";  // unknown type
  bytes += records(6, 1);
  const UnsentRecords u = select_unsent(bytes, "");
  EXPECT_EQ(u.refused, 3);
  EXPECT_EQ(u.records, (std::vector<std::string>{"0E0000001.JPG", "0E0000002.JPG", "0E0000006.JPG"}));
}

// The size must be a non-zero multiple of 15: 16 and 29 leave a remainder, and 60000 is 4000
// records. The batch size depends on the battery, and 50 percent is the first value that gets the
// larger batch of 200.
TEST(SendListSize, WholeRecordsOnly) {
  EXPECT_FALSE(send_list_size_ok(0));
  EXPECT_FALSE(send_list_size_ok(16));
  EXPECT_FALSE(send_list_size_ok(29));
  EXPECT_TRUE(send_list_size_ok(15));
  EXPECT_TRUE(send_list_size_ok(60000));
  EXPECT_EQ(batch_records_for(49), 100);
  EXPECT_EQ(batch_records_for(50), 200);
}

// ---------------------------------------------------------------- the file doors

class SendListFile : public TransferTest {
 protected:
  void SetUp() override {
    // Creating the deepest folder also creates the card's mount point and the THUMB folder above
    // it, so the card counts as present in these tests. NoCardNoList removes the tree again.
    TransferTest::SetUp();
    fs::create_directories(board.real("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL"));
  }
  std::string list() const { return board.read(kSendListFile); }
  // Reads the list through the public call at a given battery level, which decides how many
  // records may come back. The result code goes out through rc, and the names keep their type
  // digit but have no line end.
  std::vector<std::string> read_list(int battery, int* rc) {
    // The level is captured by value because the environment keeps this function after read_list
    // has returned.
    env().battery_percent = [battery] { return battery; };
    std::vector<RkSendFileRecord> out(kSendListMax);
    // With -1 the loop below runs zero times, so a call that fails without setting the count gives
    // an empty result instead of blank names.
    int count = -1;
    *rc = rk_get_send_file_list(out, &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(out[static_cast<size_t>(i)].text);
    return names;
  }
};

TEST_F(SendListFile, AppendsWholeRecordsInOrder) {
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "E1000001.JPG", 0), 0);
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRE0042.MOV", "RXRE0042.MOV", 6), 0);
  // The second record can only be built from the path as well as the name: 105 comes from the
  // folder, E and 0042 from the file name.
  EXPECT_EQ(list(), "0E1000001.JPG\r\n1E1050042.MOV\r\n");
}

// The names are 11 characters long, 13 characters long and in lower case. The check has to come
// before the file is opened, since not even an empty list may be left behind.
TEST_F(SendListFile, RefusedNamesLeaveTheListAlone) {
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E100001.JPG", "E100001.JPG", 0), 0xffff);
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E10000001.JPG", "E10000001.JPG", 0), 0xffff);
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/e1000001.jpg", "e1000001.jpg", 0), 0xffff);
  EXPECT_FALSE(board.exists(kSendListFile));
}

TEST_F(SendListFile, NoCardNoList) {
  fs::remove_all(board.real("/sdcard"));
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "E1000001.JPG", 0), 0xffff);
  // Without a card the append must not create the missing folders itself, or the list would land
  // in the mount point's place instead of on the card.
  EXPECT_FALSE(fs::exists(board.real("/sdcard")));
  // Starts at the success value, so 0xffff can only come from the call.
  int rc = 0;
  EXPECT_TRUE(read_list(80, &rc).empty());
  EXPECT_EQ(rc, 0xffff);
}

TEST_F(SendListFile, AShortWriteIsCutBackAndReported) {
  board.write(kSendListFile, records(1, 2));
  // The file may grow to 40 bytes only: the third record can be written in part.
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process, so the old one is saved here and put back right after
  // the append, before anything else writes a file.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Two records take 30 bytes and a third would end at 45, so only 10 of its 15 bytes fit. Only
  // the soft limit is lowered, because raising it again up to the hard limit needs no privilege.
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E1000003.JPG", "E1000003.JPG", 0);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(rc, 0xffff);
  // The list is back at 30 bytes. If the 10 partial bytes had stayed, the size would be 40, no
  // multiple of 15, and the next read would delete the whole list.
  EXPECT_EQ(list(), records(1, 2));
  // The list stays readable and the next append lands on a record boundary.
  EXPECT_EQ(rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/THUMB/E0000003.JPG", "E0000003.JPG", 0), 0);
  int read_rc = -1;
  EXPECT_EQ(read_list(80, &read_rc).size(), 3u);
  EXPECT_EQ(read_rc, 0);
}

struct TailCase {
  const char* label;
  int total;
  int battery;
  size_t expected;
  // Number in the oldest record of the batch: total - expected + 1, so 4000 - 200 + 1 = 3801.
  int first;
};

// The parameter comes in through WithParamInterface because SendListFile already derives from the
// test base class, and TestWithParam would bring in a second one.
class SendListTail : public SendListFile, public ::testing::WithParamInterface<TailCase> {};

TEST_P(SendListTail, ReadsTheNewestBatch) {
  const TailCase& c = GetParam();
  board.write(kSendListFile, records(1, c.total));
  int rc = -1;
  const auto names = read_list(c.battery, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(names.size(), c.expected);
  char first[16];
  // Seven digits with leading zeros, so 3801 becomes 0E0003801.JPG. That is 13 characters and a
  // terminator, which fits in 16.
  std::snprintf(first, sizeof first, "0E%07d.JPG", c.first);
  EXPECT_EQ(names.front(), first);
  // The newest record is the last one in the file. Cutting the generated record to 13 characters
  // removes its line end for the comparison.
  EXPECT_EQ(names.back(), records(c.total, 1).substr(0, 13));
  EXPECT_EQ(list().size(), static_cast<size_t>(c.total) * 15);  // reading never changes the list
}

INSTANTIATE_TEST_SUITE_P(Battery, SendListTail,
                         ::testing::Values(TailCase{"full_battery_4000", 4000, 80, 200, 3801},
                                           TailCase{"low_battery_4000", 4000, 40, 100, 3901},
                                           TailCase{"short_list", 7, 80, 7, 1}), ByLabel());

TEST_F(SendListFile, TheLastSentRecordAndThoseBeforeAreSkipped) {
  board.write(kSendListFile, records(1, 200));
  // At 80 percent a batch may hold 200 records, which covers the whole list, so it is this name
  // alone that reduces the result to 50.
  set_last_sent_name("E0000150.JPG");
  int rc = -1;
  const auto names = read_list(80, &rc);
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), "0E0000151.JPG");
}

TEST_F(SendListFile, AListOfBrokenSizeIsDeleted) {
  // 16 bytes is no whole number of records, and an empty file is refused in the same way. Deleting
  // the file lets the next append start a new list on a record boundary.
  for (const std::string& content : {std::string(16, 'x'), std::string()}) {
    board.write(kSendListFile, content);
    int rc = 0;
    EXPECT_TRUE(read_list(80, &rc).empty());
    EXPECT_EQ(rc, 0xffff);
    EXPECT_FALSE(board.exists(kSendListFile)) << content.size() << " bytes";
  }
}

TEST_F(SendListFile, DeletingRemovesTheListAndTheSmallThumbnailsOnly) {
  board.write(kSendListFile, records(1, 3));
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E0000001.JPG", "a");
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/HD-RXRB0001.JPG", "b");
  // A file one folder deeper: the deletion takes the files directly in SMALL and does not descend
  // into subfolders.
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/keep/inner.JPG", "c");
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/E0000001.JPG", "d");
  stat().SubscribeSendCnt = 3;
  stat().SubVideoSendCnt = 2;
  stat().SendBatchAgain = 1;
  // The daily count is no part of the batch state, so it must survive while the three counters set
  // above go back to zero.
  stat().SendPicDayCnt = 7;
  EXPECT_EQ(rk_delete_file_list(), 0);
  EXPECT_FALSE(board.exists(kSendListFile));
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E0000001.JPG"));
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/HD-RXRB0001.JPG"));
  EXPECT_TRUE(board.exists("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/keep/inner.JPG"));
  EXPECT_TRUE(board.exists("/sdcard/mmcblk0p1/DCIM/THUMB/E0000001.JPG"));
  EXPECT_EQ(stat().SubscribeSendCnt, 0);
  EXPECT_EQ(stat().SubVideoSendCnt, 0);
  EXPECT_EQ(stat().SendBatchAgain, 0);
  EXPECT_EQ(stat().SendPicDayCnt, 7);
  // Deleting what is already gone is no error.
  EXPECT_EQ(rk_delete_file_list(), 0);
}

TEST_F(SendListFile, LastSentNameFillsTheWholeFieldWithoutOverrun) {
  std::memset(stat().reserved52, 0x5a, sizeof stat().reserved52);
  // A recognisable value, so a name written past the end of its field into this member shows up in
  // the comparison below.
  stat().GpsSendFlag = 0x5a5a;
  set_last_sent_name("E0000150.JPG");
  EXPECT_EQ(last_sent_name(), "E0000150.JPG");
  EXPECT_EQ(stat().GpsSendFlag, 0x5a5a);
  set_last_sent_name("B1001234.MOV");
  EXPECT_EQ(last_sent_name(), "B1001234.MOV");
}

// ---------------------------------------------------------------- batch collector

ThumbFileCfg table_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  // The table is shared by the whole process, so entries from an earlier test have to go before
  // the new ones are added.
  rk_clear_thumb_file_cfg();
  for (const auto& [thumb, src] : pairs) EXPECT_EQ(rk_set_thumb_file_cfg(thumb, src), 0);
  return rk_get_thumb_file_cfg();
}

struct CollectCase {
  const char* label;
  // As the cases show, the first value admits entries after the first one, the second replaces a
  // video's thumbnail by the video itself, and the third marks a picture as kind 2, but only
  // together with wake-up type 8.
  CollectSettings settings;
  std::vector<std::pair<std::string, int>> expected;  // (name, kind)
};

class BatchCollect : public TransferTest, public ::testing::WithParamInterface<CollectCase> {};

TEST_P(BatchCollect, ListsWhatTheSettingsAskFor) {
  // Each pair is a thumbnail and its source, and together they decide the kind: JPG from JPG is 0,
  // JPG from MOV is 3 and MOV from MOV is 4. With original videos asked for, both MOV sources are
  // listed under their own names as kind 6.
  const ThumbFileCfg t = table_of({{"/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"},
                                   {"/sdcard/mmcblk0p1/DCIM/THUMB/B1000002.JPG", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0002.MOV"},
                                   {"/sdcard/mmcblk0p1/DCIM/THUMB/B1000003.MOV", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB0003.MOV"}});
  std::vector<std::pair<std::string, int>> got;
  for (const CollectItem& item : batch_collect_plan(t, GetParam().settings)) got.emplace_back(item.name, item.kind);
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BatchCollect,
    ::testing::Values(
        CollectCase{"first_only", {false, 0, 0, 5}, {{"E1000001.JPG", 0}}},
        CollectCase{"multishot", {true, 0, 0, 5}, {{"E1000001.JPG", 0}, {"B1000002.JPG", 3}, {"B1000003.MOV", 4}}},
        CollectCase{"original_videos", {true, 1, 0, 5}, {{"E1000001.JPG", 0}, {"RXRB0002.MOV", 6}, {"RXRB0003.MOV", 6}}},
        CollectCase{"daily_report_picture", {false, 0, 1, 8}, {{"E1000001.JPG", 2}}},
        CollectCase{"picture_upon_report_other_wake", {false, 0, 1, 5}, {{"E1000001.JPG", 0}}}), ByLabel());

TEST_F(SendListFile, CollectorAppendsTheTableAsRecords) {
  table_of({{"/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG", "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"},
            {"/sdcard/mmcblk0p1/DCIM/THUMB/B1050042.JPG", "/sdcard/mmcblk0p1/DCIM/105QPCAM/RXRB0042.MOV"}});
  param().SendMultishot = 1;
  param().VideoOptions = 1;
  // Returns the number of records appended. The second entry is listed by its source, so
  // RXRB0042.MOV in 105QPCAM becomes 1B1050042.MOV.
  EXPECT_EQ(rk_batch_collect_thumb_table(5), 2);
  EXPECT_EQ(list(), "0E1000001.JPG\r\n1B1050042.MOV\r\n");
}

}  // namespace
}  // namespace rk::transfer::test
