/*
 * Keeps one MQTT session over TLS and exposes it through free functions that forward to a single
 * MqttSession. init() connects with back-off, subscribe() registers the command topic, and a
 * monitor thread then runs service_for() in cycles to process traffic and notice a lost
 * connection. on_event() records acknowledgements and queues commands while ctx_lock_ is held;
 * deliver_commands() hands them out after its release. publish() keeps a copy of each message in
 * outgoing_ until its PUBACK, so a resumed session can send it again. Configuration comes before
 * rokan_network_init(); rokan_network_stop() ends the thread and clears the session.
 */
#include "rokan_network.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "backoff.h"
#include "mqtt_client.h"
#include "openssl_transport.h"
#include "payload_mask.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rokan_log.h"

namespace {

using rokan::mqtt::Status;
using namespace std::chrono_literals;

constexpr size_t kNetworkBufferSize = 2048;
// Limit of unacknowledged publishes: with five awaiting their PUBACK, a sixth publish() finds no
// free record and returns 1.
constexpr size_t kOutgoingRecords = 5;
constexpr size_t kQosRecords = 10;
// Doubles as the mark for "no answer yet": subscribe() stores it before sending, so a wait that
// times out is handled like a refusal by the broker.
constexpr uint8_t kSubackFailure = 0x80;
constexpr int kCheckEveryCycles = 10;
// A publish waits this long for the context at most: the monitor holds it only for short
// slices, so a longer wait means a reconnection is running, and the message would be
// refused anyway.
constexpr auto kPublishLockWait = 500ms;

// Wraps about every 49.7 days, so compare times by unsigned subtraction as service_for() does:
// from 4294967290 to 10 the difference is 16 ms.
uint32_t now_ms() { return static_cast<uint32_t>(rk::platform::clock().monotonic_ms()); }

// One outgoing QoS-1 message, owned by the session from the publish until its PUBACK,
// with its own copy of topic and payload for a resend.
struct OutgoingRecord {
  // MQTT forbids packet id 0, which leaves it usable as the mark of a free record.
  uint16_t packet_id = 0;  // 0 = free
  bool dup = false;
  std::string topic;
  std::vector<uint8_t> payload;
  void release() {
    packet_id = 0;
    dup = false;
    // Swapping with an empty temporary gives the heap memory back; clear() would normally keep the
    // capacity, and a free record would go on holding the last message's storage.
    std::string().swap(topic);
    std::vector<uint8_t>().swap(payload);
  }
};

struct IncomingCommand {
  std::vector<uint8_t> payload;
};

class MqttSession {
 public:
  ~MqttSession() { stop(); }

  // Refuses the whole configuration with -2, and keeps the old one, when a required field is empty
  // or the topic filter is invalid. The user name may stay empty. init() builds its TLS and
  // connect parameters afresh on each call, so new values reach the broker connection with the
  // next init().
  int configure(const RokanNetworkConfig& c) {
    if (c.host.empty() || c.root_ca_path.empty() || c.cert_path.empty() || c.key_path.empty() || c.client_id.empty() ||
        c.command_topic.empty() || !rokan::mqtt::valid_topic_filter(c.command_topic)) {
      ROKAN_LOGE("ret_val_if_fail: session configuration complete");
      return -2;
    }
    std::lock_guard<std::mutex> l(config_lock_);
    config_ = c;
    return 0;
  }

  int network_init();
  int publish(const char* topic, const char* payload, int length);
  int init();
  int subscribe();
  int deinit();
  void stop();

  uint16_t init_status() {
    std::lock_guard<std::mutex> l(init_status_lock_);
    return init_status_;
  }
  void set_init_status(uint16_t v);
  int state() {
    std::lock_guard<std::mutex> l(state_lock_);
    return state_;
  }
  void set_state(int v);

 private:
  // Calls the handler synchronously. When the change comes from init() or deinit(), init_lock_ or
  // deinit_lock_ is still held, so the handler must not call the same function again. ctx_lock_ is
  // not held at any of the calls.
  void notify(int cloud_state) {
    if (config_.notify_state) config_.notify_state(cloud_state);
  }
  // Creates the client over the current transport (under ctx_lock_).
  void make_client();
  // Runs the receive loop until `done` holds or the time is up, releasing the context
  // between slices; returns the last process-loop status.
  template <typename Pred>
  Status service_for(uint32_t window_ms, Pred done);
  // Waits for incoming bytes outside the context lock.
  void wait_for_input(uint32_t max_ms);
  void on_event(const rokan::mqtt::IncomingPacket& p);
  void deliver_commands();
  int resend_unacked();
  void monitor();
  void handle_connection_loss(Status st);
  // Sleeps through the clock; false when stop() interrupted it.
  bool sleep_interruptibly(uint32_t ms);

