// Shared inside the OTA component: card paths, the parsed URLs, the hooks and the transfers.
#pragma once

#include <optional>
#include <string>

#include "rk_ota.h"
#include "rk_ota_proto.h"

namespace rk::ota {

inline constexpr const char* kCard = "/mnt/mmc";
inline constexpr const char* kRequestFile = "/mnt/mmc/ota.txt";
inline constexpr const char* kBlockFile = "/mnt/mmc/ota_block_file.bin";
inline constexpr const char* kAppPackage = "/mnt/mmc/UpgradeSD.bin";
inline constexpr const char* kAppCfg = "/mnt/mmc/Q900Upgrade.CFG";
inline constexpr const char* kMcuCfg = "/mnt/mmc/McuUpgrade.CFG";
inline constexpr const char* kBackup = "/mnt/mmc/backup.txt";
inline constexpr const char* kMcuImagePattern = "^([0-9]{1,2}.){3}bin$";
inline constexpr const char* kModuleImagePattern = ".*EG915GEU.*.pac$";

// The parse state of one kind (set by its init step, cleared by its deinit step).
std::optional<OtaUrl>& url_state(Kind kind);
const OtaHooks& hooks();
void log_missing(const char* name);

inline std::string card_file(const std::string& name) { return std::string(kCard) + "/" + name; }

// The first card file (alphabetical) whose name matches the pattern; "" when none.
std::string first_card_match(const char* pattern);
// Removes every card file whose name matches the pattern, logging each.
void remove_card_matches(const char* pattern);

// The ranged, resumable application download into card_file(url.file_name); 0 or 0x410.
int download_ranged(const OtaUrl& url);
// One request, the whole reply body into card_file(url.file_name); 0 or 0x410.
int download_whole(const OtaUrl& url);
// Unpacks a card archive into the card root, once more after a storage retry; 0 or 0x410.
int unzip_into_card(const std::string& archive, bool log_command);
// The package at the kind's address, downloaded whole, unpacked onto the card and removed.
int download_and_unpack(Kind kind);

void log_failure(int code, const char* cause);
void sleep_ms(int ms);
void reset_waits_for_tests();

}  // namespace rk::ota
