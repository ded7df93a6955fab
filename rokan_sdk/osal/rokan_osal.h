// The SDK's operating-system layer: mutex "lockers", detached threads and condition
// variables behind C-style handles. Failures are logged with the failed condition.
#pragma once

#include <cstdint>

struct rokan_locker_s;
struct rokan_cond_s;
using rokan_locker_t = rokan_locker_s*;
using rokan_cond_t = rokan_cond_s*;
using rokan_thread_t = unsigned long;

struct RokanTask {
  void* (*entry)(void* arg);
  void* arg;
  uint32_t stack_size;      // carried, not applied
  rokan_thread_t* handle;   // where the thread handle is written (may be NULL)
  const char* name;
  int priority;             // carried, not applied
};

// A new mutex, returned locked when `locked` is non-NULL; NULL on failure.
rokan_locker_t rokan_locker_create(const void* locked);
int rokan_locker_lock(rokan_locker_t l);    // pthread result, or -6 for NULL
int rokan_locker_unlock(rokan_locker_t l);
void rokan_locker_destroy(rokan_locker_t l);

// A detached thread running task->entry(task->arg); 0 or -1.
int rokan_thread_create(const RokanTask* task);

rokan_cond_t rokan_cond_create();
int rokan_cond_signal(rokan_cond_t c);                    // -6 for NULL
int rokan_cond_wait(rokan_cond_t c, rokan_locker_t l);    // -6 for NULL
void rokan_cond_destroy(rokan_cond_t c);