  std::mutex config_lock_;
  RokanNetworkConfig config_;

  // The five locks of the session: start, stop, the two status values, publishing.
  std::mutex init_lock_, deinit_lock_, init_status_lock_, state_lock_, publish_lock_;
  // The MQTT context, the transport and the records: used by the send path and the
  // monitor. Held per short slice only (see service_for). Order: publish_lock_, then ctx_lock_.
  std::timed_mutex ctx_lock_;
  rokan::transport::OpenSslTransport tls_;
  std::array<uint8_t, kNetworkBufferSize> rx_{};
  std::array<uint8_t, kNetworkBufferSize> tx_{};
  std::array<rokan::mqtt::OutgoingState, kQosRecords> qos_records_{};
  std::array<OutgoingRecord, kOutgoingRecords> outgoing_{};
  // Declared after tls_, the buffers and qos_records_, which make_client() hands to it, so that
  // destruction in reverse order removes the client before them.
  std::optional<rokan::mqtt::Client> client_;
  std::vector<IncomingCommand> pending_commands_;  // filled in the callback, delivered unlocked
  // Result of tls_.pending() after the last process_loop(). While it is true, wait_for_input()
  // returns at once instead of polling.
  bool tls_pending_ = false;
  uint8_t last_suback_ = kSubackFailure;
  uint16_t last_acked_id_ = 0;
  uint16_t waiting_id_ = 0;
  bool client_session_present_ = false;
  bool broker_session_present_ = false;

  uint16_t init_status_ = ROKAN_MQTT_INIT_NONE;
  int state_ = ROKAN_MQTT_STATE_NONE;

