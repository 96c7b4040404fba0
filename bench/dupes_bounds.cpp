/*
 * Times six ways of reading the same packet, from the bare walk over its records up to the
 * duplicate filter's lookup, and prints their medians as a table. Each step is a whole pass that
 * opens the file afresh, so a row holds a total and the last column holds what the step costs
 * beyond the walk. The Step values serve as indexes into the names and the times, so the enum,
 * kStepNames and kSteps must change together.
 */
#include "bench/dupes_bounds.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/packet/packet_io.h"
#include "app/rules/dupe_history.h"
#include "app/rules/message_identity.h"
#include "app/rules/xxh3.h"
#include "bench/measure.h"
#include "platform/posix_files.h"

namespace pakwash::bench {
namespace {

enum class Step {
  Walk,        // the reader and the cursor over every record, as a pass has them
  ScanCtrlD,   // + every text body read once: the search for its Ctrl-D bytes
  BareXxh3,    // + one XXH3 call over every text body as it stands (no scan)
  InTurn,      // + the identities, the search and the library's XXH3 in turn
  Identities,  // + the identities, as the filter works them out
  Index,       // + each looked up in a ring of N and remembered
};
constexpr const char* kStepNames[] = {
    "the walk: 1 MB reads, every header",
    "+ a plain read of each text body (its Ctrl-D search)",
    "+ one bare XXH3 of each text body",
    "+ the identities, searched then hashed (Ctrl-D lines left out, XXH3)",
    "+ the identities, hashed in the pass that searches",
    "+ those identities and the index",
};

struct Totals {
  std::uint64_t texts = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t sink = 0;  // keeps the work from being optimised away
};

// Returns the seconds of one pass, or -1 when the packet can't be opened, sized or read. The clock
// starts before the open and is read after the close, so both are in the figure.
double seconds_of(Step step, const std::string& path, std::uint32_t dupes, Totals& totals) {
  PosixFileSystem files;
  const auto start = std::chrono::steady_clock::now();
  auto opened = files.open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) return -1;
  ByteFile& file = *opened.value;
  const auto length = file.size();
  if (!length.ok()) return -1;
  std::unique_ptr<DupeHistory> history;
  if (step == Step::Index) history = std::make_unique<DupeHistory>(dupes);
  IdentityHasher hasher(/*one_pass=*/step != Step::InTurn);
  PacketReader reader(file);
  PacketCursor cursor(reader, length.value);
  // Reset for each pass, so the caller is left with the counts of the last step it ran. That is
  // Index, which counts bodies; Walk would leave both counts at 0.
  totals = Totals{};
  for (;;) {
    auto next = cursor.next();
    if (!next.ok()) return -1;
    const PacketItem& item = next.value;
    if (item.kind != PacketItem::Kind::Record) break;
    totals.sink += item.header.main_type;
    // The walk stops at the header here; records whose type has no identity are left out of the
    // later steps too.
    if (step == Step::Walk || !has_identity(item.header.main_type)) continue;
    const auto record = item.record();
    const auto body = record->body();
    ++totals.texts;
    totals.text_bytes += body.size();
    switch (step) {
      case Step::Walk:
        break;
      case Step::ScanCtrlD:
        // Each search resumes one past the byte it found: in a body of 10 bytes with a hit at 3,
        // the next starts at 4 with 6 left. A hit on the last byte leaves 0, and memchr then finds
        // nothing.
        for (const std::uint8_t* at = body.data(); body.size() > 0;) {
          const std::size_t rest = body.size() - static_cast<std::size_t>(at - body.data());
          const void* found = std::memchr(at, 0x04, rest);
          if (found == nullptr) break;
          ++totals.sink;
          at = static_cast<const std::uint8_t*>(found) + 1;
        }
        break;
      case Step::BareXxh3:
        // The running sum is the seed, so each call depends on the one before it and none can be
        // dropped.
        totals.sink += XXH3_64bits_withSeed(body.data(), body.size(), totals.sink);
        break;
      case Step::InTurn:
      case Step::Identities:
        totals.sink += hasher.identity(item.header, body).hash;
        break;
      case Step::Index: {
        const std::uint64_t id = hasher.identity(item.header, body).hash;
        if (history->find(id)) {
          ++totals.sink;
        } else {
          history->add(HistoryEntry{id, static_cast<std::uint32_t>(item.offset), 0}, 1);
        }
        break;
      }
    }
  }
  (void)file.close();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void print_dupes_bounds(const std::string& packet_path, int runs, std::uint32_t dupes) {
  constexpr int kSteps = 6;
  std::vector<double> times[kSteps];
  Totals totals;
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < kSteps; ++k) times[k].push_back(seconds_of(static_cast<Step>(k), packet_path, dupes, totals));
  }
  std::printf(
      "\nwhat bounds the duplicate filter (in this process, from the page cache; %llu text bodies of %.1f MB;"
      " ring of %u; median of %d runs):\n\n",
      static_cast<unsigned long long>(totals.texts), static_cast<double>(totals.text_bytes) / 1048576.0, dupes, runs);
  std::printf("| step | ms | over the walk, ms |\n|---|---:|---:|\n");
  // Kept in seconds while ms is in milliseconds, hence the factor below: a walk of 0.120 s and a
  // step of 0.150 s print 150.0 and +30.0.
  const double walk = median(times[0]);
  for (int k = 0; k < kSteps; ++k) {
    const double ms = median(times[k]) * 1000;
    std::printf("| %s | %.1f | %s%.1f |\n", kStepNames[k], ms, k == 0 ? "" : "+", k == 0 ? 0.0 : ms - walk * 1000);
  }
  if (totals.sink == 42) std::printf(" ");  // the work is used
}

}  // namespace pakwash::bench
