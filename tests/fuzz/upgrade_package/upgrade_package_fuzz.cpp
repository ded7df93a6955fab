// What an upgrade package brings from outside before anything is installed: the CFG
// description at its fixed offsets with the version rules over its texts, the MCU version
// text, and the ZIP central directory with the entry-name checks.
#include <cstdlib>

#include "fuzz_input.h"
#include "rk_upgrade_archive.h"
#include "rk_upgrade_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  switch (in.byte() % 3) {
    case 0: {
      const auto bytes = in.rest();
      if (auto cfg = rk::upgrade::parse_cfg(bytes)) {
        if (bytes.size() < rk::upgrade::kCfgMinSize) std::abort();
        if (cfg->src_b64.size() > rk::upgrade::kCfgVersionWidth || cfg->dst_b64.size() > rk::upgrade::kCfgVersionWidth)
          std::abort();
        (void)rk::upgrade::dsp_rules(*cfg, "V1.0.0");
        if (auto local = rk::upgrade::parse_mcu_version(cfg->src)) {
          if (auto dst = rk::upgrade::parse_mcu_version(cfg->dst)) (void)rk::upgrade::mcu_rules(*cfg, *local, *local, *dst);
        }
      }
      break;
    }
    case 1: {
      const std::string text = in.piece();
      int kind = 0, main_version = 0, sub_version = 0;
      (void)rk_mcu_ver_string_extract(text.c_str(), &kind, &main_version, &sub_version);
      (void)rk::upgrade::parse_mcu_version(text);
      break;
    }
    default: {
      const uint64_t offset = in.byte();
      if (auto names = rk::upgrade::zip_entry_names(in.rest(), offset)) {
        for (const auto& n : *names) {
          const bool escapes = n.starts_with("/") || n == ".." || n.starts_with("../") || n.ends_with("/..") ||
                               n.find("/../") != std::string::npos;
          if (rk::upgrade::zip_entry_is_safe(n) && escapes) std::abort();
          (void)rk::upgrade::is_plain_file_name(n);
        }
      }
      break;
    }
  }
  return 0;
}