  // Nonzero means no monitor should run; network_init() starts the thread only from that value,
  // and the thread's loop ends when stop() puts it back to 1.
  std::atomic<uint8_t> monitor_stop_{1};
  std::thread monitor_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  // Guarded by stop_mutex_ and used as the condition of stop_cv_, so it ends sleeps.
  // stop_requested_ carries the same news to service_for(), which reads it between slices without
  // taking a lock.
  bool stopping_ = false;
  std::atomic<bool> stop_requested_{false};
};

// Fires the state callback on the edges only: 0 to 1 gives notify(2), 1 to 0 gives notify(4), and
// storing the same value again gives nothing. The callback runs after the lock is released, so it
// may read the status itself.
void MqttSession::set_init_status(uint16_t v) {
  ROKAN_LOGI("rokan_network_set_curr_mqtt_init_status begin flag = %d ", v);
  uint16_t old;
  {
    std::lock_guard<std::mutex> l(init_status_lock_);
    old = init_status_;
    init_status_ = v;
  }
  if (old == 0 && v == 1) notify(2);
  if (old == 1 && v == 0) notify(4);
  ROKAN_LOGI("rokan_network_set_curr_mqtt_init_status  end");
}

void MqttSession::set_state(int v) {
  ROKAN_LOGI("rokan_network_set_curr_mqtt_state begin flag = %d ", v);
  {
    std::lock_guard<std::mutex> l(state_lock_);
    state_ = v;
  }
  ROKAN_LOGI("rokan_network_set_curr_mqtt_state  end");
}

void MqttSession::make_client() {
  rokan::mqtt::ClientConfig cc;
  cc.transport = tls_.interface();
  cc.rx_buffer = rx_;
  cc.tx_buffer = tx_;
  // The array belongs to the session, not to the client, so replacing the client does not destroy
  // it; stop() resets it.
  cc.outgoing = qos_records_;
  cc.clock = now_ms;
  cc.on_event = [this](rokan::mqtt::Client&, const rokan::mqtt::IncomingPacket& p) { on_event(p); };
  cc.send_timeout_ms = config_.io_timeout_ms;
  cc.recv_packet_timeout_ms = config_.io_timeout_ms;
  client_.emplace(cc);
  // Acknowledgement ids belong to one connection: the new client counts from 1 again.
  last_acked_id_ = 0;
}

// Runs inside the client's process_loop(), which service_for() calls with ctx_lock_ held. It
// therefore touches the shared fields without locking, and must neither lock ctx_lock_ itself nor
// call a user handler that could end up in publish().
void MqttSession::on_event(const rokan::mqtt::IncomingPacket& p) {
  using rokan::mqtt::PacketType;
  switch (p.type) {
    case PacketType::publish: {
      const std::string_view topic = p.publish.topic;
      if (topic == config_.command_topic) {
        ROKAN_LOGI("Incoming Publish Topic Name: %.*s matches subscribed topic.\nIncoming Publish message Packet Id is %u.\nIncoming Publish Message length: %u.\n\n",
                   static_cast<int>(topic.size()), topic.data(), p.packet_id, static_cast<unsigned>(p.publish.payload.size()));
        if (rokan_log_enabled(ROKAN_LOG_DEBUG)) {
          const std::string body = rokan::session::masked_payload(
              std::string_view(reinterpret_cast<const char*>(p.publish.payload.data()), p.publish.payload.size()));
          ROKAN_LOGD("Incoming Publish Message : %s.", body.c_str());
        }
        // Copied because delivery happens after this callback has returned and the lock is
        // released, when the packet's data may no longer be there.
        pending_commands_.push_back({std::vector<uint8_t>(p.publish.payload.begin(), p.publish.payload.end())});
      } else {
        ROKAN_LOGI("Incoming Publish Topic Name: %.*s does not match subscribed topic.", static_cast<int>(topic.size()), topic.data());
      }
      break;
    }
    case PacketType::puback:
      for (auto& r : outgoing_) {
        if (r.packet_id == p.packet_id) {
          r.release();
          ROKAN_LOGI("Cleaned up outgoing publish packet with packet id %u.\n\n", p.packet_id);
        }
      }
      last_acked_id_ = p.packet_id;
      break;
    case PacketType::suback:
      // subscribe() sends a single filter, so the first code is the one that counts; a SUBACK
      // without any code is taken as a failure.
      last_suback_ = p.suback_codes.empty() ? kSubackFailure : p.suback_codes[0];
      if (last_suback_ != kSubackFailure) {
        ROKAN_LOGI("Subscribed to the topic %.*s. with maximum QoS %u.\n\n", static_cast<int>(config_.command_topic.size()),
                   config_.command_topic.data(), last_suback_);
      }
      last_acked_id_ = p.packet_id;
      break;
    case PacketType::unsuback:
      ROKAN_LOGI("Unsubscribed from the topic %.*s.\n\n", static_cast<int>(config_.command_topic.size()), config_.command_topic.data());
      last_acked_id_ = p.packet_id;
      break;
    case PacketType::pingresp:
      ROKAN_LOGW("PINGRESP should not be handled by the application callback when using MQTT_ProcessLoop.\n\n");
      break;
    default:
      // Shifted back to the high four bits, where a fixed header carries the type: pubrec (5)
      // prints as 50.
      ROKAN_LOGE("Unknown packet type received:(%02x).\n\n", static_cast<unsigned>(p.type) << 4);
      break;
  }
}

// Swaps the queue out under the lock and calls the handler without it, so a handler may publish a
// reply; publish() needs the same non-recursive lock. Without a handler the batch is discarded.
void MqttSession::deliver_commands() {
  std::vector<IncomingCommand> batch;
  {
    std::lock_guard<std::timed_mutex> l(ctx_lock_);
    batch.swap(pending_commands_);
  }
  for (auto& c : batch) {
    if (!config_.on_command) continue;
    // The protocol layer expects a terminated text; the copy carries one past the length.
    const int len = static_cast<int>(c.payload.size());
    // `len` was taken before the zero is added and does not count it: a 5-byte body gives len 5
    // and a 6-byte buffer. An empty body still gives a valid pointer, to a lone zero.
    c.payload.push_back(0);
    config_.on_command(reinterpret_cast<const char*>(c.payload.data()), len, 0);
  }
}

void MqttSession::wait_for_input(uint32_t max_ms) {
  int fd = -1;
  {
    std::lock_guard<std::timed_mutex> l(ctx_lock_);
    // Data that OpenSSL has already read from the socket does not make poll() report it ready, so
    // polling with tls_pending_ set could sleep on top of a waiting packet.
    if (tls_pending_ || !client_ || client_->connection_status() != rokan::mqtt::ConnectionStatus::connected) return;
    const uint32_t ka = client_->ms_until_keep_alive_action();
    // Wakes the loop in time for the client's next keep-alive step, even when the window is longer
    // and no data comes in.
    max_ms = std::min(max_ms, ka);
    fd = tls_.socket_fd();
  }
  if (fd < 0 || max_ms == 0) return;
  // Polling a descriptor that a reconnection may close meanwhile is harmless: poll then
  // reports it (or an unrelated one) ready and the slice simply runs early.
  struct pollfd p {};
  p.fd = fd;
  // poll() takes a signed int, so the wait is capped at 60000 ms; service_for() simply goes round
  // again if its window is longer.
  p.events = POLLIN;
  ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(max_ms, 60000)));
}

