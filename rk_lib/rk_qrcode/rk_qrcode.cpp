/*
 * Encodes text as a QR symbol with libqrencode, paints it into a 16-bit bitmap and saves that to
 * the card. rk_qrencode takes its text as given and goes through rk_write_bmp_file, which drops
 * the drawing result, so its 0 says only that the encoding worked. rk_qrcode_create builds the
 * binding text first and calls draw_symbol directly, so it can also report a picture that was not
 * written.
 */
#include "rk_qrcode.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

#include "rk_base64.h"
#include "rk_bitmap.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_url.h"

namespace {

constexpr uint32_t kDark = 0x000000;
constexpr uint32_t kLight = 0xFFFFFF;

// The symbol is allocated inside libqrencode and has to go back through QRcode_free, not delete.
struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode(const std::string& text) {
  // Version 0 lets the library pick the smallest symbol that fits. The final 1 keeps upper and
  // lower case apart, which Base64 text depends on. A failure comes back as a null pointer.
  return QrPtr(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
}

// 0 when the picture was written, -1 when there is none.
int draw_symbol(const QRcode* qrcode, const char* path, int module_size) {
  if (qrcode == nullptr || path == nullptr || module_size <= 0 || qrcode->width <= 0) return -1;
  const uint32_t n = static_cast<uint32_t>(qrcode->width);
  const uint32_t m = static_cast<uint32_t>(module_size);
  // Dividing avoids the overflow that n * m could have. A symbol 25 modules wide at 6 pixels gives
  // a side of 150.
  if (n > RK_BITMAP_MAX_SIDE / m) return -1;
  RkBitmap* bitmap = st_g_CreateBitmap(n * m, n * m, 16);
  if (bitmap == nullptr) return -1;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      // Only the lowest bit of a module byte says dark or light; libqrencode uses the other bits
      // for its own marks.
      const uint32_t colour = (qrcode->data[r * n + c] & 1) != 0 ? kDark : kLight;
      for (uint32_t y = r * m; y < r * m + m; ++y) {
        for (uint32_t x = c * m; x < c * m + m; ++x) vd_SetBitmapPixel(bitmap, x, y, colour);
      }
    }
  }
  const int ret = rk::qrcode::save_bitmap(bitmap, path);
  vd_g_FreeBitmap(bitmap);
  return ret;
}

}  // namespace

// The callers' contract: 0 whether or not a picture came out (the file tells).
int rk_write_bmp_file(const QRcode* qrcode, const char* path, int moduleSize) {
  draw_symbol(qrcode, path, moduleSize);
  return 0;
}

int rk_qrcode_bmpfile_write(const QRcode* qrcode, const char* path, int moduleSize) {
  draw_symbol(qrcode, path, moduleSize);
  return 0;
}

int rk_qrencode(const char* text, size_t length, const char* path) {
  if (text == nullptr) return 1;
  // Stops at the terminator or at length, whichever comes first, so the text need not be
  // terminated within length bytes.
  QrPtr symbol = encode(std::string(text, strnlen(text, length)));
  if (!symbol) {
    RK_LOGE("Failed to encode the input data");
    return 1;
  }
  const int ret = rk_write_bmp_file(symbol.get(), path, RK_QR_MODULE_SIZE);
  symbol.reset();
  RK_LOGI("-------QRcode_free end------------\n");
  return ret;
}

namespace rk::qrcode {

void swap_pairs(std::string& text) {
  // "ABCDE" becomes "BADCE". Testing i + 1 keeps the swap inside the text for odd lengths and
  // skips an empty one.
  for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
}

std::string binding_text(std::string_view imei, std::string_view sim_marker) {
  std::string plain = "m2m-";
  plain.append(imei).append("-").append(sim_marker).append("-").append(kProductCode);
  RK_LOGI("qrStr = %s\n", plain.c_str());
  std::string b64 = rk::base64_encode(plain);
  swap_pairs(b64);
  char out[kBindingTextSize];
  URLEncode(b64.c_str(), out, sizeof out);
  return out;
}

}  // namespace rk::qrcode

int rk_qrcode_create(const char* imei, const char* simMarker, const char* version) {
  if (imei == nullptr || *imei == '\0') {
    RK_LOGE("the current IEMI is null!!!\n");
    return -1;
  }
  if (version == nullptr || *version == '\0') {
    RK_LOGE("the current Version is null!!!\n");
    return -1;
  }
  // A null marker leaves its part empty, so two dashes follow the IMEI. The version is only
  // checked above and is not part of the text.
  const std::string text = rk::qrcode::binding_text(imei, simMarker != nullptr ? simMarker : "");
  RK_LOGI("qrStr = %s\n", text.c_str());
  QrPtr symbol = encode(text);
  if (!symbol) {
    RK_LOGE("Failed to encode the input data");
    return 1;
  }
  // A picture that could not be written is not reported as made.
  if (draw_symbol(symbol.get(), rk::qrcode::kHttpQrFile, RK_QR_MODULE_SIZE) != 0) {
    RK_ERROR("addCam.bmp creat fail.\n");
    return -1;
  }
  RK_LOGI("addCam.bmp creat success.\n");
  rk::platform::sync_all();
  return 0;
}
