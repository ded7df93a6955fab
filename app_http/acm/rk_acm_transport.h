// The two ways to the device service and the alive server: a TCP socket over the module's USB
// network, and the module's own TCP stack driven over the AT port.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rk_acm_protocol.h"
#include "rk_tcp_stream.h"

// Module-link result codes.
inline constexpr int kAcmLinkNoAnswer = 0x101;
inline constexpr int kAcmLinkPdpFailed = 0x102;
inline constexpr int kAcmLinkContextError = 0x103;
inline constexpr int kAcmLinkReconnectFailed = 0x105;
inline constexpr int kAcmLinkClosed = 0x106;

namespace rk::acm {

// Provisioned alive-server port, used until a log-in names one.
inline constexpr std::string_view kAlivePortSetting = "alive_port";

struct Endpoint {
  std::string host;
  uint16_t port = 80;
};
// "http://host:port/path" (scheme and path optional) to host and port; nullopt for an empty
// host, a bad port or a host with characters a host name cannot have.
std::optional<Endpoint> endpoint_of(std::string_view address, uint16_t default_port);

// Port of the web server and the device service when the address names none: the
// statistics' service port, else 80.
uint16_t service_port(const RkHttpStatistics* statistics);

// Reads one HTTP answer whole (headers, then Content-Length bytes, or until the peer closes)
// into buffer (capacity with the terminator). The byte count; -1 when nothing came, on error,
// or when the answer does not fit.
ssize_t receive_answer(rk::net::TcpStream& stream, char* buffer, size_t capacity, uint32_t timeout_ms);

// Connection number of the module link by family: EG915G 7, else 8.
int module_link_id(const RkHttpStatistics* statistics);

// Data of a "+QIRD: <n>\r\n<bytes>" answer; nullopt when the header is missing or the bytes
// are not all there yet.
std::optional<std::string_view> qird_payload(std::string_view answer);

}  // namespace rk::acm

// USB-network transport.
int http_server_creat(const char* host, uint16_t port, rk::net::TcpStream& out);
int http_send_to_server(rk::net::TcpStream& stream, const char* data, size_t length);
int rk_usbnet_server_acm_open(RkHttpStatistics* statistics);
int rk_usbnet_server_acm_transfer(RkAcmPacket* packet);
int rk_usbnet_server_acm_close();
// The web server's answer naming the device service: fills the session's address. 0, or 0x410.
int rk_usbnet_http_authenrequst(RkHttpStatistics* statistics);

// Module TCP transport to the alive server.
int rk_4G_acm_tcp_server_open(RkNetTask* task);
int rk_4G_acm_tcp_server_transferdata(RkAcmPacket* packet, RkNetTask* task, int readReply);
int rk_4G_acm_tcp_server_close(RkNetTask* task);
