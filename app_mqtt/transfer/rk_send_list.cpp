/*
 * Keeps the list of pictures and videos waiting for a batch send, as fixed 15-byte records: one
 * kind digit, a 12-character name and CRLF. rk_add_file_to_send_list appends records;
 * rk_get_send_file_list hands out those at the tail that follow the last-sent name and notes in
 * g_window what it read. rk_send_list_batch_done needs that note to keep what was not handled, so
 * it has to follow a read. rk_batch_file_to_src_file turns a record back into a path and must
 * mirror the packing in build_send_record.
 */
#include "rk_send_list.h"
#include "rk_unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_transfer_env.h"

namespace rk::transfer {
namespace {

bool is_digits(std::string_view s) {
  // The empty string is refused explicitly, since all_of alone would accept it.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int to_int(std::string_view digits) {
  // Checks neither the characters nor overflow: callers run is_digits first and pass at most four
  // digits.
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

bool valid_record_name(std::string_view name) {
  // Only capitals, digits and the dot pass. A name therefore holds no '/' and stays a single path
  // component when it is appended to kSmallDir.
  if (name.size() != kSendNameSize) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<VideoLocation> video_location(std::string_view full_path, std::string_view file_name) {
  // Everything is taken from fixed positions: DCIM/100QPCAM/RXRB0042.MOV gives prefix B, folder
  // 100 and file 42. A path without DCIM/ has no location.
  const size_t dcim = full_path.find("DCIM/");
  if (dcim == std::string_view::npos) return std::nullopt;
  std::string_view folder = full_path.substr(dcim + 5);
  folder = folder.substr(0, folder.find('/'));
  // "%03dQPCAM" and "RXRB%04d" / "RXRE%04d".
  if (folder.size() != 8 || folder.substr(3) != "QPCAM" || !is_digits(folder.substr(0, 3))) return std::nullopt;
  // The length is tested first, because the prefix and the number lie within the first eight
  // characters.
  if (file_name.size() < 8 || file_name.substr(0, 3) != "RXR" || !is_digits(file_name.substr(4, 4))) return std::nullopt;
  VideoLocation loc;
  loc.prefix = file_name[3];
  loc.folder = to_int(folder.substr(0, 3));
  loc.file = to_int(file_name.substr(4, 4));
  // Folders under 100 are refused because batch_record_to_path prints the number with a plain %d:
  // 099QPCAM would come back as 99QPCAM.
  if ((loc.prefix != 'B' && loc.prefix != 'E') || loc.folder < 100) return std::nullopt;
  return loc;
}

std::optional<std::string> build_send_record(std::string_view full_path, std::string_view file_name, int kind) {
  if (!valid_record_name(file_name)) return std::nullopt;
  std::string record;
  // JPG is tested before MOV and kind, so a JPG name never becomes a '1' record.
  if (contains(file_name, "JPG")) {
    record = (kind == kKindVideoPictureThumb ? "2" : "0") + std::string(file_name);
  } else if (contains(file_name, "MOV") && kind == kKindFullVideo) {
    const auto loc = video_location(full_path, file_name);
    if (!loc) return std::nullopt;
    char buf[16];
    // A full video is renamed, since its file name alone lacks the folder: RXRB0042.MOV in
    // 100QPCAM becomes 1B1000042.MOV. That is 13 characters, as long as the other records before
    // their CRLF, and it fits buf with its terminator.
    std::snprintf(buf, sizeof buf, "%d%c%03d%04d.%s", 1, loc->prefix, loc->folder, loc->file, "MOV");
    record = buf;
  } else {
    record = "0" + std::string(file_name);
  }
  record += "\r\n";
  return record;
}

bool valid_record(std::string_view record) {
  if (record.size() != kSendNameSize + 1) return false;
  if (record[0] != '0' && record[0] != '1' && record[0] != '2') return false;
  return valid_record_name(record.substr(1));
}

// 49 percent gives the low limit, 50 the full one.
int batch_records_for(int battery_percent) { return battery_percent < 50 ? kSendListMaxLow : kSendListMax; }

bool send_list_size_ok(int64_t size) {
  // With 15-byte records, 30 bytes pass and 31 do not. An empty file is refused too, and
  // rk_get_send_file_list then removes it.
  return size > 0 && size % static_cast<int64_t>(kSendRecordSize) == 0;
}

UnsentRecords select_unsent(std::string_view tail_bytes, std::string_view last_sent) {
  UnsentRecords out;
  // Walks fixed slots, so a bad record is counted and skipped without shifting those after it.
  // Leftover bytes short of a full slot are ignored.
  for (size_t off = 0; off + kSendRecordSize <= tail_bytes.size(); off += kSendRecordSize) {
    const std::string_view chunk = tail_bytes.substr(off, kSendRecordSize);
    const std::string_view record = chunk.substr(0, kSendNameSize + 1);
    if (chunk.substr(kSendNameSize + 1) != "\r\n" || !valid_record(record)) {
      ++out.refused;
      continue;
    }
    out.records.emplace_back(record);
  }
  // A mark shorter than 8 characters counts as none. That is how a cleared last-sent name leaves
  // all records unsent.
  if (last_sent.size() >= 8) {
    // The first match: with a name listed twice, resending is better than skipping.
    for (size_t i = 0; i < out.records.size(); ++i) {
      // Compared without the kind digit, so the mark for a full video must be the packed name,
      // such as B1000042.MOV. If the second of three records matches, the first two are erased and
      // the third stays.
      if (std::string_view(out.records[i]).substr(1) == last_sent) {
        out.records.erase(out.records.begin(), out.records.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        out.last_sent_found = true;
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> batch_record_to_path(std::string_view record) {
  if (!valid_record(record)) return std::nullopt;
  const std::string_view name = record.substr(1);
  if (record[0] == '1') {
    // Undoes the packing of build_send_record: in B1000042.MOV, characters 1 to 3 give folder 100
    // and the text from character 4 on is 0042.MOV, so the path ends in
    // DCIM/100QPCAM/RXRB0042.MOV. The digits are checked before to_int reads them.
    const char prefix = name[0];
    if ((prefix != 'B' && prefix != 'E') || !is_digits(name.substr(1, 7)) || name.substr(8) != ".MOV") return std::nullopt;
    char path[128];
    std::snprintf(path, sizeof path, "%s%s/%d%s/%s%.*s", kCardRoot, "DCIM", to_int(name.substr(1, 3)), "QPCAM",
                  prefix == 'B' ? "RXRB" : "RXRE", static_cast<int>(name.size() - 4), name.data() + 4);
    return std::string(path);
  }
  // Digits 0 and 2 lead to the small-thumbnail folder, and just names starting with B or E are
  // accepted there.
  if (name[0] == 'B' || name[0] == 'E') return std::string(kSmallDir) + std::string(name);
  return std::nullopt;
}

int batch_record_kind(std::string_view record) {
  if (!valid_record(record)) return -1;
  const std::string_view name = record.substr(1);
  if (record[0] == '1') return kKindFullVideo;
  // The digit cannot tell a daily-report picture from an ordinary one: build_send_record writes 0
  // for both, so it comes back as kKindPictureThumb. A MOV with digit 2 matches nothing and gives
  // -1.
  if (contains(name, "JPG")) return record[0] == '2' ? kKindVideoPictureThumb : kKindPictureThumb;
  if (contains(name, "MOV") && record[0] == '0') return kKindThumbVideo;
  return -1;
}

std::vector<CollectItem> batch_collect_plan(const ThumbFileCfg& table, const CollectSettings& s) {
  std::vector<CollectItem> out;
  const int count = std::min<int>(table.picFileCount, RK_THUMB_FILE_MAX);
  // Without multishot just the first table entry is used; an empty table gives an empty plan.
  const int n = s.send_multishot ? count : std::min(count, 1);
  for (int i = 0; i < n; ++i) {
    const std::string_view thumb_name = table.ThumbFileName[i];
    const std::string_view src_name = table.SrcFileName[i];
    const CollectItem thumb{table.ThumbFilePath[i], std::string(thumb_name), 0};
    const CollectItem video{table.SrcFilePath[i], std::string(src_name), kKindFullVideo};
    if (contains(thumb_name, "JPG")) {
      if (contains(src_name, "MOV")) {
        // Option 1 sends the recording itself from its source path. Other values send the
        // thumbnail, marked as belonging to a video.
        if (s.video_option == 1) {
          out.push_back(video);
        } else {
          out.push_back(thumb);
          out.back().kind = kKindVideoPictureThumb;
        }
      } else {
        out.push_back(thumb);
        out.back().kind = (s.pic_upon_daily_report == 1 && s.poweron_type == 8) ? kKindDailyReportPicture : kKindPictureThumb;
      }
    } else if (contains(thumb_name, "MOV")) {
      if (s.video_option == 1) {
        out.push_back(video);
      } else {
        out.push_back(thumb);
        out.back().kind = kKindThumbVideo;
      }
    }
  }
  return out;
}

std::string last_sent_name() {
  const RkStatistics* s = rk_get_rokan_statistics();
  // strnlen is needed because set_last_sent_name may fill the array to its last byte and leave no
  // terminator.
  return std::string(s->OldFileStr, strnlen(s->OldFileStr, sizeof s->OldFileStr));
}

void set_last_sent_name(std::string_view name) {
  RkStatistics* s = rk_get_rokan_statistics();
  // Cleared first, so that a shorter name leaves no tail of the old one behind. No save is
  // triggered here.
  std::memset(s->OldFileStr, 0, sizeof s->OldFileStr);
  std::memcpy(s->OldFileStr, name.data(), std::min(name.size(), sizeof s->OldFileStr));
  RK_LOGI("last send key:%.*s\n", static_cast<int>(name.size()), name.data());
}

}  // namespace rk::transfer

namespace {

using Fd = rk::platform::UniqueFd;

// Writes the whole record at `offset`; the number of bytes that reached the file.
size_t write_at(int fd, const std::string& data, off_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written ends the loop as well, or it could spin. The caller sees the failure as a
    // short count.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool read_at(int fd, char* dst, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, dst + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file: the file is shorter than the requested range, and a partly filled
    // buffer is not accepted.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int rk_add_file_to_send_list(const char* full_path, const char* file_name, int kind) {
  using namespace rk::transfer;
  // The name must be exactly 12 characters; strnlen stops at 16, so a longer string is not scanned
  // to its end.
  if (full_path == nullptr || file_name == nullptr || strnlen(file_name, 16) != kSendNameSize) {
    RK_ERROR("send file name format error\n");
    return RK_SEND_LIST_ERROR;
  }
  const std::string_view path(full_path, strnlen(full_path, 256));
  const std::string_view name(file_name, kSendNameSize);
  const auto record = build_send_record(path, name, kind);
  if (!record) {
    RK_ERROR("send file name format error\n");
    return RK_SEND_LIST_ERROR;
  }
  if (kind == kKindFullVideo && record->front() == '1') {
    // loc holds a value here, because the '1' record was built from the same parse of the same
    // strings.
    const auto loc = video_location(path, name);
    RK_LOGD("pFolderName:%s\n", full_path);
    RK_LOGD("pFileName:%s\n", file_name);
    RK_LOGD("folderIdx:%d\n", loc->folder);
    RK_LOGD("fileIdx:%d\n", loc->file);
    RK_LOGD("prefix:%c\n", loc->prefix);
  }
  RK_LOGI("Add %s to send.List\n", file_name);
  if (!rk::platform::file_exists(kSendListFile)) RK_LOGI("File:%s,No Exist!\n", kSendListFile);

  // Never created outside a mounted card: the THUMB folder must be there already.
  Fd fd(::open(rk::platform::board_path(kSendListFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    RK_ERROR("%x:creat fail!\n", errno);
    return RK_SEND_LIST_ERROR;
  }
  // The old end serves twice: as the write offset, and as the length to cut back to when the write
  // comes up short.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) {
    RK_ERROR("%x:creat fail!\n", errno);
    return RK_SEND_LIST_ERROR;
  }
  const size_t written = write_at(fd.get(), *record, end);
  if (written != record->size()) {
    // A torn record would shift every later one and make the whole list unreadable.
    RK_ERROR("write failed!,ret:%d\n", static_cast<int>(written));
    if (::ftruncate(fd.get(), end) != 0) RK_ERROR("send.list cut back failed: %d\n", errno);
    ::fsync(fd.get());
    return RK_SEND_LIST_ERROR;
  }
  // Success is reported only after fsync, since the power may be cut soon after a wake-up's work.
  if (::fsync(fd.get()) != 0) {
    RK_ERROR("write failed!,ret:%d\n", -errno);
    return RK_SEND_LIST_ERROR;
  }
  RK_LOGI("Add %s to send.List success!\n", file_name);
  return 0;
}

namespace {

// What the last read of the list handed out, so that the end of the batch knows what of
// the file it has not seen: records older than the window, and records added since.
struct BatchWindow {
  bool valid = false;
  int64_t size_at_read = 0;
  int64_t window_start = 0;  // bytes of older records before the window
  bool last_sent_in_window = false;
  std::string last_sent;
  std::vector<std::string> records;  // handed out, in order
};

// Guards g_window, which the read fills and rk_send_list_batch_done takes.
std::mutex g_window_mu;
BatchWindow g_window;

// Older records that are still to be sent: those after the last-sent name when it is
// among them, all of them when it is not.
std::string unsent_older(const BatchWindow& w) {
  // With the last-sent name inside the window, everything older lies before it and needs no
  // resending.
  if (w.last_sent_in_window || w.window_start <= 0) return {};
  const auto bytes = rk::platform::read_file(rk::transfer::kSendListFile, static_cast<size_t>(w.size_at_read));
  if (!bytes || bytes->size() < static_cast<size_t>(w.window_start)) return {};
  // Say 100 records are listed and the limit is 40: of 1500 bytes the last 600 are the window, so
  // window_start is 900 and the first 60 records are the older ones.
  const std::string_view older(reinterpret_cast<const char*>(bytes->data()), static_cast<size_t>(w.window_start));
  const rk::transfer::UnsentRecords rest = rk::transfer::select_unsent(older, w.last_sent);
  std::string out;
  for (const std::string& r : rest.records) out += r + "\r\n";
  return out;
}

std::string appended_since(const BatchWindow& w) {
  const auto bytes = rk::platform::read_file(rk::transfer::kSendListFile);
  if (!bytes || bytes->size() <= static_cast<size_t>(w.size_at_read)) return {};
  // New records are appended at the end, so the bytes past size_at_read are those added during the
  // batch. They are copied unparsed.
  return std::string(reinterpret_cast<const char*>(bytes->data()) + w.size_at_read, bytes->size() - w.size_at_read);
}

}  // namespace

int rk_send_list_batch_done(int handled) {
  using namespace rk::transfer;
  BatchWindow w;
  {
    std::lock_guard<std::mutex> lock(g_window_mu);
    w = std::move(g_window);
    // Moving the struct merely copies valid, which would stay true. After this reset, a second
    // call without a new read returns 0 at once.
    g_window = BatchWindow{};
  }
  if (!w.valid) return 0;
  // Clamped, so a negative or too large count cannot index outside the records handed out.
  const size_t done = static_cast<size_t>(std::clamp<int>(handled, 0, static_cast<int>(w.records.size())));
  const bool window_done = done == w.records.size();
  // The whole list was read and the batch stopped early: the last-sent name marks how far.
  if (w.window_start == 0 && !window_done) return 0;
  // Older, unhandled and newly added records are joined in file order, which keeps the newest at
  // the tail that the next read takes. With 60 older unsent records and 25 of 40 handled, 60 + 15
  // stay, plus the additions.
  std::string keep = unsent_older(w);
  for (size_t i = done; i < w.records.size(); ++i) keep += w.records[i] + "\r\n";
  keep += appended_since(w);
  if (keep.empty()) return rk_delete_file_list();
  // Only unsent records stay, so the last-sent name has nothing left to mark.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(keep.data()), keep.size());
  if (rk::platform::write_file_atomic(kSendListFile, bytes) != 0) {
    RK_ERROR("send.list: the unsent records could not be kept\n");
    return -1;
  }
  // Cleared only once the new list is in place. If the write fails, the old mark is still there
  // for the old list.
  set_last_sent_name("");
  RK_LOGI("send.list keeps %d unsent records\n", static_cast<int>(keep.size() / kSendRecordSize));
  return 0;
}

int rk_get_send_file_list(std::span<RkSendFileRecord> list, int* count) {
  using namespace rk::transfer;
  if (count == nullptr) return RK_SEND_LIST_ERROR;
  *count = 0;
  Fd fd(::open(rk::platform::board_path(kSendListFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    RK_LOGE("%s open filed\n", kSendListFile);
    return RK_SEND_LIST_ERROR;
  }
  const int battery = call_env(env().battery_percent, "battery_percent", 0);
  const int max_records = batch_records_for(battery);
  RK_LOGI("Get send.List MaxFileNum:%d\n", max_records);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !send_list_size_ok(static_cast<int64_t>(st.st_size))) {
    RK_ERROR("send.list content error\n");
    rk::platform::remove_file(kSendListFile);
    return RK_SEND_LIST_ERROR;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t batch_bytes = static_cast<int64_t>(max_records) * static_cast<int64_t>(kSendRecordSize);
  // A list longer than the limit is read from its tail, so the newest records go out first. A
  // shorter one is read whole, and window_start becomes 0.
  const int64_t read_bytes = std::min(size, batch_bytes);
  std::string tail(static_cast<size_t>(read_bytes), '\0');
  if (!read_at(fd.get(), tail.data(), tail.size(), static_cast<off_t>(size - read_bytes))) {
    RK_LOGE("%s open filed\n", kSendListFile);
    return RK_SEND_LIST_ERROR;
  }
  RK_LOGI("fileTotal=%d, fsize=%d\n", static_cast<int>(read_bytes / static_cast<int64_t>(kSendRecordSize)),
          static_cast<int>(read_bytes));
  const std::string key = last_sent_name();
  RK_LOGI("last send key:%s\n", key.c_str());
  const UnsentRecords unsent = select_unsent(tail, key);
  if (unsent.refused > 0) RK_ERROR("send.list: %d malformed records refused\n", unsent.refused);
  if (unsent.last_sent_found) {
    RK_LOGI("pFileHasSend\n");
    RK_LOGI("fileTotal=%d\n", static_cast<int>(unsent.records.size()));
  }
  const size_t n = std::min(unsent.records.size(), list.size());
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(list[i].text, sizeof list[i].text, "%s", unsent.records[i].c_str());
    RK_LOGD("fileList[%d]=%s\n", static_cast<int>(i), list[i].text);
  }
  *count = static_cast<int>(n);
  std::lock_guard<std::mutex> lock(g_window_mu);
  g_window = BatchWindow{};
  g_window.valid = true;
  g_window.size_at_read = size;
  g_window.window_start = size - read_bytes;
  g_window.last_sent_in_window = unsent.last_sent_found;
  g_window.last_sent = key;
  // Holds just the n entries handed out, because the handled count in rk_send_list_batch_done is
  // measured against them.
  g_window.records.assign(unsent.records.begin(), unsent.records.begin() + static_cast<std::ptrdiff_t>(n));
  return 0;
}

int rk_delete_file_list() {
  using namespace rk::transfer;
  RkStatistics* s = rk_get_rokan_statistics();
  // The counters are reset whether or not the removal below works.
  s->SubscribeSendCnt = 0;
  s->SubVideoSendCnt = 0;
  s->SendBatchAgain = 0;
  RK_LOGI("Del batch list:%s\n", kSendListFile);
  int rc = 0;
  // A list that does not exist counts as deleted.
  if (rk::platform::remove_file(kSendListFile) != 0 && errno != ENOENT) rc = -1;
  // The small thumbnails go with the list (in-process, never through a shell).
  for (const std::string& name : rk::platform::list_dir(kSmallDir)) {
    const std::string path = std::string(kSmallDir) + name;
    // Subfolders stay. A file that cannot be removed turns the result into -1 but does not stop
    // the loop.
    if (rk::platform::dir_exists(path)) continue;
    if (rk::platform::remove_file(path) != 0) rc = -1;
  }
  return rc;
}

int rk_batch_file_to_src_file(const char* record, char* path, size_t path_size) {
  if (record == nullptr || path == nullptr || path_size == 0) return -1;
  // The record must come without its CRLF: 13 characters can pass, 15 are refused.
  const auto src = rk::transfer::batch_record_to_path(std::string_view(record, strnlen(record, 16)));
  // The >= keeps room for the terminator. On refusal the caller finds an empty string in path.
  if (!src || src->size() >= path_size) {
    RK_LOGE("record refused: %.13s\n", record);
    path[0] = '\0';
    return -1;
  }
  std::memcpy(path, src->c_str(), src->size() + 1);
  RK_LOGI("srcFile=%s\n", path);
  return 0;
}

int rk_batch_collect_thumb_table(int poweron_type) {
  using namespace rk::transfer;
  const RkCustomerParam* p = rk_get_rokan_param();
  CollectSettings s;
  s.send_multishot = p->SendMultishot != 0;
  s.video_option = p->VideoOptions;
  s.pic_upon_daily_report = p->PicUponDailyReport;
  s.poweron_type = poweron_type;
  int added = 0;
  for (const CollectItem& item : batch_collect_plan(rk_get_thumb_file_cfg(), s)) {
    // A refused item is passed over, so the returned count can be lower than the length of the
    // plan.
    if (rk_add_file_to_send_list(item.path.c_str(), item.name.c_str(), item.kind) == 0) ++added;
  }
  return added;
}
