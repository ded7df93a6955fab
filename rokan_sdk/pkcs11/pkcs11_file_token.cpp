/*
 * Implements a PKCS #11 token over mbed TLS in which four fixed objects are each one file, and
 * offers it as a table of C function pointers. Shared state is one Token: a mutex, a random
 * generator and a map of open sessions. Incoming attribute templates are parsed by mbed TLS before
 * anything is written, and signing loads the key file again on each call, so a session holds only
 * a key's handle. A caller initializes the token, opens a session, and then runs find or sign as a
 * started operation whose progress is kept in that session.
 */
#include "pkcs11_file_token.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11_config.h"
#include "rk_files.h"
#include "rokan_log.h"

namespace rokan::pkcs11 {
namespace {

constexpr CK_SLOT_ID kSlot = 1;
// Bounds both the import of a certificate and the reading of an object, so a certificate that was
// accepted is not too long to be read back.
constexpr size_t kMaxObjectBytes = 16384;
constexpr CK_ULONG kUnavailable = ~CK_ULONG{0};  // CK_UNAVAILABLE_INFORMATION
// DER of the named curve prime256v1 (1.2.840.10045.3.1.7), the only curve we hold.
constexpr std::array<uint8_t, 10> kP256Params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The four objects: a handle is the index + 1; an object exists while its file does.
struct ObjectSlot {
  // Compared byte for byte with CKA_LABEL, both when an object is created and when it is searched
  // for.
  const char* label;
  const char* file;
  // Selects the entry together with the label: a known label with the wrong class finds no slot in
  // slot_for_label.
  CK_OBJECT_CLASS object_class;
};
// The order fixes the handles: the claim certificate is 1 and the device key is 4. Moving an entry
// changes the handle of its object, while 0 stays free for CK_INVALID_HANDLE.
constexpr std::array<ObjectSlot, 4> kObjects = {{
    {pkcs11configLABEL_CLAIM_CERTIFICATE, pkcs11palFILE_NAME_CLAIM_CERTIFICATE, CKO_CERTIFICATE},
    {pkcs11configLABEL_CLAIM_PRIVATE_KEY, pkcs11palFILE_NAME_CLAIM_KEY, CKO_PRIVATE_KEY},
    {pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS, pkcs11palFILE_NAME_CLIENT_CERTIFICATE, CKO_CERTIFICATE},
    {pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS, pkcs11palFILE_NAME_KEY, CKO_PRIVATE_KEY},
}};

// State of one session. Find and sign use separate fields, so a search and a signature can be open
// at the same time.
struct Session {
  // Snapshot of the matching handles taken by tok_FindObjectsInit; objects created or destroyed
  // afterwards do not change it.
  std::vector<CK_OBJECT_HANDLE> found;
  size_t next_found = 0;
  bool finding = false;
  // Also serves as the flag for an open signature: CK_INVALID_HANDLE means that none has been
  // started.
  CK_OBJECT_HANDLE sign_key = CK_INVALID_HANDLE;
  CK_MECHANISM_TYPE sign_mechanism = 0;
};

// The lock guards the other fields and is held for the whole of a call that uses them. The entropy
// context has to live as long as drbg, which keeps a pointer to it for reseeding.
struct Token {
  std::mutex lock;
  bool initialized = false;
  // Separate from initialized because tok_Finalize leaves the generator seeded; a later
  // tok_Initialize then skips the seeding.
  bool rng_ready = false;
  // Not reset by tok_Finalize, so a handle from before it does not name a session opened after a
  // new initialization.
  CK_SESSION_HANDLE next_session = 1;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
};

// The local static is built on first use, and C++ makes that construction thread-safe. Its mbed
// TLS contexts are not usable until tok_Initialize has set them up.
Token& token() {
  static Token t;
  return t;
}

// Gives the generator the callback signature that mbed TLS expects. p must be the token's seeded
// drbg, and the callers reach this with the token lock held.
int token_random(void* p, unsigned char* out, size_t len) {
  return mbedtls_ctr_drbg_random(p, out, len);
}

std::string object_path(const ObjectSlot& o) { return std::string(ROKAN_PKCS11_TOKEN_DIR) + "/" + o.file; }

// The range test has to come first: for h = 0 the index h - 1 would wrap to a huge value. Handles
// 1 to 4 pass on to the file test.
bool object_exists(CK_OBJECT_HANDLE h) {
  return h >= 1 && h <= kObjects.size() && rk::platform::file_exists(object_path(kObjects[h - 1]));
}

// Does no range check, so h must already have passed object_exists. The file can still be gone by
// now, which is why callers test the result.
std::optional<std::vector<uint8_t>> read_object(CK_OBJECT_HANDLE h) {
  return rk::platform::read_file(object_path(kObjects[h - 1]), kMaxObjectBytes);
}

// mbedtls_platform_zeroize is used because the compiler may drop a plain memset on memory that is
// about to be freed.
void wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) mbedtls_platform_zeroize(v.data(), v.size());
}

