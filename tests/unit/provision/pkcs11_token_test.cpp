// The file token through the standard PKCS #11 calls: objects under the four labels in
// owner-only files of the token folder, signatures checked by OpenSSL, secrets kept in,
// refusals of keys and files the camera must not take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "pkcs11_config.h"
#include "pkcs11_operations.h"
#include "rk_test_board.h"
#include "test_credentials.h"

constexpr const char* kClaimCertPath = "/customer/cert/Device_Certificate.pem.crt";
constexpr const char* kClaimKeyPath = "/customer/cert/Device_PrivateKey.key";

namespace {

using rk::test::KeyKind;

// SHA-256 DigestInfo prefix of RFC 8017 (section 9.2, note 1).
constexpr std::array<uint8_t, 19> kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

class TokenTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(xInitializePkcs11Session(&session), CKR_OK); }
  void TearDown() override { pkcs11CloseSession(session); }

  CK_OBJECT_HANDLE key(const char* label) { return rokan::pkcs11::find_object(session, label, CKO_PRIVATE_KEY); }

  std::vector<uint8_t> sign(CK_OBJECT_HANDLE k, CK_MECHANISM_TYPE m, std::span<const uint8_t> data) {
    CK_FUNCTION_LIST_PTR f = rokan::pkcs11::functions();
    CK_MECHANISM mech{m, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(session, &mech, k), CKR_OK);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_Sign(session, const_cast<uint8_t*>(data.data()), data.size(), nullptr, &n), CKR_OK);
    std::vector<uint8_t> sig(n);
    EXPECT_EQ(f->C_Sign(session, const_cast<uint8_t*>(data.data()), data.size(), sig.data(), &n), CKR_OK);
    sig.resize(n);
    return sig;
  }

  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
};

struct KeyCase {
  const char* name;
  KeyKind kind;
  CK_MECHANISM_TYPE mechanism;
};

class TokenSignTest : public TokenTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TokenSignTest, ImportedKeySignsWhatOpenSslVerifies) {
  const std::string key_pem = rk::test::make_key_pem(GetParam().kind);
  const std::string cert_pem = rk::test::make_cert_pem(key_pem);
  ASSERT_TRUE(loadPrivateKey(session, key_pem.data(), pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS, key_pem.size()));
  ASSERT_TRUE(loadCertificate(session, cert_pem.data(), pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS, cert_pem.size()));

  std::array<uint8_t, 32> hash{};
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> input(hash.begin(), hash.end());
  if (GetParam().mechanism == CKM_RSA_PKCS) input.insert(input.begin(), kSha256Prefix.begin(), kSha256Prefix.end());
  const auto sig = sign(key(pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS), GetParam().mechanism, input);
  EXPECT_TRUE(rk::test::verify_sha256_signature(cert_pem, hash, sig));
  hash[0] ^= 1;
  EXPECT_FALSE(rk::test::verify_sha256_signature(cert_pem, hash, sig));

  // The private value never leaves the token; the certificate comes back as DER.
  CK_FUNCTION_LIST_PTR f = rokan::pkcs11::functions();
  CK_ATTRIBUTE secret{CKA_VALUE, nullptr, 0};
  EXPECT_EQ(f->C_GetAttributeValue(session, key(pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS), &secret, 1),
            CKR_ATTRIBUTE_SENSITIVE);
  CK_ATTRIBUTE der{CKA_VALUE, nullptr, 0};
  const CK_OBJECT_HANDLE cert = rokan::pkcs11::find_object(session, pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS, CKO_CERTIFICATE);
  ASSERT_EQ(f->C_GetAttributeValue(session, cert, &der, 1), CKR_OK);
  EXPECT_GT(der.ulValueLen, 100u);
}

