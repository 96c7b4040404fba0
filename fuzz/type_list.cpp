// Type lists over fuzzed text, in both builds: TypeIsInTypeList, which reads
// the list afresh, against TypeList, which a run builds once per list.
//
// Input: a record header (24 bytes), flags (1: bit 0 the OS/2 build), the
// network being processed (2, the run's function_run().ActiveNetwork, whose name is then that of its
// networks.dat record when it has one); then the subtype name, a line feed,
// and the rest is the list.
//
// Invariants: no crash, no read past a text; the answer is 1 or 0, the same
// on a second call, and TypeList answers the same; in pakwash, where ALL
// counts anywhere, a list that ends with ALL holds every type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/packet/packet.h"
#include "app/rules/explanation.h"
#include "app/rules/type_list.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"

namespace pakwash::fuzz {
namespace {

int run_one(const std::uint8_t* data, std::size_t size) {
  Explanation none;  // as in every run of pakwash
  if (size < kHeaderSize) return 0;
  const net_header_rec header = decode_header(std::span<const std::uint8_t, kHeaderSize>(data, kHeaderSize));
  FuzzInput in(data + kHeaderSize, size - kHeaderSize);
  const std::uint8_t flags = in.byte();
  const auto network = static_cast<std::int16_t>(in.word());
  const std::string_view subtype = in.line();
  const std::string_view list = in.remaining();
  const Dialect build = (flags & 1) ? Dialect::Os2 : Dialect::Dos;
  start_function_run(build);
  function_run().ActiveNetwork = network;
  function_run().net = net_networks_rec{};
  (void)GetNetRec(function_run().network_data, function_run().net, function_run().ActiveNetwork);

  const int result = TypeIsInTypeList(function_run(), header, list, subtype, none);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(TypeIsInTypeList(function_run(), header, list, subtype, none) == result);
  const TypeList held{list};
  FUZZ_CHECK(held.holds(function_run(), header, subtype, none) == (result == 1));

  if (build == Dialect::Dos && list.find('\0') == std::string_view::npos && list.size() + 4 <= kTypeListMax) {
    const std::string with_all = std::string(list) + " ALL";
    FUZZ_CHECK(TypeIsInTypeList(function_run(), header, with_all, subtype, none) == 1);
    FUZZ_CHECK(TypeList(with_all).holds(function_run(), header, subtype, none));
  }
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
