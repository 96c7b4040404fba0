#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "support/netmisc.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::RunFixture;

// The documented generator, written out independently: x = x * 1103515245 +
// 12345, r = bits 16..30 of x, seeded with the clock's seconds.
std::vector<int> generator_values(std::uint32_t seed, int count) {
  std::vector<int> values;
  std::uint32_t x = seed;
  for (int i = 0; i < count; ++i) {
    // Unsigned 32-bit arithmetic wraps modulo 2^32, and the sequence depends on that wrap. From
    // seed 1000 the first x is 4003629569, which gives r = 28322.
    x = x * 1103515245u + 12345u;
    values.push_back(static_cast<int>((x >> 16) & 0x7FFF));
  }
  return values;
}

// A packet in memory that records its reads and counts its writes, and can
// be made to fail reads from some offset on.
class WatchedPacket final : public ByteFile {
 public:
  explicit WatchedPacket(std::vector<std::uint8_t> bytes) : inner_("LOCAL.NET", std::move(bytes)) {}
  const std::string& path() const override { return inner_.path(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // Recorded before the fault check, so a read that fails is listed too.
    reads.push_back({offset, out.size()});
    // Only the starting offset counts: a read that starts below the limit goes through whole, even
    // if it runs past it.
    if (offset >= fail_reads_from) return io_fail<std::size_t>(EIO);
    return inner_.read_at(offset, out);
  }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    ++writes;
    return inner_.write_at(offset, data);
  }
  IoResult<std::uint64_t> size() override { return inner_.size(); }
  IoStatus flush() override { return inner_.flush(); }
  IoStatus close() override { return inner_.close(); }

  struct Read {
    std::uint64_t offset;
    std::size_t size;
    // Lets a test compare the whole list of reads, order included, with one EXPECT_EQ.
    bool operator==(const Read&) const = default;
  };
  std::vector<Read> reads;
  int writes = 0;
  std::uint64_t fail_reads_from = UINT64_MAX;
  MemoryFile inner_;
};

// The i / 251 term keeps 32000-byte blocks from looking alike: i * 7 repeats every 256 bytes and
// 32000 is 125 * 256, so without it a block copied twice or out of order could pass. With two
// bytes or more the second byte is 7, so a pattern never starts with the FE FF signature, whatever
// first is.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  if (size > 0) bytes[0] = first;
  return bytes;
}

class PacketBackup : public RunFixture {
 protected:
  // The backup name for this test's clock: random_backup seeds with it, then
  // draws numbers.random(10000).
  std::string expected_name(const char* kind) {
    numbers = BackupRandom(run.dialect);
    numbers.randomize(platform);
    return std::string("TEMP/") + kind + std::to_string(numbers.random(10000)) + ".NET";
  }
  std::set<std::string> temp_files() const {
    std::set<std::string> names;
    if (!std::filesystem::exists("TEMP")) return names;
    for (const auto& entry : std::filesystem::directory_iterator("TEMP"))
      names.insert(entry.path().filename().string());
    return names;
  }
  BackupRandom numbers{Dialect::Dos};  // the backup step's
};

TEST_F(PacketBackup, RandomPerDialect) {
  const std::uint32_t seed = 1000;
  const auto r = generator_values(seed, 6);
  const int ns[] = {10000, 10000, 1, 7, 0, 32768};
  struct Case {
    Dialect dialect;
    int (*expect)(int r, int n);
  } cases[] = {
      {Dialect::Dos, [](int r, int n) { return static_cast<int>(static_cast<long long>(r) * n / 32768); }},
      {Dialect::Os2, [](int r, int n) { return n == 0 ? 0 : r % n; }},
  };
  for (const Case& c : cases) {
    enter(c.dialect);
    platform.clock_seconds = seed;
    BackupRandom drawn(c.dialect);
    drawn.randomize(platform);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(drawn.random(ns[i]), c.expect(r[i], ns[i])) << i;
  }
}

