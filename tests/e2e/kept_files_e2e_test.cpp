// The files a run adds to and keeps, the check file and the log, against
// other users and other programs, end to end on both executables in both
// modes: links at their names that lead nowhere or belong to another user in
// a shared directory, control characters in the network's name and
// directory that the log echoes, and a check file renamed over, removed or
// cut in the middle of a record while the pass runs (a handler program is
// the other program, acting at a known record). Every record is traced: in
// the packet, in the check file, or taken by a handler.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// allusers=13 deletes the spam; the rest stays.
const Lines kCopy = {"version=2.14", "strip=bell", "fixwwiv=no", "allusers=13", "logfile=pakwash.log"};
const Lines kMarking = {"version=2.14", "strip=", "fixwwiv=no", "allusers=13", "logfile=pakwash.log"};

PacketRecord post(std::uint16_t type, std::uint16_t from_system, const std::string& text) {
  return tools::text_record(type, 0, 1, from_system, tools::text_body("", "Title", "Joe #1 @10", text));
}
PacketRecord spam(const std::string& text) { return post(13, 1313, text); }
PacketRecord email_to_sysop() {
  return tools::text_record(7, 0, 1, 10, tools::text_body("Sysop", "T", "Joe #1 @10", "hi\r\n"));
}

struct Mode {
  const char* name;
  const Lines* ini;
  bool copy;
};
const Mode kModes[] = {{"copy mode", &kCopy, true}, {"marking mode", &kMarking, false}};

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
using testing::joined;

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The lines of a CR LF text, each without its line end; "" when a line
// feed came without its carriage return, or a carriage return alone.
std::vector<std::string> dos_lines(const std::string& text, bool& whole) {
  std::vector<std::string> lines;
  whole = true;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find_first_of("\r\n") != std::string::npos || end == std::string::npos) whole = false;
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