// Each round waits for input, processes it under ctx_lock_ and delivers commands with the lock
// released. `done` is called unlocked too, because the predicates in subscribe() and deinit() take
// ctx_lock_ themselves. Running out of time is not an error: the last status is returned, success
// for a window of 0, so a caller that waits for something must check for it afterwards.
template <typename Pred>
Status MqttSession::service_for(uint32_t window_ms, Pred done) {
  const uint32_t start = now_ms();
  Status st = Status::success;
  while (!done()) {
    const uint32_t gone = now_ms() - start;
    if (gone >= window_ms) break;
    wait_for_input(window_ms - gone);
    {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      if (!client_) return Status::illegal_state;
      st = client_->process_loop();
      tls_pending_ = tls_.pending();
      if (st == Status::bad_response) {
        // A malformed or unexpected packet: the stream cannot be read on past it. The
        // connection is closed (the broker then redelivers what was not acknowledged).
        ROKAN_LOGE("Malformed or unexpected packet from the broker: closing the network connection.");
        tls_.disconnect();
        tls_pending_ = false;
        client_->mark_disconnected();
      }
    }
    deliver_commands();
    // Only that one packet is lost, so the status is turned back into success and the window
    // continues.
    if (st == Status::packet_too_large) {
      ROKAN_LOGW("An incoming packet larger than %u bytes was dropped.", static_cast<unsigned>(kNetworkBufferSize));
      st = Status::success;
    }
    if (st != Status::success && st != Status::need_more_bytes) break;
    // Checked in every round so that stop(), which joins the monitor thread, need not wait for the
    // rest of the window.
    if (stop_requested_.load()) break;
  }
  return st;
}

// Needs ctx_lock_ held and client_ set, as init() provides. The original packet id is reused so
// that the PUBACK finds its record in on_event(), and DUP is set as MQTT requires for a repeated
// PUBLISH. A missing record ends the loop at once with 1; after a failed send the remaining ids
// are still tried.
int MqttSession::resend_unacked() {
  std::array<uint16_t, kQosRecords> ids{};
  const size_t n = client_->publishes_to_resend(ids);
  int result = 0;
  for (size_t i = 0; i < n; ++i) {
    OutgoingRecord* rec = nullptr;
    for (auto& r : outgoing_) {
      if (r.packet_id == ids[i]) rec = &r;
    }
    if (rec == nullptr) {
      ROKAN_LOGE("Packet id %u requires resend, but was not found in outgoingPublishPackets.", ids[i]);
      return 1;
    }
    rec->dup = true;
    rokan::mqtt::PublishInfo pi;
    pi.qos = rokan::mqtt::QoS::at_least_once;
    pi.dup = true;
    pi.topic = rec->topic;
    pi.payload = rec->payload;
    ROKAN_LOGI("Sending duplicate PUBLISH with packet id %u.", ids[i]);
    const Status st = client_->publish(pi, ids[i]);
    if (st != Status::success) {
      ROKAN_LOGE("Sending duplicate PUBLISH for packet id %u  failed with status %s.", ids[i], rokan::mqtt::status_text(st));
      result = 1;
    } else {
      ROKAN_LOGI("Sent duplicate PUBLISH successfully for packet id %u.\n\n", ids[i]);
    }
  }
  return result;
}

