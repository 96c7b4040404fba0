// The check file: whole records appended exactly, opened once, and a copy
// that can't be written whole cut off again, with the reason shown and logged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "app/rules/check_file.h"
#include "app/run/run_log.h"
#include "support/messages.h"
#include "tests/support/run_fixture.h"
#include "tests/unit/deletion_test_records.h"

namespace pakwash {
namespace {

using testing::message;
using testing::TestRecord;

class CheckFileTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    run.net.dir = "net/";
    std::filesystem::create_directory("net");
    open_profile("strip=\r\n");
  }
  std::vector<std::uint8_t> file(const std::string& path = "net/check.net") {
    return std::filesystem::exists(path) ? tools::read_file(path) : std::vector<std::uint8_t>{};
  }
  static std::vector<std::uint8_t> joined(std::initializer_list<const TestRecord*> records) {
    std::vector<std::uint8_t> all;
    for (const TestRecord* r : records) all.insert(all.end(), r->bytes().begin(), r->bytes().end());
    return all;
  }
  CheckFile check;  // the run's
};

tools::PacketRecord with_systems(tools::PacketRecord r, std::vector<std::uint16_t> systems) {
  r.systems = std::move(systems);
  return r;
}

TEST_F(CheckFileTest, RecordsAreAppendedExactlyAsTheyStand) {
  const std::vector<std::uint8_t> earlier = TestRecord(message(2, 0, 9, 19, "Old")).bytes();
  tools::write_file("net/check.net", earlier);
  TestRecord a(with_systems(message(3, 2370, 1, 10, "Joe"), {5, 6, 7}));
  TestRecord b(message(2, 0, 2, 11, "Ann"));  // no destination list
  tools::PacketRecord big_record = message(3, 0, 3, 12, "Bob");
  big_record.body += std::string(70000, 'x');  // more than 16 bits of body
  TestRecord big(big_record);
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  EXPECT_TRUE(check.WriteToCheckNet(run, *b));
  EXPECT_TRUE(check.WriteToCheckNet(run, *big));
  EXPECT_TRUE(check.flush_check_file(run).ok());
  check.close_check_file();
  std::vector<std::uint8_t> expected = earlier;
  const std::vector<std::uint8_t> records = joined({&a, &b, &big});
  expected.insert(expected.end(), records.begin(), records.end());
  EXPECT_EQ(file(), expected);
  EXPECT_TRUE(platform.message_lines.empty());
}

TEST_F(CheckFileTest, OutfileNamesTheFileInTheNetworkDirectory) {
  open_profile("outfile=deleted.net\r\n");
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  check.close_check_file();
  EXPECT_EQ(file("net/deleted.net"), a.bytes());
  EXPECT_FALSE(std::filesystem::exists("net/check.net"));
}

TEST_F(CheckFileTest, TheFileIsOpenedOnceForTheRun) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  // A changed setting no longer moves the copies: the file of the first
  // deletion takes every copy of the run.
  open_profile("outfile=other.net\r\n");
  EXPECT_TRUE(check.WriteToCheckNet(run, *b));
  check.close_check_file();
  EXPECT_EQ(file(), joined({&a, &b}));
  EXPECT_FALSE(std::filesystem::exists("net/other.net"));
}

TEST_F(CheckFileTest, AFileThatCannotBeOpenedRefusesEveryCopy) {
  ASSERT_TRUE(run.log.open(platform.files(), run.run_files, run.screen, "net/run.log", "run\n"));
  platform.add_fault({.path_suffix = "check.net", .open_error = EACCES});
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  EXPECT_FALSE(check.WriteToCheckNet(run, *a));
  EXPECT_FALSE(check.WriteToCheckNet(run, *a));
  const std::string text = "Unable to write check file net/check.net: Permission denied";
  EXPECT_EQ(platform.message_lines, (std::vector<std::string>{text, text}));
  run.log.close();
  EXPECT_EQ(tools::read_text("net/run.log"), "run\r\n" + text + "\r\n" + text + "\r\n");
  EXPECT_TRUE(check.flush_check_file(run).ok());
}