class KeptFilesE2E : public BbsTest {
 protected:
  std::string tree(const std::string& name, const Lines& ini, const std::vector<PacketRecord>& records,
                   std::vector<tools::NetworkEntry> networks = {{"WWIVnet", "net/", 1}}) {
    TreeOptions options;
    options.os2_records = GetParam().os2_records;
    options.ini = ini_section("pakwash", ini);
    options.records = records;
    options.networks = std::move(networks);
    const std::string dir = root_ + "/" + name;
    tools::remove_tree(dir);
    std::filesystem::create_directories(dir);
    tools::write_tree(dir, options);
    return dir;
  }
  CommandResult run_in(const std::string& dir, const Lines& args) {
    CommandOptions options;
    options.directory = dir;
    options.unset_env.push_back("WWIV_NET");
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = root_ + "/bin:" + (inherited ? inherited : "/usr/bin:/bin");
    // A run that fails pauses before it ends, as on a screen: here a
    // twentieth of it (no handler here has a time limit).
    options.set_env["PAKWASH_TEST_WAIT_DIVISOR"] = "20";
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  // A handler on PATH: the other program, run at the email to the sysop. It
  // leaves the message to the run (exit 1).
  void other_program(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(root_ + "/bin");
    const std::string script = root_ + "/bin/" + name;
    tools::write_file(script, "#!/bin/sh\n" + body + "\nexit 1\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }
};

// --- Links at the names of the check file and the log --------------------------

TEST_P(KeptFilesE2E, DanglingLinksAtTheCheckFilesAndTheLogsNamesCreateNoFile) {
  const std::vector<PacketRecord> records = {post(3, 10, "kept\r\n"), spam("spam\r\n"), post(3, 10, "kept too\r\n")};
  struct Case {
    const char* name;
    const char* check_link;  // where net/check.net leads
    const char* log_link;    // where net/pakwash.log leads
  };
  const Case cases[] = {
      {"links to missing files outside the tree", "../../outside/made-by-the-run", "../../outside/log-by-the-run"},
      {"links to links that lead nowhere", "hop1", "hop2"},
      {"links into a missing directory", "../../outside/missing/check", "../../outside/missing/log"},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      tools::remove_tree(root_ + "/outside");
      std::filesystem::create_directories(root_ + "/outside");
      const std::string dir = tree("t", *mode.ini, records);
      ASSERT_EQ(::symlink(c.check_link, (dir + "/net/check.net").c_str()), 0);
      ASSERT_EQ(::symlink(c.log_link, (dir + "/net/pakwash.log").c_str()), 0);
      ASSERT_EQ(::symlink("../../outside/hop-target-1", (dir + "/net/hop1").c_str()), 0);
      ASSERT_EQ(::symlink("../../outside/hop-target-2", (dir + "/net/hop2").c_str()), 0);
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 0) << r.err;
      // No file was made through a link: outside/ stays empty, the links stay.
      EXPECT_TRUE(std::filesystem::is_empty(root_ + "/outside"));
      EXPECT_TRUE(is_link(dir + "/net/check.net"));
      EXPECT_TRUE(is_link(dir + "/net/pakwash.log"));
      EXPECT_NE(r.err.find("Unable to open logfile net/pakwash.log: a symbolic link that leads to no file"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("Unable to write check file net/check.net: a symbolic link that leads to no file"),
                std::string::npos)
          << r.err;
      // The spam could not be copied: it stays, and so does everything else.
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
    }
  }
}

// fs.protected_symlinks' rule, also without the sticky bit: in a directory
// that every user may write, a link is followed only when it is the
// runner's own or root's, or its owner owns the directory. Elsewhere links
// are followed, as the kernel follows them, so that a sysop may link his log
// into /var/log.
TEST_P(KeptFilesE2E, ALinkOfAnotherUserInASharedDirectoryIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test gives links to another user: it needs root";
  constexpr uid_t kOtherUser = 65534;
  const PacketRecord doomed = spam("spam\r\n");
  const std::vector<PacketRecord> records = {post(3, 10, "kept\r\n"), doomed};
  const Bytes victim_record = tools::encode_record(post(3, 777, "the victim's own record\r\n"));
  struct Case {
    const char* name;
    mode_t directory_mode;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's links in a sticky world-writable directory", 01777, kOtherUser, false},
      {"root's own links in a sticky world-writable directory", 01777, 0, true},
      {"another user's links in a world-writable directory that is not sticky", 0777, kOtherUser, false},
      {"another user's links in a directory its group writes", 0775, kOtherUser, true},
      {"another user's links in a directory only its owner writes", 0755, kOtherUser, true},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      tools::remove_tree(root_ + "/outside");
      std::filesystem::create_directories(root_ + "/outside");
      // A check file of its own elsewhere: whole records (anything else would
      // be cut as a torn copy).
      tools::write_file(root_ + "/outside/victim", victim_record);
      tools::write_file(root_ + "/outside/victim-log", std::string("victim's log\n"));
      const std::string dir = tree("t", *mode.ini, records);
      const std::string check = dir + "/net/check.net";
      const std::string log = dir + "/net/pakwash.log";
      ASSERT_EQ(::symlink("../../outside/victim", check.c_str()), 0);
      ASSERT_EQ(::symlink("../../outside/victim-log", log.c_str()), 0);
      ASSERT_EQ(::lchown(check.c_str(), c.link_owner, c.link_owner), 0);
      ASSERT_EQ(::lchown(log.c_str(), c.link_owner, c.link_owner), 0);
      ASSERT_EQ(::chmod((dir + "/net").c_str(), c.directory_mode), 0);
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 0) << r.err;
      const Bytes victim = tools::read_file(root_ + "/outside/victim");
      const std::string victim_log = tools::read_text(root_ + "/outside/victim-log");
      if (c.followed) {
        EXPECT_EQ(victim, joined(victim_record, tools::encode_record(doomed)));
        EXPECT_EQ(victim_log.rfind("victim's log\n", 0), 0u);
        EXPECT_NE(victim_log.find("Kilt "), std::string::npos) << victim_log;
        EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), mode.copy ? tools::encode_packet({records[0]}) : marked(records, {1}));
      } else {
        EXPECT_EQ(victim, victim_record);
        EXPECT_EQ(victim_log, "victim's log\n");
        const std::string reason = "a symbolic link of another user in a shared directory (not followed)";
        EXPECT_NE(r.err.find("Unable to write check file net/check.net: " + reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Unable to open logfile net/pakwash.log: " + reason), std::string::npos) << r.err;
        EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
      }
      EXPECT_TRUE(is_link(check));
      EXPECT_TRUE(is_link(log));
    }
  }
}

