// The explain hooks: a real pass writes the same bytes, shows the same
// messages and starts the same handlers whether an explanation listens or
// not; and what the hooks report adds up to what the pass did.
#include "app/rules/explanation.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "app/pass/driver.h"
#include "app/rules/type_list.h"
#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "tests/support/every_rule_tree.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The profile of the sample tree. Unlike the generated every-rule profile it is written out here,
// and the strip and nostrip lines, the GOODUSER and allusers lines and the log file are all in one
// section.
const char* const kSampleIni =
    "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi path\r\nnostrip=26/ANSIART 2 3/2370.WWIVnet\r\n"
    "logfile=pakwash.log\r\nGOODUSER=1@1 1@2 1@3 1@4\r\nallusers=15 3/12750\r\n";

// One input for a pass: the profile text and the packet bytes that lay_out puts in place. The name
// only labels a failure.
struct Tree {
  const char* name;
  std::string ini;
  std::vector<std::uint8_t> packet;
};

// Builds both inputs afresh on every call. The loops below may bind a reference to each element,
// because a range-for keeps the returned vector alive until the loop ends.
std::vector<Tree> trees() {
  return {
      {"every rule", testing::every_rule_ini(), testing::every_rule_packet()},
      {"sample", kSampleIni, tools::encode_packet(tools::sample_records(120, 7))},
  };
}

// Lays out a small BBS in memory, so that no run touches the disk or sees what another run wrote.
// The two dialects read data files of different sizes: config.dat is built with 5672 for OS/2 and
// 5660 for DOS, networks.dat with 104 and 100.
void lay_out(TestPlatform& platform, Dialect dialect, const Tree& tree) {
  MemoryFileSystem& fs = platform.use_memory_files("/bbs");
  const bool os2 = dialect == Dialect::Os2;
  fs.put("config.dat", tools::encode_config_dat("data", os2 ? 5672 : 5660));
  fs.put("data/networks.dat", tools::encode_networks_dat({{"WWIVnet", "net\\", 1}}, os2 ? 104 : 100));
  fs.put("net/LOCAL.NET", tree.packet);
  fs.put("wwiv.ini", tree.ini);
  // Stands in for the handler programs. The answer depends on the program's name alone, 0 for the
  // taking handler and 1 for anything else, so two runs that start the same handlers get the same
  // answers.
  platform.child = [](const std::vector<std::string>& argv) {
    return SpawnResult{true, argv.front() == testing::kTakingHandler ? 0 : 1, 0};
  };
}

// What a run leaves behind that can be seen from outside. Two runs count as the same when every
// field agrees.
struct Outcome {
  int status = 0;
  Files files;
  std::vector<std::string> message_lines;
  std::vector<std::vector<std::string>> children;
  std::string out;
  std::string err;
  std::vector<unsigned> waits;
};

// Makes one complete pass on a platform of its own. Without an explanation it passes a default one
// that has no listener, so both kinds of run go through the same entry point and differ only in
// whether someone listens.
Outcome run(const Tree& tree, Dialect dialect, const char* profile, Explanation* explanation) {
  TestPlatform platform;
  lay_out(platform, dialect, tree);
  std::vector<const char*> argv = {"pakwash", profile};
  Outcome outcome;
  Explanation none;
  outcome.status = pakwash_explained(2, argv.data(), dialect, platform, explanation ? *explanation : none);
  // The bytes are copied out, because the memory files belong to the platform, which ends with
  // this function.
  for (const std::string& path : platform.memory_files()->file_paths()) {
    outcome.files[path] = *platform.memory_files()->find(path);
  }
  outcome.message_lines = platform.message_lines;
  outcome.children = platform.children;
  outcome.out = platform.out;
  outcome.err = platform.err;
  outcome.waits = platform.waits;
  return outcome;
}

// Two trees, two dialects and two profile arguments make eight combinations. Each is run twice,
// first without a listener and then with one.
TEST(ExplainHooks, APassWritesTheSameWithAndWithoutAnExplanation) {
  for (const Tree& tree : trees()) {
    for (const Dialect dialect : {Dialect::Dos, Dialect::Os2}) {
      for (const char* profile : {"-p1", "-p2"}) {
        SCOPED_TRACE(std::string(tree.name) + (dialect == Dialect::Os2 ? " os2 " : " dos ") + profile);
        const Outcome plain = run(tree, dialect, profile, nullptr);
        std::vector<RecordExplanation> told;
        Explanation explanation([&](const RecordExplanation& r) { told.push_back(r); });
        const Outcome explained = run(tree, dialect, profile, &explanation);

        // Two runs that failed in the same way would also compare equal, so the plain run has to
        // succeed first.
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(explained.status, plain.status);
        EXPECT_EQ(explained.files, plain.files);
        EXPECT_EQ(explained.message_lines, plain.message_lines);
        EXPECT_EQ(explained.children, plain.children);
        EXPECT_EQ(explained.out, plain.out);
        EXPECT_EQ(explained.err, plain.err);
        EXPECT_EQ(explained.waits, plain.waits);
        // The explanation did listen: every record was told.
        EXPECT_TRUE(explanation.pass_began());
        EXPECT_GT(explanation.records(), 20u);
        // A tail after the last record is told to the listener as well but is not counted in
        // records(). With 120 records and a tail, 121 reports are expected.
        EXPECT_EQ(told.size(), explanation.records() + (explanation.tail_seen() ? 1u : 0u));
      }
    }
  }
}

