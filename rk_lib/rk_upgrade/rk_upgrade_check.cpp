// The CFG checks against the local versions and the MD5 checks of packages.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rk_board.h"
#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_md5.h"
#include "rk_unique_fd.h"
#include "rk_upgrade.h"
#include "rk_upgrade_cfg.h"

namespace {

using rk::upgrade::CfgFile;

constexpr int kCfgMissing = -15;
constexpr int kCfgUnreadable = -9;
constexpr size_t kMaxCfgBytes = 64 * 1024;

// Reads and parses a CFG file; the error code on failure.
int load_cfg(const char* path, CfgFile* out) {
  // Tested apart from reading so that callers can tell an absent description (-15) from a damaged
  // one (-9).
  if (!rk::platform::file_exists(path)) {
    RK_LOGE("ERROR:file %s not exsit\n", path);
    return kCfgMissing;
  }
  const auto bytes = rk::platform::read_file(path, kMaxCfgBytes);
  // A failed read and a file too short for its fields end in the same code.
  const auto cfg = bytes ? rk::upgrade::parse_cfg(*bytes) : std::nullopt;
  if (!cfg) {
    RK_LOGE("read file %s failed\n", path);
    return kCfgUnreadable;
  }
  *out = *cfg;
  RK_LOGI("src=%s\n", cfg->src_b64.c_str());
  RK_LOGI("dst=%s\n", cfg->dst_b64.c_str());
  RK_LOGI("strValue=%x\n", cfg->code);
  RK_LOGI("strMask=%x\n", cfg->mask);
  RK_LOGI("decodeSrc=%s\n", cfg->src.c_str());
  RK_LOGI("decodeDst=%s\n", cfg->dst.c_str());
  char bits[8];
  // Called for its debug log of the effective rule bits; the array itself is not used afterwards.
  get_bit_array(bits, static_cast<unsigned>(cfg->code & cfg->mask));
  return 0;
}

void log_mcu_version(const char* who, const rk::upgrade::McuVersion& v) {
  RK_LOGI("%sProductInfo: %d\n", who, v.kind);
  RK_LOGI("%sVerMain: %d.%d\n", who, v.main >> 8, v.main & 0xFF);
  RK_LOGI("%sVerSub: %d\n", who, v.sub);
}

}  // namespace

// bits[0] is the lowest bit, and the elements hold the numbers 0 and 1, not digit characters. The
// value 5 gives 1, 0, 1 and then zeros.
void get_bit_array(char bits[8], unsigned value) {
  for (int i = 0; i < 8; ++i) {
    bits[i] = static_cast<char>((value >> i) & 1u);
    RK_LOGD("str[%d]=%d\n", i, bits[i]);
  }
}

int rk_dsp_upgrade_cfg_check() {
  CfgFile cfg;
  if (int rc = load_cfg(RK_DSP_UPGRADE_CFG, &cfg); rc != 0) return rc;
  // The zeroed buffer is one byte longer than the size passed on, so the text stays terminated
  // even when all of that size is filled.
  char local[RK_FW_VERSION_SIZE + 1] = {};
  rk_get_rokan_version(local, RK_FW_VERSION_SIZE);
  const auto verdict = rk::upgrade::dsp_rules(cfg, local);
  if (!verdict.why.empty()) RK_LOGI("%s", verdict.why.c_str());
  return verdict.allowed ? 0 : -10;
}

int rk_mcu_upgrade_cfg_check() {
  CfgFile cfg;
  if (int rc = load_cfg(RK_MCU_UPGRADE_CFG, &cfg); rc != 0) return rc;
  std::string why;
  const auto src = rk::upgrade::parse_mcu_version(cfg.src, &why);
  // Each text is parsed only if the one before it succeeded, so why keeps the first failure. It
  // also means that a valid local implies valid src and dst, on which the dereferences further
  // down rely.
  const auto dst = src ? rk::upgrade::parse_mcu_version(cfg.dst, &why) : std::nullopt;
  const char* mine = rk_mcu_ver_string_get();
  // A null version becomes an empty text, which the parser refuses with its own message.
  const auto local = dst ? rk::upgrade::parse_mcu_version(mine != nullptr ? mine : "", &why) : std::nullopt;
  if (!local) {
    RK_LOGE("%s", why.c_str());
    // A version text that cannot be read is still no obstacle to a package that ignores it.
    if (!rk::upgrade::rule_applies(cfg, 3)) return -13;
    RK_LOGI("Bit3=1, Ignore all content, allow upgrades\n");
    return 0;
  }
  log_mcu_version("src", *src);
  log_mcu_version("dst", *dst);
  log_mcu_version("local", *local);
  const auto verdict = rk::upgrade::mcu_rules(cfg, *local, *src, *dst);
  RK_LOGI("%s", verdict.why.c_str());
  return verdict.allowed ? 0 : -13;
}

