// The downloads: a request sent from the card's request file, the reply header read byte by
// byte, the body received into the card, the application image range by range with its
// resume state in the statistics block.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_ota_internal.h"
#include "rk_param.h"
#include "rk_runner.h"
#include "rk_tcp_stream.h"
#include "rk_unique_fd.h"
#include "rk_upgrade_archive.h"

namespace rk::ota {
namespace {

constexpr size_t kSendPiece = 5u << 20;
constexpr size_t kReceivePiece = 102400;
constexpr size_t kCombinePiece = 2048;
constexpr int kMaxWaits = 10;
constexpr uint32_t kConnectTimeoutMs = 15000;

// Empty reads of a reply header, counted over the whole process as the board does.
std::atomic<int> gWaits{0};

// The counter is raised before it is compared, so with kMaxWaits at 10 the first nine empty reads
// return true and the tenth and later ones return false. read_head and receive_into both draw on
// this one budget, and nothing in a download sets it back.
bool wait_budget_left() {
  RK_FILE_LOGI("wait...\n");
  if (++gWaits >= kMaxWaits) {
    RK_FILE_LOGE("server response timeout!\n");
    return false;
  }
  return true;
}

// The timeout covers this one attempt; there is no second try here, and the callers turn false
// into RK_OTA_FAILED.
bool connect(net::TcpStream& link, const OtaUrl& url) {
  if (link.connect(url.connect_host, url.port, kConnectTimeoutMs)) return true;
  RK_FILE_LOGE("connect to %s:%u failed: %s\n", url.connect_host.c_str(), url.port, link.last_error().c_str());
  return false;
}

// The request goes through the card's request file, as on the board, and is sent in pieces.
bool send_request(net::TcpStream& link, const std::string& request) {
  if (platform::write_text(kRequestFile, request) != 0) {
    RK_FILE_LOGE("create file ota.txt failed\n");
    return false;
  }
  const auto bytes = platform::read_file(kRequestFile);
  // The content is already in memory, so the request file can go before anything is sent, and no
  // later return leaves it on the card.
  platform::remove_file(kRequestFile);
  if (!bytes) return false;
  RK_FILE_LOGD("tolFileSize:%d\n", static_cast<int>(bytes->size()));
  for (size_t done = 0; done < bytes->size();) {
    // The last piece is whatever remains: 12 MiB would go out as 5, 5 and 2 MiB, each send_all
    // call getting the full io timeout. The subtraction cannot wrap because the loop runs only
    // while done is below the size.
    const size_t n = std::min(kSendPiece, bytes->size() - done);
    RK_FILE_LOGD("send file data, tolFileSize:%d, read size:%d\n", static_cast<int>(bytes->size()), static_cast<int>(n));
    if (!link.send_all(bytes->data() + done, n, hooks().io_timeout_ms)) {
      RK_FILE_LOGE("Connection error (send returned %d)", -1);
      return false;
    }
    done += n;
  }
  return true;
}

// Reads up to and including the empty line; nullopt on failure (logged).
std::optional<std::string> read_head(net::TcpStream& link) {
  std::string head;
  // The size test must come first: with fewer than four bytes, size() - 4 would wrap and compare
  // would throw. The limit inside the loop is reached only when the terminator is not there yet,
  // so a header that ends exactly at kMaxReplyHead is still accepted.
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (head.size() >= kMaxReplyHead) {
      RK_FILE_LOGE("Response length too large!\n");
      return std::nullopt;
    }
    char c = 0;
    // One byte per call, so that nothing after the empty line is consumed: receive_into reads the
    // body from the same link and counts from its first byte.
    const ssize_t n = link.receive(&c, 1, hooks().io_timeout_ms);
    if (n < 0) {
      RK_FILE_LOGE("response length error!\n");
      return std::nullopt;
    }
    // Zero bytes count as a wait and not as the end of the reply, so the read is repeated until
    // the shared budget is used up.
    if (n == 0) {
      if (!wait_budget_left()) return std::nullopt;
      continue;
    }
    head.push_back(c);
  }
  return head;
}

// Receives exactly count bytes into a new board file.
bool receive_into(net::TcpStream& link, const char* board_file, int64_t count) {
  // A size from the server is only a claim: it may not fill the card.
  const int64_t room = platform::disk_free_bytes(kCard);
  // A negative room skips the test, and a full card then shows up as a failed write further down.
  // Room equal to count is enough.
  if (room >= 0 && room < count) {
    RK_FILE_LOGE("no room on the card for %lld bytes (%lld free)\n", static_cast<long long>(count),
                 static_cast<long long>(room));
    return false;
  }
  // O_TRUNC drops what an earlier attempt left under this name, so the file's length is exactly
  // what this call writes. The descriptor closes itself on every return below.
  platform::UniqueFd fd(::open(platform::board_path(board_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    RK_FILE_LOGE("open or create %s error\r\n", board_file);
    return false;
  }
  RK_FILE_LOGI("reciving,please waiting................!!!\n");
  std::vector<uint8_t> buffer(kReceivePiece);
  int64_t done = 0;
  int shown = -1;
  while (done < count) {
    // Never ask for more than the rest of this body: download_ranged keeps the link for its next
    // reply, whose header must not end up in this file. A count of 250000 is read in steps of at
    // most 102400, 102400 and 45200 bytes.
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - done));
    const ssize_t n = link.receive(buffer.data(), want, hooks().io_timeout_ms);
    if (n < 0) {
      RK_FILE_LOGE("Connection error (receive returned %d)", static_cast<int>(n));
      return false;
    }
    if (n == 0) {
      if (!wait_budget_left()) return false;
      continue;
    }
    // write may take only part of the buffer, so off moves by what was really written; an
    // interrupted call is repeated, while zero or another error ends the download.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(fd.get(), buffer.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        RK_FILE_LOGE("write %s failed\n", board_file);
        return false;
      }
      off += w;
    }
    done += n;
    const int percent = static_cast<int>(done * 100 / count);
    // Logs once per ten percent. Integer division turns the starting -1 into 0, so values from 0
    // to 9 print nothing and the first line appears at 10% or above. count cannot be zero here,
    // since the loop runs only while done is below it.
    if (percent / 10 != shown / 10) {
      RK_FILE_LOGD("[%3d%%]\n", percent);
      shown = percent;
    }
  }
  // Success means the data has been flushed, not just handed to the kernel; a failed flush makes
  // the whole receive fail.
  return ::fsync(fd.get()) == 0;
}

