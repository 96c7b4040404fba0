// Handler dispatch end to end: both executables run in temporary BBS trees
// with real handler programs, small shell scripts that record their
// arguments, WNETD_IDENT, their directory and a copy of the hand-off file, and
// exit with a code the test chooses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// Each test builds a BBS tree with make(), puts shell scripts into bin/ with handler(), and starts
// a run that finds them through PATH. The scripts number their starts in calls/, and calls() reads
// that directory back into Call values, so a test can compare what the handlers saw with what the
// packet, the log and the output say. make() and handler() must both come before the run, and a
// test that makes several runs clears calls/ when it needs the count to start again. The two
// profiles below differ in strip= alone: empty has records marked in place, bell has a new packet
// written.
const Lines kMarking = {"version=2.14", "strip=", "fixwwiv=no", "logfile=pakwash.log"};
const Lines kCopying = {"version=2.14", "strip=bell", "fixwwiv=no", "logfile=pakwash.log"};

// The addressee stands first in the body, where a mailto. line looks for its match text. Type 7
// and the sender 1@10 show up again in the expected output and log lines. The text has no bell, so
// copy mode leaves these bytes as they are.
PacketRecord email_to(const std::string& addressee, const std::string& text = "hello\r\n") {
  return tools::text_record(7, 0, 1, 10, tools::text_body(addressee, "Title", "Joe #1 @10", text));
}
// Type 26 carries its subtype as text at the start of the body, the place the addressee has in an
// email. A postto. line is matched against it.
PacketRecord post_in(const std::string& subtype) {
  return tools::text_record(26, 0, 2, 20, tools::text_body(subtype, "Title", "Ann #2 @20", "post\r\n"));
}
// A bystander: type 3 with no leading text, which neither mailto."" nor a postto. line may pick
// up.
PacketRecord plain_post() {
  return tools::text_record(3, 0, 3, 30, tools::text_body("", "Hi", "Bob #3 @30", "plain\r\n"));
}

// What one handler start left behind.
struct Call {
  std::string name;
  // Without the program's own name: a start of "take P-WNETD.NET .0" gives two entries.
  Lines args;
  // Holds the word "unset" when the variable was missing, so that missing and empty stay apart.
  // The two environment fields below do the same.
  std::string ident;
  // As pwd printed it, with the line feed at its end.
  std::string cwd;
  std::string handoff_env;          // PAKWASH_HANDOFF
  std::string netdir_env;           // PAKWASH_NETDIR
  bool env_names_the_file = false;  // PAKWASH_HANDOFF named the hand-off file while it ran
  std::vector<std::uint8_t> hand_off;
  // Tells a missing hand-off file from an empty one; hand_off is empty in both cases.
  bool had_hand_off = false;
};

