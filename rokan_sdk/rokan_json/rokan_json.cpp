/*
 * Reads and changes cJSON trees through dotted key paths, and turns trees into text and back. Each
 * call first splits its path into keys held in a private copy. Reads then walk the tree without
 * altering it, while writes first create the missing parent objects and afterwards add or replace
 * the leaf. Items returned by the path getters still belong to the tree. Scalar writes share one
 * routine that takes over the new item at once, whereas attaching a whole object or array leaves
 * it with the caller until it is in the tree.
 */
#include "rokan_json.h"

#include <cstring>
#include <string_view>

#include "rokan_stddef.h"

namespace {

// Splits a path into its parent keys and leaf; false for an invalid path.
class KeyPath {
 public:
  // Cuts a copy of the path in place: every dot becomes a terminator and keys_ points at the start
  // of each key. "status.sd_usage" gives two keys, at offsets 0 and 7. valid_ is set only after
  // the whole loop, so each early return leaves the path invalid. Check valid() before leaf(),
  // which needs at least one key.
  explicit KeyPath(const char* path) {
    if (path == nullptr) return;
    // Reads at most 128 bytes, so an overlong path shows up as 128 and is refused without a scan
    // to its end.
    const size_t len = strnlen(path, ROKAN_JSON_PATH_MAX + 1);
    if (len == 0 || len > ROKAN_JSON_PATH_MAX) return;
    memcpy(buf_, path, len);
    buf_[len] = '\0';
    // Every key must be non-empty: "a..b", ".a" and "a." are malformed.
    for (size_t i = 0; i <= len; ++i) {
      // The index runs up to len itself, so the final NUL closes the last key; for "a." it meets i
      // == start_ == 2 and refuses the path.
      if (buf_[i] == '.' || buf_[i] == '\0') {
        if (i == start_) return;
        if (count_ == kMaxKeys) return;
        keys_[count_++] = buf_ + start_;
        buf_[i] = '\0';
        start_ = i + 1;
      }
    }
    valid_ = true;
  }
  bool valid() const { return valid_; }
  size_t count() const { return count_; }
  const char* key(size_t i) const { return keys_[i]; }
  const char* leaf() const { return keys_[count_ - 1]; }

 private:
  // The shortest key takes one character plus a dot, so 127 characters hold at most 64 keys: 64
  // letters and 63 dots.
  static constexpr size_t kMaxKeys = ROKAN_JSON_PATH_MAX / 2 + 1;
  char buf_[ROKAN_JSON_PATH_MAX + 1] = {};
  // These point into this object's own buf_, so pass a KeyPath by reference; a copy would still
  // point into the original.
  const char* keys_[kMaxKeys] = {};
  size_t count_ = 0;
  size_t start_ = 0;
  bool valid_ = false;
};

// A scalar or array met before the last key ends the walk with nullptr, the same result as a
// missing key.
cJSON* find(const cJSON* root, const KeyPath& path) {
  const cJSON* node = root;
  for (size_t i = 0; i < path.count(); ++i) {
    if (!cJSON_IsObject(node)) return nullptr;
    node = cJSON_GetObjectItemCaseSensitive(node, path.key(i));
    if (node == nullptr) return nullptr;
  }
  return const_cast<cJSON*>(node);
}

// The object that holds the leaf, creating missing objects on the way.
int parent_for_set(cJSON* root, const KeyPath& path, cJSON** parent) {
  cJSON* node = root;
  // Stops one key short of the leaf; for a single key the loop does not run and root itself is the
  // parent.
  for (size_t i = 0; i + 1 < path.count(); ++i) {
    cJSON* next = cJSON_GetObjectItemCaseSensitive(node, path.key(i));
    if (next == nullptr) {
      next = cJSON_AddObjectToObject(node, path.key(i));
      if (next == nullptr) return ROKAN_ERR;
    } else if (!cJSON_IsObject(next)) {
      // Reached only among objects that were there before the call, because below a newly created
      // object every key is missing. This refusal therefore leaves the tree unchanged.
      ROKAN_LOGE("json path crosses a non-object at key %s", path.key(i));
      return ROKAN_ERR;
    }
    node = next;
  }
  *parent = node;
  return ROKAN_OK;
}

using KindCheck = cJSON_bool (*)(const cJSON*);

// Puts `fresh` at the path. An existing leaf is replaced only when `same_kind` accepts
// it. `fresh` is freed on every failure.
int put(cJSON* root, const char* path_text, cJSON* fresh, KindCheck same_kind) {
  KeyPath path(path_text);
  // cJSON_Delete accepts null, so a failed cJSON_Create call needs no branch of its own.
  if (root == nullptr || !cJSON_IsObject(root) || !path.valid() || fresh == nullptr) {
    cJSON_Delete(fresh);
    return ROKAN_ERR_PARAM;
  }
  cJSON* parent = nullptr;
  if (parent_for_set(root, path, &parent) != ROKAN_OK) {
    cJSON_Delete(fresh);
    return ROKAN_ERR;
  }
  cJSON* old = cJSON_GetObjectItemCaseSensitive(parent, path.leaf());
  if (old == nullptr) {
    if (!cJSON_AddItemToObject(parent, path.leaf(), fresh)) {
      cJSON_Delete(fresh);
      return ROKAN_ERR;
    }
    return ROKAN_OK;
  }
  // The kind is tested first, so a refused leaf stays in place. A successful replacement frees the
  // old item, and pointers to it from earlier getters must not be used again.
  if (!same_kind(old) || !cJSON_ReplaceItemInObjectCaseSensitive(parent, path.leaf(), fresh)) {
    cJSON_Delete(fresh);
    return ROKAN_ERR;
  }
  return ROKAN_OK;
}

// Gives nullptr alike for a null root, a bad path and an absent item. The cJSON_Is... checks
// return false for null, so the getters test the kind directly.
cJSON* lookup(const cJSON* root, const char* path_text) {
  KeyPath path(path_text);
  if (root == nullptr || !path.valid()) return nullptr;
  return find(root, path);
}

cJSON_bool is_container(const cJSON* item) { return cJSON_IsObject(item) || cJSON_IsArray(item); }

}  // namespace

