// The decoders rk-logread runs over a log taken off the card: each line's Base64 piece, and
// the AES-128-CBC full log before it (a damaged file or one of the wrong key).
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_aes.h"
#include "rk_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = rk::fuzz::text_of({data, size});
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto dec = rk::base64_decode(line)) {
      if (dec->size() > line.size()) std::abort();
    }
    // The C door the program's own readers use, with a bounded output.
    unsigned char out[192];
    const std::string copy(line.substr(0, 255));
    (void)rk_base64_decode(copy.c_str(), out, static_cast<int>(sizeof out));
  }
  rk::AesKey key{};
  rk::AesIv iv{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  if (auto plain = rk::aes128_cbc_decrypt({data, size}, key, iv)) {
    if (plain->size() > size) std::abort();
  }
  // A copy cut short: whole blocks decrypt as far as they go.
  if (auto part = rk::aes128_cbc_decrypt_blocks({data, size}, key, iv)) {
    if (part->size() > size) std::abort();
  }
  (void)rk::parse_hex16(text.substr(0, 40));
  return 0;
}
