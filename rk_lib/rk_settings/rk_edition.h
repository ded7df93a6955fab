// Which camera edition this process is. Both programs are built from the same sources; the
// edition decides file paths, block layouts and log formats at run time. Each program's main
// sets it once, before anything logs or loads parameters (trailcam-mqtt is the default, so
// a program that never sets it behaves as trailcam-mqtt). Tools and tests may switch it.
#pragma once

#include <optional>
#include <string_view>

namespace rk {

enum class Edition { mqtt, http };

Edition edition();
void set_edition(Edition e);
inline bool is_http_edition() { return edition() == Edition::http; }

// "mqtt" / "http".
std::string_view edition_name(Edition e);
std::optional<Edition> parse_edition(std::string_view name);

}  // namespace rk

// The system-style door for the programs' entries.
enum RkEdition : int { RK_EDITION_MQTT = 0, RK_EDITION_HTTP = 1 };
void rk_edition_set(int edition);
