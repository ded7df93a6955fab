/*
 * Keeps the process-wide edition in one atomic value and converts it to and from its name.
 */
#include "rk_edition.h"

#include <atomic>

namespace rk {
namespace {
std::atomic<Edition> g_edition{Edition::mqtt};
}

Edition edition() { return g_edition.load(std::memory_order_relaxed); }
void set_edition(Edition e) { g_edition.store(e, std::memory_order_relaxed); }

std::string_view edition_name(Edition e) { return e == Edition::http ? "http" : "mqtt"; }

std::optional<Edition> parse_edition(std::string_view name) {
  if (name == "mqtt") return Edition::mqtt;
  if (name == "http") return Edition::http;
  return std::nullopt;
}

}  // namespace rk

// Any number other than RK_EDITION_HTTP selects mqtt, whereas parse_edition gives nullopt for an
// unknown name.
void rk_edition_set(int edition) { rk::set_edition(edition == RK_EDITION_HTTP ? rk::Edition::http : rk::Edition::mqtt); }