// Each byte the stripper takes out is reported under one strip kind, so the
// kinds add up to the bytes a changed record lost.
TEST(ExplainHooks, TheStrippedBytesAddUpToWhatEachRecordLost) {
  for (const Tree& tree : trees()) {
    SCOPED_TRACE(tree.name);
    std::vector<RecordExplanation> told;
    Explanation explanation([&](const RecordExplanation& r) { told.push_back(r); });
    ASSERT_EQ(run(tree, Dialect::Dos, "-p1", &explanation).status, 0);
    int changed = 0;
    for (const RecordExplanation& r : told) {
      SCOPED_TRACE(r.number);
      const std::uint64_t removed = std::accumulate(r.removed.begin(), r.removed.end(), std::uint64_t{0});
      if (r.fate == Fate::KeptChanged) {
        ++changed;
        // A record of 500 bytes that shrank to 480 must show 20 removed bytes, summed over all
        // strip kinds.
        EXPECT_EQ(removed, r.size - r.new_size);
        // A record may change without losing a byte. Then a WWIV fix, a translated high character
        // or a replaced word has to account for the change.
        EXPECT_TRUE(removed != 0 || r.wwiv_fixed != 0 || r.high_translated != 0 || !r.words.empty());
      } else {
        EXPECT_EQ(r.new_size, r.size);
      }
    }
    // Guards against a pass that changes next to nothing, where the checks above would hold
    // without testing much.
    EXPECT_GT(changed, 5);
  }
}

// Both forms of the type-list test name the same deciding entry as the
// last one that set the answer.
TEST(ExplainHooks, TypeListsNameTheEntryThatDecided) {
  // One list held against one message type. The entry is the text expected to be named as
  // deciding, empty where no entry set the answer.
  struct Case {
    const char* list;
    std::uint16_t main_type;
    std::uint16_t minor_type;
    const char* subtype;
    Dialect dialect;
    bool holds;
    const char* entry;
  };
  // The last entry that sets the answer wins. In "3 !3/12750" type 3/12750 is first let in by "3"
  // and then put out by the exception; in the reverse order "3" has the last word. "2 !ALL"
  // differs by dialect: for type 3 DOS takes "!ALL" as a yes, while OS/2 says no and names no
  // entry.
  const Case cases[] = {
      {"3 !3/12750", 3, 12750, "", Dialect::Dos, false, "!3/12750"},
      {"!3/12750 3", 3, 12750, "", Dialect::Dos, true, "3"},
      {"2 3 5", 3, 0, "", Dialect::Dos, true, "3"},
      {"2 5", 3, 0, "", Dialect::Dos, false, ""},
      {"ALL !2", 2, 0, "", Dialect::Dos, false, "!2"},
      {"ALL !2", 3, 0, "", Dialect::Os2, true, "ALL"},
      {"2 !ALL", 3, 0, "", Dialect::Dos, true, "!ALL"},
      {"2 !ALL", 3, 0, "", Dialect::Os2, false, ""},
      {"26/ansiart", 26, 0, "ANSIART", Dialect::Dos, true, "26/ansiart"},
      {"3/2370.WWIVnet", 3, 2370, "", Dialect::Dos, true, "3/2370.WWIVnet"},
      {"3.0 3.1", 3, 0, "", Dialect::Os2, true, "3.0"},
  };
  TestPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    RunContext run(platform, c.dialect);
    // Entries such as 3/2370.WWIVnet carry a network name, which is held against the name of the
    // run's network.
    run.net.name = "WWIVnet";
    std::vector<RecordExplanation> told;
    Explanation explanation([&](const RecordExplanation& r) { told.push_back(r); });
    net_header_rec header;
    header.main_type = c.main_type;
    header.minor_type = c.minor_type;

    // The reports as the deletion rules make them: the list held for
    // allusers, the list read afresh for an address line.
    explanation.record_begins(1, MessageRecord{});
    // The order matters: reading the list tells the explanation which entry decided, and the
    // report right after it only adds the yes or no. The same holds for the pair of calls below.
    const bool held = TypeList(c.list).holds(run, header, c.subtype, explanation);
    explanation.allusers_consulted(held);
    const int afresh = TypeIsInTypeList(run, header, c.list, c.subtype, explanation);
    explanation.address_line("line", afresh == 1);
    explanation.record_ends(Decision{});

    EXPECT_EQ(held, c.holds);
    EXPECT_EQ(afresh == 1, c.holds);
    // The report is handed over when the record ends, so exactly one must be there before its
    // fields are read.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].allusers->entry, c.entry);
    EXPECT_EQ(told[0].address->entry, c.entry);
  }
}

}  // namespace
}  // namespace pakwash
