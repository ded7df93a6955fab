/*
 * Cuts a log into time-stamped records, pairs AT commands with the module's answers and writes the
 * pairs as JSON. The text is first split on full-log headers, and on module-log headers if none is
 * found; one splitter serves both through a header function. The records go in log order to a
 * Builder, which ties each burst to a command by its echo or by the command sent just before.
 * Records are views into the caller's text, which must stay alive until the exchanges, which own
 * their strings, are built.
 */
#include "rk_log_replay.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace rk::logreplay {
namespace {

// Tag and message point into the text given to split(); the time is a copy. The tag is empty for a
// module log.
struct Record {
  std::string time;
  std::string_view tag;  // "[RK_LOGx][func:line]" of a full-log record
  std::string_view message;
};

// True for n == 0, so a caller that needs at least one digit has to check that itself.
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "[YYYY-MM-DD hh:mm:ss.mmm][RK_LOGx][func:line]" at `at`: its length, or 0.
size_t full_log_header(std::string_view s, size_t at) {
  // A '0' in the shape matches any digit, and every other character matches itself.
  static constexpr std::string_view kShape = "[0000-00-00 00:00:00.000]";
  // The 9 is the length of "[RK_LOGx]". Checking it here keeps the compare and the index reads
  // below inside the text.
  if (at + kShape.size() + 9 > s.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const char got = s[at + i];
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(got)) : got != want) return 0;
  }
  size_t p = at + kShape.size();
  if (s.compare(p, 7, "[RK_LOG") != 0) return 0;
  p += 7;
  if (p + 2 > s.size() || std::string_view("EWID").find(s[p]) == std::string_view::npos || s[p + 1] != ']') return 0;
  p += 2;
  if (p >= s.size() || s[p] != '[') return 0;
  // The function name and line, bounded: a tag is short and on one line.
  for (size_t q = p + 1; q < s.size() && q < p + 160; ++q) {
    // A new bracket or a line end before the closing bracket means this is message text that
    // merely resembles a header.
    if (s[q] == '\n' || s[q] == '[') return 0;
    if (s[q] == ']') {
      const size_t colon = s.rfind(':', q);
      if (colon == std::string_view::npos || colon <= p || !digits(s, colon + 1, q - colon - 1) || q == colon + 1) return 0;
      return q + 1 - at;
    }
  }
  return 0;
}

// "YYYY/MM/DD hh:mm:ss " at a line start: 20, or 0.
size_t module_log_header(std::string_view s, size_t at) {
  static constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  // Counts at a line start only, so a date inside a message doesn't split it. The full-log header
  // is accepted anywhere in a line.
  if (at != 0 && s[at - 1] != '\n') return 0;
  if (at + kShape.size() > s.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const char got = s[at + i];
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(got)) : got != want) return 0;
  }
  return kShape.size();
}

// "[RK_LOGx][func:line]" -> "func".
std::string_view function_of(std::string_view tag) {
  const size_t open = tag.find("][");
  const size_t colon = tag.rfind(':');
  // For "[RK_LOGD][read:42]" open is 8 and colon is 14, so the name is the 4 characters from 10,
  // "read". A tag of another form gives an empty name.
  if (open == std::string_view::npos || colon == std::string_view::npos || colon < open + 2) return {};
  return tag.substr(open + 2, colon - open - 2);
}

// A message runs from the end of its header to the next header or the end of the text, line breaks
// included. Text before the first header is dropped. time_from and time_len say where the time
// stamp sits in the header.
std::vector<Record> split(std::string_view text, size_t (*header)(std::string_view, size_t), size_t time_from,
                          size_t time_len) {
  std::vector<Record> out;
  size_t body = std::string_view::npos;
  std::string time;
  std::string_view tag;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = header(text, i);
    if (n == 0) continue;
    if (body != std::string_view::npos) out.push_back({time, tag, text.substr(body, i - body)});
    time = std::string(text.substr(i + time_from, time_len));
    // The extra 1 skips the character after the time stamp. In a full log that leaves the n - 25
    // characters after "[time]"; in a module log n is 20, the time takes 19, and the tag comes out
    // empty.
    tag = text.substr(i + time_from + time_len + 1, n - time_len - time_from - 1);
    body = i + n;
    // The loop's own ++i then lands on the first character of the message.
    i += n - 1;
  }
  if (body != std::string_view::npos) out.push_back({time, tag, text.substr(body)});
  return out;
}

