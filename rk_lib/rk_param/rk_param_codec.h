// Pure rules of the persisted blocks: factory defaults, checksums and the fields a save
// stamps. No files here (rk_param.h loads and saves), so the bench tool writes exactly
// what the program writes.
#pragma once

#include <cstdint>
#include <span>

#include "rk_param_layout.h"
#include "rk_settings.h"

namespace rk::param {

// The value the crc32 field holds after a save through rk_save_para (a marker, not a CRC).
inline constexpr uint32_t kSavedCrcMarker = 128;
// Factory daily-report slot number of the statistics.
inline constexpr uint8_t kFactoryDrNum = 2;
// Factory device-service port of trailcam-http.
inline constexpr uint16_t kFactoryServicePort = 28015;

template <typename Block>
std::span<const uint8_t> bytes_of(const Block& b) {
  return {reinterpret_cast<const uint8_t*>(&b), sizeof(Block)};
}
template <typename Block>
std::span<uint8_t> bytes_of(Block& b) {
  return {reinterpret_cast<uint8_t*>(&b), sizeof(Block)};
}

// 32-bit sum of unsigned bytes.
uint32_t byte_sum(std::span<const uint8_t> bytes);

// trailcam-mqtt parameter block.
// Factory reset: every byte zero, then the defaults (the FTP account and camera password
// from the provisioning settings), magic, size, and the crc32 field = CRC-32 of bytes
// 12..607 as they stand then (the checksum field still zero). Not sealed.
void mqtt_param_defaults(RkCustomerParam& p, const rk::settings::Settings& settings);
// What every write does: the checksum at 604 = sum of bytes 0..603.
void mqtt_param_seal(RkCustomerParam& p);
// What rk_save_para stamps before its compare-and-write: magic, size, crc32 marker 128.
void mqtt_param_mark_saved(RkCustomerParam& p);
uint32_t mqtt_param_checksum(const RkCustomerParam& p);
bool mqtt_param_magic_ok(const RkCustomerParam& p);

// trailcam-mqtt statistics: all zero except the daily-report slot number (and the loaded
// byte, 1).
void mqtt_stats_defaults(RkStatistics& s);

// trailcam-http parameter block: defaults, then sealed (checksum at 220 = sum of 0..219).
void http_param_defaults(RkHttpCustomerParam& p);
void http_param_seal(RkHttpCustomerParam& p);
uint32_t http_param_checksum(const RkHttpCustomerParam& p);

// trailcam-http statistics: defaults (service host from the provisioning settings, port
// 28015), sealed (checksum at 1216 = sum of 0..1215).
void http_stats_defaults(RkHttpStatistics& s, const rk::settings::Settings& settings);
// Fills the device-service host and port when empty; true when anything changed.
bool http_stats_fill_service(RkHttpStatistics& s, const rk::settings::Settings& settings);
void http_stats_seal(RkHttpStatistics& s);
uint32_t http_stats_checksum(const RkHttpStatistics& s);

// Copies a text into a fixed field, always terminated, cut at the field width.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

}  // namespace rk::param
