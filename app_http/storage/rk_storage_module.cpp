// The request file through the LTE module's own HTTP client: copied into the module's file
// system (QFUPL), then posted as the whole request (request-header mode) to the store.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rk_4g_internal.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_storage.h"
#include "rk_unique_fd.h"

namespace rk::storage {
namespace {

using rk::http_modem::TaskPort;

// Posts a request file through the LTE module's HTTP client and reduces the AT dialogue to one
// result code. module_http_push drives the whole path: it configures the client, copies the file
// into the module, then activates the data context, sets the URL and posts, trying up to three
// times. AT commands go through command and wait_for, which report the index of the text that
// arrived. The public functions at the end choose by module family but share one dialogue. The
// order matters: the post names the file that the upload step stored.
constexpr int kContext = 7;
constexpr int kPostAttempts = 3;
constexpr size_t kUploadPiece = 10240;
constexpr int (*kNoSource)() = nullptr;
// While this is null, or the source returns anything but 1, the URL comes from store_endpoint.
int (*g_upload_type)() = kNoSource;

struct Wait {
  int matched = -1;  // index of the text found, -1 on time-out or stop
  std::string text;  // everything read
};

// Reads until one of `texts` appears in what has come so far (answers may be split).
Wait wait_for(TaskPort& port, std::vector<std::string_view> texts, int reads, int wait_ms) {
  Wait w;
  for (int i = 0; i < reads; ++i) {
    // A stop leaves matched at -1, just like a time-out, so a caller that must tell them apart
    // asks stop_requested again.
    if (port.stop_requested()) return w;
    std::string answer = port.read(wait_ms);
    if (answer.empty()) continue;
    port.trace("read", answer);
    w.text += answer;
    // Only the last 4096 characters are kept, which bounds memory on a chatty port and still
    // leaves room for a text split over two reads.
    if (w.text.size() > 4096) w.text.erase(0, w.text.size() - 4096);
    // Earlier entries win when several texts are present, so callers put the good answer at index
    // 0 and "ERROR" at index 1.
    for (size_t t = 0; t < texts.size(); ++t) {
      if (w.text.find(texts[t]) != std::string::npos) {
        w.matched = static_cast<int>(t);
        return w;
      }
    }
  }
  return w;
}

// The defaults allow 10 reads of 300 ms, about 3 s; slow commands pass more reads. A failed send
// returns matched -1 and so looks like a time-out to the caller.
Wait command(TaskPort& port, const std::string& cmd, std::vector<std::string_view> texts, int reads = 10,
             int wait_ms = 300) {
  if (port.stop_requested()) return {};
  port.trace("send", cmd);
  if (port.send(cmd) != 0) return {};
  return wait_for(port, std::move(texts), reads, wait_ms);
}

// A step that must answer "OK"; logs the step number otherwise.
bool ok_step(TaskPort& port, const std::string& cmd, int step) {
  if (command(port, cmd, {"OK", "ERROR"}).matched == 0) return true;
  RK_FILE_LOGE("[ERROR]AT timeout, enATcmdType=%d\n", step);
  return false;
}

template <size_t N>
std::string_view text_of(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

void deactivate(TaskPort& port) {
  command(port, "AT+QIDEACT=" + std::to_string(kContext) + "\r", {"OK", "ERROR"});
}

// Gives the context up to 100 reads of 300 ms, about 30 s. Both an error and a time-out deactivate
// it again, so a later activation does not start from a half-open context.
int activate(TaskPort& port) {
  const Wait w = command(port, "AT+QIACT=" + std::to_string(kContext) + "\r", {"OK", "ERROR"}, 100);
  if (w.matched == 0) return 0;
  if (w.matched == 1) {
    RK_FILE_LOGE("Moudle QIACT ERROR.DATA:%s\n", port.masked(w.text).c_str());
  } else {
    RK_FILE_LOGE("Moudle QIACT timeout\n");
  }
  deactivate(port);
  return kRkModuleContextFailed;
}

int set_url(TaskPort& port, const std::string& url) {
  if (command(port, "AT+QHTTPURL=" + std::to_string(url.size()) + ",80\r", {"CONNECT", "ERROR"}).matched != 0) {
    RK_FILE_LOGE("[ERROR]AT timeout, enATcmdType=%d\n", 12);
    return -1;
  }
  port.trace("send", url);
  if (port.send(url) != 0 || wait_for(port, {"OK", "ERROR"}, 10, 300).matched != 0) {
    RK_FILE_LOGE("[ERROR]AT timeout, enATcmdType=%d\n", 13);
    return -1;
  }
  return 0;
}

}  // namespace

// Takes a fixed-length tail and cuts it after its last slash. With the default of 15,
// "/mnt/mmc/20240102030405GHRE0001.txt" gives "405GHRE0001.txt"; a short "/mnt/mmc/a.txt" gives
// "a.txt". An empty result means the name was not plain, and the upload then refuses the file.
std::string module_file_name(uint32_t type, std::string_view local_path) {
  if (type == 21) return "DFOTA.zip";
  size_t keep = 15;
  if (type >= 13 && type <= 16) keep = 12;
  else if (type == 10) keep = 10;
  else if (type == 18) keep = 13;
  else if (type == 22) keep = 11;
  std::string_view tail = local_path.substr(local_path.size() > keep ? local_path.size() - keep : 0);
  if (const size_t slash = tail.rfind('/'); slash != std::string_view::npos) tail.remove_prefix(slash + 1);
  return plain_name(tail) ? std::string(tail) : std::string();
}

int module_http_config(RkNetTask* task) {
  if (!rk::http_modem::task_complete(task)) return -1;
  TaskPort port(task);
  const RkHttpStatistics& s = *task->statisticsParam;
  const std::string_view apn = text_of(s.ApnGPRS), user = text_of(s.ApnUsername), pass = text_of(s.ApnPassword);
  // The three strings are placed between quotes in an AT command below, so they are checked before
  // any formatting.
  if (!rk::http_modem::apn_usable(apn) || !rk::http_modem::apn_usable(user) || !rk::http_modem::apn_usable(pass)) {
    RK_FILE_LOGE("APN settings refused for the module\n");
    return -1;
  }
  char cmd[192];
  std::snprintf(cmd, sizeof cmd, "AT+QICSGP=%d,1,\"%.*s\",\"%.*s\",\"%.*s\",1\r", kContext, static_cast<int>(apn.size()),
                apn.data(), static_cast<int>(user.size()), user.data(), static_cast<int>(pass.size()), pass.data());
  const std::vector<std::string> steps = {
      cmd,
      "AT+QHTTPCFG=\"contextid\"," + std::to_string(kContext) + "\r",
      "AT+QHTTPCFG=\"requestheader\",1\r",  // the request file carries its own headers
      "AT+QHTTPCFG=\"responseheader\",0\r",
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    // The first step that fails ends the set-up; the index logged is the position in this list.
    if (!ok_step(port, steps[i], static_cast<int>(i))) return kRk4gStepTimeout;
  }
  return 0;
}

int module_file_upload(RkUploadFile* file, RkNetTask* task, std::string* module_name) {
  if (file == nullptr || !rk::http_modem::task_complete(task)) return -1;
  TaskPort port(task);
  const std::string path(text_of(file->txtFilePath));
  const std::string name = module_file_name(file->fileType, path);
  const int64_t size = rk::platform::file_size(path);
  if (name.empty() || size <= 0) {
    RK_FILE_LOGE("open file[%s] error!\n", path.c_str());
    return -1;
  }
  rk::platform::UniqueFd fd(::open(rk::platform::board_path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    RK_FILE_LOGE("open file[%s] error!\n", path.c_str());
    return -1;
  }
  // Clears the module's stored files before the new one arrives. The answer is not examined, so an
  // error here does not stop the upload.
  command(port, "AT+QFDEL=\"*\"\r", {"OK", "ERROR"});
  RK_FILE_LOGI("tempFileName:%s\n", name.c_str());
  const Wait w = command(port, "AT+QFUPL=\"" + name + "\"," + std::to_string(size) + "\r", {"CONNECT", "ERROR"}, 15);
  if (w.matched != 0) {
    RK_FILE_LOGE("recv error!\n");
    // Index 1 is an explicit "ERROR" from the module; -1 covers time-out, stop and failed send.
    return w.matched == 1 ? kRkModuleUploadRefused : kRk4gStepTimeout;
  }
  // Raw bytes: the file goes out in pieces, never into the AT log. Exactly the announced
  // size: the module waits for that many bytes.
  char piece[kUploadPiece];
  // Pieces are filled completely before they are written, even if read returns less. A file of
  // 25000 bytes goes out as 10240, 10240 and 4520.
  for (int64_t sent = 0; sent < size;) {
    if (port.stop_requested()) return -1;
    const size_t want = static_cast<size_t>(std::min<int64_t>(kUploadPiece, size - sent));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd.get(), piece + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the size measured earlier; the announced count can then
      // no longer be met, so the upload is given up.
      if (n <= 0) {
        RK_FILE_LOGE("read fail!\n");
        return -1;
      }
      got += static_cast<size_t>(n);
    }
    if (rk::http_modem::at_io().write({piece, got}) != 0) return -1;
    sent += static_cast<int64_t>(got);
    rk::platform::clock().sleep_ms(1);
  }
  // The module reports "+QFUPL:" once it has taken the data; up to 100 reads of 300 ms, about 30
  // s, are allowed for it.
  const Wait done = wait_for(port, {"+QFUPL:", "ERROR"}, 100, 300);
  if (done.matched != 0) {
    RK_FILE_LOGE("recv error!\n");
    return done.matched == 1 ? kRkModuleUploadRefused : kRk4gStepTimeout;
  }
  RK_FILE_LOGI("send end\n");
  if (module_name != nullptr) *module_name = name;
  return 0;
}

// Configuration and file copy happen once; only activation, URL and post are repeated. A 400, a
// 403 or a missing result leads to another attempt, while any other status ends the loop at once
// with kRkStoreRefused.
int module_http_push(RkUploadFile* file, RkNetTask* task) {
  if (file == nullptr || !rk::http_modem::task_complete(task)) return -1;
  if (const int r = module_http_config(task); r != 0) return r;
  std::string name;
  if (const int r = module_file_upload(file, task, &name); r != 0) return r;
  const RkHttpStatistics& s = *task->statisticsParam;
  std::string url;
  if (g_upload_type != nullptr && g_upload_type() == 1) {
    const std::string_view region = text_of(s.UploadRegion);
    if (plain_name(region)) url = "http://" + std::string(region);
  } else if (const auto endpoint = store_endpoint(s)) {
    // Uses the store's host, not connect_host, so the "storage_address" override has no effect on
    // this path.
    url = "http://" + endpoint->host;
  }
  if (url.empty()) {
    RK_FILE_LOGE("upload-server settings missing or unusable\n");
    return -1;
  }
  TaskPort port(task);
  bool timed_out = false;
  for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
    // Later attempts drop the context first, then activate it and set the URL again.
    if (attempt > 0) deactivate(port);
    if (const int r = activate(port); r != 0) return r;
    if (set_url(port, url) != 0) return -1;
    // 170 reads of 500 ms give the post about 85 s.
    const Wait w = command(port, "AT+QHTTPPOSTFILE=\"" + name + "\",80\r", {"+QHTTPPOSTFILE:", "ERROR"}, 170, 500);
    timed_out = w.matched != 0;
    if (w.matched == 0) {
      // The result line may still be arriving: read it to its end.
      Wait rest = w;
      if (rest.text.find("\r\n", rest.text.find("+QHTTPPOSTFILE:")) == std::string::npos) {
        rest.text += wait_for(port, {"\r\n"}, 5, 100).text;
      }
      const std::string_view result = rk::at::after(rest.text, "+QHTTPPOSTFILE:");
      // The commas on both sides keep 200 from matching inside a longer number: "0,200,15" is
      // accepted, "0,500,200" is not.
      if (result.find(",200,") != std::string_view::npos) return 0;
      if (result.find(",400,") == std::string_view::npos && result.find(",403,") == std::string_view::npos) {
        deactivate(port);
        RK_FILE_LOGE("HTTP Send File Failed.\n");
        return kRkStoreRefused;
      }
      RK_FILE_LOGW("FAILED:send http file failed,try again!!!!!\n");
      RK_FILE_LOGW("HTTP Send OSS Failed,try again.\n");
    } else {
      if (port.stop_requested()) return -1;
      RK_FILE_LOGW("FAILED:send http file timeout,try again!!!!!\n");
      RK_FILE_LOGW("HTTP Send OSS timeout,try again.\n");
    }
  }
  deactivate(port);
  // Reflects the last attempt only: a 403 followed by two time-outs returns kRk4gStepTimeout, two
  // time-outs followed by a 403 return kRkStoreRefused.
  if (timed_out) {
    RK_FILE_LOGE("HTTP Send File timeout.\n");
    return kRk4gStepTimeout;
  }
  RK_FILE_LOGE("HTTP Send File Failed.\n");
  return kRkStoreRefused;
}

void set_upload_type_source(int (*source)()) { g_upload_type = source; }

}  // namespace rk::storage

