// storage-probe: one signed object-store upload on a bench: builds the request file for a
// media file with the given upload-server settings and service date, and pushes it over the
// USB network or through the module at the board root. Board paths resolve under
// RK_BOARD_ROOT when set; the store's domain and address come from the provisioning file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rk_4g_modem.h"
#include "rk_log.h"
#include "rk_storage.h"

namespace {

// Lives outside main because the storage code is given a function without arguments: --upload-type
// stores the number here and upload_type_value hands it back.
int upload_type = 0;
int upload_type_value() { return upload_type; }
int never() { return 0; }

void usage() {
  std::puts(
      "usage: storage-probe [options]\n"
      "  --media PATH        board path of the media file (required)\n"
      "  --type N            file type (default 1, a picture)\n"
      "  --name NAME         file name (default: the media's base name)\n"
      "  --imei, --bucket, --region, --key-id TEXT   upload-server settings\n"
      "  --secret-file PATH  file holding the secret access key (never on the command line)\n"
      "  --date YYYY-MM-DDThh:mm:ss   service date (UTC)\n"
      "  --push usbnet|module|none    (default none: only the request file)\n"
      "  --module-version TEXT        module family for --push module (default EG915GEUGDR01A02M08)\n"
      "  --apn NAME          APN for the module's data context\n"
      "  --upload-type N     the service's upload type (1: the region field is the store's host)\n"
      "Prints \"request=<board path>\" and \"result=<code>\"; exits 0 only when the result is 0.");
}

// Refuses a value that would fill the field instead of cutting it short, so the last byte stays a
// terminator: a char[8] field takes 7 characters and rejects 8. Clearing first removes what a
// longer earlier value left behind, as when an option is given twice.
template <size_t N>
bool put(char (&field)[N], const std::string& value) {
  if (value.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), value.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RkHttpStatistics stats{};
  RkHttpCustomerParam param{};
  RkUploadFile file{};
  file.fileType = 1;
  std::string media, name, push = "none", date, version = "EG915GEUGDR01A02M08";
  // Collects failures from the whole loop, so a value too long for its field leads to the usage
  // text after parsing.
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      usage();
      return 0;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    // The next argument is taken as the value whatever it looks like, even with leading dashes.
    const std::string v = argv[++i];
    if (a == "--media") media = v;
    else if (a == "--type") file.fileType = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else if (a == "--name") name = v;
    else if (a == "--imei") ok &= put(stats.IMEI, v);
    else if (a == "--bucket") ok &= put(stats.UploadBucket, v);
    else if (a == "--region") ok &= put(stats.UploadRegion, v);
    else if (a == "--key-id") ok &= put(stats.UploadAccessKeyId, v);
    else if (a == "--secret-file") {
      std::ifstream in(v);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string secret = ss.str();
      while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
      // A file that could not be opened has its fail bit set without end-of-file, which makes this
      // false. Reading through rdbuf leaves the stream's own state alone.
      ok &= in.good() || in.eof();
      ok &= put(stats.UploadSecretKey, secret);
    } else if (a == "--date") date = v;
    else if (a == "--push") push = v;
    else if (a == "--module-version") version = v;
    else if (a == "--apn") ok &= put(stats.ApnGPRS, v);
    else if (a == "--upload-type") upload_type = std::atoi(v.c_str());
    else {
      usage();
      return 2;
    }
  }
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six numbers must be read, so a missing --date (an empty string) ends here as well.
  if (!ok || media.empty() || std::sscanf(date.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u", &y, &mo, &d, &h, &mi, &s) != 6) {
    usage();
    return 2;
  }
  stats.ServiceDate = {static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                       static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s)};
  // "/mnt/mmc/a.jpg" has its last slash at 8, so the name starts at 9: "a.jpg". Without a slash,
  // rfind gives npos, and adding 1 wraps to 0, which keeps the whole string.
  if (name.empty()) name = media.substr(media.rfind('/') + 1);
  if (!put(file.fileName, name) || !put(file.filePath, media) || !put(stats.ModuleVersion, version)) {
    usage();
    return 2;
  }
  rk_log_level_set(RK_LOG_INFO);
  rk::storage::set_upload_type_source(upload_type_value);

  // The text step runs only if the header step returned 0, and a push only if both did; the first
  // nonzero code becomes the printed result.
  int result = rk_file_http_header_add(&file, &stats);
  if (result == 0) result = rk_file_txt_fill(&file);
  std::printf("request=%s\n", file.txtFilePath);
  RkNetTask task{};
  task.disconnectCheck = never;
  task.customerParam = &param;
  task.statisticsParam = &stats;
  // With "none" neither branch runs, and the result is that of building the request.
  if (result == 0 && push == "usbnet") {
    result = rk_usbnet_http_pushfile(&file, &task);
  } else if (result == 0 && push == "module") {
    // The port is closed only after a successful open; a failed open skips the push and reports
    // -1.
    if (rk_hal_ttyusb_init("/dev/ttyUSB2") != 0) {
      result = -1;
    } else {
      result = rk_4G_http_pushfile(&file, &task);
      rk_hal_ttyusb_deinit();
    }
  }
  std::printf("result=%d\n", result);
  return result == 0 ? 0 : 1;
}
