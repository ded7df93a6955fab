// What the recorder puts on the card and in its capture lists. The record layout is
// written here on its own (not shared with the program's parser) so a mistake on one side
// shows up as a failure instead of passing both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rk::sim {

inline constexpr size_t kFileRecordSize = 392;
inline constexpr size_t kFileRecordPathOffset = 68;  // within the record
inline constexpr size_t kFileRecordPathSize = 128;
inline constexpr size_t kCaptureListSize = 2356;  // count byte, 3 spare, six records from byte 4
inline constexpr size_t kCaptureListMax = 6;

struct MediaPair {
  std::string file;   // board path of the full-size file
  std::string thumb;  // board path of its thumbnail
};

std::array<uint8_t, kFileRecordSize> file_record(const std::string& board_path);
std::vector<uint8_t> capture_list(const std::vector<std::string>& board_paths);

class Card {
 public:
  explicit Card(std::string root = "/sdcard/mmcblk0p1", int folder = 100, int first_number = 1)
      : root_(std::move(root)), folder_(folder), next_(first_number) {}
  // Writes a photo and its thumbnail on the card.
  MediaPair take_photo();
  // Writes a video; the thumbnail path is where the program is to put its picture.
  MediaPair record_video();

 private:
  std::string root_;
  int folder_;
  int next_;
};

}  // namespace rk::sim
