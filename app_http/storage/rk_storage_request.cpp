// The request file of one signed upload.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_settings.h"
#include "rk_storage.h"
#include "rk_storage_sign.h"

namespace rk::storage {
namespace {

// Builds the file that holds one complete signed upload request. rk_upload_settings_store puts
// checked store settings into the statistics block; rk_file_http_header_add combines them with the
// media's size and the service date, and writes the signed head; rk_file_txt_fill appends the
// media. Filling must come after the header step, which sets the request path and the size it
// checks against. The media must not change in between, because its length is already stated in
// the head.
constexpr std::string_view kCardFolder = "/mnt/mmc/";
constexpr std::string_view kDefaultDomain = "s3.amazonaws.com";

// The view points into the field itself, so it changes when the field is rewritten.
template <size_t N>
std::string_view text_of(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

// Needs room for the terminator: 63 characters fit a 64-byte field, 64 do not. Clearing the field
// first leaves no tail of a longer old value.
template <size_t N>
bool set_text(char (&field)[N], std::string_view value) {
  if (value.size() >= N) return false;
  std::memset(field, 0, N);
  value.copy(field, value.size());
  return true;
}

}  // namespace

// Slashes, quotes, spaces and control characters all fail. The card paths, host names and quoted
// AT commands built from these names rely on that.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view content_type(uint32_t type) {
  switch (type) {
    case 0: case 1: case 8: case 9: return "image/JPG";
    case 2: case 3: case 4: case 5: case 6: case 7: return "video/MOV";
    case 10: case 12: case 18: return "text/plain";
    default: return "application/octet-stream";
  }
}

// Type 0 named "GHRE0001.jpg" at 2024-01-02 03:04:05 becomes "thumb_20240102030405GHRE0001.jpg", 6
// + 14 + 12 = 32 characters. With a four-digit year the name itself may have up to 49 characters,
// or 43 for type 0.
std::optional<std::string> object_name(uint32_t type, std::string_view name, const RkHttpTime& date) {
  if (!plain_name(name)) return std::nullopt;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", unsigned{date.Year}, unsigned{date.Month},
                unsigned{date.Day}, unsigned{date.Hour}, unsigned{date.Min}, unsigned{date.Sec});
  std::string out = (type == 0 ? "thumb_" : "") + std::string(stamp) + std::string(name);
  // The name field is 64 bytes with its terminator, and the request file drops 4 characters.
  if (out.size() > sizeof(RkUploadFile::fileName) - 1 || out.size() <= 4) return std::nullopt;
  return out;
}

std::optional<StoreEndpoint> store_endpoint(const RkHttpStatistics& statistics) {
  const auto settings = rk::settings::Settings::load_board();
  const std::string_view bucket = text_of(statistics.UploadBucket);
  const std::string domain = settings.get_or("storage_domain", kDefaultDomain);
  if (bucket.empty() || !plain_name(bucket) || !plain_name(domain)) return std::nullopt;
  StoreEndpoint e;
  e.host = std::string(bucket) + "." + domain;
  e.connect_host = e.host;
  // Only the connection target changes: "bench:8080" connects to bench on port 8080 while the
  // request still names the bucket's host.
  if (auto address = settings.get("storage_address")) {
    const size_t colon = address->rfind(':');
    unsigned port = 0;
    // The range is checked before the cast to 16 bits, where 70000 would turn into 4464. A
    // malformed override yields no endpoint rather than falling back to the usual host.
    if (colon == std::string::npos ||
        std::from_chars(address->data() + colon + 1, address->data() + address->size(), port).ec != std::errc() ||
        port == 0 || port > 65535) {
      return std::nullopt;
    }
    e.connect_host = address->substr(0, colon);
    e.connect_port = static_cast<uint16_t>(port);
  }
  return e;
}

}  // namespace rk::storage

using namespace rk::storage;