class WNetDE2E : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    std::filesystem::create_directories(path("bin"));
    // The scripts write here by redirection, which doesn't create directories, so calls/ must
    // exist before a handler starts.
    std::filesystem::create_directories(path("calls"));
  }

  // A handler on PATH named `name` that exits with `code`, or is killed by
  // SIGKILL when `code` is negative. It copies the hand-off file it finds in
  // `net_dir`, relative to the directory it was started in.
  void handler(const std::string& name, int code, const std::string& net_dir = "net/") {
    // A whole path, because the script runs in the directory the run chose. It and the names below
    // go into the script within single quotes, so none of them may contain one.
    const std::string calls = path("calls");
    // The first start finds no count file, takes 0 and becomes number 1; the next reads 1 and
    // becomes 2. There is no lock, so this needs handlers that run one after another. The .args
    // file is created empty before the loop over the arguments, so that a start with none still
    // leaves a file for calls() to read.
    std::string script =
        "#!/bin/sh\n"
        "d='" +
        calls +
        "'\n"
        "n=$(($(cat \"$d/count\" 2>/dev/null || echo 0) + 1))\n"
        "echo \"$n\" > \"$d/count\"\n"
        "echo '" +
        name +
        "' > \"$d/$n.name\"\n"
        ": > \"$d/$n.args\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/$n.args\"; done\n"
        "printf '%s' \"${WNETD_IDENT-unset}\" > \"$d/$n.ident\"\n"
        "pwd > \"$d/$n.cwd\"\n"
        "printf '%s' \"${PAKWASH_HANDOFF-unset}\" > \"$d/$n.handoff_env\"\n"
        "printf '%s' \"${PAKWASH_NETDIR-unset}\" > \"$d/$n.netdir_env\"\n"
        "if [ -f \"${PAKWASH_HANDOFF-}\" ]; then : > \"$d/$n.env_file\"; fi\n"
        "if [ -f '" +
        net_dir + "P-WNETD.NET' ]; then cp '" + net_dir + "P-WNETD.NET' \"$d/$n.handoff\"; fi\n";
    // Last in the script, so the record of the start is complete even when the handler kills
    // itself. A shell-style status for that death is 128 + 9 = 137, the number the tests look for.
    script += code < 0 ? "kill -KILL $$\n" : "exit " + std::to_string(code) + "\n";
    const std::string file = path("bin/" + name);
    tools::write_file(file, script);
    // A failed ASSERT here leaves only handler(), not the test that called it.
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  }

  void make(const Lines& ini, std::vector<PacketRecord> records, std::vector<tools::NetworkEntry> networks = {}) {
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.records = std::move(records);
    // With no networks given, the default of TreeOptions stays in force.
    if (!networks.empty()) options.networks = std::move(networks);
    make_tree(options);
  }

  CommandResult run_handlers(const std::vector<std::string>& args = {}) {
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    // bin/ comes first so that a test's handler wins over a system program of the same name. The
    // rest of PATH must stay, since the scripts need cat and cp.
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    // An inherited value could hide a run that fails to set the variable itself.
    options.unset_env.push_back("WNETD_IDENT");
    return run(args, options);
  }

  std::vector<Call> calls() const {
    std::vector<Call> found;
    // The first handler start creates the count file, so without it nothing was started.
    if (!exists("calls/count")) return found;
    const int count = std::stoi(text("calls/count"));
    for (int n = 1; n <= count; ++n) {
      const std::string base = "calls/" + std::to_string(n);
      Call call;
      call.name = text(base + ".name");
      call.name.pop_back();  // the line feed
      std::string args = text(base + ".args");
      // "P-WNETD.NET\n.0\n" is cut at 11 and at 14, and start then equals the size, 15. The loop
      // relies on the line feed that the script writes after each argument; an argument with a
      // line feed inside would come back as two.
      for (std::size_t start = 0; start < args.size();) {
        const std::size_t end = args.find('\n', start);
        call.args.push_back(args.substr(start, end - start));
        start = end + 1;
      }
      call.ident = text(base + ".ident");
      call.cwd = text(base + ".cwd");
      call.handoff_env = text(base + ".handoff_env");
      call.netdir_env = text(base + ".netdir_env");
      call.env_names_the_file = exists(base + ".env_file");
      call.had_hand_off = exists(base + ".handoff");
      if (call.had_hand_off) call.hand_off = bytes(base + ".handoff");
      found.push_back(std::move(call));
    }
    return found;
  }
  Lines names() const {
    Lines result;
    for (const Call& call : calls()) result.push_back(call.name);
    return result;
  }

  // The packet as the run leaves it when record `taken` (from 0) was taken by
  // a handler: marked in place, or left out of the new packet.
  static std::vector<std::uint8_t> without(const std::vector<PacketRecord>& records, std::size_t taken, bool marking) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto bytes = tools::encode_record(records[i]);
      if (i == taken) {
        if (!marking) continue;
        // Only these two bytes of the header change, to 65535 as a 16-bit number. The length
        // stays, so the records behind it keep their places in the file.
        bytes[8] = bytes[9] = 0xFF;
      }
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
};

