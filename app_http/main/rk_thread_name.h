// Threads of this program carry names (ps, gdb, the crash report show them).
#pragma once

#include <pthread.h>

#include <string>
#include <thread>

namespace rk::http {

// Starts a detached, named thread; false when it could not be created.
template <typename F>
bool start_named_thread(const char* name, F&& body) {
  try {
    std::thread t([name, body = std::forward<F>(body)]() mutable {
      pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
      body();
    });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

// Names the calling thread.
inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str()); }

}  // namespace rk::http
