// Hostile trees end to end, on both executables: links, hard links, FIFOs and
// devices planted at the place of each file a run opens; names that alias one
// another; a check file shared by two networks, emptied by another program,
// torn by a killed run; a failed copy-mode run retried; a packet that is a
// link; the scope of the lock. What must hold every time: no mail is lost, no
// file outside the run's own is written, and a refusal names the path and why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/packet/packet.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/parallel_trials.h"

namespace pakwash::testing {
namespace {

// Copy mode: ANSI and bells are stripped, 13@1313's posts deleted. Marking
// mode: the same deletions, nothing stripped.
const Lines kCopy = {"version=2.14", "strip=ansi bell", "13@1313=ALL", "logfile=pakwash.log"};
// The tests tell the modes apart by comparing whole lists (mode == kCopy), so this list must go on
// differing from kCopy in at least one line.
const Lines kMarking = {"version=2.14", "strip=", "fixwwiv=no", "13@1313=ALL", "logfile=pakwash.log"};

// Works on its own copy, so the constants stay as they are. The line must match in full: a
// spelling that differs from the one in kCopy or kMarking removes nothing and raises no error, and
// the caller would then test the unchanged profile.
Lines without(Lines lines, const std::string& line) {
  std::erase(lines, line);
  return lines;
}

PacketRecord post(std::uint16_t user, std::uint16_t system, const std::string& text) {
  PacketRecord r =
      tools::text_record(3, 0, user, system, tools::text_body("", "Title", "Someone #" + std::to_string(user), text));
  // The same three entries in each post, so that two posts differ by sender and text alone.
  r.systems = {1, 2, 3};
  return r;
}
// The name "Sysop" here is the one the mailto."Sysop" profile lines of the handler tests match;
// the two have to be spelled alike. In a tree without such a line the email is plain mail that
// stays in the packet.
PacketRecord email_to_sysop() {
  return tools::text_record(7, 0, 8, 80, tools::text_body("Sysop", "Hi", "Fan #8 @80", "hello there\r\n"));
}

// Posts to keep (one with ANSI to strip), posts to delete, and an email by
// name that a handler may take.
std::vector<PacketRecord> mail() {
  // Exactly two of the six are from 13@1313, and other tests count on it: two copies in check.net,
  // two complaints when it can't be written. The 300 extra bytes make the two copies differ in
  // length, so one can't pass for the other.
  return {post(5, 50, "Hello \x1b[1mthere\x1b[0m\x07\r\n"),
          post(13, 1313, "Spam spam\r\n"),
          post(6, 60, "plain\r\n"),
          email_to_sysop(),
          post(13, 1313, "More spam " + std::string(300, 's') + "\r\n"),
          post(7, 70, "bye\r\n")};
}

// Meant to be compared with the file's size: if the two are equal, the records cover the file from
// end to end with no stray bytes left over.
std::uint64_t whole_length(const Bytes& file) {
  std::uint64_t length = 0;
  for (const Bytes& r : records_of(file)) length += r.size();
  return length;
}

// Counts overlapping hits too, as the search goes on one byte after the start of the last one:
// "aa" is found three times in "aaaa". The messages looked for here don't overlap themselves.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// lstat looks at the link itself, not at its target. A missing path also gives false, so a false
// result doesn't show that a regular file stands there.
bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// Uses lstat so that a dangling link counts as there; stat would report it missing, and a planted
// link left behind would go unnoticed.
bool is_there(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
// Asked of /dev/null after a run: a program with enough rights that removes or renames over a
// link's target, not the link, would leave a regular file there or nothing.
bool is_char_device(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Each test runs once per build, with the executable and record layout taken from GetParam(). The
// usual course is to work out the wanted bytes with reference(), make a fresh tree(), plant
// something hostile in it, call run_in() and compare the files byte for byte.
class HostileFilesE2E : public BbsTest {
 protected:
  // A tree for this build in root_/name, made afresh, with the packet of
  // `records` in net/ and, for a second network, in net1/.
  std::string tree(const std::string& name, const Lines& ini, const std::vector<PacketRecord>& records,
                   const std::vector<PacketRecord>& second = {}) {
    TreeOptions options;
    // Comes from the build under test, so that one test body serves both executables.
    options.os2_records = GetParam().os2_records;
    options.ini = ini_section("pakwash", ini);
    options.records = records;
    // The position in this list is what a run's ".1" argument selects: 0 is net/, 1 is net1/.
    // Without a second packet the default networks of the options stay in force.
    if (!second.empty()) options.networks = {{"WWIVnet", "net/", 1}, {"Other", "net1/", 2}};
    const std::string dir = root_ + "/" + name;
    // Most loops use the name "t" again for each case, so a link or FIFO planted by the case
    // before has to go first, or the next one would start from it.
    tools::remove_tree(dir);
    // Makes the parents as well, which a nested name such as "t0/t" needs.
    std::filesystem::create_directories(dir);
    tools::write_tree(dir, options);
    // The options carry the first network's records alone, so the second packet is written by hand
    // once the tree stands.
    if (!second.empty()) tools::write_file(dir + "/net1/LOCAL.NET", tools::encode_packet(second));
    return dir;
  }
  // The caller's options supply extra environment and limits; the directory and timeout are set
  // here and override whatever the caller put in them. The timeout turns a run stuck on a FIFO
  // into a failed check on timed_out instead of a hung suite.
  CommandResult run_in(const std::string& dir, const Lines& args, CommandOptions options = {}) {
    options.directory = dir;
    // A value left in the tester's own environment must not reach the program: the tests choose
    // the network by arguments alone.
    options.unset_env.push_back("WWIV_NET");
    options.timeout = std::chrono::milliseconds(20000);
    // A run that fails pauses before it ends, as on a screen: here a
    // twentieth of it (no handler here has a time limit).
    options.set_env["PAKWASH_TEST_WAIT_DIVISOR"] = "20";
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  // The counterpart of run_in() for the tool that reads and restores check files. It takes its
  // arguments by value because the program's path is put in front of them.
  CommandResult paktool(const std::string& dir, Lines args) {
    CommandOptions options;
    options.directory = dir;
    options.timeout = std::chrono::milliseconds(20000);
    args.insert(args.begin(), PAKTOOL_EXE);
    return run_command(args, options);
  }
  // The packet and check file that a clean run makes of `records` under `ini`.
  struct Outcome {
    Bytes packet;
    Bytes check;
  };
  // Uses one directory for each call, wiped by tree(), so calls must not overlap in time; the
  // results are held in memory and outlive it. The status is checked with EXPECT because gtest's
  // ASSERT can't be used in a function that returns a value.
  Outcome reference(const Lines& ini, const std::vector<PacketRecord>& records) {
    const std::string dir = tree("reference", ini, records);
    const CommandResult r = run_in(dir, {"-s0"});
    EXPECT_EQ(r.status, 0) << r.err;
    return {file_in(dir, "net/LOCAL.NET"), file_in(dir, "net/check.net")};
  }
};

// --- Files the program makes: whatever stands at their names ------------------

TEST_P(HostileFilesE2E, WhatStandsAtLocalNssIsTakenAwayNeverFollowedNorWrittenInto) {
  // An ASSERT inside a plant function returns from that function alone. The failure is recorded,
  // but the loop still goes on to run the program on the unplanted tree.
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> plant;
  };
  const Case cases[] = {
      {"LOCAL.N$$ -> /dev/null",
       [](const std::string& d) { ASSERT_EQ(::symlink("/dev/null", (d + "/net/LOCAL.N$$").c_str()), 0); }},
      {"LOCAL.N$$ a hard link to the packet",
       [](const std::string& d) {
         // Both names are then one file: opening LOCAL.N$$ with truncation would empty the packet
         // before it was read.
         ASSERT_EQ(::link((d + "/net/LOCAL.NET").c_str(), (d + "/net/LOCAL.N$$").c_str()), 0);
       }},
      {"LOCAL.N$$ -> ../wwiv.ini",
       [](const std::string& d) { ASSERT_EQ(::symlink("../wwiv.ini", (d + "/net/LOCAL.N$$").c_str()), 0); }},
      {"LOCAL.N$$ -> a file outside the tree",
       [](const std::string& d) {
         // The tree is root_/t, so "/../outside" leads to root_/outside, which tree() doesn't
         // wipe.
         ASSERT_EQ(::symlink((d + "/../outside/victim").c_str(), (d + "/net/LOCAL.N$$").c_str()), 0);
       }},
      {"LOCAL.N$$ -> the packet",
       [](const std::string& d) { ASSERT_EQ(::symlink("LOCAL.NET", (d + "/net/LOCAL.N$$").c_str()), 0); }},
      {"LOCAL.N$$ a dangling link out of the tree",
       [](const std::string& d) {
         // Opening a dangling link to create a file makes the file at the link's target. The check
         // on outside/new-file below looks for just that.
         ASSERT_EQ(::symlink((d + "/../outside/new-file").c_str(), (d + "/net/LOCAL.N$$").c_str()), 0);
       }},
  };
  // A pass that changes records, and one that changes nothing (which used to
  // leave an emptied LOCAL.N$$ standing in for the link's target).
  const std::vector<std::vector<PacketRecord>> packets = {mail(), {post(6, 60, "plain\r\n")}};
  for (const auto& records : packets) {
    const Outcome want = reference(kCopy, records);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (records.size() == 1 ? ", nothing to change" : ", records change"));
      std::filesystem::create_directories(root_ + "/outside");
      // Written again for each case, so that damage done in one doesn't show up as a failure of
      // the next.
      tools::write_file(root_ + "/outside/victim", std::string("victim's bytes"));
      // A file made by an earlier failing case would otherwise fail this one too. Removing a path
      // that isn't there is no error.
      std::filesystem::remove(root_ + "/outside/new-file");
      const std::string dir = tree("t", kCopy, records);
      // Read before planting, because one of the links leads to this very file.
      const Bytes ini = file_in(dir, "wwiv.ini");
      c.plant(dir);
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 0) << r.err;
      // The planted name must not cost the run its result either: packet and check file have to
      // equal those of a run in a clean tree.
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), want.packet);
      EXPECT_EQ(file_in(dir, "net/check.net"), want.check);
      EXPECT_EQ(file_in(dir, "wwiv.ini"), ini);
      EXPECT_EQ(tools::read_text(root_ + "/outside/victim"), "victim's bytes");
      EXPECT_FALSE(is_there(root_ + "/outside/new-file"));
      EXPECT_FALSE(is_there(dir + "/net/LOCAL.N$$"));
      EXPECT_TRUE(is_char_device("/dev/null"));
    }
  }
}

