// ThreadSanitizer builds only. libstdc++ 12 implements std::timed_mutex::try_lock_for with
// pthread_mutex_clocklock, which neither libtsan nor clang's TSan runtime intercepts: TSan
// then never sees the lock taken, reports its unlock as "unlock of an unlocked mutex" and
// loses the ordering the mutex gives. This definition takes precedence over glibc's and
// re-expresses the wait through pthread_mutex_timedlock, which TSan does intercept.
#define _GNU_SOURCE
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  // The same time left, measured against the real-time clock timedlock waits on.
  struct timespec now_clock, now_real;
  clock_gettime(clock, &now_clock);
  clock_gettime(CLOCK_REALTIME, &now_real);
  long long left_ns = (long long)(deadline->tv_sec - now_clock.tv_sec) * 1000000000LL + (deadline->tv_nsec - now_clock.tv_nsec);
  if (left_ns < 0) left_ns = 0;
  long long real_ns = (long long)now_real.tv_nsec + left_ns % 1000000000LL;
  struct timespec real_deadline;
  real_deadline.tv_sec = now_real.tv_sec + (time_t)(left_ns / 1000000000LL) + (time_t)(real_ns / 1000000000LL);
  real_deadline.tv_nsec = (long)(real_ns % 1000000000LL);
  return pthread_mutex_timedlock(mutex, &real_deadline);
}
