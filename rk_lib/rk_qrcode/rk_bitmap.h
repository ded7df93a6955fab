// A small bitmap record and its BMP writer (uncompressed, 16, 24 or 32 bits per pixel,
// rows stored bottom-up). The QR picture is the only user; the phone app reads the file,
// so the layout is fixed to the byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct RkBitmap {
  uint32_t width;
  uint32_t height;
  uint32_t stride;      // bytes per row, padded to a multiple of 4
  uint32_t imageSize;   // stride * height
  uint16_t bitsPerPixel;
  uint8_t* pixels;      // imageSize bytes, row 0 first; same allocation as the record
};

inline constexpr uint32_t RK_BITMAP_MAX_SIDE = 4096;
inline constexpr uint32_t RK_BMP_HEADER_SIZE = 54;

// A zeroed bitmap, or nullptr for a side of 0 or above 4096, a depth other than 16, 24
// or 32, or no memory. Free with vd_g_FreeBitmap.
RkBitmap* st_g_CreateBitmap(uint32_t width, uint32_t height, uint16_t bitsPerPixel);
void vd_g_FreeBitmap(RkBitmap* bitmap);
// Colour 0xRRGGBB; coordinates outside the bitmap are ignored.
void vd_SetBitmapPixel(RkBitmap* bitmap, uint32_t x, uint32_t y, uint32_t colour);
// Writes the BMP file at a board path; nothing for a missing bitmap or path, an
// unsupported depth or a file that cannot be written.
void vd_g_SaveBitmap(const RkBitmap* bitmap, const char* path);

// Little-endian stores of the low 2, 3 or 4 bytes (nothing for a null pointer).
void vd_SerializeLittleEndianU2(uint8_t* p, uint32_t value);
void vd_SerializeLittleEndianU3(uint8_t* p, uint32_t value);
void vd_SerializeLittleEndianU4(uint8_t* p, uint32_t value);

namespace rk::qrcode {
// The header of a BMP file for this bitmap (54 bytes into out).
void bmp_header(const RkBitmap& bitmap, uint8_t (&out)[RK_BMP_HEADER_SIZE]);
// vd_g_SaveBitmap with a result: 0 written, -1 refused or not written.
int save_bitmap(const RkBitmap* bitmap, const char* path);
}  // namespace rk::qrcode
