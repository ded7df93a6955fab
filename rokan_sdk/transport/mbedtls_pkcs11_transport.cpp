/*
 * Runs a TLS client connection on mbed TLS whose handshake signatures are made by a PKCS #11
 * token. Connecting loads the root CA and the certificate, builds a key context that forwards
 * signing to the token, then opens the socket and drives the handshake against a deadline.
 * Afterwards send and receive use the same TLS context under their own time limits, returning 0
 * when time runs out and -1 on failure. All of this lives in one State object; the socket
 * callbacks and the key context hold raw pointers to it, so a disconnect replaces it as a whole.
 */
#include "mbedtls_pkcs11_transport.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/pk_internal.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "rokan_log.h"
#include "socket_util.h"

namespace rokan::transport {

// The contexts refer to each other by address: ssl to conf, conf to ca, own, key and drbg. The
// State must therefore stay where it was allocated while in use. The PKCS #11 session is borrowed
// from the caller and is not closed here.
struct MbedTlsPkcs11Transport::State {
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_x509_crt ca;
  mbedtls_x509_crt own;
  mbedtls_pk_context key;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  int fd = -1;
  bool up = false;
  uint32_t send_timeout_ms = 2000;
  uint32_t recv_timeout_ms = 2000;
  CK_FUNCTION_LIST_PTR p11 = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key_handle = CK_INVALID_HANDLE;
  size_t rsa_len = 0;
  std::string error;

  // Every context is initialised up front, so release() can free them all whichever step of
  // connect() failed.
  State() {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&conf);
    mbedtls_x509_crt_init(&ca);
    mbedtls_x509_crt_init(&own);
    mbedtls_pk_init(&key);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
  }
  void release() {
    if (fd >= 0) ::close(fd);
    // disconnect() calls release() and the destructor then runs it again; -1 keeps the second run
    // from closing a descriptor number that has since been reused.
    fd = -1;
    up = false;
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&ca);
    mbedtls_x509_crt_free(&own);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
  ~State() { release(); }

  // One signature by the token over `data`.
  bool token_sign(CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t len, uint8_t* out, size_t* out_len) {
    // *out_len goes in as the room in `out` and comes back as the signature length.
    CK_MECHANISM mech{mechanism, nullptr, 0};
    // PKCS #11 allows one active signing operation per session, so this fails if another user of
    // the session has left one open.
    if (p11->C_SignInit(session, &mech, key_handle) != CKR_OK) return false;
    CK_ULONG n = static_cast<CK_ULONG>(*out_len);
    const CK_RV rv = p11->C_Sign(session, const_cast<CK_BYTE_PTR>(data), static_cast<CK_ULONG>(len), out, &n);
    if (rv != CKR_OK) {
      ROKAN_LOGE("PKCS #11 signature failed: 0x%lX.", static_cast<unsigned long>(rv));
      return false;
    }
    *out_len = n;
    return true;
  }
};

