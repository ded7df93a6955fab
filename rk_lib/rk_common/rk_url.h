// URL (form) encoding: letters and digits are copied, a space becomes "+", ".", "-", "*"
// and "_" are copied, every other byte becomes "%" and two upper-case hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rk {
std::string url_encode(std::string_view in);
}

// Encodes into out (zero-filled first, out_size bytes with the terminator); stops before
// an escape or character that would not fit, so the output is always terminated.
// Returns the length written, or -1 for null arguments.
int URLEncode(const char* in, char* out, size_t out_size);
