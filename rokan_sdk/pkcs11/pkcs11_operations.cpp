/*
 * Loads PEM certificates and private keys into a PKCS #11 token and manages the session this
 * needs. Token calls go through the list returned by functions(), which is the file token's unless
 * use_functions has set another. A caller gets a session from xInitializePkcs11Session, passes it
 * to the loaders and ends with pkcs11CloseSession. A loader parses the PEM, removes objects with
 * the same label, then creates the new one from its raw parts. The chosen list and PIN are shared
 * between threads under g_lock.
 */
#include "pkcs11_operations.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11_file_token.h"
#include "rk_files.h"
#include "rokan_log.h"

namespace rokan::pkcs11 {
namespace {

// Largest PEM file accepted: 2048 bytes pass, 2049 are refused.
constexpr size_t kCredentialFileMax = 2048;
// DER of the named curve prime256v1.
constexpr std::array<uint8_t, 10> kP256Params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Guards g_list and g_pin only; it is not held during calls into the token.
std::mutex g_lock;
// Null selects the built-in file token.
CK_FUNCTION_LIST_PTR g_list = nullptr;
std::string g_pin;

// Secret material that wipes itself.
struct SecretBytes {
  std::vector<uint8_t> bytes;
  explicit SecretBytes(size_t n) : bytes(n) {}
  // Runs on each way out of a scope, so early returns need no wiping of their own.
  ~SecretBytes() {
    if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
  }
};

bool mpi_bytes(const mbedtls_mpi& m, SecretBytes& out) {
  // Sizes the buffer to the number without leading zeros: 65537 becomes the three bytes 01 00 01.
  // Callers pass an empty buffer, so no earlier secret is lost unwiped when it grows.
  out.bytes.assign(mbedtls_mpi_size(&m), 0);
  return mbedtls_mpi_write_binary(&m, out.bytes.data(), out.bytes.size()) == 0;
}

// The attribute only points at the value, so p must stay alive until the token call returns. The
// cast is needed because CK_ATTRIBUTE has no const pointer.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* p, size_t len) {
  return CK_ATTRIBUTE{type, const_cast<void*>(p), static_cast<CK_ULONG>(len)};
}

// Searches by label alone, whatever the class, and removes one object per round until a search
// finds none. Having nothing to remove counts as success.
bool destroy_label(CK_SESSION_HANDLE session, const char* label) {
  CK_FUNCTION_LIST_PTR f = functions();
  for (;;) {
    CK_ATTRIBUTE t[] = {attr(CKA_LABEL, label, std::strlen(label))};
    if (f->C_FindObjectsInit(session, t, 1) != CKR_OK) return false;
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    CK_ULONG got = 0;
    const CK_RV rv = f->C_FindObjects(session, &h, 1, &got);
    // Closes the search before the result is examined; otherwise a failed C_FindObjects would
    // leave it open, and the next C_FindObjectsInit in this session would be refused.
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return false;
    if (got == 0) return true;
    if (f->C_DestroyObject(session, h) != CKR_OK) return false;
  }
}

CK_RV create_rsa(CK_SESSION_HANDLE session, const char* label, mbedtls_rsa_context* rsa) {
  mbedtls_mpi n, p, q, d, e;
  for (auto* m : {&n, &p, &q, &d, &e}) mbedtls_mpi_init(m);
  // The template points into these buffers, so they must outlive C_CreateObject. Being
  // SecretBytes, they are wiped on return.
  SecretBytes bn(0), bp(0), bq(0), bd(0), be(0);
  CK_RV rv = CKR_FUNCTION_FAILED;
  if (mbedtls_rsa_export(rsa, &n, &p, &q, &d, &e) == 0 && mpi_bytes(n, bn) && mpi_bytes(p, bp) && mpi_bytes(q, bq) &&
      mpi_bytes(d, bd) && mpi_bytes(e, be)) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE kt = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    // The CRT exponents and coefficient are not sent; the file token derives them from these
    // components.
    CK_ATTRIBUTE t[] = {
        attr(CKA_CLASS, &cls, sizeof cls),          attr(CKA_KEY_TYPE, &kt, sizeof kt),
        attr(CKA_LABEL, label, std::strlen(label)), attr(CKA_TOKEN, &yes, sizeof yes),
        attr(CKA_SIGN, &yes, sizeof yes),           attr(CKA_PRIVATE, &yes, sizeof yes),
        attr(CKA_SENSITIVE, &yes, sizeof yes),
        attr(CKA_MODULUS, bn.bytes.data(), bn.bytes.size()),
        attr(CKA_PUBLIC_EXPONENT, be.bytes.data(), be.bytes.size()),
        attr(CKA_PRIVATE_EXPONENT, bd.bytes.data(), bd.bytes.size()),
        attr(CKA_PRIME_1, bp.bytes.data(), bp.bytes.size()),
        attr(CKA_PRIME_2, bq.bytes.data(), bq.bytes.size()),
    };
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    rv = functions()->C_CreateObject(session, t, sizeof t / sizeof t[0], &h);
  }
  for (auto* m : {&n, &p, &q, &d, &e}) mbedtls_mpi_free(m);
  return rv;
}

