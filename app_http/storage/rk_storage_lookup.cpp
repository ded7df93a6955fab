// From a file name the service asks for to the file on the card. The name is server text:
// only its last 12 characters are used, and only after they are checked, so it can never
// reach outside the media folders.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_runner.h"
#include "rk_storage.h"

namespace rk::storage {
namespace {

constexpr std::string_view kCard = "/mnt/mmc/";
constexpr size_t kTail = 12;

struct LogSource {
  const char* folder;  // "" for a plain file
  const char* file;    // the file (or zip) under the card
};
// By log-file type.
constexpr LogSource kLogSources[] = {
    {"", "LOG_LIST.TXT"},
    {"GPRS_LOG", "GPRS_LOG.zip"},
    {"CAM_LOG", "CAM_LOG.zip"},
    {"QLOG", "QLOG.zip"},
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <size_t N>
bool set_text(char (&field)[N], std::string_view value) {
  if (value.size() >= N) return false;
  std::memset(field, 0, N);
  value.copy(field, value.size());
  return true;
}

int found(RkUploadFile* file, uint32_t type, std::string_view upload_name, std::string_view path) {
  if (!set_text(file->fileName, upload_name) || !set_text(file->filePath, path)) return kRkFileNotOnCard;
  file->fileType = type;
  RK_FILE_LOGI("fileName:%s\n", file->fileName);
  RK_FILE_LOGI("thumbfilePath:%s\n", file->filePath);
  return 0;
}

int log_file(RkUploadFile* file, uint32_t log_type) {
  if (log_type >= std::size(kLogSources)) {
    RK_FILE_LOGE("file not existed in sd card!!!\n");
    return kRkFileNotOnCard;
  }
  const LogSource& src = kLogSources[log_type];
  if (src.folder[0] != '\0') {
    if (!rk::platform::dir_exists(std::string(kCard) + src.folder) || zip_card_folder(src.folder, src.file) != 0) {
      RK_FILE_LOGE("file not existed in sd card!!!\n");
      return kRkFileNotOnCard;
    }
  }
  const std::string path = std::string(kCard) + src.file;
  if (!rk::platform::file_exists(path)) {
    RK_FILE_LOGE("file not existed in sd card!!!\n");
    return kRkFileNotOnCard;
  }
  return found(file, 10, src.file, path);
}

}  // namespace

int zip_card_folder(std::string_view folder, std::string_view zip_name) {
  if (!plain_name(folder) || !plain_name(zip_name) || zip_name.find('/') != std::string_view::npos) {
    RK_FILE_LOGE("zip name refused\n");
    return -1;
  }
  const std::string zip = std::string(kCard) + std::string(zip_name);
  rk::platform::remove_file(zip);  // zip would add to an old archive
  const auto r = rk::platform::run_conversion({"zip", "-r", zip, std::string(kCard) + std::string(folder) + "/"}, zip,
                                              rk::platform::RunOptions::within(std::chrono::milliseconds(60000)));
  return r.ok() && rk::platform::file_exists(zip) ? 0 : -1;
}

}  // namespace rk::storage

using namespace rk::storage;

int rk_file_subscribe_check(RkUploadFile* file, uint32_t fileType, const char* requestedName, uint32_t logFileType) {
  if (file == nullptr || requestedName == nullptr) return kRkFileNotOnCard;
  *file = RkUploadFile{};
  if (fileType == 10) return log_file(file, logFileType);
  const std::string_view requested(requestedName, strnlen(requestedName, 256));
  const bool picture = fileType == 1 || fileType == 9;
  const bool video = fileType == 3 || fileType == 5 || fileType == 7;
  if (!picture && !video) {
    RK_FILE_LOGE("CMD[%u] no process!!!\n", fileType);
    return kRkFileNotOnCard;
  }
  // "...<letter><folder, 3 digits><number, 4 digits>.<ext>": the last 12 characters, the
  // thumbnail's name. The recorder keeps the original as "GHRE<number>.<ext>" in that folder
  // (the same mapping the thumbnails are made with), so the letter and folder are not part
  // of the card name.
  if (requested.size() < kTail) {
    RK_FILE_LOGE("[%.64s] not existed in SD!!!\n", std::string(requested).c_str());
    return kRkFileNotOnCard;
  }
  const std::string_view tail = requested.substr(requested.size() - kTail);
  const std::string_view folder = tail.substr(1, 3);
  const std::string_view number = tail.substr(4, 4);
  if (!plain_name(tail) || !all_digits(folder) || !all_digits(number)) {
    RK_FILE_LOGE("[%.64s] not existed in SD!!!\n", std::string(requested).c_str());
    return kRkFileNotOnCard;
  }
  const std::string dir = std::string(kCard) + "DCIM/" + std::string(folder) + "QPCAM/";
  std::string upload_name = "GHRE";
  if (picture) {
    upload_name += tail.substr(4);
  } else {
    upload_name += std::string(number) + ".mp4";
  }
  const std::string source = dir + upload_name;
  RK_FILE_LOGI("srcFile:%s\n", source.c_str());
  if (!rk::platform::file_exists(source)) {
    RK_FILE_LOGE("[%s] not existed in SD!!!\n", source.c_str());
    return kRkFileNotOnCard;
  }
  return found(file, fileType, upload_name, source);
}