// checkdays=N prunes the check file at the run's end: a link that the run
// would not follow for its copies is not followed for the prune either, so
// the file it points to, which the prune would take for a check file with a
// torn tail and cut, stays as it was.
TEST_P(KeptFilesE2E, ThePruneAtTheEndFollowsNoLinkTheCopiesWouldNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test gives links to another user: it needs root";
  constexpr uid_t kOtherUser = 65534;
  const std::vector<PacketRecord> records = {post(3, 10, "kept\r\n"), spam("spam\r\n")};
  const std::string victim_text = "root:not a check file, and no record of one\n";
  for (const Mode& mode : kModes) {
    for (const mode_t directory_mode : {mode_t{01777}, mode_t{0777}}) {
      SCOPED_TRACE(std::string(mode.name) + (directory_mode == 01777 ? ", sticky" : ", not sticky"));
      tools::remove_tree(root_ + "/outside");
      std::filesystem::create_directories(root_ + "/outside");
      tools::write_file(root_ + "/outside/victim", victim_text);
      Lines ini = *mode.ini;
      ini.push_back("checkdays=1");
      const std::string dir = tree("t", ini, records);
      const std::string check = dir + "/net/check.net";
      ASSERT_EQ(::symlink("../../outside/victim", check.c_str()), 0);
      ASSERT_EQ(::lchown(check.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chmod((dir + "/net").c_str(), directory_mode), 0);
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(tools::read_text(root_ + "/outside/victim"), victim_text);
      EXPECT_TRUE(is_link(check));
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
    }
  }
}

// --- Control characters in what networks.dat says ------------------------------

TEST_P(KeptFilesE2E, ControlCharactersInTheNetworksNameAndDirectoryLeaveTheLogsLinesWhole) {
  const std::vector<PacketRecord> records = {post(3, 10, "kept\r\n"), spam("spam\r\n")};
  // A line of the attacker's own after a line feed, as cron would read one
  // (the name has room for 15 characters).
  const std::string name = "Ev\n* * * *\r\x1b[2J";
  const std::string directory = "net\n* * * * * root y\r/";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::string dir = tree("t", *mode.ini, records, {{name, directory, 1}});
    const CommandResult r = run_in(dir, {"-s0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = text_in(dir, directory + "pakwash.log");
    bool whole = false;
    const std::vector<std::string> lines = dos_lines(log, whole);
    EXPECT_TRUE(whole) << "a line feed or carriage return of its own in the log:\n" << log;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(", file Ev\\x0a* * * *\\x0d\\x1b[2J:net\\x0a* * * * * root y\\x0d/"), std::string::npos)
        << lines[0];
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find_first_of(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x1b\x7f", 15)),
                std::string::npos)
          << line;
      EXPECT_NE(line.rfind("* * * * *", 0), 0u) << "a line of the attacker's own: " << line;
    }
    // The pass itself is as ever: the spam left, with its copy.
    EXPECT_EQ(file_in(dir, directory + "check.net"), tools::encode_record(records[1]));
    EXPECT_EQ(file_in(dir, directory + "LOCAL.NET"),
              mode.copy ? tools::encode_packet({records[0]}) : marked(records, {1}));
  }
}

// --- The check file changed by another program during the pass -----------------

// Another program renames a file over the check file, or removes it, while
// the pass runs: the copies made so far went with the old file, so the run
// fails before anything leaves the packet, and says why.
TEST_P(KeptFilesE2E, ACheckFileRenamedOverOrRemovedDuringThePassFailsTheRunBeforeAnythingLeavesThePacket) {
  const PacketRecord foreign = post(3, 999, "a record of the other program's file\r\n");
  const std::vector<PacketRecord> records = {spam("early spam\r\n"), email_to_sysop(), spam("later spam\r\n"),
                                             post(3, 10, "kept\r\n")};
  struct Case {
    const char* name;
    const char* program;
    bool replaced;
  };
  const Case cases[] = {
      {"renamed over", "mv net/other net/check.net", true},
      {"removed", "rm net/check.net", false},
  };
  const std::string reason = "another file took its name, without this run's copies since its last flush";
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      ASSERT_NO_FATAL_FAILURE(other_program("other", c.program));
      const std::string dir = tree("t", with(*mode.ini, {"mailto.\"Sysop\"=other"}), records);
      tools::write_file(dir + "/net/other", tools::encode_record(foreign));
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("Unable to write check file net/check.net: " + reason), std::string::npos) << r.err;
      EXPECT_NE(text_in(dir, "net/pakwash.log").find("Unable to write check file net/check.net: " + reason + "\r\n"),
                std::string::npos);
      // Every record is still in the packet, unmarked; nothing of this run
      // went into the file that now has the name.
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
      // (The name of a removed one leads to an empty file again.)
      EXPECT_EQ(file_in(dir, "net/check.net"), c.replaced ? tools::encode_record(foreign) : Bytes{});
    }
  }
}

