// The device-service operations the flow calls: log-in (after the address lookup when the
// service's address is not known yet), the report of sent thumbnails, the configuration
// sync, the requested files, the commands of the answer record and the disconnection notice.
#pragma once

#include <functional>
#include <string>

#include "rk_acm_protocol.h"
#include "rk_http_common.h"

namespace rk::acm {

// What the operations need from other components.
struct ServiceHooks {
  // Sets the system clock and the MCU clock from the service time (local time).
  std::function<void(const RkHttpTime&)> service_time;
  // Uploads a card file under a remote name (the media FTP server); 0 on success.
  std::function<int(const std::string& remote, const std::string& board_path)> upload;
  // Asks the recorder to format the card.
  std::function<void()> format_card;
  // SD state (1 none, 2 mounted, 3 full, 4 error).
  std::function<int()> sd_state;
  // Resets and saves both parameter blocks.
  std::function<int()> reset_all_params;
  // Saves the customer parameters after a sync changed them.
  std::function<int()> save_params;
  // Posts a power-off request of a type.
  std::function<void(int)> poweroff;
  // A sync changed the camera mode: the camera-mode LED shows the new mode and its state is
  // kept for the LED's later restore.
  std::function<void()> cam_mode_changed;
  // The card file behind a requested file and the name it is sent under; 0, or a code when
  // it is not on the card. Unset: requested_file_path and the file's own name.
  std::function<int(const RkSubscribeFile&, std::string& board_path, std::string& remote)> lookup;
};
ServiceHooks& service_hooks();

// The card file behind a requested file: a log file as named, else the picture or video
// under "/mnt/mmc/DCIM/*/" with that name. Empty when none is there.
std::string requested_file_path(const RkSubscribeFile& entry);

}  // namespace rk::acm

// One exchange by kind: 0 log-in, 1 nothing, 2 file report (data: RkThumbReportList*),
// 7 disconnection notice, 9 configuration sync. 0 or a code of the device service.
int app_server_querystatus(int kind, RkNetTask* task, void* data);

// Log-in before the uploads: the address lookup when needed, one redirect followed. 0 or a code.
int rk_acm_login(RkNetTask* task);
// Whether a log-in answer was taken in this power cycle (its command flags are known).
bool rk_acm_logged_in();
// Reports the sent thumbnails (when logged in and any were sent), then runs the sync the
// service asked for. 0 or a code.
int rk_acm_report_and_sync(RkNetTask* task);
// Sends the requested files; 0, or 0x0B08 when one could not be sent.
int app_file_subscrible_execute(RkNetTask* task);
// Card format and parameter reset asked by the service, each followed by a sync; and a sync
// the service asked for. 0 or 0x0B08.
int rk_acm_service_commands(RkNetTask* task);
// The disconnection notice over the module's TCP link; the link is closed afterwards only
// when GprsMode is above 9 (else the module goes to sleep with it).
int rk_acm_disconnection_notice(RkNetTask* task);

// Records a sent thumbnail for the report (list emptied by rk_acm_report_clear).
void rk_acm_report_add(uint32_t type, const char* name, uint32_t size_value, uint32_t result);
void rk_acm_report_clear();