// Closes whatever connection is open and builds a new one, so it serves the first start and
// reconnections alike. One Backoff covers the whole call, and 1 is returned when its attempts are
// used up. ctx_lock_ is taken anew for each attempt and is free during the name lookup and the
// back-off sleep. init_lock_ keeps two callers from connecting at the same time.
int MqttSession::init() {
  std::lock_guard<std::mutex> init_guard(init_lock_);
  ROKAN_LOGI("hal_mqtt_init ");
  rokan::backoff::Backoff backoff({config_.backoff_base_ms, config_.backoff_max_ms, config_.backoff_attempts},
                                  rokan::backoff::default_random());
  rokan::transport::TlsParams tp;
  tp.host = config_.host;
  tp.port = config_.port;
  tp.verify_name = config_.verify_name;
  tp.root_ca_path = rk::platform::board_path(config_.root_ca_path);
  tp.cert_path = rk::platform::board_path(config_.cert_path);
  tp.key_path = rk::platform::board_path(config_.key_path);
  tp.connect_timeout_ms = config_.io_timeout_ms;
  tp.send_timeout_ms = config_.io_timeout_ms;
  tp.recv_timeout_ms = config_.io_timeout_ms;

  for (;;) {
    bool connected = false;
    // The name is looked up before the context is taken, and within a time limit: a slow
    // resolver must hold up neither the publishers nor the monitor.
    std::string lookup_error;
    tp.addresses = rokan::transport::resolve(config_.host, config_.port, config_.io_timeout_ms, &lookup_error);
    // Not final: with no addresses the TLS step below is skipped, and the attempt goes to back-off
    // like any other failure.
    if (!tp.addresses) ROKAN_LOGE("Name lookup failed: %s.", lookup_error.c_str());
    {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      tls_.disconnect();
      make_client();
      if (client_->init_status() != Status::success) {
        ROKAN_LOGE("MQTT_Init failed: Status = %s.", rokan::mqtt::status_text(client_->init_status()));
        return 1;
      }
      ROKAN_LOGI("Establishing a TLS session to server.");
      if (tp.addresses && tls_.connect(tp) == rokan::transport::TlsStatus::success) {
        ROKAN_LOGI("Creating an MQTT connection to server.");
        rokan::mqtt::ConnectInfo ci;
        ci.client_id = config_.client_id;
        // The first connection asks for a clean session. Once one has succeeded, later ones ask
        // the broker to resume, until stop() resets the flag.
        ci.clean_session = !client_session_present_;
        ci.keep_alive_s = config_.keep_alive_s;
        ci.user_name = config_.user_name;
        tls_.set_recv_timeout(100);  // the CONNACK wait polls in short steps
        bool present = false;
        const Status st = client_->connect(ci, config_.io_timeout_ms, &present);
        tls_.set_recv_timeout(0);  // from now on the monitor waits outside the lock
        if (st == Status::success) {
          connected = true;
          broker_session_present_ = present;
        } else {
          ROKAN_LOGE("Connection with MQTT broker failed with status %s.", rokan::mqtt::status_text(st));
          tls_.disconnect();
        }
      }
    }
    if (connected) break;
    if (init_status() != 0) set_init_status(0);
    set_state(ROKAN_MQTT_STATE_NONE);
    uint16_t wait = 0;
    if (backoff.next(&wait) == rokan::backoff::Result::retries_exhausted) {
      ROKAN_LOGE("Connection to the broker failed, all attempts exhausted.");
      ROKAN_LOGE("Failed to connect to MQTT broker server.");
      notify(4);
      return 1;
    }
    ROKAN_LOGW("Connection to the broker failed. Retrying connection after %hu ms backoff.", wait);
    rk::platform::clock().sleep_ms(wait);
  }

  ROKAN_LOGI("MQTT connection successfully established with broker.\n\n");
  set_init_status(1);
  client_session_present_ = true;
  std::lock_guard<std::timed_mutex> l(ctx_lock_);
  // The broker's answer decides, not our request. If it kept the session, stored messages are sent
  // again under their old ids; if not, those ids mean nothing to it and the records are emptied
  // below.
  if (broker_session_present_) {
    ROKAN_LOGI("An MQTT session with broker is re-established. Resending unacked publishes.");
    return resend_unacked();
  }
  ROKAN_LOGI("A clean MQTT connection is established. Cleaning up all the stored outgoing publishes.\n\n");
  for (auto& r : outgoing_) r.release();
  return 0;
}

// Each attempt sends a SUBSCRIBE with a new packet id and waits up to io_timeout_ms for the
// SUBACK. A refusal or silence leads to back-off and another attempt; a failed send returns 1 at
// once. It runs service_for() itself, so it works before the monitor thread exists, and commands
// arriving meanwhile are delivered on the caller's thread.
int MqttSession::subscribe() {
  rokan::backoff::Backoff backoff({config_.backoff_base_ms, config_.backoff_max_ms, config_.backoff_attempts},
                                  rokan::backoff::default_random());
  const std::string& topic = config_.command_topic;
  const int tlen = static_cast<int>(topic.size());
  for (bool first = true;; first = false) {
    uint16_t id = 0;
    {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      if (!client_) return 1;
      last_suback_ = kSubackFailure;
      // Cleared so that an id left over from an earlier acknowledgement cannot end the wait below
      // too soon.
      last_acked_id_ = 0;
      id = client_->next_packet_id();
      waiting_id_ = id;
      const rokan::mqtt::Subscription sub{topic, rokan::mqtt::QoS::at_least_once};
      const Status st = client_->subscribe(std::span(&sub, 1), id);
      if (st != Status::success) {
        ROKAN_LOGE("Failed to send SUBSCRIBE packet to broker with error = %s.", rokan::mqtt::status_text(st));
        return 1;
      }
    }
    ROKAN_LOGI("SUBSCRIBE sent for topic %.*s to broker.\n\n", tlen, topic.data());
    service_for(config_.io_timeout_ms, [&] {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      return last_acked_id_ == id;
    });
    uint8_t code;
    {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      code = last_suback_;
    }
    if (code != kSubackFailure) return 0;
    if (first) ROKAN_LOGW("Server rejected initial subscription request. Attempting to re-subscribe to topic %.*s.", tlen, topic.data());
    uint16_t wait = 0;
    if (backoff.next(&wait) == rokan::backoff::Result::retries_exhausted) {
      ROKAN_LOGE("Subscription to topic failed, all attempts exhausted.");
      return 1;
    }
    ROKAN_LOGW("Server rejected subscription request. Retrying connection after %hu ms backoff.", wait);
    rk::platform::clock().sleep_ms(wait);
  }
}

