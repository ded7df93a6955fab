// Import operations on a PKCS #11 token for the provisioning flow: PEM credentials in,
// token objects out (certificates as DER, private keys by their components so the key
// never exists outside the token afterwards). Works on any token's function list; the
// camera's own file token is the default. All return true on success.
#pragma once

#include <cstddef>

#include "rokan_pkcs11.h"

namespace rokan::pkcs11 {
// The token every operation uses (tests may put another standard token in its place).
CK_FUNCTION_LIST_PTR functions();
void use_functions(CK_FUNCTION_LIST_PTR list, const char* user_pin = nullptr);
}  // namespace rokan::pkcs11

// Initialises the library (once), opens a read-write session on the first slot and logs
// in when a PIN is set.
CK_RV xInitializePkcs11Session(CK_SESSION_HANDLE* session);
// Reads the claim certificate and key files (board paths, at most 2048 bytes each) and
// imports them under the two labels, replacing older objects of those labels.
bool loadClaimCredentials(CK_SESSION_HANDLE session, const char* certificate_path, const char* certificate_label,
                          const char* key_path, const char* key_label);
// PEM certificate → DER object under `label` (older objects of that label destroyed first).
bool loadCertificate(CK_SESSION_HANDLE session, const char* pem, const char* label, size_t length);
// PEM private key (RSA-2048 or EC P-256 only) → private-key object under `label`.
bool loadPrivateKey(CK_SESSION_HANDLE session, const char* pem, const char* label, size_t length);
bool pkcs11CloseSession(CK_SESSION_HANDLE session);

namespace rokan::pkcs11 {
// The handle of the object with this label and class, or CK_INVALID_HANDLE.
CK_OBJECT_HANDLE find_object(CK_SESSION_HANDLE session, const char* label, CK_OBJECT_CLASS object_class);
}  // namespace rokan::pkcs11