TEST_F(PacketBackup, RandomStaysInRangeAndFollowsTheClock) {
  for (Dialect d : {Dialect::Dos, Dialect::Os2}) {
    enter(d);
    BackupRandom drawn(d);
    for (int n : {1, 2, 7, 10000, 32768, 100000}) {
      for (int i = 0; i < 2000; ++i) {
        const int v = drawn.random(n);
        ASSERT_GE(v, 0) << n;
        ASSERT_LT(v, n) << n;
      }
    }
    platform.clock_seconds = 424242;
    drawn.randomize(platform);
    const int a = drawn.random(10000), b = drawn.random(10000);
    drawn.randomize(platform);
    EXPECT_EQ(drawn.random(10000), a);
    EXPECT_EQ(drawn.random(10000), b);
  }
}

TEST_F(PacketBackup, LargePacketIsCopiedByteForByteInBlocks) {
  std::filesystem::create_directory("TEMP");
  const auto bytes = pattern_bytes(70000, 0x41);
  WatchedPacket packet(bytes);
  const std::string name = expected_name("pbak");

  EXPECT_EQ(random_backup(run.screen, numbers, packet, "NET/LOCAL.NET", is_compressed), 1);
  EXPECT_EQ(tools::read_file(name), bytes);
  EXPECT_EQ(temp_files().size(), 1u);
  EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Copying NET/LOCAL.NET to " + name + "..."});
  using R = WatchedPacket::Read;
  EXPECT_EQ(packet.reads, (std::vector<R>{{0, 4}, {0, 32000}, {32000, 32000}, {64000, 32000}, {70000, 32000}}));
  EXPECT_EQ(packet.writes, 0);
}

TEST_F(PacketBackup, NameFollowsThePacketsFirstTwoBytes) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* kind;
  } cases[] = {
      {"compressed", {0xFE, 0xFF, 0x01, 0x02, 0x03}, "zbak"},
      {"just the signature", {0xFE, 0xFF}, "zbak"},
      {"reversed", {0xFF, 0xFE, 0x01}, "pbak"},
      {"one byte", {0xFE}, "pbak"},
      {"plain", pattern_bytes(100, 0x01), "pbak"},
      {"empty", {}, "pbak"},
  };
  for (const Case& c : cases) {
    enter(Dialect::Dos);
    platform.clock_seconds = 5000 + (&c - cases);
    std::filesystem::create_directory("TEMP");
    WatchedPacket packet(c.bytes);
    const std::string name = expected_name(c.kind);
    EXPECT_EQ(random_backup(run.screen, numbers, packet, "net/local.net", is_compressed), 1) << c.what;
    EXPECT_EQ(tools::read_file(name), c.bytes) << c.what;
    EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Copying net/local.net to " + name + "..."}) << c.what;
  }
}

