// The request file over a plain socket on the USB network.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "rk_board_root.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_storage.h"
#include "rk_tcp_stream.h"
#include "rk_unique_fd.h"

namespace rk::storage {
namespace {

// Streams a finished request file over a link and turns the first line of the answer into a result
// code. rk_usbnet_http_pushfile resolves the endpoint, picks the installed link or a TCP one, and
// passes both to push_request_file. That function connects, sends the whole file, only then reads
// the answer, and closes the link. The pointer set by install_store_link is shared by later
// pushes.
constexpr uint32_t kConnectMs = 10000;
// Applies to one send_all call, so to one chunk of at most 0x500000 bytes (5 MiB), not to the
// whole file.
constexpr uint32_t kSendMs = 30000;
constexpr uint32_t kAnswerMs = 30000;
constexpr size_t kAnswerMax = 512;

class TcpStoreLink final : public StoreLink {
 public:
  bool connect(const std::string& host, uint16_t port) override { return stream_.connect(host, port, kConnectMs); }
  bool send(const uint8_t* data, size_t length) override { return stream_.send_all(data, length, kSendMs); }
  long receive(char* buffer, size_t capacity) override { return stream_.receive(buffer, capacity, kAnswerMs); }
  void close() override { stream_.close(); }

 private:
  rk::net::TcpStream stream_;
};

// Borrowed, not owned: an installed link has to outlive the pushes that use it. Null selects
// TcpStoreLink.
StoreLink* g_link = nullptr;

// Checks the length before indexing, so callers may read those positions once it has returned
// true.
bool digits(std::string_view s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Sends the file in reads of at most kPushChunk bytes. 0, or -1.
int send_file(std::string_view board_txt_path, StoreLink& link, int (*disconnect_check)()) {
  const std::string real = rk::platform::board_path(board_txt_path);
  rk::platform::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    RK_FILE_LOGE("open file[%s] error!\n", std::string(board_txt_path).c_str());
    return -1;
  }
  const int64_t total = rk::platform::file_size(board_txt_path);
  RK_FILE_LOGI("tolFileSize:%lld\n", static_cast<long long>(total));
  if (total <= 0) return -1;
  // The buffer is never larger than the file. A file of 12000000 bytes is sent as 5242880, 5242880
  // and 1514240.
  const size_t capacity = static_cast<size_t>(std::min<int64_t>(total, kPushChunk));
  // The non-throwing form turns a failed allocation of up to 5 MiB into -1 instead of an
  // exception.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[capacity]);
  if (!buf) {
    RK_FILE_LOGE("malloc buf fail!\n");
    return -1;
  }
  int64_t sent = 0;
  while (sent < total) {
    // Asked once before each chunk; a non-zero answer abandons the file, but a send already
    // running is not interrupted by it.
    if (disconnect_check != nullptr && disconnect_check() != 0) return -1;
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(total - sent, capacity));
    while (got < want) {
      const ssize_t n = ::read(fd.get(), buf.get() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        RK_FILE_LOGE("read fail!\n");
        return -1;
      }
      got += static_cast<size_t>(n);
    }
    RK_FILE_LOGI("send file data, tolFileSize:%lld, read size:%zu\n", static_cast<long long>(total), got);
    if (!link.send(buf.get(), got)) {
      RK_FILE_LOGE("Connection error (send returned %d)\n", -1);
      return -1;
    }
    sent += static_cast<int64_t>(got);
  }
  return 0;
}

}  // namespace

// Walks the status line by index. For "HTTP/1.1 200 OK" the first loop stops at the dot (6), the
// second at the space (8), and the digits at 9 to 11 give 2*100 + 0*10 + 0 = 200.
int answer_status(std::string_view answer, int* status) {
  const size_t end = answer.find("\r\n");
  if (end == std::string_view::npos) {
    RK_FILE_LOGE("\\r\\n not found\n");
    return kRkStoreNotHttp;
  }
  const std::string_view line = answer.substr(0, end);
  // "HTTP/<d>.<d> <status> <reason>"
  size_t i = 5;
  bool ok = line.substr(0, 5) == "HTTP/" && digits(line, i, 1);
  while (ok && i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  ok = ok && i < line.size() && line[i] == '.' && digits(line, i + 1, 1);
  if (ok) {
    ++i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // The code must be exactly three digits, followed by a space or the end of the line, so
    // "HTTP/1.1 2000" is not accepted.
    ok = i < line.size() && line[i] == ' ' && digits(line, i + 1, 3) && (line.size() == i + 4 || line[i + 4] == ' ');
  }
  if (!ok) {
    RK_FILE_LOGE("Not a correct HTTP answer : %.64s\n", std::string(line).c_str());
    return kRkStoreNotHttp;
  }
  const int code = (line[i + 1] - '0') * 100 + (line[i + 2] - '0') * 10 + (line[i + 3] - '0');
  // Written before the comparison with 200, so the caller also learns the code of a refusal. It
  // stays untouched when the line cannot be parsed.
  if (status != nullptr) *status = code;
  if (code != 200) {
    RK_FILE_LOGE("Response code %d,please check utc time configture\n", code);
    return kRkStoreRefused;
  }
  return 0;
}

int push_request_file(std::string_view board_txt_path, const StoreEndpoint& endpoint, StoreLink& link,
                      int (*disconnect_check)()) {
  RK_FILE_LOGI("login [%s]\n", endpoint.host.c_str());
  if (!link.connect(endpoint.connect_host, endpoint.connect_port)) {
    RK_FILE_LOGE("login [%s] failed\n", endpoint.host.c_str());
    return -1;
  }
  int result = send_file(board_txt_path, link, disconnect_check);
  if (result == 0) {
    RK_FILE_LOGI("RK_SUCCESS!\n");
    // The status line may come in pieces: read until its end, at most kAnswerMax bytes.
    std::string answer;
    char buf[kAnswerMax];
    while (answer.size() < kAnswerMax && answer.find("\r\n") == std::string::npos) {
      // The capacity shrinks by what has already come, which keeps the total within kAnswerMax.
      const long n = link.receive(buf, kAnswerMax - answer.size());
      // Time-out and close both end the reading, and whatever came is still judged: nothing gives
      // -1, a line cut before "\r\n" gives kRkStoreNotHttp.
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    if (answer.empty()) {
      RK_FILE_LOGE("recv innormal!!!\n");
      result = -1;
    } else {
      result = answer_status(answer);
    }
  }
  // Reached after a failed send as well as after an answer, so a connected link is closed on both
  // paths.
  link.close();
  if (result == -1) RK_FILE_LOGE("push file failed!!!\n");
  return result;
}

void install_store_link(StoreLink* link) { g_link = link; }

}  // namespace rk::storage

int rk_usbnet_http_pushfile(RkUploadFile* file, RkNetTask* task) {
  if (file == nullptr || task == nullptr || task->statisticsParam == nullptr) return -1;
  const auto endpoint = rk::storage::store_endpoint(*task->statisticsParam);
  if (!endpoint) {
    RK_FILE_LOGE("upload-server settings missing or unusable\n");
    return -1;
  }
  rk::storage::TcpStoreLink tcp;
  rk::storage::StoreLink& link = rk::storage::g_link != nullptr ? *rk::storage::g_link : tcp;
  // Bounded by the field size, so a path without a terminator is not read past its end.
  const size_t n = strnlen(file->txtFilePath, sizeof file->txtFilePath);
  return rk::storage::push_request_file({file->txtFilePath, n}, *endpoint, link, task->disconnectCheck);
}