// Looks an attribute up in a template; nullptr when absent.
const CK_ATTRIBUTE* find_attr(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
  // The first match wins, so a repeated attribute later in the template is ignored. With count 0
  // the template pointer is not touched and may be null.
  for (CK_ULONG i = 0; i < count; ++i)
    if (tmpl[i].type == type) return &tmpl[i];
  return nullptr;
}

// The view points into the caller's template and needs no terminator there. A missing attribute
// gives an empty view, which equals none of the four labels.
std::string_view attr_text(const CK_ATTRIBUTE* a) {
  if (a == nullptr || a->pValue == nullptr) return {};
  return {static_cast<const char*>(a->pValue), static_cast<size_t>(a->ulValueLen)};
}

// A missing value and one of the wrong size both give nullopt. The bytes are copied with memcpy
// because pValue need not be aligned for a CK_ULONG.
std::optional<CK_ULONG> attr_ulong(const CK_ATTRIBUTE* a) {
  if (a == nullptr || a->pValue == nullptr || a->ulValueLen != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG v;
  std::memcpy(&v, a->pValue, sizeof v);
  return v;
}

// Both label and class must match: "Device Cert" with CKO_CERTIFICATE gives index 2, which becomes
// handle 3.
std::optional<size_t> slot_for_label(std::string_view label, CK_OBJECT_CLASS cls) {
  for (size_t i = 0; i < kObjects.size(); ++i)
    if (label == kObjects[i].label && kObjects[i].object_class == cls) return i;
  return std::nullopt;
}

// Creates the folder on demand, open to the owner only, so the first import needs no earlier
// setup. A folder failure and a write failure are reported with different codes.
CK_RV write_object(size_t slot, std::span<const uint8_t> der) {
  if (rk::platform::make_dirs(ROKAN_PKCS11_TOKEN_DIR, 0700) != 0) return CKR_DEVICE_ERROR;
  return rk::platform::write_file_atomic(object_path(kObjects[slot]), der, 0600) == 0 ? CKR_OK : CKR_DEVICE_MEMORY;
}

// A key written as DER through a parsed mbed TLS context (so what we store always parses).
CK_RV store_key(size_t slot, mbedtls_pk_context& pk) {
  std::vector<uint8_t> buf(4096);
  // Returns the DER length, or a negative error if the key does not fit. With n = 1190 the key
  // fills bytes 2906 to 4095, and buf.end() - n points at its first byte.
  const int n = mbedtls_pk_write_key_der(&pk, buf.data(), buf.size());
  if (n <= 0) return CKR_FUNCTION_FAILED;
  // mbed TLS writes at the end of the buffer.
  std::vector<uint8_t> der(buf.end() - n, buf.end());
  // Both buffers hold the private key in the clear, so each is wiped once it has been used, der
  // even when the write failed.
  wipe(buf);
  const CK_RV rv = write_object(slot, der);
  wipe(der);
  return rv;
}

// Rebuilds an RSA key from five big-endian integers, checks it and hands it to store_key. A
// missing or empty component gives CKR_TEMPLATE_INCOMPLETE, and a storage error keeps its own
// code.
CK_RV import_rsa(size_t slot, CK_ATTRIBUTE_PTR t, CK_ULONG count) {
  const CK_ATTRIBUTE* n = find_attr(t, count, CKA_MODULUS);
  const CK_ATTRIBUTE* e = find_attr(t, count, CKA_PUBLIC_EXPONENT);
  const CK_ATTRIBUTE* d = find_attr(t, count, CKA_PRIVATE_EXPONENT);
  const CK_ATTRIBUTE* p = find_attr(t, count, CKA_PRIME_1);
  const CK_ATTRIBUTE* q = find_attr(t, count, CKA_PRIME_2);
  for (auto* a : {n, e, d, p, q})
    if (a == nullptr || a->pValue == nullptr || a->ulValueLen == 0) return CKR_TEMPLATE_INCOMPLETE;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  // Stands for a failure of any step in the chain below; only reaching store_key replaces it.
  CK_RV rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) == 0) {
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
    auto u = [](const CK_ATTRIBUTE* a) { return static_cast<const unsigned char*>(a->pValue); };
    // The import takes N, P, Q, D, E, which is not the order of the lookups above.
    // mbedtls_rsa_complete must run before the key check because it derives the values that were
    // not supplied. The last test admits only a 256-byte modulus, which is RSA-2048.
    if (mbedtls_rsa_import_raw(rsa, u(n), n->ulValueLen, u(p), p->ulValueLen, u(q), q->ulValueLen, u(d),
                               d->ulValueLen, u(e), e->ulValueLen) == 0 &&
        mbedtls_rsa_complete(rsa) == 0 && mbedtls_rsa_check_privkey(rsa) == 0 &&
        mbedtls_rsa_get_len(rsa) == 256) {
      rv = store_key(slot, pk);
    }
  }
  mbedtls_pk_free(&pk);
  return rv;
}

