// The steps of the three over-the-air updates, in the order the main flow calls them.
#include <algorithm>
#include <array>
#include <mutex>
#include <regex>
#include <span>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_ota_internal.h"
#include "rk_runner.h"
#include "rk_upgrade.h"
#include "rk_upgrade_archive.h"
#include "rk_upgrade_cfg.h"
#include "rk_upgrade_tools.h"

namespace rk::ota {
namespace {

// The mutex guards urls, which set_download_url and download_url access under it. url_state and
// hooks hand out plain references without the lock, so installing hooks or running steps must not
// overlap between threads.
struct State {
  std::mutex mutex;
  std::array<std::string, 3> urls;
  std::array<std::optional<OtaUrl>, 3> parsed;
  OtaHooks hooks;
};
State& state() {
  static State s;
  return s;
}
// The enumerator's value indexes the three-element arrays above, so Kind's values must stay within
// 0 to 2.
size_t index_of(Kind k) { return static_cast<size_t>(k); }

constexpr size_t kMaxCfgBytes = 64 * 1024;

// Parses the kind's URL into its state; the failure texts name the part that did not match.
int init_url(Kind kind, bool per_part_texts) {
  const std::string url = download_url(kind);
  UrlError error = UrlError::none;
  auto parsed = parse_ota_url(url, &error);
  if (!parsed) {
    if (!per_part_texts) {
      RK_FILE_LOGE("String matching failed,please check download url!!!\n");
    } else if (error == UrlError::host) {
      RK_FILE_LOGE("Host string matching failed,please check download url!!!\n");
    } else if (error == UrlError::path) {
      RK_FILE_LOGE("Filepath string matching failed,please check download url!!!\n");
    } else {
      RK_FILE_LOGE("Filename string matching failed,please check download url!!!\n");
    }
    return RK_OTA_ENV_FAILED;
  }
  RK_FILE_LOGI("host = [%s]\n", parsed->host.c_str());
  RK_FILE_LOGI("filepath = [%s]\n", parsed->path.c_str());
  RK_FILE_LOGI("filename = [%s]\n", parsed->file_name.c_str());
  // Written only after a full parse; on failure the previous state stays as it was.
  url_state(kind) = std::move(parsed);
  return 0;
}

void remove_if_there(const char* path) {
  if (platform::file_exists(path)) platform::remove_file(path);
}

// Empty when no URL is parsed, so the reset steps can skip the removal; card_file of an empty name
// would be the card's root directory.
std::string archive_of(Kind kind) {
  const auto& u = url_state(kind);
  return u ? card_file(u->file_name) : std::string();
}

// The package description checked against the application's version, then the package's MD5.
int check_application() {
  const auto bytes = platform::read_file(kAppCfg, kMaxCfgBytes);
  const auto cfg = bytes ? upgrade::parse_cfg(*bytes) : std::nullopt;
  if (!cfg) {
    log_failure(RK_OTA_FAILED, "package description missing or unreadable");
    return RK_OTA_FAILED;
  }
  const auto& version = hooks().software_version;
  if (!version) log_missing("software_version");
  const auto verdict = upgrade::dsp_rules(*cfg, version ? version() : std::string());
  if (!verdict.why.empty()) RK_FILE_LOGI("%s", verdict.why.c_str());
  if (!verdict.allowed) {
    log_failure(RK_OTA_FAILED, "package refused by its description");
    return RK_OTA_FAILED;
  }
  // Hashes the same kAppPackage that rk_upgrade_ota_env_set looks for later, so the steps in
  // between must not replace it.
  if (rk_upgrade_md5_check(kAppCfg, kAppPackage) != 0) {
    log_failure(RK_OTA_FAILED, "package MD5 mismatch");
    return RK_OTA_FAILED;
  }
  return 0;
}

int check_mcu() {
  const auto bytes = platform::read_file(kMcuCfg, kMaxCfgBytes);
  const auto cfg = bytes ? upgrade::parse_cfg(*bytes) : std::nullopt;
  if (!cfg) {
    log_failure(RK_OTA_FAILED, "MCU package description missing or unreadable");
    return RK_OTA_FAILED;
  }
  std::string why;
  const auto& mine = hooks().mcu_version;
  if (!mine) log_missing("mcu_version");
  // Each parse runs only when the one before it succeeded, so a set `local` means that src and dst
  // are set too and can be dereferenced below. After a failure no later parse can overwrite `why`.
  const auto src = upgrade::parse_mcu_version(cfg->src, &why);
  const auto dst = src ? upgrade::parse_mcu_version(cfg->dst, &why) : std::nullopt;
  const auto local = dst ? upgrade::parse_mcu_version(mine ? mine() : std::string(), &why) : std::nullopt;
  bool allowed = false;
  if (local) {
    const auto verdict = upgrade::mcu_rules(*cfg, *local, *src, *dst);
    RK_FILE_LOGI("%s", verdict.why.c_str());
    allowed = verdict.allowed;
  } else {
    RK_FILE_LOGE("%s", why.c_str());
    allowed = upgrade::rule_applies(*cfg, 3);  // the package ignores every version
  }
  if (!allowed) {
    log_failure(RK_OTA_FAILED, "MCU package refused by its description");
    return RK_OTA_FAILED;
  }
  // The names are sorted there, so the lookup in rk_upgradeMCU_ota_env_set finds the same image as
  // long as the card's files do not change in between.
  const std::string image = first_card_match(kMcuImagePattern);
  if (image.empty()) {
    RK_FILE_LOGE("No match upgrade MCU file!!!\n");
    log_failure(RK_OTA_FAILED, "no MCU image");
    return RK_OTA_FAILED;
  }
  RK_FILE_LOGI("FILE:%s\n", image.c_str());
  if (rk_upgrade_md5_check(kMcuCfg, card_file(image).c_str()) != 0) {
    log_failure(RK_OTA_FAILED, "MCU image MD5 mismatch");
    return RK_OTA_FAILED;
  }
  return 0;
}

// Without the hook the charge counts as 0, which rk_upgrade_ota_env_set refuses for any minimum
// above 0.
int battery() {
  const auto& b = hooks().battery_percent;
  if (b) return b();
  log_missing("battery_percent");
  return 0;
}

// Without the hook the state is 1, which is neither 2 nor 3, so rk_upgrade_ota_env_set polls to
// the end and then fails.
int sd_state() {
  const auto& s = hooks().sd_state;
  if (s) return s();
  log_missing("sd_state");
  return 1;
}

}  // namespace

void set_download_url(Kind kind, std::string url) {
  std::lock_guard lock(state().mutex);
  state().urls[index_of(kind)] = std::move(url);
}

std::string download_url(Kind kind) {
  std::lock_guard lock(state().mutex);
  return state().urls[index_of(kind)];
}

// Filled by the init step, read by download and reset, and cleared by deinit or by run_update when
// a step fails. A reference to the parsed URL must not be used after that.
std::optional<OtaUrl>& url_state(Kind kind) { return state().parsed[index_of(kind)]; }

void install_hooks(OtaHooks h) { state().hooks = std::move(h); }
const OtaHooks& hooks() { return state().hooks; }

void log_missing(const char* name) { RK_FILE_LOGW("OTA hook %s: not available in this build\n", name); }

void sleep_ms(int ms) { platform::clock().sleep_ms(ms); }

std::string first_card_match(const char* pattern) {
  const std::regex re(pattern);
  auto names = platform::list_dir(kCard);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    // Only plain names: the module image's name becomes a tool argument.
    if (n == "." || n == ".." || !upgrade::is_plain_file_name(n)) continue;
    if (std::regex_match(n, re) && platform::file_exists(card_file(n))) return n;
  }
  return {};
}

