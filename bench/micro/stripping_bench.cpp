// DoStripping over the bodies of the bench's traffic, with the default
// profile's strip words and with every kind but ANSITAG.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/copy/strip_settings.h"
#include "app/copy/stripping.h"
#include "app/rules/explanation.h"
#include "app/run/run_context.h"
#include "app/run/strip_kinds.h"
#include "bench/micro/micro_fixture.h"

namespace pakwash::micro {
namespace {

void strip_bodies(benchmark::State& state, const std::vector<std::string>& lines) {
  start_run(lines);
  Explanation none;  // no explanation, as in every run of pakwash
  RunContext& run = micro::run();
  parse_stripline(run);
  Stripper stripper;
  const auto& records = text_records();
  std::vector<std::uint8_t> buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : records) {
      load_body(r, buffer);
      const StripResult result = stripper.DoStripping(run, none, run.stripstuf, buffer);
      benchmark::DoNotOptimize(result);
      bytes += r.body.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_DoStripping_Default(benchmark::State& state) { strip_bodies(state, {"strip=tag bell ansi"}); }
void BM_DoStripping_Heavy(benchmark::State& state) {
  strip_bodies(state, {"strip=ansi tag fixwwiv path bell hicolor usertitle hiascii",
                       "usertitles.good=SYSOP;MODERATOR;NET COORD", "usertitles.evil=LAMER;WAREZ;K-RAD"});
}
// The copy alone, for scale.
void BM_DoStripping_CopyOnly(benchmark::State& state) {
  // Needs no start_run(), since nothing here reads the profile or the shared state.
  const auto& records = text_records();
  std::vector<std::uint8_t> buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : records) {
      load_body(r, buffer);
      benchmark::DoNotOptimize(buffer.data());
      bytes += r.body.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_DoStripping_Default);
BENCHMARK(BM_DoStripping_Heavy);
BENCHMARK(BM_DoStripping_CopyOnly);

}  // namespace
}  // namespace pakwash::micro
