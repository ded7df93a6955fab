// recorder-sim: the recorder process ("CARDV") of a simulated board. It joins the same bus
// as the program under test, publishes the recorder's global variables from a scenario,
// writes photos and videos on the card when asked for a capture, posts capture, recording
// and storage events, and writes a transcript of every message, notice, FIFO line and
// real-time record it receives.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_ipc.h"
#include "shmc/shmc.h"
#include "sim_media.h"
#include "sim_transcript.h"

namespace {

using rk::ipc::IpcContext;
using rk::ipc::IpcMsg;
using rk::sim::Transcript;

// msys_loop() cuts the FIFO's byte stream into pieces of this size. The stream has no markers, so
// a writer using another size would shift every later record.
constexpr size_t kRtosRecordSize = 265;

const char kHelp[] =
    "usage: recorder-sim [--scenario FILE] [--transcript FILE] [--key-base N]\n"
    "\n"
    "Plays the recorder process (\"CARDV\") on a simulated board (RK_BOARD_ROOT).\n"
    "  --scenario FILE    JSON scenario (below); without it the defaults apply\n"
    "  --transcript FILE  JSON lines of everything seen and done (default: stdout)\n"
    "  --key-base N       queue key base (default 1520; tests move it)\n"
    "\n"
    "Scenario keys (all optional):\n"
    "  globals        {name: int | \"hex:0102..\" | \"text\"} published at start; defaults:\n"
    "                 RTOS_ST_MODE 5, EMMC_SD_MASK 1, EMMC_SD_TYPE 1, PWR_PERCENT_VALUE 80,\n"
    "                 RECORD_STATUS 0, CHIP_UUID_INFO 8 bytes, CAMERA_PARMA 68 zero bytes\n"
    "  storage_event  flags posted as message 0x70007 at start (default: EMMC_SD_MASK; null: none)\n"
    "  video_ms       length of a simulated recording (default 500)\n"
    "  loop_cleanup_ms  delay before EMMC_LOOP_STATE becomes 1 after 0x70008 (default 100; null: never)\n"
    "  format_result  value stored in SDCARD_FORMAT_RESULT after a \"format N\" line (default 1; null: never)\n"
    "  format_ms      delay of the format result (default 200)\n"
    "  capture        true: answer \"rtkmode N\" lines with media and events (default true)\n"
    "  events         [{after_ms, do: photo|video|storage|nostorage|nodevice|pre_stop|app_msg|set|crash_in_store, ...}]\n"
    "                 photo: count; storage: flags; app_msg: cmd, data; set: name, value;\n"
    "                 crash_in_store: dies (SIGKILL) holding the lock of the shared store\n"
    "\n"
    "Board paths it serves: /tmp/cardv_fifo (mode lines), /dev/msys (a FIFO of 265-byte real-time\n"
    "records), the notice queue ftok(/usr/local, 9876); it posts to /RKAPP and the app queue.\n";

// The signal handler does nothing but set this flag. main() polls it, run_events() checks it
// between events, and later() checks it before running a delayed action.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }

// Owns the parsed JSON tree. Pointers from get() lead into that tree and last as long as this
// object, which is passed by reference because a copy would delete the tree twice. With no root
// each lookup finds nothing, so the defaults apply.
struct Scenario {
  cJSON* root = nullptr;
  ~Scenario() { cJSON_Delete(root); }
  const cJSON* get(const char* key) const { return root ? cJSON_GetObjectItemCaseSensitive(root, key) : nullptr; }
  // Number with a default; a JSON null gives nullopt ("never").
  std::optional<int> number(const char* key, int def) const {
    // With a default of 100, a missing key or a value of the wrong type gives 100, and only an
    // explicit null gives nullopt.
    const cJSON* v = get(key);
    if (v == nullptr) return def;
    if (cJSON_IsNull(v)) return std::nullopt;
    return cJSON_IsNumber(v) ? std::optional<int>(v->valueint) : std::optional<int>(def);
  }
};

// Turns a scenario value into the bytes of a global. A number becomes a 4-byte int32 in host order
// (5 is 05 00 00 00 on a little-endian machine), "hex:0102" becomes 01 02, and other text keeps
// its characters plus a terminating zero. Other JSON types give an empty vector, which callers
// take as "don't set".
std::vector<uint8_t> value_bytes(const cJSON* v) {
  std::vector<uint8_t> out;
  if (cJSON_IsNumber(v)) {
    const auto i = static_cast<int32_t>(v->valueint);
    out.resize(4);
    std::memcpy(out.data(), &i, 4);
  } else if (cJSON_IsString(v)) {
    const std::string s = v->valuestring;
    if (s.rfind("hex:", 0) == 0) {
      // Digits are taken in pairs and an odd last one is dropped: "hex:010" gives the single byte
      // 01.
      for (size_t i = 4; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
      }
    } else {
      out.assign(s.begin(), s.end());
      out.push_back(0);
    }
  }
  return out;
}

// Plays the recorder with several threads at work on one object: the FIFO, real-time and notice
// readers, the bus callback, the event script and short-lived delay threads. They are detached and
// keep using this object, so it must live as long as the process. start() has to succeed before
// run_events(), since posting and setting globals need ctx_.
class RecorderSim {
 public:
  RecorderSim(Scenario& sc, Transcript& tr) : sc_(sc), tr_(tr) {}