CK_RV create_ec(CK_SESSION_HANDLE session, const char* label, mbedtls_ecp_keypair* kp) {
  SecretBytes d(32);
  // Writes a fixed 32 bytes, padded with zeros on the left, so a small d keeps the full field
  // width of P-256.
  if (mbedtls_mpi_write_binary(&kp->d, d.bytes.data(), d.bytes.size()) != 0) return CKR_FUNCTION_FAILED;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE kt = CKK_EC;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {
      attr(CKA_CLASS, &cls, sizeof cls),          attr(CKA_KEY_TYPE, &kt, sizeof kt),
      attr(CKA_LABEL, label, std::strlen(label)), attr(CKA_TOKEN, &yes, sizeof yes),
      attr(CKA_SIGN, &yes, sizeof yes),           attr(CKA_PRIVATE, &yes, sizeof yes),
      attr(CKA_SENSITIVE, &yes, sizeof yes),
      attr(CKA_EC_PARAMS, kP256Params.data(), kP256Params.size()),
      attr(CKA_VALUE, d.bytes.data(), d.bytes.size()),
  };
  CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
  return functions()->C_CreateObject(session, t, sizeof t / sizeof t[0], &h);
}

// A whole board file of at most kCredentialFileMax bytes.
bool read_credential(const char* path, std::string& out) {
  // The size is asked first so that a file that cannot be opened and one that is too large each
  // get their own message.
  const int64_t size = rk::platform::file_size(path);
  if (size < 0) {
    ROKAN_LOGE("Could not open %s.", path);
    return false;
  }
  if (static_cast<uint64_t>(size) > kCredentialFileMax) {
    ROKAN_LOGE("Buffer too small for file. Buffer size: %ld. Required size: %ld.", static_cast<long>(kCredentialFileMax),
               static_cast<long>(size));
    return false;
  }
  auto text = rk::platform::read_text_file(path, kCredentialFileMax);
  if (!text) {
    ROKAN_LOGE("Could not read %s.", path);
    return false;
  }
  out = std::move(*text);
  return true;
}

}  // namespace

// The lock covers only the choice of pointer; calls through the list run without it.
CK_FUNCTION_LIST_PTR functions() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_list != nullptr ? g_list : file_token_functions();
}

// Call this before opening a session, since a session handle has meaning only in the list that
// issued it. The list is not copied and must stay alive. A null list restores the file token, and
// a null PIN turns login off.
void use_functions(CK_FUNCTION_LIST_PTR list, const char* user_pin) {
  std::lock_guard<std::mutex> l(g_lock);
  g_list = list;
  g_pin = user_pin != nullptr ? user_pin : "";
}