// Takes only the curve and the private number d; the public point is computed here, so the stored
// key holds a full pair.
CK_RV import_ec(Token& tk, size_t slot, CK_ATTRIBUTE_PTR t, CK_ULONG count) {
  const CK_ATTRIBUTE* params = find_attr(t, count, CKA_EC_PARAMS);
  const CK_ATTRIBUTE* d = find_attr(t, count, CKA_VALUE);
  if (params == nullptr || d == nullptr || d->pValue == nullptr || d->ulValueLen == 0) return CKR_TEMPLATE_INCOMPLETE;
  // The parameters are compared as raw DER, so a curve written out by its field and coefficients
  // is refused even if it is the same curve.
  if (params->ulValueLen != kP256Params.size() || std::memcmp(params->pValue, kP256Params.data(), kP256Params.size()) != 0)
    return CKR_CURVE_NOT_SUPPORTED;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  CK_RV rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0) {
    mbedtls_ecp_keypair* kp = mbedtls_pk_ec(pk);
    // The group must be loaded first, as the later steps calculate in it.
    // mbedtls_ecp_check_privkey accepts d from 1 up to the group order minus 1, so zero is refused
    // before Q = d * G is computed. The random callback blinds that multiplication.
    if (mbedtls_ecp_group_load(&kp->grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_mpi_read_binary(&kp->d, static_cast<const unsigned char*>(d->pValue), d->ulValueLen) == 0 &&
        mbedtls_ecp_check_privkey(&kp->grp, &kp->d) == 0 &&
        mbedtls_ecp_mul(&kp->grp, &kp->Q, &kp->d, &kp->grp.G, token_random, &tk.drbg) == 0) {
      rv = store_key(slot, pk);
    }
  }
  mbedtls_pk_free(&pk);
  return rv;
}