TEST_P(WNetDE2E, TheHandlerGetsTheRecordByteForByteAndItsContract) {
  // A body beyond 16 bits, with a destination list.
  std::string text;
  for (int i = 0; i < 70000; ++i) text += static_cast<char>('a' + i % 26);
  PacketRecord big = email_to("Sysop", text);
  // Three destinations of two bytes each, the 6 in the size check below; 24 is the length of the
  // header.
  big.systems = {1, 2, 3};
  const std::vector<PacketRecord> records = {plain_post(), big};
  make(with(kMarking, {"mailto.\"\"=take"}), records);
  handler("take", 0);

  const CommandResult r = run_handlers();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u) << r.err;
  // Makes sure the input really is beyond 65535 bytes before the comparison relies on it. It is a
  // lower bound because the title and sender lines add to the text.
  EXPECT_GE(tools::encode_record(big).size(), 70000u + 24u + 6u);
  EXPECT_EQ(seen[0].hand_off, tools::encode_record(big));
  EXPECT_EQ(seen[0].args, (Lines{"P-WNETD.NET", ".0"}));
  EXPECT_EQ(seen[0].ident, "PAKWASH");
  // The line feed of pwd is cut off first. Both sides are made canonical because a temporary
  // directory may be reached through a symbolic link.
  EXPECT_EQ(std::filesystem::canonical(seen[0].cwd.substr(0, seen[0].cwd.size() - 1)),
            std::filesystem::canonical(root_))
      << "the handler runs in the BBS directory";
  // The whole paths of the hand-off file and the network directory.
  const std::string net_dir = std::filesystem::canonical(root_).string() + "/net/";
  EXPECT_EQ(seen[0].netdir_env, net_dir);
  EXPECT_EQ(seen[0].handoff_env, net_dir + "P-WNETD.NET");
  EXPECT_TRUE(seen[0].env_names_the_file);
  EXPECT_FALSE(exists("net/P-WNETD.NET"));
  // Nothing follows the slash because the match text of this line is empty.
  EXPECT_NE(r.out.find("7/ found. Executing: take P-WNETD.NET .0 \n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("'take' completed successfully.\n"), std::string::npos) << r.err;
}

TEST_P(WNetDE2E, FourteenWordsPassTwelve) {
  make(with(kMarking, {"mailto.\"Sysop\"= take 2 3 4 5 6 7 8 9 10 11 12 13 14"}), {email_to("Sysop")});
  handler("take", 0);
  const CommandResult r = run_handlers();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u) << r.err;
  // The program counts as the first of the twelve words, so 2 to 12 remain, 13 and 14 are dropped,
  // and the file name and network number are added after the cut: 13 arguments in all.
  EXPECT_EQ(seen[0].args, (Lines{"2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "P-WNETD.NET", ".0"}));
}

TEST_P(WNetDE2E, NetworkOneGivesDotOneAndItsDirectory) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  make(with(kMarking, {"mailto.\"\"=take"}), {}, {{"WWIVnet", "net/", 1}, {"WWIVLink", "link/", 2}});
  std::filesystem::create_directories(path("link"));
  // The mail lies only in the second network's directory, so a run that ignored .1 would have no
  // email to hand over.
  tools::write_file(path("link/LOCAL.NET"), tools::encode_packet(records));
  handler("take", 0, "link/");
  const CommandResult r = run_handlers({".1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u) << r.err;
  EXPECT_EQ(seen[0].args, (Lines{"P-WNETD.NET", ".1"}));
  EXPECT_EQ(seen[0].hand_off, tools::encode_record(records[0]));
  const std::string link_dir = std::filesystem::canonical(root_).string() + "/link/";
  EXPECT_EQ(seen[0].netdir_env, link_dir);
  EXPECT_EQ(seen[0].handoff_env, link_dir + "P-WNETD.NET");
  EXPECT_TRUE(seen[0].env_names_the_file);
  EXPECT_FALSE(exists("link/P-WNETD.NET"));
  EXPECT_EQ(bytes("link/LOCAL.NET"), without(records, 0, true));
}

TEST_P(WNetDE2E, ExitZeroTakesTheMessageOutInBothModesAndOutOfTheCounts) {
  const std::vector<PacketRecord> records = {plain_post(), email_to("Sysop"), plain_post()};
  for (bool marking : {true, false}) {
    SCOPED_TRACE(marking ? "marking" : "copying");
    // Starts the numbering again, so that names() sees this mode's handler alone. The script in
    // bin/ is written anew below.
    std::filesystem::remove_all(path("calls"));
    std::filesystem::create_directories(path("calls"));
    make(with(marking ? kMarking : kCopying, {"mailto.\"Sysop\"=take"}), records);
    handler("take", 0);
    const CommandResult r = run_handlers();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(), Lines{"take"});
    EXPECT_EQ(bytes("net/LOCAL.NET"), without(records, 1, marking));
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
    EXPECT_FALSE(exists("net/check.net")) << "a handled message is not a deleted one";
    const std::string log = text("net/pakwash.log");
    EXPECT_EQ(log.find("Kilt"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted   0 msgs (       0b)"), std::string::npos) << log;
    // Otherwise the second mode's checks could meet the log or the packet of the first.
    tools::remove_tree(path("net"));
  }
}

TEST_P(WNetDE2E, AFailedHandlerIsFollowedByTheNextLine) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  // All three match texts are prefixes of "Sysop", so only the exit codes decide how far the run
  // goes: 1 passes the message on, 0 ends the search before "never".
  make(with(kMarking, {"mailto.\"Sys\"=refuse", "mailto.\"Sysop\"=take", "mailto.\"\"=never"}), records);
  handler("refuse", 1);
  handler("take", 0);
  handler("never", 0);
  const CommandResult r = run_handlers();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u) << r.err;
  EXPECT_EQ(seen[0].name, "refuse");
  EXPECT_EQ(seen[1].name, "take");
  // Each got the whole message, written afresh.
  EXPECT_EQ(seen[0].hand_off, tools::encode_record(records[0]));
  EXPECT_EQ(seen[1].hand_off, tools::encode_record(records[0]));
  EXPECT_FALSE(exists("net/P-WNETD.NET"));
  EXPECT_NE(r.err.find("Spawn of 'refuse' returned 1.\n'take' completed successfully.\n"), std::string::npos) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), without(records, 0, true));
}

// A message that left through a handler leaves a trace in the log: a Hand
// line for every handler outcome, beside the Kilt lines, in the order of the
// run.
TEST_P(WNetDE2E, TheLogHasAHandLineForEachHandlerOutcome) {
  PacketRecord spam = tools::text_record(3, 0, 13, 1313, tools::text_body("", "Spam", "Spammer #13", "Buy!\r\n"));
  PacketRecord mail = email_to("Sysop");
  // A sender of its own tells this message's Hand lines from those of the mail to Nobody, which
  // comes from 1@10.
  mail.header.from_user = 22;
  mail.header.from_system = 222;
  const std::vector<PacketRecord> records = {spam, mail, email_to("Nobody")};
  for (const bool marking : {true, false}) {
    SCOPED_TRACE(marking ? "marking mode" : "copy mode");
    // The first record is deleted by the profile and so gets a Kilt line and no handler. The
    // second tries four lines before the fifth line that mentions a handler is out of reach:
    // refuse, killed and the missing program fail, take succeeds. "Nobody" matches only "Nob". The
    // count of deleted messages stays at 1, since the taken one isn't in it.
    make(with(marking ? kMarking : kCopying,
              {"13@1313=ALL", "mailto.\"Sys\"=refuse", "mailto.\"Sysop\"=killed", "mailto.\"Sysop\"=no-such-handler",
               "mailto.\"Sysop\"=take", "mailto.\"Nob\"=refuse"}),
         records);
    handler("refuse", 3);
    handler("killed", -1);
    handler("take", 0);
    const CommandResult r = run_handlers();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = text("net/pakwash.log");
    const std::string lines =
        "Kilt    13@1313  type     3/0     len=   24b\r\n"
        "Hand    22@222   type     7/0     'refuse' returned 3\r\n"
        "Hand    22@222   type     7/0     'killed' returned 137\r\n"
        "Hand    22@222   type     7/0     'no-such-handler' failed to start: Path or file name not found\r\n"
        "Hand    22@222   type     7/0     'take' taken\r\n"
        "Hand     1@10    type     7/0     'refuse' returned 3\r\n"
        "Deleted   1 msgs";
    EXPECT_NE(log.find(lines), std::string::npos) << log;
    tools::remove_tree(path("net"));
    // Also needed after the loop, where calls() must be empty although the take script is still in
    // bin/.
    tools::remove_tree(path("calls"));
    std::filesystem::create_directories(path("calls"));
  }
  // A hand-off file that can't be written starts no program; the log says so.
  make(with(kMarking, {"mailto.\"Sysop\"=take"}), {mail});
  // A directory that isn't empty can be neither opened for writing nor removed like a file, so the
  // hand-off can't be written under that name.
  std::filesystem::create_directories(path("net/P-WNETD.NET/inside"));
  const CommandResult r = run_handlers();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(calls().empty());
  const std::string log = text("net/pakwash.log");
  EXPECT_NE(log.find("Hand    22@222   type     7/0     'take' not started: P-WNETD.NET: "), std::string::npos) << log;
}

TEST_P(WNetDE2E, InOneStreamMessageLinesAndHandlerLinesKeepTheirOrder) {
  // Off a terminal the message lines (standard error) and the handler's
  // "found. Executing:" lines (standard output) often end up in one log.
  const std::vector<PacketRecord> records = {email_to("Sysop"), email_to("Sysop")};
  make(with(kMarking, {"mailto.\"Sys\"=refuse", "mailto.\"Sysop\"=take"}), records);
  handler("refuse", 1);
  handler("take", 0);
  CommandOptions options;
  const char* inherited = std::getenv("PATH");
  options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
  options.unset_env = {"WNETD_IDENT", "WWIV_NET"};
  options.directory = root_;
  // The word after the -c script becomes $0, so the path of the executable needs no quoting. exec
  // puts the run in the shell's place with both streams already joined.
  const CommandResult r = run_command({"/bin/sh", "-c", "exec \"$0\" 2>&1", GetParam().executable}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string once =
      "7/Sys found. Executing: refuse P-WNETD.NET .0 \n\n"
      "Spawn of 'refuse' returned 1.\n"
      "7/Sysop found. Executing: take P-WNETD.NET .0 \n\n"
      "'take' completed successfully.\n";
  // Two equal messages give the block twice with nothing between, so output held back in a buffer
  // until the end would fail here.
  EXPECT_NE(r.out.find(once + once), std::string::npos) << r.out;
}

TEST_P(WNetDE2E, WhichMessagesReachWhichHandler) {
  struct Case {
    const char* label;
    Lines lines;
    std::vector<PacketRecord> records;
    Lines started;
  } cases[] = {
      {"SYS matches Sysop, SYSOPS does not",
       {"mailto.\"SYSOPS\"=wrong", "mailto.\"SYS\"=right"},
       {email_to("Sysop")},
       {"right"}},
      {"an empty match text takes every email and nothing else",
       {"mailto.\"\"=any"},
       {email_to("Sysop"), plain_post(), post_in("ANSI"), email_to("Bob"), email_to("")},
       {"any", "any", "any"}},
      {"postto. with a prefix of the subtype",
       {"postto.\"ansi\"=art"},
       {post_in("ANSIARTWORKSHOPPE"), post_in("OTHER"), email_to("ANSI")},
       {"art"}},
      {"no postto. line: posts are not offered", {"mailto.\"\"=mail"}, {post_in(""), post_in("ANSI")}, {}},
  };
  handler("wrong", 0);
  handler("right", 0);
  handler("any", 1);  // refuses, so every email is offered and all stay
  handler("art", 1);
  handler("mail", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(path("calls"));
    std::filesystem::create_directories(path("calls"));
    make(with(kMarking, c.lines), c.records);
    const CommandResult r = run_handlers();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(), c.started) << r.err;
  }
}

TEST_P(WNetDE2E, AMissingProgramLeavesTheMessage) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  make(with(kMarking, {"mailto.\"\"=no-such-handler-anywhere"}), records);
  const CommandResult r = run_handlers();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Spawn of 'no-such-handler-anywhere' failed: Path or file name not found\n"), std::string::npos)
      << r.err;
  // The packet must come back byte for byte, and the run still ends with 0: a handler that can't
  // start isn't an error of the run.
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(records));
  EXPECT_FALSE(exists("net/P-WNETD.NET"));
}