// Returns the first match. CK_INVALID_HANDLE stands for no match as well as for a failed search,
// so a caller cannot tell them apart.
CK_OBJECT_HANDLE find_object(CK_SESSION_HANDLE session, const char* label, CK_OBJECT_CLASS object_class) {
  CK_FUNCTION_LIST_PTR f = functions();
  CK_ATTRIBUTE t[] = {attr(CKA_LABEL, label, std::strlen(label)), attr(CKA_CLASS, &object_class, sizeof object_class)};
  if (f->C_FindObjectsInit(session, t, 2) != CKR_OK) return CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
  CK_ULONG got = 0;
  if (f->C_FindObjects(session, &h, 1, &got) != CKR_OK || got == 0) h = CK_INVALID_HANDLE;
  f->C_FindObjectsFinal(session);
  return h;
}

}  // namespace rokan::pkcs11

using rokan::pkcs11::functions;

CK_RV xInitializePkcs11Session(CK_SESSION_HANDLE* session) {
  if (session == nullptr) return CKR_ARGUMENTS_BAD;
  CK_FUNCTION_LIST_PTR f = functions();
  CK_RV rv = f->C_Initialize(nullptr);
  // Someone else in the process may have initialized the token already, which is fine here.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return rv;
  // The first slot whose token takes a session (a token that is not set up refuses it).
  CK_ULONG count = 0;
  rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return rv;
  if (count == 0) return CKR_SLOT_ID_INVALID;
  std::vector<CK_SLOT_ID> slots(count);
  rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
  if (rv != CKR_OK) return rv;
  // The loop runs only while rv is an error, so the CKR_OK from C_GetSlotList has to be replaced
  // first. If no slot accepts, the error of the last one is returned.
  rv = CKR_SLOT_ID_INVALID;
  for (CK_ULONG i = 0; i < count && rv != CKR_OK; ++i)
    rv = f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session);
  if (rv != CKR_OK) return rv;
  std::string pin;
  {
    // The PIN is copied so that g_lock is free again before C_Login is called.
    std::lock_guard<std::mutex> l(rokan::pkcs11::g_lock);
    pin = rokan::pkcs11::g_pin;
  }
  if (!pin.empty()) {
    rv = f->C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    // PKCS #11 shares the login among an application's sessions, so a second session gets this
    // code although it may go on.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    // After a failed login the session is closed here, and the caller must not use the handle.
    if (rv != CKR_OK) f->C_CloseSession(*session);
  }
  return rv;
}

bool loadCertificate(CK_SESSION_HANDLE session, const char* pem, const char* label, size_t length) {
  if (pem == nullptr || label == nullptr) return false;
  // The PEM parser wants the terminator inside the length.
  std::string text(pem, length);
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  bool ok = false;
  // Parsing comes before the removal, so a bad PEM leaves the stored certificate in place. A
  // positive result, meaning that some certificates of a chain failed, is an error too.
  if (mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1) != 0) {
    ROKAN_LOGE("Failed to parse the certificate for \"%s\".", label);
  } else if (rokan::pkcs11::destroy_label(session, label)) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE ct = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    // Subject, issuer and value point into crt, which must therefore be freed after the create
    // call. With several certificates in the PEM, only the first is stored.
    CK_ATTRIBUTE t[] = {
        rokan::pkcs11::attr(CKA_CLASS, &cls, sizeof cls),
        rokan::pkcs11::attr(CKA_CERTIFICATE_TYPE, &ct, sizeof ct),
        rokan::pkcs11::attr(CKA_LABEL, label, std::strlen(label)),
        rokan::pkcs11::attr(CKA_TOKEN, &yes, sizeof yes),
        rokan::pkcs11::attr(CKA_SUBJECT, crt.subject_raw.p, crt.subject_raw.len),  // required of X.509 objects
        rokan::pkcs11::attr(CKA_ISSUER, crt.issuer_raw.p, crt.issuer_raw.len),
        rokan::pkcs11::attr(CKA_VALUE, crt.raw.p, crt.raw.len),
    };
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    const CK_RV rv = functions()->C_CreateObject(session, t, sizeof t / sizeof t[0], &h);
    ok = rv == CKR_OK;
    if (!ok) ROKAN_LOGE("Failed to create the certificate object \"%s\": 0x%lX.", label, static_cast<unsigned long>(rv));
  }
  mbedtls_x509_crt_free(&crt);
  return ok;
}

