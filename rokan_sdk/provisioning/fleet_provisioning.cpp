/*
 * Trades the batch's claim credentials for a key and certificate of the device's own, in up to
 * three blocking attempts. Each attempt connects to the broker with the claim pair, asks for the
 * new pair, puts it in the PKCS #11 token, registers the IMEI and then reconnects with the new
 * pair as proof. Answers come in through provisioning_callback while a request waits, and reach
 * the waiting code through g_response. The PEM files are written last, after that second
 * connection has worked.
 */
#include "fleet_provisioning.h"

#include <mbedtls/platform_util.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fleet_provisioning_serializer.h"
#include "mqtt_operations.h"
#include "pkcs11_config.h"
#include "pkcs11_operations.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rokan_certificate.h"
#include "rokan_log.h"

namespace {

constexpr int kAttempts = 3;
constexpr size_t kPemBuffer = 2048;
constexpr size_t kCertificateIdBuffer = 64 + 1;  // 64 hexadecimal characters and the terminator
constexpr size_t kOwnershipTokenBuffer = 512;
constexpr size_t kThingNameBuffer = 128;
constexpr size_t kMessageBuffer = 4096;

constexpr std::string_view kCreateTopic = "$aws/certificates/create/cbor";
constexpr std::string_view kCreateAccepted = "$aws/certificates/create/cbor/accepted";
constexpr std::string_view kCreateRejected = "$aws/certificates/create/cbor/rejected";
// The template name ka7_prov is part of the topic, so another template means changing all three
// register topics together.
constexpr std::string_view kRegisterTopic = "$aws/provisioning-templates/ka7_prov/provision/cbor";
constexpr std::string_view kRegisterAccepted = "$aws/provisioning-templates/ka7_prov/provision/cbor/accepted";
constexpr std::string_view kRegisterRejected = "$aws/provisioning-templates/ka7_prov/provision/cbor/rejected";

// none means that no answer has come yet; request() goes back to it before publishing and reads it
// as a timeout afterwards.
enum class ResponseStatus { none = 0, accepted = 1, rejected = 2 };

// Buffers of one attempt; the secrets are wiped when it ends.
struct AttemptBuffers {
  std::array<char, kPemBuffer> certificate{};
  std::array<char, kPemBuffer> private_key{};
  std::array<char, kCertificateIdBuffer> certificate_id{};
  std::array<char, kOwnershipTokenBuffer> ownership_token{};
  std::array<char, kThingNameBuffer> thing_name{};
  // Each length goes into the parser as the size of its buffer and comes out as the text length
  // without the terminator, so it must be set again before every parse.
  size_t certificate_length = 0, private_key_length = 0, certificate_id_length = 0, ownership_token_length = 0,
         thing_name_length = 0;
  ~AttemptBuffers() {
    mbedtls_platform_zeroize(private_key.data(), private_key.size());
    mbedtls_platform_zeroize(ownership_token.data(), ownership_token.size());
  }
};

struct Response {
  std::array<uint8_t, kMessageBuffer> payload{};
  size_t length = 0;
  ResponseStatus status = ResponseStatus::none;
  // The create answer holds the private key in clear, so the raw payload is wiped as well as the
  // parsed copy.
  ~Response() { mbedtls_platform_zeroize(payload.data(), payload.size()); }
};
Response* g_response = nullptr;  // the attempt's buffer while a session is open

// A CBOR answer shown as text for the log: printable bytes as they are, others as \xNN.
std::string as_text(std::span<const uint8_t> payload) {
  // The limit is tested before each byte and an escape adds four characters, so the text can reach
  // 1027 characters at most: 1023 plus one escape. The byte 0xA1 becomes \xA1, which with its
  // terminator fills the five bytes of buf.
  std::string out;
  for (size_t i = 0; i < payload.size() && out.size() < 1024; ++i) {
    const uint8_t c = payload[i];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Called from the MQTT receive loop. It compares the topic exactly with four routes, copies an
// accepted payload into g_response and sets the status that request() then reads.
void provisioning_callback(std::string_view topic, std::span<const uint8_t> payload) {
  const int tlen = static_cast<int>(topic.size());
  struct Route {
    std::string_view topic;
    ResponseStatus status;
    const char* api;
  };
  static constexpr Route kRoutes[] = {
      {kCreateAccepted, ResponseStatus::accepted, "CreateKeysAndCertificate"},
      {kCreateRejected, ResponseStatus::rejected, "CreateKeysAndCertificate"},
      {kRegisterAccepted, ResponseStatus::accepted, "RegisterThing"},
      {kRegisterRejected, ResponseStatus::rejected, "RegisterThing"},
  };
  for (const Route& r : kRoutes) {
    if (topic != r.topic) continue;
    if (g_response == nullptr) return;
    if (r.status == ResponseStatus::accepted) {
      ROKAN_LOGI("Received accepted response from Fleet Provisioning %s API.", r.api);
      // The create answer carries the new private key: never logged.
      if (r.topic == kRegisterAccepted) ROKAN_LOGD("Payload: %s", as_text(payload).c_str());
      // The size is checked before the copy. An answer that is too large is marked rejected, so
      // request() fails on the status instead of reporting a timeout.
      if (payload.size() > g_response->payload.size()) {
        ROKAN_LOGE("Fleet provisioning response of %zu bytes does not fit its %zu-byte buffer.", payload.size(),
                   g_response->payload.size());
        g_response->status = ResponseStatus::rejected;
        return;
      }
      std::memcpy(g_response->payload.data(), payload.data(), payload.size());
      g_response->length = payload.size();
    } else {
      ROKAN_LOGE("Received rejected response from Fleet Provisioning %s API.", r.api);
      ROKAN_LOGE("Payload: %s", as_text(payload).c_str());
    }
    g_response->status = r.status;
    return;
  }
  if (topic.starts_with("$aws/certificates/create") || topic.starts_with("$aws/provisioning-templates/")) {
    ROKAN_LOGE("Received message on unexpected Fleet Provisioning topic. Topic: %.*s.", tlen, topic.data());
  } else {
    ROKAN_LOGE("Unexpected publish message received. Topic: %.*s.", tlen, topic.data());
  }
}

uint16_t len16(std::string_view t) { return static_cast<uint16_t>(t.size()); }

// Both answers are subscribed to before the request goes out, as one published ahead of the
// subscription could be missed. The second call is made only when the first succeeded.
bool subscribe_pair(std::string_view accepted, std::string_view rejected) {
  return SubscribeToTopic(accepted.data(), len16(accepted)) == 1 && SubscribeToTopic(rejected.data(), len16(rejected)) == 1;
}

void unsubscribe_pair(std::string_view accepted, std::string_view rejected) {
  for (std::string_view t : {accepted, rejected}) {
    if (UnsubscribeFromTopic(t.data(), len16(t)) != 1)
      ROKAN_LOGE("Failed to unsubscribe from fleet provisioning topic: %.*s.", static_cast<int>(t.size()), t.data());
  }
}

// Publishes and waits for the answer; true when it was accepted.
bool request(Response& r, std::string_view topic, const uint8_t* payload, size_t length) {
  // The same Response serves both requests, so the status must be cleared first: an accepted left
  // from the create step would make an unanswered register step look successful.
  r.status = ResponseStatus::none;
  r.length = 0;
  if (PublishToTopic(topic.data(), len16(topic), payload, length) != 1) return false;
  // The answer may already have arrived while PublishToTopic waited for its acknowledgement. The
  // return value is not needed, as the status set by the callback tells the outcome.
  ProcessLoopWithTimeout();
  if (r.status == ResponseStatus::none) {
    ROKAN_LOGE("Timed out waiting for response.");
    return false;
  }
  return r.status == ResponseStatus::accepted;
}

// Steps with the claim session open; true when the new credentials were received, stored in
// the token and the thing registered.
bool obtain_and_register(CK_SESSION_HANDLE p11, Response& r, AttemptBuffers& b, const RokanCertificateInfo& id) {
  if (!subscribe_pair(kCreateAccepted, kCreateRejected)) return false;
  if (!request(r, kCreateTopic, nullptr, 0)) return false;
  b.certificate_length = b.certificate.size();
  b.private_key_length = b.private_key.size();
  b.certificate_id_length = b.certificate_id.size();
  b.ownership_token_length = b.ownership_token.size();
  if (!parseKeyCertResponse(r.payload.data(), r.length, b.certificate.data(), &b.certificate_length,
                            b.certificate_id.data(), &b.certificate_id_length, b.private_key.data(),
                            &b.private_key_length, b.ownership_token.data(), &b.ownership_token_length))
    return false;
  ROKAN_LOGI("Received privatekey and certificate with Id: %.*s", static_cast<int>(b.certificate_id_length),
             b.certificate_id.data());
  // run_attempt reconnects by these two labels, so the new pair has to be in the token before this
  // function reports success. A failure here ends the attempt before the thing is registered.
  if (!loadPrivateKey(p11, b.private_key.data(), pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS, b.private_key_length) ||
      !loadCertificate(p11, b.certificate.data(), pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS, b.certificate_length))
    return false;
  unsubscribe_pair(kCreateAccepted, kCreateRejected);

  std::array<uint8_t, kMessageBuffer> req{};
  size_t req_length = 0;
  const std::string_view imei(id.imei);
  const bool built = generateRegisterThingRequest(req.data(), req.size(), b.ownership_token.data(), b.ownership_token_length,
                                                  imei.data(), imei.size(), &req_length);
  if (!built) return false;
  const bool registered = subscribe_pair(kRegisterAccepted, kRegisterRejected) &&
                          request(r, kRegisterTopic, req.data(), req_length);
  // The request contains the ownership token, so it is wiped before the result is looked at,
  // whether the registration was accepted or not.
  mbedtls_platform_zeroize(req.data(), req.size());
  if (!registered) return false;
  b.thing_name_length = b.thing_name.size();
  if (!parseRegisterThingResponse(r.payload.data(), r.length, b.thing_name.data(), &b.thing_name_length)) return false;
  ROKAN_LOGI("Received AWS IoT Thing name: %.*s", static_cast<int>(b.thing_name_length), b.thing_name.data());
  unsubscribe_pair(kRegisterAccepted, kRegisterRejected);
  return true;
}

bool run_attempt(int iteration, AttemptBuffers& b, const RokanCertificateInfo& id) {
  CK_SESSION_HANDLE p11 = CK_INVALID_HANDLE;
  if (xInitializePkcs11Session(&p11) != CKR_OK) {
    ROKAN_LOGE("Failed to initialize PKCS #11.");
    return false;
  }
  Response r;
  // r lives in this stack frame, so the paths below join at one exit, where the pointer is cleared
  // before r goes away.
  g_response = &r;
  bool ok = false;
  if (!loadClaimCredentials(p11, id.claim_cert_path, pkcs11configLABEL_CLAIM_CERTIFICATE, id.claim_key_path,
                            pkcs11configLABEL_CLAIM_PRIVATE_KEY)) {
    ROKAN_LOGE("Failed to provision PKCS #11 with claim credentials.");
  } else {
    ROKAN_LOGI("Establishing MQTT session with claim certificate...");
    if (EstablishMqttSession(provisioning_callback, p11, pkcs11configLABEL_CLAIM_CERTIFICATE,
                             pkcs11configLABEL_CLAIM_PRIVATE_KEY) != 1) {
      ROKAN_LOGE("Failed to establish MQTT session.");
    } else {
      ROKAN_LOGI("Established connection with claim credentials.");
      const bool registered = obtain_and_register(p11, r, b, id);
      // The claim session is closed on success and failure alike, because the MQTT layer holds a
      // single session and the next connect reuses it.
      DisconnectMqttSession();
      if (registered) {
        ROKAN_LOGI("Establishing MQTT session with provisioned certificate...");
        // Storing the pair does not show that the broker accepts it. ok is set only after this
        // second connection, and the files are written only when ok is true.
        if (EstablishMqttSession(provisioning_callback, p11, pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS,
                                 pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS) != 1) {
          ROKAN_LOGE("Failed to establish MQTT session with provisioned credentials. Verify on your AWS account that the new "
                     "certificate is active and has an attached IoT Policy that allows the \"iot:Connect\" action.");
        } else {
          ROKAN_LOGI("Sucessfully established connection with provisioned credentials.");
          DisconnectMqttSession();
          ok = true;
        }
      }
    }
  }
  g_response = nullptr;
  // Closed last, since the TLS connections above work through this token session.
  pkcs11CloseSession(p11);
  if (ok) {
    ROKAN_LOGI("Demo iteration %d is successful.", iteration);
    ROKAN_LOGI("Demo completed successfully.");
  }
  return ok;
}

}  // namespace

namespace rokan::provisioning {

int write_device_credentials(const char* certificate_path, std::string_view certificate_pem, const char* key_path,
                             std::string_view key_pem) {
  const std::pair<const char*, std::string_view> files[] = {{certificate_path, certificate_pem}, {key_path, key_pem}};
  for (const auto& [path, text] : files) {
    if (rk::platform::write_text_atomic(path, text, 0600) != 0) {
      // errno is read before the removals below, which could change it.
      ROKAN_LOGE("Could not write to %s. Error: %s.", path, std::strerror(errno));
      // Half a pair would stop provisioning from running again.
      rk::platform::remove_file(certificate_path);
      rk::platform::remove_file(key_path);
      return 0;
    }
    ROKAN_LOGI("Written %s successfully.", path);
  }
  return 1;
}

}  // namespace rokan::provisioning

int fleet_provisioning_keys_cert() {
  const RokanCertificateInfo& id = *rokan_certtifcate_get_info();
  // Kept outside the loop because the successful attempt's certificate and key are still needed
  // for the files after run_attempt has returned.
  AttemptBuffers b;
  for (int i = 1; i <= kAttempts; ++i) {
    if (run_attempt(i, b, id)) {
      // The result of the write is returned as it is; a failed write does not start another
      // attempt.
      return rokan::provisioning::write_device_credentials(
          id.device_cert_path, {b.certificate.data(), b.certificate_length}, id.device_key_path,
          {b.private_key.data(), b.private_key_length});
    }
    // There is no wait after the last attempt: three failures sleep twice, 10 seconds in total.
    if (i < kAttempts) {
      ROKAN_LOGW("Demo iteration %d failed. Retrying...", i);
      rk::platform::clock().sleep_ms(rokan::provisioning::kRetryDelayMs);
    }
  }
  ROKAN_LOGE("All %d demo iterations failed.", kAttempts);
  return 0;
}
