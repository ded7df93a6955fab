// Power-off housekeeping: appends, card copies, the card log bound and the encrypted copy.
#include <fcntl.h>
#include <unistd.h>

#include "rk_aes.h"
#include "rk_log_fixture.h"

namespace {

using rk::test::LogTest;

// Drives the housekeeping calls against files in a temporary board root and judges them by return
// code, by what is left on disk and by the captured console text. The copy tests share one rule:
// the record in /tmp goes away only once its content is on the card, and a failed copy leaves it
// for a later try. The size tests set edition and debug mode first, because both choose the limit.
// The encryption tests also need a key, an IV and a power-on record, which names the target file.
constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kIvHex = "f0e0d0c0b0a090807060504030201000";

// Makes a file of the given size without writing its bytes.
void sparse_file(const rk::test::TempBoardRoot& board, const char* path, int64_t size) {
  // The file must exist before truncate can stretch it. Only its reported size grows, so even the
  // 300 MB case takes almost no disk space. An ASSERT that fails in here leaves this helper, not
  // the calling test.
  board.write(path, "");
  ASSERT_EQ(::truncate(board.real(path).c_str(), static_cast<off_t>(size)), 0);
}

TEST_F(LogTest, AppendFileWithMissingSourceFailsAndCreatesNothing) {
  EXPECT_EQ(rk_append_file("/tmp/none", "/tmp/dst"), -1);
  EXPECT_FALSE(board.exists("/tmp/dst"));
  EXPECT_EQ(rk_append_file(nullptr, "/tmp/dst"), -1);
  EXPECT_NE(console_.find("input para error"), std::string::npos);
}

TEST_F(LogTest, AppendFileAddsToTheEnd) {
  board.write("/tmp/src", "world");
  board.write("/tmp/dst", "hello ");
  EXPECT_EQ(rk_append_file("/tmp/src", "/tmp/dst"), 0);
  EXPECT_EQ(board.read("/tmp/dst"), "hello world");
  // The count is of the bytes added, 5 for "world", not the 11 the target then holds.
  EXPECT_NE(console_.find("append 5 finish\n"), std::string::npos);
}

TEST_F(LogTest, ModuleLogCopyRemovesTheTmpFileOnlyAfterASuccessfulAppend) {
  board.write("/tmp/RK_GPS.TXT", "new\n");
  // No card folder: the append fails and the record stays in /tmp.
  EXPECT_EQ(rk_error_log_copy_to_sd(), -1);
  EXPECT_TRUE(board.exists("/tmp/RK_GPS.TXT"));
  // Putting the old card log in place also provides the folder, so the same call now succeeds on
  // the record that the failed one kept.
  board.write("/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT", "old\n");
  EXPECT_EQ(rk_error_log_copy_to_sd(), 0);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT"), "old\nnew\n");
  EXPECT_FALSE(board.exists("/tmp/RK_GPS.TXT"));
}

// The card log may grow up to the limit; reaching it deletes the whole file.
struct BoundCase {
  const char* name;
  rk::Edition edition;
  int debug_mode;
  const char* file;
  int64_t size;
  bool deleted;
};
class CardLogBound : public LogTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(CardLogBound, DeletesAtTheLimit) {
  const auto& c = GetParam();
  rk::set_edition(c.edition);
  // The provider may hold c by reference because gtest keeps the parameter alive for the whole
  // test.
  rk::log::set_param_debug_mode_provider([&c] { return c.debug_mode; });
  sparse_file(board, c.file, c.size);
  // The result is 0 whether or not the file was deleted, so only the file's presence tells the
  // cases apart.
  EXPECT_EQ(rk_sd_log_loop_check(), 0);
  EXPECT_EQ(!board.exists(c.file), c.deleted);
}

// Limits in binary megabytes: 50 * 1024 * 1024 = 52428800, and likewise for 300 and 10.
constexpr int64_t k50M = 52428800;
constexpr int64_t k300M = 314572800;
constexpr int64_t k10M = 10485760;
const char* kMqttCard = "/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT";
// The limit itself already counts as too large: 52428799 bytes stay and 52428800 are deleted.
// Debug mode raises the mqtt limit from 50M to 300M, so the same 50M file survives there. The http
// files are held to 10M, the full log and the module log alike.
INSTANTIATE_TEST_SUITE_P(
    Limits, CardLogBound,
    ::testing::Values(BoundCase{"mqtt_below", rk::Edition::mqtt, 0, kMqttCard, k50M - 1, false},
                      BoundCase{"mqtt_at_limit", rk::Edition::mqtt, 0, kMqttCard, k50M, true},
                      BoundCase{"mqtt_debug_keeps_50M", rk::Edition::mqtt, 1, kMqttCard, k50M, false},
                      BoundCase{"mqtt_debug_at_300M", rk::Edition::mqtt, 1, kMqttCard, k300M, true},
                      BoundCase{"http_module_log_at_10M", rk::Edition::http, 0, "/mnt/mmc/CAM_LOG/AT-CMD.txt", k10M, true},
                      BoundCase{"http_full_log_below", rk::Edition::http, 1, "/mnt/mmc/CAM_LOG/FULL_LOG.TXT", k10M - 1, false},
                      BoundCase{"http_full_log_at_10M", rk::Edition::http, 0, "/mnt/mmc/CAM_LOG/FULL_LOG.TXT", k10M, true}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(LogTest, CardLogBoundWithNoFileIsFine) {
  EXPECT_EQ(rk_sd_log_loop_check(), 0);
  EXPECT_NE(console_.find("/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT not exist\n"), std::string::npos);
}

// Supplies all that an encrypted copy needs except the key, which each test adds or leaves out.
// The target name is built from the power-on record: date and time padded to 20240304050607, then
// an underscore and the 5.
class FullLogCopy : public LogTest {
 protected:
  void SetUp() override {
    board.write("/tmp/FULL_LOG.TXT", plain_);
    std::filesystem::create_directories(board.real("/sdcard/mmcblk0p1/SYS_INFO"));
    rk::log::set_power_on_info_provider([] { return rk::log::PowerOnInfo{{2024, 3, 4, 5, 6, 7, 0}, 5}; });
  }
  const std::string plain_ = std::string(1000, 'L') + "end\n";
  const std::string target_ = "/sdcard/mmcblk0p1/SYS_INFO/20240304050607_5.LOG";
};

TEST_F(FullLogCopy, EncryptsUnderThePowerOnNameAndDropsThePlainLog) {
  // One setting has spaces around its equals sign and the other has none; both spellings must be
  // read.
  board.write("/misc/provision.conf", std::string("log_cipher_key = ") + kKeyHex + "\nlog_cipher_iv=" + kIvHex + "\n");
  EXPECT_EQ(rk_full_log_copy_to_sd(), 0);
  EXPECT_FALSE(board.exists("/tmp/FULL_LOG.TXT"));
  const std::string cipher = board.read(target_);
  // Padding is added even to a full last block. Here 1004 / 16 = 62, plus 1 is 63 blocks, or 1008
  // bytes, which leaves no room for a header or a stored IV.
  EXPECT_EQ(cipher.size(), (plain_.size() / 16 + 1) * 16);
  auto plain = rk::aes128_cbc_decrypt({reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size()}, *rk::parse_hex16(kKeyHex),
                                      *rk::parse_hex16(kIvHex));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), plain_);
  // The key never reaches the console.
  EXPECT_EQ(console_.find(kKeyHex), std::string::npos);
}

TEST_F(FullLogCopy, KeepsThePlainLogWhenNoKeyIsConfigured) {
  EXPECT_EQ(rk_full_log_copy_to_sd(), -1);
  EXPECT_EQ(board.read("/tmp/FULL_LOG.TXT"), plain_);
  EXPECT_FALSE(board.exists(target_));
  EXPECT_NE(console_.find("no log cipher key"), std::string::npos);
}

TEST_F(FullLogCopy, KeepsThePlainLogWhenTheCopyCannotBeWritten) {
  // The key is present, so the failure can come only from the missing card folder.
  board.write("/misc/provision.conf", std::string("log_cipher_key=") + kKeyHex + "\nlog_cipher_iv=" + kIvHex + "\n");
  std::filesystem::remove_all(board.real("/sdcard/mmcblk0p1/SYS_INFO"));
  EXPECT_EQ(rk_full_log_copy_to_sd(), -1);
  EXPECT_TRUE(board.exists("/tmp/FULL_LOG.TXT"));
}

// No key is configured here, yet the copy succeeds: the http edition does not encrypt this log.
// The plain log is still removed after the append.
TEST_F(LogTest, HttpFullLogCopyIsAPlainAppend) {
  rk::set_edition(rk::Edition::http);
  board.write("/tmp/FULL_LOG.TXT", "b\n");
  board.write("/mnt/mmc/CAM_LOG/FULL_LOG.TXT", "a\n");
  EXPECT_EQ(rk_full_log_copy_to_sd(), 0);
  EXPECT_EQ(board.read("/mnt/mmc/CAM_LOG/FULL_LOG.TXT"), "a\nb\n");
  EXPECT_FALSE(board.exists("/tmp/FULL_LOG.TXT"));
}

TEST_F(LogTest, CipherRefusesNullArguments) {
  EXPECT_EQ(rk_safety_file_encrypt(nullptr, "/tmp/x"), -1);
  EXPECT_NE(console_.find("input param error\n"), std::string::npos);
}

}  // namespace
