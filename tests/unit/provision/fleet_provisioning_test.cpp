// The per-device files (atomic, owner-only, both or neither) and the attempt loop on
// virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fleet_provisioning.h"
#include "rk_clock.h"
#include "rk_test_board.h"
#include "rokan_certificate.h"

namespace {

class CredentialFilesTest : public rk::test::BoardRootTest {};

TEST_F(CredentialFilesTest, BothFilesHoldExactlyTheTextOwnerOnly) {
  board.write("/misc/keep", "");
  const std::string cert = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN EC PRIVATE KEY-----\nBBBB\n-----END EC PRIVATE KEY-----\n";
  ASSERT_EQ(rokan::provisioning::write_device_credentials(ROKAN_DEVICE_CERT_PATH, cert, ROKAN_DEVICE_KEY_PATH, key), 1);
  EXPECT_EQ(board.read(ROKAN_DEVICE_CERT_PATH), cert);
  EXPECT_EQ(board.read(ROKAN_DEVICE_KEY_PATH), key);
  for (const char* p : {ROKAN_DEVICE_CERT_PATH, ROKAN_DEVICE_KEY_PATH}) {
    struct stat st {};
    ASSERT_EQ(::stat(board.real(p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

TEST_F(CredentialFilesTest, AFailedKeyWriteLeavesNeitherFile) {
  board.write(ROKAN_DEVICE_CERT_PATH, "old certificate");
  // The key's folder does not exist: its write fails after the certificate was written.
  EXPECT_EQ(rokan::provisioning::write_device_credentials(ROKAN_DEVICE_CERT_PATH, "new", "/nowhere/key.pem", "key"), 0);
  EXPECT_FALSE(board.exists(ROKAN_DEVICE_CERT_PATH));
  EXPECT_FALSE(board.exists("/nowhere/key.pem"));
}

class ProvisioningFlowTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::platform::install_clock(&clock_);
    RokanCertificateInfo id{};
    std::strcpy(id.endpoint, "127.0.0.1");
    id.port = 1;
    std::strcpy(id.root_ca_path, ROKAN_ROOT_CA_PATH);
    std::strcpy(id.device_cert_path, ROKAN_DEVICE_CERT_PATH);
    std::strcpy(id.device_key_path, ROKAN_DEVICE_KEY_PATH);
    std::strcpy(id.claim_cert_path, ROKAN_CLAIM_CERT_PATH);
    std::strcpy(id.claim_key_path, ROKAN_CLAIM_KEY_PATH);
    std::strcpy(id.imei, "866123045678901");
    ASSERT_EQ(rokan_certificate_init(&id), 0);
  }
  void TearDown() override { rk::platform::install_clock(nullptr); }
  rk::platform::VirtualClock clock_;
};

TEST_F(ProvisioningFlowTest, ThreeFailedAttemptsFiveSecondsApartWriteNothing) {
  // An oversize claim certificate fails each attempt before any connection.
  board.write(ROKAN_CLAIM_CERT_PATH, std::string(2049, 'x'));
  board.write(ROKAN_CLAIM_KEY_PATH, "key");
  const int64_t start = clock_.monotonic_ms();
  EXPECT_EQ(fleet_provisioning_keys_cert(), 0);
  const int64_t waited = clock_.monotonic_ms() - start;
  EXPECT_GE(waited, 2 * rokan::provisioning::kRetryDelayMs);
  EXPECT_LT(waited, 3 * rokan::provisioning::kRetryDelayMs);
  EXPECT_FALSE(board.exists(ROKAN_DEVICE_CERT_PATH));
  EXPECT_FALSE(board.exists(ROKAN_DEVICE_KEY_PATH));
}

}  // namespace
