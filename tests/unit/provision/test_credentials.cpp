#include "test_credentials.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace rk::test {
namespace {

template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

std::string bio_text(BIO* b) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<size_t>(n));
}

Key read_key(const std::string& pem) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  if (!k) throw std::runtime_error("bad key");
  return k;
}

Cert read_cert(const std::string& pem) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  if (!c) throw std::runtime_error("bad certificate");
  return c;
}

}  // namespace

std::string make_key_pem(KeyKind kind) {
  Key k;
  switch (kind) {
    case KeyKind::rsa2048: k.reset(EVP_RSA_gen(2048)); break;
    case KeyKind::rsa1024: k.reset(EVP_RSA_gen(1024)); break;
    case KeyKind::p256: k.reset(EVP_EC_gen("P-256")); break;
    case KeyKind::p384: k.reset(EVP_EC_gen("P-384")); break;
  }
  if (!k) throw std::runtime_error("key generation failed");
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(b.get());
}

std::string make_cert_pem(const std::string& key_pem, const std::string& ca_cert_pem, const std::string& ca_key_pem) {
  Key key = read_key(key_pem);
  Cert c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -300);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
  X509_set_pubkey(c.get(), key.get());
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("unit-camera"), -1, -1, 0);
  Key signer;
  if (ca_cert_pem.empty()) {
    X509_set_issuer_name(c.get(), name);
    signer = read_key(key_pem);
  } else {
    Cert ca = read_cert(ca_cert_pem);
    X509_set_issuer_name(c.get(), X509_get_subject_name(ca.get()));
    signer = read_key(ca_key_pem);
  }
  if (X509_sign(c.get(), signer.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c.get());
  return bio_text(b.get());
}

bool verify_sha256_signature(const std::string& cert_pem, std::span<const uint8_t> hash, std::span<const uint8_t> signature) {
  Cert c = read_cert(cert_pem);
  Key pub(X509_get_pubkey(c.get()));
  std::vector<uint8_t> sig(signature.begin(), signature.end());
  if (EVP_PKEY_base_id(pub.get()) == EVP_PKEY_EC) {
    if (signature.size() != 64) return false;
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(s, &der);
    sig.assign(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
  }
  std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
  EVP_PKEY_verify_init(ctx.get());
  if (EVP_PKEY_base_id(pub.get()) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hash.data(), hash.size()) == 1;
}

}  // namespace rk::test