TEST_F(CheckFileTest, AFailedCopyIsCutOffAndLaterCopiesFollowTheLastWholeRecord) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  tools::PacketRecord long_record = message(3, 0, 3, 12, "Bob");
  long_record.body += std::string(5000, 'x');
  TestRecord too_long(long_record);
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  // The disk has room for a, b and some more, but not for the long one.
  platform.add_fault({.path_suffix = "check.net", .write_capacity = a.bytes().size() + b.bytes().size() + 100});
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  EXPECT_FALSE(check.WriteToCheckNet(run, *too_long));
  EXPECT_EQ(file(), a.bytes());  // nothing of the failed copy is left
  EXPECT_EQ(platform.message_lines,
            std::vector<std::string>{"Unable to write check file net/check.net: No space left on device"});
  EXPECT_TRUE(check.WriteToCheckNet(run, *b));
  EXPECT_TRUE(check.flush_check_file(run).ok());
  check.close_check_file();
  EXPECT_EQ(file(), joined({&a, &b}));
}

TEST_F(CheckFileTest, ARestThatCouldNotBeCutMakesTheFlushFail) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  tools::PacketRecord long_record = message(3, 0, 3, 12, "Bob");
  long_record.body += std::string(5000, 'x');
  TestRecord too_long(long_record);
  platform.add_fault({.path_suffix = "check.net", .write_capacity = a.bytes().size() + 1000, .truncate_error = EIO});
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  EXPECT_FALSE(check.WriteToCheckNet(run, *too_long));
  const std::vector<std::uint8_t> with_rest = file();
  ASSERT_GT(with_rest.size(), a.bytes().size());
  // Nor is a later copy put behind the rest, where it would stand inside
  // the file: its message stays in the packet.
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  platform.message_lines.clear();
  EXPECT_FALSE(check.WriteToCheckNet(run, *b));
  EXPECT_EQ(file(), with_rest);
  EXPECT_EQ(platform.message_lines,
            std::vector<std::string>{"Unable to write check file net/check.net: unable to cut off the rest of a "
                                     "failed copy: Input/output error"});
  // Flushing says so instead of reporting a clean file.
  EXPECT_EQ(check.flush_check_file(run).error, EIO);
  EXPECT_FALSE(check.WriteToCheckNet(run, *b));
  EXPECT_EQ(file(), with_rest);
}

TEST_F(CheckFileTest, AFailedFlushIsReported) {
  platform.add_fault({.path_suffix = "check.net", .flush_error = EIO});
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  EXPECT_EQ(check.flush_check_file(run).error, EIO);
}

TEST_F(CheckFileTest, NothingToFlushBeforeTheFirstCopy) {
  EXPECT_TRUE(check.flush_check_file(run).ok());
  check.close_check_file();
  EXPECT_FALSE(std::filesystem::exists("net/check.net"));
}

}  // namespace
}  // namespace pakwash