// Unsubscribes, sends DISCONNECT and closes the connection, going through all steps even when one
// fails; the result is then 1. A missing UNSUBACK only costs the waiting time and does not change
// the result. The outgoing records and client_session_present_ are left as they are, so that a
// following init() can resume the session and resend; stop() is the call that discards them.
int MqttSession::deinit() {
  std::lock_guard<std::mutex> deinit_guard(deinit_lock_);
  int result = 0;
  const std::string& topic = config_.command_topic;
  const int tlen = static_cast<int>(topic.size());
  ROKAN_LOGI("hal_mqtt_deinit");
  ROKAN_LOGI("Unsubscribing from the MQTT topic %.*s.", tlen, topic.data());
  uint16_t id = 0;
  // Remains the status when there is no client, which leads to the error branch below.
  Status st = Status::illegal_state;
  {
    std::lock_guard<std::timed_mutex> l(ctx_lock_);
    if (client_) {
      id = client_->next_packet_id();
      const std::string_view filter = topic;
      st = client_->unsubscribe(std::span(&filter, 1), id);
    }
  }
  if (st == Status::success) {
    ROKAN_LOGI("UNSUBSCRIBE sent for topic %.*s to broker.\n\n", tlen, topic.data());
    service_for(config_.io_timeout_ms, [&] {
      std::lock_guard<std::timed_mutex> l(ctx_lock_);
      return last_acked_id_ == id;
    });
  } else {
    ROKAN_LOGE("Failed to send UNSUBSCRIBE packet to broker with error = %s.", rokan::mqtt::status_text(st));
    result = 1;
  }
  ROKAN_LOGI("Disconnecting the MQTT connection with server.");
  {
    std::lock_guard<std::timed_mutex> l(ctx_lock_);
    st = client_ ? client_->disconnect() : Status::illegal_state;
    if (st != Status::success) {
      ROKAN_LOGE("Sending MQTT DISCONNECT failed with status=%s.", rokan::mqtt::status_text(st));
      result = 1;
    }
    last_suback_ = kSubackFailure;
    tls_.disconnect();
    tls_pending_ = false;
    if (client_) client_->mark_disconnected();
  }
  ROKAN_LOGI("Disconnected the MQTT connection with server.");
  ROKAN_LOGI("Closing the network connection...");
  set_init_status(0);
  set_state(ROKAN_MQTT_STATE_NONE);
  return result;
}

