/*
 * Implements the SDK's locks, condition variables and threads on pthreads, handing out
 * heap-allocated wrappers as opaque handles. A handle belongs to the caller from create until
 * destroy and must not be used after that. A condition wait combines the two kinds of handle,
 * while threads are detached and leave nothing to free.
 */
#include "rokan_osal.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "rokan_stddef.h"

struct rokan_locker_s {
  pthread_mutex_t m;
};
struct rokan_cond_s {
  pthread_cond_t c;
};

rokan_locker_t rokan_locker_create(const void* locked) {
  auto* l = new (std::nothrow) rokan_locker_s;
  ret_val_if_fail(l != nullptr, nullptr);
  const int r = pthread_mutex_init(&l->m, nullptr);
  if (r != 0) {
    ROKAN_LOGE("pthread_mutex_init error %d", r);
    delete l;
    return nullptr;
  }
  // Only the pointer's null test matters, `locked` is never dereferenced; the creating thread then
  // owns the mutex and has to be the one that unlocks it.
  if (locked != nullptr) pthread_mutex_lock(&l->m);
  return l;
}

int rokan_locker_lock(rokan_locker_t l) {
  ret_val_if_fail(l != nullptr, ROKAN_ERR_NOLOCK);
  return pthread_mutex_lock(&l->m);
}

int rokan_locker_unlock(rokan_locker_t l) {
  ret_val_if_fail(l != nullptr, ROKAN_ERR_NOLOCK);
  return pthread_mutex_unlock(&l->m);
}

void rokan_locker_destroy(rokan_locker_t l) {
  if (l == nullptr) return;
  pthread_mutex_destroy(&l->m);
  delete l;
}

int rokan_thread_create(const RokanTask* task) {
  ret_val_if_fail(task != nullptr && task->entry != nullptr, ROKAN_ERR);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A detached thread releases its resources when the entry returns, so the handle must not be
  // passed to pthread_join.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  const int r = pthread_create(&tid, &attr, task->entry, task->arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    ROKAN_LOGE("pthread_create error %d", r);
    return ROKAN_ERR;
  }
  // Named after its task, so it can be told apart from the program's other threads.
  if (task->name != nullptr) {
    char name[16] = {};
    // Linux allows 15 characters plus the terminator and rejects longer names, so
    // "rokan_mqtt_monitor" is cut to "rokan_mqtt_moni".
    std::snprintf(name, sizeof name, "%s", task->name);
    pthread_setname_np(tid, name);
  }
  if (task->handle != nullptr) *task->handle = static_cast<rokan_thread_t>(tid);
  return ROKAN_OK;
}

rokan_cond_t rokan_cond_create() {
  auto* c = new (std::nothrow) rokan_cond_s;
  ret_val_if_fail(c != nullptr, nullptr);
  if (pthread_cond_init(&c->c, nullptr) != 0) {
    delete c;
    return nullptr;
  }
  return c;
}

int rokan_cond_signal(rokan_cond_t c) {
  ret_val_if_fail(c != nullptr, ROKAN_ERR_NOLOCK);
  return pthread_cond_signal(&c->c);
}

int rokan_cond_wait(rokan_cond_t c, rokan_locker_t l) {
  ret_val_if_fail(c != nullptr && l != nullptr, ROKAN_ERR_NOLOCK);
  // The caller must hold `l`; it is released while waiting and held again on return. Wakeups can
  // be spurious, so retest the awaited condition in a loop.
  return pthread_cond_wait(&c->c, &l->m);
}

void rokan_cond_destroy(rokan_cond_t c) {
  if (c == nullptr) return;
  pthread_cond_destroy(&c->c);
  delete c;
}
