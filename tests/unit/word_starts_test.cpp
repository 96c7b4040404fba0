/*
 * Checks WordStarts, which finds the next position in a body where a word of a chosen set begins,
 * against fixed answers and against a plain walk. The words go in as pointers to strings, with a
 * 32-bit set in which bit i selects word i. A table of small cases pins the rules, then random
 * words and bodies compare the two searches at each stop, together with the words they report
 * there.
 */
#include "app/copy/word_starts.h"
#include "tests/support/plain_word_starts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pakwash {
namespace {

// The pointers refer into words, so that vector must outlive the result and must not grow
// meanwhile.
std::vector<const std::string*> pointers(const std::vector<std::string>& words) {
  std::vector<const std::string*> out;
  for (const std::string& w : words) out.push_back(&w);
  return out;
}

// Shifting a 32-bit value by 32 is undefined, so that count takes its own branch. For n = 3 the
// result is 8 - 1 = 7.
std::uint32_t all(std::size_t n) { return n >= 32 ? ~0u : (1u << n) - 1u; }

// A walk that meets nothing returns last, here size - 1. A match on the first three bytes is
// enough to stop: "SPA" at 20 + 8 = 28 stops the search for "spam", while "spx" and "spy" don't.
// Set 2 selects "ham" alone, which begins at 20 + 5 = 25.
TEST(WordStarts, StopsWhereAWordOfTheSetBeginsInEitherCase) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::uint32_t set;
    std::string body;
    std::size_t expected;
  } cases[] = {
      {"lower case", {"spam"}, 1, std::string(40, 'x') + "spam", 40},
      {"capitals in the body", {"spam"}, 1, std::string(40, 'x') + "SPam", 40},
      {"a capital in the word meets nothing", {"sPam"}, 1, std::string(40, 'x') + "sPam", 43},
      {"a word out of the set", {"spam", "ham"}, 2, std::string(20, 'x') + "spam ham", 25},
      {"an empty word", {"", "q"}, 3, std::string(30, 'x') + "q" + std::string(10, 'x'), 30},
      {"one character", {"q"}, 1, std::string(17, 'x') + "Q" + std::string(20, 'x'), 17},
      {"a word that can't fit before the end", {"spam"}, 1, std::string(33, 'x') + "sp", 34},
      {"the third byte decides", {"spam"}, 1, std::string(20, 'x') + "spx spy SPA" + std::string(9, 'x'), 28},
      {"two characters fit at the end", {"am"}, 1, std::string(33, 'x') + "am", 33},
      {"symbols", {"!@"}, 1, std::string(50, 'x') + "!@", 50},
      {"none: the last position", {"spam"}, 1, std::string(70, 'x'), 69},
      {"at the first position", {"xx"}, 1, std::string(70, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto words = pointers(c.words);
    const WordStarts starts(words, c.set);
    const auto* body = reinterpret_cast<const std::uint8_t*>(c.body.data());
    EXPECT_EQ(starts.next(body, 0, c.body.size() - 1, c.body.size()), c.expected);
    std::uint32_t plain_words;
    EXPECT_EQ(plain_next(starts, body, 0, c.body.size() - 1, c.body.size(), plain_words), c.expected);
  }
}

// The 16-position step must stop where the plain walk stops, whatever the
// words, the bytes and where the walk starts and ends.
TEST(WordStarts, StepsOfSixteenStopWhereThePlainWalkStops) {
  std::mt19937 random(20261222);
  // Some of these differ from a byte in the body's list by 0x20 alone, as a capital does from its
  // small letter: '[' and '{', or 0xC1 and 0xE1. Careless case folding would make them equal.
  const std::string word_chars = "abcmnsz!@#{[`A\x80\xe1";
  const std::string body_chars = "abcmnszABCMNSZ!@#{[`@\x01\x80\xe1\xc1 \x00x";
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> words(1 + random() % 24);
    for (std::string& w : words) {
      const unsigned size = random() % 10 == 0 ? 0 : 1 + random() % 4;
      for (unsigned i = 0; i < size; ++i) w.push_back(word_chars[random() % word_chars.size()]);
    }
    // A random set may also have bits above the number of words, which is at most 24.
    const std::uint32_t set = random() % 3 == 0 ? all(words.size()) : static_cast<std::uint32_t>(random());
    const auto pointers_ = pointers(words);
    const WordStarts starts(pointers_, set);

    std::string body(1 + random() % 200, 'x');
    // Mostly bytes that start nothing, so that whole steps are passed over.
    for (char& b : body) {
      if (random() % 6 == 0) b = body_chars[random() % body_chars.size()];
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    // The DOS build's last position may lie before the end of the body.
    const std::size_t last = random() % 2 ? body.size() - 1 : random() % body.size();
    // Each walk restarts one past the previous stop, and the loop ends once a walk stops at last.
    for (std::size_t p = 0; p <= last;) {
      std::uint32_t plain_words = ~0u;
      const std::size_t plain = plain_next(starts, bytes, p, last, body.size(), plain_words);
      ASSERT_EQ(starts.next(bytes, p, last, body.size()), plain) << "from " << p << " to " << last;
      // The words handed back are those at() finds there, from both searches.
      const std::span<const std::uint8_t> span(bytes, body.size());
      // All ones to begin with, so that a search which never wrote its result would show up
      // against at().
      std::uint32_t words = ~0u;
      ASSERT_EQ(starts.next(bytes, p, last, body.size(), words), plain);
      EXPECT_EQ(words, starts.at(span, body.size(), plain)) << "from " << p << " to " << last;
      EXPECT_EQ(plain_words, words) << "from " << p << " to " << last;
      p = plain + 1;
    }
  }
}

}  // namespace
}  // namespace pakwash
