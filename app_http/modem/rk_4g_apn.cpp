// The APN choice of trailcam-http: a few SIM-specific rules, then the operator table (data),
// and the card file "SIM Auto Match.TXT" that names the APN of another operator's SIM.
#include <cstdio>
#include <string>
#include <string_view>

#include "rk_4g_internal.h"
#include "rk_at_parse.h"
#include "rk_files.h"
#include "rk_log.h"

namespace rk::http_modem {
namespace {

// One operator group and its data APN. Rows are searched from the top and the first one that lists
// the code wins, so a code added twice takes effect only in its upper row.
struct ApnRow {
  std::string_view codes;  // operator codes (MCC + two MNC digits), blank-separated
  std::string_view apn, user, password;
};

// Operators' published data APNs (and the user name and password where the operator asks
// for them; these are public values, not secrets of the camera).
constexpr ApnRow kApnTable[] = {
    {"46001 46010", "3gnet", "", ""},
    {"46000 46002 46004 46007", "CMNET", "", ""},
    {"46003 46005 46011", "CTNET", "", ""},
    {"31000 31001 31059 31089 31091 31111 31127 31128 31139 31148", "vzwinternet", "", ""},
    {"31003 31009 31015 31017 31041 31056 31068 31028", "nxtgenphone", "", ""},
    {"31002 31016 31020 31021 31022 31023 31024 31025 31026 31027 31029 31031 31033 31058 31066 31080",
     "fast.t-mobile.com", "", ""},
    {"50501 50511 50571 50572", "telstra.internet", "", ""},
    {"20408", "fast.m2m", "", ""},
    {"20404", "spe.inet4gd.gdsp", "", ""},
    {"23801 23802", "internet", "", ""},
    {"21910", "data.vip.hr", "", ""},
    {"21901", "internet.ht.hr", "", ""},
    {"21902", "internet.tele2.hr", "", ""},
    {"23820 23830", "www.internet.mtelia.dk", "", ""},
    {"23806", "data.tre.dk", "", ""},
    {"24603", "internet.tele2.lt", "", ""},
    {"24602", "internet", "", ""},
    {"24601", "omnitel", "", ""},
    {"53001", "vodafone", "", ""},
    {"53024", "internet", "", ""},
    {"22610", "net", "", ""},
    {"22601", "internet.vodafone.ro", "", ""},
    {"22603", "broadband", "", ""},
    {"22605", "prepaid", "", ""},
    {"25028 25099", "internet.beeline.ru", "beeline", "beeline"},
    {"25001", "internet.mts.ru", "mts", "mts"},
    {"25002", "internet", "gdata", "gdata"},
    {"25020", "internet.tele2.ru", "", ""},
    {"25011", "internet.yota", "", ""},
    {"25035", "inet.ycc.ru", "motiv", "motiv"},
    {"24007", "4g.tele2.se", "", ""},
    {"24001", "online.telia.se", "", ""},
    {"24006 24008 24024", "internet.telenor.se", "", ""},
    {"23433 23434", "orangeinternet", "user", "pass"},
    {"23402 23410 23411", "mobile.o2.co.uk", "web", "password"},
    {"23415", "pp.vodafone.co.uk", "web", "web"},
    {"23430", "general.t-mobile.uk", "user", "one"},
    {"23420", "three.co.uk", "", ""},
    {"24403 24412 24405 24491", "internet", "", ""},
    {"24421", "internet.saunalahti", "", ""},
    {"24410", "internet.dna.fi", "", ""},
    {"65507 65510 65501 65502", "internet", "", ""},
    {"22201", "ibox.tim.it", "", ""},
    {"22210", "mobile.vodafone.it", "", ""},
    {"22288", "internet.wind", "", ""},
    {"22208", "apn.fastweb.it", "", ""},
    {"22207", "web.kenamobile.it", "", ""},
    {"22215", "iliad", "", ""},
    {"22233", "wap.postemobile.it", "", ""},
    {"20815", "free", "", ""},
    {"20801", "orange", "orange", "orange"},
    {"20820", "mmsbouygtel.com", "", ""},
    {"20810", "sl2sfr", "", ""},
    {"26206 26212", "internet.telekom", "t-mobile", "tm"},
    {"26201", "internet.t-mobile", "t-mobile", "tm"},
    {"26202 26204 26209", "web.vodafone.de", "", ""},
    {"26203 26205 26277", "internet.eplus.de", "eplus", "internet"},
    {"26207 26208 26211", "pinternet.interkom.de", "", ""},
    {"29331 29341 29351", "internet", "mobitel", "internet"},
    {"29340", "internet.simobil.si", "simobil", "internet"},
    {"29364", "internet.t-2.net", "", ""},
    {"23106", "o2internet", "", ""},
    {"23102 23104 23101 23103", "internet", "", ""},
    {"42501", "uinternet", "orange", "orange"},
    {"24801", "internet.emt.ee", "", ""},
    {"24802", "internet", "", ""},
    {"24803", "internet.tele2.ee", "", ""},
    {"20416", "smartsites.t-mobile", "", ""},
    {"24201", "telenor.smart", "", ""},
    {"24202", "telia", "", ""},
    {"24205", "internet", "", ""},
    {"24206 24214", "ice.net", "", ""},
    {"24208", "internet.netcom.no", "", ""},
    {"26801", "internet.vodafone.pt", "vodafone", "vodafone"},
    {"26002 26001 26006", "internet", "", ""},
    {"26003", "internet", "internet", "internet"},
    {"30261 30269 30263", "pda.bell.ca", "", ""},
    {"30232 30272", "rogers-core-appl1.apn", "", ""},
    {"30268 30278", "pda.stm.sk.ca", "", ""},
    {"23002 23003", "internet", "", ""},
    {"23001", "internet.t-mobile.cz", "", ""},
    {"28601 28603 28604", "internet", "", ""},
    {"28602", "internet", "vodafone", "vodafone"},
    {"28401", "internet.a1.bg", "", ""},
    {"28405 28403", "internet", "", ""},
    {"25503", "www.kyivstar.net", "", ""},
    {"25501 25506", "internet", "", ""},
    {"21407", "telefonica.es", "telefonica", "telefonica"},
    {"21401", "airtelwap.es", "wap@wap", "wap125"},
    {"21403", "orangeworld", "orange", "orange"},
};

// These codes have no row in kApnTable; rk_auto_operation_adaptation tests them first and picks
// their APN by the module's version.
constexpr std::string_view kRoamingPartnerCodes[] = {"20628", "20601", "52505", "30222", "20809"};

// Compares whole codes, never parts, so "4600" does not match "46001". For "46010" in "46001
// 46010" the first word differs, six characters (code and blank) are removed, and the rest
// matches.
bool code_in(std::string_view codes, std::string_view code) {
  while (!codes.empty()) {
    const size_t blank = codes.find(' ');
    // For the last code blank is npos, and substr then takes all that is left.
    if (codes.substr(0, blank) == code) return true;
    if (blank == std::string_view::npos) break;
    codes.remove_prefix(blank + 1);
  }
  return false;
}

// Writes the three fields together, so that the user name and password of an earlier APN cannot
// stay behind with a new one.
void set_apn(RkHttpStatistics* s, std::string_view apn, std::string_view user, std::string_view password) {
  set_field(s->ApnGPRS, apn);
  set_field(s->ApnUsername, user);
  set_field(s->ApnPassword, password);
}

}  // namespace

// "4G APN:<value>" and its siblings; each line optional, in any order, values bounded.
std::optional<SimAutoMatch> parse_sim_auto_match(std::string_view text) {
  // The first line must be "Value:<number>" without the brackets; otherwise the whole text is
  // rejected. The lines after it are matched against the keys, and a bad or unknown one is skipped
  // without losing the others.
  SimAutoMatch out;
  bool seen_value = false;
  // Ties a line's prefix to the member it fills, the longest value accepted and whether the value
  // must stay out of the log.
  struct Key {
    std::string_view prefix;
    std::string SimAutoMatch::*member;
    size_t max;
    bool secret;
  };
  // Each prefix includes the opening bracket, so the value is what follows up to the next '>': "4G
  // APN:<internet>" stores "internet" in apn.
  const Key keys[] = {
      {"4G APN:<", &SimAutoMatch::apn, 39, false},        {"4G UserName:<", &SimAutoMatch::user, 39, false},
      {"4G Password:<", &SimAutoMatch::password, 19, true}, {"MMSC:<", &SimAutoMatch::mmsc, 59, false},
      {"MMS APN:<", &SimAutoMatch::mms_apn, 39, false},    {"Proxy:<", &SimAutoMatch::proxy, 39, false},
      {"Port:<", &SimAutoMatch::port, 7, false},           {"UserName:<", &SimAutoMatch::mms_user, 39, false},
      {"Password:<", &SimAutoMatch::mms_password, 19, true},
  };
  // Bounds the work on a card file anyone may have edited; lines after the 64th are ignored.
  size_t lines = 0;
  while (!text.empty() && lines++ < 64) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a line feed leaves the text empty, which ends the loop after that line.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Only the very first line is tried as the switch: a blank line or a byte order mark before it
    // makes the scan fail and rejects the file.
    if (!seen_value) {
      int value = 0;
      // sscanf needs a terminated string, which a view is not, hence the copy, kept to 32
      // characters. "Value:0" parses but leaves enabled false; any other number that is read sets
      // it.
      if (std::sscanf(std::string(line.substr(0, 32)).c_str(), "Value:%d", &value) != 1) return std::nullopt;
      seen_value = true;
      out.enabled = value != 0;
      continue;
    }
    for (const Key& key : keys) {
      // "UserName:<" is also the tail of "4G UserName:<": match at the line start only.
      if (line.substr(0, key.prefix.size()) != key.prefix) continue;
      std::string_view value = line.substr(key.prefix.size());
      const size_t close = value.find('>');
      // Without the closing bracket the line is dropped silently and the member keeps what it had.
      if (close == std::string_view::npos) break;
      value = value.substr(0, close);
      // The limit is inclusive: an APN of 39 characters passes, one of 40 is refused. A refused
      // value is not shortened; the member stays as it was and parsing goes on with the next line.
      if (value.size() > key.max || !rk::modem::safe_quoted_argument(value)) {
        // One character less than the prefix, so the log names the key without its opening
        // bracket.
        RK_LOGW("%.*s refused (too long or not printable)\n", static_cast<int>(key.prefix.size() - 1), key.prefix.data());
        break;
      }
      // When a key appears twice, the last accepted value stands.
      out.*key.member = std::string(value);
      // A password is logged as "***", or as nothing between the brackets when empty, so the log
      // shows whether one was set but not what it is.
      if (key.secret) {
        RK_LOGI("%.*s%s>\n", static_cast<int>(key.prefix.size()), key.prefix.data(), value.empty() ? "" : "***");
      } else {
        RK_LOGI("%.*s%.*s>\n", static_cast<int>(key.prefix.size()), key.prefix.data(), static_cast<int>(value.size()), value.data());
      }
      break;
    }
  }
  // Reached without a value only for an empty text; any first line has either set seen_value or
  // returned above.
  if (!seen_value) return std::nullopt;
  return out;
}