  bool start(int32_t key_base);
  void run_events();
  void crash_in_store();
  void on_message(const IpcMsg& msg, const uint8_t* data, size_t len);

 private:
  void set_int(const char* name, int32_t v) { set_bytes(name, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4)); }
  void set_bytes(const char* name, const std::vector<uint8_t>& v);
  std::optional<int32_t> get_int(const char* name);
  void post(uint32_t id, const void* data, int len, const char* what);
  void note(const char* event, const std::string& detail = "");
  void fifo_loop();
  void msys_loop();
  void notice_loop();
  void on_fifo_line(const std::string& line);
  void take_photos(int count);
  void start_video();
  void finish_video(uint64_t generation);
  void later(int ms, std::function<void()> fn);

  Scenario& sc_;
  Transcript& tr_;
  IpcContext* ctx_ = nullptr;
  rk::sim::Card card_;
  // Held by take_photos() and finish_video() for their whole run, so that the files, published
  // names and events of one capture don't mix with those of another thread's capture.
  std::mutex media_mu_;
  // Written by msys_loop() from a mode record and read by on_fifo_line(). It begins at 1, so a
  // multi-shot mode that arrives before such a record takes one photo.
  std::atomic<int> last_shots_{1};
  // Number of the latest recording. A delayed finish carries the number it was started with, which
  // lets finish_video() ignore a timer that belongs to an earlier recording.
  std::atomic<uint64_t> video_generation_{0};
  std::atomic<bool> recording_{false};
};

void RecorderSim::set_bytes(const char* name, const std::vector<uint8_t>& v) {
  rk::ipc::ipc_set(ctx_, name, static_cast<int>(std::strlen(name)), v.data(), static_cast<int>(v.size()), 0);
}

// Each result other than IPC_OK becomes nullopt, so the caller picks its own fallback, as start()
// does with 1.
std::optional<int32_t> RecorderSim::get_int(const char* name) {
  int32_t v = 0;
  int size = sizeof v;
  if (rk::ipc::ipc_vget(ctx_, name, static_cast<int>(std::strlen(name)), &v, &size, nullptr) != rk::ipc::IPC_OK) {
    return std::nullopt;
  }
  return v;
}

void RecorderSim::note(const char* event, const std::string& detail) {
  cJSON* e = cJSON_CreateObject();
  cJSON_AddStringToObject(e, "event", event);
  if (!detail.empty()) cJSON_AddStringToObject(e, "detail", detail.c_str());
  tr_.write("sim", e);
}