TEST_P(HostileFilesE2E, WhatStandsAtTheHandOffFileIsTakenAwayNeverWrittenInto) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> plant;
  };
  const Case cases[] = {
      {"P-WNETD.NET a hard link to the packet",
       [](const std::string& d) {
         // With one file under both names, writing a message for the handler would overwrite the
         // packet while the pass is still reading it.
         ASSERT_EQ(::link((d + "/net/LOCAL.NET").c_str(), (d + "/net/P-WNETD.NET").c_str()), 0);
       }},
      {"P-WNETD.NET -> a file outside the tree",
       [](const std::string& d) {
         ASSERT_EQ(::symlink((d + "/../outside/victim").c_str(), (d + "/net/P-WNETD.NET").c_str()), 0);
       }},
      {"P-WNETD.NET -> the packet",
       [](const std::string& d) { ASSERT_EQ(::symlink("LOCAL.NET", (d + "/net/P-WNETD.NET").c_str()), 0); }},
  };
  // Several messages for the handler, so that the hand-off happens again and
  // again in the middle of the pass.
  std::vector<PacketRecord> records;
  // Makes 120 records with 40 emails among them, each between a post that stays and one that is
  // deleted, so that a hand-off that harmed the packet would show in the records around it.
  for (int i = 0; i < 40; ++i) {
    records.push_back(post(5, 50, "keep " + std::to_string(i) + "\r\n"));
    records.push_back(email_to_sysop());
    records.push_back(post(13, 1313, "spam " + std::to_string(i) + "\r\n"));
  }
  // The trials run side by side (each spends its time starting handlers),
  // each in a tree of its own beside an outside/ of its own.
  struct Trial {
    std::string what;
    std::string dir;
    const Outcome* want;
  };
  // The order counts: index 0 is labelled copy mode below, and wants has the same order.
  const Lines modes[] = {kCopy, kMarking};
  std::vector<Outcome> wants;
  // The references run one after another, since they share a directory. The list must be complete
  // before a trial points into it: a later push_back could move the elements and leave the
  // pointers dangling. The handler is true, which exits with 0 and so takes the message; the
  // scripts further down exit with 1 to leave it to the run.
  for (const Lines& mode : modes) wants.push_back(reference(with(mode, {"mailto.\"Sysop\"=true"}), records));
  std::vector<Trial> trials;
  for (std::size_t m = 0; m < std::size(modes); ++m) {
    for (const Case& c : cases) {
      // Three cases in two modes give t0 to t5. Each holds a tree and its outside/, so that no
      // trial can touch another's victim file.
      const std::string name = "t" + std::to_string(trials.size());
      std::filesystem::create_directories(root_ + "/" + name + "/outside");
      const std::string dir = tree(name + "/t", with(modes[m], {"mailto.\"Sysop\"=true"}), records);
      tools::write_file(dir + "/../outside/victim", std::string("victim's bytes"));
      c.plant(dir);
      trials.push_back({std::string(c.what) + (m == 0 ? ", copy mode" : ", marking mode"), dir, &wants[m]});
    }
  }
  run_trials_side_by_side(trials.size(), [&](std::size_t i) {
    const Trial& trial = trials[i];
    // Set inside the trial, so that a failure names the case it belongs to although several are
    // under way.
    SCOPED_TRACE(trial.what);
    const CommandResult r = run_in(trial.dir, {"-s0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_in(trial.dir, "net/LOCAL.NET"), trial.want->packet);
    EXPECT_EQ(file_in(trial.dir, "net/check.net"), trial.want->check);
    EXPECT_EQ(tools::read_text(trial.dir + "/../outside/victim"), "victim's bytes");
  });
}

TEST_P(HostileFilesE2E, PaktoolsTemporaryFilesAreMadeAnewNotThroughALink) {
  const std::string dir = tree("t", kCopy, mail());
  // A clean run first, to get a check file with two copies to restore from.
  ASSERT_EQ(run_in(dir, {"-s0"}).status, 0);
  const Bytes packet = file_in(dir, "net/LOCAL.NET");
  const std::vector<Bytes> copies = records_of(file_in(dir, "net/check.net"));
  ASSERT_EQ(copies.size(), 2u);
  // Written through these links, the tool's output would vanish into /dev/null, and renaming the
  // link into place would then turn the packet or check file into a link to the device. The
  // is_symlink checks below are there for that.
  ASSERT_EQ(::symlink("/dev/null", (dir + "/net/PAKTOOL.N$$").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir + "/net/PAKTOOL.C$$").c_str()), 0);
  const CommandResult r = paktool(dir, {"restore", "net/check.net", "1", "--to", "net/LOCAL.NET"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes restored = packet;
  // The tool numbers copies from 1, so "1" on its command line is copies[0] here. A restored copy
  // goes to the end of the packet and out of the check file, which leaves copies[1] alone in it.
  restored.insert(restored.end(), copies[0].begin(), copies[0].end());
  EXPECT_FALSE(is_symlink(dir + "/net/LOCAL.NET"));
  EXPECT_FALSE(is_symlink(dir + "/net/check.net"));
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), restored);
  EXPECT_EQ(file_in(dir, "net/check.net"), copies[1]);
  EXPECT_FALSE(is_there(dir + "/net/PAKTOOL.N$$"));
  EXPECT_FALSE(is_there(dir + "/net/PAKTOOL.C$$"));
  EXPECT_TRUE(is_char_device("/dev/null"));
}

