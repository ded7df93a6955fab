// The persisted parameter and statistics blocks as they come off flash or the card (a
// damaged or hostile file): shown field by field and as JSON, a field set from text, and the
// trailcam-mqtt parameter file loaded through the program's own loader.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz_input.h"
#include "rk_board_root.h"
#include "rk_param.h"
#include "rk_param_codec.h"
#include "rk_param_fields.h"

using namespace rk::param;
using rk::Edition;

namespace {

std::string g_param_file;

struct Setup {
  Setup() {
    const auto root = std::filesystem::temp_directory_path() / ("rk_fuzz_param_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "misc");
    rk::platform::set_board_root(root.string());
    g_param_file = (root / "misc" / "rkSysParm.bin").string();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  rk::fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const uint8_t field_pick = in.byte();
  const std::string value = in.piece();
  const auto bytes = in.rest();

  const Edition edition = (choice & 1) ? Edition::http : Edition::mqtt;
  const BlockKind kind = (choice & 2) ? BlockKind::stats : BlockKind::param;
  const Layout& layout = layout_for(edition, kind);
  std::vector<uint8_t> block(layout.size, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  (void)show_lines(layout, block, true);
  (void)show_json(layout, block, (choice & 4) != 0);
  if (!layout.fields.empty()) {
    const Field& f = layout.fields[field_pick % layout.fields.size()];
    const std::vector<uint8_t> before = block;
    std::string why;
    if (!set_field(f, block, value, &why) && block != before) std::abort();  // a refusal changes nothing
    (void)field_number(f, block);
    (void)field_text(f, block, false);
  }

  if (choice & 8) {
    {
      std::ofstream out(g_param_file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    RkCustomerParam p{};
    (void)rk_get_para_from_flash(0, &p);
    (void)show_lines(layout_for(Edition::mqtt, BlockKind::param), bytes_of(p), true);
  }
  return 0;
}