// Parsing serves only as a check: the caller's own bytes are stored, so a later read of CKA_VALUE
// returns them unchanged.
CK_RV import_certificate(size_t slot, CK_ATTRIBUTE_PTR t, CK_ULONG count) {
  const CK_ATTRIBUTE* v = find_attr(t, count, CKA_VALUE);
  if (v == nullptr || v->pValue == nullptr || v->ulValueLen == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (v->ulValueLen > kMaxObjectBytes) return CKR_ATTRIBUTE_VALUE_INVALID;
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  const bool ok = mbedtls_x509_crt_parse_der(&crt, static_cast<const unsigned char*>(v->pValue), v->ulValueLen) == 0;
  mbedtls_x509_crt_free(&crt);
  if (!ok) return CKR_ATTRIBUTE_VALUE_INVALID;
  return write_object(slot, {static_cast<const uint8_t*>(v->pValue), static_cast<size_t>(v->ulValueLen)});
}

// Parses a stored private key; the caller frees `pk`.
bool load_key(CK_OBJECT_HANDLE h, mbedtls_pk_context& pk) {
  auto der = read_object(h);
  if (!der) return false;
  // The key is stored without encryption, hence the null password. pk must be initialized but not
  // set up, and it needs freeing even if parsing fails.
  const bool ok = mbedtls_pk_parse_key(&pk, der->data(), der->size(), nullptr, 0) == 0;
  wipe(*der);
  return ok;
}

// Follows the two-call pattern of PKCS #11: a null pValue asks for the length, and a second call
// fetches the bytes. For the label "Claim Key" the first call reports 9; a 4-byte buffer then gets
// kUnavailable and CKR_BUFFER_TOO_SMALL, while 9 bytes are filled with no terminator.
CK_RV copy_out(CK_ATTRIBUTE& a, const void* src, size_t len) {
  if (a.pValue == nullptr) {
    a.ulValueLen = len;
    return CKR_OK;
  }
  if (a.ulValueLen < len) {
    a.ulValueLen = kUnavailable;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(a.pValue, src, len);
  a.ulValueLen = len;
  return CKR_OK;
}

// Reads and parses the key file each time, as the type is not stored apart from the key. Whatever
// is not RSA is reported as EC, which relies on the imports storing just these two kinds. On
// failure out is left alone.
CK_RV key_type_of(CK_OBJECT_HANDLE h, CK_KEY_TYPE* out) {
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  CK_RV rv = CKR_FUNCTION_FAILED;
  if (load_key(h, pk)) {
    *out = mbedtls_pk_get_type(&pk) == MBEDTLS_PK_RSA ? CKK_RSA : CKK_EC;
    rv = CKR_OK;
  }
  mbedtls_pk_free(&pk);
  return rv;
}

// ECDSA signature as r||s, 32 bytes each, as PKCS #11 gives it.
CK_RV sign_ecdsa(Token& tk, mbedtls_pk_context& pk, std::span<const uint8_t> hash, uint8_t* out) {
  mbedtls_ecp_keypair* kp = mbedtls_pk_ec(pk);
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  // mbedtls_mpi_write_binary pads on the left with zeros, so a 31-byte r still fills 32 bytes and
  // s starts at out + 32. The caller must supply 64 bytes; tok_Sign checks this.
  const bool ok = mbedtls_ecdsa_sign(&kp->grp, &r, &s, &kp->d, hash.data(), hash.size(), token_random, &tk.drbg) == 0 &&
                  mbedtls_mpi_write_binary(&r, out, 32) == 0 && mbedtls_mpi_write_binary(&s, out + 32, 32) == 0;
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  return ok ? CKR_OK : CKR_FUNCTION_FAILED;
}

// CKM_RSA_PKCS: the caller's data (a DigestInfo) padded with PKCS #1 v1.5 and signed.
CK_RV sign_rsa(Token& tk, mbedtls_pk_context& pk, std::span<const uint8_t> data, uint8_t* out) {
  mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
  // PKCS #1 v1.5 padding needs at least 11 bytes, so a 256-byte modulus takes at most 245 bytes of
  // data.
  if (data.size() + 11 > mbedtls_rsa_get_len(rsa)) return CKR_DATA_LEN_RANGE;
  // MBEDTLS_MD_NONE makes the library pad the data as it is, without adding a DigestInfo of its
  // own. out receives as many bytes as the modulus has.
  return mbedtls_rsa_pkcs1_sign(rsa, token_random, &tk.drbg, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                                static_cast<unsigned int>(data.size()), data.data(), out) == 0
             ? CKR_OK
             : CKR_FUNCTION_FAILED;
}

// Expands to plain statements, so the guard lives until the calling function returns and the early
// return leaves that function. The mutex is not recursive: code past this point must not call
// another entry point that locks.
#define TOKEN_READY(tk)                               \
  std::lock_guard<std::mutex> guard((tk).lock);       \
  if (!(tk).initialized) return CKR_CRYPTOKI_NOT_INITIALIZED

// The reference stays good only while the lock is held and the session is not erased, so it must
// not be kept beyond the call.
#define SESSION_OF(tk, h, name)             \
  auto it_##name = (tk).sessions.find(h);   \
  if (it_##name == (tk).sessions.end()) return CKR_SESSION_HANDLE_INVALID; \
  Session& name = it_##name->second

CK_RV tok_Initialize(void* /*args*/) {
  Token& tk = token();
  std::lock_guard<std::mutex> guard(tk.lock);
  // xInitializePkcs11Session counts this code as success, which lets several users share one
  // initialized token.
  if (tk.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  if (!tk.rng_ready) {
    mbedtls_entropy_init(&tk.entropy);
    mbedtls_ctr_drbg_init(&tk.drbg);
    static const char kPersonal[] = "rokan file token";
    // The personalization string is passed without its terminator, 16 bytes here. If seeding
    // fails, both flags stay false and a later call tries again.
    if (mbedtls_ctr_drbg_seed(&tk.drbg, mbedtls_entropy_func, &tk.entropy,
                              reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal - 1) != 0)
      return CKR_FUNCTION_FAILED;
    tk.rng_ready = true;
  }
  tk.initialized = true;
  return CKR_OK;
}

// Drops the sessions along with their unfinished searches and signatures. The object files and the
// seeded generator stay.
CK_RV tok_Finalize(void* /*reserved*/) {
  TOKEN_READY(token());
  token().sessions.clear();
  token().initialized = false;
  return CKR_OK;
}

CK_RV tok_GetSlotList(CK_BBOOL /*present*/, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  TOKEN_READY(token());
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  if (list != nullptr) {
    // On input count is the room in list, on output the number of slots. With a null list only the
    // number is reported.
    if (*count < 1) {
      *count = 1;
      return CKR_BUFFER_TOO_SMALL;
    }
    list[0] = kSlot;
  }
  *count = 1;
  return CKR_OK;
}

CK_RV tok_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* /*app*/, CK_NOTIFY /*notify*/, CK_SESSION_HANDLE_PTR out) {
  Token& tk = token();
  TOKEN_READY(tk);
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  // PKCS #11 requires this flag on each open; a call without it asks for the obsolete parallel
  // sessions.
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = tk.next_session++;
  tk.sessions[*out] = Session{};
  return CKR_OK;
}

CK_RV tok_CloseSession(CK_SESSION_HANDLE h) {
  Token& tk = token();
  TOKEN_READY(tk);
  // Erasing the entry also abandons a search or signature still open in it.
  return tk.sessions.erase(h) == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Unlike tok_Finalize, this leaves the token initialized, so new sessions can be opened at once.
CK_RV tok_CloseAllSessions(CK_SLOT_ID /*slot*/) {
  Token& tk = token();
  TOKEN_READY(tk);
  tk.sessions.clear();
  return CKR_OK;
}

// The token's files are protected by the file system (owner only): no PIN.
CK_RV tok_Login(CK_SESSION_HANDLE h, CK_USER_TYPE /*user*/, CK_UTF8CHAR_PTR /*pin*/, CK_ULONG /*len*/) {
  Token& tk = token();
  TOKEN_READY(tk);
  return tk.sessions.count(h) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Takes no lock itself because tok_Login does, and a second lock by the same thread would hang. No
// login state is kept, so checking the handle is the whole job.
CK_RV tok_Logout(CK_SESSION_HANDLE h) { return tok_Login(h, CKU_USER, nullptr, 0); }

// Label and class choose the slot, and the class and key type choose the importer. Attributes that
// are not looked up, such as CKA_TOKEN or CKA_SUBJECT, are accepted and not stored.
CK_RV tok_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG count, CK_OBJECT_HANDLE_PTR out) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  (void)s;
  if (t == nullptr || out == nullptr) return CKR_ARGUMENTS_BAD;
  const auto cls = attr_ulong(find_attr(t, count, CKA_CLASS));
  if (!cls) return CKR_TEMPLATE_INCOMPLETE;
  const auto slot = slot_for_label(attr_text(find_attr(t, count, CKA_LABEL)), *cls);
  if (!slot) return CKR_ATTRIBUTE_VALUE_INVALID;
  CK_RV rv;
  if (*cls == CKO_CERTIFICATE) {
    const auto ct = attr_ulong(find_attr(t, count, CKA_CERTIFICATE_TYPE));
    // The certificate type may be left out, but if it is given it must be X.509.
    if (ct && *ct != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
    rv = import_certificate(*slot, t, count);
  } else {
    const auto kt = attr_ulong(find_attr(t, count, CKA_KEY_TYPE));
    if (!kt) return CKR_TEMPLATE_INCOMPLETE;
    if (*kt == CKK_RSA) {
      rv = import_rsa(*slot, t, count);
    } else if (*kt == CKK_EC) {
      rv = import_ec(tk, *slot, t, count);
    } else {
      rv = CKR_ATTRIBUTE_VALUE_INVALID;
    }
  }
  if (rv == CKR_OK) *out = *slot + 1;
  return rv;
}

// The handle is tied to the slot, so the same number becomes valid again once the object is
// created anew. A signature already started with a destroyed key fails when tok_Sign cannot load
// the file.
CK_RV tok_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  (void)s;
  if (!object_exists(obj)) return CKR_OBJECT_HANDLE_INVALID;
  return rk::platform::remove_file(object_path(kObjects[obj - 1])) == 0 ? CKR_OK : CKR_DEVICE_ERROR;
}

// Handles each attribute on its own: a failure does not stop the loop, so the others are still
// filled in. The return value is the last error met, or CKR_OK.
CK_RV tok_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_PTR t, CK_ULONG count) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  (void)s;
  if (!object_exists(obj)) return CKR_OBJECT_HANDLE_INVALID;
  if (t == nullptr) return CKR_ARGUMENTS_BAD;
  const ObjectSlot& o = kObjects[obj - 1];
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& a = t[i];
    CK_RV rv = CKR_OK;
    switch (a.type) {
      case CKA_CLASS: rv = copy_out(a, &o.object_class, sizeof o.object_class); break;
      case CKA_LABEL: rv = copy_out(a, o.label, std::strlen(o.label)); break;
      case CKA_TOKEN: {
        const CK_BBOOL yes = CK_TRUE;
        rv = copy_out(a, &yes, sizeof yes);
        break;
      }
      case CKA_CERTIFICATE_TYPE:
        if (o.object_class != CKO_CERTIFICATE) { rv = CKR_ATTRIBUTE_TYPE_INVALID; break; }
        {
          const CK_CERTIFICATE_TYPE ct = CKC_X_509;
          rv = copy_out(a, &ct, sizeof ct);
        }
        break;
      case CKA_VALUE:
        // A private key is refused before its file is read, so its value does not leave through
        // this call, not even its length.
        if (o.object_class != CKO_CERTIFICATE) { rv = CKR_ATTRIBUTE_SENSITIVE; break; }
        if (auto der = read_object(obj)) {
          rv = copy_out(a, der->data(), der->size());
        } else {
          rv = CKR_DEVICE_ERROR;
        }
        break;
      case CKA_KEY_TYPE:
        if (o.object_class != CKO_PRIVATE_KEY) { rv = CKR_ATTRIBUTE_TYPE_INVALID; break; }
        {
          CK_KEY_TYPE kt = 0;
          rv = key_type_of(obj, &kt);
          if (rv == CKR_OK) rv = copy_out(a, &kt, sizeof kt);
        }
        break;
      default: rv = CKR_ATTRIBUTE_TYPE_INVALID; break;
    }
    if (rv != CKR_OK) {
      // For a short buffer copy_out has already set the length; the other errors are marked here.
      if (rv != CKR_BUFFER_TOO_SMALL) a.ulValueLen = kUnavailable;
      result = rv;
    }
  }
  return result;
}

