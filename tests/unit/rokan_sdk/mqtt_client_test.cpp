// The MQTT client over an in-memory transport: the test plays the broker with raw bytes,
// and a fake millisecond clock (starting just before the 32-bit wrap) drives time.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "memory_transport.h"
#include "mqtt_client.h"

namespace {

using namespace rokan::mqtt;
using Bytes = std::vector<uint8_t>;

// 0x1000 = 4096 ms are left before the counter wraps, so a test that moves the clock on by 4096 ms
// or more crosses zero.
constexpr uint32_t kStart = 0xFFFFF000u;  // keep-alive arithmetic must survive the wrap

// Builds a whole PUBLISH as the broker would send it. flags is the low half of the first byte;
// with QoS 0 the id argument is ignored. publish_packet(0x00, "a", 0, "x") gives 30 04 00 01 'a'
// 'x'.
Bytes publish_packet(uint8_t flags, std::string_view topic, uint16_t id, std::string_view payload) {
  Bytes body = {static_cast<uint8_t>(topic.size() >> 8), static_cast<uint8_t>(topic.size())};
  body.insert(body.end(), topic.begin(), topic.end());
  // Bits 1 and 2 of flags hold the QoS, and a packet id is on the wire just for a non-zero QoS.
  // Writing one at QoS 0 would make two stray bytes part of the payload.
  if (((flags >> 1) & 3) != 0) {
    body.push_back(static_cast<uint8_t>(id >> 8));
    body.push_back(static_cast<uint8_t>(id));
  }
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes out = {static_cast<uint8_t>(0x30 | flags)};
  uint8_t len[4];
  // The body has to be complete first, because the length field counts it and itself varies from
  // one to four bytes. A 307-byte body encodes as B3 02.
  const size_t n = encode_remaining_length(static_cast<uint32_t>(body.size()), len);
  out.insert(out.end(), len, len + n);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Joins one client to the in-memory transport, a clock that moves when a test changes now_, and an
// event handler that records what the client delivers. Tests follow one pattern: connect(), feed
// broker bytes, advance now_, run process_loop(), then compare the status, the recorded events and
// the bytes from take_sent().
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : client_(make_config()) {}

  // Also used by tests that build a second client with another clock. Such a client gets the same
  // transport, buffers and records as client_, so the two must not be used in turns.
  ClientConfig make_config() {
    ClientConfig c;
    c.transport = net_.interface();
    c.rx_buffer = rx_;
    c.tx_buffer = tx_;
    c.outgoing = records_;
    c.clock = [this] { return now_; };
    c.on_event = [this](Client&, const IncomingPacket& p) {
      // Topics and payloads are copied into owned strings and vectors, so tests can check them
      // after the handler has returned.
      events_.push_back(p.type);
      if (p.type == PacketType::publish) {
        topics_.emplace_back(p.publish.topic);
        payloads_.emplace_back(p.publish.payload.begin(), p.publish.payload.end());
      }
      if (p.type == PacketType::puback) acked_.push_back(p.packet_id);
    };
    c.ping_resp_timeout_ms = 5000;
    return c;
  }

  // The CONNACK is fed before the call because connect() sends and waits for the answer in one go,
  // with no broker thread to reply later. The final take_sent() throws away the CONNECT, so later
  // checks see just what follows. A failed ASSERT_EQ leaves this helper but not the calling test.
  void connect(bool clean = true, bool present = false, uint16_t keep_alive = 10) {
    net_.feed({0x20, 0x02, static_cast<uint8_t>(present ? 1 : 0), 0x00});
    bool got = false;
    ASSERT_EQ(client_.connect({"cam", clean, keep_alive, {}, {}}, 1000, &got), Status::success);
    EXPECT_EQ(got, present);
    net_.take_sent();
  }

  // Sends a fixed QoS 1 message whose packet is 13 bytes: 2 of fixed header, 2 + 4 for the topic,
  // 2 for the id and 3 of payload.
  Status publish_q1(uint16_t id, bool dup = false) {
    static const uint8_t data[3] = {'a', 'b', 'c'};
    return client_.publish({QoS::at_least_once, false, dup, "up/x", data}, id);
  }

  rokan::transport::MemoryTransport net_;
  std::array<uint8_t, 64> rx_{};
  std::array<uint8_t, 64> tx_{};
  // The array size is the limit on unacknowledged QoS 1 publishes; the in-flight test counts on
  // exactly three.
  std::array<OutgoingState, 3> records_{};
  uint32_t now_ = kStart;
  std::vector<PacketType> events_;
  std::vector<std::string> topics_;
  std::vector<Bytes> payloads_;
  std::vector<uint16_t> acked_;
  // Must stay the last member: its initializer calls make_config(), which uses the transport,
  // buffers and records, and members are constructed in declaration order.
  Client client_;
};

// One broker answer and the status connect() must return for it. The same CONNACK with session
// present is an error after a clean connect and a success after a resuming one, hence the clean
// field.
struct ConnectCase {
  const char* name;
  Bytes server_bytes;
  bool clean;
  Status expected;
};
class ClientConnect : public ClientTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ClientConnect, InterpretsTheFirstServerPacket) {
  const auto& c = GetParam();
  net_.feed(c.server_bytes);
  // Each receive attempt takes 100 ms of the fake clock, like a transport wait would.
  net_.set_max_chunk(0);
  ClientConfig cfg = make_config();
  // The clock moves on at each reading, so the 1000 ms limit can run out in the NoAnswer case,
  // where nothing else advances now_.
  cfg.clock = [this] { return now_ += 100; };
  Client client(cfg);
  bool present = true;
  EXPECT_EQ(client.connect({"cam", c.clean, 60, {}, {}}, 1000, &present), c.expected);
  EXPECT_EQ(client.connection_status() == ConnectionStatus::connected, c.expected == Status::success);
  const Bytes sent = net_.take_sent();
  ASSERT_FALSE(sent.empty());
  // The CONNECT (type byte 0x10) goes out whatever the answer is, including none.
  EXPECT_EQ(sent[0], 0x10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientConnect,
    ::testing::Values(ConnectCase{"Accepted", {0x20, 0x02, 0x00, 0x00}, true, Status::success},
                      ConnectCase{"Refused", {0x20, 0x02, 0x00, 0x05}, true, Status::server_refused},
                      ConnectCase{"NoAnswer", {}, true, Status::no_data_available},
                      ConnectCase{"OtherPacketFirst", {0x90, 0x03, 0x00, 0x01, 0x00}, true, Status::bad_response},
                      ConnectCase{"SessionPresentOnCleanConnect", {0x20, 0x02, 0x01, 0x00}, true, Status::bad_response},
                      ConnectCase{"SessionPresentOnResume", {0x20, 0x02, 0x01, 0x00}, false, Status::success}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClientTest, ReassemblesAPublishArrivingByteByByteAndAcknowledgesIt) {
  connect();
  // Set after connect(), so the handshake is not split up. The PUBLISH is 26 bytes long and
  // arrives one byte at a time.
  net_.set_max_chunk(1);
  net_.feed(publish_packet(0x02, "ka7-1/command", 0x0102, R"({"a":1})"));
  Status st = Status::need_more_bytes;
  int calls = 0;
  // The cap of 200 calls makes a client that never completes the packet fail the test instead of
  // hanging it.
  while (st == Status::need_more_bytes && calls < 200) {
    st = client_.process_loop();
    ++calls;
  }
  EXPECT_EQ(st, Status::success);
  ASSERT_EQ(topics_, std::vector<std::string>{"ka7-1/command"});
  EXPECT_EQ(payloads_[0], Bytes({'{', '"', 'a', '"', ':', '1', '}'}));
  EXPECT_EQ(net_.take_sent(), (Bytes{0x40, 0x02, 0x01, 0x02}));
}

// One process_loop() call must deliver both packets, in order; a client that stopped after the
// first would leave the second waiting for more traffic.
TEST_F(ClientTest, HandlesSeveralPacketsFromOneRead) {
  connect();
  Bytes both = publish_packet(0x00, "a", 0, "x");
  const Bytes second = publish_packet(0x00, "b", 0, "y");
  both.insert(both.end(), second.begin(), second.end());
  net_.feed(both);
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(topics_, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(net_.take_sent().empty()) << "QoS 0 is not acknowledged";
}

TEST_F(ClientTest, DropsAPacketLargerThanTheBufferButAcknowledgesItAndKeepsGoing) {
  connect();
  // The packet takes 310 bytes against a 64-byte buffer, but its id sits at offsets 8 and 9, so it
  // can be acknowledged although the payload never fits.
  net_.feed(publish_packet(0x02, "big", 0x0033, std::string(300, 'z')));
  net_.feed(publish_packet(0x00, "small", 0, "ok"));
  bool reported = false;
  for (int i = 0; i < 20 && topics_.empty(); ++i) {
    const Status st = client_.process_loop();
    // The too-large status may come from any one of the calls, so it is remembered rather than
    // expected at a fixed step.
    reported = reported || st == Status::packet_too_large;
    ASSERT_TRUE(st == Status::success || st == Status::need_more_bytes || st == Status::packet_too_large) << status_text(st);
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(client_.dropped_packets(), 1u);
  EXPECT_EQ(topics_, std::vector<std::string>{"small"}) << "the big one is never delivered";
  EXPECT_EQ(net_.take_sent(), (Bytes{0x40, 0x02, 0x00, 0x33}));
}

TEST_F(ClientTest, OutgoingRecordsBoundInFlightPublishesUntilTheirPuback) {
  connect();
  EXPECT_EQ(publish_q1(1), Status::success);
  EXPECT_EQ(publish_q1(2), Status::success);
  EXPECT_EQ(publish_q1(2), Status::state_collision) << "id still in flight";
  // Id 3 still finds a record, which shows that the refused duplicate did not use one up.
  EXPECT_EQ(publish_q1(3), Status::success);
  EXPECT_EQ(publish_q1(4), Status::no_memory) << "three records only";
  EXPECT_NE(client_.next_packet_id(), 1);

  // The broker acknowledges id 2 ahead of id 1, so a record in the middle is released.
  net_.feed({0x40, 0x02, 0x00, 0x02});
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(acked_, std::vector<uint16_t>{2});
  EXPECT_EQ(publish_q1(4), Status::success);
  std::array<uint16_t, 8> ids{};
  ASSERT_EQ(client_.publishes_to_resend(ids), 3u);
  // Id 4 got its record after 2 was released and is still listed last: the order is that of
  // sending.
  EXPECT_EQ((std::vector<uint16_t>(ids.begin(), ids.begin() + 3)), (std::vector<uint16_t>{1, 3, 4})) << "oldest first";
  // A PUBACK for an id nobody waits for changes nothing.
  net_.feed({0x40, 0x02, 0x00, 0x09});
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(client_.outstanding_publishes(), 3u);
}

TEST_F(ClientTest, APresentSessionKeepsUnackedPublishesForAResendWithDup) {
  connect();
  ASSERT_EQ(publish_q1(7), Status::success);
  const Bytes first = net_.take_sent();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 0x32);

  connect(false, true);
  std::array<uint16_t, 4> ids{};
  ASSERT_EQ(client_.publishes_to_resend(ids), 1u);
  EXPECT_EQ(ids[0], 7);
  // With dup set, an id that is still held is accepted; without it the same id counts as a
  // collision.
  ASSERT_EQ(publish_q1(7, true), Status::success);
  const Bytes again = net_.take_sent();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], 0x3A) << "DUP flag set";
  // The first byte differs by the DUP bit alone, 0x32 | 0x08 = 0x3A; topic, id and payload must be
  // repeated unchanged.
  EXPECT_EQ(Bytes(again.begin() + 1, again.end()), Bytes(first.begin() + 1, first.end()));

  connect(false, false);
  EXPECT_EQ(client_.outstanding_publishes(), 0u) << "a lost session drops what it held";
}

TEST_F(ClientTest, KeepAliveSendsPingAndTimesOutWithoutPingrespAcrossTheClockWrap) {
  connect(true, false, 10);
  // One millisecond short of the 10 s keep-alive, so nothing may be sent yet.
  now_ += 9999;
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_TRUE(net_.take_sent().empty());
  now_ += 1;  // wraps past zero here
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(net_.take_sent(), (Bytes{0xC0, 0x00}));
  // Once the PINGREQ is out, the next deadline is the 5000 ms PINGRESP limit, not another 10 s
  // period.
  EXPECT_EQ(client_.ms_until_keep_alive_action(), 5000u);
  now_ += 4999;
  EXPECT_EQ(client_.process_loop(), Status::success);
  // The limit is inclusive: 4999 ms after the ping is still fine, 5000 ms is a timeout.
  now_ += 1;
  EXPECT_EQ(client_.process_loop(), Status::keep_alive_timeout);
}

TEST_F(ClientTest, PingrespEndsTheWaitAndRecentTrafficDelaysThePing) {
  connect(true, false, 10);
  now_ += 6000;
  ASSERT_EQ(publish_q1(1), Status::success);
  now_ += 6000;
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(net_.take_sent().size(), 13u) << "only the publish: 6 s since the last packet sent";
  // Now 16 s after connecting and exactly 10 s after the publish, so the ping is due.
  now_ += 4000;
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_EQ(net_.take_sent(), (Bytes{0xC0, 0x00}));
  net_.feed({0xD0, 0x00});
  // The call comes 6000 ms after the ping, past the 5000 ms limit, yet succeeds because the
  // PINGRESP is already waiting to be read. Checking the timeout before reading would break this.
  now_ += 6000;
  EXPECT_EQ(client_.process_loop(), Status::success);
  EXPECT_FALSE(client_.waiting_for_pingresp());
}

TEST_F(ClientTest, TransportFailuresEndTheConnection) {
  connect();
  net_.close();
  EXPECT_EQ(client_.process_loop(), Status::recv_failed);
  EXPECT_EQ(client_.connection_status(), ConnectionStatus::not_connected);
  EXPECT_EQ(publish_q1(1), Status::illegal_state);
  EXPECT_EQ(client_.outstanding_publishes(), 0u);
}

// If the record stayed behind, each failed send would take one of the three places for good.
TEST_F(ClientTest, AFailedSendReleasesTheNewRecord) {
  connect();
  net_.fail_next_send();
  EXPECT_EQ(publish_q1(1), Status::send_failed);
  EXPECT_EQ(client_.outstanding_publishes(), 0u);
}

TEST_F(ClientTest, ShortWritesStillSendWholePacketsAndStalledWritesGiveUp) {
  connect();
  net_.set_max_chunk(3);
  ASSERT_EQ(publish_q1(5), Status::success);
  // The 13 bytes do not fit in one chunk of 3, so the client has to continue where the last write
  // stopped, without gaps or repeats.
  EXPECT_EQ(net_.take_sent(), (Bytes{0x32, 0x0B, 0x00, 0x04, 'u', 'p', '/', 'x', 0x00, 0x05, 'a', 'b', 'c'}));

  ClientConfig cfg = make_config();
  // Each reading adds 50 ms, so a send that makes no progress can run out of time.
  cfg.clock = [this] { return now_ += 50; };
  Client slow(cfg);
  net_.set_max_chunk(0);
  net_.feed({0x20, 0x02, 0x00, 0x00});
  bool present = false;
  ASSERT_EQ(slow.connect({"cam", true, 60, {}, {}}, 1000, &present), Status::success);
  net_.refuse_sends(true);
  EXPECT_EQ(slow.ping(), Status::send_failed);
}

TEST_F(ClientTest, MalformedLengthIsABadResponse) {
  connect();
  net_.feed({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(client_.process_loop(), Status::bad_response);
}

// A protocol violation from the server, then a valid QoS-1 command in the same read: the
// connection ends at the violation (the owner closes it), nothing reaches the application
// and nothing is acknowledged, so the server delivers the command again on the next
// connection.
struct Violation {
  const char* name;
  Bytes bytes;
};
class ClientViolation : public ClientTest, public ::testing::WithParamInterface<Violation> {};

TEST_P(ClientViolation, EndsTheConnectionBeforeTheApplicationSeesAnything) {
  connect();
  Bytes stream = GetParam().bytes;
  const Bytes command = publish_packet(0x02, "cmd", 9, "{\"c\":1}");
  // The command directly follows the violation in one stream, so a client that skipped the bad
  // packet and read on would deliver and acknowledge it.
  stream.insert(stream.end(), command.begin(), command.end());
  net_.feed(stream);
  EXPECT_EQ(client_.process_loop(), Status::bad_response);
  EXPECT_EQ(client_.connection_status(), ConnectionStatus::not_connected);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(net_.take_sent().empty()) << "no PUBACK for anything after the violation";
  // The command behind the violation must not come out on a later call either.
  EXPECT_EQ(client_.process_loop(), Status::illegal_state);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClientViolation,
    ::testing::Values(
        // Five length bytes, every one with its continuation bit (at most four are allowed).
        Violation{"remaining_length_of_five_bytes", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        // QoS 2 PUBLISH: topic "cmd", packet id 5, payload "x".
        Violation{"qos2_publish", {0x34, 0x08, 0x00, 0x03, 'c', 'm', 'd', 0x00, 0x05, 'x'}},
        // A CONNACK in the middle of a connection.
        Violation{"unexpected_connack", {0x20, 0x02, 0x00, 0x00}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(ClientStatus, NamesEveryStatus) {
  EXPECT_STREQ(status_text(Status::keep_alive_timeout), "MQTTKeepAliveTimeout");
  EXPECT_STREQ(status_text(Status::success), "MQTTSuccess");
  EXPECT_STREQ(status_text(Status::packet_too_large), "MQTTPacketTooLarge");
  // 99 lies outside the named statuses and checks the fallback text.
  EXPECT_STREQ(status_text(static_cast<Status>(99)), "Invalid MQTT Status code");
}

}  // namespace
