// What the MQTT client needs from a connection: two functions and a context.
//   send: bytes written (> 0), 0 when nothing could be written within the transport's
//         own short wait, negative when the connection failed.
//   recv: bytes read (> 0), 0 when nothing arrived within the transport's own short wait,
//         negative when the connection failed or the peer closed it.
// Neither may block longer than the transport's configured time-out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rokan::mqtt {

using TransportSendFn = int32_t (*)(void* context, const uint8_t* data, size_t length);
using TransportRecvFn = int32_t (*)(void* context, uint8_t* data, size_t length);

struct TransportInterface {
  void* context = nullptr;
  TransportSendFn send = nullptr;
  TransportRecvFn recv = nullptr;
};

}  // namespace rokan::mqtt
