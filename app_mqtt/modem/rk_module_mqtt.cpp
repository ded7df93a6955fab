#include "rk_module_mqtt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rk_at_parse.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_log.h"

namespace rk::modem {
namespace {

constexpr int kReadMs = 100;            // every answer of the configuration
constexpr int kConnectWaitMs = 1000;    // open, connect and subscribe are slow network steps
constexpr int kConnectReads = 31;       // the immediate answer and 30 more
constexpr int kSubscribeReads = 6;      // the immediate answer and 5 more
constexpr int kFileReads = 40;          // delete and upload in the module's storage
constexpr int kConfigReads = 10;        // a plain setting answers at once
constexpr int kConnQueries = 8;
constexpr int kMqttClient = 0;
constexpr int kSslContext = 2;
constexpr int kReadChunk = 1024;

__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return {};
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// One setting of the client: sent, its answer read; a refused setting shows later as a
// failed open or connect, so it does not end the configuration here.
void setting(Session& s, const std::string& command) {
  s.exchange({command, kReadMs, kConfigReads, {"OK"}, {"ERROR"}, "module mqtt setting unanswered\n"});
}

// Is the client already connected? 0 connected, 1 configure it.
int query_connection(Session& s) {
  int attempts = 0;
  int queries = 1;
  int other_states = 0;
  const std::string query = "AT+QMTCONN?\r";
  // Every query ends in one of these: connected, settled (configure), or asked again.
  auto again = [&](int pause_ms) -> Go {
    if (queries >= kConnQueries) return finish(1);
    ++queries;
    return resend(query, pause_ms);
  };
  auto attempt_failed = [&](int pause_ms) -> Go {
    if (++attempts >= kConnQueries - 1) RK_LOGE("mqtt server QMTCONN ? failed\r\n");
    return again(pause_ms);
  };
  std::vector<Step> steps{
      {0,
       {{{"+QMTCONN: 0,3"}, [](Machine&, std::string_view) { return finish(0); }},
        {{"OK"}, [](Machine&, std::string_view) { return finish(1); }},
        {{"+QMTCONN:"}, [&](Machine&, std::string_view) { return ++other_states >= 2 ? finish(1) : attempt_failed(0); }},
        {{"+QMTRECV:"}, [&](Machine&, std::string_view) { return again(400); }},
        {{}, [&](Machine&, std::string_view) { return attempt_failed(500); }}}},
  };
  MachineSpec spec;
  spec.name = "module mqtt query";
  spec.wait_ms = kReadMs;
  spec.max_passes = kConnQueries + 1;
  spec.timeout_result = 1;
  Machine m(s, spec, std::move(steps));
  return m.run(query, 0);
}

struct Upload {
  std::string ModuleMqttConfig::*path;
  const char* file;     // name in the module's storage
  const char* ssl_key;  // the SSL context setting that points at it
  bool secret;          // the private key: its bytes are masked wherever the port is traced
};

constexpr Upload kUploads[] = {
    {&ModuleMqttConfig::ca_path, "cacert.pem", "cacert", false},
    {&ModuleMqttConfig::cert_path, "client.pem", "clientcert", false},
    {&ModuleMqttConfig::key_path, "user_key.pem", "clientkey", true},
};

int upload(Session& s, const ModuleMqttConfig& c, const Upload& u, std::string_view storage) {
  std::vector<char> content;
  const long size = read_file_2_buff(c.*u.path, content);
  if (size < 0) {
    RK_LOGE("_read_file_2_buff fail\r\n");
    return -1;
  }
  if (u.secret) s.port().add_secret(std::string_view(content.data(), content.size()));
  const std::string cmd = fmt("AT+QFUPL=\"%.*s:%s\",%ld,20\r", static_cast<int>(storage.size()), storage.data(), u.file, size);
  // The content goes out only once the module takes data: otherwise its bytes would be read
  // as command lines and echoed into the trace.
  if (s.exchange({cmd, kReadMs, kFileReads, {"CONNECT"}, {"ERROR"}, "mqtt server QFUPL failed\r\n"}).code != 0) {
    RK_LOGE("mqtt server QFUPL failed\r\n");
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
    if (s.port().write_command(std::string_view(content.data(), content.size())) < 0) {
      RK_LOGE("mqtt server QFUPL failed\r\n");
      return -1;
    }
    bool stored = false;
    for (int i = 0; i < kFileReads && s.host().work_allowed() && !stored; ++i) {
      const std::string a = s.port().read_answer(kReadMs);
      if (a.empty()) continue;
      s.log_answer("read_buff:", a);
      if (parse::has(a, "ERROR")) break;
      stored = parse::has(a, "OK");
    }
    if (!stored) {
      RK_LOGE("mqtt server QFUPL failed\r\n");
      return -1;
    }
  }
  setting(s, fmt("AT+QSSLCFG=\"%s\",%d,\"%.*s:%s\"\r", u.ssl_key, kSslContext, static_cast<int>(storage.size()),
                 storage.data(), u.file));
  return 0;
}

int configure_and_connect(Session& s, const ModuleMqttConfig& c, std::string_view storage) {
  const std::string& model = s.params().module_version;
  const std::vector<std::string> client_settings{
      "AT+QCFG=\"urc/ri/other\",\"pulse\",120,2\r",
      fmt("AT+QMTCFG=\"recv/mode\",%d,0,1\r", kMqttClient),
      fmt("AT+QMTCFG=\"pdpcid\",%d,%d\r", kMqttClient, module_mqtt_pdp_context(model, s.params().apn)),
      fmt("AT+QMTCFG=\"keepalive\",%d,600\r", kMqttClient),
      fmt("AT+QMTCFG=\"ssl\",%d,1,%d\r", kMqttClient, kSslContext),
  };
  for (const auto& cmd : client_settings) setting(s, cmd);
  const std::string del = fmt("AT+QFDEL=\"%.*s:*\"\r", static_cast<int>(storage.size()), storage.data());
  s.exchange({del, kReadMs, kFileReads, {"OK"}, {}, "module file delete unanswered\n"});

  for (const Upload& u : kUploads) {
    if (upload(s, c, u, storage) != 0) return -1;
  }
  const std::vector<std::string> ssl_settings{
      fmt("AT+QSSLCFG=\"seclevel\",%d,2\r", kSslContext),
      fmt("AT+QSSLCFG=\"sslversion\",%d,4\r", kSslContext),
      fmt("AT+QSSLCFG=\"ciphersuite\",%d,0xFFFF\r", kSslContext),
      fmt("AT+QSSLCFG=\"ignorelocaltime\",%d,1\r", kSslContext),
  };
  for (const auto& cmd : ssl_settings) setting(s, cmd);

  // Open and connect: a definite refusal ends the path; no answer within the wait goes on,
  // the next step shows whether the module got there.
  const auto open = s.exchange({fmt("AT+QMTOPEN=%d,\"%s\",%.4d\r", kMqttClient, c.host.c_str(), c.port), kConnectWaitMs,
                                kConnectReads, {"+QMTOPEN: 0,0"}, {"+QMTOPEN: 0", "ERROR"}, "module mqtt open unanswered\n"});
  if (open.code == 1 || open.code == kAtPortUnusable) {
    RK_LOGE("mqtt server QMTOPEN failed\r\n");
    return -1;
  }
  const auto conn = s.exchange({fmt("AT+QMTCONN=%d,\"%s\"\r", kMqttClient, c.imei.c_str()), kConnectWaitMs,
                                kConnectReads, {"+QMTCONN: 0,0,0"}, {"+QMTCONN: 0", "ERROR"}, "module mqtt connect unanswered\n"});
  if (conn.code == 1 || conn.code == kAtPortUnusable) {
    RK_LOGE("mqtt server QMTCONN failed\r\n");
    return -1;
  }
  const auto sub = s.exchange({fmt("AT+QMTSUB=%d,1,\"%s-%s/command\",1\r", kMqttClient, c.thing_prefix.c_str(), c.imei.c_str()),
                               kConnectWaitMs, kSubscribeReads, {"+QMTSUB: 0,1,0,1"}, {"+QMTSUB:", "ERROR"},
                               "module mqtt subscribe unanswered\n"});
  if (sub.code != 0) {
    RK_LOGE("mqtt server QMTSUB failed\r\n");
    return -1;
  }
  return 0;
}

}  // namespace

std::string_view module_storage(std::string_view module_name) {
  return parse::has(module_name, "EG915GEU") || parse::has(module_name, "EG915QNA") ? "UFS" : "RAM";
}

int module_mqtt_pdp_context(std::string_view module_name, std::string_view apn) {
  if (parse::has(module_name, "EG915GEU")) return 1;
  if (parse::has(apn, "vzwinternet") || parse::has(apn, "hologram2")) return 3;
  if (parse::has(apn, "nxtgenphone") || parse::has(module_name, "EG915QNA")) return 1;
  return 7;
}

bool at_quoted_arg_ok(std::string_view text) {
  if (text.empty()) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

long read_file_2_buff(const std::string& board_path, std::vector<char>& out) {
  out.clear();
  const std::string real = rk::platform::board_path(board_path);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) {
    RK_LOGE("stat fail with:%s,file_path:%s\r\n", std::strerror(errno), board_path.c_str());
    return -1;
  }
  if (static_cast<unsigned long>(st.st_size) >= kModuleFileBufSize) {
    RK_LOGE("buff_size %u <= file_size %ld\r\n", static_cast<unsigned>(kModuleFileBufSize), static_cast<long>(st.st_size));
    return -1;
  }
  FILE* f = std::fopen(real.c_str(), "rb");
  if (f == nullptr) {
    RK_LOGE("fopen fail with:%s,file_path:%s\r\n", std::strerror(errno), board_path.c_str());
    return -1;
  }
  out.resize(kModuleFileBufSize);
  size_t total = 0;
  bool read_error = false;
  // The file may have grown since the stat: the buffer bounds the read, not the stat.
  while (total < kModuleFileBufSize) {
    const size_t want = std::min<size_t>(kReadChunk, kModuleFileBufSize - total);
    const size_t n = std::fread(out.data() + total, 1, want, f);
    total += n;
    if (n < want) {
      read_error = std::ferror(f) != 0;
      break;
    }
  }
  const bool overflow = total >= kModuleFileBufSize;
  if (std::fclose(f) != 0) {
    RK_LOGE("fclose fail with:%s,file_path:%s\r\n", std::strerror(errno), board_path.c_str());
    out.clear();
    return -1;
  }
  if (read_error || overflow || total == 0) {
    if (overflow) RK_LOGE("buff_size %u <= file_size %ld\r\n", static_cast<unsigned>(kModuleFileBufSize), static_cast<long>(total));
    out.clear();
    return -1;
  }
  out.resize(total);
  return static_cast<long>(total);
}

int module_mqtt_init(Session& s, const ModuleMqttConfig& c, bool connect_timeout) {
  if (connect_timeout || s.port().descriptor() < 0) return -1;
  // Everything that goes between quotes comes from files and settings: a quote or a line
  // end there would end the argument and start another command.
  for (const std::string* arg : {&c.host, &c.imei, &c.thing_prefix}) {
    if (!at_quoted_arg_ok(*arg)) {
      RK_LOGE("module mqtt: argument refused for the AT line\n");
      return -1;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  const std::string_view storage = module_storage(s.params().module_version);
  const int state = query_connection(s);
  if (state == 0) return 0;
  if (state == kAtPortUnusable || state == kAtAbandoned) return -1;
  return configure_and_connect(s, c, storage);
}

int module_mqtt_read(Session& s, const ModuleMqttReadHooks& hooks) {
  if (!s.ensure_port()) return kAtPortUnusable;
  s.host().mcu_watchdog_set(5);
  // The wait may last as long as commands keep coming: the port is held for one pass at a
  // time, so the cloud start and the module path can talk to the module in between.
  enum { kQuery = 1, kWatch = 7, kStopRadio = 11, kRestart = 12 };
  int step = kQuery;
  int quiet = 0;
  for (int pass = 0; s.host().work_allowed(); ++pass) {
    RK_LOGD("time:%d--MMC:%d\n", quiet, step);
    while (hooks.module_updating && hooks.module_updating() && s.host().work_allowed()) {
      RK_LOGI("rk_module_update time:%d--MMC:%d\n", quiet, step);
      rk::platform::clock().sleep_ms(5000);
    }
    std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
    const std::string a = s.port().read_answer(300);
    if (!a.empty()) s.log_answer("ttyData=", a);
    std::string send;
    int pause_ms = 0;
    switch (step) {
      case kQuery:
        send = "AT+QMTRECV?\r";
        step = kWatch;
        break;
      case kWatch:
        if (parse::has(a, "ERROR")) {
          RK_LOGE("Read sms error, need reboot module.\n");
          send = "AT+QMTRECV?\r";
          step = kStopRadio;
        } else {
          if (parse::has(a, "QMTRECV") || (hooks.handle_flag && hooks.handle_flag())) {
            RK_LOGI("Read mqtt success, need to parse.\n");
            quiet = 0;
          }
          pause_ms = 200;
        }
        break;
      case kStopRadio:
        if (parse::has(a, "OK")) {
          send = "AT+CFUN=0\r";
          step = kRestart;
        }
        break;
      default:  // kRestart
        if (parse::has(a, "OK")) {
          if (s.send("AT+CFUN=1,1\r") == kAtPortUnusable) return kAtPortUnusable;
          return 6;  // the module restarts; the caller re-opens the port
        }
        break;
    }
    if (!send.empty() && s.send(send) == kAtPortUnusable) return kAtPortUnusable;
    if (++quiet > 10) {
      RK_LOGI("timeout, enMmcLocation=%d\n", step);
      return 0x403;
    }
    if (pause_ms > 0) rk::platform::clock().sleep_ms(pause_ms);
  }
  return 0x403;
}

}  // namespace rk::modem
