/*
 * Runs ffmpeg to make thumbnails on a background thread and HD copies in the caller's thread.
 * rk_do_thumb_thread starts creat_thumb, which reads two capture lists from the recorder, pairs
 * them by position and converts pair by pair. The end is published through the finished flag and
 * its condition variable, which wait_thumb_finish and rk_get_thumb_finish read. start_mu covers
 * starting and joining, finish_mu covers the flag; the worker takes only finish_mu, so it can be
 * joined while start_mu is held.
 */
#include "rk_thumb_convert.h"

#include <algorithm>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_runner.h"
#include "rk_thread.h"
#include "rk_transfer_env.h"

namespace rk::transfer {
namespace {

constexpr const char* kFfmpeg = "/customer/bin/ffmpeg";
constexpr std::chrono::seconds kThumbTimeLimit{20};
constexpr std::chrono::seconds kHdTimeLimit{60};

// Thread state "ThumbTskParam.IsRun": 0 idle, 1 running, 2 finished.
struct ThumbTask {
  std::mutex start_mu;  // rk_do_thumb_thread_finish_mutex
  std::thread thread;
  std::atomic<int> is_run{0};

  std::mutex finish_mu;
  std::condition_variable finish_cv;
  bool finished = false;

  // Destroying a joinable std::thread ends the program, so a thread that is still attached is
  // joined first.
  ~ThumbTask() {
    if (thread.joinable()) thread.join();
  }
};

// Built on first use and shared by the worker and the functions that start, wait for or join it.
ThumbTask& task() {
  static ThumbTask t;
  return t;
}

void set_finished(bool done) {
  ThumbTask& t = task();
  {
    std::lock_guard<std::mutex> lock(t.finish_mu);
    t.finished = done;
  }
  if (done) t.finish_cv.notify_all();
}

bool read_capture_list(const char* name, std::vector<uint8_t>& buf) {
  // Zeroed first, so bytes the reader does not fill count as empty.
  buf.assign(kCaptureListBytes, 0);
  const int rc = env().read_recorder_variable
                     ? env().read_recorder_variable(name, buf.data(), static_cast<int>(buf.size()))
                     : rk_ipc_get_globalvariables(name, buf.data(), static_cast<int>(buf.size()));
  return rc == 0;
}

// The output is the converter's last argument; a failed conversion leaves none.
int run_converter(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  rk::platform::RunOptions opts;
  opts.timeout = limit;
  const rk::platform::RunResult r = rk::platform::run_conversion(argv, argv.back(), opts);
  if (!r.started) return -1;
  if (r.timed_out) return 128 + SIGKILL;
  return r.exit_code;
}

void creat_thumb() {
  RK_LOGI("Begin to do creat_thumb!\n");
  std::vector<uint8_t> files, thumbs;
  const bool files_ok = read_capture_list("CAP_FILENAME", files);
  if (!files_ok) RK_ERROR("read SID_CAP_FILENAME error\n");
  const bool thumbs_ok = read_capture_list("CAP_THUM_FILENAME", thumbs);
  if (!thumbs_ok) RK_ERROR("read SID_CAP_THUM_FILENAME error\n");
  if (files_ok && thumbs_ok) {
    const std::vector<std::string> src = capture_list_paths(files);
    const std::vector<std::string> dst = capture_list_paths(thumbs);
    // With lists of different length only the common part is converted: 4 sources and 3 thumbnails
    // give 3 pairs.
    const size_t pairs = std::min(src.size(), dst.size());
    for (size_t i = 0; i < pairs; ++i) {
      if (src[i].empty() || dst[i].empty()) {
        RK_ERROR("capture %d: unusable path refused\n", static_cast<int>(i));
        continue;
      }
      // A failed conversion leaves no thumbnail: the sender skips what is not there.
      if (run_converter(thumb_convert_argv(src[i], dst[i]), kThumbTimeLimit) == 0) rk::platform::sync_file(dst[i]);
    }
  }
  // Reached after read errors and failed conversions too, so a waiter is released in those cases
  // as well. Finished therefore means that the run is over, not that the thumbnails exist.
  set_finished(true);
  RK_LOGI("rk_thumb_cond_signal\n");
  if (env().thumb_done_signal) {
    env().thumb_done_signal();
  } else {
    missing_provider("thumb_done_signal");
  }
  task().is_run = 2;
}

}  // namespace

bool safe_media_path(std::string_view path) {
  // A path must be shorter than 128 characters, which leaves room for the terminator in a capture
  // record.
  if (path.empty() || path.front() != '/' || path.size() >= kCapturePathSize) return false;
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
  // Compares whole components between slashes: "/a/../b" is refused, while "/a/x..y" passes. At
  // the last component find returns npos, which min turns into the path length, and the next start
  // ends the loop.
  size_t start = 1;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Unusable entries are kept as empty strings, so index i still means the same capture in the
// source list and in the thumbnail list.
std::vector<std::string> capture_list_paths(std::span<const uint8_t> list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  const size_t count = std::min<size_t>(list[0], kCaptureListMax);
  for (size_t i = 0; i < count; ++i) {
    // For i = 1 the path starts at 4 + 392 + 68 = 464. A list too short for the whole field ends
    // the loop.
    const size_t off = 4 + i * kCaptureRecordSize + kCapturePathOffset;
    if (off + kCapturePathSize > list.size()) break;
    const auto* field = reinterpret_cast<const char*>(list.data() + off);
    const std::string_view path(field, strnlen(field, kCapturePathSize));
    // A length of 128 means no terminator was found in the field, so the path may be cut off and
    // is refused.
    out.emplace_back(path.size() < kCapturePathSize && safe_media_path(path) ? std::string(path) : std::string());
  }
  return out;
}

std::vector<std::string> thumb_convert_argv(const std::string& src, const std::string& thumb) {
  return {kFfmpeg, "-i", src, "-q:v", "10", "-v", "quiet", "-y", "-s", "1024*576", thumb};
}

std::vector<std::string> hd_convert_argv(const std::string& src, const std::string& dest) {
  return {kFfmpeg, "-i", src, "-vf", "scale=2304:1280", "-q:v", "5", "-y", dest};
}

// The predicate is checked under the lock, so a run that ended before the call is seen at once.
bool wait_thumb_finish(std::chrono::milliseconds bound) {
  ThumbTask& t = task();
  std::unique_lock<std::mutex> lock(t.finish_mu);
  return rk::platform::clock().wait_for(t.finish_cv, lock, bound, [&t] { return t.finished; });
}

void join_thumb_thread() {
  ThumbTask& t = task();
  std::lock_guard<std::mutex> lock(t.start_mu);
  if (t.thread.joinable()) t.thread.join();
  t.is_run = 0;
  set_finished(false);
}

}  // namespace rk::transfer

void rk_do_thumb_thread() {
  using rk::transfer::task;
  auto& t = task();
  std::lock_guard<std::mutex> lock(t.start_mu);
  // A finished thread is still joinable, and assigning a new one over it would end the program;
  // hence the join first.
  if (t.is_run == 2) {
    if (t.thread.joinable()) t.thread.join();
    t.is_run = 0;
  }
  if (t.is_run == 1) {
    RK_LOGI("ThumbTskParam.IsRun:%d\n", t.is_run.load());
    return;
  }
  // Both the flag and the state are set before the thread starts. Set afterwards, they could
  // overwrite what a fast worker has already reported.
  rk::transfer::set_finished(false);
  t.is_run = 1;
  auto started = rk::platform::start_thread("rk_creat_thumb", rk::transfer::creat_thumb);
  if (started) {
    t.thread = std::move(*started);
    return;
  }
  RK_ERROR("thread rk_creat_thumb creat fail!\n");
  // No thumbnails this time: the sender must not wait for them.
  t.is_run = 0;
  rk::transfer::set_finished(true);
}

int rk_get_thumb_finish() {
  auto& t = rk::transfer::task();
  std::lock_guard<std::mutex> lock(t.finish_mu);
  return t.finished ? 1 : 0;
}

int rk_creat_HD_pic(const char* dest, const char* src) {
  RK_LOGI("Begin!\n");
  if (dest == nullptr || src == nullptr) return -1;
  RK_LOGI("destFile:%s\n", dest);
  RK_LOGI("srcFile:%s\n", src);
  // Both paths are checked before they become converter arguments.
  if (!rk::transfer::safe_media_path(dest) || !rk::transfer::safe_media_path(src)) {
    RK_ERROR("HD picture: path refused\n");
    return -1;
  }
  const auto argv = rk::transfer::hd_convert_argv(src, dest);
  return rk::transfer::run_converter(argv, rk::transfer::kHdTimeLimit);
}
