// Subscription lists, the thumbnail table and the conversions.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rk_clock.h"
#include "transfer_fixture.h"

namespace rk::transfer::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- subscriptions

struct KeyCase {
  const char* label;
  const char* key;
  std::optional<RkSubscribeNode> node;
};

class SubscribeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SubscribeKey, ParsesOnlyTheKeyFormat) { EXPECT_EQ(parse_subscribe_key(GetParam().key), GetParam().node); }

// A key is one capital letter, three digits and four digits: B1001234 gives 100, 1234 and 'B'. The
// path row also has eight characters and a valid first letter, so only the digit check can refuse
// it.
const KeyCase kKeyCases[] = {
    {"picture_b", "B1001234", RkSubscribeNode{100, 1234, 'B'}},
    {"video_e", "E1059998", RkSubscribeNode{105, 9998, 'E'}},
    {"short", "B100123", std::nullopt},
    {"long", "B10012345", std::nullopt},
    {"lower_case_flag", "b1001234", std::nullopt},
    {"letters_in_numbers", "B10A1234", std::nullopt},
    {"path", "B/../123", std::nullopt},
    {"empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Keys, SubscribeKey, ::testing::ValuesIn(kKeyCases), ByLabel());

using Subscriptions = TransferTest;

// The add call returns 0 for a new key, 1 for one already in the list and -1 for a malformed one.
// Its second argument picks the list: 0 for images, 1 for videos.
TEST_F(Subscriptions, AKeyAddedTwiceIsStoredOnceAndListsStayApart) {
  EXPECT_EQ(rk_subscribe_image_add_to_list("B1001234", 0), 0);
  EXPECT_EQ(rk_subscribe_image_add_to_list("B1001234", 0), 1);
  EXPECT_EQ(rk_subscribe_image_add_to_list("E1001234", 0), 0);  // another flag is another file
  EXPECT_EQ(rk_subscribe_image_add_to_list("B1001234", 1), 0);  // the video list is its own
  EXPECT_EQ(rk_subscribe_image_add_to_list("B1001234;", 0), -1);
  EXPECT_EQ(rk_get_sub_img_list(), (std::vector<RkSubscribeNode>{{100, 1234, 'B'}, {100, 1234, 'E'}}));
  EXPECT_EQ(rk_get_sub_video_list(), (std::vector<RkSubscribeNode>{{100, 1234, 'B'}}));
  // False selects the image list. The flag is part of the match, so the E entry with the same
  // numbers has to stay.
  consume_subscription(false, {100, 1234, 'B'});
  EXPECT_EQ(rk_get_sub_img_list(), (std::vector<RkSubscribeNode>{{100, 1234, 'E'}}));
}

// ---------------------------------------------------------------- thumbnail table

using ThumbTable = TransferTest;

TEST_F(ThumbTable, TheCountSurvivesTheIndexWrapping) {
  char thumb[64], src[64];
  // Seven entries for six slots, so the last one has to overwrite the oldest.
  for (int i = 1; i <= 7; ++i) {
    std::snprintf(thumb, sizeof thumb, "/sdcard/mmcblk0p1/DCIM/THUMB/E100%04d.JPG", i);
    std::snprintf(src, sizeof src, "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE%04d.JPG", i);
    ASSERT_EQ(rk_set_thumb_file_cfg(thumb, src), 0);
    const ThumbFileCfg t = rk_get_thumb_file_cfg();
    // The index is the slot the next entry will take, not the number of entries: after the sixth
    // it is back at 0 while the count stays at 6, and after the seventh it is 1. Code that needs
    // the number of entries must use the count.
    EXPECT_EQ(t.picFileCount, std::min(i, 6)) << i;
    EXPECT_EQ(t.picFileNumIndex, i % 6) << i;
  }
  const ThumbFileCfg t = rk_get_thumb_file_cfg();
  // The thumbnail is kept by file name alone, the source by its full path.
  EXPECT_STREQ(t.ThumbFileName[0], "E1000007.JPG");  // the seventh took the first slot
  EXPECT_STREQ(t.SrcFilePath[0], "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0007.JPG");
  EXPECT_STREQ(t.ThumbFileName[1], "E1000002.JPG");
  rk_clear_thumb_file_cfg();
  EXPECT_EQ(rk_get_thumb_file_cfg().picFileCount, 0);
}

TEST_F(ThumbTable, EntriesThatDoNotFitAreRefused) {
  // This path has 151 characters, but its file name is fine, so the length of the path is what
  // gets it refused.
  const std::string long_path = "/sdcard/" + std::string(130, 'a') + "/E1000001.JPG";
  EXPECT_EQ(rk_set_thumb_file_cfg(long_path.c_str(), "/x/RXRE0001.JPG"), -1);
  // A file name of 15 characters is too long for the table, although the path is short.
  EXPECT_EQ(rk_set_thumb_file_cfg("/x/ANAMEOFFOURTEEN", "/x/RXRE0001.JPG"), -1);
  EXPECT_EQ(rk_set_thumb_file_cfg("relative/E1000001.JPG", "/x/RXRE0001.JPG"), -1);
  // A path that ends in a slash leaves no file name to store.
  EXPECT_EQ(rk_set_thumb_file_cfg("/x/", "/x/RXRE0001.JPG"), -1);
  EXPECT_EQ(rk_set_thumb_file_cfg("/sdcard/E1000001.JPG", "/sdcard/../etc/shadow"), -1);
  // Checked after all five refusals: none of them may leave a half-written entry behind.
  EXPECT_EQ(rk_get_thumb_file_cfg().picFileCount, 0);
}

// ---------------------------------------------------------------- capture lists

// Built from the recorder's numbers, not the parser's constants: 2356 bytes, a 4-byte header,
// 392-byte records, the path in the 128 bytes at offset 68 of a record (byte 72 of the list
// for the first one). The other bytes of a record are the recorder's: a pattern here.
std::vector<uint8_t> capture_list(const std::vector<std::string>& paths, uint8_t count) {
  // The non-zero filler makes a parser that reads outside a path field pick up 0xC3 bytes instead
  // of a harmless terminator. The size adds up as 4 + 6 * 392 = 2356.
  std::vector<uint8_t> buf(2356, 0xC3);
  // The count is independent of the number of paths, so a test can claim more or fewer records
  // than it fills.
  buf[0] = count;
  for (size_t i = 0; i < paths.size() && i < 6; ++i) {
    uint8_t* field = buf.data() + 72 + i * 392;
    // Clearing the field first terminates each path shorter than 128 bytes. A path of 128 bytes or
    // more fills the field and leaves no terminator.
    std::memset(field, 0, 128);
    std::memcpy(field, paths[i].data(), std::min<size_t>(paths[i].size(), 128));
  }
  return buf;
}

TEST(CaptureList, CountIsClampedAndBadPathsAreBlank) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE000" + std::to_string(i) + ".JPG");
  paths[2] = "/sdcard/../../etc/shadow";
  paths[3] = std::string(kCapturePathSize, 'a');  // not terminated within its field
  paths[4] = "relative.JPG";
  // The list claims 200 records but has room for six, so the parser must stop at six.
  const auto got = capture_list_paths(capture_list(paths, 200));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], paths[0]);
  EXPECT_EQ(got[1], paths[1]);
  // A bad path leaves a blank in its place rather than being dropped. Otherwise the paths after it
  // would move up and no longer match the same position in the other list.
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[3], "");
  EXPECT_EQ(got[4], "");
  EXPECT_EQ(got[5], paths[5]);
  // A count below six is honoured, even though all six records are filled.
  EXPECT_EQ(capture_list_paths(capture_list(paths, 2)).size(), 2u);
  EXPECT_TRUE(capture_list_paths({}).empty());
}

