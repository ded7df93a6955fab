// The three transfers (POST, PUT upload, resumable GET), each on a fresh easy handle.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rk_clock.h"
#include "rk_board_root.h"
#include "rk_curl_https_setting.h"
#include "rk_https_tls.h"
#include "rk_https_state.h"
#include "rk_log.h"

namespace rk::https {

// Returns a whole header line, ready for a curl_slist. The match is case-sensitive, and a name
// with neither suffix counts as a JPEG.
const char* content_type_for(std::string_view name) {
  auto ends_with = [name](std::string_view suffix) {
    // The size test comes first because a name shorter than the suffix would make the subtraction
    // wrap, and substr would then throw.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends_with(".MOV")) return "Content-Type: video/quicktime";
  if (ends_with(".mp4")) return "Content-Type: video/mp4";
  return "Content-Type: image/jpeg";
}

}  // namespace rk::https

namespace {

using rk::https::detail::settings_snapshot;
using rk::https::detail::settings_valid;
using rk::https::detail::state;

// A server answer larger than this is not a report answer: the transfer is stopped.
constexpr size_t kMaxAnswerBytes = 1u << 20;
// Seconds allowed for connecting, in all three transfers.
constexpr long kConnectTimeoutS = 30;
// Seconds for the whole POST, connecting included. Upload and download take their total limit from
// the caller instead.
constexpr long kPostTimeoutS = 60;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Wall-clock time for the start and stop stamps given to the observers. It can jump when the clock
// is set, so log_progress measures its interval with the monotonic clock instead.
int64_t wall_ms() { return rk::platform::clock().wall_now().ms(); }

// Collects the server's answer in memory, for the POST and for the upload.
struct Answer {
  std::string data;
  bool too_big = false;
};

// libcurl may call this many times for one answer, so the limit is tested on the sum. With
// 1,048,000 bytes held, a block of 1,000 would make 1,049,000, above the limit of 1,048,576, and
// is refused whole. Returning less than n makes curl_easy_perform fail, so an oversized answer
// fails the transfer even when the status was 2xx.
size_t write_answer(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* answer = static_cast<Answer*>(userdata);
  const size_t n = size * nmemb;
  if (answer->data.size() + n > kMaxAnswerBytes) {
    answer->too_big = true;
    RK_LOGE("not enough memory (realloc returned NULL)\n");
    return 0;  // stops the transfer
  }
  answer->data.append(ptr, n);
  return n;
}

// Gate at the start of the three public transfer functions: the settings must be valid and
// libcurl's global set-up must have succeeded before an easy handle is made.
bool config_checked() {
  if (!settings_valid(settings_snapshot())) {
    RK_LOGE("\nrk_curl_https_config is invalid\n");
    return false;
  }
  return rk_curl_https_global_init() == 0;
}

// TLS 1.2 or later, peer and host name always verified against the CA bundle.
void apply_tls(CURL* h, const RkCurlHttpsSetting& s, const std::string& ca_real) {
  // Stays empty, because the empty path passed below makes apply_verified_tls leave the CA option
  // alone. The bundle is set afterwards from the path the caller has already resolved. "https"
  // also limits what a redirect may use.
  std::string resolved;
  rk::https::apply_verified_tls(h, "", "https", resolved);
  // The test is on the configured path, not on ca_real, because callers resolve ca_real even when
  // no path is configured. With an empty ca_path libcurl keeps its default trust store.
  if (s.ca_path[0] != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, ca_real.c_str());
}

// Figures of one finished transfer, converted for logging. A status of 0 means that no HTTP answer
// arrived.
struct TransferInfo {
  long status = 0;
  double up_speed = 0;    // bytes per second
  double down_speed = 0;
  double total_s = 0;
  double down_size = 0;
};

// Reads the figures from the handle, so it must run after curl_easy_perform and before the handle
// is cleaned up. libcurl gives the total time in microseconds: 2,500,000 becomes 2.5 seconds.
TransferInfo transfer_info(CURL* h) {
  TransferInfo t;
  curl_off_t up = 0, down = 0, total_us = 0, size = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  curl_easy_getinfo(h, CURLINFO_SPEED_UPLOAD_T, &up);
  curl_easy_getinfo(h, CURLINFO_SPEED_DOWNLOAD_T, &down);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total_us);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size);
  t.up_speed = static_cast<double>(up);
  t.down_speed = static_cast<double>(down);
  t.total_s = static_cast<double>(total_us) / 1e6;
  t.down_size = static_cast<double>(size);
  return t;
}