namespace {

using State = MbedTlsPkcs11Transport::State;

std::string mbed_error(int code) {
  char buf[160];
  mbedtls_strerror(code, buf, sizeof buf);
  return buf;
}

int bio_send(void* ctx, const unsigned char* buf, size_t len) {
  auto* s = static_cast<State*>(ctx);
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could end
  // the process.
  const ssize_t n = ::send(s->fd, buf, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  // Not a failure: the WANT code makes mbed TLS return to the calling loop, which waits for the
  // socket and tries again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int bio_recv(void* ctx, unsigned char* buf, size_t len) {
  auto* s = static_cast<State*>(ctx);
  const ssize_t n = ::recv(s->fd, buf, len, 0);
  if (n > 0) return static_cast<int>(n);
  // Zero means that the peer closed its side, which must not look like "no data yet", or the loops
  // would wait until their deadline.
  if (n == 0) return MBEDTLS_ERR_NET_CONN_RESET;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

// Waits for the direction mbed TLS asked for; false once the deadline has passed.
bool wait_for(const State& s, int want, uint64_t deadline) {
  const uint64_t now = steady_ms();
  if (now >= deadline) return false;
  // The result of the wait is not needed: after a timeout the caller tries TLS once more, and the
  // next call here finds the deadline passed. The direction comes from `want` because a TLS write
  // may have to read first, and the reverse.
  wait_socket(s.fd, want == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN, static_cast<uint32_t>(deadline - now));
  return true;
}

// RSA: the token pads with PKCS #1 v1.5 (CKM_RSA_PKCS); TLS hands us a bare hash, so the
// DigestInfo that names the hash goes in front of it here.
int rsa_sign(void* ctx, int (*)(void*, unsigned char*, size_t), void*, int /*mode*/, mbedtls_md_type_t md_alg,
             unsigned int hashlen, const unsigned char* hash, unsigned char* sig) {
  auto* s = static_cast<State*>(ctx);
  std::vector<uint8_t> info;
  // With MBEDTLS_MD_NONE the input is signed as it stands, hashlen bytes long; otherwise the
  // digest's own size replaces the hashlen passed in.
  if (md_alg != MBEDTLS_MD_NONE) {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(md_alg);
    const char* oid = nullptr;
    size_t oid_len = 0;
    if (md == nullptr || mbedtls_oid_get_oid_by_md(md_alg, &oid, &oid_len) != 0) return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    hashlen = mbedtls_md_get_size(md);
    const auto o = static_cast<uint8_t>(oid_len);
    const auto h = static_cast<uint8_t>(hashlen);
    // DER with one-byte lengths, which hold only below 128. For SHA-256 the OID has 9 bytes and
    // the hash 32: the outer length is 8 + 9 + 32 = 49, the inner one 4 + 9 = 13, and the whole
    // comes to 51 bytes.
    info = {0x30, static_cast<uint8_t>(0x08 + o + h), 0x30, static_cast<uint8_t>(0x04 + o), 0x06, o};
    info.insert(info.end(), oid, oid + oid_len);
    info.insert(info.end(), {0x05, 0x00, 0x04, h});
  }
  info.insert(info.end(), hash, hash + hashlen);
  // An RSA signature is as long as the modulus, so any other length from the token counts as a
  // failure.
  size_t n = s->rsa_len;
  return s->token_sign(CKM_RSA_PKCS, info.data(), info.size(), sig, &n) && n == s->rsa_len ? 0
                                                                                           : MBEDTLS_ERR_PK_BAD_INPUT_DATA;
}

int rsa_decrypt(void*, int, size_t*, const unsigned char*, unsigned char*, size_t) {
  return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;  // the client key only signs
}

size_t rsa_key_len(void* ctx) { return static_cast<State*>(ctx)->rsa_len; }

// EC: an ECKEY context that carries the public key (for mbed TLS's checks) and signs
// through the token. Its first member is the key pair, so the stock EC functions work on it.
struct TokenEcKey {
  mbedtls_ecp_keypair pair;
  // Null until connect() fills it in; ec_sign refuses to sign before that.
  State* owner = nullptr;
};

void* ec_alloc() {
  // Called from C code, so memory shortage is reported as null and not as an exception;
  // mbedtls_pk_setup turns that into an error code.
  auto* k = new (std::nothrow) TokenEcKey;
  if (k != nullptr) mbedtls_ecp_keypair_init(&k->pair);
  return k;
}

void ec_free(void* ctx) {
  auto* k = static_cast<TokenEcKey*>(ctx);
  mbedtls_ecp_keypair_free(&k->pair);
  delete k;
}

// ASN.1 INTEGER of a 32-byte big-endian value, minimal and positive.
void der_integer(const uint8_t* v, std::vector<uint8_t>& out) {
  // At most 31 leading zeros are dropped, so the value zero keeps one byte. A set top bit would
  // read as negative and gets a zero in front: a first byte of 0x80 gives length 33, while the
  // bytes 00 80 give i = 1 and length 32.
  size_t i = 0;
  while (i < 31 && v[i] == 0) ++i;
  const bool pad = (v[i] & 0x80) != 0;
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(32 - i + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), v + i, v + 32);
}

int ec_sign(void* ctx, mbedtls_md_type_t, const unsigned char* hash, size_t hash_len, unsigned char* sig,
            size_t* sig_len, int (*)(void*, unsigned char*, size_t), void*) {
  auto* k = static_cast<TokenEcKey*>(ctx);
  // The token returns r and s as two raw 32-byte halves, while TLS expects a DER SEQUENCE of two
  // INTEGERs. Exactly 64 bytes are required, so keys on curves of another size are refused.
  std::array<uint8_t, 64> rs{};
  size_t n = rs.size();
  if (k->owner == nullptr || !k->owner->token_sign(CKM_ECDSA, hash, hash_len, rs.data(), &n) || n != rs.size())
    return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
  std::vector<uint8_t> body;
  der_integer(rs.data(), body);
  der_integer(rs.data() + 32, body);
  sig[0] = 0x30;
  // Each integer takes at most 2 + 33 bytes, so the body stays within 70 and its length fits one
  // DER byte; the signature needs up to 72 bytes in `sig`.
  sig[1] = static_cast<uint8_t>(body.size());
  std::memcpy(sig + 2, body.data(), body.size());
  *sig_len = body.size() + 2;
  return 0;
}

// Copies the stock ECKEY table and swaps only signing, allocation and release. The table is static
// because a key context keeps a pointer to it, and call_once covers transports that connect from
// several threads.
const mbedtls_pk_info_t* token_ec_info() {
  static mbedtls_pk_info_t info;
  static std::once_flag once;
  std::call_once(once, [] {
    info = *mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY);
    info.sign_func = ec_sign;
    info.ctx_alloc_func = ec_alloc;
    info.ctx_free_func = ec_free;
  });
  return &info;
}

CK_OBJECT_HANDLE find_by_label(const Pkcs11TlsParams& p, const std::string& label, CK_OBJECT_CLASS cls) {
  // PKCS #11 labels carry no terminator, so the length is passed explicitly. If several objects
  // match, the first one returned is used.
  CK_ATTRIBUTE t[] = {{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
                      {CKA_CLASS, &cls, sizeof cls}};
  if (p.pkcs11->C_FindObjectsInit(p.session, t, 2) != CKR_OK) return CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
  CK_ULONG got = 0;
  if (p.pkcs11->C_FindObjects(p.session, &h, 1, &got) != CKR_OK || got == 0) h = CK_INVALID_HANDLE;
  // Must follow the search even when it failed, or the session keeps it open and the next
  // C_FindObjectsInit is refused.
  p.pkcs11->C_FindObjectsFinal(p.session);
  return h;
}

}  // namespace

MbedTlsPkcs11Transport::MbedTlsPkcs11Transport() : s_(std::make_unique<State>()) {}
MbedTlsPkcs11Transport::~MbedTlsPkcs11Transport() { disconnect(); }

bool MbedTlsPkcs11Transport::connected() const { return s_->up; }
const std::string& MbedTlsPkcs11Transport::last_error() const { return s_->error; }
// Lasts for the current connection only: connect() sets the value from its parameters, and
// disconnect() goes back to 2000 ms.
void MbedTlsPkcs11Transport::set_recv_timeout(uint32_t ms) { s_->recv_timeout_ms = ms; }

// The close notification needs the open socket, so it goes out before release(). The error text is
// carried over into the new State so that last_error() still explains a failed connect().
void MbedTlsPkcs11Transport::disconnect() {
  if (s_->up) mbedtls_ssl_close_notify(&s_->ssl);
  const std::string why = s_->error;
  s_->release();
  s_ = std::make_unique<State>();
  s_->error = why;
}

TlsStatus MbedTlsPkcs11Transport::connect(const Pkcs11TlsParams& p) {
  disconnect();
  s_->error.clear();
  State& s = *s_;
  // Its disconnect() destroys the State that `s` refers to, so each use must return at once
  // without touching `s` again. The text is stored last, in the new State.
  auto fail = [&](TlsStatus st, std::string why) {
    ROKAN_LOGE("TLS connection failed (%s): %s", tls_status_text(st), why.c_str());
    disconnect();
    s_->error = std::move(why);
    return st;
  };
  if (p.host.empty() || p.pkcs11 == nullptr || p.root_ca_path.empty()) return fail(TlsStatus::bad_parameter, "incomplete parameters");
  s.p11 = p.pkcs11;
  s.session = p.session;
  s.send_timeout_ms = p.send_timeout_ms;
  s.recv_timeout_ms = p.recv_timeout_ms;

  // Credentials: root CA from its file, our certificate and key from the token.
  int rc = mbedtls_x509_crt_parse_file(&s.ca, p.root_ca_path.c_str());
  // A positive result counts certificates in the file that could not be parsed, so a partly
  // readable file is refused too.
  if (rc != 0) return fail(TlsStatus::invalid_credentials, "root CA: " + mbed_error(rc));
  const CK_OBJECT_HANDLE cert = find_by_label(p, p.certificate_label, CKO_CERTIFICATE);
  s.key_handle = find_by_label(p, p.key_label, CKO_PRIVATE_KEY);
  if (cert == CK_INVALID_HANDLE || s.key_handle == CK_INVALID_HANDLE)
    return fail(TlsStatus::invalid_credentials, "no token object \"" + p.certificate_label + "\" or \"" + p.key_label + "\"");
  // Read in two calls: a null pValue asks for the size only, then the second call fills a buffer
  // of that size. The upper bound limits what is allocated on the token's word.
  CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
  if (p.pkcs11->C_GetAttributeValue(p.session, cert, &value, 1) != CKR_OK || value.ulValueLen == 0 || value.ulValueLen > 65536)
    return fail(TlsStatus::invalid_credentials, "certificate object unreadable");
  std::vector<uint8_t> der(value.ulValueLen);
  value.pValue = der.data();
  if (p.pkcs11->C_GetAttributeValue(p.session, cert, &value, 1) != CKR_OK)
    return fail(TlsStatus::invalid_credentials, "certificate object unreadable");
  rc = mbedtls_x509_crt_parse_der(&s.own, der.data(), value.ulValueLen);
  if (rc != 0) return fail(TlsStatus::invalid_credentials, "certificate: " + mbed_error(rc));

  // The public key in the certificate decides how signing is wired, since the private key itself
  // never leaves the token.
  const mbedtls_pk_type_t type = mbedtls_pk_get_type(&s.own.pk);
  if (type == MBEDTLS_PK_RSA) {
    s.rsa_len = mbedtls_pk_get_len(&s.own.pk);
    rc = mbedtls_pk_setup_rsa_alt(&s.key, &s, rsa_decrypt, rsa_sign, rsa_key_len);
  } else if (type == MBEDTLS_PK_ECKEY) {
    rc = mbedtls_pk_setup(&s.key, token_ec_info());
    if (rc == 0) {
      // The cast holds because mbedtls_pk_setup has just created pk_ctx through ec_alloc.
      auto* k = static_cast<TokenEcKey*>(s.key.pk_ctx);
      k->owner = &s;
      const mbedtls_ecp_keypair* pub = mbedtls_pk_ec(s.own.pk);
      // Only the curve and the public point are filled in; the private value in the pair stays
      // unset.
      rc = mbedtls_ecp_group_copy(&k->pair.grp, &pub->grp);
      if (rc == 0) rc = mbedtls_ecp_copy(&k->pair.Q, &pub->Q);
    }
  } else {
    return fail(TlsStatus::invalid_credentials, "certificate key is neither RSA nor EC");
  }
  if (rc != 0) return fail(TlsStatus::invalid_credentials, "token key: " + mbed_error(rc));

  static const char kPersonal[] = "rokan provisioning tls";
  rc = mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy, reinterpret_cast<const unsigned char*>(kPersonal),
                             sizeof kPersonal - 1);
  if (rc == 0) rc = mbedtls_ssl_config_defaults(&s.conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc != 0) return fail(TlsStatus::bad_parameter, "configuration: " + mbed_error(rc));
  // With this mode a bad chain or a wrong name ends the handshake.
  mbedtls_ssl_conf_authmode(&s.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&s.conf, &s.ca, nullptr);
  mbedtls_ssl_conf_rng(&s.conf, mbedtls_ctr_drbg_random, &s.drbg);
  mbedtls_ssl_conf_min_version(&s.conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  rc = mbedtls_ssl_conf_own_cert(&s.conf, &s.own, &s.key);
  if (rc == 0) rc = mbedtls_ssl_setup(&s.ssl, &s.conf);
  const std::string& name = p.verify_name.empty() ? p.host : p.verify_name;
  // Sets both the name sent to the server and the one compared with its certificate, which is why
  // an address can be dialled while a name is verified.
  if (rc == 0) rc = mbedtls_ssl_set_hostname(&s.ssl, name.c_str());
  if (rc != 0) return fail(TlsStatus::bad_parameter, "set-up: " + mbed_error(rc));

  std::string why;
  s.fd = tcp_connect(p.host, p.port, p.connect_timeout_ms, &why);
  if (s.fd < 0) return fail(TlsStatus::connect_failed, why);
  mbedtls_ssl_set_bio(&s.ssl, &s, bio_send, bio_recv, nullptr);

  // The handshake gets a fresh allowance after the TCP connect was given the same one, so 2000 ms
  // can mean about 4000 ms in total.
  const uint64_t deadline = steady_ms() + p.connect_timeout_ms;
  for (;;) {
    rc = mbedtls_ssl_handshake(&s.ssl);
    if (rc == 0) break;
    if ((rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) && wait_for(s, rc, deadline)) continue;
    const uint32_t flags = mbedtls_ssl_get_verify_result(&s.ssl);
    // All bits set means that no verification result exists yet; any other non-zero value names
    // the certificate problem, which says more than the general error code.
    if (flags != 0 && flags != static_cast<uint32_t>(-1)) {
      char buf[256];
      mbedtls_x509_crt_verify_info(buf, sizeof buf, "", flags);
      return fail(TlsStatus::handshake_failed, std::string("server certificate verify failed: ") + buf);
    }
    return fail(TlsStatus::handshake_failed, rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE
                                                 ? std::string("handshake timed out")
                                                 : mbed_error(rc));
  }
  s.up = true;
  return TlsStatus::success;
}

int32_t MbedTlsPkcs11Transport::send(const uint8_t* data, size_t length) {
  State& s = *s_;
  if (!s.up) return -1;
  if (length == 0) return 0;
  const uint64_t deadline = steady_ms() + s.send_timeout_ms;
  for (;;) {
    // One call sends at most 16384 bytes, the largest TLS record, so the caller must loop over the
    // rest. After a 0 it must offer the same data again, because mbed TLS may still hold a partly
    // sent record.
    const int n = mbedtls_ssl_write(&s.ssl, data, std::min<size_t>(length, 16384));
    if (n > 0) return n;
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) {
      if (wait_for(s, n, deadline)) continue;
      return 0;
    }
    return -1;
  }
}