// The MCU and module init steps call this so that an image from an earlier package cannot sort
// ahead of the new one in first_card_match. The pattern has to match the whole name.
void remove_card_matches(const char* pattern) {
  const std::regex re(pattern);
  for (const auto& n : platform::list_dir(kCard)) {
    if (!std::regex_match(n, re)) continue;
    RK_FILE_LOGI("strdirTmp:%s\n", n.c_str());
    platform::remove_file(card_file(n));
  }
}

int download_and_unpack(Kind kind) {
  const auto& u = url_state(kind);
  if (!u) return RK_OTA_ENV_FAILED;
  if (const int rc = download_whole(*u); rc != 0) return rc;
  const std::string archive = card_file(u->file_name);
  const int rc = unzip_into_card(archive, true);
  // The archive goes even when unpacking failed, so another try has to download it again; the
  // unpacking result is kept in rc and returned after the clean-up.
  platform::remove_file(archive);
  platform::sync_all();
  return rc;
}

void reset_for_tests() {
  std::lock_guard lock(state().mutex);
  state().urls = {};
  state().parsed = {};
  state().hooks = {};
  reset_waits_for_tests();
}

}  // namespace rk::ota

using rk::ota::Kind;
namespace ota = rk::ota;
namespace platform = rk::platform;

// ---- application image ----