// --- Files the sysop names: regular files, and none of them another ------------

TEST_P(HostileFilesE2E, ACheckFileThatIsNoRegularFileOrAnotherFileOfTheRunKeepsTheMail) {
  struct Case {
    const char* what;
    Lines more;  // profile lines
    std::function<void(const std::string& dir)> plant;
    const char* reason;
    // Set for LOCAL.N$$: marking mode makes no new packet, so there the name clashes with nothing.
    // Cases that leave the field out get false.
    bool copy_mode_only = false;
  };
  auto none = [](const std::string&) {};
  const Case cases[] = {
      {"check.net -> /dev/null",
       {},
       [](const std::string& d) { ASSERT_EQ(::symlink("/dev/null", (d + "/net/check.net").c_str()), 0); },
       "a device, not a regular file"},
      {"check.net a FIFO",
       {},
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/net/check.net").c_str(), 0600), 0); },
       "a FIFO, not a regular file"},
      {"check.net a hard link to the packet",
       {},
       [](const std::string& d) {
         // Copies appended under this name would land in the packet itself, behind the records
         // being read.
         ASSERT_EQ(::link((d + "/net/LOCAL.NET").c_str(), (d + "/net/check.net").c_str()), 0);
       },
       "the same file as the packet"},
      {"check.net a symbolic link to the packet",
       {},
       [](const std::string& d) { ASSERT_EQ(::symlink("LOCAL.NET", (d + "/net/check.net").c_str()), 0); },
       "the same file as the packet"},
      {"outfile=LOCAL.NET", {"outfile=LOCAL.NET"}, none, "the same file as the packet"},
      {"outfile=LOCAL.N$$", {"outfile=LOCAL.N$$"}, none, "the same file as the new packet", true},
      {"outfile=P-WNETD.NET", {"outfile=P-WNETD.NET"}, none, "the same file as the hand-off file"},
  };
  for (const Lines& mode : {kCopy, kMarking}) {
    // What the packet becomes when the posts are not deleted.
    const Outcome kept = reference(without(mode, "13@1313=ALL"), mail());
    for (const Case& c : cases) {
      // Compares with the loop's mode, not with the profile made from it, which has the case's
      // lines added.
      if (c.copy_mode_only && mode != kCopy) continue;
      SCOPED_TRACE(std::string(c.what) + (mode == kCopy ? ", copy mode" : ", marking mode"));
      const std::string dir = tree("t", with(mode, c.more), mail());
      c.plant(dir);
      const CommandResult r = run_in(dir, {"-s0"});
      // A check file that can't be used is no failure of the run: it ends normally and keeps what
      // it couldn't copy.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(r.timed_out);
      // Leaves out one case, the symbolic link to the packet, as long as the link still stands.
      // The /dev/null case is a link too, but its description lacks the word "packet", so it is
      // compared; the hard link is no symlink, so it is compared as well.
      if (!is_symlink(dir + "/net/check.net") || std::string(c.what).find("packet") == std::string::npos) {
        EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), kept.packet) << "the posts stay";
      }
      // One complaint for each of the two 13@1313 posts in mail(), on the error output and, two
      // lines down, in the log.
      EXPECT_EQ(count_of(r.err, "Unable to write check file "), 2u) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(count_of(text_in(dir, "net/pakwash.log"), std::string(c.reason)), 2u);
      EXPECT_TRUE(is_char_device("/dev/null"));
    }
  }
}

