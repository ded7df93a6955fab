// Camera settings the configuration sync carries that the named layout of the customer block
// does not give a field yet: kept in its unnamed bytes at fixed offsets, read and written
// only through these helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rk_param_layout.h"

namespace rk::acm {

enum class ExtraSetting : size_t {
  VideoSize = 3,
  VideoLenth = 4,
  MultishotInterval = 7,      // "multiShotIntevel"
  PirSwitch = 14,
  DailyReportFlag = 15,       // the daily report switch
  ModularSleepDuration = 18,
  ParamChangedLocally = 24,   // sent as "modifyFlag"
  ResetRequested = 25,
};

// Where the named layout (shared with the console and the configuration file) has the field,
// the sync uses that byte.
static_assert(static_cast<size_t>(ExtraSetting::VideoSize) == offsetof(RkHttpCustomerParam, VideoSize));
static_assert(static_cast<size_t>(ExtraSetting::VideoLenth) == offsetof(RkHttpCustomerParam, VideoLenth));
static_assert(static_cast<size_t>(ExtraSetting::MultishotInterval) == offsetof(RkHttpCustomerParam, MultishotInterval));
static_assert(static_cast<size_t>(ExtraSetting::PirSwitch) == offsetof(RkHttpCustomerParam, PirSwitch));
static_assert(static_cast<size_t>(ExtraSetting::DailyReportFlag) == offsetof(RkHttpCustomerParam, DailyReportSwitch));

inline uint8_t extra_get(const RkHttpCustomerParam& p, ExtraSetting s) {
  uint8_t v = 0;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + static_cast<size_t>(s), 1);
  return v;
}
inline void extra_set(RkHttpCustomerParam& p, ExtraSetting s, uint8_t v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&p) + static_cast<size_t>(s), &v, 1);
}

}  // namespace rk::acm