int rk_upgrade_ota_init() {
  if (ota::download_url(Kind::application).empty()) {
    RK_FILE_LOGE("download url is null\n!!!");
    return RK_OTA_ENV_FAILED;
  }
  if (const int rc = ota::init_url(Kind::application, false); rc != 0) return rc;
  // Done after the URL has parsed, so a bad URL leaves the card untouched. Old files must go
  // before the download: rk_upgrade_ota_env_set tests only that kAppPackage exists, and a leftover
  // one would pass.
  ota::remove_if_there(ota::kAppPackage);
  ota::remove_if_there(ota::kAppCfg);
  ota::remove_if_there(ota::kRequestFile);
  platform::sync_all();
  return 0;
}

int rk_upgrade_ota_download() {
  const auto& u = ota::url_state(Kind::application);
  if (!u) return RK_OTA_ENV_FAILED;
  return ota::download_ranged(*u);
}

int rk_upgrade_ota_filecheck() { return ota::check_application(); }

// kAppPackage is not among the files named here, since rk_upgrade_ota_env_set requires it. The
// archive's name comes from the parse state, so this must run before deinit.
int rk_upgrade_ota_reset() {
  if (const std::string a = ota::archive_of(Kind::application); !a.empty()) ota::remove_if_there(a.c_str());
  ota::remove_if_there(ota::kAppCfg);
  ota::remove_if_there(ota::kRequestFile);
  platform::sync_all();
  return 0;
}

int rk_upgrade_ota_env_set() {
  int bat = ota::battery();
  ota::sleep_ms(2000);
  int sd = 0;
  // Up to 40 polls 50 ms apart add about 2 s to the fixed 2 s above; state 2 or 3 ends the wait at
  // once.
  for (int i = 0; i < 40; ++i) {
    sd = ota::sd_state();
    if (sd == 2 || sd == 3) break;
    ota::sleep_ms(50);
  }
  if (sd != 2 && sd != 3) {
    RK_FILE_LOGE("SD is not exsited ,please check it !!!");
    return RK_OTA_ENV_FAILED;
  }
  const bool have = platform::file_exists(ota::kAppPackage);
  RK_FILE_LOGI("upgradeFile:%d, bat:%d\n", have ? 1 : 0, bat);
  if (!have || bat < RK_UPGRADE_MIN_BATTERY) {
    RK_FILE_LOGE("upgrade fail,please check it \n");
    return RK_OTA_ENV_FAILED;
  }
  // The boot loader's tool keeps its lock there.
  const int mk = platform::make_dirs("/var/lock");
  RK_FILE_LOGI("mkdir -p /var/lock, ret:%d\r\n", mk);
  // Set last, so that a failed check above leaves the variable unchanged. This result decides the
  // step, while that of make_dirs is only logged.
  const int rc = rk::upgrade::run_tool({rk::upgrade::kFwSetenv, "sdautoupgrade", "1"});
  RK_FILE_LOGI("%s sdautoupgrade 1, ret:%d\r\n", rk::upgrade::kFwSetenv, rc);
  return rc == 0 ? 0 : RK_OTA_ENV_FAILED;
}

int rk_upgrade_ota_deinit() {
  ota::url_state(Kind::application).reset();
  return 0;
}

// ---- MCU firmware ----

int rk_upgradeMCU_ota_init() {
  // An empty URL needs no test of its own: parse_ota_url finds no "//" in it, and init_url fails
  // before anything is removed.
  if (const int rc = ota::init_url(Kind::mcu, false); rc != 0) return rc;
  ota::remove_card_matches(ota::kMcuImagePattern);
  ota::remove_if_there(ota::kMcuCfg);
  return 0;
}

int rk_upgradeMCU_ota_download() { return ota::download_and_unpack(Kind::mcu); }

int rk_upgradeMCU_ota_filecheck() { return ota::check_mcu(); }

// The image stays on the card, because rk_upgradeMCU_ota_env_set looks it up next. After a
// successful download step the archive has normally been removed already.
int rk_upgradeMCU_ota_reset() {
  if (const std::string a = ota::archive_of(Kind::mcu); !a.empty()) ota::remove_if_there(a.c_str());
  ota::remove_if_there(ota::kMcuCfg);
  return 0;
}

