// Picture conversions with ffmpeg: the thumbnails of this wake-up's captures (on their own
// thread, whose end the send flow waits for) and the HD copy of a subscribed picture. The
// paths come from the recorder or are built from checked keys; each reaches ffmpeg as one
// argument of an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::transfer {

// The recorder's capture lists ("CAP_FILENAME", "CAP_THUM_FILENAME"): a count byte, then up
// to six 392-byte records from offset 4, each with the path in the 128 bytes at offset 68 of
// the record (the first path is at byte 72 of the list).
inline constexpr size_t kCaptureRecordSize = 392;
inline constexpr size_t kCapturePathOffset = 68;
inline constexpr size_t kCapturePathSize = 128;
inline constexpr size_t kCaptureListMax = 6;
inline constexpr size_t kCaptureListBytes = 4 + kCaptureListMax * kCaptureRecordSize;  // 2356

// A path another process handed over is used only when absolute, bounded, free of control
// characters and of ".." components.
bool safe_media_path(std::string_view path);
// The paths of a capture list (count clamped to six); unusable entries are "".
std::vector<std::string> capture_list_paths(std::span<const uint8_t> list);

std::vector<std::string> thumb_convert_argv(const std::string& src, const std::string& thumb);
std::vector<std::string> hd_convert_argv(const std::string& src, const std::string& dest);

// Waits until this wake-up's thumbnails are done, at most `bound`; true when they are.
bool wait_thumb_finish(std::chrono::milliseconds bound);
// Joins a started conversion thread and forgets its state (tests; the end of a run).
void join_thumb_thread();

}  // namespace rk::transfer

// Starts the conversion thread unless one is running (a finished one is joined first).
void rk_do_thumb_thread();
// 1 when this wake-up's conversions are done.
int rk_get_thumb_finish();
// The HD copy of a picture (2304x1280); the converter's exit status, -1 for refused paths.
int rk_creat_HD_pic(const char* dest, const char* src);