// Filters on label and class only, and a filter that is absent matches everything. With label
// "Claim Cert" and its file present, found becomes {1}; an empty template lists each object whose
// file exists.
CK_RV tok_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG count) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  if (s.finding) return CKR_OPERATION_ACTIVE;
  if (t == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  const CK_ATTRIBUTE* label = find_attr(t, count, CKA_LABEL);
  const auto cls = attr_ulong(find_attr(t, count, CKA_CLASS));
  s.found.clear();
  s.next_found = 0;
  for (size_t i = 0; i < kObjects.size(); ++i) {
    if (label != nullptr && attr_text(label) != kObjects[i].label) continue;
    if (cls && *cls != kObjects[i].object_class) continue;
    if (object_exists(i + 1)) s.found.push_back(i + 1);
  }
  s.finding = true;
  return CKR_OK;
}

CK_RV tok_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR got) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  if (!s.finding) return CKR_OPERATION_NOT_INITIALIZED;
  if (out == nullptr || got == nullptr) return CKR_ARGUMENTS_BAD;
  // Hands out the snapshot in portions: with found = {1, 2, 3} and max = 2, the calls return 2,
  // then 1, then 0 handles. Zero tells the caller that the search is exhausted.
  CK_ULONG n = 0;
  while (n < max && s.next_found < s.found.size()) out[n++] = s.found[s.next_found++];
  *got = n;
  return CKR_OK;
}

