// The deletion rules: which address line counts, allusers, gooduser, the
// left-Shift cancel, what a deletion shows and waits, and the rules taken
// once per run answering as reading the profile afresh for every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/pass/verdict_commit.h"
#include "app/rules/check_file.h"
#include "app/rules/deletion_rules.h"
#include "app/run/run_log.h"
#include "fuzz/support/rules_afresh.h"
#include "tests/support/run_fixture.h"
#include "tests/unit/deletion_test_records.h"

namespace pakwash {
namespace {

using testing::message;
using testing::TestRecord;

// Tries the rules without the driver: a test loads a profile, hands over made-up records one at a
// time and reads the verdict, the message lines, the waits and the check file. The rules keep what
// they took from a profile, so a test that changes the profile calls start() first.
class DeletionRulesTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    start(Dialect::Dos);
  }
  // Puts the run back to its beginning, with a new rules object because the old one answers from
  // the earlier profile. WWIVnet is entered in the name list before WWIVLink: it has to be number
  // 0, the ActiveNetwork set here, for the messages to end in ".WWIVnet".
  void start(Dialect d) {
    enter(d);
    check.close_check_file();
    rules = std::make_unique<DeletionRules>(explanation);
    run.speed = 0;
    run.ActiveNetwork = 0;
    run.net.name = "WWIVnet";
    run.net.dir = "net/";
    std::filesystem::create_directory("net");
    run.net_names.GetNum("WWIVnet", 1);
    run.net_names.GetNum("WWIVLink", 1);
  }
  CheckFile check;                       // the run's, closed by start()
  std::unique_ptr<DeletionRules> rules;  // the run's, made anew by start()
  // A profile of these lines (CR LF added).
  void profile(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    open_profile(text);
  }
  // The rules decide, then commit_verdict, which is given the check file, settles the fate. The
  // result is 1 only when the record ends up Deleted, so a record that a rule matched can still
  // give 0, as when its copy can't be written.
  int judge(const tools::PacketRecord& r) {
    TestRecord record(r);
    return commit_verdict(run, check, *record, rules->should_delete(run, *record)).fate == Fate::Deleted ? 1 : 0;
  }
  // Closes the file first, so that copies still held back are on disk before it is read. A file
  // that was never made reads as empty, the same as one without copies.
  std::vector<std::uint8_t> check_file() {
    check.close_check_file();
    return std::filesystem::exists("net/check.net") ? tools::read_file("net/check.net") : std::vector<std::uint8_t>{};
  }
};

TEST_F(DeletionRulesTest, OnlyTheFirstMatchingAddressLineCounts) {
  profile({"strip=", "1@10=2", "1@10=3 5", "*@10=7"});
  // Type 2 from user 2 fits neither 1@10 line and reaches *@10=7, which does not list 2, so that
  // record stays.
  const struct {
    std::uint16_t main_type;
    std::uint16_t user;
    int expected;
  } cases[] = {
      {2, 1, 1}, {3, 1, 0},  // the second line lists it, but the first line matched
      {7, 1, 0}, {7, 2, 1},  // user 2 reaches the third line
      {2, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.main_type) + " from " + std::to_string(c.user));
    EXPECT_EQ(judge(message(c.main_type, 0, c.user, 10, "Joe #1 @10")), c.expected);
  }
}

TEST_F(DeletionRulesTest, AllusersAppliesAfterAnAddressLine) {
  profile({"1@10=2", "allusers=3"});
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 1);  // the address line
  EXPECT_EQ(judge(message(3, 0, 1, 10, "Joe")), 1);  // the line does not list 3; allusers does
  EXPECT_EQ(judge(message(3, 0, 2, 99, "Ann")), 1);  // any sender
  EXPECT_EQ(judge(message(5, 0, 1, 10, "Joe")), 0);
}

TEST_F(DeletionRulesTest, GooduserProtectsUnlessItsLastMatchingEntryHasABang) {
  profile({"allusers=2", "1@10=3", "gooduser=@10 !5@10"});
  // Without gooduser all four records would go: type 2 by allusers, and type 3 from 1@10 by its
  // address line. An expected 0 thus shows the protection at work.
  const struct {
    std::uint16_t main_type;
    std::uint16_t user;
    std::uint16_t system;
    int expected;
  } cases[] = {
      {2, 6, 10, 0},  // every user of system 10 is good...
      {3, 1, 10, 0},  // ...against the address lines too
      {2, 5, 10, 1},  // ...but 5@10, named last with "!", is not
      {2, 5, 11, 1},  // not in the list at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + "@" + std::to_string(c.system));
    EXPECT_EQ(judge(message(c.main_type, 0, c.user, c.system, "Joe")), c.expected);
  }
  start(Dialect::Dos);
  profile({"allusers=2", "gooduser=!5@10 @10"});  // the other order: 5@10 is good as well
  EXPECT_EQ(judge(message(2, 0, 5, 10, "Joe")), 0);
}