// Sends to /RKAPP, with a payload only if there are both a pointer and a positive length. The
// result isn't returned but written to the transcript as rc, which is where a failed send shows
// up.
void RecorderSim::post(uint32_t id, const void* data, int len, const char* what) {
  IpcMsg m{};
  m.id = id;
  const int rc = (data != nullptr && len > 0) ? rk::ipc::ipc_send_data(ctx_, "/RKAPP", &m, data, len)
                                              : rk::ipc::ipc_send(ctx_, "/RKAPP", &m);
  cJSON* e = cJSON_CreateObject();
  char idtext[16];
  std::snprintf(idtext, sizeof idtext, "0x%X", static_cast<unsigned>(id));
  cJSON_AddStringToObject(e, "event", "post");
  cJSON_AddStringToObject(e, "id", idtext);
  cJSON_AddStringToObject(e, "what", what);
  cJSON_AddNumberToObject(e, "rc", rc);
  tr_.write("sim", e);
}

// Runs fn on a thread of its own after the delay, so neither the bus callback nor the FIFO reader
// is held up. The caller has returned by then: fn must capture its locals by value, and take
// media_mu_ itself where it touches captures. After a stop request it isn't run at all.
void RecorderSim::later(int ms, std::function<void()> fn) {
  std::thread([ms, fn = std::move(fn)] {
    rk::platform::clock().sleep_ms(ms);
    if (!g_stop.load()) fn();
  }).detach();
}

// Joining the bus comes first because publishing needs ctx_. The globals and FIFOs are in place
// before the receive thread starts, and the storage event goes out last, so that a program
// reacting to it finds the values already set. Returns false if joining the bus or starting the
// receive thread fails.
bool RecorderSim::start(int32_t key_base) {
  rk::ipc::IpcAttr attr;
  attr.key_base = key_base;
  attr.max_msgs = 100;
  auto cb = [this](const IpcMsg& m, const uint8_t* d, size_t n) { on_message(m, d, n); };
  if (rk::ipc::ipc_init("CARDV", 5, &attr, cb, &ctx_) != rk::ipc::IPC_OK) return false;

  // Defaults first, then the scenario's values over them.
  set_int("RTOS_ST_MODE", 5);
  set_int("RTOS_NIGHT_MODE", 0);
  set_int("EMMC_SD_MASK", 0x01);
  set_int("EMMC_SD_TYPE", 1);
  set_int("PWR_PERCENT_VALUE", 80);
  set_int("RECORD_STATUS", 0);
  set_bytes("CHIP_UUID_INFO", {0x52, 0x4b, 0x53, 0x49, 0x4d, 0x00, 0x00, 0x01});
  set_bytes("CAMERA_PARMA", std::vector<uint8_t>(68, 0));
  if (const cJSON* globals = sc_.get("globals"); cJSON_IsObject(globals)) {
    for (const cJSON* g = globals->child; g != nullptr; g = g->next) {
      const auto bytes = value_bytes(g);
      // A value that converts to no bytes, such as null or an object, leaves the default published
      // above in place.
      if (g->string != nullptr && !bytes.empty()) set_bytes(g->string, bytes);
    }
  }

  rk::platform::make_dirs("/tmp");
  rk::platform::make_dirs("/dev");
  // A leftover from an earlier run is removed first, since mkfifo() fails on a path that exists.
  for (const char* fifo : {"/tmp/cardv_fifo", "/dev/msys"}) {
    const std::string real = rk::platform::board_path(fifo);
    ::unlink(real.c_str());
    ::mkfifo(real.c_str(), 0600);
  }
  std::thread([this] { fifo_loop(); }).detach();
  std::thread([this] { msys_loop(); }).detach();
  std::thread([this] { notice_loop(); }).detach();
  if (rk::ipc::ipc_recv_thread_start(ctx_) != rk::ipc::IPC_OK) return false;

  cJSON* e = cJSON_CreateObject();
  cJSON_AddStringToObject(e, "event", "start");
  cJSON_AddNumberToObject(e, "own_key", rk::ipc::ipc_own_key(ctx_));
  cJSON_AddNumberToObject(e, "app_key", rk::ipc::ipc_token_key("/RKAPP", key_base));
  tr_.write("sim", e);

  // The mask is read back from the bus so that the scenario's globals count: with EMMC_SD_MASK 3
  // and no storage_event key, the event carries 3. An explicit storage_event wins over it, and
  // null posts nothing.
  const std::optional<int> mask = get_int("EMMC_SD_MASK");
  if (const std::optional<int> flags = sc_.number("storage_event", mask.value_or(1)); flags) {
    const int32_t f = *flags;
    post(RK_IPC_MSG_STORAGE_EVENT, &f, sizeof f, "storage");
  }
  return true;
}