// No transfer here turns on redirect following, so a 3xx answer is final and counts as a refusal,
// like a 4xx or 5xx.
bool is_2xx(long status) { return status >= 200 && status <= 299; }

// The observer is copied under the lock and called after its release. Calling it with the mutex
// held would deadlock as soon as the observer used a function that takes the same lock, such as
// settings_snapshot.
void notify_upload(const rk::https::UploadRecord& rec) {
  std::function<void(const rk::https::UploadRecord&)> obs;
  {
    std::lock_guard lock(state().mutex);
    obs = state().upload_observer;
  }
  if (obs) obs(rec);
}

// ---- upload reader ----

struct UploadSource {
  // The descriptor is opened and closed by https_upload_to_s3; read_upload only reads from it.
  int fd = -1;
  int64_t size = 0;
  // Bytes handed to libcurl so far; compared with size to tell a normal end of file from an early
  // one.
  int64_t sent = 0;
  bool stopped = false;  // power-off or a PC on the USB
  bool short_read = false;
};

// libcurl calls this whenever it wants more of the body, so a stop request takes effect at the
// next block. Both abort cases look the same in the curl result, which is why stopped and
// short_read record the cause for the log.
size_t read_upload(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* src = static_cast<UploadSource*>(userdata);
  if (!rk::https::detail::keep_going()) {
    src->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  const size_t want = size * nitems;
  ssize_t n;
  // A signal can interrupt the read before it delivers anything; that is not a file error, so the
  // read is repeated.
  do {
    n = ::read(src->fd, buffer, want);
  } while (n < 0 && errno == EINTR);
  // With a size of 1000, a read of 0 bytes after 600 sent is an early end and aborts, while 0
  // bytes after 1000 sent falls through and tells libcurl that the body is finished.
  if (n < 0 || (n == 0 && src->sent < src->size)) {
    // The file shrank or failed under us: never let a cut body pass as a whole one.
    src->short_read = true;
    return CURL_READFUNC_ABORT;
  }
  src->sent += n;
  return static_cast<size_t>(n);
}

// ---- download progress ----

struct Progress {
  // -1 means nothing has been logged yet, which lets the first line through without waiting a
  // second.
  int64_t last_log_ms = -1;
  bool completion_logged = false;
};

// Logs at most about one line a second, except that the first report of a complete download is
// printed at once. completion_logged lets that exception happen a single time, since libcurl may
// call again after the last byte. Returning anything but 0 would abort the transfer.
int log_progress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(userdata);
  // The total is 0 while the length is unknown; leaving here also avoids a division by zero in the
  // percentage.
  if (dltotal <= 0) return 0;
  const int64_t now = rk::platform::clock().monotonic_ms();
  const bool done = dlnow >= dltotal;
  if ((done && !p->completion_logged) || p->last_log_ms < 0 || now - p->last_log_ms >= 1000) {
    p->last_log_ms = now;
    p->completion_logged = p->completion_logged || done;
    const double got = static_cast<double>(dlnow);
    const double total = static_cast<double>(dltotal);
    RK_LOGI("download:%.0f/%.0f (%.2f%%)\n", got, total, got * 100.0 / total);
  }
  return 0;
}

// Takes the part after the last slash, or the whole path if there is none, and keeps at most 19
// bytes. "/a/b/IMG_0001.JPG" gives "IMG_0001.JPG"; a 25-byte name loses its last 6 bytes,
// extension included.
std::string file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.size() > 19) name.resize(19);
  return name;
}