// Returns 0 once the client has accepted the packet; only the later PUBACK confirms that the
// broker has it. Topic and payload are copied into a free record first and `pi` points into that
// copy, so the caller may reuse its buffers straight away. A null payload is accepted with length
// 0.
int MqttSession::publish(const char* topic, const char* payload, int length) {
  if (topic == nullptr || (payload == nullptr && length > 0) || length < 0) {
    ROKAN_LOGE("ret_val_if_fail: topic != NULL && payload != NULL && length >= 0");
    return 1;
  }
  // Publishers take turns here, so the time limit below counts from a caller's own turn: with two
  // callers during a reconnection, the second may wait about 1000 ms.
  std::lock_guard<std::mutex> publish_guard(publish_lock_);
  std::unique_lock<std::timed_mutex> l(ctx_lock_, std::defer_lock);
  if (!l.try_lock_for(kPublishLockWait)) {
    ROKAN_LOGE("Failed to send PUBLISH packet to broker with error = %s.", "MQTT context busy (reconnecting)");
    return 1;
  }
  OutgoingRecord* rec = nullptr;
  for (auto& r : outgoing_) {
    if (r.packet_id == 0) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr) {
    ROKAN_LOGE("Unable to find a free spot for outgoing PUBLISH message.\n\n");
    ROKAN_LOGI("Delay before continuing to next iteration.\n\n");
    return 1;
  }
  if (!client_) {
    ROKAN_LOGE("Failed to send PUBLISH packet to broker with error = %s.", rokan::mqtt::status_text(Status::illegal_state));
    ROKAN_LOGI("Delay before continuing to next iteration.\n\n");
    return 1;
  }
  rec->topic.assign(topic);
  rec->payload.assign(reinterpret_cast<const uint8_t*>(payload), reinterpret_cast<const uint8_t*>(payload) + length);
  rec->dup = false;
  const uint16_t id = client_->next_packet_id();
  rec->packet_id = id;
  rokan::mqtt::PublishInfo pi;
  pi.qos = rokan::mqtt::QoS::at_least_once;
  pi.topic = rec->topic;
  pi.payload = rec->payload;
  const Status st = client_->publish(pi, id);
  if (st != Status::success) {
    ROKAN_LOGE("Failed to send PUBLISH packet to broker with error = %s.", rokan::mqtt::status_text(st));
    // The caller learns of the failure and may try again. Without the release the record would
    // stay occupied although no PUBACK is expected for it.
    rec->release();
    ROKAN_LOGI("Delay before continuing to next iteration.\n\n");
    return 1;
  }
  // The record is still intact here even if the PUBACK is already on its way: ctx_lock_ is held,
  // and on_event() can empty the record only under that lock.
  ROKAN_LOGI("PUBLISH sent for topic %.*s to broker with packet ID %u.\n\n", static_cast<int>(rec->topic.size()), rec->topic.c_str(), id);
  ROKAN_LOGI("Delay before continuing to next iteration.\n\n");
  ROKAN_LOGI("Topic=%s packet id %u length %d is successfuly send to PUBLISH", rec->topic.c_str(), id, length);
  if (rokan_log_enabled(ROKAN_LOG_DEBUG)) {
    const std::string body = rokan::session::masked_payload(std::string_view(payload, static_cast<size_t>(length)));
    ROKAN_LOGD("payload=%s", body.c_str());
  }
  return 0;
}

