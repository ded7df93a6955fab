/*
 * Builds bitmaps in memory and writes them out as BMP files. Creation fixes the row stride and
 * image size, which the pixel setter, the header and the save routine then all rely on. Pixels are
 * held top row first and are reversed only when saved. The file is assembled completely in memory
 * before it is handed over for writing.
 */
#include "rk_bitmap.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rk_files.h"

namespace {

bool depth_supported(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

void store_le(uint8_t* p, uint32_t value, int bytes) {
  if (p == nullptr) return;
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// 5-5-5: the top five bits of each channel, bit 15 clear.
uint32_t rgb555(uint32_t colour) {
  // Each shift drops a channel's low three bits: 0xFF8040 gives 31, 16 and 8, packed as 0x7E08.
  const uint32_t r = (colour >> 19) & 0x1F, g = (colour >> 11) & 0x1F, b = (colour >> 3) & 0x1F;
  return (r << 10) | (g << 5) | b;
}

}  // namespace

void vd_SerializeLittleEndianU2(uint8_t* p, uint32_t value) { store_le(p, value, 2); }
void vd_SerializeLittleEndianU3(uint8_t* p, uint32_t value) { store_le(p, value, 3); }
void vd_SerializeLittleEndianU4(uint8_t* p, uint32_t value) { store_le(p, value, 4); }

// Rows are rounded up to whole 32-bit words, as BMP requires: 3 pixels at 24 bits are 72 bits, so
// the stride is 12 bytes for 9 bytes of colour.
RkBitmap* st_g_CreateBitmap(uint32_t width, uint32_t height, uint16_t bitsPerPixel) {
  if (width == 0 || height == 0 || width > RK_BITMAP_MAX_SIDE || height > RK_BITMAP_MAX_SIDE) return nullptr;
  if (!depth_supported(bitsPerPixel)) return nullptr;
  // At most 4096 * 32 bits per row and 4096 rows: 64 MiB, well inside 32 bits.
  const uint32_t stride = (width * bitsPerPixel + 31) / 32 * 4;
  const uint32_t image_size = stride * height;
  // One zeroed block holds the record and then its pixels, so a single free releases both and a
  // new bitmap is black.
  void* block = std::calloc(1, sizeof(RkBitmap) + image_size);
  if (block == nullptr) return nullptr;
  auto* bitmap = new (block) RkBitmap{width, height, stride, image_size, bitsPerPixel, nullptr};
  bitmap->pixels = static_cast<uint8_t*>(block) + sizeof(RkBitmap);
  return bitmap;
}

void vd_g_FreeBitmap(RkBitmap* bitmap) { std::free(bitmap); }

void vd_SetBitmapPixel(RkBitmap* bitmap, uint32_t x, uint32_t y, uint32_t colour) {
  if (bitmap == nullptr || x >= bitmap->width || y >= bitmap->height) return;
  // Multiply before dividing: at 24 bits, x = 5 starts 15 bytes into its row.
  uint8_t* p = bitmap->pixels + static_cast<size_t>(x) * bitmap->bitsPerPixel / 8 + static_cast<size_t>(y) * bitmap->stride;
  switch (bitmap->bitsPerPixel) {
    case 16: vd_SerializeLittleEndianU2(p, rgb555(colour)); break;
    // The low byte goes first, so 0xRRGGBB lands as blue, green, red, the order BMP uses.
    case 24: vd_SerializeLittleEndianU3(p, colour); break;
    case 32: vd_SerializeLittleEndianU4(p, colour); break;
    default: break;
  }
}

namespace rk::qrcode {

void bmp_header(const RkBitmap& bitmap, uint8_t (&out)[RK_BMP_HEADER_SIZE]) {
  // Fields not set below stay zero, among them the compression field, where zero means
  // uncompressed.
  std::memset(out, 0, sizeof out);
  out[0] = 'B';
  out[1] = 'M';
  vd_SerializeLittleEndianU4(out + 2, RK_BMP_HEADER_SIZE + bitmap.imageSize);
  vd_SerializeLittleEndianU4(out + 10, RK_BMP_HEADER_SIZE);
  vd_SerializeLittleEndianU4(out + 14, 40);
  vd_SerializeLittleEndianU4(out + 18, bitmap.width);
  vd_SerializeLittleEndianU4(out + 22, bitmap.height);  // positive: bottom-up rows
  vd_SerializeLittleEndianU2(out + 26, 1);
  vd_SerializeLittleEndianU2(out + 28, bitmap.bitsPerPixel);
  vd_SerializeLittleEndianU4(out + 34, bitmap.imageSize);
}

}  // namespace rk::qrcode

int rk::qrcode::save_bitmap(const RkBitmap* bitmap, const char* path) {
  if (bitmap == nullptr || path == nullptr || *path == '\0' || !depth_supported(bitmap->bitsPerPixel)) return -1;
  uint8_t header[RK_BMP_HEADER_SIZE];
  rk::qrcode::bmp_header(*bitmap, header);
  std::vector<uint8_t> file(header, header + sizeof header);
  file.reserve(RK_BMP_HEADER_SIZE + static_cast<size_t>(bitmap->imageSize));
  // The test comes before the decrement, so the unsigned counter covers height - 1 down to 0
  // without wrapping inside the loop.
  for (uint32_t row = bitmap->height; row-- > 0;) {
    const uint8_t* src = bitmap->pixels + static_cast<size_t>(row) * bitmap->stride;
    file.insert(file.end(), src, src + bitmap->stride);
  }
  // Rows shorter than the stated image size are padded, as the header promises the size.
  file.resize(RK_BMP_HEADER_SIZE + static_cast<size_t>(bitmap->imageSize), 0);
  // A half-written picture would not scan; the card keeps the old one or the new one.
  return rk::platform::write_file_atomic(path, file) == 0 ? 0 : -1;
}

void vd_g_SaveBitmap(const RkBitmap* bitmap, const char* path) { rk::qrcode::save_bitmap(bitmap, path); }
