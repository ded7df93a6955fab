// Named access to the fields of the persisted blocks, driven by one table per layout: the
// show functions, the bench tool and its JSON output all read these tables, and the
// tables take their offsets from the structs (rk_param_layout.h), so a field has exactly
// one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rk_edition.h"

namespace rk::param {

enum class FieldKind { u8, s8, u16, u32, s32, text, magic };

// Extra rule on a text value.
enum class TextRule { any, digits6_or_empty };

struct Field {
  std::string_view name;
  size_t offset;
  size_t width;
  FieldKind kind;
  int64_t min = 0;
  int64_t max = 0;
  bool secret = false;    // shown masked
  bool computed = false;  // header and checksum: written by the save, never set by hand
  TextRule rule = TextRule::any;
};

enum class BlockKind { param, stats };

struct Layout {
  std::string_view name;  // "trailcam-mqtt parameters", ...
  size_t size;
  std::span<const Field> fields;
};

const Layout& layout_for(Edition edition, BlockKind block);

const Field* find_field(const Layout& layout, std::string_view name);

// Value of a field as text (numbers in decimal, texts up to their terminator). Secrets
// are replaced by "******" when mask is set and the field is not empty.
std::string field_text(const Field& f, std::span<const uint8_t> block, bool mask);
// Numeric value (texts: nullopt).
std::optional<int64_t> field_number(const Field& f, std::span<const uint8_t> block);

// Sets a field from text. On refusal the block is unchanged and *why says why.
bool set_field(const Field& f, std::span<uint8_t> block, std::string_view value, std::string* why);

// Writes a NUL into the last byte of every text field that lacks a terminator, so that a
// damaged block read from a file can never lead a reader past a field. Returns how many
// fields were cut.
size_t terminate_texts(const Layout& layout, std::span<uint8_t> block);

// "Name=value" lines of every field.
std::string show_lines(const Layout& layout, std::span<const uint8_t> block, bool mask);
// One JSON object keyed by field name (numbers as numbers, texts as strings).
std::string show_json(const Layout& layout, std::span<const uint8_t> block, bool mask);

inline constexpr std::string_view kMask = "******";

}  // namespace rk::param
