// The APN table: operator code -> APN, user name and password. It is data the program
// ships ("apn_table.csv", compiled in), parsed once; a row is "codes;APN;user;password" with the operator
// codes separated by blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::modem {

struct ApnEntry {
  std::string code;  // 5 digits
  std::string apn, user, password;
};

class ApnTable {
 public:
  // Parses the text; rows with a malformed code or a field that could not go into a quoted
  // AT argument are skipped (and counted in `rejected`).
  static ApnTable parse(std::string_view text);
  std::optional<ApnEntry> find(std::string_view operator_code) const;
  size_t size() const { return entries_.size(); }
  size_t rejected() const { return rejected_; }
  // The APN of an operator code ("" when absent).
  std::string apn_of(std::string_view operator_code) const;

 private:
  std::vector<ApnEntry> entries_;
  size_t rejected_ = 0;
};

// The shipped table is compiled into the program from "apn_table.csv"; a test may name a
// file instead (an empty name returns to the built-in table). An unreadable file or an
// empty table is a logged error.
void set_apn_table_file(std::string real_path);
const ApnTable& apn_table();

}  // namespace rk::modem
