/*
 * Turns rows of operator codes and access data into a flat list and looks entries up by the first
 * five digits of an operator code. The table is built on the first apn_table() call, from the
 * override file if one is named and otherwise from the built-in text, and then kept. Naming
 * another file drops the kept table, so the next call parses again; g_mu guards both steps.
 */
#include "rk_apn_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "rk_at_parse.h"
#include "rk_log.h"

namespace rk::modem {
namespace {

constexpr size_t kMaxField = 63;

// Keeps empty pieces: "a;;b" gives three and an empty text gives one. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t pos = text.find(sep);
    out.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    text.remove_prefix(pos + 1);
  }
}

bool valid_code(std::string_view code) {
  if (code.size() != 5) return false;
  for (char ch : code) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// An empty value can pass the length test, so parse() checks separately that the APN is not empty.
bool valid_field(std::string_view v) { return v.size() <= kMaxField && safe_quoted_argument(v); }

std::mutex g_mu;
std::string g_override;
std::optional<ApnTable> g_table;

// The shipped table, compiled in from app_mqtt/modem/data/apn_table.csv.
constexpr std::string_view kBuiltInTable =
#include "rk_apn_table_data.inc"
    ;

// A real path (a test's table), read with a bound.
std::optional<std::string> read_real(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // The bound is tested after each read, so a longer file is cut off, not refused. A read error
  // ends the loop like the end of the file.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 256 * 1024;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

ApnTable ApnTable::parse(std::string_view text) {
  ApnTable table;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // "00101 00102;net;;" splits into four fields with empty user and password and yields two
    // entries; one more ';' would make five and reject the row.
    const auto fields = split(line, ';');
    if (fields.size() != 4 || !valid_field(fields[1]) || fields[1].empty() || !valid_field(fields[2]) ||
        !valid_field(fields[3])) {
      ++table.rejected_;
      continue;
    }
    for (std::string_view code : split(fields[0], ' ')) {
      if (code.empty()) continue;
      // A bad code costs just itself; the other codes of the row are still stored.
      if (!valid_code(code)) {
        ++table.rejected_;
        continue;
      }
      table.entries_.push_back({std::string(code), std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
    }
  }
  return table;
}

std::optional<ApnEntry> ApnTable::find(std::string_view operator_code) const {
  // A longer code is cut, so "001015" finds "00101"; a shorter one matches nothing. With
  // duplicates the first row wins.
  const std::string_view key = operator_code.substr(0, 5);
  for (const auto& e : entries_) {
    if (e.code == key) return e;
  }
  return std::nullopt;
}

std::string ApnTable::apn_of(std::string_view operator_code) const {
  auto e = find(operator_code);
  return e ? e->apn : std::string();
}

void set_apn_table_file(std::string real_path) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_override = std::move(real_path);
  // Destroys the cached table, so a reference obtained earlier from apn_table() must not be used
  // after this call.
  g_table.reset();
}

const ApnTable& apn_table() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_table) return *g_table;
  std::optional<std::string> text;
  if (!g_override.empty()) {
    text = read_real(g_override);
    if (!text) RK_ERROR("APN table %s not readable\n", g_override.c_str());
  } else {
    text = std::string(kBuiltInTable);
  }
  // An unreadable override does not fall back to the built-in table: an empty table is cached
  // until set_apn_table_file() is called again.
  g_table = ApnTable::parse(text.value_or(""));
  // Every operator lookup would fail with 262: say so once rather than let it pass silently.
  if (g_table->size() == 0) RK_ERROR("APN table is empty: no operator gets its APN\n");
  if (g_table->rejected() != 0) RK_LOGW("APN table: %d malformed entries skipped\n", static_cast<int>(g_table->rejected()));
  return *g_table;
}

}  // namespace rk::modem