// Called by the bus for each received message. The transcript entry is written before the
// reaction, so ids that the switch doesn't handle are recorded too.
void RecorderSim::on_message(const IpcMsg& msg, const uint8_t* data, size_t len) {
  cJSON* e = cJSON_CreateObject();
  char idtext[16];
  std::snprintf(idtext, sizeof idtext, "0x%X", static_cast<unsigned>(msg.id));
  cJSON_AddStringToObject(e, "id", idtext);
  cJSON_AddStringToObject(e, "sender", std::string(msg.sender_token()).c_str());
  cJSON_AddNumberToObject(e, "len", static_cast<double>(len));
  cJSON_AddStringToObject(e, "data", Transcript::hex(data, len).c_str());
  tr_.write("ipc", e);

  switch (msg.id) {
    case RK_IPC_MSG_LOOP_CLEANUP:
      // The reply is delayed like a real clean-up; null leaves EMMC_LOOP_STATE untouched, which
      // lets a test see what the program does when no answer comes.
      if (const auto ms = sc_.number("loop_cleanup_ms", 100); ms) {
        later(*ms, [this] {
          set_int("EMMC_LOOP_STATE", 1);
          note("loop_cleanup_done");
        });
      }
      break;
    case RK_IPC_MSG_STOP_RECORD:
      // Ends the recording ahead of video_ms by passing the current generation. The timer still
      // fires later, but finds recording_ false and does nothing.
      if (recording_.load()) finish_video(video_generation_.load());
      set_int("RECORD_STATUS", 0);
      break;
    default:
      break;
  }
}

// Works in a fixed order: files on the card, then their names in the globals, then the event. A
// program that reads the names on receiving the event therefore gets this capture's files, and not
// the previous ones.
void RecorderSim::take_photos(int count) {
  std::lock_guard<std::mutex> l(media_mu_);
  // A count of 0 or less still takes one photo, and one above kCaptureListMax is cut to that
  // limit.
  count = std::clamp(count, 1, static_cast<int>(rk::sim::kCaptureListMax));
  std::vector<std::string> files, thumbs;
  for (int i = 0; i < count; ++i) {
    const auto pair = card_.take_photo();
    files.push_back(pair.file);
    thumbs.push_back(pair.thumb);
  }
  set_bytes("CAP_THUM_FILENAME", rk::sim::capture_list(thumbs));
  set_bytes("CAP_FILENAME", rk::sim::capture_list(files));
  note("photos", std::to_string(count));
  post(RK_IPC_MSG_CAPTURED, nullptr, 0, "photo");
}

// Starting again while a recording runs replaces it: the first has generation 1, the second raises
// it to 2, the first timer arrives with 1 and is ignored, and the second timer writes the one
// video. A null video_ms falls back to 500 here, so a recording does not run forever.
void RecorderSim::start_video() {
  const uint64_t gen = ++video_generation_;
  recording_.store(true);
  set_int("RECORD_STATUS", 2);
  note("recording");
  later(sc_.number("video_ms", 500).value_or(500), [this, gen] { finish_video(gen); });
}

// Reached from the timer and from a stop message, possibly at the same moment. The check is made
// under the lock, so whichever comes first clears recording_ and the other returns without writing
// a second file.
void RecorderSim::finish_video(uint64_t generation) {
  std::lock_guard<std::mutex> l(media_mu_);
  if (!recording_.load() || generation != video_generation_.load()) return;
  recording_.store(false);
  const auto pair = card_.record_video();
  const auto rec = rk::sim::file_record(pair.file);
  const auto thumb = rk::sim::file_record(pair.thumb);
  set_bytes("REC_FILENAME", std::vector<uint8_t>(rec.begin(), rec.end()));
  set_bytes("REC_THUM_FILENAME", std::vector<uint8_t>(thumb.begin(), thumb.end()));
  // The names are published before this notice, and the status returns to 0 before the finished
  // event, so a program acting on either message reads matching globals. The length 35 is the 34
  // characters of the text plus its terminating zero.
  post(RK_IPC_MSG_REC_PRE_STOP, "cmd:MSGID_CARDV_REC_PRE_STOP_EVT \n", 35, "pre_stop");
  set_int("RECORD_STATUS", 0);
  post(RK_IPC_MSG_REC_FINISHED, nullptr, 0, "video");
}

