// The stripper and the word filter over fuzzed bodies, masks and words:
// DoStripping, then ActivateSwearwords and WordSearch on what it left, each
// against a plain reference version of its rules.
//
// Input: a record header (24 bytes; its body_length is the length of the
// body), the strip mask (2), flags (1: bit 0 the OS/2 build, bit 1 left Shift
// and bit 2 right Shift held during the word scan); then up to three words,
// each on a line of its own (a first byte 0x01 makes it a ":d" word, 0x02
// gives it the type list "3 26" instead of ALL); an empty line ends the
// words, and the rest is the body.
//
// Invariants: no crash, no access outside the body (the body lies in storage
// of exactly its size); the stripped body is no longer than the old one, and
// DoStripping gives the reference's answer, length, bytes, counts and
// whether the length changed, and the same again when it starts at the
// strip scan's first stop; WordSearch gives the reference's answer and
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/copy/strip_scan.h"
#include "app/copy/stripping.h"
#include "app/copy/word_filter.h"
#include "app/packet/packet.h"
#include "app/rules/explanation.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reference_filters.h"

namespace pakwash::fuzz {
namespace {

StripCounts counts_of(const StripResult& result) {
  return StripCounts{result.removed.ansi, result.removed.tag, result.removed.path, result.removed.bell};
}

int run_one(const std::uint8_t* data, std::size_t size) {
  Explanation none;  // as in every run of pakwash
  if (size < kHeaderSize) return 0;
  net_header_rec header = decode_header(std::span<const std::uint8_t, kHeaderSize>(data, kHeaderSize));
  FuzzInput in(data + kHeaderSize, size - kHeaderSize);
  const std::uint16_t mask = in.word();
  const std::uint8_t flags = in.byte();
  const bool dos = (flags & 1) == 0;

  std::string profile = "[pakwash]\r\nusertitles.good=SYSOP;co-\r\nusertitles.evil=SPAM;[ad]\r\n";
  for (int n = 0; n < 3; ++n) {
    std::string_view word = in.line();
    if (word.empty()) break;
    const bool deletes = word.front() == '\x01';
    const bool typed = word.front() == '\x02';
    if (deletes || typed) word.remove_prefix(1);
    profile += "TEXT.\"" + std::string(word) + "\"" + (deletes ? ":d" : "") + (typed ? "=3 26" : "=ALL") + "\r\n";
  }
  const std::string_view body_text = in.remaining();
  TestPlatform& platform = start_function_run(dos ? Dialect::Dos : Dialect::Os2, profile);
  RunContext& run = function_run();
  Stripper stripper;
  WordFilter filter;
  (void)filter.InitializeSwearWords(run.ini, none);
  // The good colours of the profile line "goodcolors=09AZ".
  for (unsigned c = '0'; c <= '9'; ++c) run.goodcolors[c / 32] |= 1u << (c % 32);
  for (unsigned c = 'A'; c <= 'Z'; ++c) run.goodcolors[c / 32] |= 1u << (c % 32);

  // Storage of exactly the body's size for each side.
  std::vector<std::uint8_t> body(body_text.begin(), body_text.end());
  std::vector<std::uint8_t> expected = body;
  body.shrink_to_fit();
  header.body_length = static_cast<std::uint32_t>(body.size());

  // The copy step starts the walk at the scan's first stop; from there it
  // must give what a walk from the first byte gives.
  std::vector<std::uint8_t> later = body;
  const std::size_t first = StripScan(mask).first_stop(later.data(), later.size());
  const StripResult from_first = stripper.DoStripping(run, none, mask, later, first);

  const StripResult stripped = stripper.DoStripping(run, none, mask, body);
  const StripCounts counted = counts_of(stripped);
  FUZZ_CHECK(from_first.keep == stripped.keep && from_first.length == stripped.length &&
             from_first.removed == stripped.removed && from_first.changed == stripped.changed);
  FUZZ_CHECK(stripped.keep == 0 ||
             std::equal(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(stripped.length), later.begin()));
  StripCounts expected_counts;
  const StripResult reference = reference_strip(run, mask, expected, expected_counts);
  FUZZ_CHECK(stripped.length <= body.size());
  FUZZ_CHECK(stripped.keep == reference.keep);
  FUZZ_CHECK(stripped.length == reference.length);
  FUZZ_CHECK(counted == expected_counts);
  FUZZ_CHECK(stripped.changed == reference.changed);
  if (stripped.keep == 0) {
    FUZZ_CHECK(stripped.length == body.size());
    return 0;
  }
  FUZZ_CHECK(std::equal(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(stripped.length), expected.begin()));

  // The word filter on what stripping left.
  header.body_length = static_cast<std::uint32_t>(stripped.length);
  const std::span<std::uint8_t> kept(body.data(), stripped.length);
  const std::span<std::uint8_t> expected_kept(expected.data(), stripped.length);
  if (filter.ActivateSwearwords(run, header, kept, none) == 0) return 0;
  platform.shift = static_cast<std::uint8_t>(((flags & 2) ? kLeftShift : 0) | ((flags & 4) ? kRightShift : 0));
  const int stays = filter.WordSearch(run, header, kept, none);
  platform.shift = 0;
  FUZZ_CHECK(stays == reference_word_search(filter.words(), expected_kept, dos, (flags & 2) != 0, (flags & 4) != 0));
  FUZZ_CHECK(std::equal(kept.begin(), kept.end(), expected_kept.begin()));
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
