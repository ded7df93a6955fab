// Names the calling thread for ps and the runner's per-thread CPU split. The kernel keeps
// 15 characters; a longer name is cut rather than refused.
#pragma once

#include <pthread.h>

#include <cstring>

namespace rk::remote {

inline void name_this_thread(const char* name) {
  char shortened[16] = {};
  std::memcpy(shortened, name, strnlen(name, sizeof shortened - 1));
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace rk::remote