TEST_P(HostileFilesE2E, ALogThatIsNoRegularFileOrAnotherFileOfTheRunIsLeftOutAndSaidOnce) {
  struct Case {
    const char* what;
    std::string logfile;
    std::function<void(const std::string& dir)> plant;
    const char* reason;
    // As with the check file: LOCAL.N$$ is a file of the run in copy mode alone.
    bool copy_mode_only = false;
  };
  auto none = [](const std::string&) {};
  const Case cases[] = {
      {"logfile=LOCAL.NET", "LOCAL.NET", none, "the same file as the packet"},
      {"logfile=check.net", "check.net", none, "the same file as the check file"},
      {"logfile=LOCAL.N$$", "LOCAL.N$$", none, "the same file as the new packet", true},
      {"logfile=P-WNETD.NET", "P-WNETD.NET", none, "the same file as the hand-off file"},
      {"a FIFO with no reader at the log", "pakwash.log",
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/net/pakwash.log").c_str(), 0600), 0); },
       "a FIFO, not a regular file"},
      {"the log -> /dev/null", "pakwash.log",
       [](const std::string& d) { ASSERT_EQ(::symlink("/dev/null", (d + "/net/pakwash.log").c_str()), 0); },
       "a device, not a regular file"},
      {"the log a hard link to the check file", "pakwash.log",
       [](const std::string& d) {
         // The earlier copy gives the hard link a file to share, and shows that the run adds to
         // the file and doesn't start it afresh.
         tools::write_file(d + "/net/check.net", tools::encode_record(post(1, 1, "an earlier copy\r\n")));
         ASSERT_EQ(::link((d + "/net/check.net").c_str(), (d + "/net/pakwash.log").c_str()), 0);
       },
       "the same file as the check file"},
  };
  for (const Lines& mode : {kCopy, kMarking}) {
    // The wanted result is that of a run with no log at all, since a refused log must change
    // nothing else.
    const Outcome want = reference(without(mode, "logfile=pakwash.log"), mail());
    for (const Case& c : cases) {
      if (c.copy_mode_only && mode != kCopy) continue;
      SCOPED_TRACE(std::string(c.what) + (mode == kCopy ? ", copy mode" : ", marking mode"));
      // The usual logfile line is taken out before the case's own goes in, so that the profile
      // holds one logfile line and no question of which one counts.
      const std::string dir = tree("t", with(without(mode, "logfile=pakwash.log"), {"logfile=" + c.logfile}), mail());
      c.plant(dir);
      // Read after planting, as the last case puts a copy into the file.
      const Bytes earlier = file_in(dir, "net/check.net");
      const CommandResult r = run_in(dir, {"-s0"});
      EXPECT_EQ(r.status, 0) << r.err;
      // Opening a FIFO for writing blocks until a reader comes, and here none does, so a plain
      // open would sit there until the timeout.
      EXPECT_FALSE(r.timed_out) << "a FIFO must never hang the run";
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), want.packet);
      // What was there before, then this run's copies in order. One log line written into the file
      // through its other name would break the match.
      Bytes check = earlier;
      check.insert(check.end(), want.check.begin(), want.check.end());
      EXPECT_EQ(file_in(dir, "net/check.net"), check) << "the check file holds its copies and nothing else";
      // Said once for the whole run, unlike the check file's complaint, which comes with each
      // message that needs a copy.
      EXPECT_EQ(count_of(r.err, "Unable to open logfile net/" + c.logfile + ": " + c.reason), 1u) << r.err;
      EXPECT_TRUE(is_char_device("/dev/null"));
    }
  }
}

