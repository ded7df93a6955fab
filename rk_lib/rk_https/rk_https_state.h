// Internal state shared by the pieces of the HTTPS client.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "rk_curl_https_setting.h"

namespace rk::https::detail {

struct State {
  std::mutex mutex;
  RkCurlHttpsSetting setting{};
  bool app_inited = false;
  bool global_inited = false;
  std::string default_api_address;
  ReportProviders providers;
  AttributeObjects attributes;
  AnswerHandlers handlers;
  std::function<bool()> keep_going;
  std::function<void(const UploadRecord&)> upload_observer;
  std::function<void(int64_t, int64_t)> post_observer;
};

State& state();
// Copy of the settings taken under the lock.
RkCurlHttpsSetting settings_snapshot();
bool settings_valid(const RkCurlHttpsSetting& s);
bool keep_going();

}  // namespace rk::https::detail