bool loadPrivateKey(CK_SESSION_HANDLE session, const char* pem, const char* label, size_t length) {
  if (pem == nullptr || label == nullptr) return false;
  // The extra byte holds the terminator that the PEM parser needs within the length. The copy is
  // wiped when the function returns.
  rokan::pkcs11::SecretBytes text(length + 1);
  std::memcpy(text.bytes.data(), pem, length);
  text.bytes[length] = 0;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  bool ok = false;
  if (mbedtls_pk_parse_key(&pk, text.bytes.data(), text.bytes.size(), nullptr, 0) != 0) {
    ROKAN_LOGE("Failed to parse the private key for \"%s\".", label);
  } else {
    const mbedtls_pk_type_t type = mbedtls_pk_get_type(&pk);
    const bool rsa2048 = type == MBEDTLS_PK_RSA && mbedtls_pk_get_bitlen(&pk) == 2048;
    const mbedtls_ecp_keypair* kp = type == MBEDTLS_PK_ECKEY ? mbedtls_pk_ec(pk) : nullptr;
    const bool p256 = kp != nullptr && kp->grp.id == MBEDTLS_ECP_DP_SECP256R1;
    // Unsupported keys are turned away before destroy_label, so the key already stored survives.
    if (!rsa2048 && !p256) {
      ROKAN_LOGE("Invalid private key type provided. Only RSA-2048 and EC P-256 keys are supported.");
    } else if (rokan::pkcs11::destroy_label(session, label)) {
      mbedtls_rsa_context* rsa = rsa2048 ? mbedtls_pk_rsa(pk) : nullptr;
      mbedtls_ecp_keypair* ec = p256 ? mbedtls_pk_ec(pk) : nullptr;
      const CK_RV rv = rsa != nullptr ? rokan::pkcs11::create_rsa(session, label, rsa)
                       : ec != nullptr ? rokan::pkcs11::create_ec(session, label, ec)
                                       : CKR_FUNCTION_FAILED;
      ok = rv == CKR_OK;
      if (!ok) ROKAN_LOGE("Failed to create the private key object \"%s\": 0x%lX.", label, static_cast<unsigned long>(rv));
    }
  }
  mbedtls_pk_free(&pk);
  return ok;
}

bool loadClaimCredentials(CK_SESSION_HANDLE session, const char* certificate_path, const char* certificate_label,
                          const char* key_path, const char* key_label) {
  if (certificate_path == nullptr || certificate_label == nullptr || key_path == nullptr || key_label == nullptr)
    return false;
  std::string cert, key;
  const bool read = rokan::pkcs11::read_credential(certificate_path, cert) && rokan::pkcs11::read_credential(key_path, key);
  // The key goes first: if it fails, the stored certificate is not touched. If the certificate
  // fails afterwards, the new key stays in the token.
  bool ok = read && loadPrivateKey(session, key.data(), key_label, key.size()) &&
            loadCertificate(session, cert.data(), certificate_label, cert.size());
  // Reached on failure as well, because the steps above only set flags and do not return.
  if (!key.empty()) mbedtls_platform_zeroize(key.data(), key.size());
  return ok;
}

// Ends the session only; the token stays initialized for other sessions.
bool pkcs11CloseSession(CK_SESSION_HANDLE session) {
  return functions()->C_CloseSession(session) == CKR_OK;
}