TEST_P(WNetDE2E, AHandlerKilledByASignalLeavesTheMessage) {
  const std::vector<PacketRecord> records = {plain_post(), email_to("Sysop")};
  for (bool marking : {true, false}) {
    SCOPED_TRACE(marking ? "marking" : "copying");
    make(with(marking ? kMarking : kCopying, {"mailto.\"\"=killed"}), records);
    handler("killed", -1);
    const CommandResult r = run_handlers();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Spawn of 'killed' returned 137.\n"), std::string::npos) << r.err;
    // Holds in copy mode too, where the packet is written anew, because no record has a bell to
    // strip.
    EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(records));
    EXPECT_FALSE(exists("net/P-WNETD.NET"));
    tools::remove_tree(path("net"));
  }
}

TEST_P(WNetDE2E, AStaleHandOffFileDoesNotLeak) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  make(with(kMarking, {"mailto.\"\"=take"}), records);
  // Far longer than the record, so a hand-off written over it without cutting the file would leave
  // a tail of X that the exact comparison finds. It comes after make(), which provides net/.
  tools::write_file(path("net/P-WNETD.NET"), std::vector<std::uint8_t>(100000, 'X'));
  handler("take", 0);
  const CommandResult r = run_handlers();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u) << r.err;
  EXPECT_EQ(seen[0].hand_off, tools::encode_record(records[0]));
  EXPECT_FALSE(exists("net/P-WNETD.NET"));
}

INSTANTIATE_TEST_SUITE_P(Builds, WNetDE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
