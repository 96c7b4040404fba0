// Gateway sender lines over fuzzed text: ParseGatedAddr.
//
// Input: the caller's user (2 bytes) and system (2), flags (1: bit 0 the OS/2
// build); the rest is the line.
//
// Invariants: no crash, no read past the line; 0 exactly for an empty line;
// a name that fits the sender's name; a network that is "any" or one the
// network-name list can name; the same answers for the same line again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/rules/sender.h"
#include "app/rules/straddr.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"
#include "support/netmisc.h"

namespace pakwash::fuzz {
namespace {

int run_one(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint16_t caller_user = in.word();
  const std::uint16_t caller_system = in.word();
  const std::uint8_t flags = in.byte();
  const std::string_view line = in.remaining();
  start_function_run((flags & 1) ? Dialect::Os2 : Dialect::Dos);

  std::uint16_t user = caller_user;
  std::uint16_t system = caller_system;
  std::uint16_t network = 0;
  std::string name = "left over";
  const int result = ParseGatedAddr(function_run().net_names, line, user, system, network, name);
  FUZZ_CHECK(result == (line.empty() ? 0 : 1));
  FUZZ_CHECK(name.size() <= kSenderNameMax);
  FUZZ_CHECK(network == kAnyAddress || function_run().net_names.Get(network) != nullptr);
  if (line.empty()) FUZZ_CHECK(user == caller_user && system == caller_system && network == kAnyAddress);

  std::uint16_t user2 = caller_user;
  std::uint16_t system2 = caller_system;
  std::uint16_t network2 = 0;
  std::string name2;
  FUZZ_CHECK(ParseGatedAddr(function_run().net_names, line, user2, system2, network2, name2) == result);
  FUZZ_CHECK(user2 == user && system2 == system && network2 == network && name2 == name);
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