// Records the line, then acts on "rtkmode N" and "format N"; other lines end up in the transcript
// only.
void RecorderSim::on_fifo_line(const std::string& line) {
  cJSON* e = cJSON_CreateObject();
  cJSON_AddStringToObject(e, "line", line.c_str());
  tr_.write("fifo", e);

  int n = 0;
  if (std::sscanf(line.c_str(), "rtkmode %d", &n) == 1) {
    const cJSON* capture = sc_.get("capture");
    // Only a literal false turns captures off; a missing key or another value leaves them on.
    // Format lines are still answered.
    if (capture != nullptr && cJSON_IsFalse(capture)) return;
    // Mode 0 takes one photo, while 1, 2 and 5 take as many as the last real-time record asked
    // for: after a record with 3 shots, "rtkmode 2" takes 3. Mode 3 records a video, and 4 and 6
    // take one or last_shots_ photos and then record. Other numbers do nothing.
    if (n == 0 || n == 2 || n == 1 || n == 5) {
      take_photos(n == 0 ? 1 : last_shots_.load());
    } else if (n == 3) {
      start_video();
    } else if (n == 4 || n == 6) {
      take_photos(n == 4 ? 1 : last_shots_.load());
      start_video();
    }
  } else if (std::sscanf(line.c_str(), "format %d", &n) == 1) {
    // The number in the format line has no influence on the result, which comes from the scenario;
    // null means that the program never gets one.
    if (const auto result = sc_.number("format_result", 1); result) {
      const int value = *result;
      later(sc_.number("format_ms", 200).value_or(200), [this, value] { set_int("SDCARD_FORMAT_RESULT", value); });
    }
  }
}

// Rebuilds lines from a byte stream, because one read may hold part of a line or several lines:
// "rtkm" followed by "ode 0\nformat 1\n" gives two calls of on_fifo_line(), and an unfinished tail
// waits in pending for the next read.
void RecorderSim::fifo_loop() {
  const std::string real = rk::platform::board_path("/tmp/cardv_fifo");
  const int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC);  // read-write: never end-of-file
  if (fd < 0) return;
  std::string pending;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      on_fifo_line(pending.substr(0, pos));
      pending.erase(0, pos + 1);
    }
    // Only an unfinished line is left at this point; dropping it beyond 4096 bytes keeps a writer
    // that sends no newline from growing the buffer without end.
    if (pending.size() > 4096) pending.clear();
  }
}

void RecorderSim::msys_loop() {
  const std::string real = rk::platform::board_path("/dev/msys");
  const int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<uint8_t> rec;
  uint8_t buf[kRtosRecordSize];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    rec.insert(rec.end(), buf, buf + n);
    // Reads needn't match record borders. After reads of 200 and 265 bytes, rec holds 465: one
    // record is handled and 200 bytes stay for the next round.
    while (rec.size() >= kRtosRecordSize) {
      cJSON* e = cJSON_CreateObject();
      cJSON_AddNumberToObject(e, "cmd", rec[0]);
      cJSON_AddStringToObject(e, "head", Transcript::hex(rec.data(), 16).c_str());
      // Only records whose first byte is 2 are read as carrying a mode, a shot count and a time;
      // for others just the first byte and a hex dump of 16 bytes are noted.
      if (rec[0] == 2) {
        // The time is a little-endian 32-bit number at offset 9, put together bytewise because it
        // isn't aligned: 10 02 00 00 gives 0x210, or 528.
        const uint32_t t = static_cast<uint32_t>(rec[9]) | (static_cast<uint32_t>(rec[10]) << 8) |
                           (static_cast<uint32_t>(rec[11]) << 16) | (static_cast<uint32_t>(rec[12]) << 24);
        cJSON_AddNumberToObject(e, "mode", rec[1]);
        cJSON_AddNumberToObject(e, "shots", rec[2]);
        cJSON_AddNumberToObject(e, "time", t);
        // A shot count of 0 is kept as 1, so a later multi-shot mode still takes a photo.
        last_shots_.store(std::max<int>(1, rec[2]));
      }
      tr_.write("rtos", e);
      rec.erase(rec.begin(), rec.begin() + static_cast<long>(kRtosRecordSize));
    }
  }
}

