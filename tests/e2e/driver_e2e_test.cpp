// The driver end to end: both executables run in temporary BBS trees; the
// packet, the profile and the log are compared byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <regex>

#include "support/inifile.h"
#include "tests/e2e/bbs_fixture.h"

namespace pakwash::testing {
namespace {

using tools::PacketRecord;
using tools::TreeOptions;
using Lines = std::vector<std::string>;

const std::string kUsage =
    "\rUsage:   PAKWASH [-p#] [.##] [[-f]FILENAME] \n"
    "\t\t(square brackets = optional args, don't type the '[' ']'\n\n"
    "-p#         (#=digit) profile in wwiv.ini to use, default is 1\n"
    "-fFILENAME  Filename of *.NET file - default <netdir>/LOCAL.NET\n"
    ".##         (##=digits) Number of network {0,1,...}\n\n"
    "\t\tWWIV.INI lines for deleting messages:\n"
    "user@example.com= typelist\t\t\t\"username\"@sys.net= typelist\n"
    " (asterisks are wildcards: 1@*.WWIVNet  *@12345.WWIVLink\n"
    "allusers= typelist   (delete this type msg from ANYONE)\n"
    "\tExceptions to allusers:  gooduser= u@s.n u@s.n...\n"
    "Typelist is:  main main/minor[.net] ... (alpha subtypes OK)\n\n"
    "\t\tOther WWIV.INI lines:\n"
    "strip=[ansi] [tag] [bell] [path]\t\tnostrip=typelist\n"
    "logfile=filename.log\toutfile=filename.net\n";
// --help and -h: the usage text, then the options added since.
const std::string kHelp = kUsage +
                          "\n\t\tOptions added since:\n"
                          "-p#         # may have more digits: -p12 uses the section [pakwash-12]\n"
                          "-s#         (#=0...400) milliseconds to wait after each record\n"
                          "-q, --quiet    print nothing unless something went wrong (for cron)\n"
                          "-V, --version  print the version and the build's record layout\n"
                          "-h, --help     this text (status 0); -? prints the text above (status 255)\n";

// The text starts with an empty line, which sets the section off from whatever precedes it, be it
// the banner of a new profile or the sections of an existing one. The array of default lines ends
// with a null pointer.
std::string default_section(const std::string& name) {
  std::string text = "\r\n[" + name + "]\r\n";
  // The unit tests of the profile hold the default lines to their exact text;
  // here they only have to land in the file as a section.
  for (const char* const* line = default_lines; *line; ++line) text += std::string(*line) + "\r\n";
  return text;
}

// A strip list that isn't empty selects copy mode, where a new packet is written to net/LOCAL.N$$
// and takes the old one's place if anything changed.
const std::string kCopyIni = ini_section("pakwash", {"version=2.14", "strip=tag bell ansi", "logfile=pakwash.log"});
// With nothing to strip and fixwwiv off, the run works in marking mode, on the packet itself and
// without a temporary file.
const std::string kMarkIni = ini_section("pakwash", {"version=2.14", "strip=", "fixwwiv=no", "logfile=pakwash.log"});

// Posts with nothing in them that copy mode strips.
std::vector<PacketRecord> plain_records(std::size_t count) {
  // Sender numbers run from 1 to count, so the records differ from each other in their headers
  // although their texts are equal.
  std::vector<PacketRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(tools::text_record(3, 0, static_cast<std::uint16_t>(1 + i), 1234,
                                         tools::text_body("", "Title", "Joe #1 @1234", "Plain text\r\n")));
  }
  return records;
}

// An empty ini means that the tree gets no wwiv.ini, which the tests of the missing profile rely
// on. An empty record list still gives a net/LOCAL.NET, of zero bytes.
TreeOptions tree(const std::string& ini, std::vector<PacketRecord> records) {
  TreeOptions options;
  options.ini = ini;
  options.records = std::move(records);
  return options;
}

// The line of a packet attempt that failed: the text of the DOS program,
// then the reason and the path as it was tried.
std::string not_found(const std::string& shown, const std::string& tried) {
  return "Unable to open " + shown + ". No such file or directory (" + tried + ")\n";
}
std::string not_found(const std::string& path) { return not_found(path, path); }

// Adds nothing to the fixture; it gives this suite a name of its own, to which the builds are
// attached at the end.
class DriverE2E : public BbsTest {};

// -? keeps the DOS program's text and status; --help, as every GNU tool's,
// adds the options that came since and is no error.
TEST_P(DriverE2E, UsageTextGoesToStandardOutputAndOpensNoProfile) {
  make_tree(tree("", {}));
  struct Case {
    const char* option;
    int status;
    const std::string& out;
  } cases[] = {{"-?", 255, kUsage}, {"-h", 0, kHelp}, {"-H", 0, kHelp}, {"--help", 0, kHelp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const CommandResult run_output = run({"-s5", c.option, "-p3"});
    EXPECT_EQ(run_output.status, c.status);
    EXPECT_EQ(run_output.out, c.out);
    EXPECT_EQ(run_output.err, "");
  }
  EXPECT_FALSE(exists("wwiv.ini"));
}

// -p takes a number of any length, as the help says.
TEST_P(DriverE2E, AProfileNumberOfTwoDigitsPicksItsSection) {
  make_tree(tree(ini_section("pakwash-12", {"version=2.14", "strip=", "fixwwiv=no", "logfile=twelve.log"}),
                 tools::sample_records(3)));
  const CommandResult r = run({"-p12", "-s0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("net/twelve.log"));
}

TEST_P(DriverE2E, UnknownOptionIsReportedAndTheRunGoesOn) {
  make_tree(tree(kCopyIni, tools::sample_records(5)));
  // The second option shows that the message repeats the argument as typed, with its case and
  // digits.
  const CommandResult r = run({"-x", "-Y7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Unknown parameter -x\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unknown parameter -Y7\n"), std::string::npos) << r.err;
  // The run time is reported at the end of a pass, so finding it shows that the packet was
  // processed after the complaints.
  EXPECT_NE(r.err.find("Run Time: "), std::string::npos) << r.err;
}

// None of these may wash the live packet: each one ends before the profile,
// the packet or the log is opened.
TEST_P(DriverE2E, HelpVersionAndUnknownLongOptionsTouchNothing) {
  make_tree(tree(ini_section("pakwash", {"version=2.10", "strip=tag bell ansi", "logfile=pakwash.log"}),
                 tools::sample_records(6)));
  tools::write_file(path("net/pakwash.log"), std::string("old log\r\n"));
  // Times well in the past, so that any rewrite would show.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* file : {"net/LOCAL.NET", "net/pakwash.log", "wwiv.ini"})
    ASSERT_EQ(utimensat(AT_FDCWD, path(file).c_str(), old_times, 0), 0);
  const auto packet = bytes("net/LOCAL.NET");
  const auto ini = bytes("wwiv.ini");
  const std::string version =
      std::string("PAKWASH 2.14 (") + (GetParam().os2_records ? "OS/2" : "DOS") + " record layout)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, kHelp, ""},
      {{"-h"}, 0, kHelp, ""},
      {{"-?"}, 255, kUsage, ""},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"-q", "--version"}, 0, version, ""},
      {{"--bogus"}, 255, kUsage, "Unknown option --bogus\n"},
      {{"-s0", "--quiet", "--hlep", "LOCAL.NET"}, 255, kUsage, "Unknown option --hlep\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(bytes("net/LOCAL.NET"), packet);
    EXPECT_EQ(bytes("wwiv.ini"), ini);
    EXPECT_EQ(text("net/pakwash.log"), "old log\r\n");
    for (const char* file : {"net/LOCAL.NET", "net/pakwash.log", "wwiv.ini"}) {
      struct stat now;
      ASSERT_EQ(stat(path(file).c_str(), &now), 0);
      EXPECT_EQ(now.st_mtime, 1000000000) << file;
    }
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
  }
}

// A packet named by its absolute path is that file, with the case of every
// directory kept; it is not put behind the network directory.
TEST_P(DriverE2E, AbsolutePacketPathsAndUpperCaseDirectoriesAreOpenedAsGiven) {
  auto records = plain_records(3);
  records[1].body = tools::text_body("", "Title", "Joe #1 @1234", "\x1b[1mPlain text\r\n");
  const auto packet = tools::encode_packet(records);
  auto stripped = records;
  stripped[1].body = tools::text_body("", "Title", "Joe #1 @1234", "Plain text\r\n");
  const auto washed = tools::encode_packet(stripped);
  make_tree(tree(kCopyIni, plain_records(2)));
  const auto untouched = bytes("net/LOCAL.NET");
  std::filesystem::create_directories(path("Spool/In"));
  struct Case {
    std::string argument;  // the packet as the command line names it
    std::string file;      // relative to the tree: where it really is
  } cases[] = {
      {"-f" + path("Spool/In/LOCAL.NET"), "Spool/In/LOCAL.NET"},
      {path("Spool/In/LOCAL.NET"), "Spool/In/LOCAL.NET"},
      {path("Spool/In/Mixed.Net"), "Spool/In/Mixed.Net"},
      {"-fSpool/In/LOCAL.NET", "Spool/In/LOCAL.NET"},
      // Not there as given: the file name alone is lower-cased, then matched
      // without regard to case; the directories keep theirs.
      {path("Spool/In/OTHER"), "Spool/In/other.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    tools::write_file(path(c.file), packet);
    const CommandResult r = run({c.argument});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(c.file), washed);
    EXPECT_EQ(bytes("net/LOCAL.NET"), untouched) << "the default packet must not be washed";
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
    std::filesystem::remove(path(c.file));
  }
  // An absolute name that names nothing: its own two attempts, none behind
  // the network directory, and status 1.
  const CommandResult missing = run({path("Spool/In/NONE")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, not_found(path("Spool/In/none")) + not_found(path("Spool/In/none.net")));
}

// For cron: a clean run says nothing on either stream; the log keeps every
// line. What went wrong is still said.
TEST_P(DriverE2E, QuietIsSilentOnSuccessAndLoudOnAFailure) {
  const Lines lines = {"version=2.10", "strip=tag bell ansi", "logfile=pakwash.log", "13@1313=ALL",
                       "mailto.\"Sysop\"=true"};
  std::vector<PacketRecord> records = plain_records(4);
  records.push_back(tools::text_record(3, 0, 13, 1313, tools::text_body("", "Spam", "Spammer #13", "Buy!\r\n")));
  records.push_back(tools::text_record(7, 0, 22, 222, tools::text_body("Sysop", "Title", "Joe #22 @222", "Hi\r\n")));
  for (const char* option : {"--quiet", "-q", "-Q"}) {
    SCOPED_TRACE(option);
    make_tree(tree(ini_section("pakwash", lines), records));
    const CommandResult r = run({"-x", option, "-s1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string log = text("net/pakwash.log");
    EXPECT_NE(log.find("Kilt    13@1313  type     3/0     len="), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted   1 msgs"), std::string::npos) << log;
    EXPECT_NE(text("wwiv.ini").find("version=2.14"), std::string::npos) << "the upgrade is made, quietly";
  }
  // A packet that can't be opened: the attempts on the way are the usual
  // search and say nothing; the last one ends the run and says so.
  const CommandResult missing = run({"-q", "NOTHING"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, not_found("net/nothing.net"));
  // A log that can't be opened, a check file that can't be written (the
  // message stays), and a handler that can't be started.
  make_tree(tree(ini_section("pakwash", {"version=2.14", "strip=tag", "logfile=nodir/x.log", "13@1313=ALL",
                                         "outfile=nodir/check.net", "mailto.\"Sysop\"=no-such-handler-program"}),
                 records));
  const CommandResult broken = run({"--quiet"});
  EXPECT_EQ(broken.status, 0) << broken.err;
  EXPECT_EQ(broken.out, "") << "no \"found. Executing:\" line";
  EXPECT_EQ(broken.err,
            "Unable to open logfile net/nodir/x.log: No such file or directory (net/nodir/x.log)\n"
            "Unable to write check file net/nodir/check.net: No such file or directory\n"
            "Spawn of 'no-such-handler-program' failed: Path or file name not found\n");
}

TEST_P(DriverE2E, PacketAttemptsAreMadeInOrderThenStatus1) {
  make_tree(tree(kCopyIni, {}));
  struct Case {
    const char* argument;
    std::string expected;
  } cases[] = {
      {"TEST", not_found("net/test") + not_found("test") + not_found("test.net") + not_found("net/test.net")},
      {"-fX.NET", not_found("net/x.net") + not_found("x.net")},
  };
  for (const auto& c : cases) {
    const CommandResult r = run({c.argument});
    EXPECT_EQ(r.status, 1) << c.argument;
    EXPECT_EQ(r.err, c.expected) << c.argument;
  }
}

TEST_P(DriverE2E, PacketFoundUnderOtherNamesAndOtherCase) {
  // One post loses its ANSI sequence, so the new packet really replaces the file.
  auto records = plain_records(3);
  records[1].body = tools::text_body("", "Title", "Joe #1 @1234", "\x1b[1mPlain text\r\n");
  const auto packet = tools::encode_packet(records);
  auto stripped = records;
  stripped[1].body = tools::text_body("", "Title", "Joe #1 @1234", "Plain text\r\n");
  make_tree(tree(kCopyIni, {}));
  // The name alone in the current directory, with ".net" added.
  tools::write_file(path("TEST.NET"), packet);
  const CommandResult r = run({"test"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(not_found("net/test") + not_found("test")), std::string::npos) << r.err;
  EXPECT_EQ(bytes("TEST.NET"), tools::encode_packet(stripped));
  EXPECT_FALSE(exists("test.net")) << "the new packet must take the existing file's name";
  EXPECT_FALSE(exists("net/LOCAL.N$$"));
}

TEST_P(DriverE2E, CompressedPacketIsRefusedWithStatus2AndLeftAlone) {
  make_tree(tree(kCopyIni, {}));
  const std::vector<std::uint8_t> compressed = {0xFE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
  tools::write_file(path("net/LOCAL.NET"), compressed);
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 2);
  // The message gives the lower-cased name that was tried, although the file on disk is LOCAL.NET.
  EXPECT_EQ(r.err, "File net/local.net is compressed - aborting.\n");
  EXPECT_EQ(bytes("net/LOCAL.NET"), compressed);
  EXPECT_FALSE(exists("net/LOCAL.N$$"));
  // The refusal comes before the log is opened, so not even a run line is left behind.
  EXPECT_FALSE(exists("net/pakwash.log"));
}

TEST_P(DriverE2E, TempFileThatCannotBeCreatedEndsWithStatus1) {
  make_tree(tree(kCopyIni, tools::sample_records(4)));
  const auto before = bytes("net/LOCAL.NET");
  ASSERT_EQ(mkdir(path("net/LOCAL.N$$").c_str(), 0755), 0);
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to open temp output file net/LOCAL.N$$. Is a directory (net/LOCAL.N$$)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), before);
}

TEST_P(DriverE2E, SecondRunInTheSameNetworkDirectoryRefusesAndTouchesNothing) {
  make_tree(tree(kCopyIni, tools::sample_records(20)));
  const auto before = bytes("net/LOCAL.NET");
  {
    // Another run holds the network directory, as a running pass does.
    const int held = ::open(path("net").c_str(), O_RDONLY | O_DIRECTORY);
    // An flock needs an open descriptor, and a directory can be opened for reading only, hence
    // O_RDONLY.
    ASSERT_GE(held, 0);
    // An flock belongs to the open file description, so the program, which opens the directory for
    // itself, conflicts with this lock just as with one held by another run of PAKWASH.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const CommandResult r = run({});
    // Under --quiet the refusal is the one line there is.
    const CommandResult quiet = run({"--quiet"});
    ::close(held);
    EXPECT_EQ(r.status, 75) << "EX_TEMPFAIL: try again later";
    EXPECT_NE(r.err.find("Another run of PAKWASH is working in net/ - aborting."), std::string::npos) << r.err;
    EXPECT_EQ(quiet.status, 75);
    // Full equality here, where the run without --quiet is merely searched, because no other line
    // may go with the refusal.
    EXPECT_EQ(quiet.err, "Another run of PAKWASH is working in net/ - aborting.\n");
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(bytes("net/LOCAL.NET"), before);
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
    EXPECT_FALSE(exists("net/pakwash.log")) << "the log belongs to the run that holds the directory";
  }
  // The lock went with its holder: nothing stale is left to remove.
  const CommandResult after = run({});
  // Closing the descriptor released the lock although net/ itself is unchanged, so the next run
  // needs no cleaning up. A lock file could have outlived its owner.
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST_P(DriverE2E, EmptyPacketInCopyModeStaysEmptyAndLogsNoDeletions) {
  make_tree(tree(kCopyIni, {}));
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(bytes("net/LOCAL.NET").empty());
  EXPECT_FALSE(exists("net/LOCAL.N$$"));
  const std::string log = text("net/pakwash.log");
  // The counters are padded to eight places on the right, so the spaces after each 0 are part of
  // the line.
  EXPECT_NE(log.find("Deleted   0 msgs (       0b)      ans=0        tag=0        path=0       \r\n\r\n"),
            std::string::npos)
      << log;
  // A pattern, since the times vary from run to run. With no records the rate must still print as
  // digits and dots; "nan" or "inf" from a division by zero would not match.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("Run Time: [0-9]+ seconds    [0-9.]+ msgs/sec\n"))) << r.err;
}

TEST_P(DriverE2E, MarkingModeWalksEveryRecordAndChangesNothing) {
  make_tree(tree(kMarkIni, tools::sample_records(40)));
  const auto before = bytes("net/LOCAL.NET");
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  // The rules delete nothing in these 40 records, so there is nothing to mark and not one byte may
  // differ.
  EXPECT_EQ(bytes("net/LOCAL.NET"), before);
  EXPECT_FALSE(exists("net/LOCAL.N$$")) << "marking mode writes no new packet";
  EXPECT_NE(r.err.find("Run Time: "), std::string::npos);
}

TEST_P(DriverE2E, CopyModePassThatChangesNothingLeavesThePacketFileAlone) {
  // Posts without tag lines under strip=tag: no byte of any record changes.
  std::vector<tools::PacketRecord> plain;
  // Sixty records with users 1 to 60. They are copied in full before the run can tell that nothing
  // was changed.
  for (std::uint16_t i = 1; i <= 60; ++i)
    plain.push_back(tools::text_record(3, 0, i, 10, tools::text_body("", "Hi", "Joe #1 @10", "plain text\r\n")));
  make_tree(tree(ini_section("pakwash", {"version=2.14", "strip=tag", "fixwwiv=no", "logfile=pakwash.log"}), plain));
  const auto before = bytes("net/LOCAL.NET");
  struct stat old_stat;
  ASSERT_EQ(stat(path("net/LOCAL.NET").c_str(), &old_stat), 0);
  // A second apart, so that any rewrite would show in the modification time.
  timespec old_times[2] = {{old_stat.st_atime - 10, 0}, {old_stat.st_mtime - 10, 0}};
  // Moves the times ten seconds back, more than enough for a write during the run to change the
  // whole-second value compared below.
  ASSERT_EQ(utimensat(AT_FDCWD, path("net/LOCAL.NET").c_str(), old_times, 0), 0);
  // Read again so that old_stat holds the times as the file system stored them, not those from
  // before the change.
  ASSERT_EQ(stat(path("net/LOCAL.NET").c_str(), &old_stat), 0);
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), before);
  EXPECT_FALSE(exists("net/LOCAL.N$$"));
  struct stat new_stat;
  ASSERT_EQ(stat(path("net/LOCAL.NET").c_str(), &new_stat), 0);
  // The two checks catch different things: a new file renamed over the packet would have another
  // inode number, while a write into the same file would keep the number but move the modification
  // time.
  EXPECT_EQ(old_stat.st_ino, new_stat.st_ino) << "the same file";
  EXPECT_EQ(old_stat.st_mtime, new_stat.st_mtime) << "never written";
  // The log reads as a rewrite's would.
  EXPECT_NE(text("net/pakwash.log").find("Deleted   0 msgs (       0b)"), std::string::npos);
}

TEST_P(DriverE2E, LogHasTheRunLineAndTheSummary) {
  make_tree(tree(kCopyIni, plain_records(3)));
  // A line from before the run shows that the log is appended to and not started anew.
  tools::write_file(path("net/pakwash.log"), std::string("earlier run\r\n"));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = text("net/pakwash.log");
  // The day of the month may be padded with a space, as in "Jan  5", so its class allows one. The
  // packet is named by network and lower-cased path.
  const std::regex expected(
      "earlier run\r\n"
      "PAKWASH 2\\.14, file WWIVnet:net/local\\.net, run [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n"
      "Deleted   0 msgs \\(       0b\\)      ans=0        tag=0        path=0       \r\n\r\n");
  // regex_match must cover the whole log, so an extra or repeated line fails as well as a missing
  // one.
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_P(DriverE2E, LogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  make_tree(tree(ini_section("pakwash", {"version=2.14", "logfile=nodir/x.log"}), tools::sample_records(3)));
  const CommandResult r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Unable to open logfile net/nodir/x.log: No such file or directory (net/nodir/x.log)\n"),
            std::string::npos)
      << r.err;
}

TEST_P(DriverE2E, MissingProfileIsCreatedWithBannerAndDefaultLines) {
  make_tree(tree("", tools::sample_records(3)));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ini = text("wwiv.ini");
  const std::regex banner(
      "; wwiv\\.ini created on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}\r\n"
      "; by Brindlemoss's class IniFile 1\\.5\r\n\r\n");
  std::smatch match;
  // match_continuous ties the banner to the first byte of the file. Without it the pattern could
  // match further down, and the substr below would take the wrong remainder.
  ASSERT_TRUE(std::regex_search(ini, match, banner, std::regex_constants::match_continuous)) << ini;
  EXPECT_EQ(ini.substr(match.length()), default_section("pakwash"));
  // The default profile selects copy mode, and a second run finds the section.
  const CommandResult again = run({});
  EXPECT_EQ(again.status, 0);
  // Equal text after the second run shows that the section was found and not added again, and that
  // it was already at the current version.
  EXPECT_EQ(text("wwiv.ini"), ini);
}

TEST_P(DriverE2E, OtherProfilesAreAppendedAsTheirOwnSections) {
  // The text after -p goes into the section name as a number, sign included: -p-2 gives
  // "pakwash--2" with two hyphens. Profile 0 is not the default, which has no suffix at all.
  struct Case {
    const char* option;
    const char* section;
  } cases[] = {{"-p3", "pakwash-3"}, {"-p-2", "pakwash--2"}, {"-p0", "pakwash-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The plain [pakwash] section is already there, so the run must not settle for it when another
    // profile is asked for.
    const std::string original = "; my BBS\r\n[WWIV]\r\nSYSTEMNAME=X\r\n\r\n" + kCopyIni;
    make_tree(tree(original, tools::sample_records(3)));
    const CommandResult r = run({c.option});
    ASSERT_EQ(r.status, 0) << r.err;
    // What was in the file stays in front, byte for byte, and the new section follows at the end.
    EXPECT_EQ(text("wwiv.ini"), original + default_section(c.section));
  }
}

TEST_P(DriverE2E, VersionUpgradeIsWrittenInPlaceAndOtherSectionsStay) {
  const std::string before_section = "; shared by many programs\r\n[WWIV]\r\nSYSTEMNAME=X\r\n\r\n";
  const std::string after_section = "\r\n[OTHER]\r\nkey=value\r\n";
  // The comment line stands right before the version entry, so an upgrade that rebuilt the section
  // from its keys would lose it.
  const std::string section_head = "[pakwash]\r\n; keep this comment\r\n";
  const std::string section_tail = "strip=tag\r\nlogfile=pakwash.log\r\n";
  make_tree(tree(before_section + section_head + "version=2.10\r\n" + section_tail + after_section,
                 tools::sample_records(3)));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Upgrading to version 2.14\n"), std::string::npos) << r.err;
  // The expected text is built from the same pieces as the input, so the four characters of the
  // version are the one difference allowed.
  EXPECT_EQ(text("wwiv.ini"), before_section + section_head + "version=2.14\r\n" + section_tail + after_section);
}

// The version entry is a decimal number: what the C library would also read
// as one of another kind is no version, and is brought up to date.
TEST_P(DriverE2E, AVersionThatIsNoDecimalNumberIsBroughtUpToDate) {
  // Read as floating-point numbers, 0x5 would be 5 and inf and 1e99 far above 2.14, while nan
  // compares false with everything. A bare "older than 2.14" test would therefore leave all of
  // them in place.
  for (const std::string value : {"0x5", "nan", "inf", "INFINITY", "1e99"}) {
    SCOPED_TRACE("version=" + value);
    make_tree(tree(ini_section("pakwash", {"version=" + value, "strip=tag"}), tools::sample_records(3)));
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Upgrading to version 2.14\n"), std::string::npos) << r.err;
    // The old values are shorter, equal or longer than "2.14", from 3 characters for nan to 8 for
    // INFINITY, so the rest of the section has to move correctly in both directions.
    EXPECT_EQ(text("wwiv.ini"), ini_section("pakwash", {"version=2.14", "strip=tag"}));
  }
}

TEST_P(DriverE2E, FullDiskWhileWritingTheNewPacketLeavesThePacketAsItWas) {
  make_tree(tree(ini_section("pakwash", {"version=2.14", "strip=tag"}), tools::sample_records(400)));
  const auto before = bytes("net/LOCAL.NET");
  // Guards the test itself: if the sample records ever shrank below the limit set next, the run
  // would succeed and prove nothing.
  ASSERT_GT(before.size(), 20000u);
  CommandOptions limited;
  limited.file_size_limit = 8192;  // the new packet cannot grow past 8 KB
  const CommandResult r = run({}, limited);
  // Status 3 sets a failed write of the new packet apart from a temporary file that could not be
  // created, which gives 1.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("Unable to write net/LOCAL.N$$: File too large"), std::string::npos) << r.err;
  // The packet is intact because the writing went to net/LOCAL.N$$ and the failed run never put
  // that file in its place.
  EXPECT_EQ(bytes("net/LOCAL.NET"), before);
  EXPECT_TRUE(exists("net/LOCAL.N$$")) << "the partial new packet is kept for inspection";
}

TEST_P(DriverE2E, DamagedTailsAreKeptAndNamed) {
  const auto records = plain_records(5);
  auto packet = tools::encode_packet(records);
  // The first tail is 7 bytes that make no whole record. The second is a real record that the loop
  // shortens, so its header is complete and its body is not.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tail;
    const char* message;
  } cases[] = {
      {"fragment", {1, 2, 3, 4, 5, 6, 7}, "Fragment of 7 bytes at offset"},
      {"cut record", tools::encode_record(records[0]), "is cut short"},
  };
  for (const auto& c : cases) {
    for (const std::string& ini : {kCopyIni, kMarkIni}) {
      auto damaged = packet;
      // A copy, because the tail is shortened below and the case is used again for the other
      // profile.
      auto tail = c.tail;
      if (std::string(c.name) == "cut record") tail.resize(tail.size() - 10);
      damaged.insert(damaged.end(), tail.begin(), tail.end());
      tools::write_file(path("wwiv.ini"), ini);
      make_tree(tree(ini, {}));
      // Has to come after make_tree(), which writes an empty packet over whatever is there.
      tools::write_file(path("net/LOCAL.NET"), damaged);
      const CommandResult r = run({});
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      // The whole records hold nothing to strip and no rule deletes them, so in both modes the
      // file must come back unchanged, damaged end included.
      EXPECT_EQ(bytes("net/LOCAL.NET"), damaged) << c.name;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err;
    }
  }
}

// Every test above runs once for each entry of kBuilds, and build_name makes the suffix that tells
// the results apart.
INSTANTIATE_TEST_SUITE_P(Builds, DriverE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