// Where a resumed download's bytes go: only the body of a 2xx answer reaches the file (an
// error page must never be appended to a package), and the total length a 416 names in
// "Content-Range: bytes */N" is kept to tell a complete file from a wrong one.
struct DownloadSink {
  // Both pointers are borrowed: https_upload_file_with_resume closes the file and frees the
  // handle.
  FILE* out = nullptr;
  CURL* easy = nullptr;
  // -1 means the current answer has named no total.
  int64_t unsatisfied_total = -1;
};

// The status line has been received by the time body bytes arrive, so the handle can already be
// asked for the status. A refused body is reported as consumed, because a smaller count would end
// the transfer with a write error and hide the status. A short fwrite, as on a full disk, does end
// it that way.
size_t download_write(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<DownloadSink*>(userdata);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!is_2xx(status)) return n;  // swallowed: the status decides the result
  return std::fwrite(data, 1, n, sink->out);
}

size_t download_header(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<DownloadSink*>(userdata);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) sink->unsatisfied_total = -1;  // a new answer begins
  constexpr std::string_view kRange = "content-range: bytes */";
  if (line.size() > kRange.size()) {
    std::string head(line.substr(0, kRange.size()));
    // Header names are case-insensitive, so the prefix is lowered before the comparison; tolower
    // needs the unsigned char cast for bytes above 127.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kRange) {
      int64_t total = 0;
      size_t digits = 0;
      // At most 18 digits are taken, which keeps total below 10^18 and so within int64_t.
      for (size_t i = kRange.size(); i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 18; ++i, ++digits) {
        total = total * 10 + (line[i] - '0');
      }
      if (digits > 0) sink->unsatisfied_total = total;
    }
  }
  return n;
}

}  // namespace

// POST of the daily report. Returns 0 for a 2xx answer, -1 otherwise.
static int https_send_post_request(const std::string& json) {
  // One copy serves the whole request, so a settings change made meanwhile cannot mix old and new
  // values.
  const RkCurlHttpsSetting s = settings_snapshot();
  const std::string ca_real = rk::platform::board_path(s.ca_path);
  const int64_t start = wall_ms();
  int64_t stop = start;
  // Captures stop by reference: each path must set it before calling this. The observer runs
  // without the lock, as in notify_upload.
  auto record_times = [&] {
    std::function<void(int64_t, int64_t)> obs;
    {
      std::lock_guard lock(state().mutex);
      obs = state().post_observer;
    }
    if (obs) obs(start, stop);
  };
  RK_LOGI("init curl\n");
  Easy h(curl_easy_init());
  if (!h) {
    RK_LOGE("Failed to initialize libcurl\n");
    stop = wall_ms();
    record_times();
    return -1;
  }
  Answer answer;
  Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(h.get(), CURLOPT_URL, s.api_address);
  apply_tls(h.get(), s, ca_real);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps this pointer and does not copy the text, so json must stay alive and unchanged
  // until curl_easy_perform returns. The same holds for the header list.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_answer);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, kPostTimeoutS);
  CURLcode rc = curl_easy_perform(h.get());
  // Taken right after the transfer and reported before the result is examined, so failed posts are
  // recorded too.
  stop = wall_ms();
  record_times();
  if (rc != CURLE_OK) {
    RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
    return -1;
  }
  const TransferInfo info = transfer_info(h.get());
  const long status = info.status;
  RK_LOGI("HTTP POST Response Code: %ld, Upload Speed: %.2f bytes/sec, Total Time: %.2f sec, \n", status, info.up_speed, info.total_s);
  if (!is_2xx(status)) {
    // An error page is not an answer: the report was not taken and will be retried.
    RK_LOGE("daily report refused with status %ld\n", status);
    return -1;
  }
  RK_LOGI("\nReceived data:\n%s\n", answer.data.c_str());
  // Reached only for a 2xx answer. The text belongs to the local answer, so the pointer is valid
  // only during the call.
  if (g_rokanRegisterHttpsConfigSettingInfo.response_notify != nullptr) {
    g_rokanRegisterHttpsConfigSettingInfo.response_notify(answer.data.c_str());
  }
  return 0;
}