void RecorderSim::notice_loop() {
  // Without the queue this thread just ends, and the simulator goes on without recording notices.
  const int q = rk_msg_init("/usr/local", kRkNoticeQueueId);
  if (q < 0) return;
  for (;;) {
    RkMsgBuf buf{};
    // The pause keeps a receive error that persists from turning this loop into a busy one.
    if (rk_msg_rcv(q, &buf) < 0) {
      rk::platform::clock().sleep_ms(100);
      continue;
    }
    cJSON* e = cJSON_CreateObject();
    cJSON_AddNumberToObject(e, "cmd", buf.body[0]);
    // The first body byte is the command and the text follows it. strnlen() stops at kRkMsgData,
    // as the text may fill its field without a terminating zero.
    cJSON_AddStringToObject(e, "data", std::string(reinterpret_cast<const char*>(&buf.body[1]), strnlen(reinterpret_cast<const char*>(&buf.body[1]), kRkMsgData)).c_str());
    tr_.write("notice", e);
  }
}

// Plays the scenario's events in list order on a thread of its own. after_ms counts from the start
// of the list and not from the previous event: times of 500 and 800 sleep for 500 and then 300 ms.
// Time spent inside the events isn't subtracted.
void RecorderSim::run_events() {
  const cJSON* events = sc_.get("events");
  if (!cJSON_IsArray(events)) return;
  int64_t elapsed = 0;
  for (const cJSON* ev = events->child; ev != nullptr && !g_stop.load(); ev = ev->next) {
    const cJSON* after = cJSON_GetObjectItemCaseSensitive(ev, "after_ms");
    const cJSON* what = cJSON_GetObjectItemCaseSensitive(ev, "do");
    if (!cJSON_IsString(what)) continue;
    // An event without a time runs straight after the one before it. So does one whose time has
    // already passed, and elapsed never moves backwards.
    const int64_t at = cJSON_IsNumber(after) ? static_cast<int64_t>(after->valuedouble) : elapsed;
    if (at > elapsed) rk::platform::clock().sleep_ms(at - elapsed);
    elapsed = std::max(elapsed, at);
    const std::string w = what->valuestring;
    auto num = [ev](const char* k, int def) {
      const cJSON* v = cJSON_GetObjectItemCaseSensitive(ev, k);
      return cJSON_IsNumber(v) ? v->valueint : def;
    };
    if (w == "photo") {
      take_photos(num("count", 1));
    } else if (w == "video") {
      start_video();
    } else if (w == "storage") {
      const int32_t f = num("flags", 1);
      // The global changes before the event goes out, so a program that looks up the mask on
      // receiving the event sees the new flags.
      set_int("EMMC_SD_MASK", f);
      post(RK_IPC_MSG_STORAGE_EVENT, &f, sizeof f, "storage");
    } else if (w == "nostorage") {
      post(RK_IPC_MSG_NOSTORAGE, "MSGID_RKAPP_NOSTORAGE\n", 23, "nostorage");
    } else if (w == "nodevice") {
      post(RK_IPC_MSG_NODEVICE, "MSGID_RKAPP_NODEVICE\n", 22, "nodevice");
    } else if (w == "pre_stop") {
      post(RK_IPC_MSG_REC_PRE_STOP, "cmd:MSGID_CARDV_REC_PRE_STOP_EVT \n", 35, "pre_stop");
    } else if (w == "app_msg") {
      const cJSON* d = cJSON_GetObjectItemCaseSensitive(ev, "data");
      // This message goes through the app queue and not the bus, and its command is a single byte.
      // A missing or non-string data field is sent as a null pointer.
      const int rc = rk_app_msg_data_snd(static_cast<uint8_t>(num("cmd", 0)), cJSON_IsString(d) ? d->valuestring : nullptr);
      note("app_msg", std::to_string(num("cmd", 0)) + (rc == 0 ? "" : " failed"));
    } else if (w == "set") {
      const cJSON* name = cJSON_GetObjectItemCaseSensitive(ev, "name");
      const auto bytes = value_bytes(cJSON_GetObjectItemCaseSensitive(ev, "value"));
      if (cJSON_IsString(name) && !bytes.empty()) set_bytes(name->valuestring, bytes);
    } else if (w == "crash_in_store") {
      crash_in_store();
    }
  }
}

