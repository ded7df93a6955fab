/*
 * Implements a ring on two indices under the queue's mutex: enqueue copies a message into the slot
 * at tail, and dequeue moves the payload out of the slot at head. Equal indices mean empty, which
 * is why one slot stays unused. mqtt_message_queue_init must run before the first enqueue.
 */
#include "pelto_msg_queue.h"

#include <cstring>
#include <new>

#include "rokan_stddef.h"

namespace {

// Names are cut to 127 bytes, so the terminator fits.
void copy_name(char* dst, const char* src) {
  const size_t n = strnlen(src, MQTT_MESSAGE_NAME_SIZE - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int mqtt_message_queue_init(mqtt_message_queue* queue) {
  if (queue == nullptr) return -1;
  std::lock_guard<std::mutex> l(queue->lock);
  for (auto& s : queue->slots) {
    s.name[0] = '\0';
    s.payload.reset();
    s.length = 0;
  }
  queue->head = 0;
  queue->tail = 0;
  return 0;
}

int mqtt_message_enqueue(mqtt_message_queue* queue, const char* name, const char* payload, int length) {
  if (queue == nullptr || name == nullptr || payload == nullptr || length < 0) {
    ROKAN_LOGE("input param is NULL \n");
    return -1;
  }
  std::lock_guard<std::mutex> l(queue->lock);
  const int next = (queue->tail + 1) % MQTT_MESSAGE_QUEUE_SLOTS;
  // With head 0 and tail 19, next wraps to 0 and the ring is full.
  if (next == queue->head) {
    ROKAN_LOGE("Queue is full\n");
    return -3;
  }
  // Allocated before the slot is touched, so a failure leaves the queue unchanged.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!copy) {
    ROKAN_LOGE("malloc failed \n");
    return -4;
  }
  std::memcpy(copy.get(), payload, static_cast<size_t>(length));
  copy[static_cast<size_t>(length)] = '\0';
  mqtt_message_slot& s = queue->slots[queue->tail];
  copy_name(s.name, name);
  s.payload = std::move(copy);
  s.length = length;
  queue->tail = next;
  return 0;
}

int mqtt_message_dequeue(mqtt_message_queue* queue, mqtt_message_out* out) {
  if (queue == nullptr || out == nullptr) return -1;
  std::lock_guard<std::mutex> l(queue->lock);
  if (queue->head == queue->tail) return -1;
  mqtt_message_slot& s = queue->slots[queue->head];
  copy_name(out->name, s.name);
  out->payload = std::move(s.payload);
  out->length = s.length;
  s.name[0] = '\0';
  s.length = 0;
  queue->head = (queue->head + 1) % MQTT_MESSAGE_QUEUE_SLOTS;
  return 0;
}

int mqtt_message_queue_count(mqtt_message_queue* queue) {
  if (queue == nullptr) return 0;
  std::lock_guard<std::mutex> l(queue->lock);
  // Adding the slot count keeps a wrapped difference positive: tail 2 and head 18 give 4.
  return (queue->tail - queue->head + MQTT_MESSAGE_QUEUE_SLOTS) % MQTT_MESSAGE_QUEUE_SLOTS;
}
