// WordSearch with the heavy copy profile's 24 words (two of them ":d"), all
// active, over the bodies of the bench's traffic; and ActivateSwearwords.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/copy/word_filter.h"
#include "app/rules/explanation.h"
#include "bench/micro/micro_fixture.h"

namespace pakwash::micro {
namespace {

void BM_WordSearch(benchmark::State& state) {
  start_run(heavy_copy_lines());
  Explanation none;  // no explanation, as in every run of pakwash
  WordFilter filter;
  filter.InitializeSwearWords(run().ini, none);
  for (std::size_t k = 0; k < filter.words().size(); ++k) filter.edit(k).active = filter.words()[k].word.has_value();
  const auto& records = text_records();
  std::vector<std::uint8_t> buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : records) {
      load_body(r, buffer);
      benchmark::DoNotOptimize(filter.WordSearch(run(), r.header, buffer, none));
      bytes += r.body.size();
    }
    clear_message_lines();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// One word, so that the cost of the skipping itself shows.
void BM_WordSearch_OneWord(benchmark::State& state) {
  start_run({"TEXT.\"zyzzyva\"=ALL"});
  Explanation none;  // no explanation, as in every run of pakwash
  WordFilter filter;
  filter.InitializeSwearWords(run().ini, none);
  filter.edit(0).active = 1;
  const auto& records = text_records();
  std::vector<std::uint8_t> buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : records) {
      load_body(r, buffer);
      benchmark::DoNotOptimize(filter.WordSearch(run(), r.header, buffer, none));
      bytes += r.body.size();
    }
    clear_message_lines();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ActivateSwearwords(benchmark::State& state) {
  start_run(heavy_copy_lines());
  Explanation none;  // no explanation, as in every run of pakwash
  WordFilter filter;
  filter.InitializeSwearWords(run().ini, none);
  const auto& records = text_records();
  for (auto _ : state) {
    for (const auto& r : records) {
      const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size());
      benchmark::DoNotOptimize(filter.ActivateSwearwords(run(), r.header, body, none));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}

BENCHMARK(BM_WordSearch);
BENCHMARK(BM_WordSearch_OneWord);
BENCHMARK(BM_ActivateSwearwords);

}  // namespace
}  // namespace pakwash::micro
