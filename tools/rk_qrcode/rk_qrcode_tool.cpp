// Writes the binding QR picture and the camera information file as the programs do, for a
// bench or a test that wants the files without a whole wake-up. Board paths resolve under
// RK_BOARD_ROOT.
//
//   rk-qrcode http <imei> <sim-marker> <version>   "/mnt/mmc/addCam.bmp" of the binding text
//   rk-qrcode text <text> <board-path>             a picture of any text (trailcam-mqtt drawing)
#include <cstdio>
#include <cstring>
#include <string>

#include "rk_qrcode.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "http") == 0) {
    const int rc = rk_qrcode_create(argv[2], argv[3], argv[4]);
    std::printf("%s\n", rk::qrcode::binding_text(argv[2], argv[3]).c_str());
    return rc == 0 ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "text") == 0) {
    return rk_qrencode(argv[2], std::strlen(argv[2]), argv[3]) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: rk-qrcode http <imei> <sim-marker> <version> | text <text> <board-path>\n");
  return 2;
}
