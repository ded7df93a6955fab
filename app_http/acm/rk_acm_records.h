// What the device service told the camera during this power cycle: the answer record of the
// log-in and file-result answers (command flags, download URLs, upload-server credentials),
// the list of files the service asked for, the report list of sent thumbnails and the
// session values that are not kept in the statistics block (service address, alive port,
// device id). All live for the power cycle only; the network task and the file-send thread
// use them one after the other, never at the same time, so they are not locked.
//
// Every text field is NUL-terminated within its size; writers go through rk::acm::set_text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The service's answer record.
struct RkAcmLoginResponse {
  int32_t devResetCommand;
  int32_t hdCommand;  // number of high-definition files requested
  int32_t offset;     // time-zone offset, milliseconds
  int32_t otaCommand;
  int32_t mcuOtaCommand;
  int32_t moduleOtaCommand;
  int32_t sdFormatCommand;
  int32_t synConfigCommand;
  int32_t leftOverPic;
  int32_t getPic;
  char date[32];                // "YYYY-MM-DD hh:mm:ss"
  char downloadUrl[160];        // application package
  char mcuDownloadUrl[160];     // MCU firmware
  char moduleDownloadUrl[160];  // LTE module package
  char aliveAddress[24];
  // Upload-server settings of the object store (secrets: never logged).
  char name[32];
  char passwd[48];
  char port[32];
  char url[64];
  char userEmail[16];
  char uuid[16];
};

// One file the service asked for (148 bytes).
struct RkSubscribeFile {
  uint32_t fileType;
  char fileName[64];  // checked plain name, or one of the card's log files (logFileType)
  char sendName[64];  // name it was sent under
  uint32_t size;
  int32_t result;
  uint32_t matched;
  uint32_t logFileType;  // 0..3 for the log files, else kRkSubscribeNoLogFile
};
static_assert(sizeof(RkSubscribeFile) == 148);

inline constexpr size_t kRkSubscribeMax = 100;
inline constexpr uint32_t kRkSubscribeNoLogFile = 0xFFFFFFFFu;

struct RkSubscribeList {
  uint8_t count;  // 0..kRkSubscribeMax; both sources (log-in, file report) append
  RkSubscribeFile files[kRkSubscribeMax];
};

// One thumbnail sent in this wake-up, reported to the service.
struct RkThumbReport {
  uint32_t fileType;
  char bindName[64];
  char fileName[64];
  uint32_t size;
  uint32_t result;
};
inline constexpr size_t kRkThumbReportMax = 16;
struct RkThumbReportList {
  uint32_t count;
  RkThumbReport entries[kRkThumbReportMax];
};

// Session values of the device service that the statistics block has no room for.
struct RkAcmSession {
  char acmIp[64];      // device-service address ("host" or "host:port"), from the web server or a redirect
  uint16_t alivePort;  // from the log-in's "ip"; 0 until known
  int32_t did;         // device id of the service
  int32_t uploadType;
  int32_t picPlan;     // 1 while the service reports pictures still to send
  int32_t accountFlag; // 1 after a good log-in answer; 0 after 20002 / 20011
  bool loggedIn;       // a log-in answer with errCode 0 was parsed in this power cycle
};

RkAcmLoginResponse* rk_get_login_reponse();
RkSubscribeList* rk_get_sub_report_file_attr();
RkThumbReportList* rk_get_thm_report_file_attr();
RkAcmSession* rk_acm_session_get();
// The last uploadType of a log-in answer.
int rk_data_transfer_mode_get();
// Clears all of the above (a new power cycle; tests).
void rk_acm_records_reset();

namespace rk::acm {

// Bounded copy into a fixed text field: cut at N-1 bytes, NUL-filled to the end.
template <size_t N>
void set_text(char (&dst)[N], std::string_view value) {
  const size_t n = value.size() < N - 1 ? value.size() : N - 1;
  value.copy(dst, n);
  for (size_t i = n; i < N; ++i) dst[i] = '\0';
}

template <size_t N>
std::string_view text_of(const char (&src)[N]) {
  size_t n = 0;
  while (n < N && src[n] != '\0') ++n;
  return {src, n};
}

}  // namespace rk::acm