int rk_file_http_header_add(RkUploadFile* file, const RkHttpStatistics* statistics) {
  if (file == nullptr || statistics == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", file == nullptr ? "file" : "statistics");
    return -1;
  }
  const std::string_view name = text_of(file->fileName);
  const auto object = object_name(file->fileType, name, statistics->ServiceDate);
  if (!object) {
    RK_FILE_LOGE("object name refused: [%.64s]\n", std::string(name).c_str());
    return -1;
  }
  const auto endpoint = store_endpoint(*statistics);
  const std::string_view imei = text_of(statistics->IMEI);
  const std::string_view region = text_of(statistics->UploadRegion);
  const std::string_view key_id = text_of(statistics->UploadAccessKeyId);
  const std::string_view secret = text_of(statistics->UploadSecretKey);
  // The secret only has to be present: it may contain characters such as '/' or '+' that
  // plain_name refuses.
  if (!endpoint || !plain_name(imei) || region.empty() || key_id.empty() || secret.empty() || !plain_name(region) ||
      !plain_name(key_id)) {
    RK_FILE_LOGE("upload-server settings missing or unusable\n");
    return -1;
  }
  // Swaps the last four characters, so "20240102030405GHRE0001.jpg" gives
  // "20240102030405GHRE0001.txt". The length stays the same and therefore fits wherever the object
  // name fits.
  const std::string txt_name = object->substr(0, object->size() - 4) + ".txt";
  const std::string txt_path = std::string(kCardFolder) + txt_name;
  RK_FILE_LOGI("txtfilePathName =[%s]\n", txt_path.c_str());

  const std::string_view media = text_of(file->filePath);
  const int64_t size = rk::platform::file_size(media);
  // The upper limit exists because fileSize has 32 bits. An empty media file passes.
  if (size < 0 || size > UINT32_MAX) {
    RK_FILE_LOGE("thumbfilePath%s]: filesize error\n", std::string(media).c_str());
    return -1;
  }

  const std::string object_key = std::string(imei) + "/" + *object;
  SignedPut put;
  put.object_key = object_key;
  put.content_type = content_type(file->fileType);
  put.host = endpoint->host;
  put.region = region;
  put.access_key_id = key_id;
  put.content_length = static_cast<uint64_t>(size);
  // The same service date stamps the object name and the signature; a store checking Signature
  // Version 4 refuses a date too far from its own clock.
  put.date = statistics->ServiceDate;
  const std::string head = request_head(put, secret);
  RK_FILE_LOGD("CanonicalRequest: %zu bytes, requestSha256=%s\n", canonical_request(put).size(),
               hex_of(sha256_of(canonical_request(put))).c_str());
  RK_FILE_LOGD("date:%s,key:***\n", amz_day_of(put.date).c_str());

  if (rk::platform::write_text_atomic(txt_path, head, 0600) != 0) {
    RK_FILE_LOGE("create file [%s] failed\n", txt_path.c_str());
    return -1;
  }
  // The fields change only after the file is written, so a failure leaves the caller's struct as
  // it was. The results need no check: the names have at most 63 characters and the path 9 + 63 =
  // 72 of 127.
  set_text(file->fileName, *object);
  set_text(file->txtFileName, txt_name);
  set_text(file->txtFilePath, txt_path);
  file->fileSize = static_cast<uint32_t>(size);
  return 0;
}

int rk_upload_settings_store(RkHttpStatistics* statistics, const char* name, const char* passwd, const char* port,
                             const char* url) {
  if (statistics == nullptr || name == nullptr || passwd == nullptr || port == nullptr || url == nullptr) return -1;
  const std::string_view key_id(name, strnlen(name, 256)), secret(passwd, strnlen(passwd, 256)),
      bucket(port, strnlen(port, 256)), region(url, strnlen(url, 256));
  // The secret is signed with, never parsed: any printable text without spaces.
  bool secret_ok = !secret.empty();
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7f.
  for (char c : secret) secret_ok = secret_ok && c > ' ' && c < 0x7f;
  RkHttpStatistics& s = *statistics;
  // Everything is checked before the first field is written, which is what keeps a refused answer
  // from mixing old and new settings.
  if (!plain_name(key_id) || !plain_name(bucket) || !plain_name(region) || !secret_ok ||
      key_id.size() >= sizeof s.UploadAccessKeyId || secret.size() >= sizeof s.UploadSecretKey ||
      bucket.size() >= sizeof s.UploadBucket || region.size() >= sizeof s.UploadRegion) {
    RK_FILE_LOGW("upload-server settings of the service refused\n");
    return -1;
  }
  set_text(s.UploadAccessKeyId, key_id);
  set_text(s.UploadSecretKey, secret);
  set_text(s.UploadBucket, bucket);
  set_text(s.UploadRegion, region);
  return 0;
}

int rk_file_txt_fill(RkUploadFile* file) {
  if (file == nullptr) return -1;
  const std::string media(text_of(file->filePath));
  const std::string txt(text_of(file->txtFilePath));
  if (!rk::platform::file_exists(media) || !rk::platform::file_exists(txt)) {
    RK_FILE_LOGE("open file: [%s] failed!!!\n\n", rk::platform::file_exists(media) ? txt.c_str() : media.c_str());
    return -1;
  }
  // Each call appends again, so a retry has to start with rk_file_http_header_add.
  const int64_t copied = rk::platform::append_file(media, txt);
  // Catches a short copy as well as media that grew or shrank since the head was written, since
  // the stated length would then be wrong.
  if (copied < 0 || static_cast<uint64_t>(copied) != file->fileSize) {
    RK_FILE_LOGE("write fail!\n");
    return -1;
  }
  rk::platform::sync_file(txt);
  RK_FILE_LOGI("tolFileSize = %lld\n", static_cast<long long>(rk::platform::file_size(txt)));
  return 0;
}