TEST_P(HostileFilesE2E, AProfileThatIsNoRegularFileEndsTheRunAtStartUpWritingNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"wwiv.ini -> /dev/zero",
       [](const std::string& d) {
         // symlink and mkfifo fail on a name that exists, so the real profile has to go first.
         std::filesystem::remove(d + "/wwiv.ini");
         ASSERT_EQ(::symlink("/dev/zero", (d + "/wwiv.ini").c_str()), 0);
       },
       "a device, not a regular file"},
      {"wwiv.ini a FIFO",
       [](const std::string& d) {
         std::filesystem::remove(d + "/wwiv.ini");
         ASSERT_EQ(::mkfifo((d + "/wwiv.ini").c_str(), 0600), 0);
       },
       "a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tree("t", kCopy, mail());
    const Bytes packet = file_in(dir, "net/LOCAL.NET");
    c.plant(dir);
    // Reading /dev/zero to its end would take all the memory there is: a
    // limit keeps such a fault from taking the machine with it (not under
    // the sanitizers, whose shadow memory needs the address space).
    CommandOptions limited;
    // The limit is 2 GiB: plenty for a normal run, and soon reached by one that reads without end.
    if (!kSanitized) limited.address_space_limit = 2ul << 30;
    const CommandResult r = run_in(dir, {"-s0"}, limited);
    // Status 1 stands for a refusal before the pass begins; a pass that breaks off midway gives 3
    // in the tests below.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("wwiv.ini: " + std::string(c.reason) + " - aborting."), std::string::npos) << r.err;
    // The profile is refused before any other file is touched: the packet is as it was, and no
    // check file, new packet or log has been made.
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), packet);
    EXPECT_FALSE(is_there(dir + "/net/check.net"));
    EXPECT_FALSE(is_there(dir + "/net/LOCAL.N$$"));
    EXPECT_FALSE(is_there(dir + "/net/pakwash.log"));
  }
}

// Here the fault lies with the packet named by -f, so there is nothing to wash and the run ends
// with 1, where a bad check file or log lets it go on. A packet that bears the name of a file the
// run makes would be overwritten or removed by its own run.
TEST_P(HostileFilesE2E, APacketThatIsNoRegularFileOrNamedLikeARunFileIsAFailedOpen) {
  struct Case {
    const char* what;
    Lines args;
    std::function<void(const std::string& dir)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO as the packet",
       {"-fnet/FIFO.NET"},
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/net/FIFO.NET").c_str(), 0600), 0); },
       "a FIFO, not a regular file"},
      {"/dev/null as the packet", {"-f/dev/null"}, [](const std::string&) {}, "a device, not a regular file"},
      {"the packet named LOCAL.N$$",
       {"-fnet/LOCAL.N$$"},
       [](const std::string& d) { std::filesystem::copy_file(d + "/net/LOCAL.NET", d + "/net/LOCAL.N$$"); },
       "the same file as the new packet"},
      {"the packet named P-WNETD.NET",
       {"-fnet/P-WNETD.NET"},
       [](const std::string& d) { std::filesystem::copy_file(d + "/net/LOCAL.NET", d + "/net/P-WNETD.NET"); },
       "the same file as the hand-off file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tree("t", kCopy, mail());
    c.plant(dir);
    // Read after planting, so that in the last two cases they hold the packet itself; the checks
    // below then show that the refused run left it alone.
    const Bytes local_nss = file_in(dir, "net/LOCAL.N$$");
    const Bytes hand_off = file_in(dir, "net/P-WNETD.NET");
    Lines args = c.args;
    args.push_back("-s0");
    const CommandResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(file_in(dir, "net/LOCAL.N$$"), local_nss);
    EXPECT_EQ(file_in(dir, "net/P-WNETD.NET"), hand_off);
    EXPECT_FALSE(is_there(dir + "/net/check.net"));
    EXPECT_TRUE(is_char_device("/dev/null"));
  }
}

// --- The check file: shared, emptied meanwhile, torn, taken back ---------------

TEST_P(HostileFilesE2E, TwoNetworksSharingOneCheckFileInterleaveWholeRecords) {
  tools::TrafficStream one(3), two(4);
  std::vector<PacketRecord> first, second;
  for (int i = 0; i < 300; ++i) {
    // Every third record is spam, at i = 0, 3, ... 297 in one packet and 1, 4, ... 298 in the
    // other. That is 100 each, so well over the 150 copies asked for below, and the offset keeps
    // the two from falling on the same index.
    first.push_back(i % 3 == 0 ? post(13, 1313, "spam one " + std::to_string(i) + "\r\n") : one.next());
    second.push_back(i % 3 == 1 ? post(13, 1313, "spam two " + std::to_string(i) + "\r\n") : two.next());
  }
  for (const Lines& mode : {kCopy, kMarking}) {
    SCOPED_TRACE(mode == kCopy ? "copy mode" : "marking mode");
    // The path starts from each network's own directory, so net/ and net1/ both arrive at the one
    // check.net in the tree's root.
    const Lines ini = with(mode, {"outfile=../check.net"});
    // Each network alone, for the packets and the copies they make.
    const std::string alone = tree("alone", ini, first, second);
    ASSERT_EQ(run_in(alone, {"-s0"}).status, 0);
    ASSERT_EQ(run_in(alone, {"-s0", ".1"}).status, 0);
    std::vector<Bytes> want = records_of(file_in(alone, "check.net"));
    ASSERT_GT(want.size(), 150u);

    const std::string dir = tree("shared", ini, first, second);
    CommandResult a, b;
    // Paced, so that both passes run at once.
    std::thread run_a([&] { a = run_in(dir, {"-s1"}); });
    // The two can work at the same time because each locks its own packet's directory. The check
    // file is the one thing they share.
    std::thread run_b([&] { b = run_in(dir, {"-s1", ".1"}); });
    // Both threads must be joined before a and b are read, as each thread writes one of them.
    run_a.join();
    run_b.join();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), file_in(alone, "net/LOCAL.NET"));
    EXPECT_EQ(file_in(dir, "net1/LOCAL.NET"), file_in(alone, "net1/LOCAL.NET"));
    const Bytes check = file_in(dir, "check.net");
    EXPECT_EQ(whole_length(check), check.size()) << "check.net is no longer a sequence of whole records";
    std::vector<Bytes> got = records_of(check);
    // How the two runs' copies interleave depends on timing, so they are compared as sorted lists.
    // Sorting keeps duplicates, so a copy written twice still fails the comparison.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "every copy of both runs is there once";
  }
}

