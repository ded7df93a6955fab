/*
 * Turns key=value text into a map of settings and answers lookups from it. Both loaders only fetch
 * text and pass it to parse, which skips lines it cannot use instead of failing. A missing,
 * over-long or empty file therefore looks the same to the caller: an empty set.
 */
#include "rk_settings.h"

#include <fstream>

#include "rk_files.h"

namespace rk::settings {
namespace {

std::string_view trim(std::string_view s) {
  const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\r'; };
  while (!s.empty() && !not_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && !not_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Settings Settings::parse(std::string_view text) {
  Settings out;
  if (text.size() > kMaxSettingsBytes) return out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline is still parsed; the text then becomes empty and ends the
    // loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a". A key that appears twice keeps
    // its later value.
    out.values_.insert_or_assign(std::string(key), std::string(trim(line.substr(eq + 1))));
  }
  return out;
}

Settings Settings::load_board() {
  auto text = rk::platform::read_text_file(kProvisionFile, kMaxSettingsBytes);
  return text ? parse(*text) : Settings{};
}

Settings Settings::load_file(const std::string& real_path) {
  std::ifstream in(real_path, std::ios::binary);
  if (!in) return {};
  // One byte more than allowed is requested, so that parse sees an over-long file as too big
  // instead of accepting its cut-off beginning.
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return parse(text);
}

std::optional<std::string> Settings::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string Settings::get_or(std::string_view key, std::string_view fallback) const {
  auto v = get(key);
  // A key present with an empty value returns that empty value, not the fallback.
  return v ? *v : std::string(fallback);
}

std::optional<std::pair<AesKey, AesIv>> Settings::log_cipher() const {
  auto key_hex = get(kLogCipherKey);
  auto iv_hex = get(kLogCipherIv);
  if (!key_hex || !iv_hex) return std::nullopt;
  auto key = rk::parse_hex16(*key_hex);
  auto iv = rk::parse_hex16(*iv_hex);
  if (!key || !iv) return std::nullopt;
  return std::make_pair(*key, *iv);
}

}  // namespace rk::settings
