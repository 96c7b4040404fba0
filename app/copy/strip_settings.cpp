/*
 * Turns three profile entries into the run's good-colour bitmap and its mask of strip kinds, then
 * hands the mask to the screen. Both fields are reset first, so nothing from an earlier call
 * survives.
 */
#include "app/copy/strip_settings.h"

#include <strings.h>
#include <cstring>
#include <string>

#include "app/run/progress_screen.h"
#include "app/run/strip_kinds.h"
#include "support/inifile.h"

namespace pakwash {

namespace {

constexpr std::size_t kGoodColorsScanMax = 256;

void mark_good(std::uint32_t (&goodcolors)[8], unsigned from, unsigned to) {
  // One bit per character value: '0' (48) is bit 16 of word 1, where bad_color looks. A reversed
  // pair marks nothing.
  for (unsigned c = from; c <= to; ++c) goodcolors[c / 32] |= 1u << (c % 32);
}

std::uint16_t strip_word_bit(const std::string& word) {
  // The position in strip_words is the bit number, so the table's order must match the kStrip
  // constants.
  for (int i = 0; strip_words[i] != nullptr; ++i) {
    if (strcasecmp(word.c_str(), strip_words[i]) == 0) return static_cast<std::uint16_t>(1u << i);
  }
  return 0;
}

}  // namespace

void parse_stripline(RunContext& run) {
  std::uint32_t(&goodcolors)[8] = run.goodcolors;
  std::uint16_t& stripstuf = run.stripstuf;
  std::memset(goodcolors, 0, sizeof goodcolors);

  stripstuf = kStripFixWwiv;
  if (run.ini.no("fixwwiv")) stripstuf = 0;

  // Pairs of characters mark the ranges of good colour characters.
  const std::string colors = run.ini.Get("goodcolors", nullptr, "09");
  const std::size_t scan = std::min(colors.size(), kGoodColorsScanMax);
  // The last character of an odd-length list has no partner and is ignored.
  for (std::size_t i = 0; i + 1 < scan; i += 2) {
    mark_good(goodcolors, static_cast<unsigned char>(colors[i]), static_cast<unsigned char>(colors[i + 1]));
  }

  const std::string strip = run.ini.Get("strip");
  std::size_t pos = 0;
  while (pos < strip.size()) {
    const std::size_t start = strip.find_first_not_of(" ,\t", pos);
    if (start == std::string::npos) break;
    std::size_t end = strip.find_first_of(" ,\t", start);
    if (end == std::string::npos) end = strip.size();
    // An unknown word adds 0 and so passes silently.
    stripstuf |= strip_word_bit(strip.substr(start, end - start));
    pos = end;
  }

  display_stripwords(run.screen, stripstuf);
}

}  // namespace pakwash