int32_t MbedTlsPkcs11Transport::recv(uint8_t* data, size_t length) {
  State& s = *s_;
  if (!s.up) return -1;
  if (length == 0) return 0;
  const uint64_t deadline = steady_ms() + s.recv_timeout_ms;
  for (;;) {
    // Decrypted bytes already inside mbed TLS are invisible to the socket: reading 10 bytes of a
    // 100-byte record leaves 90 there, and waiting for the network could stall with data at hand.
    if (mbedtls_ssl_get_bytes_avail(&s.ssl) == 0 && !wait_socket(s.fd, POLLIN, [&] {
          const uint64_t now = steady_ms();
          return now >= deadline ? 0u : static_cast<uint32_t>(deadline - now);
        }()))
      return 0;
    const int n = mbedtls_ssl_read(&s.ssl, data, length);
    if (n > 0) return n;
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) {
      // Part of a record may have arrived without any payload yet, so reading goes on under the
      // same deadline.
      if (steady_ms() >= deadline) return 0;
      continue;
    }
    return -1;  // closed by the peer or failed
  }
}

rokan::mqtt::TransportInterface MbedTlsPkcs11Transport::interface() {
  rokan::mqtt::TransportInterface t;
  // Holds a plain pointer, so the transport must outlive every user of the interface. Reconnecting
  // is no problem: it replaces the State, not the transport.
  t.context = this;
  t.send = [](void* c, const uint8_t* d, size_t n) { return static_cast<MbedTlsPkcs11Transport*>(c)->send(d, n); };
  t.recv = [](void* c, uint8_t* d, size_t n) { return static_cast<MbedTlsPkcs11Transport*>(c)->recv(d, n); };
  return t;
}

}  // namespace rokan::transport