// Must end each search; until then tok_FindObjectsInit answers CKR_OPERATION_ACTIVE in this
// session.
CK_RV tok_FindObjectsFinal(CK_SESSION_HANDLE h) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  if (!s.finding) return CKR_OPERATION_NOT_INITIALIZED;
  s.finding = false;
  s.found.clear();
  return CKR_OK;
}

CK_RV tok_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  if (s.sign_key != CK_INVALID_HANDLE) return CKR_OPERATION_ACTIVE;
  // object_exists also checks the range, so it has to precede the index into kObjects.
  if (!object_exists(key) || kObjects[key - 1].object_class != CKO_PRIVATE_KEY) return CKR_KEY_HANDLE_INVALID;
  CK_KEY_TYPE kt = 0;
  if (key_type_of(key, &kt) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  // The condition is true when mechanism and key do not fit. CKM_ECDSA with an RSA key gives
  // CKR_KEY_TYPE_INCONSISTENT, and a mechanism other than these two gives CKR_MECHANISM_INVALID.
  if (mech->mechanism == CKM_RSA_PKCS ? kt != CKK_RSA : mech->mechanism == CKM_ECDSA ? kt != CKK_EC : true)
    return mech->mechanism == CKM_RSA_PKCS || mech->mechanism == CKM_ECDSA ? CKR_KEY_TYPE_INCONSISTENT
                                                                           : CKR_MECHANISM_INVALID;
  // Set only after the checks, so a refused call leaves no operation open.
  s.sign_key = key;
  s.sign_mechanism = mech->mechanism;
  return CKR_OK;
}