namespace pakwash {
namespace {

// Another program empties the check file between two copies: the next copy
// goes to the file's new end, never to the old offset behind zero bytes.
// The first copy went with the emptying, so the flush fails: its message
// must not leave the packet.
TEST_F(CheckFileTest, ACopyGoesToTheFilesEndAsItIsThen) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  TestRecord c(message(2, 0, 3, 10, "Bob"));
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  std::filesystem::resize_file("net/check.net", 0);
  EXPECT_TRUE(check.WriteToCheckNet(run, *b));
  // And another run appends between two copies of this one.
  TestRecord other(message(2, 0, 9, 99, "Other"));
  {
    std::vector<std::uint8_t> now = file();
    now.insert(now.end(), other.bytes().begin(), other.bytes().end());
    tools::write_file("net/check.net", now);
  }
  EXPECT_TRUE(check.WriteToCheckNet(run, *c));
  EXPECT_EQ(check.flush_check_file(run).error, kCheckCopiesCut);
  check.close_check_file();
  EXPECT_EQ(file(), joined({&b, &other, &c}));
}

// Another run that shares the file (another network's) takes the lock as
// this one does. The run keeps it from one copy to the next, but never
// across a wait of its own, a flush or its end: otherwise a pause on the
// screen or a handler would hold the other run for as long.
TEST_F(CheckFileTest, TheLockIsKeptBetweenCopiesAndLetGoBeforeTheRunWaitsFlushesOrEnds) {
  // Whether another open file of the check file could take its lock now.
  const auto free_for_others = [] {
    const int fd = ::open("net/check.net", O_RDWR);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  };
  struct Case {
    const char* what;
    std::function<void()> let_go;
  } cases[] = {
      {"a pause", [this] { delay(run.screen, 0); }},
      {"the pause of an ending run", [this] { delay_ending(run.screen, 0); }},
      {"a flush", [this] { EXPECT_TRUE(check.flush_check_file(run).ok()); }},
      {"a handler about to run", [this] { check.release_check_file_lock(); }},
      {"the end", [this] { check.close_check_file(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("net/check.net");
    TestRecord a(message(2, 0, 1, 10, "Joe"));
    TestRecord b(message(2, 0, 2, 10, "Ann"));
    ASSERT_TRUE(check.WriteToCheckNet(run, *a));
    ASSERT_TRUE(check.WriteToCheckNet(run, *b));
    EXPECT_FALSE(free_for_others()) << "the lock was let go between two copies";
    c.let_go();
    EXPECT_TRUE(free_for_others());
    // Another run appends while it has the lock; this run's next copy
    // follows it, and takes the lock again.
    TestRecord other(message(2, 0, 9, 99, "Other"));
    std::vector<std::uint8_t> now = file();
    now.insert(now.end(), other.bytes().begin(), other.bytes().end());
    tools::write_file("net/check.net", now);
    TestRecord c3(message(2, 0, 3, 10, "Bob"));
    EXPECT_TRUE(check.WriteToCheckNet(run, *c3));
    EXPECT_FALSE(free_for_others());
    EXPECT_TRUE(check.flush_check_file(run).ok());
    check.close_check_file();
    EXPECT_EQ(file(), joined({&a, &b, &other, &c3}));
  }
}

// The run's waits let go of the lock through the screen's hook, which calls
// the check file: a check file that goes before the run's screen (it is the
// hold's, the screen the context's) takes its hook with it, so that a wait
// after it calls nothing that is gone.
TEST_F(CheckFileTest, ACheckFileThatGoesTakesItsHookFromTheRunsWaits) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  {
    CheckFile held;
    EXPECT_FALSE(run.screen.before_wait_hook) << "no hook before the file is opened";
    ASSERT_TRUE(held.WriteToCheckNet(run, *a));
    EXPECT_TRUE(run.screen.before_wait_hook);
  }
  EXPECT_FALSE(run.screen.before_wait_hook);
  delay(run.screen, 0);
  EXPECT_EQ(file(), joined({&a}));
}

// What a killed run left at the end, a copy that is not whole, is cut off at
// the first opening, and the log says how much; whole records stay.
TEST_F(CheckFileTest, ATornTailIsCutOffAtTheFirstCopyAndLogged) {
  TestRecord earlier(message(2, 0, 1, 10, "Joe"));
  TestRecord next(message(2, 0, 2, 10, "Ann"));
  struct Case {
    const char* what;
    std::size_t torn;  // bytes of a copy of `next` left at the end
  } cases[] = {
      {"fewer bytes than a header", 10}, {"a header and part of its body", kHeaderSize + 3}, {"nothing torn", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> start = earlier.bytes();
    start.insert(start.end(), next.bytes().begin(), next.bytes().begin() + static_cast<std::ptrdiff_t>(c.torn));
    tools::write_file("net/check.net", start);
    platform.message_lines.clear();
    ASSERT_TRUE(run.log.open(platform.files(), run.run_files, run.screen, "net/run.log", ""));
    EXPECT_TRUE(check.WriteToCheckNet(run, *next));
    EXPECT_TRUE(check.flush_check_file(run).ok());
    check.close_check_file();
    run.log.close();
    EXPECT_EQ(file(), joined({&earlier, &next}));
    const std::string line =
        "Cut a torn copy of " + std::to_string(c.torn) + " bytes off the end of check file net/check.net";
    const std::vector<std::uint8_t> log = file("net/run.log");
    const bool logged = std::string(log.begin(), log.end()).find(line) != std::string::npos;
    EXPECT_EQ(logged, c.torn != 0);
    std::filesystem::remove("net/run.log");
    run.log = RunLog{};
  }
}

// A failed copy-mode run takes its copies out again, while they are the last
// ones in the file; behind another run's copies they stay, and it says so.
TEST_F(CheckFileTest, TakingBackCutsTheRunsOwnCopiesOnlyWhileTheyAreLast) {
  TestRecord earlier(message(2, 0, 1, 10, "Joe"));
  TestRecord a(message(2, 0, 2, 10, "Ann"));
  TestRecord b(message(2, 0, 3, 10, "Bob"));
  TestRecord other(message(2, 0, 9, 99, "Other"));
  tools::write_file("net/check.net", earlier.bytes());
  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  EXPECT_TRUE(check.WriteToCheckNet(run, *b));
  check.take_back_check_copies(run);
  check.close_check_file();
  EXPECT_EQ(file(), earlier.bytes());
  EXPECT_TRUE(platform.message_lines.empty());

  EXPECT_TRUE(check.WriteToCheckNet(run, *a));
  {
    std::vector<std::uint8_t> now = file();
    now.insert(now.end(), other.bytes().begin(), other.bytes().end());
    tools::write_file("net/check.net", now);
  }
  check.take_back_check_copies(run);
  check.close_check_file();
  EXPECT_EQ(file(), joined({&earlier, &a, &other}));
  EXPECT_EQ(platform.message_lines,
            std::vector<std::string>{"Unable to take this run's copies out of check file net/check.net: another run "
                                     "has added its own copies behind them"});
}

// The file the run has open must still be the file at the check file's
// name when the copies are flushed, or one that holds them (a prune's):
// another program's rename over it, its removal, or its move elsewhere,
// while the run holds the lock, would take the copies with it.
TEST_F(CheckFileTest, TheFlushFailsWhenTheFileAtTheNameIsNoLongerTheOneOpen) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  TestRecord other(message(2, 0, 9, 99, "Other"));
  struct Case {
    const char* name;
    std::function<void()> act;
    int error;
  } cases[] = {
      {"renamed over",
       [&] {
         tools::write_file("net/other", other.bytes());
         std::filesystem::rename("net/other", "net/check.net");
       },
       kCheckFileLost},
      {"removed", [] { std::filesystem::remove("net/check.net"); }, kCheckFileLost},
      {"moved away", [] { std::filesystem::rename("net/check.net", "net/elsewhere.net"); }, kCheckFileLost},
      {"left alone", [] {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("net/check.net");
    std::filesystem::remove("net/elsewhere.net");
    ASSERT_TRUE(check.WriteToCheckNet(run, *a));
    c.act();
    EXPECT_EQ(check.flush_check_file(run).error, c.error);
    check.close_check_file();
  }
}

// What another run left behind this run's last copy is walked before the
// next copy: a torn record there (a run killed in the middle of its copy)
// is cut off, and this run's copies, untouched, flush.
TEST_F(CheckFileTest, ATornRecordBehindTheRunsLastCopyIsCutBeforeTheNextCopy) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  TestRecord other(message(2, 0, 9, 99, "Other"));
  TestRecord torn(message(2, 0, 8, 88, "Torn " + std::string(100, 't')));
  ASSERT_TRUE(check.WriteToCheckNet(run, *a));
  {
    std::vector<std::uint8_t> now = file();
    now.insert(now.end(), other.bytes().begin(), other.bytes().end());
    now.insert(now.end(), torn.bytes().begin(), torn.bytes().begin() + 40);
    tools::write_file("net/check.net", now);
  }
  ASSERT_TRUE(check.WriteToCheckNet(run, *b));
  EXPECT_TRUE(check.flush_check_file(run).ok());
  check.close_check_file();
  EXPECT_EQ(file(), joined({&a, &other, &b}));
}

// Another program cuts the file in the middle of this run's copy: before the
// next copy the file is cut back to its last whole record, the next copy
// follows it, and the flush fails, so that the message whose copy went
// stays in the packet.
TEST_F(CheckFileTest, ACutThroughTheRunsOwnCopiesIsMendedAndMakesTheFlushFail) {
  TestRecord a(message(2, 0, 1, 10, "Joe"));
  TestRecord b(message(2, 0, 2, 10, "Ann"));
  TestRecord c(message(2, 0, 3, 10, "Bob"));
  ASSERT_TRUE(check.WriteToCheckNet(run, *a));
  ASSERT_TRUE(check.WriteToCheckNet(run, *b));
  std::filesystem::resize_file("net/check.net", a.bytes().size() + 10);
  ASSERT_TRUE(check.WriteToCheckNet(run, *c));
  EXPECT_EQ(file(), joined({&a, &c}));
  EXPECT_EQ(check.flush_check_file(run).error, kCheckCopiesCut);
  EXPECT_EQ(check.flush_check_file(run).error, kCheckCopiesCut) << "every flush from here on";
  check.close_check_file();
}

}  // namespace
}  // namespace pakwash
