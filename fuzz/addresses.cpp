// Address patterns over fuzzed text: Str2uar, uarmatch, MatchAddress,
// UserInUserList and the run's pre-parsed UserList, against a fuzzed sender.
//
// Input: user (2 bytes), system (2), network (2), flags (1: bit 0 the OS/2
// build); then the pattern, a line feed, the sender's name, a line feed, and
// the rest is a list of patterns.
//
// Invariants: no crash, no read past a text; Str2uar answers 1 and gives the
// same record for the same pattern again, with a name that fits its field;
// uarmatch answers 1, 0 or -1, -1 exactly for a negated record that matches,
// leaves the sender's name without its leading blanks, and answers what
// address_matches and MatchAddress answer; UserInUserList answers 1, 0 or -1,
// and a UserList of the same text answers the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/rules/explanation.h"
#include "app/rules/straddr.h"
#include "app/rules/user_list.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"

namespace pakwash::fuzz {
namespace {

int run_one(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint16_t user = in.word();
  const std::uint16_t system = in.word();
  const std::uint16_t network = in.word();
  const std::uint8_t flags = in.byte();
  const std::string_view pattern = in.line();
  const std::string sender_name(in.line());
  const std::string_view list = in.remaining();
  start_function_run((flags & 1) ? Dialect::Os2 : Dialect::Dos);

  UserAddressRec record;
  FUZZ_CHECK(Str2uar(function_run().net_names, pattern, record) == 1);
  UserAddressRec again;
  FUZZ_CHECK(Str2uar(function_run().net_names, pattern, again) == 1);
  FUZZ_CHECK(again == record);
  FUZZ_CHECK(record.name.size() <= kAddressNameMax);
  FUZZ_CHECK(record.negated == 0 || record.negated == 1);

  std::string name = sender_name;
  UserAddressRec matched = record;
  const int result = uarmatch(matched, user, system, network, name);
  FUZZ_CHECK(result == 1 || result == 0 || result == -1);
  FUZZ_CHECK(result != -1 || record.negated == 1);
  FUZZ_CHECK(result != 1 || record.negated == 0);
  FUZZ_CHECK(name == without_leading_blanks(sender_name));
  FUZZ_CHECK(matched.name == without_leading_blanks(record.name));
  FUZZ_CHECK(address_matches(matched, user, system, network, name) == result);
  std::string name_again = sender_name;
  FUZZ_CHECK(MatchAddress(function_run().net_names, pattern, user, system, network, name_again) == result);
  // A pattern that names nobody in particular matches everybody.
  if (record.user == kAnyAddress && record.system == kAnyAddress && record.network == kAnyAddress &&
      record.name.empty()) {
    FUZZ_CHECK(result != 0);
  }

  std::string list_name = sender_name;
  const int in_list = UserInUserList(function_run().net_names, list, user, system, network, list_name);
  FUZZ_CHECK(in_list == 1 || in_list == 0 || in_list == -1);
  UserList held{list};
  Explanation none;  // as in every run of pakwash
  FUZZ_CHECK(held.match(function_run().net_names, user, system, network, without_leading_blanks(sender_name), none) ==
             in_list);
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
