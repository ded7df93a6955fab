// The same import and signing calls against SoftHSM2, a second standard PKCS #11 token:
// what the provisioning flow asks of a token is the standard API, not our token's quirks.
// Skipped where SoftHSM2 is not installed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkcs11_config.h"
#include "pkcs11_operations.h"
#include "test_credentials.h"

namespace {

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoPin = "5678";
constexpr const char* kUserPin = "1234";
// SHA-256 DigestInfo prefix of RFC 8017 (section 9.2, note 1).
constexpr std::array<uint8_t, 19> kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

CK_UTF8CHAR_PTR pin(const char* p) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(p)); }

class SoftHsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) GTEST_SKIP() << "SoftHSM2 is not installed";
    dir_ = ::testing::TempDir() + "/softhsm-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_ + "/tokens");
    std::ofstream(dir_ + "/softhsm2.conf") << "directories.tokendir = " << dir_ << "/tokens\nobjectstore.backend = file\n"
                                           << "log.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib_, "C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&f_), CKR_OK);
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    // A fresh token with a user PIN, set up through the API itself.
    CK_ULONG n = 1;
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, &slot, &n), CKR_OK);
    std::array<CK_UTF8CHAR, 32> label;
    label.fill(' ');
    std::memcpy(label.data(), "camera", 6);
    ASSERT_EQ(f_->C_InitToken(slot, pin(kSoPin), 4, label.data()), CKR_OK);
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    ASSERT_EQ(xInitializePkcs11SessionOn(s), CKR_OK);
    ASSERT_EQ(f_->C_Login(s, CKU_SO, pin(kSoPin), 4), CKR_OK);
    ASSERT_EQ(f_->C_InitPIN(s, pin(kUserPin), 4), CKR_OK);
    f_->C_Logout(s);
    f_->C_CloseSession(s);
    rokan::pkcs11::use_functions(f_, kUserPin);
  }

  // A session on the token set up above (its slot number changed when it was set up).
  CK_RV xInitializePkcs11SessionOn(CK_SESSION_HANDLE& s) {
    rokan::pkcs11::use_functions(f_);
    const CK_RV rv = xInitializePkcs11Session(&s);
    rokan::pkcs11::use_functions(nullptr);
    return rv;
  }

  void TearDown() override {
    rokan::pkcs11::use_functions(nullptr);
    if (f_ != nullptr) f_->C_Finalize(nullptr);
    if (lib_ != nullptr) dlclose(lib_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void* lib_ = nullptr;
  CK_FUNCTION_LIST_PTR f_ = nullptr;
  std::string dir_;
};

TEST_F(SoftHsmTest, ImportedKeysSignWhatOpenSslVerifies) {
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  ASSERT_EQ(xInitializePkcs11Session(&s), CKR_OK);
  struct Case {
    rk::test::KeyKind kind;
    CK_MECHANISM_TYPE mechanism;
  };
  for (const Case c : {Case{rk::test::KeyKind::p256, CKM_ECDSA}, Case{rk::test::KeyKind::rsa2048, CKM_RSA_PKCS}}) {
    const std::string key = rk::test::make_key_pem(c.kind);
    const std::string cert = rk::test::make_cert_pem(key);
    ASSERT_TRUE(loadPrivateKey(s, key.data(), pkcs11configLABEL_CLAIM_PRIVATE_KEY, key.size()));
    ASSERT_TRUE(loadCertificate(s, cert.data(), pkcs11configLABEL_CLAIM_CERTIFICATE, cert.size()));
    const CK_OBJECT_HANDLE k = rokan::pkcs11::find_object(s, pkcs11configLABEL_CLAIM_PRIVATE_KEY, CKO_PRIVATE_KEY);
    ASSERT_NE(k, CK_INVALID_HANDLE);
    std::array<uint8_t, 32> hash{};
    hash.fill(0x5A);
    std::vector<uint8_t> in(hash.begin(), hash.end());
    if (c.mechanism == CKM_RSA_PKCS) in.insert(in.begin(), kSha256Prefix.begin(), kSha256Prefix.end());
    CK_MECHANISM mech{c.mechanism, nullptr, 0};
    ASSERT_EQ(f_->C_SignInit(s, &mech, k), CKR_OK);
    std::vector<uint8_t> sig(512);
    CK_ULONG n = sig.size();
    ASSERT_EQ(f_->C_Sign(s, in.data(), in.size(), sig.data(), &n), CKR_OK);
    sig.resize(n);
    EXPECT_TRUE(rk::test::verify_sha256_signature(cert, hash, sig));
  }
  pkcs11CloseSession(s);
}

}  // namespace
