// The provisioning MQTT session: its own MQTT context over mbed TLS with the client key
// in the PKCS #11 token, to the endpoint of the identity record, client identifier = IMEI.
// One thread owns it; every call returns 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "rokan_pkcs11.h"

using ProvisioningPublishCallback = std::function<void(std::string_view topic, std::span<const uint8_t> payload)>;

int EstablishMqttSession(ProvisioningPublishCallback callback, CK_SESSION_HANDLE pkcs11_session,
                         const char* certificate_label, const char* key_label);
int DisconnectMqttSession();
int SubscribeToTopic(const char* topic, uint16_t topic_length);
int UnsubscribeFromTopic(const char* topic, uint16_t topic_length);
int PublishToTopic(const char* topic, uint16_t topic_length, const uint8_t* payload, size_t payload_length);
// Runs the receive loop for up to 2000 ms; it ends early once a message was delivered to
// the callback (the caller waits for one answer).
int ProcessLoopWithTimeout();

namespace rokan::provisioning {
// Name the server certificate must carry when the endpoint is an address (empty = host).
void set_verify_name(std::string_view name);
}  // namespace rokan::provisioning
