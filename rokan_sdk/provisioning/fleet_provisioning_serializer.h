// CBOR of the fleet-provisioning messages: the answer to CreateKeysAndCertificate, the
// RegisterThing request (ownership token and the IMEI parameter) and its answer. Every
// string is copied into a caller buffer of the given size, always terminated; a value that
// does not fit (with its terminator) fails, naming the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbor.h"

enum class CborStringResult { ok, not_found, unexpected_type, buffer_too_small };

// Looks `key` up in a CBOR map and copies its text value. *length: in, the buffer size;
// out, the text length (without the terminator).
CborStringResult getStringFromCbor(const cbor_item_t* map, const char* key, char* buffer, size_t* length);

// {"certificateOwnershipToken": token, "parameters": {"IMEI": imei}} into buffer.
bool generateRegisterThingRequest(uint8_t* buffer, size_t buffer_length, const char* ownership_token,
                                  size_t ownership_token_length, const char* imei, size_t imei_length,
                                  size_t* out_length);

// The four strings of a CreateKeysAndCertificate answer; each length is in/out as above.
bool parseKeyCertResponse(const uint8_t* response, size_t length, char* certificate, size_t* certificate_length,
                          char* certificate_id, size_t* certificate_id_length, char* private_key,
                          size_t* private_key_length, char* ownership_token, size_t* ownership_token_length);

// "thingName" of a RegisterThing answer.
bool parseRegisterThingResponse(const uint8_t* response, size_t length, char* thing_name, size_t* thing_name_length);