cJSON* rokan_json_parse(const char* payload, size_t length) {
  if (payload == nullptr || length == 0) return nullptr;
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(payload, length, &end, false);
  if (root == nullptr) return nullptr;
  // One document only: what follows it inside the length may be blanks, nothing else.
  const char* limit = payload + length;
  while (end != nullptr && end < limit && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n' || *end == '\0')) ++end;
  // For {"a":1} followed by a blank and x, end moves from offset 7 to 8 and stops short of the
  // limit 9, so the tree is freed and refused.
  if (end == nullptr || end != limit) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

int rokan_json_to_string(const cJSON* root, char* buffer, size_t size) {
  ret_val_if_fail(root != nullptr && buffer != nullptr && size > 0, ROKAN_ERR);
  char* text = cJSON_PrintUnformatted(root);
  if (text == nullptr) return ROKAN_ERR;
  const size_t len = strlen(text);
  int result = ROKAN_ERR;
  // The terminator needs room too: ten characters require size 11. When the text does not fit,
  // buffer is left untouched.
  if (len < size) {
    memcpy(buffer, text, len + 1);
    result = static_cast<int>(len);
  }
  cJSON_free(text);
  return result;
}

cJSON* rokan_json_get_obj(const cJSON* root, const char* path) { return lookup(root, path); }

cJSON* rokan_json_get_object(const cJSON* root, const char* path) {
  cJSON* item = lookup(root, path);
  return cJSON_IsObject(item) ? item : nullptr;
}

cJSON* rokan_json_get_array(const cJSON* root, const char* path) {
  cJSON* item = lookup(root, path);
  return cJSON_IsArray(item) ? item : nullptr;
}

// Accepts fractional numbers and drops the fraction, so 2.9 reads as 2. On failure *value keeps
// its old content.
int rokan_json_get_int(const cJSON* root, const char* path, int* value) {
  if (value == nullptr) return ROKAN_ERR_PARAM;
  const cJSON* item = lookup(root, path);
  if (!cJSON_IsNumber(item)) return ROKAN_ERR;
  *value = item->valueint;  // cJSON saturates out-of-range doubles into valueint
  return ROKAN_OK;
}

int rokan_json_get_double(const cJSON* root, const char* path, double* value) {
  if (value == nullptr) return ROKAN_ERR_PARAM;
  const cJSON* item = lookup(root, path);
  if (!cJSON_IsNumber(item)) return ROKAN_ERR;
  *value = item->valuedouble;
  return ROKAN_OK;
}

int rokan_json_get_bool(const cJSON* root, const char* path, bool* value) {
  if (value == nullptr) return ROKAN_ERR_PARAM;
  const cJSON* item = lookup(root, path);
  if (!cJSON_IsBool(item)) return ROKAN_ERR;
  *value = cJSON_IsTrue(item) != 0;
  return ROKAN_OK;
}

int rokan_json_get_string(const cJSON* root, const char* path, char* out, size_t size) {
  if (out == nullptr || size == 0) return ROKAN_ERR_PARAM;
  // Emptied before the lookup, so that a failure leaves an empty string and not stale text.
  out[0] = '\0';
  const cJSON* item = lookup(root, path);
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return ROKAN_ERR;
  const size_t len = strlen(item->valuestring);
  if (len >= size) return ROKAN_ERR;
  memcpy(out, item->valuestring, len + 1);
  return ROKAN_OK;
}

// cJSON has a single number kind, so an int may replace a double and the other way round.
int rokan_json_set_int(cJSON* root, const char* path, int value) {
  return put(root, path, cJSON_CreateNumber(value), cJSON_IsNumber);
}

int rokan_json_set_double(cJSON* root, const char* path, double value) {
  return put(root, path, cJSON_CreateNumber(value), cJSON_IsNumber);
}

int rokan_json_set_bool(cJSON* root, const char* path, bool value) {
  return put(root, path, cJSON_CreateBool(value), cJSON_IsBool);
}

int rokan_json_set_string(cJSON* root, const char* path, const char* value) {
  if (value == nullptr) return ROKAN_ERR_PARAM;
  return put(root, path, cJSON_CreateString(value), cJSON_IsString);
}

int rokan_json_set_obj(cJSON* root, const char* path, cJSON* value) {
  // A set next or prev means `value` already sits in some list, and attaching it again would
  // tangle the two.
  if (!is_container(value) || value->next != nullptr || value->prev != nullptr) return ROKAN_ERR_PARAM;
  // Unlike the scalar setters, the caller keeps `value` (and must free it) on failure.
  KeyPath key(path);
  if (root == nullptr || !cJSON_IsObject(root) || !key.valid()) return ROKAN_ERR_PARAM;
  cJSON* parent = nullptr;
  if (parent_for_set(root, key, &parent) != ROKAN_OK) return ROKAN_ERR;
  cJSON* old = cJSON_GetObjectItemCaseSensitive(parent, key.leaf());
  if (old == nullptr) return cJSON_AddItemToObject(parent, key.leaf(), value) ? ROKAN_OK : ROKAN_ERR;
  if (old == value) return ROKAN_OK;
  // The second test is needed for an array meeting a string: neither is an object, so the first
  // comparison alone would let it through.
  if (cJSON_IsObject(old) != cJSON_IsObject(value) || !is_container(old)) return ROKAN_ERR;
  return cJSON_ReplaceItemInObjectCaseSensitive(parent, key.leaf(), value) ? ROKAN_OK : ROKAN_ERR;
}

int rokan_json_get_size(const cJSON* root, const char* path) {
  const cJSON* item = lookup(root, path);
  if (!is_container(item)) return ROKAN_ERR;
  // Counts direct children only, not the entries nested below them.
  return cJSON_GetArraySize(item);
}

int rokan_json_array_get_string_array(const cJSON* root, const char* path, char* out,
                                      size_t item_size, int max_items) {
  if (out == nullptr || item_size == 0 || max_items < 0) return ROKAN_ERR_PARAM;
  const cJSON* array = lookup(root, path);
  if (!cJSON_IsArray(array)) return ROKAN_ERR;
  int count = 0;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, array) {
    if (count == max_items) break;
    // Skipped entries use up no row: ["a",5,"b"] fills rows 0 and 1, so a row number need not
    // equal the array index. `out` must have room for max_items * item_size bytes.
    if (!cJSON_IsString(entry) || entry->valuestring == nullptr) continue;
    const size_t len = strlen(entry->valuestring);
    if (len >= item_size) {
      ROKAN_LOGW("json array entry of %zu bytes skipped", len);
      continue;
    }
    memcpy(out + static_cast<size_t>(count) * item_size, entry->valuestring, len + 1);
    ++count;
  }
  return count;
}