// Writes the block file into the archive at `start`; the archive must then end at start + size.
bool combine(const std::string& archive, uint32_t start) {
  platform::UniqueFd in(::open(platform::board_path(kBlockFile).c_str(), O_RDONLY | O_CLOEXEC));
  // There is no O_TRUNC here, because the ranges already combined must survive; O_CREAT makes the
  // archive when the first range arrives.
  platform::UniqueFd out(::open(platform::board_path(archive).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (in.get() < 0 || out.get() < 0) {
    RK_FILE_LOGE("open or create %s error\r\n", archive.c_str());
    return false;
  }
  // An absolute position instead of appending puts the block where its range belongs, whatever the
  // archive's present length.
  if (::lseek(out.get(), static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start)) {
    RK_FILE_LOGE("lseek ota file error!\n");
    return false;
  }
  char piece[kCombinePiece];
  int64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      RK_FILE_LOGE("combine file error!\n");
      return false;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), piece + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        RK_FILE_LOGE("combine file error!\n");
        return false;
      }
      off += w;
    }
    copied += n;
  }
  if (::fsync(out.get()) != 0) {
    RK_FILE_LOGE("combine file error!\n");
    return false;
  }
  RK_FILE_LOGI("combine file successfully!\n");
  RK_FILE_LOGI("downloadChunkDataSize = %d combineFileSize = %d\n", static_cast<int>(copied),
               static_cast<int>(platform::file_size(archive)));
  return true;
}

// The three fields describe the next range to fetch and are saved together. Call it only once
// everything before start is flushed into the archive, because resume_point compares start with
// the archive's size.
void store_resume(uint32_t start, uint32_t end, uint32_t total) {
  RkHttpStatistics* s = rk_get_http_statistics();
  s->OtaStart = start;
  s->OtaEnd = end;
  s->OtaTotal = total;
  rk_http_statistics_save();
}

void store_reset() { store_resume(0, kResetEnd, kResetTotal); }