CK_RV tok_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sig_len) {
  Token& tk = token();
  TOKEN_READY(tk);
  SESSION_OF(tk, h, s);
  if (s.sign_key == CK_INVALID_HANDLE) return CKR_OPERATION_NOT_INITIALIZED;
  if (data == nullptr || sig_len == nullptr) return CKR_ARGUMENTS_BAD;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  CK_RV rv = CKR_FUNCTION_FAILED;
  // Once the key is being loaded, an outcome other than a length query or a short buffer ends the
  // operation, failures included. The caller then needs a new tok_SignInit.
  bool finished = true;
  if (load_key(s.sign_key, pk)) {
    // ECDSA gives r and s of 32 bytes each, hence 64; RSA gives the modulus length, 256 for an
    // imported key.
    const size_t need = s.sign_mechanism == CKM_ECDSA ? 64 : mbedtls_pk_get_len(&pk);
    if (sig == nullptr) {
      *sig_len = need;
      rv = CKR_OK;
      finished = false;  // a length query keeps the operation open
    } else if (*sig_len < need) {
      *sig_len = need;
      rv = CKR_BUFFER_TOO_SMALL;
      finished = false;
    } else {
      const std::span<const uint8_t> in(data, len);
      rv = s.sign_mechanism == CKM_ECDSA ? sign_ecdsa(tk, pk, in, sig) : sign_rsa(tk, pk, in, sig);
      if (rv == CKR_OK) *sig_len = need;
    }
  }
  mbedtls_pk_free(&pk);
  if (finished) s.sign_key = CK_INVALID_HANDLE;
  return rv;
}