TEST(SafeMediaPath, RefusesWhatCouldLeaveTheCard) {
  EXPECT_TRUE(safe_media_path("/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"));
  // Two dots are refused only as a whole path component, in the middle or at the end; inside a
  // name they are allowed.
  EXPECT_TRUE(safe_media_path("/sdcard/a..b/c"));
  EXPECT_FALSE(safe_media_path("/sdcard/../x"));
  EXPECT_FALSE(safe_media_path("/sdcard/.."));
  EXPECT_FALSE(safe_media_path("sdcard/x"));
  EXPECT_FALSE(safe_media_path("/sdcard/x\ny"));
  EXPECT_FALSE(safe_media_path(""));
}

// ---------------------------------------------------------------- conversions

// An ffmpeg stand-in: records its arguments and writes "<input>-><size>" into the output
// (board paths are resolved under the root that holds the script).
constexpr const char* kFakeFfmpeg = R"SH(root=$(dirname "$(dirname "$(dirname "$0")")")
echo "$@" >> "$root/ffmpeg.args"
in=""; out=""; size=""
while [ $# -gt 0 ]; do
  case "$1" in
    -i) in="$2"; shift 2;;
    -s|-vf) size="$2"; shift 2;;
    *) out="$1"; shift;;
  esac
done
printf '%s->%s' "$in" "$size" > "$root$out")SH";

class Conversions : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    board.write("/customer/bin/ffmpeg", std::string("#!/bin/sh\n") + kFakeFfmpeg + "\n");
    // The script is run as a program, so it needs the execute permission.
    fs::permissions(board.real("/customer/bin/ffmpeg"), fs::perms::owner_all);
    // The script's output redirection cannot create folders. Making SMALL also makes its parent
    // THUMB, where the first test writes.
    fs::create_directories(board.real("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL"));
  }
  std::string args() const { return board.read("/ffmpeg.args"); }
};