TEST_F(DeletionRulesTest, NoRulesDeleteNothing) {
  // A gooduser entry protects but deletes nothing by itself, so neither record matches a rule. No
  // check file is made for a run without deletions.
  profile({"strip=", "gooduser=1@1"});
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 0);
  EXPECT_EQ(judge(message(65535, 0, 1, 10, "Joe")), 0);
  EXPECT_FALSE(std::filesystem::exists("net/check.net"));
  EXPECT_TRUE(platform.message_lines.empty());
}

TEST_F(DeletionRulesTest, LeftShiftCancelsTheDeletion) {
  // allusers=ALL matches the record, so the 0 can only come from the key. A cancelled deletion
  // costs no pause and leaves no copy.
  profile({"allusers=ALL"});
  platform.shift = kLeftShift;
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 0);
  EXPECT_EQ(platform.message_lines, std::vector<std::string>{"LEFTSHIFT - canceling delete"});
  EXPECT_TRUE(platform.waits.empty());
  EXPECT_TRUE(check_file().empty());
  // Right Shift, Ctrl and Alt are no cancel.
  platform.shift = kRightShift | kCtrl | kAlt;
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 1);
}

TEST_F(DeletionRulesTest, DeletionIsShownPausedOnOnATerminalAndCopied) {
  struct Case {
    bool terminal;
    std::vector<unsigned> waits;
  } cases[] = {{true, {250}}, {false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    start(Dialect::Dos);
    platform.terminal = c.terminal;
    platform.waits.clear();
    // The quoted name matches without regard to case, and the message shows it as the record
    // spells it.
    profile({"\"dorn wexley\"@3456=2"});
    // The pause stays at 250 ms although the run's delay is 100, so the two must not be taken for
    // one setting.
    run.speed = 100;
    TestRecord record(message(2, 0, 12, 3456, "DORN WEXLEY #12 @3456"));
    EXPECT_EQ(commit_verdict(run, check, *record, rules->should_delete(run, *record)).fate == Fate::Deleted ? 1 : 0, 1);
    EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Deleted 2/0 from 'DORN WEXLEY' 12@3456.WWIVnet"});
    EXPECT_EQ(platform.waits, c.waits);
    EXPECT_EQ(check_file(), record.bytes());
  }
  platform.terminal = false;
}

TEST_F(DeletionRulesTest, DeletionMessageForNetworksTheListDoesNotName) {
  profile({"allusers=2"});
  // The header's user is 0, and the sender's number comes from the gateway line: #17 in the text
  // becomes 17@4000 in the message.
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      // A gateway line without a network: 65535, which names nothing.
      {"``Ann Marsh`` #17 AT 4000", "Deleted 2/0 from 'Ann Marsh' 17@4000."},
      // A network the list did not hold joins it and is named.
      {"``Ann Marsh`` FidoNet #17 AT 4000", "Deleted 2/0 from 'Ann Marsh' 17@4000.FidoNet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    platform.message_lines.clear();
    EXPECT_EQ(judge(message(2, 0, 0, 4000, c.line)), 1);
    EXPECT_EQ(platform.message_lines, std::vector<std::string>{c.expected});
  }
  // The network being processed without a name in the list.
  run.ActiveNetwork = 7;
  platform.message_lines.clear();
  EXPECT_EQ(judge(message(2, 0, 3, 40, "Joe #3 @40")), 1);
  EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Deleted 2/0 from 'Joe' 3@40."});
}

TEST_F(DeletionRulesTest, AlphaSubtypeIsPeekedFromTheBody) {
  profile({"*@10=26/ANSIART", "allusers=26/spam"});
  EXPECT_EQ(judge(message(26, 0, 1, 10, "Joe", "ansiart")), 1);
  EXPECT_EQ(judge(message(26, 0, 1, 10, "Joe", "GENCHAT")), 0);
  EXPECT_EQ(judge(message(26, 0, 1, 11, "Joe", "SPAM")), 1);
  EXPECT_EQ(platform.message_lines.back(), "Deleted 26/0 from 'Joe' 1@11.WWIVnet");
}

TEST_F(DeletionRulesTest, RecordWithTheDeletedMarkIsJudgedLikeAnyOther) {
  profile({"allusers=65535"});
  EXPECT_EQ(judge(message(65535, 0, 1, 10, "Joe")), 1);
  EXPECT_EQ(platform.message_lines.back(), "Deleted 65535/0 from '' 1@10.WWIVnet");  // no text type: no name
}

TEST_F(DeletionRulesTest, ACopyThatCannotBeWrittenKeepsTheRecord) {
  profile({"allusers=2", "logfile=x.log"});
  std::filesystem::create_directory("net/check.net");  // a directory where the file should be
  // The log is opened by hand because no driver runs here. The loss must reach both the message
  // lines and the log, where the \n after "run" has become CR LF.
  ASSERT_TRUE(run.log.open(platform.files(), run.run_files, run.screen, "net/x.log", "run\n"));
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 0);
  ASSERT_EQ(platform.message_lines.size(), 1u);
  EXPECT_EQ(platform.message_lines[0], "Unable to write check file net/check.net: Is a directory");
  EXPECT_TRUE(platform.waits.empty());
  run.log.close();
  EXPECT_EQ(tools::read_text("net/x.log"), "run\r\nUnable to write check file net/check.net: Is a directory\r\n");
}

