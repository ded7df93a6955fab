// The camera's cloud identity: where the cloud is, which credentials prove who the camera
// is, and the names derived from the IMEI (command topic, client identifier). One copy is
// held by the SDK; the application's loader fills it once per process.
#pragma once

#include <string>

inline constexpr const char* ROKAN_THING_PREFIX = "ka7";
inline constexpr const char* ROKAN_CLIENT_PREFIX = "KA7";
// Every device message (reports, keep-alives, answers) goes out on this one topic.
inline constexpr const char* ROKAN_PUBLISH_TOPIC = "ZP_ka7";

inline constexpr const char* ROKAN_ROOT_CA_PATH = "/customer/cert/AmazonRootCA1.crt";
inline constexpr const char* ROKAN_DEVICE_CERT_PATH = "/misc/download_Certificate.crt";
inline constexpr const char* ROKAN_DEVICE_KEY_PATH = "/misc/download_PrivateKey.key";
inline constexpr const char* ROKAN_CLAIM_CERT_PATH = "/customer/cert/Device_Certificate.pem.crt";
inline constexpr const char* ROKAN_CLAIM_KEY_PATH = "/customer/cert/Device_PrivateKey.key";
inline constexpr int ROKAN_DEFAULT_PORT = 8883;

struct RokanCertificateInfo {
  char endpoint[260];
  int endpoint_len;
  int port;
  char thing_prefix[65];
  char root_ca_path[257];
  char device_cert_path[257];
  char device_key_path[257];
  char claim_cert_path[257];
  char claim_key_path[257];
  char imei[65];
  char iccid[65];
  char device_id[65];
};

// Copies every field of `info` into the SDK's record (bounded, always terminated).
// -1 for NULL, else 0.
int rokan_certificate_init(const RokanCertificateInfo* info);
// 0 when host, prefix, root CA, both device credential paths, IMEI and ICCID are all set.
int rokan_certificate_is_valid();
// The SDK's copy (all empty before rokan_certificate_init).
const RokanCertificateInfo* rokan_certtifcate_get_info();

// Bounded copy into a fixed field: at most size-1 bytes, always terminated.
void rokan_copy_field(char* dst, size_t size, const char* src);

namespace rokan::identity {
// "ka7-<IMEI>/command"
std::string command_topic(const RokanCertificateInfo& info);
// "KA7-<IMEI>"
std::string client_id(const RokanCertificateInfo& info);
}  // namespace rokan::identity
