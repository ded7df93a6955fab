// The module's own MQTT client against a scripted module on the virtual clock: the command
// sequence, the bytes uploaded into the module's storage, what a failure at each step
// does, and the wait for traffic after a ring wake-up.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "rk_at_channel.h"
#include "rk_clock.h"
#include "rk_log_hooks.h"
#include "rk_module_mqtt.h"
#include "rk_test_board.h"

namespace rk::modem {
namespace {

// Answers each command line by the first scripted prefix that matches (longest wins); in
// upload mode the next write is taken as file data, as the module does after "CONNECT".
class MqttModule : public AtTransport {
 public:
  std::map<std::string, std::optional<std::string>> bodies{
      {"AT+QMTCONN?", "OK"},
      {"AT+QFUPL=", "CONNECT"},
      {"AT+QMTOPEN=", "OK\r\n\r\n+QMTOPEN: 0,0"},
      {"AT+QMTCONN=", "OK\r\n\r\n+QMTCONN: 0,0,0"},
      {"AT+QMTSUB=", "OK\r\n\r\n+QMTSUB: 0,1,0,1"},
      {"AT+QMTRECV?", "OK"},
  };
  std::vector<std::string> written;      // command lines, without the "\r"
  std::vector<std::string> uploads;      // data written after CONNECT
  std::function<void(const std::string&)> on_command;
  bool descriptor_ok = true;

  int ensure_open() override { return descriptor_ok ? 5 : -1; }
  int descriptor() const override { return descriptor_ok ? 5 : -1; }
  int write_command(std::string_view bytes) override {
    std::string b(bytes);
    if (awaiting_data_) {
      awaiting_data_ = false;
      uploads.push_back(b);
      pending_.push_back("+QFUPL: " + std::to_string(b.size()) + ",1a2b\r\n\r\nOK\r\n");
      return static_cast<int>(bytes.size());
    }
    if (!b.empty() && b.back() == '\r') b.pop_back();
    written.push_back(b);
    if (on_command) on_command(b);
    const std::optional<std::string>* body = nullptr;
    size_t best = 0;
    for (const auto& [prefix, answer] : bodies) {
      if (b.rfind(prefix, 0) == 0 && prefix.size() >= best) {
        best = prefix.size();
        body = &answer;
      }
    }
    const std::optional<std::string> answer = body ? *body : std::optional<std::string>("OK");
    if (answer) {
      pending_.push_back(b + "\r\r\n" + *answer + "\r\n");
      if (b.rfind("AT+QFUPL=", 0) == 0 && answer->find("CONNECT") != std::string::npos) awaiting_data_ = true;
    }
    return static_cast<int>(bytes.size());
  }
  std::string read_answer(int wait_ms) override {
    rk::platform::clock().sleep_ms(wait_ms);
    if (pending_.empty()) return {};
    std::string a = pending_.front();
    pending_.pop_front();
    return a;
  }
  void close() override {}
  void module_reset() override {}
  int reset_count() const override { return 0; }
  std::recursive_mutex& exchange_mutex() override { return mu_; }
  void add_secret(std::string_view s) override { masker_.add_secret(s); }
  std::string masked(std::string_view t) const override { return masker_.masked(t); }

  int count_prefix(std::string_view p) const {
    return static_cast<int>(std::count_if(written.begin(), written.end(), [&](const std::string& c) { return c.rfind(p, 0) == 0; }));
  }
  void push_urc(std::string urc) { pending_.push_back(std::move(urc)); }

