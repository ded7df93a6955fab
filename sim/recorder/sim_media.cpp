/*
 * Builds the binary file records and capture lists the simulated recorder hands over, and writes
 * placeholder photos and videos to the card. capture_list packs file_record results back to back
 * behind a count byte. Both Card methods draw from one counter, so a photo and a video from the
 * same Card never share a number.
 */
#include "sim_media.h"

#include <cstdio>
#include <cstring>

#include "rk_files.h"

namespace rk::sim {

std::array<uint8_t, kFileRecordSize> file_record(const std::string& board_path) {
  std::array<uint8_t, kFileRecordSize> r{};
  // Bytes the program does not read carry a recognisable pattern.
  for (size_t i = 0; i < kFileRecordPathOffset; ++i) r[i] = static_cast<uint8_t>(0xA0 + (i & 0x0f));
  // Copies at most 127 bytes; the zero-filled array then supplies the terminating NUL, and a
  // longer path is cut.
  const size_t n = std::min(board_path.size(), kFileRecordPathSize - 1);
  std::memcpy(&r[kFileRecordPathOffset], board_path.data(), n);
  return r;
}

std::vector<uint8_t> capture_list(const std::vector<std::string>& board_paths) {
  std::vector<uint8_t> list(kCaptureListSize, 0);
  const size_t count = std::min(board_paths.size(), kCaptureListMax);
  list[0] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const auto rec = file_record(board_paths[i]);
    // Record i starts at 4 + i * 392, so the sixth ends at 2356, exactly the list size; unused
    // slots stay zero.
    std::memcpy(&list[4 + i * kFileRecordSize], rec.data(), rec.size());
  }
  return list;
}

namespace {

const std::string kJpeg("\xFF\xD8\xFF\xE0simulated picture\xFF\xD9", 22);
// The explicit length keeps the leading NUL bytes, which would otherwise end the string: 4 + 23 =
// 27.
const std::string kMov("\x00\x00\x00\x14" "ftypqt  simulated video", 27);

}  // namespace

MediaPair Card::take_photo() {
  const int n = next_++;
  char file[160], thumb[160];
  std::snprintf(file, sizeof file, "%s/DCIM/%03dQPCAM/RXRE%04d.JPG", root_.c_str(), folder_, n);
  std::snprintf(thumb, sizeof thumb, "%s/DCIM/THUMB/SMALL/E%03d%04d.JPG", root_.c_str(), folder_, n);
  rk::platform::make_dirs(root_ + "/DCIM/" + std::to_string(folder_) + "QPCAM");
  rk::platform::make_dirs(root_ + "/DCIM/THUMB/SMALL");
  rk::platform::write_text(file, kJpeg);
  rk::platform::write_text(thumb, kJpeg);
  return {file, thumb};
}

MediaPair Card::record_video() {
  const int n = next_++;
  char file[160], thumb[160];
  std::snprintf(file, sizeof file, "%s/DCIM/%03dQPCAM/RXRB%04d.MOV", root_.c_str(), folder_, n);
  std::snprintf(thumb, sizeof thumb, "%s/DCIM/THUMB/SMALL/B%03d%04d.JPG", root_.c_str(), folder_, n);
  rk::platform::make_dirs(root_ + "/DCIM/" + std::to_string(folder_) + "QPCAM");
  rk::platform::make_dirs(root_ + "/DCIM/THUMB/SMALL");
  rk::platform::write_text(file, kMov);
  return {file, thumb};
}

}  // namespace rk::sim
