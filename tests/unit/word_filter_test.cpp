/*
 * Drives the word filter through its three stages: loading the TEXT lines of a profile into a
 * table, marking the words whose type list fits a message, and scanning the body for the marked
 * ones. The stages have to come in that order, as each works on the table the one before left in
 * the filter. Fixed cases pin down single rules; random tests compare the marks with
 * TypeIsInTypeList and the scan with a plain loop. Other tests change the table between messages,
 * as results kept from an earlier one must not outlive the change.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/copy/word_filter.h"
#include "app/rules/type_list.h"
#include "support/messages.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using namespace std::string_literals;

// Copies by length, so the NULs that separate the texts of a body survive in both directions.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// User 1 at system 2 is what appears as "1@2" in the expected notices. The length is a parameter
// of its own and not taken from a body, so a test can make it shorter than the bytes it passes.
net_header_rec header_for(std::size_t body_length, std::uint16_t main_type = 3) {
  net_header_rec header;
  header.from_user = 1;
  header.from_system = 2;
  header.main_type = main_type;
  header.body_length = static_cast<std::uint32_t>(body_length);
  return header;
}

class WordFilterTest : public testing::RunFixture {
 protected:
  // Loads the TEXT lines of a profile; words whose type list is "on" become
  // active, whatever the type test of the run would say.
  int load(const std::string& lines) {
    open_profile(lines);
    const int loaded = filter.InitializeSwearWords(run.ini, explanation);
    // Stands in for the type test: any list but "on" leaves its word inactive, and so does having
    // no list.
    filter.MarkSwearwords([](std::string_view list) { return list == "on"; });
    return loaded;
  }

  WordFilter filter;  // the run's word table
};

// --- Loading the table ------------------------------------------------------

TEST_F(WordFilterTest, TextLinesGiveWordDeleteMarkAndTypeList) {
  // An absent typelist and one with blanks are different things: a line without "=" behind the
  // word gives no list at all, while "=  3 4" keeps its leading blanks. An "=" inside the quotes
  // belongs to the word, and only the first one after them starts the list, so "=3=4" gives "3=4".
  struct Case {
    const char* line;
    std::string word;
    int deletes;
    std::optional<std::string> typelist;
  } cases[] = {
      {"TEXT.\"spam\"=ALL", "spam", 0, "ALL"},
      {"text.\"Make Money Fast\":d=ALL", "make money fast", 1, "ALL"},
      {"Text.\"x\":D =3", "x", 1, "3"},
      {"TEXT.\"x\" :d=3", "x", 0, "3"},  // ":d" counts only right after the quote
      {"TEXT.\"x\"junk:d=3", "x", 0, "3"},
      {"TEXT.\"x\":dx=3", "x", 1, "3"},
      {"TEXT.\"x\"=  3 4", "x", 0, "  3 4"},  // the type list as written
      {"TEXT.\"x\"=3=4", "x", 0, "3=4"},
      {"TEXT.\"spam\"", "spam", 0, std::nullopt},
      {"TEXT.\"spam\":d", "spam", 1, std::nullopt},
      {"TEXT.\"open", "open", 0, std::nullopt},  // no closing quote: the word runs to the end
      {"TEXT.\"a=b\"=ALL", "a=b", 0, "ALL"},
      {"TEXT.\"a=b", "a=b", 0, std::nullopt},
      {"TEXT.\"\"=ALL", "", 0, "ALL"},
      {"TEXT.\"a\\qb\\_c\\\\d\"=2", "a\"b c\\d", 0, "2"},
      // Lower-cased before the escapes are replaced: capital escape letters
      // work, and no escape can bring a capital into a word.
      {"TEXT.\"\\N\\T\\E\\R\\7\\Q\"=2", "\n\t\x1b\r\a\"", 0, "2"},
      {"TEXT.\"\\A\\Z\\\"=2", "az", 0, "2"},  // a trailing backslash is dropped; the quote ends the word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    filter = WordFilter{};
    open_profile(std::string(c.line) + "\r\n");
    ASSERT_EQ(filter.InitializeSwearWords(run.ini, explanation), 1);
    ASSERT_TRUE(filter.words()[0].word.has_value());
    EXPECT_EQ(*filter.words()[0].word, c.word);
    EXPECT_EQ(filter.words()[0].deletes, c.deletes);
    EXPECT_EQ(filter.words()[0].typelist, c.typelist);
    EXPECT_EQ(filter.words()[0].active, 0);
    EXPECT_FALSE(filter.words()[1].word.has_value());
  }
}

TEST_F(WordFilterTest, OtherLinesAreNotWords) {
  // Ways to miss being a TEXT line: a letter too many, no opening quote, no dot, nothing behind
  // the prefix, no prefix at all, or the text standing as a value.
  const char* lines[] = {"TEXTS.\"x\"=1", "TEXT.x\"=1", "TEXT\"x\"=1", "TEXT.", "spam=ALL", "outfile=TEXT.\"x\""};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    filter = WordFilter{};
    open_profile(std::string(line) + "\r\n");
    EXPECT_EQ(filter.InitializeSwearWords(run.ini, explanation), 0);
    EXPECT_FALSE(filter.words()[0].word.has_value());
  }
}

TEST_F(WordFilterTest, TwentyFourWordsAreLoadedInLineOrderAndTheTwentyFifthIsIgnored) {
  std::string lines;
  // Gives "worda" for 0 up to "wordy" for 24, so "wordx" is the last word that fits and "wordy"
  // the first that does not.
  auto word = [](int i) { return "word"s + static_cast<char>('a' + i); };
  for (int i = 0; i < 25; ++i) {
    lines += "TEXT.\"" + word(i) + "\"=on\r\n";
    // Other keys in between show that the slots follow the TEXT lines and not the lines of the
    // profile.
    lines += "key" + std::to_string(i) + "=x\r\n";
  }
  EXPECT_EQ(load(lines), 24);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(filter.words()[static_cast<std::size_t>(i)].word, word(i));
  }
  std::vector<std::uint8_t> body = bytes_of("wordx wordy");
  EXPECT_EQ(filter.WordSearch(run, header_for(body.size()), body, explanation), 1);
  EXPECT_EQ(text_of(body), "!@#$% wordy");
}

TEST_F(WordFilterTest, LoadingAgainStartsFromAnEmptyTable) {
  load("TEXT.\"a\"=on\r\nTEXT.\"b\"=on\r\nTEXT.\"c\"=on\r\n");
  // One word after three: slots 1 and 2 have to be emptied and their marks cleared, or the words
  // of the first profile would still be looked for.
  EXPECT_EQ(load("TEXT.\"d\":d\r\n"), 1);
  EXPECT_EQ(filter.words()[0].word, "d");
  EXPECT_EQ(filter.words()[0].typelist, std::nullopt);
  EXPECT_FALSE(filter.words()[1].word.has_value());
  EXPECT_EQ(filter.words()[1].active, 0);
}

// --- Marking -----------------------------------------------------------------

TEST_F(WordFilterTest, OnlyWordsWithATypeListAreTestedAndMarked) {
  open_profile("TEXT.\"spam\"=on\r\nTEXT.\"nolist\"\r\nTEXT.\"\"=on\r\nTEXT.\"x\"=off\r\n");
  filter.InitializeSwearWords(run.ini, explanation);
  // Collects the lists handed to the callback; the word without a list is skipped, so three
  // questions are asked for four words.
  std::vector<std::string> asked;
  const int marked = filter.MarkSwearwords([&](std::string_view list) {
    asked.emplace_back(list);
    return list == "on";
  });
  // The empty word is marked and counted like any other; it is the scan that passes it over.
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(asked, (std::vector<std::string>{"on", "on", "off"}));
  const int expected[] = {1, 0, 1, 0};
  for (std::size_t k = 0; k < filter.words().size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(filter.words()[k].active, k < 4 ? expected[k] : 0);
  }
}

// The words' type lists, through the real type test.
class WordFilterTypeListTest : public WordFilterTest {};

TEST_F(WordFilterTypeListTest, TheMessageTypeSelectsTheWords) {
  open_profile("TEXT.\"a\"=ALL\r\nTEXT.\"b\"=3\r\nTEXT.\"c\"=2\r\nTEXT.\"d\"\r\nTEXT.\"e\"=26/ANSIART\r\n");
  filter.InitializeSwearWords(run.ini, explanation);
  struct Case {
    const char* name;
    std::uint16_t main_type;
    std::string body;
    int marked;
    std::vector<int> active;
  } cases[] = {
      {"type 3", 3, "title\0text"s, 2, {1, 1, 0, 0, 0}},
      {"type 2", 2, "title\0text"s, 2, {1, 0, 1, 0, 0}},
      {"alpha subtype from the body", 26, "ansiart\0title\0text"s, 2, {1, 0, 0, 0, 1}},
      {"another alpha subtype", 26, "ansiartx\0title\0"s, 1, {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> body = bytes_of(c.body);
    // For main type 26 the subtype is read from the body, up to its first NUL: "ansiart" fits
    // 26/ANSIART in any case, while "ansiartx" is another name and leaves only the ALL word
    // active.
    EXPECT_EQ(filter.ActivateSwearwords(run, header_for(body.size(), c.main_type), body, explanation), c.marked);
    for (std::size_t k = 0; k < c.active.size(); ++k) EXPECT_EQ(filter.words()[k].active, c.active[k]) << k;
  }
}

TEST_F(WordFilterTypeListTest, AListThatChangesInTheTableIsTestedAsItNowReads) {
  // The lists are split once, but the table is the truth: a record given
  // another list (or none) is judged by what it holds now.
  open_profile("TEXT.\"a\"=3\r\nTEXT.\"b\"=2\r\n");
  filter.InitializeSwearWords(run.ini, explanation);
  const std::vector<std::uint8_t> body = bytes_of("title\0text"s);
  const net_header_rec type3 = header_for(body.size(), 3);
  EXPECT_EQ(filter.ActivateSwearwords(run, type3, body, explanation), 1);
  // The two words change places: "2" turns the first off for type 3 and "!2 3" turns the second
  // on. The count stays 1, so the marks are looked at one by one as well.
  filter.edit(0).typelist = "2";
  filter.edit(1).typelist = "!2 3";
  EXPECT_EQ(filter.ActivateSwearwords(run, type3, body, explanation), 1);
  EXPECT_EQ(filter.words()[0].active, 0);
  EXPECT_EQ(filter.words()[1].active, 1);
  // With no list a word is not tested, so its mark has to go as well and not stay from the message
  // before.
  filter.edit(1).typelist.reset();
  EXPECT_EQ(filter.ActivateSwearwords(run, type3, body, explanation), 0);
}

TEST_F(WordFilterTypeListTest, MarkingAnswersWhatTheTypeTestAnswersForEachList) {
  // Random lists and messages: the marks against TypeIsInTypeList itself.
  std::mt19937 rng(11);
  run.net.name = "WWIVnet";
  const char* const entries[] = {"2",   "3",         "!3",  "3/12750", "!3/12750", "26",   "26/ANSIART", "!26/ansiart",
                                 "7.0", "3.WWIVnet", "3.1", "ALL",     "!ALL",     "allx", "15",         "26/sysops.0"};
  for (int round = 0; round < 400; ++round) {
    filter = WordFilter{};
    const int words = 1 + static_cast<int>(rng() % kSwearWordMax);
    for (int k = 0; k < words; ++k) {
      SwearWord& w = filter.edit(static_cast<std::size_t>(k));
      w.word = "w" + std::to_string(k);
      if (rng() % 8 == 0) continue;  // no type list
      std::string list;
      // From no entry up to three; an empty list is still a list that is tested and matches
      // nothing, unlike the word above that has none.
      for (unsigned n = rng() % 4; n > 0; --n)
        list += std::string(entries[rng() % std::size(entries)]) + " ,\t"[rng() % 3];
      w.typelist = list;
    }
    // Enough messages that kinds come again, and the answers kept for a kind
    // are met under another network, name or build.
    for (int message = 0; message < 20; ++message) {
      run.net.name = rng() % 4 ? "WWIVnet" : "FidoNet";
      // The string serves as a table of main types: 2, 3, 7, 15 and 26.
      const std::uint16_t main_type = static_cast<std::uint16_t>("\x02\x03\x07\x0f\x1a"[rng() % 5]);
      const std::string name = rng() % 2 ? "ANSIart" : "sysops";
      const std::vector<std::uint8_t> body = bytes_of(name + "\0title\0text"s);
      net_header_rec h = header_for(body.size(), main_type);
      h.minor_type = rng() % 2 ? 12750 : 0;
      // Set straight on the run, without a restart, so the filter keeps what it holds from the
      // message before.
      run.dialect = rng() % 2 ? Dialect::Dos : Dialect::Os2;
      run.ActiveNetwork = static_cast<std::int16_t>(rng() % 2);
      filter.ActivateSwearwords(run, h, body, explanation);
      // The name is the first text of every body, but it is a subtype only for main type 26; for
      // the others the test is given none.
      const std::string_view subtype = main_type == 26 ? std::string_view(name) : std::string_view();
      for (int k = 0; k < words; ++k) {
        const SwearWord& w = filter.words()[static_cast<std::size_t>(k)];
        const int expected = w.typelist && TypeIsInTypeList(run, h, *w.typelist, subtype, explanation) == 1;
        ASSERT_EQ(w.active, expected) << "round " << round << " word " << k << " list '" << w.typelist.value_or("-")
                                      << "' type " << main_type;
      }
    }
  }
}

// --- Scanning ----------------------------------------------------------------

TEST_F(WordFilterTest, ScanCensorsDeletesAndReports) {
  // One word that is replaced and one that deletes, for the shift keys: a right shift keeps the
  // bytes, a left shift keeps the message.
  const std::string spam_kill = "TEXT.\"spam\"=on\r\nTEXT.\"kill\":d=on\r\n";
  // result is 1 when the message stays and 0 when it is to be deleted. Words are tried in table
  // order at each position, on the bytes as they then stand: with "ab" before "!@c", "abc" becomes
  // "!@c" and then, at the same place, "!@#". With the two lines reversed "!@c" has had its turn
  // and stays.
  struct Case {
    const char* name;
    std::string lines;
    std::string body;
    std::uint8_t shift;
    Dialect build;
    int result;
    std::string censored;
    std::vector<std::string> messages;
  } cases[] = {
      {"title, text and inside longer words",
       "TEXT.\"spam\"=on\r\n",
       "Buy SPAM now\0Joe #1 @2\r\nspammer Spam.\r\n"s,
       0,
       Dialect::Dos,
       1,
       "Buy !@#$ now\0Joe #1 @2\r\n!@#$mer !@#$.\r\n"s,
       {"1@2 wrote 'spam' : replacing", "1@2 wrote 'spam' : replacing", "1@2 wrote 'spam' : replacing"}},
      {"ten letters",
       "TEXT.\"abcdefghij\"=on\r\n",
       "xABCDEFGHIJx",
       0,
       Dialect::Dos,
       1,
       "x!@#$%&*^!@x",
       {"1@2 wrote 'abcdefghij' : replacing"}},
      {"a phrase only as written",
       "TEXT.\"make money\"=on\r\n",
       "make  money make money",
       0,
       Dialect::Dos,
       1,
       "make  money !@#$%&*^!@",
       {"1@2 wrote 'make money' : replacing"}},
      {"an escaped blank",
       "TEXT.\"a\\_b\"=on\r\n",
       "xA By",
       0,
       Dialect::Dos,
       1,
       "x!@#y",
       {"1@2 wrote 'a b' : replacing"}},
      {"capitals in the TEXT line",
       "TEXT.\"SpAm\"=on\r\n",
       "spam",
       0,
       Dialect::Dos,
       1,
       "!@#$",
       {"1@2 wrote 'spam' : replacing"}},
      {"an empty word matches nothing", "TEXT.\"\"=on\r\n", "anything", 0, Dialect::Dos, 1, "anything", {}},
      {"a word without a type list", "TEXT.\"spam\"\r\n", "spam", 0, Dialect::Dos, 1, "spam", {}},
      {"an inactive word", "TEXT.\"spam\"=off\r\n", "spam", 0, Dialect::Dos, 1, "spam", {}},
      {"a word at the very end",
       "TEXT.\"spam\"=on\r\n",
       "eat spam",
       0,
       Dialect::Dos,
       1,
       "eat !@#$",
       {"1@2 wrote 'spam' : replacing"}},
      {"a word cut by the end", "TEXT.\"spam\"=on\r\n", "eat spa", 0, Dialect::Dos, 1, "eat spa", {}},
      {"the earlier line wins an overlap",
       "TEXT.\"spam\"=on\r\nTEXT.\"spammer\"=on\r\n",
       "spammer",
       0,
       Dialect::Dos,
       1,
       "!@#$mer",
       {"1@2 wrote 'spam' : replacing"}},
      {"the earlier line wins, reversed",
       "TEXT.\"spammer\"=on\r\nTEXT.\"spam\"=on\r\n",
       "spammer",
       0,
       Dialect::Dos,
       1,
       "!@#$%&*",
       {"1@2 wrote 'spammer' : replacing"}},
      {"a later word sees a replacement at the same position",
       "TEXT.\"ab\"=on\r\nTEXT.\"!@c\"=on\r\n",
       "abc",
       0,
       Dialect::Dos,
       1,
       "!@#",
       {"1@2 wrote 'ab' : replacing", "1@2 wrote '!@c' : replacing"}},
      {"an earlier word is not looked for again there",
       "TEXT.\"!@c\"=on\r\nTEXT.\"ab\"=on\r\n",
       "abc",
       0,
       Dialect::Dos,
       1,
       "!@c",
       {"1@2 wrote 'ab' : replacing"}},
      {"a replacement seen at the next position",
       "TEXT.\"spam\"=on\r\nTEXT.\"@#\"=on\r\n",
       "spam",
       0,
       Dialect::Dos,
       1,
       "!!@$",
       {"1@2 wrote 'spam' : replacing", "1@2 wrote '@#' : replacing"}},
      {":d deletes, the scan ends there",
       spam_kill,
       "spam Kill spam",
       0,
       Dialect::Dos,
       0,
       "!@#$ Kill spam",
       {"1@2 wrote 'spam' : replacing", "1@2 wrote 'kill' : deleting"}},
      {"left shift keeps it and ends the scan",
       spam_kill,
       "spam kill spam",
       kLeftShift,
       Dialect::Dos,
       1,
       "!@#$ kill spam",
       {"1@2 wrote 'spam' : replacing", "1@2 wrote 'kill' : deleting", "LEFTSHIFT - canceling delete"}},
      {"right shift keeps the body, not the message",
       spam_kill,
       "spam kill",
       kRightShift,
       Dialect::Dos,
       0,
       "spam kill",
       {"1@2 wrote 'spam' : replacing", "RIGHTSHIFT - canceling removal", "1@2 wrote 'kill' : deleting"}},
      {"right shift for each match",
       "TEXT.\"spam\"=on\r\n",
       "spam Spam",
       kRightShift,
       Dialect::Dos,
       1,
       "spam Spam",
       {"1@2 wrote 'spam' : replacing", "RIGHTSHIFT - canceling removal", "1@2 wrote 'spam' : replacing",
        "RIGHTSHIFT - canceling removal"}},
      {"both shifts",
       spam_kill,
       "spam kill",
       kLeftShift | kRightShift,
       Dialect::Dos,
       1,
       "spam kill",
       {"1@2 wrote 'spam' : replacing", "RIGHTSHIFT - canceling removal", "1@2 wrote 'kill' : deleting",
        "LEFTSHIFT - canceling delete"}},
      {"OS/2 messages",
       spam_kill,
       "spam kill",
       0,
       Dialect::Os2,
       0,
       "!@#$ kill",
       {"1@2 used 'spam'", "1@2 used 'kill'"}},
      {"OS/2 left shift",
       spam_kill,
       "kill",
       kLeftShift,
       Dialect::Os2,
       1,
       "kill",
       {"1@2 used 'kill'", "LEFTSHIFT - canceling delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each case, as the build decides the wording of the notices; the profile is
    // opened in it afterwards by load().
    restart(c.build);
    filter = WordFilter{};
    load(c.lines);
    platform.shift = c.shift;
    // Drops whatever was written before the scan, so only its own notices are compared.
    platform.message_lines.clear();
    std::vector<std::uint8_t> body = bytes_of(c.body);
    EXPECT_EQ(filter.WordSearch(run, header_for(body.size()), body, explanation), c.result);
    EXPECT_EQ(text_of(body), c.censored);
    EXPECT_EQ(platform.message_lines, c.messages);

    // Under --quiet the notices go unseen and unmade; the scan is the same.
    run.screen.quiet_run = true;
    // Taken from the case again, since the first scan has written into its copy.
    std::vector<std::uint8_t> quiet_body = bytes_of(c.body);
    platform.message_lines.clear();
    EXPECT_EQ(filter.WordSearch(run, header_for(quiet_body.size()), quiet_body, explanation), c.result) << "quiet";
    EXPECT_EQ(text_of(quiet_body), c.censored) << "quiet";
    EXPECT_TRUE(platform.message_lines.empty()) << "quiet";
    run.screen.quiet_run = false;
  }
}

TEST_F(WordFilterTest, TheBodyEndsAtItsLength) {
  load("TEXT.\"am\"=on\r\n");
  std::vector<std::uint8_t> body = bytes_of("eat spam");
  // "am" starts at offset 6 and would need offset 7, which a length of 7 leaves outside, though
  // the byte is there in the vector.
  EXPECT_EQ(filter.WordSearch(run, header_for(7), body, explanation), 1);
  EXPECT_EQ(text_of(body), "eat spam");
}

TEST_F(WordFilterTest, TheDosBuildExaminesTheFirst32768Positions) {
  // The limit is on where a word may start: at 32767 the word runs on to 32770 and is still
  // replaced whole. 99996 is the last place where four letters fit into 100000 bytes.
  struct Case {
    Dialect build;
    std::size_t at;
    bool censored;
  } cases[] = {
      {Dialect::Dos, 32767, true},  // the last position examined; the word may reach beyond it
      {Dialect::Dos, 32768, false},
      {Dialect::Os2, 32768, true},
      {Dialect::Os2, 99996, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + (c.build == Dialect::Dos ? " DOS" : " OS/2"));
    restart(c.build);
    filter = WordFilter{};
    load("TEXT.\"spam\"=on\r\n");
    std::vector<std::uint8_t> body(100000, 'x');
    std::copy_n("spam", 4, body.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(filter.WordSearch(run, header_for(body.size()), body, explanation), 1);
    EXPECT_EQ(std::string(body.begin() + static_cast<std::ptrdiff_t>(c.at),
                          body.begin() + static_cast<std::ptrdiff_t>(c.at) + 4),
              c.censored ? "!@#$" : "spam");
  }
}

// The candidate tables of a set of words are kept for the next body with the
// same set; a word changed in the table since (here in its third character,
// or cut to two) is looked for as it now reads, not as the kept tables had it.
TEST_F(WordFilterTest, AWordChangedInTheTableIsLookedForAsItNowReads) {
  struct Case {
    const char* what;
    const char* then;  // the word after the first scan
    const char* body;
    const char* censored;
  } cases[] = {
      {"another third character", "abd", "x abd x", "x !@# x"},
      {"two characters left", "ab", "x abx x", "x !@x x"},
      {"one character left", "a", "x ax x", "x !x x"},
      {"a third character added", "abcd", "x abcd x", "x !@#$ x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    filter = WordFilter{};
    load("TEXT.\"abc\"=on\r\n");
    std::vector<std::uint8_t> first = bytes_of("x abc x");
    EXPECT_EQ(filter.WordSearch(run, header_for(first.size()), first, explanation), 1);
    EXPECT_EQ(text_of(first), "x !@# x");
    // Only the word changes; the mark from load() stays, so the set of active words looks the same
    // as in the first scan. In "abx", for one, tables still asking for a "c" in third place would
    // miss "ab".
    filter.edit(0).word = c.then;
    std::vector<std::uint8_t> second = bytes_of(c.body);
    EXPECT_EQ(filter.WordSearch(run, header_for(second.size()), second, explanation), 1);
    EXPECT_EQ(text_of(second), c.censored);
  }
}

// The filter writes the marks and finds the candidate tables only when they
// differ from the last ones; marks set by hand in between are the ones the
// next scan looks for, and the next type test writes its own again.
TEST_F(WordFilterTypeListTest, MarksSetByHandBetweenMessagesAreTheOnesScannedFor) {
  open_profile("TEXT.\"aa\"=3\r\nTEXT.\"bb\"=3\r\n");
  filter.InitializeSwearWords(run.ini, explanation);
  const net_header_rec type3 = header_for(5, 3);
  // Scans without a new type test, so the marks in the table decide what is looked for.
  const auto scan = [&](const std::string& text) {
    std::vector<std::uint8_t> body = bytes_of(text);
    EXPECT_EQ(filter.WordSearch(run, header_for(body.size()), body, explanation), 1);
    return text_of(body);
  };
  EXPECT_EQ(filter.ActivateSwearwords(run, type3, bytes_of("aa bb"), explanation), 2);
  EXPECT_EQ(scan("aa bb"), "!@ !@");
  filter.edit(1).active = 0;
  EXPECT_EQ(scan("aa bb"), "!@ bb");
  // The same question with the same answer as the first time, yet the mark cleared by hand must be
  // written again.
  EXPECT_EQ(filter.ActivateSwearwords(run, type3, bytes_of("aa bb"), explanation), 2);
  EXPECT_EQ(filter.words()[1].active, 1);
  EXPECT_EQ(scan("aa bb"), "!@ !@");
  EXPECT_EQ(filter.ActivateSwearwords(run, header_for(5, 2), bytes_of("aa bb"), explanation), 0);
  EXPECT_EQ(scan("aa bb"), "aa bb");
}

// --- The scan against the plain loop it must equal ----------------------------

std::uint8_t lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; }

// Every active word up to the highest active one at every position, in table order.
int reference_word_search(Screen& screen, Dialect dialect, const WordFilter& filter, const net_header_rec& header,
                          std::vector<std::uint8_t>& body) {
  // Words above the highest active slot can't match, and with none active the answer is 1 before
  // the body is touched.
  int highest = -1;
  for (int k = 0; k < kSwearWordMax; ++k) {
    if (filter.words()[static_cast<std::size_t>(k)].active) highest = k;
  }
  if (highest < 0) return 1;
  const std::size_t length = body.size();
  // Limits the positions a word may start at, not its end; the test against length below does
  // that.
  const std::size_t positions = dialect == Dialect::Dos ? std::min<std::size_t>(length, 32768) : length;
  for (std::size_t p = 0; p < positions; ++p) {
    for (int k = 0; k <= highest; ++k) {
      const SwearWord& w = filter.words()[static_cast<std::size_t>(k)];
      // The last condition keeps the comparison within the body; an empty word is passed over
      // because it would match at every position.
      if (!w.active || !w.word || w.word->empty() || p + w.word->size() > length) continue;
      bool match = true;
      for (std::size_t i = 0; i < w.word->size(); ++i) {
        // Only the body byte is lowered. A word's own letters are taken as they are, so a capital
        // in one can never be equal.
        if (lower(body[p + i]) != static_cast<std::uint8_t>((*w.word)[i])) match = false;
      }
      if (!match) continue;
      // The notice comes before the shift keys are asked, so it appears also for a match that is
      // then let off.
      if (dialect == Dialect::Os2) {
        errmsg(screen, "%hu@%hu used '%s'", header.from_user, header.from_system, w.word->c_str());
      } else {
        errmsg(screen, "%hu@%hu wrote '%s' : %s", header.from_user, header.from_system, w.word->c_str(),
               w.deletes ? "deleting" : "replacing");
      }
      // A deleting word ends the scan either way: left shift keeps the message with 1, otherwise
      // the answer is 0. Replacements made before it stay in the body.
      if (w.deletes) {
        if (screen.platform().shift_state() & kLeftShift) {
          errmsg(screen, "LEFTSHIFT - canceling delete");
          return 1;
        }
        return 0;
      }
      if (screen.platform().shift_state() & kRightShift) {
        errmsg(screen, "RIGHTSHIFT - canceling removal");
      } else {
        // i % 8 walks the first eight symbols and starts over, so ten letters become "!@#$%&*^!@";
        // the "+" is never reached. The body keeps its length, and the next words at this position
        // see the new bytes.
        for (std::size_t i = 0; i < w.word->size(); ++i) body[p + i] = static_cast<std::uint8_t>("!@#$%&*^+"[i % 8]);
      }
    }
  }
  return 1;
}

TEST_F(WordFilterTest, ScanEqualsThePlainLoop) {
  std::mt19937 random(20240917);
  auto pick = [&](const std::string& alphabet) { return alphabet[random() % alphabet.size()]; };
  // Few letters and all the symbols, so that words overlap, repeat and match
  // what earlier replacements wrote; a capital (which no TEXT line can give)
  // matches nothing.
  const std::string word_chars = "ab!@#$%&*^+ A";
  // The s suffix keeps the NUL in the string, where a plain literal would end at it.
  const std::string body_chars = "abAB!@#$%&*^+ \0\xe1"s;
  // Three of the six entries are 0, so about half the rounds run with no shift key.
  const std::uint8_t shifts[] = {0, 0, 0, kLeftShift, kRightShift, kLeftShift | kRightShift};

  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE(round);
    restart(random() % 2 ? Dialect::Dos : Dialect::Os2);
    filter = WordFilter{};
    const int words = static_cast<int>(random() % (kSwearWordMax + 1));
    for (int k = 0; k < words; ++k) {
      SwearWord& w = filter.edit(static_cast<std::size_t>(k));
      w.word.emplace();
      const unsigned size = random() % 8 == 0 ? 0 : 1 + random() % 4;
      for (unsigned i = 0; i < size; ++i) w.word->push_back(pick(word_chars));
      // Kept rare, as the first deleting match ends the scan and leaves the rest of the body
      // untried.
      w.deletes = random() % 10 == 0;
      w.active = random() % 4 != 0;
      // Never evaluated: active is set directly and no marking takes place in this test.
      w.typelist = "x";
    }
    platform.shift = shifts[random() % std::size(shifts)];

    std::vector<std::uint8_t> body;
    if (round % 3 == 2) {
      // Long stretches that no word can start in, with the words' bytes
      // strewn in, so that whole blocks are passed over and matches stand
      // at every distance from a block's edges.
      body.assign(16 + random() % 400, 'x');
      for (unsigned n = random() % 12; n > 0; --n) {
        std::size_t at = random() % body.size();
        // Any slot, also one beyond the words given, which has no word; a single character goes in
        // then.
        const SwearWord& w = filter.words()[random() % kSwearWordMax];
        const std::string piece = w.word && random() % 2 ? *w.word : std::string(1, pick(body_chars));
        for (char c : piece) {
          // Turns letters into capitals about a third of the time, which must still match, and
          // drops whatever would run past the end.
          if (at < body.size()) body[at++] = static_cast<std::uint8_t>(random() % 3 == 0 ? c - 32 * (c >= 'a') : c);
        }
      }
    } else if (round % 100 == 99) {
      // Around the DOS build's last position.
      body.assign(32760 + random() % 20, 'x');
      // Bodies are 32760 to 32779 bytes long, so the 24 random bytes at the end lie around
      // position 32768, where the DOS build stops looking.
      for (std::size_t i = body.size() - 24; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(pick(body_chars));
    } else {
      body.resize(random() % 64);
      for (auto& b : body) b = static_cast<std::uint8_t>(pick(body_chars));
    }
    // Copied before the scan, which writes into body.
    std::vector<std::uint8_t> expected = body;

    platform.message_lines.clear();
    const int result = filter.WordSearch(run, header_for(body.size()), body, explanation);
    // Both scans write to the same list, so the first one's notices are put aside and the list
    // emptied before the plain loop runs.
    const std::vector<std::string> messages = platform.message_lines;
    platform.message_lines.clear();
    const int expected_result =
        reference_word_search(run.screen, run.dialect, filter, header_for(expected.size()), expected);

    ASSERT_EQ(result, expected_result);
    ASSERT_EQ(body, expected);
    ASSERT_EQ(messages, platform.message_lines);
  }
}

}  // namespace
}  // namespace pakwash