// Where a download starts: the stored offset when the partial archive has exactly that
// size (and the stored range is one we could have written), else byte 0 with a fresh file.
RangePlan resume_point(const std::string& archive) {
  const RkHttpStatistics* s = rk_get_http_statistics();
  const uint32_t start = s->OtaStart;
  const uint32_t end = s->OtaEnd;
  if (!platform::file_exists(archive)) {
    RK_FILE_LOGI("ota file isn't exist!\n");
  } else {
    const int64_t size = platform::file_size(archive);
    if (size < 0) {
      RK_FILE_LOGE("error getting file size\n");
    } else if (size == static_cast<int64_t>(start) && end >= start && end - start < kRangeSize) {
      RK_FILE_LOGI("startDownloadByte = %d otaFileSize = %d\n", static_cast<int>(start), static_cast<int>(size));
      return {start, end};
    } else {
      RK_FILE_LOGI("ota file has been damaged\n");
    }
  }
  // Reached for a missing, unreadable or mismatched archive alike. File and stored state are reset
  // together, so that a leftover file cannot be matched with an old offset.
  platform::remove_file(archive);
  store_reset();
  // The plan's end is the last byte wanted, hence one less than the stored kResetEnd.
  return {0, kResetEnd - 1};
}

}  // namespace

void log_failure(int code, const char* cause) {
  RK_FILE_LOGE("%s\n", cause);
  RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(code));
}

// Each turn asks for one range, checks the reply header, receives the body into the block file,
// copies that into the archive and stores the next range; one connection serves all turns. A
// failure inside the loop keeps the archive and the stored state, so a later call can continue
// from the last stored range if resume_point finds the two in agreement.
int download_ranged(const OtaUrl& url) {
  const std::string archive = card_file(url.file_name);
  net::TcpStream link;
  if (!connect(link, url)) {
    log_failure(RK_OTA_FAILED, "no connection to the download server");
    return RK_OTA_FAILED;
  }
  RangePlan range = resume_point(archive);
  // It is 0 in the first request even when resuming, because resume_point hands over only the
  // start and end.
  uint32_t total = 0;  // learnt from each reply
  for (;;) {
    RK_FILE_LOGI("startByte = %d, endByte = %d, fileTotalSize = %d\n", static_cast<int>(range.start),
                 static_cast<int>(range.end), static_cast<int>(total));
    if (!send_request(link, range_request(url, range.start, range.end, total))) {
      log_failure(RK_OTA_FAILED, "request not sent");
      return RK_OTA_FAILED;
    }
    const auto head_text = read_head(link);
    if (!head_text) {
      log_failure(RK_OTA_FAILED, "no reply header");
      return RK_OTA_FAILED;
    }
    const ReplyHead head = parse_reply_head(*head_text);
    if (!head.http11) {
      RK_FILE_LOGE("faild to extract \"HTTP/1.1\" \n");
      log_failure(RK_OTA_FAILED, "not an HTTP/1.1 reply");
      return RK_OTA_FAILED;
    }
    // A whole-file answer (200) to a range request must not be taken as the range.
    if (head.status != 206) {
      RK_FILE_LOGE("errcode = %d\n", head.status);
      log_failure(RK_OTA_FAILED, "the server did not answer with the range");
      return RK_OTA_FAILED;
    }
    if (!head.accept_ranges) {
      RK_FILE_LOGE("faild to extract \"Accept-Ranges: bytes\" \n");
      log_failure(RK_OTA_FAILED, "no byte ranges");
      return RK_OTA_FAILED;
    }
    std::string why;
    const auto got = checked_range(head, range.start, range.end, &why);
    if (!got) {
      RK_FILE_LOGE(head.content_range ? "failed to extract information\n" : "faild to extract \"Content-Range:\" \n");
      log_failure(RK_OTA_FAILED, why.c_str());
      return RK_OTA_FAILED;
    }
    RK_FILE_LOGI("Range Start: %d\n", static_cast<int>(got->start));
    RK_FILE_LOGI("Range End: %d\n", static_cast<int>(got->end));
    RK_FILE_LOGI("Total Size: %d\n", static_cast<int>(got->total));
    total = static_cast<uint32_t>(got->total);
    // Only the end is taken from the reply, as the last range may be shorter than asked;
    // range.start stays as requested and is the write offset for combine. With a total of 250 and
    // a reply of 200 to 249, 50 bytes are received and the archive must then be 250 bytes long.
    range.end = static_cast<uint32_t>(got->end);
    if (!receive_into(link, kBlockFile, got->end - got->start + 1)) {
      platform::remove_file(kBlockFile);
      log_failure(RK_OTA_FAILED, "range not received");
      return RK_OTA_FAILED;
    }
    RK_FILE_LOGI("block data is received....\n");
    const bool combined = combine(archive, range.start);
    // The block file is removed whether or not combining worked; the next range is written under
    // the same name.
    platform::remove_file(kBlockFile);
    platform::sync_all();
    if (!combined || platform::file_size(archive) != static_cast<int64_t>(range.end) + 1) {
      log_failure(RK_OTA_FAILED, "range not combined into the archive");
      return RK_OTA_FAILED;
    }
    range = next_range(range.end, total);
    RK_FILE_LOGI("download process: %d/%d\n", static_cast<int>(range.start), static_cast<int>(total));
    if (range.start >= total) break;
    // Saved only after the archive was flushed and its size checked. If the process stops between
    // the two steps, the archive is longer than the stored start and resume_point begins again at
    // byte 0. The final range leaves the loop before this line, as store_reset follows.
    store_resume(range.start, range.end, total);
  }
  RK_FILE_LOGI("download ota file sunccessfully!\n");
  // The state is reset before unpacking because the archive is deleted below whatever unzip
  // returns; after a failed unpack the next download starts from byte 0.
  store_reset();
  link.close();
  const int rc = unzip_into_card(archive, true);
  platform::remove_file(archive);
  platform::sync_all();
  return rc;
}

