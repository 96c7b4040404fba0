// The profile look-ups: IniFile::Get of keys near the start and the end of a
// full section, of a missing key with a default, and IniFile::List.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/micro/micro_fixture.h"
#include "support/inifile.h"

namespace pakwash::micro {
namespace {

std::vector<std::string> heavy_section() {
  std::vector<std::string> lines = heavy_copy_lines();
  for (const std::string& line : heavy_rules_lines()) lines.push_back(line);
  return lines;
}

void get(benchmark::State& state, const char* key, const char* default_value) {
  start_run(heavy_section());
  for (auto _ : state) benchmark::DoNotOptimize(run().ini.Get(key, nullptr, default_value));
}

void BM_IniGet_Early(benchmark::State& state) { get(state, "strip", nullptr); }
void BM_IniGet_Late(benchmark::State& state) { get(state, "gooduser", nullptr); }
void BM_IniGet_Missing(benchmark::State& state) { get(state, "outfile", "check.net"); }

void BM_IniList(benchmark::State& state) {
  start_run(heavy_section());
  for (auto _ : state) {
    for (int n = 0;; ++n) {
      const char* line = run().ini.List(n);
      if (*line == '\0') break;
      benchmark::DoNotOptimize(line);
    }
  }
}

BENCHMARK(BM_IniGet_Early);
BENCHMARK(BM_IniGet_Late);
BENCHMARK(BM_IniGet_Missing);
BENCHMARK(BM_IniList);

}  // namespace
}  // namespace pakwash::micro