int rk_upgradeMCU_ota_env_set() {
  const std::string image = ota::first_card_match(ota::kMcuImagePattern);
  const auto& start = ota::hooks().start_mcu_transfer;
  if (!start) {
    ota::log_missing("start_mcu_transfer");
    return RK_OTA_ENV_FAILED;
  }
  // The hook runs only when an image was found. With ota::start_mcu_transfer behind it, 0 means
  // that the thread has started, not that the MCU has its firmware.
  if (image.empty() || start() != 0) return RK_OTA_ENV_FAILED;
  return 0;
}

int rk_upgradeMCU_ota_deinit() {
  ota::url_state(Kind::mcu).reset();
  return 0;
}

// ---- LTE module firmware ----

int rk_gprs_module_ota_ugrade_init() {
  RK_FILE_LOGI("downloadUrlGprsModule:%s.\n", ota::download_url(Kind::module).c_str());
  if (const int rc = ota::init_url(Kind::module, true); rc != 0) return rc;
  ota::remove_card_matches(ota::kModuleImagePattern);
  ota::remove_if_there(ota::kRequestFile);
  return 0;
}

int rk_gprs_module_ota_ugrade_file_download() { return ota::download_and_unpack(Kind::module); }

// Removes only the archive; rk_gprs_module_ugrade still needs the unpacked image.
int rk_gprs_module_ota_ugrade_reset() {
  if (const std::string a = ota::archive_of(Kind::module); !a.empty()) ota::remove_if_there(a.c_str());
  return 0;
}

int rk_gprs_module_ugrade() {
  const std::string image = ota::first_card_match(ota::kModuleImagePattern);
  if (image.empty()) {
    RK_FILE_LOGE("No match upgrade file!!!\n");
    return RK_OTA_ENV_FAILED;
  }
  RK_FILE_LOGI("FILE:%s\n", image.c_str());
  const int rc = rk::upgrade::run_tool({rk::upgrade::kQDloader, "-f", ota::card_file(image)}, std::chrono::minutes(10));
  RK_FILE_LOGI("s32ret=%d\n", rc);
  // The tool's result is passed on unchanged, so run_update can return a code other than the
  // RK_OTA ones.
  return rc;
}

int rk_gprs_module_ota_ugrade_deinit() {
  ota::url_state(Kind::module).reset();
  return 0;
}

namespace rk::ota {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::application: return "application";
    case Kind::mcu: return "MCU";
    case Kind::module: return "module";
  }
  return "?";
}

// Runs init, the optional callback and then the kind's steps in table order, and returns the first
// non-zero result. The callback runs only after init succeeded, so it can count on a parsed URL.
int run_update(Kind kind, const std::function<void()>& after_init) {
  using Step = int (*)();
  // The order matters: filecheck reads the description that reset deletes, and reset needs the
  // parse state that deinit clears. The parameters are saved before env_set, so a failed backup
  // leaves the boot loader's variable unset.
  static constexpr Step kApplication[] = {rk_upgrade_ota_download, rk_upgrade_ota_filecheck, rk_upgrade_ota_reset,
                                          rk_upgrade_ota_param_bak, rk_upgrade_ota_env_set, rk_upgrade_ota_deinit};
  static constexpr Step kMcu[] = {rk_upgradeMCU_ota_download, rk_upgradeMCU_ota_filecheck, rk_upgradeMCU_ota_reset,
                                  rk_upgradeMCU_ota_env_set, rk_upgradeMCU_ota_deinit};
  static constexpr Step kModule[] = {rk_gprs_module_ota_ugrade_file_download, rk_gprs_module_ota_ugrade_reset,
                                     rk_gprs_module_ugrade, rk_gprs_module_ota_ugrade_deinit};
  const Step init = kind == Kind::application ? rk_upgrade_ota_init
                    : kind == Kind::mcu       ? rk_upgradeMCU_ota_init
                                              : rk_gprs_module_ota_ugrade_init;
  std::span<const Step> rest = kind == Kind::application ? std::span<const Step>(kApplication)
                               : kind == Kind::mcu       ? std::span<const Step>(kMcu)
                                                         : std::span<const Step>(kModule);
  if (const int rc = init(); rc != 0) return rc;
  if (after_init) after_init();
  for (Step step : rest) {
    if (const int rc = step(); rc != 0) {
      // A failed step skips the rest, deinit included, so the parse state is cleared here. If
      // reset was skipped too, the files it would have removed stay on the card.
      url_state(kind).reset();
      return rc;
    }
  }
  return 0;
}

}  // namespace rk::ota
