// Address patterns: MatchAddress (parse and match) against a record parsed
// once; UserInUserList against UserList, with the heavy profile's gooduser
// list; and the first matching address line of the heavy rules.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/rules/address_lines.h"
#include "app/rules/explanation.h"
#include "app/rules/straddr.h"
#include "app/rules/user_list.h"
#include "bench/micro/micro_fixture.h"

namespace pakwash::micro {
namespace {

// One address to test the patterns against; the matching calls get its four fields as separate
// arguments.
struct Sender {
  std::uint16_t user, system, network;
  std::string name;
};

// Builds the same 64 senders on each call, so the benchmarks compare like with like. User numbers
// wrap at 300: i = 42 gives 1 + 294 = 295, i = 43 gives 1 + 301 % 300 = 2. Systems run from 1000
// to 9253 without wrapping. As 3 divides 6, each name keeps to one network: "Phreak Out" is always
// on network 1.
std::vector<Sender> senders() {
  std::vector<Sender> out;
  const char* const names[] = {"Dark Avenger", "Phreak Out", "susan q", "Bill Tanner", "Mary Quill", "Joe"};
  for (std::uint16_t i = 0; i < 64; ++i)
    out.push_back({static_cast<std::uint16_t>(1 + i * 7 % 300), static_cast<std::uint16_t>(1000 + i * 131 % 9000),
                   static_cast<std::uint16_t>(i % 3), names[i % 6]});
  return out;
}

// The quoted patterns use text from the names in senders().
const std::vector<std::string> kPatterns = {"166@3471", "*@2662",           "\"Phreak\"*@*.WWIVnet",
                                            "17@*",     "186@3401.WWIVnet", "\"Dark Avenger\"@*"};

void BM_MatchAddress(benchmark::State& state) {
  start_run({});
  auto people = senders();
  for (auto _ : state) {
    for (Sender& s : people) {
      for (const std::string& p : kPatterns)
        benchmark::DoNotOptimize(MatchAddress(run().net_names, p, s.user, s.system, s.network, s.name));
    }
  }
  // One item is one sender against one pattern, 64 * 6 = 384 for each iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * people.size() * kPatterns.size()));
}

void BM_MatchAddress_Parsed(benchmark::State& state) {
  start_run({});
  std::vector<UserAddressRec> parsed(kPatterns.size());
  // Parsing stays ahead of the timed loop, so only address_matches is measured. The vector has its
  // full size already because Str2uar fills an existing record.
  for (std::size_t i = 0; i < kPatterns.size(); ++i) Str2uar(run().net_names, kPatterns[i], parsed[i]);
  const auto people = senders();
  for (auto _ : state) {
    for (const Sender& s : people) {
      for (const UserAddressRec& r : parsed)
        benchmark::DoNotOptimize(address_matches(r, s.user, s.system, s.network, s.name));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * people.size() * kPatterns.size()));
}

// Takes the first heavy line that begins with "gooduser=" in exactly this case, and cuts off those
// 9 characters. Without such a line the list is empty.
std::string gooduser_list() {
  for (const std::string& line : heavy_rules_lines())
    if (line.rfind("gooduser=", 0) == 0) return line.substr(9);
  return {};
}

void BM_UserInUserList(benchmark::State& state) {
  start_run({});
  // The list comes straight from the profile's lines, as start_run({}) leaves the run's own
  // section without keys.
  const std::string list = gooduser_list();
  auto people = senders();
  for (auto _ : state) {
    for (Sender& s : people)
      benchmark::DoNotOptimize(UserInUserList(run().net_names, list, s.user, s.system, s.network, s.name));
  }
  // An item here is one sender against the whole list, so the rate can't be set beside the
  // per-pattern rate of BM_MatchAddress.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * people.size()));
}

void BM_UserList_Match(benchmark::State& state) {
  start_run({});
  Explanation none;  // no explanation, as in every run of pakwash
  // Built once, outside the loop, whereas BM_UserInUserList passes the list's text on each call.
  UserList list(gooduser_list());
  const auto people = senders();
  for (auto _ : state) {
    for (const Sender& s : people)
      benchmark::DoNotOptimize(list.match(run().net_names, s.user, s.system, s.network, s.name, none));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * people.size()));
}

void BM_AddressLines_FirstMatch(benchmark::State& state) {
  start_run({});
  AddressLines lines;
  // Hands over all the heavy lines in file order, not only the address lines.
  for (const std::string& line : heavy_rules_lines()) lines.add(line);
  const auto people = senders();
  for (auto _ : state) {
    for (const Sender& s : people)
      benchmark::DoNotOptimize(lines.first_match(run().net_names, s.user, s.system, s.network, s.name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * people.size()));
}

BENCHMARK(BM_MatchAddress);
BENCHMARK(BM_MatchAddress_Parsed);
BENCHMARK(BM_UserInUserList);
BENCHMARK(BM_UserList_Match);
BENCHMARK(BM_AddressLines_FirstMatch);

}  // namespace
}  // namespace pakwash::micro
