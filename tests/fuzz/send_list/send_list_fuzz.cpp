// The send list on the card: the tail read back from the file and the last-sent name from
// the statistics block, both possibly damaged; and the records and names they turn into.
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_send_list.h"

using namespace rk::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  const std::string last_sent = in.piece();
  const std::string full_path = in.piece();
  const std::string file_name = in.piece();
  const auto tail = rk::fuzz::text_of(in.rest());
  const UnsentRecords unsent = select_unsent(tail, last_sent);
  for (const auto& r : unsent.records) {
    if (!valid_record(r)) std::abort();  // malformed records are refused, never handed on
    if (auto p = batch_record_to_path(r)) (void)p->size();
    (void)batch_record_kind(r);
  }
  (void)valid_record_name(file_name);
  (void)video_location(full_path, file_name);
  for (int kind = 0; kind < 4; ++kind) {
    if (auto rec = build_send_record(full_path, file_name, kind)) {
      // A built record reads back as exactly one record.
      if (select_unsent(*rec, "").records.size() != 1) std::abort();
    }
  }
  (void)send_list_size_ok(static_cast<int64_t>(size) - 7);
  return 0;
}