TEST_F(Conversions, ThumbnailThreadConvertsEveryCaptureThenSignals) {
  const std::vector<std::string> src = {"/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG",
                                        "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0002.JPG"};
  const std::vector<std::string> dst = {"/sdcard/mmcblk0p1/DCIM/THUMB/E1000001.JPG",
                                        "/sdcard/mmcblk0p1/DCIM/THUMB/../../x.JPG"};
  int signals = 0;
  // Plays the recorder: CAP_FILENAME yields the sources and any other name the destinations,
  // paired by position.
  env().read_recorder_variable = [&](const char* name, void* buf, int len) {
    const auto list = capture_list(std::string(name) == "CAP_FILENAME" ? src : dst, 2);
    // The list is 2356 bytes; a smaller buffer gets an error instead of being overrun.
    if (len < static_cast<int>(list.size())) return -1;
    std::memcpy(buf, list.data(), list.size());
    return 0;
  };
  env().thumb_done_signal = [&signals] { ++signals; };
  EXPECT_EQ(rk_get_thumb_finish(), 0);
  rk_do_thumb_thread();
  ASSERT_TRUE(wait_thumb_finish(std::chrono::seconds(20)));
  EXPECT_EQ(rk_get_thumb_finish(), 1);
  // Join before reading the counter, so that the thread is done with it. The hooks also refer to
  // locals of this test, so the thread must not outlive them.
  join_thumb_thread();
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(board.read(dst[0]), src[0] + "->1024*576");
  // The second pair pointed outside its folder: never handed to the converter.
  EXPECT_EQ(args(), "-i " + src[0] + " -q:v 10 -v quiet -y -s 1024*576 " + dst[0] + "\n");
}

// A converter that writes part of its output and then fails (as one stopped at its time
// limit leaves a partial file): the partial output goes, nothing takes it for a result.
TEST_F(Conversions, AFailedConversionLeavesNoPartialOutput) {
  // The failure comes after the output has been written, so there really is a partial file to
  // remove.
  board.write("/customer/bin/ffmpeg", std::string("#!/bin/sh\n") + kFakeFfmpeg + "\nexit 1\n");
  fs::permissions(board.real("/customer/bin/ffmpeg"), fs::perms::owner_all);
  const std::vector<std::string> src = {"/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"};
  const std::vector<std::string> dst = {"/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG"};
  env().read_recorder_variable = [&](const char* name, void* buf, int len) {
    const auto list = capture_list(std::string(name) == "CAP_FILENAME" ? src : dst, 1);
    if (len < static_cast<int>(list.size())) return -1;
    std::memcpy(buf, list.data(), list.size());
    return 0;
  };
  rk_do_thumb_thread();
  ASSERT_TRUE(wait_thumb_finish(std::chrono::seconds(20)));
  join_thumb_thread();
  // Without this check the test would also pass if the converter had never been started.
  EXPECT_TRUE(board.exists("/ffmpeg.args"));  // it ran ...
  EXPECT_FALSE(board.exists(dst[0]));         // ... and left nothing

  const std::string hd = "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/HD-RXRE0001.JPG";
  // The HD conversion is called directly and must clean up in the same way, besides reporting the
  // failure.
  EXPECT_NE(rk_creat_HD_pic(hd.c_str(), src[0].c_str()), 0);
  EXPECT_FALSE(board.exists(hd));
}

TEST_F(Conversions, UnreadableListsStillEndTheWait) {
  // Both lists fail to load, so there is nothing to convert. The finish flag must be set all the
  // same, or the waiting side would sit out its whole limit.
  env().read_recorder_variable = [](const char*, void*, int) { return -1; };
  rk_do_thumb_thread();
  EXPECT_TRUE(wait_thumb_finish(std::chrono::seconds(20)));
  join_thumb_thread();
  EXPECT_FALSE(board.exists("/ffmpeg.args"));
}

TEST_F(Conversions, TheWaitForThumbnailsIsBounded) {
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock use(clock);
  const int64_t before = clock.monotonic_ms();
  EXPECT_FALSE(wait_thumb_finish(std::chrono::seconds(30)));  // no thread was started
  // The wait runs on the virtual clock, so exactly 30000 ms pass there without the test taking 30
  // seconds.
  EXPECT_EQ(clock.monotonic_ms() - before, 30000);
}

TEST_F(Conversions, HdPictureIsOneArgumentVector) {
  const std::string src = "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRB1234.JPG";
  const std::string dest = "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/HD-RXRB1234.JPG";
  EXPECT_EQ(rk_creat_HD_pic(dest.c_str(), src.c_str()), 0);
  EXPECT_EQ(board.read(dest), src + "->scale=2304:1280");
  // Unlike the thumbnails, the HD picture is sized through a scale filter and uses -q:v 5 instead
  // of 10.
  EXPECT_EQ(args(), "-i " + src + " -vf scale=2304:1280 -q:v 5 -y " + dest + "\n");
  // A destination that climbs out of the card is refused with -1.
  EXPECT_EQ(rk_creat_HD_pic("/sdcard/../../etc/x", src.c_str()), -1);
  fs::remove(board.real("/customer/bin/ffmpeg"));
  EXPECT_NE(rk_creat_HD_pic(dest.c_str(), src.c_str()), 0);  // no converter: a failure, not a success
}

}  // namespace
}  // namespace rk::transfer::test
