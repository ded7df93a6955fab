// trailcam-http's own readers of module answers and of the operator APN file taken from the
// card, plus the checks the service clients put on names before they go into a URL or a mail
// header. The first input byte picks the reader; the rest is the answer or the file.
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_4g_internal.h"
#include "rk_4g_steps_common.h"
#include "rk_netclient_internal.h"

using namespace rk::http_modem;

namespace {

// Nothing accepted for a quoted AT argument may end the quote or the command line.
void check_quotable(std::string_view v) {
  for (char c : v) {
    if (c == '"' || c == '\r' || c == '\n' || c == '\0') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const std::string_view a = rk::fuzz::text_of(in.rest());
  if (pick & 1) {
    if (auto m = parse_sim_auto_match(a)) {
      for (const std::string* v : {&m->apn, &m->user, &m->password}) check_quotable(*v);
    }
    return 0;
  }
  if (a.size() > 512) return 0;  // one delivered burst
  (void)family_of(a);
  (void)generation_of_qnwinfo(a);
  (void)rsrp_magnitude(a);
  if (const std::string code = cimi_operator(a); code.size() > 6) std::abort();
  if (apn_usable(a)) {
    check_quotable(a);
    (void)context_repair_command(a);
  }
  if (imei_of(a).size() > 15) std::abort();
  (void)iccid_of(a);
  (void)revision_of(a);
  (void)subversion_of(a);
  (void)rk::netclient::header_safe(a);
  (void)rk::netclient::host_safe(a);
  return 0;
}
