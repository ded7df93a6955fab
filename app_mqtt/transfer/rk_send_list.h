// The send list of batch mode: "send.list" in the card's THUMB folder, fixed 15-byte records
// (type byte, 12-character name, "\r\n") appended in capture order and sent together later.
// The record functions are pure; the rk_ functions are the file doors over them.
//
// Names from the list become paths and upload addresses, so a record is accepted only in
// its exact format: a known type byte, a 12-character name of [A-Z0-9.] and the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rk_thumb_table.h"

namespace rk::transfer {

inline constexpr const char* kCardRoot = "/sdcard/mmcblk0p1/";
inline constexpr const char* kThumbDir = "/sdcard/mmcblk0p1/DCIM/THUMB/";
inline constexpr const char* kSmallDir = "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/";
inline constexpr const char* kSendListFile = "/sdcard/mmcblk0p1/DCIM/THUMB/send.list";

inline constexpr size_t kSendRecordSize = 15;
inline constexpr size_t kSendNameSize = 12;
inline constexpr int kSendListMaxLow = 100;   // battery below 50 %
inline constexpr int kSendListMax = 200;

// Upload kinds (remote name suffix and time limit).
enum UploadKind : int {
  kKindPictureThumb = 0,
  kKindHdPicture = 1,
  kKindDailyReportPicture = 2,
  kKindVideoPictureThumb = 3,
  kKindThumbVideo = 4,
  kKindSubscribedVideo = 5,
  kKindFullVideo = 6,
};

// Exactly 12 characters of [A-Z0-9.].
bool valid_record_name(std::string_view name);

// The DCF location of a video: prefix letter ('B' or 'E', the fourth character of
// RXRB0042.MOV), folder number (100..999 from "105QPCAM") and file number (0..9999).
struct VideoLocation {
  char prefix = 0;
  int folder = 0;
  int file = 0;
};
std::optional<VideoLocation> video_location(std::string_view full_path, std::string_view file_name);

// The 15-byte record for (full path, file name, kind); nullopt for a name that is not a
// record name or a video whose location cannot be read.
std::optional<std::string> build_send_record(std::string_view full_path, std::string_view file_name, int kind);

// A record as handed around: the type byte and the 12-character name ("0E1000001.JPG").
bool valid_record(std::string_view record);

// Records in a batch by battery level.
int batch_records_for(int battery_percent);
// A list file is usable when it holds whole records and at least one.
bool send_list_size_ok(int64_t size);

// The unsent part of the bytes read from the end of the list: records in order, those
// after the last-sent name when it is among them. Malformed records are refused.
struct UnsentRecords {
  std::vector<std::string> records;
  int refused = 0;
  bool last_sent_found = false;
};
UnsentRecords select_unsent(std::string_view tail_bytes, std::string_view last_sent);

// The file a record stands for: type '1' the video in its DCF folder, others the small
// thumbnail. nullopt for a record that names neither.
std::optional<std::string> batch_record_to_path(std::string_view record);
// The upload kind of a record, or -1 when it names nothing that can be uploaded.
int batch_record_kind(std::string_view record);

// What the batch collector appends for the thumbnail table.
struct CollectItem {
  std::string path;
  std::string name;
  int kind = 0;
};
struct CollectSettings {
  bool send_multishot = false;
  int video_option = 0;
  int pic_upon_daily_report = 0;
  int poweron_type = 0;
};
std::vector<CollectItem> batch_collect_plan(const ThumbFileCfg& table, const CollectSettings& s);

// The last-sent name of the statistics block (12 bytes, not always terminated).
std::string last_sent_name();
void set_last_sent_name(std::string_view name);

}  // namespace rk::transfer

// A record as returned by rk_get_send_file_list: type byte, name, NUL.
struct RkSendFileRecord {
  char text[14];
};

// 0, or 0xffff (name not 12 characters, list not writable, short write cut back).
int rk_add_file_to_send_list(const char* full_path, const char* file_name, int kind);
// The unsent tail into list (room for kSendListMax records); 0 or 0xffff.
int rk_get_send_file_list(std::span<RkSendFileRecord> list, int* count);
// Deletes the list and the small thumbnails; 0, or -1 when something could not be removed.
int rk_delete_file_list();
// End of a batch run over what rk_get_send_file_list handed out, of which the first
// `handled` records were sent or skipped. When the list held more than was read (records
// older than the window, or added since), the unsent ones stay listed and only they;
// otherwise a finished batch deletes the list. 0, or -1 when the list could not be written.
int rk_send_list_batch_done(int handled);
// The upload path of a record into path; 0 or -1.
int rk_batch_file_to_src_file(const char* record, char* path, size_t path_size);
// Appends the thumbnail table to the send list (batch mode); the number of records added.
int rk_batch_collect_thumb_table(int poweron_type);