// Hashes the first size bytes of a file in 1 KiB pieces, so the memory needed does not grow with
// the package. The digest is written only on success; a file longer than size is hashed only up to
// it.
int rk_get_file_block_md5_check_code(const char* path, unsigned char digest[16], long long size) {
  if (path == nullptr || digest == nullptr || size < 0) return -1;
  rk::platform::UniqueFd fd(::open(rk::platform::board_path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    RK_LOGE("read file %s failed\n", path);
    return -1;
  }
  RkMd5 md5;
  if (rk_md5_init(&md5) != 0) return -1;
  unsigned char chunk[1024];
  long long done = 0;
  while (done < size) {
    // The last piece is cut to what remains: for size 2500 the requests are 1024, 1024 and 452
    // bytes, if each is filled.
    const size_t want = static_cast<size_t>(std::min<long long>(sizeof chunk, size - done));
    const ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a short file: the digest covers what is there
    rk_md5_update(&md5, chunk, static_cast<size_t>(n));
    done += n;
    // Reports progress only when the count lands exactly on a whole MiB, which full 1024-byte
    // reads do every 1024 rounds.
    if (done % (1024 * 1024) == 0) RK_LOGD("Check size=%lld\n", done);
  }
  RK_LOGD("Check size=%lld\n", done);
  unsigned char out[16];
  if (rk_md5_final(&md5, out) != 0) return -1;
  // An early end of file or a read error lands here: the digest of a partial file must not reach
  // the caller as a result.
  if (done != size) {
    RK_LOGE("read file %s failed\n", path);
    return -1;
  }
  std::memcpy(digest, out, 16);
  for (int i = 0; i < 16; ++i) RK_LOGD("digest[%d]=%02x\n", i, digest[i]);
  return 0;
}

// Compares the package with the MD5 stored in its description and returns 0 only when all 16 bytes
// agree. It reads the description itself, so it does not depend on an earlier version check, and
// it does not judge the versions either.
int rk_upgrade_md5_check(const char* cfg_path, const char* package_path) {
  if (cfg_path == nullptr || package_path == nullptr) {
    RK_LOGE("input file path null\n");
    return -1;
  }
  const auto cfg_bytes = rk::platform::read_file(cfg_path, kMaxCfgBytes);
  const auto cfg = cfg_bytes ? rk::upgrade::parse_cfg(*cfg_bytes) : std::nullopt;
  if (!cfg) {
    RK_LOGE("read file %s failed\n", cfg_path);
    return -1;
  }
  for (int i = 0; i < 16; ++i) RK_LOGD("srcCheckCode[%d]=%02x\n", i, cfg->md5[i]);
  // The description's size is not consulted: the package's current length sets how much is hashed,
  // so extra bytes at its end change the digest.
  const int64_t size = rk::platform::file_size(package_path);
  if (size < 0) {
    RK_LOGE("%s get file size error\r\n", package_path);
    return -1;
  }
  RK_LOGI("%s size is %lld\r\n", package_path, static_cast<long long>(size));
  unsigned char digest[16];
  if (rk_get_file_block_md5_check_code(package_path, digest, size) != 0) return -1;
  for (int i = 0; i < 16; ++i) {
    // Stops at the first difference, so the log names one byte position, in decimal here, while
    // the debug lines print hexadecimal.
    if (cfg->md5[i] != digest[i]) {
      RK_LOGE("ERROR: MD5 check error srcCheckCode[%d]=%d dstCheckCode[%d]=%d\n", i, cfg->md5[i], i, digest[i]);
      return -1;
    }
  }
  return 0;
}