// Whatever stands at the drawn name is someone's (another network's backup
// of this very second, a link, a FIFO, another user's file): it stays as it
// is, and the next number is drawn.
TEST_F(PacketBackup, ANameThatIsTakenIsLeftAsItIsAndTheNextNumberIsDrawn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    std::function<void(const std::string& name)> check;
  };
  const Case cases[] = {
      {"a file", [&](const std::string& name) { put(name, pattern_bytes(50000, 9)); },
       [](const std::string& name) { EXPECT_EQ(tools::read_file(name), pattern_bytes(50000, 9)); }},
      {"a link to a file outside",
       [&](const std::string& name) {
         put("target.txt", std::string("precious"));
         std::filesystem::create_symlink("../target.txt", name);
       },
       [](const std::string& name) {
         EXPECT_TRUE(std::filesystem::is_symlink(name));
         EXPECT_EQ(tools::read_text("target.txt"), "precious");
       }},
      {"a FIFO", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       [](const std::string& name) { EXPECT_TRUE(std::filesystem::is_fifo(name)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("TEMP");
    std::filesystem::create_directory("TEMP");
    platform.message_lines.clear();
    const std::string taken = expected_name("pbak");
    const std::string next = "TEMP/pbak" + std::to_string(numbers.random(10000)) + ".NET";
    c.plant(taken);
    WatchedPacket packet(pattern_bytes(10, 3));
    EXPECT_EQ(random_backup(run.screen, numbers, packet, "p", is_compressed), 1);
    c.check(taken);
    EXPECT_EQ(tools::read_file(next), pattern_bytes(10, 3));
    EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Copying p to " + next + "..."});
  }
}

// Two networks' runs in one second seed the generator alike: the second
// backup takes the next number, and the first stays.
TEST_F(PacketBackup, TwoBackupsInOneSecondBothStay) {
  std::filesystem::create_directory("TEMP");
  WatchedPacket first(pattern_bytes(300, 1));
  WatchedPacket second(pattern_bytes(500, 2));
  EXPECT_EQ(random_backup(run.screen, numbers, first, "net1/local.net", is_compressed), 1);
  EXPECT_EQ(random_backup(run.screen, numbers, second, "net2/local.net", is_compressed), 1);
  const std::set<std::string> names = temp_files();
  ASSERT_EQ(names.size(), 2u);
  std::set<std::vector<std::uint8_t>> contents;
  for (const std::string& name : names) contents.insert(tools::read_file("TEMP/" + name));
  EXPECT_EQ(contents, (std::set<std::vector<std::uint8_t>>{pattern_bytes(300, 1), pattern_bytes(500, 2)}));
}

// A private packet has a private backup, whatever the umask; a packet that
// can't say has one for its owner alone.
TEST_F(PacketBackup, TheBackupHasThePacketsPermissionBits) {
  std::filesystem::create_directory("TEMP");
  for (const unsigned bits : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(bits);
    put("LOCAL.NET", pattern_bytes(100, 1));
    ASSERT_EQ(::chmod("LOCAL.NET", bits), 0);
    auto packet = platform.files().open("LOCAL.NET", OpenOptions{OpenMode::ExistingReadOnly});
    ASSERT_TRUE(packet.ok());
    const std::set<std::string> before = temp_files();
    EXPECT_EQ(random_backup(run.screen, numbers, *packet.value, "LOCAL.NET", is_compressed), 1);
    std::set<std::string> made = temp_files();
    for (const std::string& name : before) made.erase(name);
    ASSERT_EQ(made.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(("TEMP/" + *made.begin()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, bits);
    platform.clock_seconds += 1;
  }
  WatchedPacket in_memory(pattern_bytes(10, 3));
  const std::set<std::string> before = temp_files();
  EXPECT_EQ(random_backup(run.screen, numbers, in_memory, "p", is_compressed), 1);
  std::set<std::string> made = temp_files();
  for (const std::string& name : before) made.erase(name);
  ASSERT_EQ(made.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(("TEMP/" + *made.begin()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A TEMP that is a symbolic link of another user's is not followed; one of
// the run's own user is, as the kernel's rule for links would.
TEST_F(PacketBackup, ATempThatIsALinkOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  std::filesystem::create_directory("elsewhere");
  std::filesystem::create_directory_symlink("elsewhere", "TEMP");
  ASSERT_EQ(::lchown("TEMP", 65534, 65534), 0);
  WatchedPacket packet(pattern_bytes(10, 3));
  const std::string name = expected_name("pbak");
  EXPECT_EQ(random_backup(run.screen, numbers, packet, "p", is_compressed), 0);
  EXPECT_EQ(platform.message_lines,
            std::vector<std::string>{"Cannot open " + name + " for write... TEMP is a symbolic link of another user"});
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));

  ASSERT_EQ(::lchown("TEMP", 0, 0), 0);
  EXPECT_EQ(random_backup(run.screen, numbers, packet, "p", is_compressed), 1);
  EXPECT_FALSE(std::filesystem::is_empty("elsewhere"));
}

// backupkeep=N: after each backup the newest N of this network's stay; the
// others go, and nothing else in TEMP is touched: not another network's
// backups, not another file, not a file that a line planted in the list
// names, not a file that took a listed backup's name since.
TEST_F(PacketBackup, BackupkeepKeepsTheNewestNAndTouchesNothingElse) {
  std::filesystem::create_directory("TEMP");
  std::filesystem::create_directory("net");
  put("TEMP/notes.txt", std::string("mine"));
  put("TEMP/pbak10000.NET", std::string("no backup name"));
  put("target.txt", std::string("precious"));
  const BackupKeeping keeping{"net/pakwash.backups", 3};
  // Another network's backup, made without the list.
  WatchedPacket other(pattern_bytes(20, 5));
  ASSERT_EQ(random_backup(run.screen, numbers, other, "net2/local.net", is_compressed), 1);
  const std::set<std::string> others = temp_files();
  std::vector<std::string> made;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    platform.clock_seconds += 7;
    if (i == 2) {
      // Lines that name what no backup can be called are passed over.
      put("net/pakwash.backups", tools::read_text("net/pakwash.backups") + "../target.txt 1 1\nTEMP/notes.txt 1 1\n");
    }
    const std::set<std::string> before = temp_files();
    WatchedPacket packet(pattern_bytes(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
    ASSERT_EQ(random_backup(run.screen, numbers, packet, "net/local.net", is_compressed, &keeping), 1);
    std::set<std::string> now = temp_files();
    for (const std::string& name : before) now.erase(name);
    ASSERT_EQ(now.size(), 1u);
    made.push_back(*now.begin());
    if (i == 3) {
      // The oldest listed backup's name is taken by another file meanwhile.
      std::filesystem::remove("TEMP/" + made[1]);
      put("TEMP/" + made[1], std::string("someone else's"));
    }
  }
  std::set<std::string> want = others;
  for (std::size_t i = made.size() - 3; i < made.size(); ++i) want.insert(made[i]);
  want.insert(made[1]);  // another file has that name now: it stays
  EXPECT_EQ(temp_files(), want);
  EXPECT_EQ(tools::read_text("TEMP/" + made[1]), "someone else's");
  EXPECT_EQ(tools::read_text("target.txt"), "precious");
  EXPECT_EQ(tools::read_text("TEMP/notes.txt"), "mine");
  for (std::size_t i = made.size() - 3; i < made.size(); ++i) {
    EXPECT_EQ(tools::read_file("TEMP/" + made[i]), pattern_bytes(40 + i, static_cast<std::uint8_t>(i)));
  }
  const std::string list = tools::read_text("net/pakwash.backups");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;
  for (std::size_t i = made.size() - 3; i < made.size(); ++i)
    EXPECT_NE(list.find("TEMP/" + made[i] + " "), std::string::npos);
}

// The list of backups is the program's own file in the network directory,
// which others may write: a link planted at its name, to a file that is there
// or to none, is replaced by the new list, and what it points to is neither
// written nor made.
TEST_F(PacketBackup, BackupkeepNeverWritesTheListThroughALink) {
  std::filesystem::create_directory("TEMP");
  std::filesystem::create_directory("net");
  put("target.txt", std::string("precious"));
  const BackupKeeping keeping{"net/pakwash.backups", 3};
  struct Case {
    const char* what;
    const char* points_to;
  };
  const Case cases[] = {{"a link to a file that is there", "../target.txt"},
                        {"a link to nothing", "../made-through-a-link.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("net/pakwash.backups");
    std::filesystem::create_symlink(c.points_to, "net/pakwash.backups");
    platform.clock_seconds += 7;
    const std::set<std::string> before = temp_files();
    WatchedPacket packet(pattern_bytes(40, 1));
    ASSERT_EQ(random_backup(run.screen, numbers, packet, "net/local.net", is_compressed, &keeping), 1);
    std::set<std::string> now = temp_files();
    for (const std::string& name : before) now.erase(name);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(tools::read_text("target.txt"), "precious");
    EXPECT_FALSE(std::filesystem::exists("made-through-a-link.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink("net/pakwash.backups"));
    EXPECT_NE(tools::read_text("net/pakwash.backups").find("TEMP/" + *now.begin() + " "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("net/pakwash.backup$"));
  }
}

TEST_F(PacketBackup, MissingTempDirectoryMeansNoBackup) {
  WatchedPacket packet(pattern_bytes(1000, 1));
  const std::string name = expected_name("pbak");
  EXPECT_EQ(random_backup(run.screen, numbers, packet, "LOCAL.NET", is_compressed), 0);
  EXPECT_EQ(platform.message_lines, std::vector<std::string>{"Cannot open " + name + " for write... " +
                                                             "No such file or directory (" + name + ")"});
  EXPECT_FALSE(std::filesystem::exists("TEMP"));
  EXPECT_EQ(packet.writes, 0);
}

// The copy buffer is the one allocation whose failure costs only the backup:
// the run goes on, and the empty backup file stays behind.
TEST_F(PacketBackup, NoMemoryForTheBufferAbortsOnlyTheBackup) {
  std::filesystem::create_directory("TEMP");
  const std::string name = expected_name("pbak");
  WatchedPacket packet(pattern_bytes(1000, 1));
  int result = -1;
  {
    testing::FailingAllocations no_memory(32001);
    result = random_backup(run.screen, numbers, packet, "net/local.net", is_compressed);
    EXPECT_EQ(no_memory.failures(), 1);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(platform.message_lines, std::vector<std::string>{"MALLOC ERROR. net/local.net backup aborted. "});
  EXPECT_EQ(temp_files(), std::set<std::string>{name.substr(5)});
  EXPECT_TRUE(tools::read_file(name).empty());
  EXPECT_EQ(packet.writes, 0);
}

TEST_F(PacketBackup, FailedWriteOrFlushIsReportedWithTheBackupName) {
  struct Case {
    const char* what;
    FileFault fault;
    std::string reason;
  } cases[] = {
      {"disk full", FileFault{.path_suffix = "", .write_capacity = 40000}, "No space left on device"},
      {"flush fails", FileFault{.path_suffix = "", .flush_error = EIO}, "Input/output error"},
  };
  for (const Case& c : cases) {
    TestPlatform fresh;  // faults stay with their platform: one per case
    enter(Dialect::Dos);
    std::filesystem::create_directory("TEMP");
    const std::string name = expected_name("pbak");
    FileFault fault = c.fault;
    fault.path_suffix = name;
    fresh.add_fault(fault);
    WatchedPacket packet(pattern_bytes(70000, 1));
    RunContext fresh_run(fresh, Dialect::Dos);
    EXPECT_EQ(random_backup(fresh_run.screen, numbers, packet, "LOCAL.NET", is_compressed), 0) << c.what;
    ASSERT_EQ(fresh.message_lines.size(), 2u) << c.what;
    EXPECT_EQ(fresh.message_lines[1], "Unable to write backup " + name + ": " + c.reason) << c.what;
    EXPECT_EQ(packet.writes, 0) << c.what;
  }
}

TEST_F(PacketBackup, ReadErrorEndsTheCopyWithWhatWasRead) {
  std::filesystem::create_directory("TEMP");
  const auto bytes = pattern_bytes(70000, 1);
  WatchedPacket packet(bytes);
  packet.fail_reads_from = 32000;
  const std::string name = expected_name("pbak");
  EXPECT_EQ(random_backup(run.screen, numbers, packet, "LOCAL.NET", is_compressed), 1);
  EXPECT_EQ(tools::read_file(name), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32000));
}

}  // namespace
}  // namespace pakwash
