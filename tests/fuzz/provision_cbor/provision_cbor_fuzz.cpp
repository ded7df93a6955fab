// The fleet-provisioning answers as the broker delivers them: CreateKeysAndCertificate and
// RegisterThing in CBOR, copied into fixed buffers whose sizes the fuzzer also picks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fleet_provisioning_serializer.h"
#include "fuzz_input.h"

namespace {

// A buffer of the chosen size with guard bytes after it: a copy past the size shows.
struct Guarded {
  explicit Guarded(size_t n) : size(n), bytes(n + 8, '\x5a') {}
  char* data() { return bytes.data(); }
  void check(size_t length) const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != '\x5a') std::abort();
    if (length >= size && size > 0) std::abort();
  }
  size_t size;
  std::vector<char> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  const bool key_cert = in.byte() & 1;
  const size_t cap = 1 + in.byte() * 8;
  const auto answer = in.rest();
  if (key_cert) {
    Guarded cert(cap), id(cap), key(cap), token(cap);
    size_t cert_len = cert.size, id_len = id.size, key_len = key.size, token_len = token.size;
    if (parseKeyCertResponse(answer.data(), answer.size(), cert.data(), &cert_len, id.data(), &id_len, key.data(), &key_len,
                             token.data(), &token_len)) {
      cert.check(cert_len);
      id.check(id_len);
      key.check(key_len);
      token.check(token_len);
    }
  } else {
    Guarded thing(cap);
    size_t thing_len = thing.size;
    if (parseRegisterThingResponse(answer.data(), answer.size(), thing.data(), &thing_len)) thing.check(thing_len);
  }
  return 0;
}
