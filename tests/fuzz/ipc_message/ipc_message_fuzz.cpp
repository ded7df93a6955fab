// What the recorder sends: bus message bodies from the queue, and the file records and
// capture lists it leaves in the shared cache. Every field is checked before use.
#include <cstdlib>

#include "fuzz_input.h"
#include "ipc_message.h"
#include "rk_file_record.h"

using namespace rk::ipc;
using namespace rk::recorder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto msg = decode_body(in)) {
    const std::string_view token = msg->sender_token();
    if (token.size() >= kIpcTokenField) std::abort();
    (void)payload_key(token, msg->id, msg->priv);
    (void)ipc_token_key(token);
    // What was decoded encodes back to the same body.
    const auto again = encode_body(*msg);
    const auto back = decode_body(again);
    if (!back || back->id != msg->id || back->priv != msg->priv || back->sender_token() != token) std::abort();
  }
  (void)ipc_name_valid(rk::fuzz::text_of(in));
  const std::string path = file_record_path(in);
  if (path.size() >= kFileRecordPathSize) std::abort();
  const auto paths = capture_list_paths(in);
  if (paths.size() > kCaptureListMax) std::abort();
  for (const auto& p : paths) {
    // Empty stands for an unusable record; positions pair thumbnails with files.
    if ((!p.empty() && p.front() != '/') || p.size() >= kFileRecordPathSize) std::abort();
  }
  return 0;
}