// Receives the body straight into the archive, without block file or resume state, so a broken
// transfer is deleted and must start over. On success the archive stays on the card still packed;
// unlike download_ranged, this does not call unzip_into_card.
int download_whole(const OtaUrl& url) {
  const std::string archive = card_file(url.file_name);
  net::TcpStream link;
  if (!connect(link, url) || !send_request(link, whole_request(url))) {
    log_failure(RK_OTA_FAILED, "request not sent");
    return RK_OTA_FAILED;
  }
  const auto head_text = read_head(link);
  if (!head_text) {
    log_failure(RK_OTA_FAILED, "no reply header");
    return RK_OTA_FAILED;
  }
  const ReplyHead head = parse_reply_head(*head_text);
  // A request for the whole file needs 200, where the ranged download insists on 206.
  if (!head.http11 || head.status != 200) {
    RK_FILE_LOGE("errcode = %d\n", head.status);
    log_failure(RK_OTA_FAILED, "the server refused the package");
    return RK_OTA_FAILED;
  }
  std::string why;
  const auto length = checked_length(head, &why);
  if (!length) {
    log_failure(RK_OTA_FAILED, why.c_str());
    return RK_OTA_FAILED;
  }
  RK_FILE_LOGI("filesize = %d\n", static_cast<int>(*length));
  RK_FILE_LOGI("Current download progress: [  0%%]\n");
  if (!receive_into(link, archive.c_str(), *length)) {
    platform::remove_file(archive);
    log_failure(RK_OTA_FAILED, "package not received");
    return RK_OTA_FAILED;
  }
  RK_FILE_LOGI("revice finished....\n");
  link.close();
  return 0;
}

int unzip_into_card(const std::string& archive, bool log_command) {
  // The archive is unpacked before its contents are checked, so it may only add plain files
  // to the card's root (where every step looks): no folders, so it cannot replace the card's
  // statistics, send list or media.
  const auto names = upgrade::zip_entry_names_of_file(archive);
  // The empty list needs its own test, since all_of is true for no elements. A single name that is
  // not a plain file name refuses the package before unzip has written anything.
  if (!names || names->empty() || !std::all_of(names->begin(), names->end(), upgrade::is_plain_file_name)) {
    log_failure(RK_OTA_FAILED, "the package is not a ZIP archive we unpack");
    return RK_OTA_FAILED;
  }
  // -o lets unzip overwrite existing files without asking; it also lets the second run below
  // replace what a failed first run left behind.
  const std::vector<std::string> argv{"unzip", "-o", archive, "-d", kCard};
  if (log_command) RK_FILE_LOGI("ota system cmd = unzip -o %s -d %s\n", archive.c_str(), kCard);
  const auto options = platform::RunOptions::within(std::chrono::minutes(5));
  auto result = platform::run_program(argv, options);
  // There is one retry only, after the storage hook and a 500 ms pause. A missing hook is logged
  // and the second run still takes place, with the same time limit.
  if (!result.ok()) {
    RK_FILE_LOGW("remount sd \n");
    const auto& retry = hooks().storage_retry;
    if (retry) retry(); else log_missing("storage_retry");
    sleep_ms(500);
    result = platform::run_program(argv, options);
  }
  platform::sync_all();
  if (!result.ok()) {
    log_failure(RK_OTA_FAILED, "unzip failed");
    return RK_OTA_FAILED;
  }
  return 0;
}

void reset_waits_for_tests() { gWaits = 0; }

}  // namespace rk::ota