TEST_F(DeletionRulesTest, AddressLineWithoutEqualsSignIsPassedOver) {
  // The first line has no type list and must not count as the first match; if it did, 1@10=2 would
  // never be reached.
  profile({"1@10", "1@10=2", "3@10 = 2"});
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 1);
  // A blank before "=" belongs to the key and changes nothing for a pattern
  // without a network name.
  EXPECT_EQ(judge(message(2, 0, 3, 10, "Joe")), 1);
}

TEST_F(DeletionRulesTest, UsersLineReadsTheSection) {
  // Only keys are matched against the sender: the 1@10 in the values of gooduser and allusers must
  // not be taken for an address line. Of the two lines that do match, the earlier gives the list.
  // The name passed in also loses its leading blanks.
  profile({"gooduser=1@10", "allusers=1@10", "!1@10= 2 3", "1@10=5"});
  std::string name = "  Joe";
  std::string list;
  EXPECT_EQ(users_line(run, 1, 10, 0, name, list), 1);
  EXPECT_EQ(list, " 2 3");  // the "!" line matches too; its list as it stands
  EXPECT_EQ(name, "Joe");
  EXPECT_EQ(users_line(run, 2, 10, 0, name, list), 0);
}

TEST_F(DeletionRulesTest, RulesAreTakenAgainAfterAReset) {
  profile({"allusers=2"});
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 1);
  start(Dialect::Dos);
  profile({"allusers=3"});
  EXPECT_EQ(judge(message(2, 0, 1, 10, "Joe")), 0);
  EXPECT_EQ(judge(message(3, 0, 1, 10, "Joe")), 1);
}

// --- the rules taken once against reading the profile afresh ----------------

struct Outcome {
  bool deleted;
  // The sender is compared along with the verdict, since two ways of judging may agree on the
  // deletion and still disagree on whom they found.
  std::uint16_t user, system, network;
  std::string name;
  std::vector<std::optional<std::string>> names;  // the network-name list after the record
  bool operator==(const Outcome&) const = default;
};

// Copies the first 60 entries as strings, since the list itself changes when the run starts again.
// A number without a name is kept as nullopt, so a name that lands at another number shows up as a
// difference.
std::vector<std::optional<std::string>> name_list(const NetNamesList& list) {
  std::vector<std::optional<std::string>> names;
  for (int n = 0; n < 60; ++n) {
    const char* name = list.Get(n);
    names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
  }
  return names;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.deleted ? "delete " : "keep ") << o.user << "@" << o.system << "." << o.network << " '" << o.name
      << "' names:";
  for (const auto& n : o.names) out << " " << (n ? *n : "-");
  return out;
}