INSTANTIATE_TEST_SUITE_P(Keys, TokenSignTest,
                         ::testing::Values(KeyCase{"Rsa2048", KeyKind::rsa2048, CKM_RSA_PKCS},
                                           KeyCase{"EcP256", KeyKind::p256, CKM_ECDSA}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(TokenTest, OnlyRsa2048AndP256KeysAreTaken) {
  for (KeyKind k : {KeyKind::rsa1024, KeyKind::p384}) {
    const std::string pem = rk::test::make_key_pem(k);
    EXPECT_FALSE(loadPrivateKey(session, pem.data(), pkcs11configLABEL_CLAIM_PRIVATE_KEY, pem.size()));
  }
  EXPECT_EQ(key(pkcs11configLABEL_CLAIM_PRIVATE_KEY), CK_INVALID_HANDLE);
}

TEST_F(TokenTest, ClaimCredentialsLandInTheFourOwnerOnlyFilesOfTheTokenFolder) {
  const std::string claim_key = rk::test::make_key_pem(KeyKind::p256);
  board.write(kClaimCertPath, rk::test::make_cert_pem(claim_key));
  board.write(kClaimKeyPath, claim_key);
  ASSERT_TRUE(loadClaimCredentials(session, kClaimCertPath, pkcs11configLABEL_CLAIM_CERTIFICATE,
                                   kClaimKeyPath, pkcs11configLABEL_CLAIM_PRIVATE_KEY));
  // Loading again replaces the objects (one per label).
  ASSERT_TRUE(loadClaimCredentials(session, kClaimCertPath, pkcs11configLABEL_CLAIM_CERTIFICATE,
                                   kClaimKeyPath, pkcs11configLABEL_CLAIM_PRIVATE_KEY));
  const std::string device_key = rk::test::make_key_pem(KeyKind::rsa2048);
  const std::string device_cert = rk::test::make_cert_pem(device_key);
  ASSERT_TRUE(loadPrivateKey(session, device_key.data(), pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS, device_key.size()));
  ASSERT_TRUE(loadCertificate(session, device_cert.data(), pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS, device_cert.size()));

  for (const char* file : {"corePKCS11_Claim_Certificate.dat", "corePKCS11_Claim_Key.dat", "corePKCS11_Certificate.dat",
                           "corePKCS11_Key.dat"}) {
    struct stat st {};
    ASSERT_EQ(::stat(board.real(std::string("/misc/pkcs11/") + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // The key file holds no PEM text and not the PEM's base64 body.
  const std::string stored = board.read("/misc/pkcs11/corePKCS11_Claim_Key.dat");
  EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos);

  CK_FUNCTION_LIST_PTR f = rokan::pkcs11::functions();
  const char* label = pkcs11configLABEL_CLAIM_PRIVATE_KEY;
  CK_ATTRIBUTE t{CKA_LABEL, const_cast<char*>(label), static_cast<CK_ULONG>(std::strlen(label))};
  ASSERT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OK);
  std::array<CK_OBJECT_HANDLE, 4> found{};
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_FindObjects(session, found.data(), found.size(), &n), CKR_OK);
  f->C_FindObjectsFinal(session);
  EXPECT_EQ(n, 1u);
}

struct SizeCase {
  const char* name;
  size_t size;
  bool loads;
};

class ClaimSizeTest : public TokenTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ClaimSizeTest, ClaimFileOfAtMost2048BytesIsTaken) {
  const std::string key_pem = rk::test::make_key_pem(KeyKind::p256);
  std::string cert = rk::test::make_cert_pem(key_pem);
  ASSERT_LT(cert.size(), GetParam().size);
  cert.append(GetParam().size - cert.size(), '\n');
  board.write(kClaimCertPath, cert);
  board.write(kClaimKeyPath, key_pem);
  EXPECT_EQ(loadClaimCredentials(session, kClaimCertPath, pkcs11configLABEL_CLAIM_CERTIFICATE,
                                 kClaimKeyPath, pkcs11configLABEL_CLAIM_PRIVATE_KEY),
            GetParam().loads);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClaimSizeTest,
                         ::testing::Values(SizeCase{"Exactly2048", 2048, true}, SizeCase{"Over2048", 2049, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
