/*
 * Turns the provisioning messages into CBOR and back with libcbor. An answer passes through load,
 * which accepts only a single complete map with believable container lengths, and then through
 * fetch, which copies out one text value by its key and logs why one could not be had. A request
 * is built as a tree of items and written out in one go. The parsers and the generator free their
 * trees before they return, so callers keep only their own copies.
 */
#include "fleet_provisioning_serializer.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "rokan_log.h"

namespace {

struct ItemRelease {
  void operator()(cbor_item_t* item) const {
    if (item != nullptr) cbor_decref(&item);
  }
};
using Item = std::unique_ptr<cbor_item_t, ItemRelease>;

// libcbor allocates a container for its declared length before it reads one element, so a
// few bytes declaring billions of elements ask for gigabytes. Every element takes at least a
// byte (a map entry two): a declared length beyond the bytes left is refused before loading.
bool container_lengths_plausible(const uint8_t* data, size_t length) {
  struct Walk {
    size_t left = 0;
    bool plausible = true;
  } walk;
  cbor_callbacks cb = cbor_empty_callbacks;
  cb.array_start = [](void* c, size_t n) {
    auto* w = static_cast<Walk*>(c);
    // The bytes 83 01 02 declare three elements with two bytes left, so 3 > 2 refuses them.
    if (n > w->left) w->plausible = false;
  };
  cb.map_start = [](void* c, size_t n) {
    auto* w = static_cast<Walk*>(c);
    // Halving the bytes left avoids the overflow that doubling a huge n could cause. With three
    // bytes left, one entry is allowed and two are refused.
    if (n > w->left / 2) w->plausible = false;
  };
  size_t offset = 0;
  // The decoder reads one item head at a time and does not descend by itself, so containers nested
  // inside others pass through the same two checks.
  while (offset < length && walk.plausible) {
    walk.left = length - offset - 1;  // what may follow this item's first byte
    const cbor_decoder_result r = cbor_stream_decode(data + offset, length - offset, &cb, &walk);
    // Cut-off or malformed data ends the walk, and the test for zero bytes read keeps it from
    // looping for ever.
    if (r.status != CBOR_DECODER_FINISHED || r.read == 0) return false;
    offset += r.read;
  }
  return walk.plausible;
}

Item load(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return nullptr;
  if (!container_lengths_plausible(data, length)) {
    ROKAN_LOGE("Fleet provisioning response declares more elements than it holds.");
    return nullptr;
  }
  struct cbor_load_result result {};
  Item item(cbor_load(data, length, &result));
  // Bytes left over after the map are refused too. The item is already owned here, so a refused
  // one is released on return.
  if (!item || result.error.code != CBOR_ERR_NONE || result.read != length || !cbor_isa_map(item.get())) {
    ROKAN_LOGE("Fleet provisioning response is not a CBOR map.");
    return nullptr;
  }
  return item;
}

std::string_view text_of(const cbor_item_t* item) {
  return {reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item)};
}

bool fetch(const cbor_item_t* map, const char* key, char* buffer, size_t* length) {
  switch (getStringFromCbor(map, key, buffer, length)) {
    case CborStringResult::ok: return true;
    case CborStringResult::not_found: ROKAN_LOGE("Key \"%s\" not found in the response.", key); return false;
    case CborStringResult::unexpected_type: ROKAN_LOGE("Value of \"%s\" has an unexpected type.", key); return false;
    case CborStringResult::buffer_too_small:
      ROKAN_LOGE("Buffer too small for the value of \"%s\": %zu bytes with its terminator.", key, *length + 1);
      return false;
  }
  return false;
}

// A text item owned by the caller's map once added.
bool add_text(cbor_item_t* map, std::string_view key, cbor_item_t* value) {
  if (value == nullptr) return false;
  cbor_item_t* k = cbor_build_stringn(key.data(), key.size());
  if (k == nullptr) {
    cbor_decref(&value);
    return false;
  }
  // cbor_move gives up the local reference as the map takes its own, leaving the map as sole
  // owner.
  const bool ok = cbor_map_add(map, {cbor_move(k), cbor_move(value)});
  if (!ok) {
    cbor_decref(&k);
    cbor_decref(&value);
  }
  return ok;
}

}  // namespace