std::string_view trim_crlf(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool starts_with_at(std::string_view s) {
  return s.size() >= 2 && (s[0] == 'A' || s[0] == 'a') && (s[1] == 'T' || s[1] == 't');
}

// A record that is one command as sent: "AT...\r" and the trace's "\n" (and the plain log's).
std::optional<std::string_view> sent_command(std::string_view message) {
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  if (message.size() < 3 || message.back() != '\r' || !starts_with_at(message)) return std::nullopt;
  message.remove_suffix(1);
  // A line break inside means an echo with its answer, such as "AT\r\r\nOK\r\n", and not a lone
  // command.
  if (message.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return message;
}

// awaiting_ holds from sent() until the next burst that isn't blank. New text is attached to the
// last exchange only, so calls must follow the order of the log.
class Builder {
 public:
  void sent(std::string_view command, const std::string& time) {
    out_.push_back({std::string(command), {}, {}, time});
    awaiting_ = true;
  }

  void burst(std::string_view text, const std::string& time) {
    if (trim_crlf(text).empty()) return;
    const size_t cr = text.find('\r');
    // An echo is a first line that starts with AT and ends in CR with no LF before it.
    // "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n" gives the command "AT+CSQ" and the answer "+CSQ:
    // 20,99\r\n\r\nOK".
    if (starts_with_at(text) && cr != std::string_view::npos && text.substr(0, cr).find('\n') == std::string_view::npos) {
      const std::string_view echo = text.substr(0, cr);
      const std::string answer(trim_crlf(text.substr(cr + 1)));
      // The echo of the command just sent completes that exchange, and its time becomes that of
      // the answer. Any other echo starts an exchange of its own, which is how a full log is read,
      // since it has no sent() calls.
      if (awaiting_ && !out_.empty() && out_.back().command == echo) {
        out_.back().answer = answer;
        out_.back().time = time;
      } else {
        out_.push_back({std::string(echo), answer, {}, time});
      }
      awaiting_ = false;
      return;
    }
    if (out_.empty()) return;  // answers before the first command known: nothing to tie them to
    if (awaiting_) {
      out_.back().answer = std::string(trim_crlf(text));  // echo off
      awaiting_ = false;
    } else {
      // With no command waiting, a burst without an echo came unasked and is kept with the
      // exchange before it.
      out_.back().later.emplace_back(trim_crlf(text));
    }
  }

  std::vector<Exchange> take() { return std::move(out_); }

 private:
  std::vector<Exchange> out_;
  bool awaiting_ = false;
};

void json_string(std::string& out, std::string_view s) {
  out += '"';
  // Read as unsigned, so bytes from 0x80 up don't turn negative and reach the escape with their
  // own value.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Bytes are kept as Latin-1 code points: the simulator writes them back as such.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Only hay is raised to upper case, so needle must be given in upper case.
bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && std::toupper(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The module family from the identity answers; the longer names first.
std::string family_of(const std::vector<Exchange>& exchanges) {
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"EG915Q", "eg915q"}, {"EG915G", "eg915g"}, {"EG95", "eg95"}, {"EG91", "eg91"}};
  // The model is the outer loop, so a longer name in any answer beats a shorter one in an earlier
  // answer. "EG915Q" also contains "EG91" and would be taken for it if that came first. With no
  // match the family is eg91.
  for (const auto& [model, family] : kFamilies)
    for (const auto& e : exchanges)
      if (contains_nocase(e.answer, model)) return std::string(family);
  return "eg91";
}

}  // namespace

std::vector<Exchange> exchanges_from_log(std::string_view text) {
  Builder b;
  // The time stamp starts after the bracket and is 23 characters long, milliseconds included.
  auto full = split(text, full_log_header, 1, 23);
  if (!full.empty()) {
    // trailcam-mqtt: "GprslnIdx:%d" announces a delivered burst; with the AT trace on, the
    // read logs the burst itself next, at debug level (without the trace, whatever comes
    // next is something else and is left alone).
    std::string_view reader;  // the function of the "GprslnIdx" record just before
    for (const auto& r : full) {
      if (r.message.rfind("GprslnIdx:", 0) == 0) {
        reader = function_of(r.tag);
        continue;
      }
      if (!reader.empty() && r.tag.rfind("[RK_LOGD]", 0) == 0 && function_of(r.tag) == reader) b.burst(r.message, r.time);
      // Cleared after one record, so a burst counts only if it directly follows its announcement.
      reader = {};
    }
    return b.take();
  }
  // trailcam-http: every command sent and every answer read is a record of its own.
  for (const auto& r : split(text, module_log_header, 0, 19)) {
    if (auto command = sent_command(r.message)) {
      b.sent(*command, r.time);
    } else {
      std::string_view m = r.message;
      if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
      b.burst(m, r.time);
    }
  }
  return b.take();
}

std::string scenario_json(const std::vector<Exchange>& exchanges, std::string_view source_name) {
  std::string out = "{\n \"family\": ";
  json_string(out, family_of(exchanges));
  out += ",\n \"register_after\": 0.0,\n \"replay_source\": ";
  json_string(out, source_name);
  out += ",\n \"replay\": [";
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const auto& e = exchanges[i];
    out += i == 0 ? "\n  {\"command\": " : ",\n  {\"command\": ";
    json_string(out, e.command);
    out += ", \"answer\": ";
    json_string(out, e.answer);
    out += ", \"time\": ";
    json_string(out, e.time);
    if (!e.later.empty()) {
      out += ", \"later\": [";
      for (size_t k = 0; k < e.later.size(); ++k) {
        if (k) out += ", ";
        json_string(out, e.later[k]);
      }
      out += "]";
    }
    out += "}";
  }
  // With no exchanges the list closes on the line where it opened.
  out += exchanges.empty() ? "]\n}\n" : "\n ]\n}\n";
  return out;
}

}  // namespace rk::logreplay
