// Message bodies in logs: a command or report may carry secrets (passwords, tokens, keys),
// so a body is only ever logged with the values of such fields replaced by "***".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rokan::session {

// True for a JSON key whose value must not be logged ("password", "wifi_pwd", "token",
// "secret_key", ...), case-insensitive.
bool is_secret_key(std::string_view key);

// The payload as one log-safe line: JSON with secret values masked and printed compactly;
// anything that is not JSON is shown as "<N bytes, not JSON>". At most max_chars long.
std::string masked_payload(std::string_view payload, size_t max_chars = 1024);

}  // namespace rokan::session