CborStringResult getStringFromCbor(const cbor_item_t* map, const char* key, char* buffer, size_t* length) {
  if (map == nullptr || key == nullptr || buffer == nullptr || length == nullptr || !cbor_isa_map(map))
    return CborStringResult::not_found;
  const size_t n = cbor_map_size(map);
  const struct cbor_pair* pairs = cbor_map_handle(map);
  for (size_t i = 0; i < n; ++i) {
    const cbor_item_t* k = pairs[i].key;
    // Keys of another type or sent in chunks are skipped. The first match decides: a wrong value
    // type there ends the search, and a later duplicate is not looked at.
    if (!cbor_isa_string(k) || !cbor_string_is_definite(k) || text_of(k) != key) continue;
    const cbor_item_t* v = pairs[i].value;
    if (!cbor_isa_string(v) || !cbor_string_is_definite(v)) return CborStringResult::unexpected_type;
    const std::string_view text = text_of(v);
    // The terminator needs a byte as well: 64 characters fit a buffer of 65, while 65 do not. The
    // buffer is left untouched when the text does not fit.
    if (text.size() >= *length) {
      *length = text.size();
      return CborStringResult::buffer_too_small;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *length = text.size();
    return CborStringResult::ok;
  }
  return CborStringResult::not_found;
}

bool generateRegisterThingRequest(uint8_t* buffer, size_t buffer_length, const char* ownership_token,
                                  size_t ownership_token_length, const char* imei, size_t imei_length,
                                  size_t* out_length) {
  if (buffer == nullptr || ownership_token == nullptr || imei == nullptr || out_length == nullptr) return false;
  // A definite map takes no more pairs than declared here, so a new field needs a larger count.
  Item root(cbor_new_definite_map(2));
  cbor_item_t* params = cbor_new_definite_map(1);
  bool ok = root && params != nullptr;
  if (ok) {
    ok = add_text(params, "IMEI", cbor_build_stringn(imei, imei_length));
    ok = ok && add_text(root.get(), "certificateOwnershipToken", cbor_build_stringn(ownership_token, ownership_token_length));
    if (ok) {
      ok = add_text(root.get(), "parameters", params);
      params = nullptr;  // owned by the root, or released by add_text
    }
  }
  if (params != nullptr) cbor_decref(&params);
  // cbor_serialize returns 0 when the buffer is too small, so this and a failed build end in the
  // same branch.
  const size_t n = ok ? cbor_serialize(root.get(), buffer, buffer_length) : 0;
  if (n == 0) {
    ROKAN_LOGE("Cannot fit RegisterThing request payload into buffer.");
    return false;
  }
  *out_length = n;
  return true;
}

bool parseKeyCertResponse(const uint8_t* response, size_t length, char* certificate, size_t* certificate_length,
                          char* certificate_id, size_t* certificate_id_length, char* private_key,
                          size_t* private_key_length, char* ownership_token, size_t* ownership_token_length) {
  Item map = load(response, length);
  // The lookups stop at the first failure, which leaves the later buffers and lengths as they came
  // in.
  return map && fetch(map.get(), "certificatePem", certificate, certificate_length) &&
         fetch(map.get(), "certificateId", certificate_id, certificate_id_length) &&
         fetch(map.get(), "privateKey", private_key, private_key_length) &&
         fetch(map.get(), "certificateOwnershipToken", ownership_token, ownership_token_length);
}

bool parseRegisterThingResponse(const uint8_t* response, size_t length, char* thing_name, size_t* thing_name_length) {
  Item map = load(response, length);
  return map && fetch(map.get(), "thingName", thing_name, thing_name_length);
}
