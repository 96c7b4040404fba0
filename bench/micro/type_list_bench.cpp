// The type test: TypeIsInTypeList, which reads its list afresh, against
// TypeList, split once, on the lists of the heavy profiles.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/rules/explanation.h"
#include "app/rules/type_list.h"
#include "bench/micro/micro_fixture.h"

namespace pakwash::micro {
namespace {

const std::vector<std::string> kLists = {"3 !3/12750", "26/GENCHAT 26/SYSOPS",    "ALL !2",
                                         "2 3 7 26",   "3/2370.WWIVnet !3/12750", "26/ANSIART 2 3/2370.WWIVnet"};

// Only type 26 has a subtype here: the body's text up to its first NUL. The view points into the
// record's body and is valid only as long as that record.
std::string_view subtype_of(const tools::PacketRecord& r) {
  if (r.header.main_type != 26) return {};
  return std::string_view(r.body.c_str());
}

void BM_TypeIsInTypeList(benchmark::State& state) {
  start_run({});
  Explanation none;  // no explanation, as in every run of pakwash
  const auto& records = text_records(500);
  for (auto _ : state) {
    for (const auto& r : records) {
      for (const std::string& list : kLists)
        benchmark::DoNotOptimize(TypeIsInTypeList(run(), r.header, list, subtype_of(r), none));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size() * kLists.size()));
}

void BM_TypeList_Holds(benchmark::State& state) {
  start_run({});
  Explanation none;  // no explanation, as in every run of pakwash
  std::vector<TypeList> split(kLists.begin(), kLists.end());
  const auto& records = text_records(500);
  for (auto _ : state) {
    for (const auto& r : records) {
      for (const TypeList& list : split) benchmark::DoNotOptimize(list.holds(run(), r.header, subtype_of(r), none));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size() * kLists.size()));
}

BENCHMARK(BM_TypeIsInTypeList);
BENCHMARK(BM_TypeList_Holds);

}  // namespace
}  // namespace pakwash::micro