// The predicate is tested before waiting as well, so after stop() this returns false without
// sleeping at all.
bool MqttSession::sleep_interruptibly(uint32_t ms) {
  std::unique_lock<std::mutex> l(stop_mutex_);
  return !rk::platform::clock().wait_for(stop_cv_, l, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// Runs on the monitor thread: reports the loss, waits reconnect_delay_ms, then tears the session
// down and rebuilds it. No cycles are serviced until it returns. The state set here keeps a second
// report of the same loss from starting over.
void MqttSession::handle_connection_loss(Status st) {
  ROKAN_LOGE("MQTT_ProcessLoop returned with status = %s.", rokan::mqtt::status_text(st));
  if (state() == ROKAN_MQTT_STATE_KEEPALIVE_LOST) return;
  notify(4);
  set_state(ROKAN_MQTT_STATE_KEEPALIVE_LOST);
  if (!sleep_interruptibly(config_.reconnect_delay_ms)) return;
  // A session that was closed by deinit() during the delay has status 0 by now and is not
  // reopened.
  if (init_status() == 1) {
    // The result is ignored, as sending over a lost connection may well fail. What counts is that
    // the status drops to 0, so that a successful init() is again a change from 0 to 1 and is
    // reported.
    deinit();
    if (init() == 0) subscribe();
  }
}

// Each cycle sleeps, services the connection if the state is CONNECTED, and at every tenth cycle
// brings the state in line with the init status and the client. init() does not set CONNECTED
// itself: for a connection made before the thread starts, cycle 10 sets it and cycle 11 is the
// first to service it, unless the state is set from outside.
void MqttSession::monitor() {
  pthread_setname_np(pthread_self(), "rokan_mqtt_mon");
  ROKAN_LOGI("rokan_mqtt_connection_monitor_thread start successful");
  monitor_stop_.store(0);
  for (uint64_t cycle = 1; monitor_stop_.load() == 0; ++cycle) {
    if (!sleep_interruptibly(config_.monitor_cycle_ms)) break;
    if (state() == ROKAN_MQTT_STATE_CONNECTED) {
      // The predicate never holds, so this lasts the whole window unless an error or stop() ends
      // it.
      const Status st = service_for(config_.process_window_ms, [] { return false; });
      // A transport that failed is a lost connection just like a missed PINGRESP: without
      // this, a connection the server closed would never be re-established.
      if (st == Status::keep_alive_timeout || st == Status::recv_failed || st == Status::send_failed ||
          st == Status::bad_response) {
        handle_connection_loss(st);
      }
    }
    if (cycle % kCheckEveryCycles == 0) {
      const uint16_t is = init_status();
      const int s = state();
      ROKAN_LOGD("rokan_network_get_curr_mqtt_init_status =%d", is);
      ROKAN_LOGD("rokan_network_get_curr_mqtt_state =%d", s);
      bool connected = false;
      {
        std::lock_guard<std::timed_mutex> l(ctx_lock_);
        connected = client_ && client_->connection_status() == rokan::mqtt::ConnectionStatus::connected;
      }
      if (is == 1 && connected && s != ROKAN_MQTT_STATE_CONNECTED) set_state(ROKAN_MQTT_STATE_CONNECTED);
      if (is == 0 && s != ROKAN_MQTT_STATE_NONE) set_state(ROKAN_MQTT_STATE_NONE);
    }
  }
  ROKAN_LOGI("rokan_mqtt_connection_monitor_thread end");
}

// Returns 0 whether or not the connection succeeds, and starts the monitor in both cases; a later
// successful hal_mqtt_init() is then picked up by its periodic check. A repeated call reconnects
// but keeps the running thread.
int MqttSession::network_init() {
  // The stop flags are cleared only when no thread exists, that is before the first start or after
  // stop() has joined the old one.
  if (!monitor_.joinable()) {
    std::lock_guard<std::mutex> l(stop_mutex_);
    stopping_ = false;
    stop_requested_.store(false);
  }
  if (hal_mqtt_init() == 0) hal_mqtt_subscribe();
  if (monitor_stop_.load() != 0 && !monitor_.joinable()) {
    monitor_stop_.store(0);  // set before the thread runs so an early stop() is not lost
    monitor_ = std::thread([this] { monitor(); });
    ROKAN_LOGI("%s Create rokan_mqtt_connection_monitor_thread thrd=%lu Success!", __func__,
               static_cast<unsigned long>(std::hash<std::thread::id>{}(monitor_.get_id())));
  }
  return 0;
}

// Must be called from a thread other than the monitor, which it joins; a user handler may be
// running on that one. It closes the connection without an MQTT DISCONNECT, so call deinit() first
// for an orderly end. A second call, such as the one from the destructor, finds nothing left to
// join.
void MqttSession::stop() {
  {
    // Set under the mutex so that the change cannot fall between the predicate test and the wait
    // in sleep_interruptibly(), where the notification would be lost.
    std::lock_guard<std::mutex> l(stop_mutex_);
    stopping_ = true;
  }
  stop_requested_.store(true);
  monitor_stop_.store(1);
  stop_cv_.notify_all();
  // Joined before ctx_lock_ is taken: the monitor needs that lock to finish its slice, and the
  // other order could deadlock.
  if (monitor_.joinable()) monitor_.join();
  std::lock_guard<std::timed_mutex> l(ctx_lock_);
  tls_.disconnect();
  client_.reset();
  for (auto& r : outgoing_) r.release();
  qos_records_ = {};
  pending_commands_.clear();
  client_session_present_ = false;
  {
    std::lock_guard<std::mutex> sl(init_status_lock_);
    // Written directly rather than through set_init_status(), so stopping does not fire the state
    // callback.
    init_status_ = 0;
  }
  std::lock_guard<std::mutex> stl(state_lock_);
  state_ = 0;
}

// Constructed on first use, which C++ makes thread-safe; at program exit its destructor calls
// stop().
MqttSession& session() {
  static MqttSession s;
  return s;
}

}  // namespace

int rokan_network_configure(const RokanNetworkConfig& config) { return session().configure(config); }
int rokan_network_init() { return session().network_init(); }
int rokan_network_publish(const char* topic, const char* payload, int length) { return session().publish(topic, payload, length); }
uint16_t rokan_network_get_curr_mqtt_init_status() { return session().init_status(); }
// More than a plain store: a change between 0 and 1 also fires the state callback, on the caller's
// thread.
void rokan_network_set_curr_mqtt_init_status(uint16_t value) { session().set_init_status(value); }
int rokan_network_get_curr_mqtt_state() { return session().state(); }
void rokan_network_set_curr_mqtt_state(int value) { session().set_state(value); }
int hal_mqtt_init() { return session().init(); }
int hal_mqtt_subscribe() { return session().subscribe(); }
int hal_mqtt_deinit() { return session().deinit(); }
void rokan_network_stop() { session().stop(); }
