// Signed uploads to an S3-compatible object store: the request file on the card (header
// lines signed with AWS Signature Version 4 and an unsigned payload, then the media bytes),
// its two ways out (a plain socket on the USB network, or the LTE module's HTTP client after
// copying the file into the module), and the lookup of a file the service asked for.
//
// The store's credentials are the statistics block's upload-server settings; the host is
// "<bucket>.<storage domain>" where the domain is the provisioning setting "storage_domain".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rk_http_common.h"

// Result codes.
inline constexpr int kRkStoreRefused = 0x40B;   // the store answered with a status other than 200
inline constexpr int kRkStoreNotHttp = 0x415;   // the answer is not HTTP
inline constexpr int kRkFileNotOnCard = 0x30A;  // the requested file is not on the card
inline constexpr int kRkModuleUploadRefused = 0x103;  // the module refused the file upload
inline constexpr int kRkModuleContextFailed = 0x102;  // the module's data context did not come up

// One upload (the names are those the service sees).
struct RkUploadFile {
  uint32_t fileType;
  char fileName[64];       // becomes the object name
  char filePath[64];       // the media on the card (board path)
  char txtFilePath[128];   // the request file (board path)
  char txtFileName[64];
  uint32_t fileSize;
};

// Builds the request file's header for one upload: the object name "<date><name>" (type 0:
// "thumb_<date><name>") replaces the file name, the request file is "/mnt/mmc/<object name
// without its extension>.txt". 0, or -1 (missing media or settings, a name that does not
// fit its field or is not a plain name, a file that cannot be written).
int rk_file_http_header_add(RkUploadFile* file, const RkHttpStatistics* statistics);
// Appends the media bytes to the request file. 0 or -1.
int rk_file_txt_fill(RkUploadFile* file);

// Sends the request file over the USB network and reads the store's answer: 0, -1
// (connection or file), kRkStoreNotHttp or kRkStoreRefused.
int rk_usbnet_http_pushfile(RkUploadFile* file, RkNetTask* task);

// The module's HTTP client: context set-up, then the request file copied into the module
// and posted as a whole request. By module family (EG915G, EG91/EG95); other modules: 0.
int rk_4G_http_config(RkNetTask* task);
int rk_4G_http_pushfile(RkUploadFile* file, RkNetTask* task);
int eg91_http_config(RkNetTask* task);
int rk_eg915g_http_config(RkNetTask* task);
int eg91_file_to_module(RkUploadFile* file, RkNetTask* task);
int rk_eg915g_file_to_module(RkUploadFile* file, RkNetTask* task);
int eg91_http_pushfile(RkUploadFile* file, RkNetTask* task);
int rk_eg915g_http_pushfile(RkUploadFile* file, RkNetTask* task);

// Keeps the object store's settings of a log-in answer (the service's `url` = region, `port` =
// bucket, `name` = access key id, `passwd` = secret) in the statistics block: all four or
// none, each a plain name that fits its field (the secret: printable, no spaces). 0, or -1
// (nothing changed).
int rk_upload_settings_store(RkHttpStatistics* statistics, const char* name, const char* passwd, const char* port,
                             const char* url);

// Finds the card file for a name the service asked for and fills `file` (name to upload
// under, path, type). Log files (type 10) are chosen by logFileType 0..3; folders are
// zipped first. 0, or kRkFileNotOnCard.
int rk_file_subscribe_check(RkUploadFile* file, uint32_t fileType, const char* requestedName, uint32_t logFileType);

namespace rk::storage {

// Where the store is: the host the request names, and where to connect (the setting
// "storage_address" = "host:port" overrides the connection target, for test benches).
struct StoreEndpoint {
  std::string host;          // "<bucket>.<domain>"
  std::string connect_host;  // usually the same as host
  uint16_t connect_port = 80;
};
std::optional<StoreEndpoint> store_endpoint(const RkHttpStatistics& statistics);

// The object name for a file of `type` named `name` at service date `date`; nullopt when the
// name is not a plain file name or the object name would not fit the 64-byte field.
std::optional<std::string> object_name(uint32_t type, std::string_view name, const RkHttpTime& date);
// "image/JPG", "video/MOV", "text/plain", or "application/octet-stream" for other types.
std::string_view content_type(uint32_t type);
// Letters, digits, '_', '-', '.', not starting with '.', no "..".
bool plain_name(std::string_view name);

// The status of a store answer: 0 for 200, kRkStoreRefused, kRkStoreNotHttp.
int answer_status(std::string_view answer, int* status = nullptr);

// The USB-network link to the store (a seam: tests record what is sent).
class StoreLink {
 public:
  virtual ~StoreLink() = default;
  virtual bool connect(const std::string& host, uint16_t port) = 0;
  virtual bool send(const uint8_t* data, size_t length) = 0;
  // Bytes received (0 on time-out, -1 once closed).
  virtual long receive(char* buffer, size_t capacity) = 0;
  virtual void close() = 0;
};
// Largest read of the request file sent in one piece.
inline constexpr size_t kPushChunk = 0x500000;
int push_request_file(std::string_view board_txt_path, const StoreEndpoint& endpoint, StoreLink& link,
                      int (*disconnect_check)() = nullptr);
// The link used by rk_usbnet_http_pushfile (nullptr: a real TCP connection).
void install_store_link(StoreLink* link);

// The dialogues behind the module doors (one for both families).
int module_http_config(RkNetTask* task);
int module_file_upload(RkUploadFile* file, RkNetTask* task, std::string* module_name);
int module_http_push(RkUploadFile* file, RkNetTask* task);
// Who knows the service's upload type (1: the region field is the store's host). Unset: 0.
void set_upload_type_source(int (*source)());

// Name of the request file inside the module: the last characters of the local path (by
// file type), a plain name.
std::string module_file_name(uint32_t type, std::string_view local_path);

// Zips a card folder "/mnt/mmc/<folder>/" into "/mnt/mmc/<zip_name>" with the zip tool (one
// argument each, no shell). The name may hold neither "/" nor "..". 0 or -1.
int zip_card_folder(std::string_view folder, std::string_view zip_name);

}  // namespace rk::storage
