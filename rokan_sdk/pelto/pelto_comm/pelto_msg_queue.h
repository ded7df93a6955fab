// The two message rings of the cloud protocol (commands received, messages to send): 20
// slots of which at most 19 are used, one mutex each. A slot owns a heap copy of its
// payload (plus a terminating NUL) until it is taken out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

inline constexpr int MQTT_MESSAGE_QUEUE_SLOTS = 20;
inline constexpr size_t MQTT_MESSAGE_NAME_SIZE = 128;

struct mqtt_message_slot {
  char name[MQTT_MESSAGE_NAME_SIZE];
  std::unique_ptr<char[]> payload;
  int length;
};

struct mqtt_message_queue {
  mqtt_message_slot slots[MQTT_MESSAGE_QUEUE_SLOTS];
  int head;
  int tail;
  std::mutex lock;
};

// A message taken out of a queue; the caller owns the payload.
struct mqtt_message_out {
  char name[MQTT_MESSAGE_NAME_SIZE];
  std::unique_ptr<char[]> payload;
  int length;
};

// Empties the queue (frees what it still holds); 0, or -1 for NULL.
int mqtt_message_queue_init(mqtt_message_queue* queue);
// 0 queued; -1 NULL argument or negative length; -3 full; -4 no memory.
int mqtt_message_enqueue(mqtt_message_queue* queue, const char* name, const char* payload, int length);
// 0 with the oldest message, -1 when empty (or NULL).
int mqtt_message_dequeue(mqtt_message_queue* queue, mqtt_message_out* out);
// Messages waiting (for diagnostics and tests).
int mqtt_message_queue_count(mqtt_message_queue* queue);
