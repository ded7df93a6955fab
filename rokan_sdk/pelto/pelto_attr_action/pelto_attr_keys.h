// The cloud attribute keys (JSON type and the camera-table slots behind each) and the
// operations on them for an explicit camera table. The SDK's pelto_* functions run them
// on the registered table; the HTTPS report path runs them on the application's own.
#pragma once

#include <span>

#include "pelto_attr_action.h"

namespace pelto::attr {

enum class Kind { Number, String };

struct Key {
  const char* name;
  Kind kind;
  bool reported;    // part of "camera_settings"
  bool https_only;  // known to the HTTPS path only
  RokanIntSet RokanRegisterCameraInfo::*int_set = nullptr;
  RokanIntGet RokanRegisterCameraInfo::*int_get = nullptr;
  RokanStrSet RokanRegisterCameraInfo::*str_set = nullptr;
  RokanStrGet RokanRegisterCameraInfo::*str_get = nullptr;
};

enum class Path { Mqtt, Https };

// Reported keys first, in the order of "camera_settings", then the settable-only ones.
std::span<const Key> keys();
const Key* find_key(const char* name, Path path);

int check(const cJSON* item, int strict, Path path);
int manage(const RokanRegisterCameraInfo& camera, cJSON* result, const cJSON* item, int apply, Path path);
int pack_settings(const RokanRegisterCameraInfo& camera, cJSON* object);
// `fw_version` NULL: the key is left out.
int pack_status(const RokanRegisterCameraInfo& camera, const char* fw_version, cJSON* object);

}  // namespace pelto::attr
