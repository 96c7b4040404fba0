// paktool end to end: the executable run in temporary BBS trees.
// - dump lists a packet with every record type and a damaged tail;
// - explain, then a real pass of pakwash or pakwash2 on the same tree: explain
//   changes no file, and says of every record what the pass then does to it;
// - restore puts a deleted message back into a packet byte for byte;
// - every --json line is one valid JSON object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "app/packet/packet_io.h"
#include "platform/byte_file.h"
#include "platform/platform.h"
#include "platform/posix_files.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/support/every_rule_tree.h"
#include "tests/support/json_value.h"

namespace pakwash::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::PacketRecord;

// --- What the tests look at ---------------------------------------------------

struct Walked {
  // Header, destination list and body together, so that two records can be compared byte for byte.
  std::vector<Bytes> records;  // whole records
  Bytes tail;                  // the damaged tail, if any
  // Runs parallel to records: offsets[i] is where records[i] starts in the packet.
  std::vector<std::uint64_t> offsets;
};

// Cuts a packet held in memory into records with the program's own reader and cursor. The walk
// stops at the end or at the first item that is not a whole record; the bytes of that item become
// the tail.
Walked walk(const Bytes& bytes) {
  MemoryFile file("walked", bytes);
  PacketReader reader(file);
  PacketCursor cursor(reader, bytes.size());
  Walked walked;
  for (;;) {
    auto next = cursor.next();
    EXPECT_TRUE(next.ok());
    const PacketItem& item = next.value;
    if (item.kind == PacketItem::Kind::End) break;
    if (item.kind != PacketItem::Kind::Record) {
      walked.tail.assign(item.bytes.begin(), item.bytes.end());
      break;
    }
    walked.records.emplace_back(item.bytes.begin(), item.bytes.end());
    walked.offsets.push_back(item.offset);
  }
  return walked;
}

// main_type lies at bytes 8 and 9, low byte first: 03 00 is 3 and FF 00 is 255. The record must
// hold at least ten bytes.
std::uint16_t main_type_of(const Bytes& record) { return static_cast<std::uint16_t>(record[8] | record[9] << 8); }

// A record is told by its header less body_length and by its destinations,
// which no pass changes.
Bytes identity(const Bytes& record) {
  // Bytes 12 and 13 count the destinations, two bytes for each. With two systems the list takes 4
  // bytes after the 24-byte header.
  const std::size_t systems = 2u * static_cast<std::size_t>(record[12] | record[13] << 8);
  // Bytes 18 to 21 hold body_length, which shrinks when a pass strips the body, so they are left
  // out. For two destinations the result is 18 + 2 + 4 = 24 bytes.
  Bytes id(record.begin(), record.begin() + 18);
  id.insert(id.end(), record.begin() + 22, record.begin() + 24 + static_cast<long>(systems));
  return id;
}

// What a real pass did to each record of the packet, read from what it
// left: the new packet (or the marked one) and the check file.
std::vector<std::string> real_verdicts(const Walked& before, const Walked& after, const Walked& checked,
                                       bool copy_mode) {
  // Two records with the same identity could be matched to the wrong one in the new packet, so a
  // packet used here must not hold such a pair.
  std::map<Bytes, int> seen;
  for (const Bytes& record : before.records) EXPECT_EQ(++seen[identity(record)], 1) << "records must differ";
  std::vector<std::string> verdicts;
  // out and check go forward through the new packet and the check file, which works because both
  // keep the packet's order. Take A, B, C with B in the check file and a shortened A in the new
  // packet: A is "changed", B "deleted", C "handled", and both indexes end at 1.
  std::size_t out = 0;
  std::size_t check = 0;
  for (std::size_t i = 0; i < before.records.size(); ++i) {
    const Bytes& record = before.records[i];
    // The copy must equal the record as it stood before the pass. Matching starts at the first
    // copy, so the check file may hold nothing from earlier passes.
    const bool copied = check < checked.records.size() && checked.records[check] == record;
    if (copied) ++check;
    if (copy_mode) {
      if (copied) {
        verdicts.push_back("deleted");
      } else if (out < after.records.size() && identity(after.records[out]) == identity(record)) {
        // The identities agree, so a difference in the bytes lies in the body or its length.
        verdicts.push_back(after.records[out] == record ? "kept" : "changed");
        ++out;
      } else {
        // In neither file: the record has left the packet without a copy, which is what a handler
        // that takes a message brings about.
        verdicts.push_back("handled");
      }
    } else {
      // Marking leaves records in their places and at their sizes, so the same index serves for
      // both packets here.
      EXPECT_EQ(after.records[i].size(), record.size());
      const bool marked = main_type_of(after.records[i]) == kDeletedMark;
      // The copy is asked about first, because a deleted record is marked as well. A mark without
      // a copy means "handled", unless the record already bore the mark before the pass; then it
      // was simply "kept".
      verdicts.push_back(copied ? "deleted" : marked && main_type_of(record) != kDeletedMark ? "handled" : "kept");
    }
  }
  if (copy_mode) {
    // A record that matched nothing would stop out short of the end, so this catches records that
    // are new, repeated or out of order.
    EXPECT_EQ(out, after.records.size()) << "every record of the new packet is one of the old";
  }
  EXPECT_EQ(check, checked.records.size()) << "every copy in the check file is one of the packet's records";
  return verdicts;
}

