// Bob Jenkins' lookup3 hash (hashlittle), the bucket hash of the shared store. Both
// processes must agree on it bit for bit, so it is the byte-wise form that gives the same
// result on every target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rk::ipc {

uint32_t hashlittle(const void* key, size_t length, uint32_t initval);

}  // namespace rk::ipc