TEST_P(HostileFilesE2E, ACheckFileEmptiedByAnotherProgramGetsTheNextCopyAtItsNewEnd) {
  // The handler is the other program: it empties the check file in the
  // middle of the pass and leaves the message to the run. The early spam's
  // copy went with it: the run fails before anything leaves the packet
  // (copy mode takes its later copy back out; marking mode leaves it, and
  // writes no mark).
  std::filesystem::create_directories(root_ + "/bin");
  const std::string script = root_ + "/bin/empty-check";
  // The redirection cuts the file to nothing, and exit 1 declines the message. The path is
  // relative because the handler works in the tree's directory.
  tools::write_file(script, std::string("#!/bin/sh\n: > net/check.net\nexit 1\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const PacketRecord later = post(13, 1313, "later spam\r\n");
  // The order makes the case: the first copy is written, the email starts the handler that wipes
  // it, and the last post needs a copy after that.
  const std::vector<PacketRecord> records = {post(13, 1313, "early spam " + std::string(60, 'e') + "\r\n"),
                                             email_to_sysop(), later};
  for (const Lines& mode : {kCopy, kMarking}) {
    SCOPED_TRACE(mode == kCopy ? "copy mode" : "marking mode");
    const std::string dir = tree("t", with(mode, {"mailto.\"Sysop\"=empty-check"}), records);
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    // Put in front of the inherited PATH, so that the profile can name the script without a
    // directory while the shell's own commands are still found.
    options.set_env["PATH"] = root_ + "/bin:" + (inherited ? inherited : "/usr/bin:/bin");
    const CommandResult r = run_in(dir, {"-s0"}, options);
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Unable to write check file net/check.net: another program cut copies of this run off it"),
              std::string::npos)
        << r.err;
    // Both spam posts must still be in the packet, since the first one's copy is gone and deleting
    // it would lose it for good.
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
    // Writing on at the old offset after the file was emptied would leave a gap that reads as zero
    // bytes. In marking mode the later copy must therefore be the whole file, starting at byte 0.
    EXPECT_EQ(file_in(dir, "net/check.net"), mode == kCopy ? Bytes{} : tools::encode_record(later))
        << "no zero bytes before the copy";
  }
}

// The run keeps the check file's lock from one copy to the next, but lets
// go of it before a handler runs: another network's run that shares the
// file must not wait for this run's handler.
TEST_P(HostileFilesE2E, AHandlerRunsWithTheCheckFilesLockFree) {
  if (access("/usr/bin/flock", X_OK) != 0 && access("/bin/flock", X_OK) != 0) {
    GTEST_SKIP() << "flock(1) is not installed: the handler tries the lock with it";
  }
  std::filesystem::create_directories(root_ + "/bin");
  const std::string script = root_ + "/bin/try-lock";
  // With -n, flock gives up at once, so a held lock is reported and not waited for. It opens the
  // file anew, and flock treats separate opens as rivals, so it would fail even though the run is
  // the handler's own parent.
  tools::write_file(script, std::string("#!/bin/sh\n"
                                        "if flock -n net/check.net true; then echo free > lock-state; "
                                        "else echo held > lock-state; fi\nexit 1\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  // The spam before the email makes the run take the lock before the handler starts; without it
  // the lock would be free anyway and the test would show nothing. The spam after it needs the
  // lock a second time.
  const std::vector<PacketRecord> records = {post(13, 1313, "early spam\r\n"), email_to_sysop(),
                                             post(13, 1313, "later spam\r\n")};
  for (const Lines& mode : {kCopy, kMarking}) {
    SCOPED_TRACE(mode == kCopy ? "copy mode" : "marking mode");
    const std::string dir = tree("t", with(mode, {"mailto.\"Sysop\"=try-lock"}), records);
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = root_ + "/bin:" + (inherited ? inherited : "/usr/bin:/bin");
    const CommandResult r = run_in(dir, {"-s0"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_in(dir, "lock-state"), Bytes({'f', 'r', 'e', 'e', '\n'}))
        << "the handler ran while the run held the lock";
    // Letting go of the lock midway must not cost a copy: the one before the handler and the one
    // after it are both there.
    EXPECT_EQ(records_of(file_in(dir, "net/check.net")).size(), 2u);
  }
}

TEST_P(HostileFilesE2E, PaktoolNamesAndRefusesATornCopy) {
  const PacketRecord whole = post(13, 1313, "whole\r\n");
  Bytes torn = tools::encode_record(post(13, 1313, std::string(20000, 'x') + "\r\n"));
  // The text alone is 20002 bytes, so a cut at 8192 falls inside it: the header promises more than
  // the file holds.
  torn.resize(8192);
  const std::string dir = tree("t", kCopy, mail());
  Bytes check = tools::encode_record(whole);
  // The torn record comes second, behind a whole one, so the tool has to step over the first to
  // reach it, and the restore below asks for copy 2.
  check.insert(check.end(), torn.begin(), torn.end());
  tools::write_file(dir + "/net/check.net", check);

  const CommandResult dump = paktool(dir, {"dump", "net/check.net"});
  EXPECT_NE(dump.out.find("cut short"), std::string::npos) << dump.out << dump.err;
  const CommandResult restore = paktool(dir, {"restore", "net/check.net", "2", "--to", "net/NEW.NET"});
  EXPECT_EQ(restore.status, 2) << restore.err;
  EXPECT_NE(restore.err.find("cut short"), std::string::npos) << restore.err;
  // The target must not even be created, and the check file keeps its torn tail as it was.
  EXPECT_FALSE(is_there(dir + "/net/NEW.NET"));
  EXPECT_EQ(file_in(dir, "net/check.net"), check);
}

TEST_P(HostileFilesE2E, AFailedCopyModeRunTakesItsCopiesBackSoThatARetryCopiesEachOnce) {
  // Many small posts to delete, and kept posts with ANSI large enough that
  // LOCAL.N$$ runs into the file-size limit while the copies don't.
  std::vector<PacketRecord> records;
  // The kept posts come to more than 120,000 bytes, so at 64 KiB the new packet has room for about
  // 21 of the 40. Spam and kept posts alternate, so copies have already been made when the limit
  // is hit.
  for (int i = 0; i < 40; ++i) {
    records.push_back(post(13, 1313, "spam " + std::to_string(i) + "\r\n"));
    records.push_back(post(5, 50, "\x1b[1m" + std::string(3000, 'k') + "\r\n"));
  }
  const Outcome want = reference(kCopy, records);
  const Bytes earlier = tools::encode_record(post(1, 1, "an earlier run's copy\r\n"));
  Bytes want_check = earlier;
  want_check.insert(want_check.end(), want.check.begin(), want.check.end());
  // Guards the set-up: the file-size limit holds for each file separately, so the check file must
  // stay well below it, or the run might fail there and not at LOCAL.N$$.
  ASSERT_LT(want_check.size(), 32u * 1024);

  const std::string dir = tree("t", kCopy, records);
  tools::write_file(dir + "/net/check.net", earlier);
  const Bytes packet = file_in(dir, "net/LOCAL.NET");
  CommandOptions limited;
  limited.file_size_limit = 64 * 1024;
  const CommandResult failed = run_in(dir, {"-s0"}, limited);
  ASSERT_EQ(failed.status, 3) << failed.err;
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), packet);
  // Taken back to the earlier run's copy and no further. Copies left in would be made again by the
  // retry and stand there twice.
  EXPECT_EQ(file_in(dir, "net/check.net"), earlier) << "the failed run's copies are taken out again";

  // The same tree without the limit, so the retry starts from what the failed run left behind.
  const CommandResult retry = run_in(dir, {"-s0"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), want.packet);
  EXPECT_EQ(file_in(dir, "net/check.net"), want_check) << "each message copied once";
}

// --- The packet as a link, and the lock's scope ---------------------------------

TEST_P(HostileFilesE2E, APacketGivenAsALinkIsWashedWhereItPointsAndTheLinkStays) {
  for (const Lines& mode : {kCopy, kMarking}) {
    SCOPED_TRACE(mode == kCopy ? "copy mode" : "marking mode");
    const Outcome want = reference(mode, mail());
    const std::string dir = tree("t", mode, mail());
    std::filesystem::create_directories(dir + "/spool");
    std::filesystem::rename(dir + "/net/LOCAL.NET", dir + "/spool/S1.NET");
    // A link's relative target is read from the directory the link is in, here net/, so "../spool"
    // is the tree's spool/.
    ASSERT_EQ(::symlink("../spool/S1.NET", (dir + "/net/LOCAL.NET").c_str()), 0);
    const CommandResult r = run_in(dir, {"-s0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Renaming the new packet onto the name given would replace the link with a regular file and
    // leave spool/S1.NET unwashed.
    EXPECT_TRUE(is_symlink(dir + "/net/LOCAL.NET"));
    EXPECT_EQ(file_in(dir, "spool/S1.NET"), want.packet);
    // The check file stays with the network's directory; it doesn't follow the packet into spool/.
    EXPECT_EQ(file_in(dir, "net/check.net"), want.check);
    // The temporary file must be gone wherever it was made, beside the link or beside the real
    // packet.
    EXPECT_FALSE(is_there(dir + "/net/LOCAL.N$$"));
    EXPECT_FALSE(is_there(dir + "/spool/LOCAL.N$$"));
    EXPECT_NE(text_in(dir, "net/pakwash.log").find("spool/S1.NET"), std::string::npos) << "the log names the real file";
  }
}

// A descriptor of the directory, flocked the way a run locks it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& directory) : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {
    // LOCK_NB keeps the test from waiting if someone else has the lock. A failed open or lock
    // leaves held_ false, which the test must check: without the lock, a refusal would prove
    // nothing.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    // Closing the descriptor gives up the lock, so the lock lasts as long as the object's scope.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, and the first close would already drop
  // the lock.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST_P(HostileFilesE2E, TheLockIsTheRealPacketsDirectorysForEveryWayOfNamingIt) {
  const std::string dir = tree("t", kCopy, mail(), {post(6, 60, "other network\r\n")});
  // Has to come before the lock is taken, or this run would be refused too.
  ASSERT_EQ(run_in(dir, {"-s0"}).status, 0);  // a check file to restore from
  const Bytes packet = file_in(dir, "net/LOCAL.NET");
  const Bytes check = file_in(dir, "net/check.net");
  ASSERT_FALSE(check.empty());
  std::filesystem::remove(dir + "/net1/LOCAL.NET");
  // Leads from net1/ to the packet in net/. A run that locked the directory it was given, or its
  // own network's, would lock net1/ and miss the lock held on net/.
  ASSERT_EQ(::symlink("../net/LOCAL.NET", (dir + "/net1/LINKED.NET").c_str()), 0);
  {
    // The braces end the lock's life: the restore after them has to find the directory free.
    HeldLock lock(dir + "/net");
    ASSERT_TRUE(lock.held());
    struct Case {
      const char* what;
      Lines args;
    } cases[] = {
        {"another network's run with -f into net/", {"-s0", ".1", "-fnet/LOCAL.NET"}},
        {"another network's run on a link into net/", {"-s0", ".1", "-fnet1/LINKED.NET"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const CommandResult r = run_in(dir, c.args);
      // A busy directory has a status of its own, apart from the 1 of a refused file and the 3 of
      // a broken-off pass, so a caller can tell that trying again later may help.
      EXPECT_EQ(r.status, 75) << r.err;
      // The real packet's directory, however the run named it.
      EXPECT_NE(r.err.find("Another run of PAKWASH is working in "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("net/ - aborting."), std::string::npos) << r.err;
    }
    // The tool heeds the same lock, though it reports a refusal with its own status 2.
    const CommandResult restore = paktool(dir, {"restore", "net/check.net", "1", "--to", "net1/LINKED.NET"});
    EXPECT_EQ(restore.status, 2) << restore.err;
    EXPECT_NE(restore.err.find("working in"), std::string::npos) << restore.err;
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), packet);
    EXPECT_EQ(file_in(dir, "net/check.net"), check);
    EXPECT_TRUE(is_symlink(dir + "/net1/LINKED.NET"));
  }
  // Once the lock is gone the restore goes through the link into the packet.
  const CommandResult restore = paktool(dir, {"restore", "net/check.net", "1", "--to", "net1/LINKED.NET"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_TRUE(is_symlink(dir + "/net1/LINKED.NET"));
  // The link still stands and the real packet has grown by exactly the first copy, so the restore
  // wrote to the target and not over the link.
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET").size(), packet.size() + records_of(check).front().size());
}

// A run as another user, in a network directory it may write but not read
// (mode 733), can't take the lock: it refuses rather than run unguarded.
// Only a privileged test run can start the program as another user.
TEST_P(HostileFilesE2E, ARunThatCantTakeTheLockRefusesAndWritesNothing) {
  // Root is needed to change to another user, and the modes set below wouldn't hold root back.
  if (::geteuid() != 0 || !on_path("setpriv")) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string dir = tree("t", kCopy, mail());
  // The other user has to get through each directory above the packet, so that nothing but the
  // lock can stop the run.
  for (const std::string& p : {root_, dir, dir + "/data"}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  // Makes the packet itself readable and writable for everyone, so the refusal can't come from
  // opening it.
  ASSERT_EQ(::chmod((dir + "/net/LOCAL.NET").c_str(), 0666), 0);
  // For others this is write and search without read: files can be made there, but the directory
  // can't be opened for reading, which taking its lock requires.
  ASSERT_EQ(::chmod((dir + "/net").c_str(), 0733), 0);
  const Bytes packet = file_in(dir, "net/LOCAL.NET");
  CommandOptions options;
  options.directory = dir;
  options.unset_env.push_back("WWIV_NET");
  // Built by hand because run_in() puts the executable first, and here setpriv has to come before
  // it.
  const CommandResult r = run_command(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", GetParam().executable, "-s0", "-fnet/LOCAL.NET"},
      options);
  // Put back before the checks, as an ASSERT that fails returns at once and would leave the
  // directory with the odd mode.
  ASSERT_EQ(::chmod((dir + "/net").c_str(), 0755), 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Unable to lock net/: Permission denied - aborting."), std::string::npos) << r.err;
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), packet);
  EXPECT_FALSE(is_there(dir + "/net/LOCAL.N$$"));
  EXPECT_FALSE(is_there(dir + "/net/check.net"));
  EXPECT_FALSE(is_there(dir + "/net/pakwash.log"));
}

// --- The log and the counters say what the packet holds -------------------------

TEST_P(HostileFilesE2E, ACondemnedMessageWhoseCopyCantBeWrittenIsNotLoggedAsStripped) {
  // Has both something to strip and the text that condemns it, so the run has two reasons to
  // change the message. As its copy can't be written, neither change may reach the packet.
  const PacketRecord offer = post(5, 50, "Hi \x1b[1mthere\x1b[0m\x07, for sale: a modem\r\n");
  const std::string dir =
      tree("t", {"version=2.14", "strip=ansi bell", "TEXT.\"for sale\":d=ALL", "logfile=pakwash.log", "outfile=sub"},
           {offer, post(6, 60, "plain\r\n")});
  // A directory can't be opened for writing, so outfile=sub fails for each copy. It is made after
  // tree(), which starts from an empty directory.
  std::filesystem::create_directories(dir + "/net/sub");  // the check file can't be opened
  // The other post has nothing to strip or delete, so the packet as a whole must come out byte for
  // byte the same.
  const Bytes packet = file_in(dir, "net/LOCAL.NET");
  const CommandResult r = run_in(dir, {"-s0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), packet) << "the message stays as it was, its ESC sequence too";
  const std::string log = text_in(dir, "net/pakwash.log");
  EXPECT_NE(log.find("Unable to write check file net/sub"), std::string::npos) << log;
  // Not one "From " may be in the log, and the totals below must count no deletion: the log has to
  // agree with a packet in which nothing changed.
  EXPECT_EQ(log.find("From "), std::string::npos) << log;
  EXPECT_NE(log.find("Deleted   0 msgs (       0b)      ans=0        tag=0        path=0"), std::string::npos) << log;
}

// Runs each test above once for every entry of kBuilds; build_name tells the builds apart in the
// test names.
INSTANTIATE_TEST_SUITE_P(Builds, HostileFilesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