// Parses output line by line and fails the test on a line that is not a JSON object or lacks its
// line feed. A line that does not parse is left out of the result, so later indexes would shift.
std::vector<JsonValue> json_lines(const std::string& out) {
  std::vector<JsonValue> values;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
    const std::string line = out.substr(start, end - start);
    std::string error;
    auto value = parse_json(line, &error);
    EXPECT_TRUE(value) << error << ": " << line;
    if (value) {
      EXPECT_EQ(value->kind, JsonValue::Kind::Object) << line;
      values.push_back(std::move(*value));
    }
    // After a missing line feed the start moves to the end of the text, which ends the loop.
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return values;
}

// The same split for plain text, without checks on the lines. A closing line feed gives no empty
// entry, which the line counts in the dump test depend on.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// Every file of a tree with its bytes, size, mode and modification time.
struct FileState {
  Bytes bytes;
  // Kept to the nanosecond, so that a file rewritten with the same bytes still differs from its
  // earlier state.
  std::int64_t mtime_ns = 0;
  unsigned mode = 0;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

// Maps the paths below root, relative to it, to their states. Directories are entries too: a file
// made and removed again in net/ would still show in that directory's modification time. The root
// directory itself is not among the entries.
Snapshot snapshot(const std::string& root) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target. An entry that cannot be examined is
    // left out.
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    FileState state;
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    state.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.mode = st.st_mode;
    if (entry.is_regular_file()) state.bytes = tools::read_file(entry.path().string());
    files[std::filesystem::relative(entry.path(), root).string()] = std::move(state);
  }
  return files;
}

// --- The fixture --------------------------------------------------------------

