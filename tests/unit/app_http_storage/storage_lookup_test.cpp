// Requested names to card files: only a checked tail of the server's text becomes a path;
// log folders are zipped by the zip tool with one argument per path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rk_log.h"
#include "rk_storage.h"
#include "rk_test_board.h"

namespace rk::storage {
namespace {

// upload_name and path are compared only when result is 0, so the refused rows leave them empty.
struct LookupCase {
  const char* name;
  uint32_t type;
  std::string requested;
  int result;
  std::string upload_name;
  std::string path;
};

class Lookup : public rk::test::BoardRootTest, public ::testing::WithParamInterface<LookupCase> {
 protected:
  void SetUp() override {
    board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0001.JPG", "p");
    board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0002.mp4", "v");
    board.write("/mnt/mmc/LOG_LIST.TXT", "log");
  }
};

TEST_P(Lookup, RequestedNameToCardFile) {
  RkUploadFile f{};
  // A non-zero fill makes a field that the call forgets to write or to terminate show up in the
  // comparisons.
  std::memset(&f, 0x5a, sizeof f);
  EXPECT_EQ(rk_file_subscribe_check(&f, GetParam().type, GetParam().requested.c_str(), 0xFFFFFFFFu), GetParam().result);
  if (GetParam().result == 0) {
    EXPECT_STREQ(f.fileName, GetParam().upload_name.c_str());
    EXPECT_STREQ(f.filePath, GetParam().path.c_str());
    EXPECT_EQ(f.fileType, GetParam().type);
  }
}

// Only the last twelve characters count: "W1000001.JPG" is a letter, folder 100, number 0001 and
// the extension, and anything before them, such as a date or "thumb_", is dropped. With eleven
// characters, "W100001.JPG" is too short. The video row asks for .MP4 and finds the card's .mp4.
// The folder and number must be digits, so a slash or dots in the tail cannot form a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        // The thumbnail's name "W<folder><number>.<ext>" names the recorder's "GHRE<number>.<ext>".
        LookupCase{"Picture", 1, "20240506070809W1000001.JPG", 0, "GHRE0001.JPG",
                   "/mnt/mmc/DCIM/100QPCAM/GHRE0001.JPG"},
        LookupCase{"HdPicture", 9, "W1000001.JPG", 0, "GHRE0001.JPG", "/mnt/mmc/DCIM/100QPCAM/GHRE0001.JPG"},
        LookupCase{"PictureNumberNotDigits", 1, "W100000x.JPG", kRkFileNotOnCard, "", ""},
        LookupCase{"Video", 3, "thumb_S1000002.MP4", 0, "GHRE0002.mp4", "/mnt/mmc/DCIM/100QPCAM/GHRE0002.mp4"},
        LookupCase{"MissingPicture", 1, "W1000009.JPG", kRkFileNotOnCard, "", ""},
        LookupCase{"ShorterThanTwelve", 1, "W100001.JPG", kRkFileNotOnCard, "", ""},
        LookupCase{"TraversalInTheTail", 1, "xx/../../../a", kRkFileNotOnCard, "", ""},
        LookupCase{"SlashInTheTail", 3, "S100/0002.MP4", kRkFileNotOnCard, "", ""},
        LookupCase{"FolderNotDigits", 1, "W1a00001.JPG", kRkFileNotOnCard, "", ""},
        LookupCase{"UnknownType", 4, "W1000001.JPG", kRkFileNotOnCard, "", ""}),
    [](const auto& i) { return i.param.name; });

class LogLookup : public rk::test::BoardRootTest {};

// For type 10 the last argument picks the log: 0 is the list file, sent as it is, while 1 and 2
// are folders that are zipped first. A number with no log behind it, such as 7, is reported as not
// on the card.
TEST_F(LogLookup, LogListAndZippedFolders) {
  board.write("/mnt/mmc/LOG_LIST.TXT", "log");
  board.write("/mnt/mmc/GPRS_LOG/at.log", "AT");
  // The zip tool records its arguments and makes the archive it is asked for.
  board.install_tool("zip", "printf '%s\\n' \"$@\" > \"$RK_BOARD_ROOT/zip.args\"\n"
                            "printf 'PK' > \"$RK_BOARD_ROOT$2\"\n");
  // The script runs as a separate process and learns from the environment where the board's
  // directory is; it puts that in front of the card path in $2.
  setenv("RK_BOARD_ROOT", board.root().c_str(), 1);
  RkUploadFile f{};
  ASSERT_EQ(rk_file_subscribe_check(&f, 10, "", 0), 0);
  EXPECT_STREQ(f.fileName, "LOG_LIST.TXT");
  EXPECT_STREQ(f.filePath, "/mnt/mmc/LOG_LIST.TXT");
  ASSERT_EQ(rk_file_subscribe_check(&f, 10, "", 1), 0);
  EXPECT_STREQ(f.fileName, "GPRS_LOG.zip");
  EXPECT_EQ(f.fileType, 10u);
  // One line per argument shows that each path reached the tool whole.
  EXPECT_EQ(board.read("/zip.args"), "-r\n/mnt/mmc/GPRS_LOG.zip\n/mnt/mmc/GPRS_LOG/\n");
  EXPECT_EQ(rk_file_subscribe_check(&f, 10, "", 2), kRkFileNotOnCard);  // no CAM_LOG folder
  EXPECT_EQ(rk_file_subscribe_check(&f, 10, "", 7), kRkFileNotOnCard);
  // The environment belongs to the process, so a value left here would reach later tests.
  unsetenv("RK_BOARD_ROOT");
}

TEST_F(LogLookup, ZipNameIsOnePlainName) {
  // The folder exists, so the refusals below can only come from the archive name.
  board.write("/mnt/mmc/CAM_LOG/a.log", "x");
  for (const char* bad : {"../x.zip", "a/b.zip", "..", "x y.zip", ""}) EXPECT_EQ(zip_card_folder("CAM_LOG", bad), -1) << bad;
  // The folder name is checked as well, here with an archive name that has nothing wrong with it.
  EXPECT_EQ(zip_card_folder("../etc", "x.zip"), -1);
}

}  // namespace
}  // namespace rk::storage
