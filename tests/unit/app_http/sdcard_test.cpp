// SD housekeeping on a board root with a fake card: state setter bounds, the full
// threshold, the loop clean-up's deletions and its stop on free space, and the retrying
// removal.
#include <gtest/gtest.h>

#include <atomic>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_sdcard.h"
#include "rk_test_board.h"

namespace {

using rk::http::SpaceReading;
constexpr uint64_t kMb = 1024 * 1024;

// Works on a card folder under the board root whose free space is whatever the test sets, so
// deleting files does not change the reported space.
class SdCard : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    board.write("/mnt/mmc/.keep", "");
    // The probe reads free_mb at each call, so a test can change it after SetUp. It captures this
    // fixture and has to be removed in TearDown.
    rk::http::install_space_probe([this](const std::string&) { return std::optional<SpaceReading>(SpaceReading{free_mb * kMb, 8000 * kMb}); });
  }
  void TearDown() override {
    rk::http::install_space_probe(nullptr);
    rk::http::set_storage_retry_request(nullptr);
  }
  std::atomic<uint64_t> free_mb{1000};
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock scoped{clock};
};

// A refused value must leave the earlier state in place, so the 2 is still there after 0 and 7.
TEST_F(SdCard, StateSetterAcceptsOneToSix) {
  ASSERT_EQ(rk_sd_status_set(2), 0);
  EXPECT_EQ(rk_sd_status_set(0), -1);
  EXPECT_EQ(rk_sd_status_set(7), -1);
  EXPECT_EQ(rk_sd_status_get(), 2);
  EXPECT_EQ(rk_sd_status_set(6), 0);
}

struct FullCase {
  uint64_t free_mb;
  int full;
};
class SdFull : public SdCard, public ::testing::WithParamInterface<FullCase> {};
TEST_P(SdFull, ThirtyMegabytesOrLessIsFull) {
  free_mb = GetParam().free_mb;
  // Starts at a value that is neither answer, which shows that the call filled it in; the return
  // value only reports success.
  int full = -1;
  EXPECT_EQ(rk_sd_isfull(&full), 0);
  EXPECT_EQ(full, GetParam().full);
}
INSTANTIATE_TEST_SUITE_P(Thresholds, SdFull, ::testing::Values(FullCase{30, 1}, FullCase{31, 0}, FullCase{0, 1}));

// The probe would still report 8000 MB here, so the total of 0 shows that the missing folder is
// noticed first.
TEST_F(SdCard, MissingMountPointReportsStatusOne) {
  rk::platform::remove_tree("/mnt/mmc");
  RkSdInfo info{};
  EXPECT_EQ(rk_sd_info_get(&info), -1);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.totalMb, 0);
}

// Companion files are found by number: GHRE0042 in folder 101QPCAM belongs to W1010042 in THUMB
// and S1010042 in SMALL. The thumbnail of the video that is left alone has to stay as well.
TEST_F(SdCard, LoopRemovalDeletesVideoWithThumbAndSmallStream) {
  board.write("/mnt/mmc/DCIM/101QPCAM/GHRE0042.mp4", "v");
  board.write("/mnt/mmc/DCIM/101QPCAM/GHRE0001.MP4", "upper");
  board.write("/mnt/mmc/DCIM/THUMB/W1010042.JPG", "t");
  board.write("/mnt/mmc/DCIM/SMALL/S1010042.MP4", "s");
  board.write("/mnt/mmc/DCIM/THUMB/W1010001.JPG", "other");
  EXPECT_EQ(rk_sd_loopremove("/mnt/mmc/DCIM"), 0);
  EXPECT_FALSE(board.exists("/mnt/mmc/DCIM/101QPCAM/GHRE0042.mp4"));
  EXPECT_FALSE(board.exists("/mnt/mmc/DCIM/THUMB/W1010042.JPG"));
  EXPECT_FALSE(board.exists("/mnt/mmc/DCIM/SMALL/S1010042.MP4"));
  EXPECT_TRUE(board.exists("/mnt/mmc/DCIM/101QPCAM/GHRE0001.MP4"));  // upper-case: left alone
  EXPECT_TRUE(board.exists("/mnt/mmc/DCIM/THUMB/W1010001.JPG"));
}

TEST_F(SdCard, EmptyMediaFolderIsRemovedAtTheNextRun) {
  board.write("/mnt/mmc/DCIM/100QPCAM/.x", "");
  // Writing and then removing a file leaves the folder behind, empty.
  rk::platform::remove_file("/mnt/mmc/DCIM/100QPCAM/.x");
  EXPECT_EQ(rk_sd_loopremove("/mnt/mmc/DCIM"), 0);
  EXPECT_FALSE(board.exists("/mnt/mmc/DCIM/100QPCAM"));
}

// Free space is looked at only after every 20 entries. With 351 MB free the first check already
// ends the run, so 45 - 20 = 25 files remain even though there was enough space from the start.
TEST_F(SdCard, LoopStopsWhenEnoughSpaceAtATwentyEntryCheck) {
  for (int i = 0; i < 45; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/mnt/mmc/DCIM/100QPCAM/GHRE%04d.jpg", i);
    board.write(name, "p");
  }
  free_mb = 351;
  EXPECT_EQ(rk_sd_loopremove("/mnt/mmc/DCIM"), 0);
  EXPECT_EQ(rk::platform::list_dir("/mnt/mmc/DCIM/100QPCAM").size(), 25u);  // stopped after 20
}

// Five checks of 20 entries use up exactly the 100 files, and the run then ends with -1 because
// the free space never moved.
TEST_F(SdCard, LoopGivesUpWithoutProgress) {
  for (int i = 0; i < 100; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/mnt/mmc/DCIM/100QPCAM/GHRE%04d.jpg", i);
    board.write(name, "p");
  }
  free_mb = 100;  // deletions never show up in the free space
  EXPECT_EQ(rk_sd_loopremove("/mnt/mmc/DCIM"), -1);
  // first check records 100 (a change from 0), then four checks without change: 100 entries
  EXPECT_EQ(rk::platform::list_dir("/mnt/mmc/DCIM/100QPCAM").size(), 0u);
}

// A shell would split this name at the semicolon and run the rest as a command of its own. The
// removal has to take it as one literal path, including the folder's contents.
TEST_F(SdCard, RemovalOfHostilePathNeverRunsAShell) {
  board.write("/mnt/mmc/a;touch x/f", "x");
  EXPECT_EQ(rk_file_remove("/mnt/mmc/a;touch x"), 0);
  EXPECT_FALSE(board.exists("/mnt/mmc/a;touch x"));
  EXPECT_FALSE(board.exists("/x"));
}

// The first call creates the file and the second adds to it; each line gets its own CR LF.
TEST_F(SdCard, AppendLineEndsWithCrLf) {
  rk_file_add_str("/mnt/mmc/LOG_LIST.TXT", "one");
  rk_file_add_str("/mnt/mmc/LOG_LIST.TXT", "two");
  EXPECT_EQ(board.read("/mnt/mmc/LOG_LIST.TXT"), "one\r\ntwo\r\n");
}

// Three media files exist, but only the two whose names start with GHRE count, whether picture or
// video; the thumbnail starts with W.
TEST_F(SdCard, MediaCountTakesTheRecorderPrefix) {
  board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg", "p");
  board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0002.mp4", "v");
  board.write("/mnt/mmc/DCIM/THUMB/W1000001.JPG", "t");
  RkHttpStatistics stats{};
  EXPECT_EQ(rk_get_store_file_number(&stats), 0);
  EXPECT_EQ(stats.StoredMediaCnt, 2);
}

}  // namespace