using rk::http_modem::Family;
using rk::http_modem::family_of;

int eg91_http_config(RkNetTask* task) { return rk::storage::module_http_config(task); }
int rk_eg915g_http_config(RkNetTask* task) { return rk::storage::module_http_config(task); }
// Passes no place for the module-side name; module_http_push does its own upload because it needs
// that name for the post.
int eg91_file_to_module(RkUploadFile* file, RkNetTask* task) { return rk::storage::module_file_upload(file, task, nullptr); }
int rk_eg915g_file_to_module(RkUploadFile* file, RkNetTask* task) {
  return rk::storage::module_file_upload(file, task, nullptr);
}
int eg91_http_pushfile(RkUploadFile* file, RkNetTask* task) { return rk::storage::module_http_push(file, task); }
int rk_eg915g_http_pushfile(RkUploadFile* file, RkNetTask* task) { return rk::storage::module_http_push(file, task); }

namespace {
// A task without statistics counts as an unknown module, so the two functions below return 0 for
// it without sending anything.
Family family_of_task(const RkNetTask* task) {
  if (task == nullptr || task->statisticsParam == nullptr) return Family::unknown;
  const RkHttpStatistics& s = *task->statisticsParam;
  return family_of({s.ModuleVersion, strnlen(s.ModuleVersion, sizeof s.ModuleVersion)});
}
}  // namespace

int rk_4G_http_config(RkNetTask* task) {
  switch (family_of_task(task)) {
    case Family::eg915g: return rk_eg915g_http_config(task);
    case Family::eg91: return eg91_http_config(task);
    default: return 0;
  }
}

int rk_4G_http_pushfile(RkUploadFile* file, RkNetTask* task) {
  switch (family_of_task(task)) {
    case Family::eg915g: return rk_eg915g_http_pushfile(file, task);
    case Family::eg91: return eg91_http_pushfile(file, task);
    default: return 0;
  }
}
