/*
 * Hashes a byte string to 32 bits by folding it into three words. hashlittle feeds 12-byte blocks
 * through mix and the rest through final_mix, reading each word with le32 so that alignment and
 * host byte order have no effect. Any change to the arithmetic changes bucket numbers and breaks
 * lookups between processes built differently.
 */
#include "shmc/lookup3.h"

namespace rk::ipc {
namespace {

constexpr uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

void final_mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}

uint32_t le32(const uint8_t* k) {
  return static_cast<uint32_t>(k[0]) | (static_cast<uint32_t>(k[1]) << 8) | (static_cast<uint32_t>(k[2]) << 16) |
         (static_cast<uint32_t>(k[3]) << 24);
}

}  // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  uint32_t a = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;
  uint32_t b = a;
  uint32_t c = a;
  const auto* k = static_cast<const uint8_t*>(key);

  // The comparison is strict so that the last block goes to final_mix: a 24-byte key takes one mix
  // round and leaves a 12-byte tail.
  while (length > 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Only an empty key gets here with 0, since the loop leaves 1 to 12 bytes of any other.
  if (length == 0) return c;
  // The tail: up to 12 bytes, zero-padded, in little-endian word order.
  uint8_t tail[12] = {};
  for (size_t i = 0; i < length; ++i) tail[i] = k[i];
  a += le32(tail);
  if (length > 4) b += le32(tail + 4);
  if (length > 8) c += le32(tail + 8);
  final_mix(a, b, c);
  return c;
}

}  // namespace rk::ipc