// A recorder that crashes in the middle of a store change: the lock stays taken by a dead
// process, which the program must survive.
void RecorderSim::crash_in_store() {
  rk::ipc::ShmcStore store;
  // A store created by this very call has no other user, so dying with its lock held would test
  // nothing; that case is noted and the simulator carries on.
  if (store.open("shmc_shared", rk::ipc::ShmcAttributes{}) != rk::ipc::SHMC_SUCCESS || store.created()) {
    note("crash_in_store", "no shared store");
    return;
  }
  note("crash_in_store", "dying with the store's lock held");
  // SIGKILL can't be caught, so no unlock or destructor runs and the lock stays taken. The note
  // has to come before this line, because nothing after it is executed.
  store.hold_lock([] { ::raise(SIGKILL); });
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path, transcript_path;
  int32_t key_base = rk::ipc::kIpcKeyBase;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Each option from here on takes a value, so this one check covers the argv[++i] in all
    // branches below.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "recorder-sim: %s needs a value (see --help)\n", a.c_str());
      return 2;
    }
    if (a == "--scenario") {
      scenario_path = argv[++i];
    } else if (a == "--transcript") {
      transcript_path = argv[++i];
    } else if (a == "--key-base") {
      // Base 0 accepts decimal and hexadecimal, so 1520 and 0x5F0 mean the same key; text that
      // isn't a number gives 0.
      key_base = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
    } else {
      std::fprintf(stderr, "recorder-sim: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }

  Scenario sc;
  if (!scenario_path.empty()) {
    std::FILE* f = std::fopen(scenario_path.c_str(), "rb");
    std::string text;
    // A file that can't be opened leaves the text empty, which fails to parse and ends in the same
    // message and exit code 2 as malformed JSON.
    if (f != nullptr) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
      std::fclose(f);
    }
    sc.root = cJSON_Parse(text.c_str());
    if (sc.root == nullptr) {
      std::fprintf(stderr, "recorder-sim: cannot read scenario %s\n", scenario_path.c_str());
      return 2;
    }
  }
  Transcript tr;
  if (!tr.open(transcript_path)) {
    std::fprintf(stderr, "recorder-sim: cannot open transcript %s\n", transcript_path.c_str());
    return 2;
  }
  // Installed before start(), so a stop request that arrives during start-up is still seen by the
  // loop below.
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  static RecorderSim sim(sc, tr);  // lives until _exit; detached threads use it
  if (!sim.start(key_base)) {
    std::fprintf(stderr, "recorder-sim: cannot join the bus\n");
    return 1;
  }
  // The events sleep for as long as the scenario says; on a separate thread they don't keep this
  // one from noticing a stop within about 50 ms.
  std::thread([] { sim.run_events(); }).detach();
  while (!g_stop.load()) rk::platform::clock().sleep_ms(50);
  cJSON* e = cJSON_CreateObject();
  cJSON_AddStringToObject(e, "event", "stop");
  tr.write("sim", e);
  // _exit() skips the flushing of stdio buffers, so transcript lines still waiting in stdout would
  // be lost without this.
  std::fflush(stdout);
  ::_exit(0);  // detached readers are blocked in read(); nothing to tidy
}
