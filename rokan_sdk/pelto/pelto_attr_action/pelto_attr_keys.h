// The cloud attribute keys: JSON type and the camera-table slots behind each.
#pragma once

#include <span>

#include "pelto_attr_action.h"

namespace pelto::attr {

enum class Kind { Number, String };

struct Key {
  const char* name;
  Kind kind;
  bool reported;  // part of "camera_settings"
  RokanIntSet RokanRegisterCameraInfo::*int_set = nullptr;
  RokanIntGet RokanRegisterCameraInfo::*int_get = nullptr;
  RokanStrSet RokanRegisterCameraInfo::*str_set = nullptr;
  RokanStrGet RokanRegisterCameraInfo::*str_get = nullptr;
};

// Reported keys first, in the order of "camera_settings", then the settable-only ones.
std::span<const Key> keys();
const Key* find_key(const char* name);

}  // namespace pelto::attr
