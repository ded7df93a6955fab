// The token-backed mbed TLS transport against the test broker (mosquitto, client
// certificates required): both key types sign the handshake through the token, and the
// server is verified like the main session does (CA and name).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "broker_process.h"
#include "mbedtls_pkcs11_transport.h"
#include "pkcs11_config.h"
#include "pkcs11_operations.h"
#include "rk_test_board.h"
#include "test_credentials.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class TransportBrokerTest : public rk::test::BoardRootTest {
 protected:
  static void SetUpTestSuite() { broker_ = new rokan::test::BrokerProcess(::testing::TempDir() + "/provision-broker"); }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    if (!broker_->ok()) GTEST_SKIP() << "the test broker did not start";
    ASSERT_EQ(xInitializePkcs11Session(&session_), CKR_OK);
  }
  void TearDown() override {
    if (session_ != CK_INVALID_HANDLE) pkcs11CloseSession(session_);
  }

  // Imports a client key of this kind with a certificate signed by the broker's CA.
  void import_client(rk::test::KeyKind kind) {
    const std::string key = rk::test::make_key_pem(kind);
    const std::string cert =
        rk::test::make_cert_pem(key, slurp(broker_->pki("ca.crt")), slurp(broker_->pki("ca.key")));
    ASSERT_TRUE(loadPrivateKey(session_, key.data(), pkcs11configLABEL_CLAIM_PRIVATE_KEY, key.size()));
    ASSERT_TRUE(loadCertificate(session_, cert.data(), pkcs11configLABEL_CLAIM_CERTIFICATE, cert.size()));
  }

  rokan::transport::Pkcs11TlsParams params(const std::string& ca = "ca.crt", const std::string& name = "localhost") {
    rokan::transport::Pkcs11TlsParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(broker_->port());
    p.verify_name = name;
    p.root_ca_path = broker_->pki(ca);
    p.pkcs11 = rokan::pkcs11::functions();
    p.session = session_;
    p.certificate_label = pkcs11configLABEL_CLAIM_CERTIFICATE;
    p.key_label = pkcs11configLABEL_CLAIM_PRIVATE_KEY;
    return p;
  }

  static rokan::test::BrokerProcess* broker_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};
rokan::test::BrokerProcess* TransportBrokerTest::broker_ = nullptr;

TEST_F(TransportBrokerTest, BothKeyTypesSignTheHandshakeThroughTheToken) {
  for (auto kind : {rk::test::KeyKind::p256, rk::test::KeyKind::rsa2048}) {
    import_client(kind);
    rokan::transport::MbedTlsPkcs11Transport t;
    ASSERT_EQ(t.connect(params()), rokan::transport::TlsStatus::success) << t.last_error();
    // A CONNECT the broker answers proves the session carries data both ways.
    const uint8_t connect[] = {0x10, 0x0E, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x02, 'u', 't'};
    ASSERT_EQ(t.send(connect, sizeof connect), static_cast<int32_t>(sizeof connect));
    uint8_t connack[4] = {};
    int32_t got = 0;
    for (int i = 0; i < 3 && got < 4; ++i) {
      const int32_t n = t.recv(connack + got, sizeof connack - static_cast<size_t>(got));
      ASSERT_GE(n, 0);
      got += n;
    }
    EXPECT_EQ(got, 4);
    EXPECT_EQ(connack[0], 0x20);
    EXPECT_EQ(connack[3], 0x00);
  }
}

TEST_F(TransportBrokerTest, ServerOfAnotherCaOrNameIsRefused) {
  import_client(rk::test::KeyKind::p256);
  rokan::transport::MbedTlsPkcs11Transport t;
  EXPECT_EQ(t.connect(params("other-ca.crt")), rokan::transport::TlsStatus::handshake_failed);
  EXPECT_EQ(t.connect(params("ca.crt", "wrong.example")), rokan::transport::TlsStatus::handshake_failed);
  EXPECT_FALSE(t.connected());
}

}  // namespace