// Asks the registered post_info to fill the buffer and posts the text. With no provider, or a
// negative result from it, nothing is sent. The buffer becomes a string up to its first NUL, so
// the provider must leave it terminated.
int rk_daily_report_https_post() {
  if (!config_checked()) return -1;
  char buffer[kRkHttpsPostInfoSize] = {};
  if (g_rokanRegisterHttpsConfigSettingInfo.post_info == nullptr ||
      g_rokanRegisterHttpsConfigSettingInfo.post_info(buffer, sizeof buffer) < 0) {
    return -1;
  }
  if (https_send_post_request(buffer) != 0) {
    std::fprintf(stderr, "Failed to send HTTPS POST request after retries\n");
    return -1;
  }
  return 0;
}

// Sends the file as the body of a PUT. Returns 0 only for a 2xx answer, -1 when the file or the
// handle cannot be opened, and otherwise a curl code. Each path closes the descriptor if it was
// opened and reports the record once through notify_upload.
static int https_upload_to_s3(const char* address, const char* board_file, int timeout_s) {
  const RkCurlHttpsSetting s = settings_snapshot();
  const std::string ca_real = rk::platform::board_path(s.ca_path);
  rk::https::UploadRecord rec;
  rec.file_name = file_name_of(board_file);
  rec.start_ms = wall_ms();

  UploadSource src;
  src.fd = ::open(rk::platform::board_path(board_file).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (src.fd < 0 || ::fstat(src.fd, &st) != 0) {
    if (src.fd >= 0) ::close(src.fd);
    RK_LOGE("Failed to open file %s\n", board_file);
    rec.stop_ms = wall_ms();
    notify_upload(rec);
    return -1;
  }
  // The size is fixed here; read_upload holds the file to it, and it is also the length announced
  // to the server.
  src.size = static_cast<int64_t>(st.st_size);
  rec.size = src.size;
  RK_LOGI("fileSize:%lld\n", static_cast<long long>(src.size));

  Easy h(curl_easy_init());
  if (!h) {
    ::close(src.fd);
    RK_LOGE("Failed to initialize libcurl\n");
    rec.stop_ms = wall_ms();
    notify_upload(rec);
    return -1;
  }
  Answer answer;
  Slist headers(curl_slist_append(nullptr, rk::https::content_type_for(board_file)));
  curl_easy_setopt(h.get(), CURLOPT_URL, address);
  apply_tls(h.get(), s, ca_real);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  // This covers the whole transfer, so it has to suit the file size and link speed; libcurl takes
  // 0 as no limit.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_answer);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h.get(), CURLOPT_READDATA, &src);
  // The size is announced so that a body cut short can never be taken as complete.
  curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(src.size));
  CURLcode rc = curl_easy_perform(h.get());
  ::close(src.fd);
  rec.stop_ms = wall_ms();

  // A completed exchange is not yet a success: libcurl returns CURLE_OK for a 403 as well, so the
  // status is judged separately.
  int result = 0;
  if (rc != CURLE_OK) {
    if (src.stopped) RK_LOGW("upload stopped: power-off or PC connection\n");
    if (src.short_read) RK_LOGE("file %s ended before its size\n", board_file);
    RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
    result = rc;
  } else {
    const TransferInfo info = transfer_info(h.get());
    rec.http_status = info.status;
    RK_LOGI("HTTP PUT Response Code: %ld, Upload Speed: %.2f bytes/sec, Total Time: %.2f sec\n", rec.http_status, info.up_speed, info.total_s);
    if (answer.data.empty()) RK_LOGI("Don't receive ResponseData\n");
    if (is_2xx(rec.http_status)) {
      rec.success = true;
    } else {
      // Only a 2xx means the service kept the file; anything else must not delete it.
      RK_LOGE("upload of %s refused with status %ld\n", board_file, rec.http_status);
      result = CURLE_HTTP_RETURNED_ERROR;
    }
  }
  notify_upload(rec);
  return result;
}

