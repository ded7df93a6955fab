/*
 * Parses a payload as JSON, overwrites scalar values whose field names look secret, and prints the
 * result compactly for logging. masked_payload() drives the work: mask_tree() changes the cJSON
 * tree in place and asks is_secret_key() about field names; the tree and the printed text are
 * freed before returning.
 */
#include "payload_mask.h"

#include <cJSON.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

namespace rokan::session {
namespace {

constexpr std::array<std::string_view, 9> kSecretWords = {
    "password", "passwd", "pwd", "secret", "token", "key", "credential", "private", "auth",
};

void mask_tree(cJSON* node, int depth) {
  if (node == nullptr || depth > 32) return;
  for (cJSON* child = node->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && is_secret_key(child->string) && !cJSON_IsObject(child) && !cJSON_IsArray(child)) {
      cJSON* masked = cJSON_CreateString("***");
      if (masked == nullptr) return;
      const std::string key = child->string;
      cJSON_ReplaceItemInObjectCaseSensitive(node, key.c_str(), masked);  // frees `child`, keeps the key
      child = masked;
      continue;
    }
    if (cJSON_IsObject(child) || cJSON_IsArray(child)) mask_tree(child, depth + 1);
  }
}

}  // namespace

// Matches substrings, so "monkey" counts as secret because it contains "key"; an empty key matches
// nothing.
bool is_secret_key(std::string_view key) {
  std::string lower(key);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold in UTF-8 text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kSecretWords.begin(), kSecretWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string masked_payload(std::string_view payload, size_t max_chars) {
  cJSON* root = cJSON_ParseWithLength(payload.data(), payload.size());
  // An empty payload ends here too and gives "<0 bytes, not JSON>".
  if (root == nullptr) return "<" + std::to_string(payload.size()) + " bytes, not JSON>";
  mask_tree(root, 0);
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (text == nullptr) return "<" + std::to_string(payload.size()) + " bytes>";
  std::string out(text);
  std::free(text);
  if (out.size() > max_chars) {
    out.resize(max_chars);
    out += "...";
  }
  return out;
}

}  // namespace rokan::session
