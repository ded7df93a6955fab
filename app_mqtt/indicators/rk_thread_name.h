// Names the calling thread for ps/top and the crash log (the kernel keeps 15 characters).
#pragma once

#include <pthread.h>

#include <cstdio>

namespace rk::indicators {

inline void name_this_thread(const char* name) {
  char shortened[16];
  std::snprintf(shortened, sizeof shortened, "%.15s", name);
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace rk::indicators