// Passes on the result of https_upload_to_s3 unchanged, so callers can see -1 or a positive curl
// code and should test for non-zero.
int rk_curl_https_upload(const char* address, const char* board_file, int timeout_s) {
  if (address == nullptr || board_file == nullptr) return -1;
  if (!config_checked()) return -1;
  int rc = https_upload_to_s3(address, board_file, timeout_s);
  if (rc != 0) std::fprintf(stderr, "Failed to upload to Amazon S3 after retries\n");
  return rc;
}

// Downloads into board_file, continuing after the bytes it already holds. A file of 3000 bytes
// asks the server for byte 3000 onwards; a missing file is created empty and fetched from the
// start. Returns -1 if set-up fails, otherwise a curl code.
static int https_upload_file_with_resume(const char* address, const char* board_file, int timeout_s) {
  const RkCurlHttpsSetting s = settings_snapshot();
  const std::string ca_real = rk::platform::board_path(s.ca_path);
  FILE* out = std::fopen(rk::platform::board_path(board_file).c_str(), "ab");
  if (out == nullptr) {
    RK_LOGE("Failed to open file\n");
    return -1;
  }
  // The initial position of a stream opened for appending depends on the C library, so it is moved
  // to the end before ftello reads the size.
  std::fseek(out, 0, SEEK_END);
  const int64_t have = static_cast<int64_t>(ftello(out));
  RK_LOGI("%s File size: %lld\n", board_file, static_cast<long long>(have));
  Easy h(curl_easy_init());
  if (!h) {
    std::fclose(out);
    RK_LOGE("Failed to initialize libcurl\n");
    return -1;
  }
  Progress progress;
  curl_easy_setopt(h.get(), CURLOPT_URL, address);
  apply_tls(h.get(), s, ca_real);
  DownloadSink sink{out, h.get()};
  curl_easy_setopt(h.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(have));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, download_write);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, download_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, log_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &progress);
  CURLcode rc = curl_easy_perform(h.get());
  const TransferInfo info = transfer_info(h.get());
  // With 5000 bytes on disk, a 416 that names a total of 5000 means the file is whole. A total of
  // 4000, or none, does not match, and the 416 is then treated as a refusal.
  if (info.status == 416 && have > 0 && sink.unsatisfied_total == have) {
    // Nothing left past the end: a download cut after its last byte is complete.
    RK_LOGI("%s already complete (%lld bytes)\n", board_file, static_cast<long long>(have));
    rc = CURLE_OK;
  } else if (rc == CURLE_OK && !is_2xx(info.status)) {
    RK_LOGE("download of %s refused with status %ld\n", board_file, info.status);
    rc = CURLE_HTTP_RETURNED_ERROR;
  } else if (rc == CURLE_OK) {
    RK_LOGI("HTTP GET Response Code: %ld, Download Speed: %.2f bytes/sec, Total Time: %.2f sec, Total Size:%.2f\n", info.status, info.down_speed, info.total_s, info.down_size);
  } else {
    RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
  }
  // Runs after failures too, since the partial file is where the next call resumes. fflush must
  // come before fsync, which only reaches data that has already left the stdio buffer.
  std::fflush(out);
  ::fsync(fileno(out));
  std::fclose(out);
  return rc;
}

// Turns each failure into -1, unlike rk_curl_https_upload, which passes the curl code on. The
// bytes received so far stay in the file, so calling again with the same path resumes.
int rk_curl_https_download(const char* address, const char* board_file, int timeout_s) {
  if (address == nullptr || board_file == nullptr) return -1;
  if (!config_checked()) return -1;
  if (https_upload_file_with_resume(address, board_file, timeout_s) != CURLE_OK) {
    std::fprintf(stderr, "Failed to download HTTPS file after retries\n");
    return -1;
  }
  RK_LOGI("Download completed successfully!\n");
  return 0;
}
