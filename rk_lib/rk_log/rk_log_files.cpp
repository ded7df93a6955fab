// Power-off housekeeping of the log files: appending, the card copies, their size bound
// and the file cipher of the full-log copy.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "rk_aes.h"
#include "rk_unique_fd.h"
#include "rk_board_root.h"
#include "rk_edition.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_log_state.h"
#include "rk_settings.h"

namespace {

using rk::log::detail::plain_line;

// These are board paths: the rk::platform helpers take them as they are, but a direct system call
// needs board_path first, as bound_one and rk_safety_file_encrypt do before ::open.
constexpr const char* kTmpModuleLogMqtt = "/tmp/RK_GPS.TXT";
constexpr const char* kCardModuleLogMqtt = "/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT";
constexpr const char* kCardSysInfoMqtt = "/sdcard/mmcblk0p1/SYS_INFO/";
constexpr const char* kTmpFullLog = "/tmp/FULL_LOG.TXT";
constexpr const char* kTmpModuleLogHttp = "/tmp/AT-CMD.txt";
constexpr const char* kCardModuleLogHttp = "/mnt/mmc/CAM_LOG/AT-CMD.txt";
constexpr const char* kCardFullLogHttp = "/mnt/mmc/CAM_LOG/FULL_LOG.TXT";

// The limits are checked only when rk_sd_log_loop_check runs, so a log can grow past its limit in
// between. Each is a whole multiple of 1048576 and fits an int, which the casts in the log lines
// rely on.
constexpr int64_t kCardLogLimit = 52428800;        // 50 MB
constexpr int64_t kCardLogLimitDebug = 314572800;  // 300 MB in debug mode
constexpr int64_t kCardLogLimitHttp = 10485760;    // 10 MB

// Upper bound of one read, ten AES blocks of 16 bytes. A read may return less, so the loop passes
// on n bytes and not the whole array.
constexpr size_t kCipherChunk = 160;

// Bounded formatting of the housekeeping lines.
#define fmt(...) rk::log::format(1024, __VA_ARGS__)

using Fd = rk::platform::UniqueFd;

// Loops because write may take only part of the data: if 100 of 160 bytes go out first, done
// becomes 100 and the next call sends the remaining 60. An empty vector succeeds without a system
// call, so a cipher step that yields no output is not an error.
bool write_all(int fd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written; done is unchanged, so the same range is
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies /tmp's file to the card and removes it once the copy is complete.
int append_then_remove(const char* tmp_file, const char* card_file, const char* func) {
  // Nothing was logged, which counts as success and leaves the card untouched.
  if (!rk::platform::file_exists(tmp_file)) return 0;
  plain_line("[RK_LOGI]", func, __LINE__, "start\n");
  // On failure the /tmp file stays, so a later call appends it again from its start.
  int rc = rk_append_file(tmp_file, card_file);
  if (rc == 0) rk::platform::remove_file(tmp_file);
  rk::platform::sync_all();
  return rc;
}

// Checks one card log against its limit; 0, or -1 when it cannot be opened.
int bound_one(const char* file, int64_t limit) {
  const int limit_mb = static_cast<int>(limit / (1024 * 1024));
  if (!rk::platform::file_exists(file)) {
    plain_line("[RK_LOGI]", "rk_sd_log_loop_check", __LINE__, fmt("%s not exist\n", file));
    return 0;
  }
  // The descriptor only proves that the file can be opened; the size below is read by path.
  Fd fd(::open(rk::platform::board_path(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    plain_line("[RK_LOGE]", "rk_sd_log_loop_check", __LINE__, "LOG file open fail!\n");
    return -1;
  }
  const int64_t size = rk::platform::file_size(file);
  // A file of exactly the limit is deleted too: at 10485760 bytes against 10485760 this test is
  // false.
  if (size < limit) {
    plain_line("[RK_LOGI]", "rk_sd_log_loop_check", __LINE__, fmt("%s size less than %dM\n", file, limit_mb));
    return 0;
  }
  plain_line("[RK_LOGI]", "rk_sd_log_loop_check", __LINE__, fmt("%s size bigger than %dM, delete\n", file, limit_mb));
  // The whole file goes: there is no rotation, the next power-off starts a new one.
  const int ret = rk::platform::remove_file(file);
  rk::platform::sync_all();
  // A failed delete is logged but still returns 0. That keeps -1 for a file that cannot be opened,
  // the one case that stops rk_sd_log_loop_check.
  if (ret == 0) {
    plain_line("[RK_LOGI]", "rk_sd_log_loop_check", __LINE__, fmt("delete\t%s success!\r\n", file));
  } else {
    plain_line("[RK_LOGE]", "rk_sd_log_loop_check", __LINE__, fmt("delete %s failed, ret %d!\r\n", file, ret));
  }
  return 0;
}

}  // namespace

// Leaves src in place; append_then_remove deletes it after a 0 from here. A null path, a missing
// source or a failed append gives -1.
int rk_append_file(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) {
    plain_line("[RK_LOGE]", __func__, __LINE__, "input para error\n");
    return -1;
  }
  plain_line("[RK_LOGI]", __func__, __LINE__, fmt("append %s to %s\n", src, dst));
  // The source is checked first so a missing one never creates the destination.
  if (!rk::platform::file_exists(src)) {
    plain_line("[RK_LOGI]", __func__, __LINE__, fmt("opening %s failed\n", src));
    return -1;
  }
  // Only a negative count is a failure; an empty source copies 0 bytes and succeeds.
  const int64_t copied = rk::platform::append_file(src, dst);
  if (copied < 0) {
    plain_line("[RK_LOGE]", __func__, __LINE__, fmt("Error opening %s file\n", dst));
    return -1;
  }
  plain_line("[RK_LOGI]", __func__, __LINE__, fmt("append %" PRId64 " finish\n", copied));
  return 0;
}

// Passes its own __func__ down so the shared helper's start line names this entry point.
int rk_error_log_copy_to_sd() {
  if (rk::is_http_edition()) return append_then_remove(kTmpModuleLogHttp, kCardModuleLogHttp, __func__);
  return append_then_remove(kTmpModuleLogMqtt, kCardModuleLogMqtt, __func__);
}

// The http edition appends the plain text to one growing card file; the other edition writes a
// separate encrypted file named after the wake.
int rk_full_log_copy_to_sd() {
  if (rk::is_http_edition()) return append_then_remove(kTmpFullLog, kCardFullLogHttp, __func__);
  if (!rk::platform::file_exists(kTmpFullLog)) return 0;
  plain_line("[RK_LOGI]", __func__, __LINE__, "start\n");
  const rk::log::PowerOnInfo on = rk::log::power_on_info();
  // A wake at 2024-03-07 09:05:02 with type 1 gives 20240307090502_1.LOG. A second copy with the
  // same time and type reuses the name and replaces the first, because the target is opened with
  // O_TRUNC.
  const std::string target = std::string(kCardSysInfoMqtt) + fmt("%d%02d%02d%02d%02d%02d_%d.LOG", on.time.year, on.time.month, on.time.day,
                                                                  on.time.hour, on.time.minute, on.time.second, on.type);
  const int rc = rk_safety_file_encrypt(kTmpFullLog, target.c_str());
  // The plain log is only dropped once its encrypted copy is complete.
  if (rc == 0) rk::platform::remove_file(kTmpFullLog);
  rk::platform::sync_all();
  return rc;
}

// Returns 0 when the logs are within bounds, absent or over the limit, and -1 when one exists but
// cannot be opened.
int rk_sd_log_loop_check() {
  if (rk::is_http_edition()) {
    for (const char* file : {kCardModuleLogHttp, kCardFullLogHttp}) {
      plain_line("[RK_LOGI]", __func__, __LINE__,
                 fmt(" tolFileSizeByteMax= %d, tolFileSizeMBMax= %dM\n", static_cast<int>(kCardLogLimitHttp), 10));
      // Stops at the first file that cannot be opened, so the full log is not checked if the
      // module log fails.
      if (bound_one(file, kCardLogLimitHttp) != 0) return -1;
    }
    return 0;
  }
  const int64_t limit = rk::log::param_debug_mode() != 0 ? kCardLogLimitDebug : kCardLogLimit;
  plain_line("[RK_LOGI]", __func__, __LINE__,
             fmt(" tolFileSizeByteMax= %d, tolFileSizeMBMax= %dM\n", static_cast<int>(limit), static_cast<int>(limit / (1024 * 1024))));
  return bound_one(kCardModuleLogMqtt, limit);
}

int rk_safety_file_encrypt(const char* in, const char* out) {
  if (in == nullptr || out == nullptr) {
    rk::log::console_write("input param error\n");
    return -1;
  }
  // The key and vector are fetched before either file is opened, so without them an existing
  // output file is neither created nor truncated.
  const auto cipher = rk::settings::Settings::load_board().log_cipher();
  if (!cipher) {
    RK_ERROR("no log cipher key and vector configured in %s, encrypted copy skipped\n", std::string(rk::settings::kProvisionFile).c_str());
    return -1;
  }
  Fd src(::open(rk::platform::board_path(in).c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) {
    rk::log::console_write(fmt("open %s fail\n", in));
    return -1;
  }
  // Kept in a variable because the failure path must unlink the same resolved path that was
  // opened.
  const std::string out_real = rk::platform::board_path(out);
  // Opened after the source, so an unreadable input does not empty an earlier copy.
  Fd dst(::open(out_real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (dst.get() < 0) {
    rk::log::console_write(fmt("open %s fail\n", out));
    return -1;
  }
  rk::log::console_write(fmt("encrypt input:%s output:%s\n", in, out));
  rk::AesCbcStream aes(cipher->first, cipher->second, true);
  std::array<uint8_t, kCipherChunk> chunk{};
  int64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(src.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // One cipher object serves the whole file, since CBC chains each block to the one before; a
    // new object per chunk would break the chain.
    const auto enc = aes.update(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    if (!aes.ok() || !write_all(dst.get(), enc)) {
      ok = false;
      break;
    }
    // Counts cipher bytes written, not plain bytes read.
    total += static_cast<int64_t>(enc.size());
  }
  if (ok) {
    const auto last = aes.finish();
    // The tail from finish must be written before the fsync. The fsync result counts because
    // rk_full_log_copy_to_sd deletes the plain log after a 0 from here.
    ok = aes.ok() && write_all(dst.get(), last) && ::fsync(dst.get()) == 0;
    total += static_cast<int64_t>(last.size());
  }
  if (!ok) {
    // A partial cipher text is useless to the reader: do not leave one behind.
    ::unlink(out_real.c_str());
    RK_ERROR("encrypt %s failed\n", in);
    return -1;
  }
  rk::log::console_write(fmt("total:%" PRId64 "\n", total));
  rk::log::console_write("encrypt finish");
  return 0;
}
