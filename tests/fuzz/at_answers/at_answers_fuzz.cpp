// Every reader of LTE module answers over one burst (they never keep state, so each sees
// the same hostile text).
#include <array>

#include "fuzz_input.h"
#include "rk_at_parse.h"

using namespace rk::modem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The channel hands over at most 512 bytes; the readers must cope with anything shorter.
  if (size > 512) return 0;
  const std::string_view a = rk::fuzz::text_of({data, size});
  (void)family_of(a);
  (void)is_verizon_variant(a);
  (void)has_rf_param_reset(a);
  (void)powerkey_time_for(a);
  (void)data_context_id(a, a);
  (void)parse::imei_candidate(a);
  (void)parse::revision(a);
  for (const char* model : {"EG91EXGAR08A05M1G", "EG915GEUGAR03A01M1G", "EG915QNAGAR02A01M1G", "EG95VXGAR01A01M1G"}) {
    (void)parse::compact_version(model, a);
  }
  if (auto q = parse::qgmr_text(a)) (void)parse::compact_version(*q, a);
  (void)parse::iccid(a);
  (void)parse::operator_code_from_cimi(a);
  (void)parse::cgreg_registered(a);
  (void)parse::qnwinfo_band(a);
  (void)parse::qnwinfo_generation(a);
  (void)parse::qnwinfo_operator(a);
  (void)parse::qcsq(a);
  (void)parse::csq(a);
  (void)parse::first_quoted(a);
  (void)parse::qicsgp_apn_field(a);
  (void)parse::qlts(a);
  (void)parse::cclk(a);
  (void)parse::qntp_code(a);
  (void)parse::qnetdevctl_context(a);
  const std::array<std::string_view, 3> table{"23415", "23410", "23420"};
  (void)parse::cpol_lists(a, table);
  (void)safe_quoted_argument(a);
  return 0;
}