// Applies the card file's APN to the task's statistics. Returns 0 when the file is usable and
// switched on, and -1 when it is missing, malformed or switched off; in the -1 cases the APN
// fields are left untouched.
int other_sim_apn_cfg(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  constexpr const char* kFile = "/mnt/mmc/SIM Auto Match.TXT";
  const auto text = rk::platform::read_text_file(kFile, 4096);
  if (!text) {
    RK_LOGW("open file [%s] failed!\n", kFile);
    return -1;
  }
  const auto match = parse_sim_auto_match(*text);
  if (!match) return -1;
  if (!match->enabled) return -1;
  RkHttpStatistics* s = task->statisticsParam;
  // A file that is switched on but names no APN still returns 0 and changes nothing, even if it
  // gives a user name or password. With an APN, omitted credentials are written as empty.
  if (!match->apn.empty()) set_apn(s, match->apn, match->user, match->password);
  return 0;
}

}  // namespace rk::http_modem

using rk::http_modem::field;
using rk::http_modem::set_field;

// Chooses the APN by the first rule that fits: roaming partner, ICCID prefix, operator code with
// ICCID prefix, then the table. The special rules must stay ahead of the table, which looks at the
// operator code alone. Returns 0 with the three APN fields set, -1 on a null argument, or
// kRk4gNoApn with the fields cleared.
int rk_auto_operation_adaptation(const char* operatorCode, RkHttpStatistics* statistics) {
  if (!operatorCode || !statistics) {
    RK_LOGE("pointer[%s] is NULL\n", operatorCode ? "statistics" : "operatorCode");
    return -1;
  }
  // The table holds two MNC digits, so a six-digit code loses its last: "310410" becomes "31041"
  // and finds the nxtgenphone row.
  const std::string_view code = std::string_view(operatorCode).substr(0, 5);
  const std::string_view iccid = field(statistics->SimID);
  const std::string_view version = field(statistics->ModuleVersion);
  RK_LOGI("operatorName:%.*s,ICCID:%.*s\n", static_cast<int>(code.size()), code.data(), static_cast<int>(iccid.size()), iccid.data());
  // Returns 0 so that a rule can set the fields and leave in one statement.
  const auto set = [&](std::string_view apn, std::string_view user, std::string_view pass) {
    set_field(statistics->ApnGPRS, apn);
    set_field(statistics->ApnUsername, user);
    set_field(statistics->ApnPassword, pass);
    return 0;
  };
  for (std::string_view partner : rk::http_modem::kRoamingPartnerCodes) {
    if (code == partner) {
      // The same partner code leads to two APNs: these module variants get "America.bics", others
      // "bicsapn".
      const bool america = rk::at::has(version, "EG91VX") || rk::at::has(version, "EG95VX") ||
                           rk::at::has(version, "EG91NAXD") || rk::at::has(version, "EG95NAXD");
      return set(america ? "America.bics" : "bicsapn", "", "");
    }
  }
  // Must precede the table: a SIM with code 46000 and this ICCID prefix gets "CMIOT", where the
  // table would give "CMNET".
  if (iccid.substr(0, 6) == "898611") return set("CMIOT", "", "");
  // Both conditions are needed. The table has no row for 23201, so its SIMs with another ICCID end
  // without an APN unless an earlier rule took them.
  if (code == "23201" && iccid.substr(0, 5) == "89430") return set("linksnet", "", "");
  // A code shorter than five digits skips the table and ends without an APN.
  if (code.size() == 5) {
    for (const auto& row : rk::http_modem::kApnTable) {
      if (rk::http_modem::code_in(row.codes, code)) return set(row.apn, row.user, row.password);
    }
  }
  set("", "", "");
  // The fields were just cleared, so an APN chosen earlier is not used for a SIM that no rule
  // knows.
  return kRk4gNoApn;
}