// Another program cuts the check file in the middle of a record, or at a
// record's start, while the pass runs, taking copies of this run with it:
// before the next copy the file is cut back to its last whole record, so
// that every copy behind stays where a walk finds it, and the run fails
// before the messages whose copies went leave the packet.
TEST_P(KeptFilesE2E, ACheckFileCutDuringThePassIsMendedAndTheRunFailsBeforeAnythingLeavesThePacket) {
  const PacketRecord earlier1 = post(3, 501, "an earlier run's copy\r\n");
  const PacketRecord earlier2 = post(3, 502, "another earlier run's copy, " + std::string(200, 'e') + "\r\n");
  const Bytes e1 = tools::encode_record(earlier1);
  const Bytes e2 = tools::encode_record(earlier2);
  const PacketRecord later = spam("later spam\r\n");
  const std::vector<PacketRecord> records = {spam("early spam " + std::string(100, 's') + "\r\n"), email_to_sysop(),
                                             later, post(3, 10, "kept\r\n")};
  struct Case {
    const char* name;
    std::uint64_t cut_at;  // the check file's length after the other program's cut
    Bytes kept;            // the whole records it leaves
    std::uint64_t torn;    // the bytes of the torn record behind them
  };
  const Case cases[] = {
      {"in the middle of an earlier run's copy", e1.size() + e2.size() / 2, e1, e2.size() / 2},
      {"in the middle of this run's copy", e1.size() + e2.size() + 30, joined(e1, e2), 30},
      {"at the start of this run's copy", e1.size() + e2.size(), joined(e1, e2), 0},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      ASSERT_NO_FATAL_FAILURE(other_program("cutter", "truncate -s " + std::to_string(c.cut_at) + " net/check.net"));
      const std::string dir = tree("t", with(*mode.ini, {"mailto.\"Sysop\"=cutter"}), records);
      tools::write_file(dir + "/net/check.net", joined(e1, e2));
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("Unable to write check file net/check.net: another program cut copies of this run off it"),
                std::string::npos)
          << r.err;
      const std::string log = text_in(dir, "net/pakwash.log");
      if (c.torn > 0) {
        EXPECT_NE(log.find("Check file net/check.net was cut short by another program; cut a torn record of " +
                           std::to_string(c.torn) + " bytes off its end\r\n"),
                  std::string::npos)
            << log;
      }
      // Every record is still in the packet, unmarked. The check file holds
      // whole records: what the cut left, and (marking mode, which takes no
      // copy back) the later copy behind them, where a walk finds it.
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
      const Bytes check = file_in(dir, "net/check.net");
      EXPECT_EQ(check, mode.copy ? c.kept : joined(c.kept, tools::encode_record(later)));
      std::size_t whole = 0;
      for (const Bytes& record : records_of(check)) whole += record.size();
      EXPECT_EQ(whole, check.size()) << "the check file ends in a torn record";
    }
  }
}

// The next run after such a failure finishes the job: each message is
// copied once more, and nothing is lost.
TEST_P(KeptFilesE2E, TheRunAfterACheckFileCutDuringThePassCopiesEachMessageOnce) {
  const std::vector<PacketRecord> records = {spam("early spam\r\n"), email_to_sysop(), spam("later spam\r\n"),
                                             post(3, 10, "kept\r\n")};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    ASSERT_NO_FATAL_FAILURE(other_program("cutter", "[ -e cut-once ] && exit 1\n: > cut-once\n: > net/check.net"));
    std::filesystem::remove(root_ + "/t/cut-once");
    const std::string dir = tree("t", with(*mode.ini, {"mailto.\"Sysop\"=cutter"}), records);
    ASSERT_EQ(run_in(dir, {"-s0"}).status, 3);
    const CommandResult next = run_in(dir, {"-s0"});
    ASSERT_EQ(next.status, 0) << next.err;
    const Bytes copies = joined(records, {0, 2});
    const Bytes check = file_in(dir, "net/check.net");
    // Copy mode took its copy back; marking mode left the later one, which
    // the next run copies again (a duplicate, never a loss).
    EXPECT_EQ(check, mode.copy ? copies : joined(tools::encode_record(records[2]), copies));
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), mode.copy ? joined(records, {1, 3}) : marked(records, {0, 2}));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, KeptFilesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