 private:
  std::recursive_mutex mu_;
  std::deque<std::string> pending_;
  bool awaiting_data_ = false;
  AtChannel masker_;
};

class WatchHost : public ModemHost {
 public:
  void mcu_watchdog_set(int v) override { watchdog = v; }
  int watchdog = -1;
};

const std::string kCa = "-----BEGIN CERTIFICATE-----\nQ0EtYnl0ZXM=\n-----END CERTIFICATE-----\n";
const std::string kCert = "-----BEGIN CERTIFICATE-----\nZGV2aWNlLWNlcnQ=\n-----END CERTIFICATE-----\n";
const std::string kKey = "-----BEGIN EC PRIVATE KEY-----\nS2V5U2VjcmV0Qnl0ZXNfOTk=\n-----END EC PRIVATE KEY-----\n";

class ModuleMqttTest : public rk::test::BoardRootTest {
 protected:
  ModuleMqttTest() : scoped_clock(vclock), session(module, host, params, state) {
    params.module_version = "EG91EXGAR08A05M1G";
    params.apn = "hologram";
    config.host = "abc123-ats.iot.example.com";
    config.port = 8883;
    config.imei = "866123045678901";
    config.thing_prefix = "ka7";
    config.ca_path = "/customer/cert/AmazonRootCA1.crt";
    config.cert_path = "/misc/download_Certificate.crt";
    config.key_path = "/misc/download_PrivateKey.key";
    board.write(config.ca_path, kCa);
    board.write(config.cert_path, kCert);
    board.write(config.key_path, kKey);
  }

  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped_clock;
  MqttModule module;
  WatchHost host;
  ModemParams params;
  ModemState state;
  Session session;
  ModuleMqttConfig config;
};

// The sequence written from the AT manual's order of the client's set-up, not from the code.
std::vector<std::string> expected_sequence(const std::string& storage, int pdp, const std::string& ca_len,
                                           const std::string& cert_len, const std::string& key_len) {
  return {
      "AT+QMTCONN?",
      "AT+QCFG=\"urc/ri/other\",\"pulse\",120,2",
      "AT+QMTCFG=\"recv/mode\",0,0,1",
      "AT+QMTCFG=\"pdpcid\",0," + std::to_string(pdp),
      "AT+QMTCFG=\"keepalive\",0,600",
      "AT+QMTCFG=\"ssl\",0,1,2",
      "AT+QFDEL=\"" + storage + ":*\"",
      "AT+QFUPL=\"" + storage + ":cacert.pem\"," + ca_len + ",20",
      "AT+QSSLCFG=\"cacert\",2,\"" + storage + ":cacert.pem\"",
      "AT+QFUPL=\"" + storage + ":client.pem\"," + cert_len + ",20",
      "AT+QSSLCFG=\"clientcert\",2,\"" + storage + ":client.pem\"",
      "AT+QFUPL=\"" + storage + ":user_key.pem\"," + key_len + ",20",
      "AT+QSSLCFG=\"clientkey\",2,\"" + storage + ":user_key.pem\"",
      "AT+QSSLCFG=\"seclevel\",2,2",
      "AT+QSSLCFG=\"sslversion\",2,4",
      "AT+QSSLCFG=\"ciphersuite\",2,0xFFFF",
      "AT+QSSLCFG=\"ignorelocaltime\",2,1",
      "AT+QMTOPEN=0,\"abc123-ats.iot.example.com\",8883",
      "AT+QMTCONN=0,\"866123045678901\"",
      "AT+QMTSUB=0,1,\"ka7-866123045678901/command\",1",
  };
}

struct ModelCase {
  std::string model, apn, storage;
  int pdp;
};
class ModuleModelTest : public ModuleMqttTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(ModuleModelTest, ConfiguresUploadsConnectsAndSubscribesInOrder) {
  params.module_version = GetParam().model;
  params.apn = GetParam().apn;
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  EXPECT_EQ(module.written, expected_sequence(GetParam().storage, GetParam().pdp, std::to_string(kCa.size()),
                                              std::to_string(kCert.size()), std::to_string(kKey.size())));
  EXPECT_EQ(module.uploads, (std::vector<std::string>{kCa, kCert, kKey})) << "uploaded bytes differ from the files";
}

INSTANTIATE_TEST_SUITE_P(Models, ModuleModelTest,
                         testing::Values(ModelCase{"EG915GEUGDR01A02M08", "vzwinternet", "UFS", 1},
                                         ModelCase{"EG915QNALCR04A06M16", "fast.t-mobile.com", "UFS", 1},
                                         ModelCase{"EG91EXGAR08A05M1G", "vzwinternet", "RAM", 3},
                                         ModelCase{"EG95EXGAR08A07M1G", "hologram2", "RAM", 3},
                                         ModelCase{"EG91EXGAR08A05M1G", "nxtgenphone", "RAM", 1},
                                         ModelCase{"EG91EXGAR08A05M1G", "internet", "RAM", 7}));

TEST_F(ModuleMqttTest, AlreadyConnectedClientIsLeftAlone) {
  module.bodies["AT+QMTCONN?"] = "+QMTCONN: 0,3\r\n\r\nOK";
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  EXPECT_EQ(module.written, std::vector<std::string>{"AT+QMTCONN?"});
}

TEST_F(ModuleMqttTest, ConnectTimeoutFlagOrClosedPortSendsNothing) {
  EXPECT_EQ(module_mqtt_init(session, config, true), -1);
  module.descriptor_ok = false;
  EXPECT_EQ(module_mqtt_init(session, config, false), -1);
  EXPECT_TRUE(module.written.empty());
}

TEST_F(ModuleMqttTest, SilentQueryIsAskedEightTimesThenConfigures) {
  module.bodies["AT+QMTCONN?"] = std::nullopt;
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  EXPECT_EQ(module.count_prefix("AT+QMTCONN?"), 8);
  EXPECT_EQ(module.count_prefix("AT+QMTSUB="), 1);
}

TEST_F(ModuleMqttTest, SecondUnconnectedStateEndsTheQuery) {
  module.bodies["AT+QMTCONN?"] = "+QMTCONN: 0,1";
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  EXPECT_EQ(module.count_prefix("AT+QMTCONN?"), 2);
}

struct FailCase {
  std::string name, prefix;
  std::optional<std::string> body;
  std::string last_sent;  // the command after which nothing more goes out
};
class ModuleFailTest : public ModuleMqttTest, public testing::WithParamInterface<FailCase> {};

TEST_P(ModuleFailTest, FailureEndsThePathAtItsStep) {
  module.bodies[GetParam().prefix] = GetParam().body;
  EXPECT_EQ(module_mqtt_init(session, config, false), -1);
  ASSERT_FALSE(module.written.empty());
  EXPECT_EQ(module.written.back().rfind(GetParam().last_sent, 0), 0u) << module.written.back();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ModuleFailTest,
    testing::Values(
        FailCase{"CaUploadRefused", "AT+QFUPL=\"RAM:cacert.pem\"", "ERROR", "AT+QFUPL=\"RAM:cacert.pem\""},
        FailCase{"KeyUploadSilent", "AT+QFUPL=\"RAM:user_key.pem\"", std::nullopt, "AT+QFUPL=\"RAM:user_key.pem\""},
        FailCase{"OpenRefused", "AT+QMTOPEN=", "OK\r\n\r\n+QMTOPEN: 0,3", "AT+QMTOPEN="},
        FailCase{"OpenError", "AT+QMTOPEN=", "ERROR", "AT+QMTOPEN="},
        FailCase{"ConnectRefused", "AT+QMTCONN=", "OK\r\n\r\n+QMTCONN: 0,0,5", "AT+QMTCONN="},
        FailCase{"SubscribeRefused", "AT+QMTSUB=", "OK\r\n\r\n+QMTSUB: 0,1,2", "AT+QMTSUB="},
        FailCase{"SubscribeSilent", "AT+QMTSUB=", std::nullopt, "AT+QMTSUB="}),
    [](const auto& i) { return i.param.name; });

TEST_F(ModuleMqttTest, OpenAndConnectWithoutAnswerGoOnToTheNextStep) {
  module.bodies["AT+QMTOPEN="] = "OK";
  module.bodies["AT+QMTCONN="] = "OK";
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  EXPECT_EQ(module.written.back().rfind("AT+QMTSUB=", 0), 0u);
}

TEST_F(ModuleMqttTest, UploadDataNeverWrittenWithoutConnect) {
  module.bodies["AT+QFUPL=\"RAM:user_key.pem\""] = "ERROR";
  EXPECT_EQ(module_mqtt_init(session, config, false), -1);
  EXPECT_EQ(module.uploads, (std::vector<std::string>{kCa, kCert})) << "key bytes written to a module not taking data";
}

struct FileCase {
  std::string name;
  size_t size;  // 0: the file is missing
  bool accepted;
};
class CredentialFileTest : public ModuleMqttTest, public testing::WithParamInterface<FileCase> {};
TEST_P(CredentialFileTest, OversizedOrMissingCertificateEndsBeforeOpen) {
  if (GetParam().size == 0) {
    std::remove(board.real(config.cert_path).c_str());
  } else {
    board.write(config.cert_path, std::string(GetParam().size, 'c'));
  }
  EXPECT_EQ(module_mqtt_init(session, config, false), GetParam().accepted ? 0 : -1);
  EXPECT_EQ(module.count_prefix("AT+QMTOPEN="), GetParam().accepted ? 1 : 0);
  EXPECT_EQ(module.count_prefix("AT+QFUPL=\"RAM:client.pem\""), GetParam().accepted ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Sizes, CredentialFileTest,
                         testing::Values(FileCase{"Missing", 0, false}, FileCase{"Largest", 2047, true},
                                         FileCase{"FillsTheBuffer", 2048, false}, FileCase{"Larger", 4096, false}),
                         [](const auto& i) { return i.param.name; });

TEST_F(ModuleMqttTest, ArgumentsThatCouldBreakTheQuotesAreRefused) {
  for (const char* bad : {"host\",\"evil", "host\r\nAT+QFDEL=\"UFS:*\"", "ho\x01st", ""}) {
    ModuleMqttConfig c = config;
    c.host = bad;
    EXPECT_EQ(module_mqtt_init(session, c, false), -1);
    c = config;
    c.imei = bad;
    EXPECT_EQ(module_mqtt_init(session, c, false), -1);
    c = config;
    c.thing_prefix = bad;
    EXPECT_EQ(module_mqtt_init(session, c, false), -1);
  }
  EXPECT_TRUE(module.written.empty());
}

TEST_F(ModuleMqttTest, KeyBytesNeverReachTheLog) {
  std::string log;
  rk::log::set_console_writer([&](std::string_view t) { log += t; });
  module.on_command = [&](const std::string& cmd) {
    // A module that echoes the uploaded data back must not put the key into the trace.
    if (cmd.rfind("AT+QSSLCFG=\"clientkey\"", 0) == 0) module.push_urc("\r\n" + kKey + "\r\n");
  };
  EXPECT_EQ(module_mqtt_init(session, config, false), 0);
  rk::log::set_console_writer(nullptr);
  EXPECT_NE(log.find("QSSLCFG"), std::string::npos) << "the exchange was not logged at all";
  EXPECT_EQ(log.find("S2V5U2VjcmV0Qnl0ZXNfOTk="), std::string::npos);
}

// ---- the wait for traffic ----

TEST_F(ModuleMqttTest, QuietModuleEndsTheWaitAfterElevenPasses) {
  ModuleMqttReadHooks h;
  EXPECT_EQ(module_mqtt_read(session, h), 0x403);
  EXPECT_EQ(host.watchdog, 5);
  EXPECT_EQ(module.count_prefix("AT+QMTRECV?"), 1);
  const double s = static_cast<double>(vclock.monotonic_us()) / 1e6;
  EXPECT_GE(s, 3.0);
  EXPECT_LE(s, 8.0);
}

TEST_F(ModuleMqttTest, TrafficKeepsTheCameraAwake) {
  int urcs = 6;
  ModuleMqttReadHooks h;
  int passes = 0;
  h.module_updating = [&] {
    // Each pass: the module reports traffic a few times, then falls quiet.
    if (++passes % 2 == 0 && urcs > 0) {
      --urcs;
      module.push_urc("\r\n+QMTRECV: 0,1\r\n");
    }
    return false;
  };
  EXPECT_EQ(module_mqtt_read(session, h), 0x403);
  EXPECT_GE(passes, 11 + 10) << "traffic did not reset the idle counter";
}

TEST_F(ModuleMqttTest, ErrorRestartsTheModule) {
  module.bodies["AT+QMTRECV?"] = "ERROR";
  module.bodies["AT+CFUN=0"] = "OK";
  ModuleMqttReadHooks h;
  // The second query's ERROR answer is not "OK": answer it once more with OK.
  int recv = 0;
  module.on_command = [&](const std::string& cmd) {
    if (cmd == "AT+QMTRECV?" && ++recv == 2) module.bodies["AT+QMTRECV?"] = "OK";
  };
  module.bodies["AT+QMTRECV?"] = "ERROR";
  EXPECT_EQ(module_mqtt_read(session, h), 6);
  EXPECT_EQ(module.written, (std::vector<std::string>{"AT+QMTRECV?", "AT+QMTRECV?", "AT+CFUN=0", "AT+CFUN=1,1"}));
}

TEST_F(ModuleMqttTest, UnusablePortEndsTheWait) {
  module.descriptor_ok = false;
  EXPECT_EQ(module_mqtt_read(session, ModuleMqttReadHooks{}), 0x501);
}

}  // namespace
}  // namespace rk::modem
