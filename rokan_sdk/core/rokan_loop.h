// The SDK's event loop: one loop thread that sleeps in select() on a loop-back UDP wake
// socket until the next delayed action is due, fires delayed (one-shot or periodic)
// actions, and hands their work to three workers (w0loop, w1loop: level 2; w2user:
// level 1). Level-3 delayed actions run on the loop thread itself. Time comes from the
// SDK tick (the platform clock), so tests drive the loop on virtual time.
#pragma once

#include <cstddef>
#include <cstdint>

using rokan_action_fn = void (*)(void* arg);
using rokan_release_fn = void (*)(void* arg);          // delayed actions
using rokan_work_release_fn = void (*)(void** arg);    // queued work: gets &item.argument
using rokan_done_fn = void (*)(void** done_context);

constexpr int ROKAN_LOOP_TIMEOUT_CNT_MAX = 64;
constexpr int ROKAN_LOOP_WORKER_CNT_MAX = 64;
constexpr int ROKAN_LOOP_WAIT_IO_MIN_MS = 1;
constexpr int TSK_MAX = 4;
constexpr int ROKAN_LOOP_LEVEL_ON_LOOP = 3;
constexpr uint16_t ROKAN_LOOP_DEFAULT_EVENT_PORT = 5555;

struct rokan_loop_timeout {
  uint8_t level;
  void* arg;
  rokan_action_fn action;
  char name[12];
  int delay;
  int period;   // 0 = one-shot
  uint64_t due; // SDK tick, ms
};

struct rokan_work {
  uint8_t level;
  rokan_action_fn action;
  char name[12];
  void* arg;
  rokan_done_fn done;
  void* done_context;
};

// Port of the wake socket (before rokan_loop_init; 0 = any free port). Default 5555.
void rokan_loop_set_event_port(uint16_t port);

int rokan_loop_init();
// Stops the loop thread and the workers and frees the lists (tests, orderly shutdown).
void rokan_loop_deinit();

int rokan_loop_post_delayed_action(int level, int delay_ms, int period_ms, rokan_action_fn action, const char* name, void* arg);
void rokan_loop_cancel_delayed_action(int delay_ms, rokan_action_fn action, void* arg, rokan_release_fn release);
int rokan_loop_schedule_work(int level, rokan_action_fn action, const char* name, void* arg, rokan_done_fn done, void* done_context);
void rokan_loop_cancel_work_with_arg(rokan_action_fn action, void* arg, rokan_work_release_fn release);

// Makes the loop recompute its wait now (after the clock moved, for example).
void rokan_loop_wakeup();

// The wake socket: a UDP socket bound on 127.0.0.1, or -1.
int rokan_eventfd();
int rokan_event_write(int fd, const void* buffer, size_t length);

// Counters for tests and diagnostics.
uint64_t rokan_loop_wakeups_sent();
uint64_t rokan_loop_passes();
int rokan_loop_pending_timeouts();
int rokan_loop_queued_work();