class PaktoolE2E : public BbsTest {
 protected:
  // options comes by value, so a caller can hand in its own environment while the directory and
  // the removal of WWIV_NET are added here.
  CommandResult paktool(std::vector<std::string> args, CommandOptions options = {}) {
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    args.insert(args.begin(), PAKTOOL_EXE);
    return run_command(args, options);
  }
  // explain in the dialect of this build.
  CommandResult explain(std::vector<std::string> args) {
    // The inserts run from back to front. The dialect goes before the arguments, "explain" before
    // the dialect, and paktool() puts the executable before that, giving "explain --dialect os2
    // ...".
    if (GetParam().os2_records) args.insert(args.begin(), {"--dialect", "os2"});
    args.insert(args.begin(), "explain");
    return paktool(args, with_handlers());
  }
  // The PATH for runs that look for handlers. The tree's bin comes first, so the scripts made by
  // handlers() win over programs of the same name elsewhere; the inherited PATH follows, with a
  // plain default where there is none.
  CommandOptions with_handlers() {
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    return options;
  }
  void handlers() {
    std::filesystem::create_directories(path("bin"));
    // The exit status is the handler's answer: 0 takes the message, 1 declines it.
    for (const auto& [name, code] : {std::pair{kTakingHandler, 0}, std::pair{kDecliningHandler, 1}}) {
      const std::string file = path("bin/") + name;
      // Each start leaves a mark in the tree, so that a snapshot shows it.
      tools::write_file(
          file, "#!/bin/sh\necho \"$1\" >> '" + path("started-") + name + "'\nexit " + std::to_string(code) + "\n");
      // Without the execute bit the script could not be started by name. A failed ASSERT leaves
      // this helper alone; the calling test goes on.
      ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
  }
  // restore refuses a packet with a damaged tail, so its trees have none.
  void every_rule_tree(bool damaged_tail = true) {
    tools::TreeOptions options;
    options.ini = every_rule_ini();
    make_tree(options);
    // Written after make_tree, so that this packet is the one that stands in the tree. The two
    // choices hold the same records and differ in the damaged tail.
    tools::write_file(path("net/LOCAL.NET"),
                      damaged_tail ? every_rule_packet() : tools::encode_packet(every_rule_records()));
    handlers();
  }
  void sample_tree() {
    // Lets the sample tree builder fill root_, with --os2 where the build reads records in that
    // dialect.
    std::vector<std::string> argv = {MKBBS_EXE};
    if (GetParam().os2_records) argv.push_back("--os2");
    argv.push_back(root_);
    ASSERT_EQ(run_command(argv).status, 0);
  }

  // explain, then the real pass, on the tree as it stands; their verdicts
  // compared record by record.
  void explain_then_pass(const std::vector<std::string>& pass_args, bool copy_mode,
                         const std::set<std::string>& verdicts_seen) {
    // Read now, since the pass rewrites this file and the comparison needs the records as they
    // were.
    const Bytes packet = bytes("net/LOCAL.NET");
    const Snapshot before = snapshot(root_);

    const CommandResult text = explain(pass_args);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // The same arguments with --json in front, so that both forms of the output describe the pass
    // that is made below.
    const CommandResult json = explain([&] {
      auto args = pass_args;
      args.insert(args.begin(), "--json");
      return args;
    }());
    ASSERT_EQ(json.status, 0) << json.err;
    // Must come before the real pass, which does change the tree. A handler started by explain
    // would show here as well, through the mark file its script writes.
    EXPECT_EQ(snapshot(root_), before) << "explain wrote nothing, made nothing, touched nothing";

    // The same arguments and PATH as explain had; otherwise the two could differ for reasons that
    // have nothing to do with the rules.
    const CommandResult pass = run(pass_args, with_handlers());
    ASSERT_EQ(pass.status, 0) << pass.err;
    if (verdicts_seen.count("handled") != 0) {
      EXPECT_TRUE(exists(std::string("started-") + kTakingHandler)) << "the real pass ran the handler";
    }

    const Walked original = walk(packet);
    const Walked after = walk(bytes("net/LOCAL.NET"));
    // A pass that deletes nothing may leave no check file, which counts as one without copies.
    const Walked checked = exists("net/check.net") ? walk(bytes("net/check.net")) : Walked{};
    const std::vector<std::string> real = real_verdicts(original, after, checked, copy_mode);
    // The set must match exactly. A tree that no longer brings out one of the verdicts fails here
    // instead of leaving that case untested.
    EXPECT_EQ(std::set<std::string>(real.begin(), real.end()), verdicts_seen);

    const std::vector<JsonValue> told = json_lines(json.out);
    // whole counts the records told so far, without the tail. out counts those that were kept or
    // changed, which is their place in the new packet.
    std::size_t whole = 0;
    std::size_t out = 0;
    for (const JsonValue& record : told) {
      if (record.has("tail")) {
        EXPECT_EQ(record["verdict"].text, "kept");
        EXPECT_EQ(record["bytes"].u64(), original.tail.size());
        continue;
      }
      // Stops before real[n] and the original records are read past their end, should explain tell
      // of more records than the packet holds.
      ASSERT_LT(whole, real.size());
      const std::size_t n = whole++;
      SCOPED_TRACE("record " + std::to_string(n + 1));
      EXPECT_EQ(record["record"].u64(), n + 1);
      EXPECT_EQ(record["offset"].u64(), original.offsets[n]);
      EXPECT_EQ(record["size"].u64(), original.records[n].size());
      // explain runs no handler and can only name the lines that would start one. The test knows
      // which script exits with 0, so a line that names that script means "handled" whatever the
      // verdict field says.
      bool taken = false;
      for (const JsonValue& line : record["handlers"].items) {
        if (line.text.find(std::string("=") + kTakingHandler) != std::string::npos) taken = true;
      }
      EXPECT_EQ(real[n], taken ? "handled" : record["verdict"].text) << record["decided_by"].text;
      if (real[n] == "kept" || real[n] == "changed") {
        // In copy mode deleted and handled records are gone from the new packet. With kept,
        // deleted, kept, the third record has n = 2 but out = 1. In marking mode nothing moves, so
        // n is right.
        EXPECT_EQ(record["new_size"].u64(), after.records[copy_mode ? out : n].size());
        ++out;
      }
    }
    EXPECT_EQ(whole, real.size());
    EXPECT_EQ(after.tail, original.tail) << "the damaged tail stays as it is";

    // The plain text says the same, one line per record and its reasons.
    std::size_t firsts = 0;
    for (const std::string& line : lines_of(text.out)) {
      if (!line.empty() && line[0] == '#') ++firsts;
    }
    // A damaged tail gets a line with a number in the text only if it is long enough to hold a
    // header; a shorter fragment has no record to show.
    EXPECT_EQ(firsts, whole + (original.tail.size() >= kHeaderSize ? 1u : 0u));
  }
};

TEST_P(PaktoolE2E, ExplainSaysWhatThePassDoesOnTheSampleTree) {
  sample_tree();
  // Empty arguments mean a pass in copy mode. This tree has nothing to delete or hand over, so two
  // verdicts are expected.
  explain_then_pass({}, true, {"kept", "changed"});
}

TEST_P(PaktoolE2E, ExplainSaysWhatThePassDoesWithEveryRuleKindInCopyMode) {
  every_rule_tree();
  explain_then_pass({}, true, {"kept", "changed", "deleted", "handled"});
}

TEST_P(PaktoolE2E, ExplainSaysWhatThePassDoesWithEveryRuleKindInMarkingMode) {
  every_rule_tree();
  // "-p2" makes the pass mark records in place. "changed" is missing from the set because
  // real_verdicts() does not give it in this mode.
  explain_then_pass({"-p2"}, false, {"kept", "deleted", "handled"});
}

TEST_P(PaktoolE2E, ExplainNamesTheLinesThatDecide) {
  every_rule_tree();
  const CommandResult result = explain({"--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<JsonValue> told = json_lines(result.out);
  // The checks below index told directly, up to told[27], and must not run on a shorter list.
  ASSERT_GE(told.size(), 30u);
  struct Expect {
    // Counts from 1 as the output does, hence the e.record - 1 below.
    std::size_t record;
    const char* verdict;
    const char* decided_by;
    // The part of the line's value that matched. The same allusers line decides records 6 and 9,
    // the first by "5" and the second by "3/2370.WWIVnet".
    const char* entry;
  };
  const Expect expected[] = {
      {1, "deleted", "10@200=2", "2"},
      {3, "deleted", "\"Mary Quill\"@*=3 !3/12750", "3"},
      {5, "deleted", "\"Spam\"*@*=3", "3"},
      {6, "deleted", "allusers=5 3/2370.WWIVnet 65535", "5"},
      {7, "kept", "gooduser=1@1 *@1 !2@1", "*@1"},
      {9, "deleted", "allusers=5 3/2370.WWIVnet 65535", "3/2370.WWIVnet"},
      {10, "deleted", "*@4567=26/SPAMSUB", "26/SPAMSUB"},
      {15, "deleted", "TEXT.\"spam\":d=3 26", ""},
      {16, "deleted", "usertitles.evil=WAREZ;LAMER", "WAREZ"},
      {24, "deleted", "\"Jim Smith\"@*.Internet=2", "2"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.record);
    const JsonValue& r = told[e.record - 1];
    EXPECT_EQ(r["verdict"].text, e.verdict);
    EXPECT_EQ(r["decided_by"].text, e.decided_by);
    EXPECT_EQ(r["decided_by_entry"].text, e.entry);
  }
  // From here on the indexes count from 0: told[11] is record 12. Both of its handler lines must
  // be listed, with the one that declines first.
  EXPECT_EQ(told[11]["handlers"].items.size(), 2u);
  EXPECT_EQ(told[11]["handlers"].items[0].text, "postto.\"HANDLED\"=declines");
  EXPECT_EQ(told[13]["words"].items[0]["count"].u64(), 2u);
  EXPECT_EQ(told[18]["stripped"]["ansi"].u64(), 11u);
  EXPECT_EQ(told[18]["stripped"]["hicolor"].u64(), 2u);
  EXPECT_EQ(told[27]["stripped"]["ansitag"].u64(), 26u);
  EXPECT_EQ(told[17]["user_title"]["verdict"].text, "removed");
  EXPECT_EQ(told[16]["user_title"]["entry"].text, "SYSOP");
  EXPECT_EQ(told[3]["nostrip"].items[0]["entry"].text, "3/12750");
}

// A pass that would upgrade the profile's version, back the packet up, hand
// messages to a handler, append to a check file and a log that are there
// already and rewrite the packet: explain does none of it, and says which
// files the pass would change.
TEST_P(PaktoolE2E, ExplainLeavesEveryFileAPassWouldWriteAsItIs) {
  tools::TreeOptions options;
  // The profile has no version line, and its other lines give the pass a reason to write a backup,
  // a log and a check file.
  options.ini = "; no version line: a pass writes one\r\n" +
                ini_section("pakwash", {"strip=bell", "autobackup=yes", "logfile=pakwash.log", "allusers=3",
                                        "mailto.\"Sysop\"=takeit"});
  make_tree(options);
  handlers();
  std::filesystem::create_directories(path("TEMP"));
  tools::write_file(path("net/LOCAL.NET"), tools::encode_packet(every_rule_records()));
  // The check file and the log exist beforehand, so that an append by explain would show as
  // changed bytes and not just as a new file.
  tools::write_file(path("net/check.net"), tools::encode_record(every_rule_records()[2]));
  tools::write_file(path("net/pakwash.log"), std::string("an older run\r\n"));
  tools::write_file(path("net/P-WNETD.NET"), std::string("left by a run that was cut off"));
  // Taken after the whole tree is set up; a file written later would look like the work of
  // explain.
  const Snapshot before = snapshot(root_);

  const CommandResult result = explain({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(snapshot(root_), before);
  // The leading spaces and the colon tie each name to its line in the list of files, so a mention
  // elsewhere in the output is not enough. The backup is searched for by the start of its name.
  for (const char* changed : {"    net/LOCAL.NET: ", "    net/check.net: ", "    net/pakwash.log: ", "    wwiv.ini: ",
                              "    TEMP/pbak", "    net/P-WNETD.NET: removed"}) {
    EXPECT_NE(result.out.find(changed), std::string::npos) << changed << "\n" << result.out;
  }
}

TEST_P(PaktoolE2E, ExplainThatCannotRunSaysWhy) {
  every_rule_tree();
  Bytes packet = bytes("net/LOCAL.NET");
  // FE FF in the first two bytes is how a compressed packet is recognised. The rest of the file
  // stays as it was, so these bytes alone cause the refusal.
  packet[0] = 0xFE;
  packet[1] = 0xFF;
  tools::write_file(path("net/LOCAL.NET"), packet);
  const Snapshot before = snapshot(root_);
  CommandResult result = explain({});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("is compressed - aborting"), std::string::npos) << result.err;
  result = explain({"nosuch.net"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("Unable to open nosuch.net."), std::string::npos) << result.err;
  // In the OS/2 build explain() puts its own --dialect in front, so this one comes second there
  // and must still be refused.
  result = explain({"--dialect", "amiga"});
  EXPECT_EQ(result.status, 2);
  // One snapshot covers the three failures: none of them may have left a trace in the tree.
  EXPECT_EQ(snapshot(root_), before);
}

TEST_P(PaktoolE2E, ExplainOfAnEmptyPacketFindsNothing) {
  tools::TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14"});
  make_tree(options);
  const CommandResult result = explain({});
  // Status 1 stands for a run that worked but found no records, apart from 2 for one that could
  // not run.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("0 records:"), std::string::npos) << result.out;
}

TEST_P(PaktoolE2E, ExplainRunsWhileARealRunHoldsTheDirectoryAndRestoreLeavesItAlone) {
  every_rule_tree();
  PosixFileSystem posix;
  // The test process holds the lock while paktool runs as a process of its own. The variable has
  // to live to the end of the test, past both commands.
  auto lock = posix.lock_directory(path("net"));
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(explain({}).status, 0);
  // pakwash deleted nothing yet, so an empty check file is restored from.
  tools::write_file(path("net/check.net"), tools::encode_record(every_rule_records()[0]));
  // The check file above holds a copy with this number, so the lock is the reason for the refusal
  // and not a missing record.
  const CommandResult result = paktool({"restore", "net/check.net", "1", "--to", "net/LOCAL.NET"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("a run of PAKWASH is working in net/"), std::string::npos) << result.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), every_rule_packet());
}

// --- restore ------------------------------------------------------------------

TEST_P(PaktoolE2E, RestorePutsADeletedMessageBackByteForByte) {
  every_rule_tree(false);
  const Bytes original = bytes("net/LOCAL.NET");
  ASSERT_EQ(run({}, with_handlers()).status, 0);
  const Bytes washed = bytes("net/LOCAL.NET");
  const Walked checked = walk(bytes("net/check.net"));
  // The second copy is used below, and there must be others whose order can be checked after it is
  // taken out.
  ASSERT_GE(checked.records.size(), 5u);

  // The check file's second copy is the message of Mary Quill; dump says so.
  const CommandResult listed = paktool({"dump", "--json", "net/check.net"});
  ASSERT_EQ(listed.status, 0);
  const std::vector<JsonValue> copies = json_lines(listed.out);
  ASSERT_EQ(copies.size(), checked.records.size());
  EXPECT_EQ(copies[1]["sender"].text, "Mary Quill");

  // Without --keep the copy moves: it is added to the packet and removed from the check file, and
  // both files are checked below.
  const CommandResult restored = paktool({"restore", "--json", "net/check.net", "2", "--to", "net/LOCAL.NET"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  const std::vector<JsonValue> told = json_lines(restored.out);
  ASSERT_EQ(told.size(), 1u);
  // The offset told is the packet's length before the restore, because the message goes to the
  // end.
  EXPECT_EQ(told[0]["offset"].u64(), washed.size());
  EXPECT_FALSE(told[0]["undeleted"].boolean);

  // The packet: as the pass left it, then the message as it stood in the
  // packet before the pass.
  const Walked before = walk(original);
  // Copy 2 of the check file is record 3 of the packet, hence records[2]: record 1 was deleted
  // before it and record 2 was not.
  Bytes expected = washed;
  expected.insert(expected.end(), before.records[2].begin(), before.records[2].end());
  EXPECT_EQ(bytes("net/LOCAL.NET"), expected);
  // The check file: the other copies, in their order.
  Bytes rest;
  for (std::size_t i = 0; i < checked.records.size(); ++i) {
    // Index 1 is copy number 2, the one restored.
    if (i != 1) rest.insert(rest.end(), checked.records[i].begin(), checked.records[i].end());
  }
  EXPECT_EQ(bytes("net/check.net"), rest);
  // The names under which the new packet and the new check file are prepared; neither may be left
  // behind after success.
  EXPECT_FALSE(exists("net/PAKTOOL.N$$"));
  EXPECT_FALSE(exists("net/PAKTOOL.C$$"));

  // The restored message goes through the next pass as it went through the
  // first: deleted again, with the same copy.
  ASSERT_EQ(run({}, with_handlers()).status, 0);
  // The pass removes the added message and leaves the already washed records alone, so the packet
  // is back to the same bytes.
  EXPECT_EQ(bytes("net/LOCAL.NET"), washed);
  const Walked again = walk(bytes("net/check.net"));
  // New copies are appended, so the message taken out of second place now stands last.
  EXPECT_EQ(again.records.back(), before.records[2]);
}

TEST_P(PaktoolE2E, RestoreAfterMarkingTakesTheMarkOffOnlyWhenAsked) {
  every_rule_tree(false);
  // Read before the pass marks the packet, to have the records with their first main types.
  const Walked before = walk(bytes("net/LOCAL.NET"));
  ASSERT_EQ(run({"-p2"}, with_handlers()).status, 0);
  const Bytes marked = bytes("net/LOCAL.NET");
  const Walked checked = walk(bytes("net/check.net"));
  // The check file holds the copy taken before the mark, and the record that
  // was marked before this pass with its mark.
  ASSERT_EQ(checked.records.front(), before.records.front());
  // Starts at the size, which stands for "not found" and fails the ASSERT below. If several copies
  // bore the mark, the last would be chosen.
  std::size_t earlier = checked.records.size();
  for (std::size_t i = 0; i < checked.records.size(); ++i) {
    if (main_type_of(checked.records[i]) == kDeletedMark) earlier = i;
  }
  ASSERT_LT(earlier, checked.records.size());
  // paktool counts copies from 1, the vector from 0.
  const std::string earlier_number = std::to_string(earlier + 1);

  // --keep leaves the numbering of the check file alone, so earlier_number stays right for the
  // restores that follow.
  CommandResult result = paktool({"restore", "--keep", "net/check.net", "1", "--to", "net/LOCAL.NET"});
  ASSERT_EQ(result.status, 0) << result.err;
  Bytes expected = marked;
  // This copy was made before the mark was set, so it comes back with its own main type and
  // without --undelete.
  expected.insert(expected.end(), before.records.front().begin(), before.records.front().end());
  EXPECT_EQ(bytes("net/LOCAL.NET"), expected);

  // This copy bears the mark in place of its main type, so the type it had cannot be read from it.
  // Restore asks for --type and leaves the packet as it was.
  result = paktool({"restore", "--keep", "--undelete", "net/check.net", earlier_number, "--to", "net/LOCAL.NET"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--type"), std::string::npos);
  EXPECT_EQ(bytes("net/LOCAL.NET"), expected);

  result = paktool({"restore", "--undelete", "--type", "3", "net/check.net", earlier_number, "--to", "net/LOCAL.NET"});
  ASSERT_EQ(result.status, 0) << result.err;
  Bytes unmarked = checked.records[earlier];
  // Bytes 8 and 9 are main_type, low byte first, so 3 is written as 03 00. The rest of the record
  // must stay as it was.
  unmarked[8] = 3;
  unmarked[9] = 0;
  expected.insert(expected.end(), unmarked.begin(), unmarked.end());
  EXPECT_EQ(bytes("net/LOCAL.NET"), expected);
  EXPECT_NE(result.out.find("with main type 3 in place of the deleted mark"), std::string::npos) << result.out;
  // The last restore ran without --keep, so one copy has gone; the two before it took none away.
  EXPECT_EQ(walk(bytes("net/check.net")).records.size(), checked.records.size() - 1);
}

// Runs the tests of PaktoolE2E once for each entry of kBuilds and names the runs with build_name.
INSTANTIATE_TEST_SUITE_P(BothBuilds, PaktoolE2E, ::testing::ValuesIn(kBuilds), build_name);

// --- dump ---------------------------------------------------------------------

class PaktoolDump : public ::testing::Test {
 protected:
  void SetUp() override { root_ = tools::make_temp_dir("paktool-dump"); }
  void TearDown() override { tools::remove_tree(root_); }
  CommandResult paktool(std::vector<std::string> args) {
    args.insert(args.begin(), PAKTOOL_EXE);
    CommandOptions options;
    options.directory = root_;
    return run_command(args, options);
  }
  // A fresh directory for each test, made in SetUp and removed in TearDown, so the packets of one
  // test are not seen by the next.
  std::string root_;
};

// A record of every main type the program names, text types with what their
// bodies hold, and a cut-short record at the end.
std::vector<PacketRecord> every_type() {
  // The order matters, since the dump test pairs the records with its names by index: main types 0
  // to 28 at their own index, then four special pairs, which makes 33, and the gated mail as
  // number 34.
  std::vector<PacketRecord> records;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> types;
  for (std::uint16_t t = 0; t <= 28; ++t) types.push_back({t, 0});
  types.push_back({27, 69});
  types.push_back({27, 500});
  types.push_back({255, 0});
  types.push_back({0xFFFF, 7});
  // Goes up with each record, so the record at index i comes from user i + 1 and no two in the
  // loop share a sender.
  std::uint16_t user = 1;
  for (const auto& [main, minor] : types) {
    PacketRecord r;
    // Types 26 and 7 carry a string before the title: a subtype for the one, the name of the
    // addressee for the other.
    const std::string prefix = main == 26 ? "ANSIART" : main == 7 ? "Sysop" : "";
    if (main == 2 || main == 3 || main == 5 || main == 7 || main == 26) {
      // The literals are split after "\x03" because a hex escape takes in the digits that follow:
      // "\x035" would be read as one escape and not as a colour code.
      r = tools::text_record(main, minor, user, 100,
                             tools::text_body(prefix, "Title " + std::to_string(main),
                                              "\x03"
                                              "5Name " +
                                                  std::to_string(main) +
                                                  "\x03"
                                                  "0 #" +
                                                  std::to_string(user) + " @100",
                                              "text\x07\r\n"));
    } else {
      // The length is given so that the string has exactly nine bytes: two control bytes, a space
      // and six letters.
      r = tools::text_record(main, minor, user, 100, std::string("\x01\x02 binary", 9));
    }
    r.systems = {static_cast<std::uint16_t>(user), 2};
    ++user;
    records.push_back(r);
  }
  // Sent by user 0, with the real sender named in the body's text. The dump must show Jim Smith
  // and the network he wrote from.
  records.push_back(
      tools::text_record(2, 0, 0, 200, tools::text_body("", "Gated", "``Jim Smith`` Internet #0 AT 0", "hi\r\n")));
  records.back().header.encoding = 3;
  return records;
}

TEST_F(PaktoolDump, ListsEveryRecordTypeAndTheDamagedTail) {
  std::vector<PacketRecord> records = every_type();
  Bytes packet = tools::encode_packet(records);
  // The cut record starts where the whole ones end, so this is the offset the damage must be
  // reported at.
  const std::uint64_t cut_at = packet.size();
  Bytes cut = tools::encode_record(
      tools::text_record(3, 0, 99, 100, tools::text_body("", "Cut title", "Cut #99 @100", "gone")));
  // The header still states the full body length, so the record claims four bytes more than the
  // file holds.
  cut.resize(cut.size() - 4);
  packet.insert(packet.end(), cut.begin(), cut.end());
  tools::write_file(root_ + "/LOCAL.NET", packet);

  // Asks for "local.net" though the file was written as LOCAL.NET: the name must be found whatever
  // its case.
  const CommandResult text = paktool({"dump", "local.net"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = lines_of(text.out);
  // With 34 records this is 38 lines. The cut record has a line of its own besides the one that
  // reports the tail.
  ASSERT_EQ(lines.size(), 1 + records.size() + 1 + 1 + 1);  // columns, records, cut record, tail, summary
  const char* const names[] = {"Unknown!",
                               "Net Info",
                               "Email",
                               "Post",
                               "File",
                               "Pre-Post",
                               "External",
                               "Email-by-name",
                               "Net Edit",
                               "Sub List",
                               "Extra Data",
                               "Group BBSLIST",
                               "Group CONNECT",
                               "Unused",
                               "Group info",
                               "SSM",
                               "Sub Add Req",
                               "Sub Drop Req",
                               "Sub Add Resp",
                               "Sub Drop Resp",
                               "Sub List Info",
                               "21",
                               "22",
                               "23",
                               "24",
                               "25",
                               "New Post",
                               "New External",
                               "Unknown!",
                               "Trawlkit",
                               "Dropvane",
                               "DELETED",
                               "DELETED"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    // lines[0] holds the column titles, so record i is on lines[1 + i]. The spaces round the name
    // keep a short one such as "21" from matching inside a longer word.
    EXPECT_NE(lines[1 + i].find(std::string("  ") + names[i] + " "), std::string::npos) << lines[1 + i];
  }
  // The body has colour codes round the name and a user number after it; neither may show up in
  // the sender.
  EXPECT_NE(lines[1 + 2].find("title \"Title 2\"  sender \"Name 2\""), std::string::npos) << lines[3];
  EXPECT_NE(lines[1 + 26].find("subtype \"ANSIART\""), std::string::npos);
  EXPECT_NE(lines[1 + 7].find("to \"Sysop\""), std::string::npos);
  // 1 + 33 is the line of the last whole record, the gated mail; the cut record and the tail
  // report are on the two lines after it.
  EXPECT_NE(lines[records.size()].find("sender \"Jim Smith\" (gateway 0@0 on Internet)"), std::string::npos)
      << lines[records.size()];
  EXPECT_NE(lines[records.size() + 1].find("title \"Cut title\""), std::string::npos)
      << "listed as far as the bytes go";
  EXPECT_EQ(lines[records.size() + 2],
            "damaged tail at offset " + std::to_string(cut_at) + ": record #" + std::to_string(records.size() + 1) +
                " is cut short, " + std::to_string(cut.size()) + " of " + std::to_string(cut.size() + 4) + " bytes");

  const CommandResult json = paktool({"dump", "--json", "LOCAL.NET"});
  ASSERT_EQ(json.status, 0);
  const std::vector<JsonValue> values = json_lines(json.out);
  // One object fewer than the text has lines for the damage, since in JSON the cut record and its
  // tail are told together.
  ASSERT_EQ(values.size(), records.size() + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const net_header_rec& h = records[i].header;
    EXPECT_EQ(values[i]["record"].u64(), i + 1);
    EXPECT_EQ(values[i]["main_type"].u64(), h.main_type);
    EXPECT_EQ(values[i]["minor_type"].u64(), h.minor_type);
    EXPECT_EQ(values[i]["from_user"].u64(), h.from_user);
    EXPECT_EQ(values[i]["destinations"].u64(), records[i].systems.size());
    EXPECT_EQ(values[i]["encoding"].u64(), h.encoding);
    EXPECT_EQ(values[i]["body_length"].u64(), records[i].body.size());
    // The names end one short of the records. The gated mail past their end is of main type 2, so
    // it takes the name at index 2.
    EXPECT_EQ(values[i]["type"].text, names[i < std::size(names) ? i : 2]);
    EXPECT_FALSE(values[i].has("tail"));
  }
  EXPECT_TRUE(values[records.size() - 1]["gateway"].boolean);
  EXPECT_EQ(values[records.size() - 1]["gateway_network"].text, "Internet");
  EXPECT_EQ(values.back()["tail"].text, "cut short");
  EXPECT_EQ(values.back()["offset"].u64(), cut_at);
  EXPECT_EQ(values.back()["bytes"].u64(), cut.size());
  EXPECT_EQ(values.back()["title"].text, "Cut title");

  // A fragment too short for a header.
  Bytes fragment = tools::encode_packet({records[1]});
  fragment.insert(fragment.end(), {1, 2, 3, 4, 5});
  tools::write_file(root_ + "/FRAG.NET", fragment);
  const CommandResult frag = paktool({"dump", "--json", "FRAG.NET"});
  ASSERT_EQ(frag.status, 0);
  const std::vector<JsonValue> pieces = json_lines(frag.out);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1]["tail"].text, "fragment");
  // The fragment starts five bytes before the end of the file, right after the whole record.
  EXPECT_EQ(pieces[1]["offset"].u64(), fragment.size() - 5);
  EXPECT_EQ(pieces[1]["bytes"].u64(), 5u);
  const CommandResult frag_text = paktool({"dump", "FRAG.NET"});
  EXPECT_NE(frag_text.out.find("damaged tail at offset " + std::to_string(fragment.size() - 5) +
                               ": 5 bytes, too few for a header"),
            std::string::npos)
      << frag_text.out;
}

TEST_F(PaktoolDump, ShowsABodyWithItsControlCharactersMadeVisible) {
  // The body mixes a colour code, an escape sequence, a bell, a byte above 127 and a line that
  // begins with 0x04, so that one dump shows how these are made visible.
  PacketRecord r = tools::text_record(3, 0, 5, 100,
                                      tools::text_body("", "Title", "Joe #5 @100",
                                                       "\x03"
                                                       "5red\x1b[1m\a caf\x82\r\n\x04"
                                                       "1tag\r\n"));
  // Stands in front so that record 2 has an offset other than 0, which the heading must state.
  const PacketRecord first = every_type()[0];
  tools::write_file(root_ + "/LOCAL.NET", tools::encode_packet({first, r}));
  const CommandResult text = paktool({"dump", "--body", "2", "LOCAL.NET"});
  ASSERT_EQ(text.status, 0) << text.err;
  // A control character is shown as ^ and the character 64 above it: 0 gives ^@, 7 gives ^G and 27
  // gives ^[. A line feed is shown as ^J and also breaks the line. Byte 0x82 becomes é.
  EXPECT_EQ(text.out, "record #2 at offset " + std::to_string(tools::encode_record(first).size()) +
                          ": 3/0 Post, body of " + std::to_string(r.body.size()) +
                          " bytes\n"
                          "Title^@Joe #5 @100^M^J\n"
                          "^C5red^[[1m^G café^M^J\n"
                          "^D1tag^M^J\n");
  const CommandResult json = paktool({"dump", "--json", "--body", "2", "LOCAL.NET"});
  ASSERT_EQ(json.status, 0);
  const std::vector<JsonValue> values = json_lines(json.out);
  ASSERT_EQ(values.size(), 1u);
  std::string expected = r.body;
  // In JSON the control characters survive as they are once the string is parsed. Just the byte
  // 0x82 differs, as it is turned into the UTF-8 form of é.
  expected.replace(expected.find('\x82'), 1, "é");
  EXPECT_EQ(values[0]["body"].text, expected);
  // The packet holds two records, so number 3 is valid but not there: status 1, as against 2 for
  // "--body x" in the test below.
  EXPECT_EQ(paktool({"dump", "--body", "3", "LOCAL.NET"}).status, 1);
}

TEST_F(PaktoolDump, ExitStatusesSayWhatWasFound) {
  tools::write_file(root_ + "/EMPTY.NET", Bytes{});
  // Starts with the two bytes that mark a compressed packet, so dump must refuse it and not list
  // it as damaged.
  tools::write_file(root_ + "/Z.NET", Bytes{0xFE, 0xFF, 0, 0, 1, 2});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"dump", "EMPTY.NET"}, 1, ""},
      {{"dump", "NONE.NET"}, 2, "Unable to open NONE.NET"},
      {{"dump", "Z.NET"}, 2, "is compressed"},
      {{"dump"}, 2, "dump needs a file"},
      {{"dump", "--body", "x", "EMPTY.NET"}, 2, "--body needs a record number"},
      {{"dump", "--frobnicate", "EMPTY.NET"}, 2, "unknown option"},
      {{}, 2, "Usage:"},
      {{"wash"}, 2, "unknown command 'wash'"},
      {{"help"}, 0, ""},
  };
  for (const Case& c : cases) {
    // One case has no arguments, and back() on an empty vector is undefined, so it gets a name of
    // its own.
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
    const CommandResult result = paktool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace pakwash::testing