// Declared early because make_list needs its address, while its body needs the g_functions that
// make_list fills.
CK_RV tok_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out);

// The list starts zeroed, so functions not assigned here stay null pointers; callers may use only
// those set below.
CK_FUNCTION_LIST make_list() {
  CK_FUNCTION_LIST f{};
  f.version.major = 2;
  f.version.minor = 40;
  f.C_Initialize = tok_Initialize;
  f.C_Finalize = tok_Finalize;
  f.C_GetFunctionList = tok_GetFunctionList;
  f.C_GetSlotList = tok_GetSlotList;
  f.C_OpenSession = tok_OpenSession;
  f.C_CloseSession = tok_CloseSession;
  f.C_CloseAllSessions = tok_CloseAllSessions;
  f.C_Login = tok_Login;
  f.C_Logout = tok_Logout;
  f.C_CreateObject = tok_CreateObject;
  f.C_DestroyObject = tok_DestroyObject;
  f.C_GetAttributeValue = tok_GetAttributeValue;
  f.C_FindObjectsInit = tok_FindObjectsInit;
  f.C_FindObjects = tok_FindObjects;
  f.C_FindObjectsFinal = tok_FindObjectsFinal;
  f.C_SignInit = tok_SignInit;
  f.C_Sign = tok_Sign;
  return f;
}

// Filled during static initialization, so a static initializer in another source file must not
// rely on its entries.
CK_FUNCTION_LIST g_functions = make_list();

CK_RV tok_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = &g_functions;
  return CKR_OK;
}

}  // namespace

// Needs no lock or initialized token, since it only returns the address of a static table. The
// caller must not free it.
CK_FUNCTION_LIST_PTR file_token_functions() { return &g_functions; }

}  // namespace rokan::pkcs11
