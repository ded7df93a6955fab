/*
 * Holds the SDK's single identity record and derives the cloud names from it. Init replaces the
 * whole record under a lock, passing its text through a bounded copy, and the validity check reads
 * it under the same lock. The two name builders work only on the record passed to them.
 */
#include "rokan_certificate.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "rokan_stddef.h"

namespace {
std::mutex g_cert_lock;
RokanCertificateInfo g_cert{};
}  // namespace

void rokan_copy_field(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  // Looks at no more than size-1 bytes, so the source need not be terminated within them. A
  // 70-character text for a 65-byte field keeps its first 64.
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

int rokan_certificate_init(const RokanCertificateInfo* info) {
  ret_val_if_fail(info != nullptr, -1);
  std::lock_guard<std::mutex> l(g_cert_lock);
  // Cleared first so that no old text remains behind shorter new values. The source must therefore
  // not be the SDK's own record.
  g_cert = RokanCertificateInfo{};
  rokan_copy_field(g_cert.endpoint, sizeof g_cert.endpoint, info->endpoint);
  // Taken over as given, not measured from the copied endpoint.
  g_cert.endpoint_len = info->endpoint_len;
  g_cert.port = info->port;
  rokan_copy_field(g_cert.thing_prefix, sizeof g_cert.thing_prefix, info->thing_prefix);
  rokan_copy_field(g_cert.root_ca_path, sizeof g_cert.root_ca_path, info->root_ca_path);
  rokan_copy_field(g_cert.device_cert_path, sizeof g_cert.device_cert_path, info->device_cert_path);
  rokan_copy_field(g_cert.device_key_path, sizeof g_cert.device_key_path, info->device_key_path);
  rokan_copy_field(g_cert.claim_cert_path, sizeof g_cert.claim_cert_path, info->claim_cert_path);
  rokan_copy_field(g_cert.claim_key_path, sizeof g_cert.claim_key_path, info->claim_key_path);
  rokan_copy_field(g_cert.imei, sizeof g_cert.imei, info->imei);
  rokan_copy_field(g_cert.iccid, sizeof g_cert.iccid, info->iccid);
  rokan_copy_field(g_cert.device_id, sizeof g_cert.device_id, info->device_id);
  return 0;
}

int rokan_certificate_is_valid() {
  std::lock_guard<std::mutex> l(g_cert_lock);
  // Tests only for non-empty text; whether the paths lead to files is not looked at. Claim paths,
  // device id and port are not required.
  const char* required[] = {g_cert.endpoint, g_cert.thing_prefix, g_cert.root_ca_path, g_cert.device_cert_path,
                            g_cert.device_key_path, g_cert.imei, g_cert.iccid};
  for (const char* f : required) {
    if (f[0] == '\0') return -1;
  }
  return 0;
}

const RokanCertificateInfo* rokan_certtifcate_get_info() { return &g_cert; }

namespace rokan::identity {

std::string command_topic(const RokanCertificateInfo& info) {
  // Full 64-character fields need 138 bytes with the terminator, so nothing is cut.
  char topic[160];
  std::snprintf(topic, sizeof topic, "%s-%s/command", info.thing_prefix, info.imei);
  return topic;
}

std::string client_id(const RokanCertificateInfo& info) {
  char id[96];
  std::snprintf(id, sizeof id, "%s-%s", ROKAN_CLIENT_PREFIX, info.imei);
  return id;
}

}  // namespace rokan::identity