TEST_F(DeletionRulesTest, RulesTakenOnceAnswerAsTheProfileReadAfresh) {
  // The tables mix plain entries with odd ones: stray blanks, an empty list, a pattern without
  // "@", networks the list does not hold at the start. The test does not say which answer is
  // right, only that both ways of judging give the same one.
  const char* const patterns[] = {
      "1@10",        "@10",        "*@*",           "!2@10",           "5@*.WWIVLink", "*@11.FidoNet",
      "1@12.Gate",   "\"Joe\"@10", "\"  ann\"*@*",  "\"The\"*@*.Gate", "!\"joe\"@*",   "@12.0",
      "3@11 .Extra", "1@10.1",     "\"Ann Marsh\"", "7@*.New Net",     "1 @ 11",       ":x.Other@12",
  };
  const char* const lists[] = {"2",   "3 !3/12750", "ALL !2", "26/ANSIART", "2,3",   "!ALL",  " ALL",
                               "5.0", "3.WWIVnet",  "7 26",   "",           "65535", "ALLX 3"};
  const char* const good_lists[] = {
      "", "@10 !5@10", "!5@10 @10", "1@12.Gate \"ann\"*@*", "*@*.FidoNet !\"Joe\"", "3@11.Extra", "\t"};
  const char* const names[] = {"Joe", "  Joe", "Ann Marsh", "  ann", "Theodore", "The", ""};
  const char* const gated_networks[] = {"FidoNet", "Gate", "WWIVLink", "Brand New", "", "Other"};
  // The fixed seed makes a failing round come back when the same build runs again.
  std::mt19937 rng(8);
  auto pick = [&](auto& table) -> const auto& { return table[rng() % std::size(table)]; };

  for (int round = 0; round < 150; ++round) {
    const Dialect d = rng() % 2 ? Dialect::Dos : Dialect::Os2;
    std::vector<std::string> lines = {"strip="};
    for (unsigned n = 0, count = rng() % 8; n < count; ++n) {
      lines.push_back(std::string(pick(patterns)) + "=" + pick(lists));
      if (rng() % 3 == 0) lines.push_back("nostrip=2");  // no address line
    }
    if (rng() % 2) lines.push_back(std::string("allusers=") + pick(lists));
    if (rng() % 2) lines.push_back(std::string("gooduser=") + pick(good_lists));

    std::vector<tools::PacketRecord> records;
    for (int m = 0; m < 12; ++m) {
      const std::uint16_t types[] = {2, 3, 5, 7, 26, 65535, 1};
      const std::uint16_t main_type = pick(types);
      // About a third of the senders are user 0, and about half of those get a gateway line whose
      // user, system and network may differ from the header's. Such a line can add a name to the
      // list, so the order of the records matters.
      const std::uint16_t user = static_cast<std::uint16_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 7);
      const std::uint16_t system = static_cast<std::uint16_t>(10 + rng() % 3);
      std::string line;
      if (user == 0 && rng() % 2) {
        const std::string network = pick(gated_networks);
        line = "``" + std::string(pick(names)) + "`` " + network + " #" + std::to_string(rng() % 7) + " AT " +
               std::to_string(10 + rng() % 3);
      } else {
        line = std::string(pick(names)) + " #" + std::to_string(user) + " @" + std::to_string(system);
      }
      records.push_back(message(main_type, rng() % 2 ? 0 : 12750, user, system, line,
                                main_type == 26 ? (rng() % 2 ? "ANSIART" : "GENCHAT") : ""));
    }
    const std::int16_t network = static_cast<std::int16_t>(rng() % 2);

    // Judges the whole batch in one of the two ways, from the same beginning. ActiveNetwork is set
    // after start(), which puts it at 0. One rules object serves all twelve records, so anything
    // it carried wrongly from one record to the next would show.
    auto judge_all = [&](bool afresh) {
      start(d);
      run.ActiveNetwork = network;
      profile(lines);
      DeletionRules& judged = *rules;
      std::vector<Outcome> outcomes;
      for (const auto& r : records) {
        TestRecord record(r);
        Sender s;
        const bool deleted = afresh ? judge_deletion_afresh(run, *record, s) : judged.judge_deletion(run, *record, s);
        outcomes.push_back({deleted, s.user, s.system, s.network, s.name, name_list(run.net_names)});
      }
      return outcomes;
    };
    const std::vector<Outcome> afresh = judge_all(true);
    // The first pass may have added names, so the run is started again before the untouched list
    // is noted.
    start(d);
    const auto name_list_at_start = name_list(run.net_names);
    const std::vector<Outcome> once = judge_all(false);
    std::string profile_text;
    for (const auto& l : lines) profile_text += l + " | ";
    SCOPED_TRACE(profile_text);
    ASSERT_EQ(once.size(), afresh.size());
    // Without an address line and allusers no rule holds: the sender and the
    // names a gateway line adds are never used, and are not looked for.
    const bool no_rule = std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
      // Only the part before "=" counts: "gooduser=@10 !5@10" has the key gooduser and is no
      // address line, and neither is the quoted pattern "Ann Marsh", which has no "@".
      const std::string key = l.substr(0, l.find('='));
      return key.find('@') != std::string::npos || key == "allusers";
    });
    for (std::size_t i = 0; i < once.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      if (no_rule) {
        ASSERT_FALSE(afresh[i].deleted);
        ASSERT_FALSE(once[i].deleted);
        ASSERT_EQ(once[i].names, name_list_at_start);
        continue;
      }
      ASSERT_EQ(once[i], afresh[i]);
    }
  }
}

}  // namespace
}  // namespace pakwash
