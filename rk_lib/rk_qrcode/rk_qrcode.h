// The binding QR picture and the camera information file on the card. The phone app scans
// the picture to bind the camera to an account; the QR symbol comes from libqrencode
// (level L, 8-bit mode), drawn 6 pixels per module at 16 bits per pixel without a quiet
// zone beyond the symbol's own.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <qrencode.h>

inline constexpr int RK_QR_MODULE_SIZE = 6;

// Draws the symbol into a new 16-bit bitmap and saves it; 0 (also when no bitmap could be
// made: then there is no file).
int rk_write_bmp_file(const QRcode* qrcode, const char* path, int moduleSize);
int rk_qrcode_bmpfile_write(const QRcode* qrcode, const char* path, int moduleSize);

// trailcam-mqtt: encodes the text (at most `length` bytes) and writes the picture; 1 when
// the encoder fails, else the writer's result.
int rk_qrencode(const char* text, size_t length, const char* path);
// trailcam-mqtt: "QR.bmp" of the IMEI, and "CAM_INFO.txt".
int rk_creat_qrcode_file();
int rk_creat_camerainfo_file();
// trailcam-mqtt: starts the worker that writes both, unless it runs.
void rk_do_qrcode_thread();
// trailcam-mqtt: the worker's task record.
struct RkTaskParam {
  unsigned char IsRun;
};
extern RkTaskParam QrcodeTskParam;

// trailcam-http: "addCam.bmp" of the binding text; 0, -1 for an empty IMEI or version,
// 1 when the encoder fails.
int rk_qrcode_create(const char* imei, const char* simMarker, const char* version);
// trailcam-http: "CAM_INFO.txt"; 0 or -1.
int rk_sys_camera_about();

namespace rk::qrcode {

inline constexpr const char* kMqttQrFile = "/sdcard/mmcblk0p1/QR.bmp";
inline constexpr const char* kMqttInfoFile = "/sdcard/mmcblk0p1/CAM_INFO.txt";
inline constexpr const char* kHttpQrFile = "/mnt/mmc/addCam.bmp";
inline constexpr const char* kHttpInfoFile = "/mnt/mmc/CAM_INFO.txt";
inline constexpr const char* kProductCode = "BZK4TRVQLM08";
inline constexpr size_t kBindingTextSize = 160;
inline constexpr size_t kInfoLineSize = 128;

// The binding text as the phone app expects it: "m2m-<imei>-<sim>-<product>", Base64,
// each character pair swapped, URL-encoded into 160 bytes (terminator included).
std::string binding_text(std::string_view imei, std::string_view sim_marker);
// Swaps characters 0/1, 2/3, ...; a last unpaired one stays.
void swap_pairs(std::string& text);

// "<label><value>\r\n" fitted into kInfoLineSize bytes with its terminator: the value is
// cut, the line end kept.
std::string info_line(std::string_view label, std::string_view value);

// What the trailcam-mqtt information file shows.
struct CameraInfo {
  std::string imei, software, module, iccid;
  unsigned mcu_major = 0, mcu_minor = 0, mcu_sub = 0;
};
std::string mqtt_camera_info_text(const CameraInfo& info);
std::string http_camera_info_text(const CameraInfo& info);

// The module's signal level for the information file's log line (installed by the app;
// -1 when none is installed).
void set_signal_level_source(std::function<int()> source);

}  // namespace rk::qrcode
