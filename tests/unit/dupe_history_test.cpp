// The ring of remembered identities and its file: wrapping at N, the order
// kept, the file's layout and every way a file can be torn or foreign, and
// the safe replacement of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <random>
#include <unordered_map>

#include "app/rules/dupe_history.h"
#include "app/rules/xxh3.h"
#include "platform/memory_file_system.h"
#include "platform/posix_files.h"
#include "platform/test_platform.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

// Entries enter a DupeHistory by add, each with a record number that find gives back, and leave
// oldest first. encode_history turns the ring, or a list of its entries, into bytes, and
// decode_history gives them back or refuses them. read_history_file and write_history_file carry
// those bytes to and from a file system. Most of this runs in memory; links and a FIFO need a real
// directory, which the HistoryOnDisk fixture makes and removes. This helper builds an entry whose
// place and check are 0 unless a test cares about them.
HistoryEntry at(std::uint64_t identity, std::uint32_t place = 0, std::uint32_t check = 0) {
  return HistoryEntry{identity, place, check};
}

// Drops place and check, so that a test of order compares identities alone.
std::vector<std::uint64_t> identities(const DupeHistory& ring) {
  std::vector<std::uint64_t> out;
  for (const HistoryEntry& entry : ring.oldest_first()) out.push_back(entry.identity);
  return out;
}

TEST(DupeHistory, TheRingWrapsAtN) {
  DupeHistory ring(3);
  // Identities 11, 12 and 13 get records 1, 2 and 3, so a record found later tells which add it
  // came from.
  for (std::uint64_t h : {11, 12, 13}) ring.add(at(h), static_cast<std::uint32_t>(h - 10));
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(identities(ring), (std::vector<std::uint64_t>{11, 12, 13}));
  // The fourth and fifth adds to a ring of three push out 11 and then 12, which leaves 13 as the
  // oldest.
  ring.add(at(14), 4);
  ring.add(at(15), 5);
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(identities(ring), (std::vector<std::uint64_t>{13, 14, 15}));
  EXPECT_FALSE(ring.find(11));
  EXPECT_FALSE(ring.find(12));
  ASSERT_TRUE(ring.find(13));
  EXPECT_EQ(ring.find(13)->record, 3u);
  EXPECT_EQ(ring.find(15)->record, 5u);
  // One already held stays where it is, as it is.
  ring.add(at(13, 77, 88), 9);
  EXPECT_EQ(identities(ring), (std::vector<std::uint64_t>{13, 14, 15}));
  EXPECT_EQ(ring.find(13)->record, 3u);
  EXPECT_EQ(ring.find(13)->place, 0u);
}

// A move changes the place and check of an identity already held and tells whether anything
// changed. Its age stays that of the first add.
TEST(DupeHistory, AMessageThatStaysAgainMovesButDoesNotGrowYounger) {
  DupeHistory ring(2);
  ring.add(at(1, 100, 5));
  ring.add(at(2, 200, 6));
  EXPECT_FALSE(ring.move(at(1, 100, 5)));  // the same place: nothing to write
  EXPECT_TRUE(ring.move(at(1, 40, 7)));
  EXPECT_FALSE(ring.move(at(3, 1, 1)));  // not held
  EXPECT_EQ(ring.oldest_first(), (std::vector<HistoryEntry>{at(1, 40, 7), at(2, 200, 6)}));
  // Identity 1 was moved last but is still the oldest, so it is the one a third entry pushes out
  // of a ring of two.
  ring.add(at(3));
  EXPECT_EQ(identities(ring), (std::vector<std::uint64_t>{2, 3}));
}

// The ring keeps zero as identity 1, as the reference in the churn test below spells out, so add
// and find must both map it the same way.
TEST(DupeHistory, AnIdentityOfZeroIsHeldToo) {
  DupeHistory ring(2);
  ring.add(at(0), 7);
  ASSERT_TRUE(ring.find(0));
  EXPECT_EQ(ring.find(0)->record, 7u);
  EXPECT_EQ(ring.size(), 1u);
}

// A size of zero turns the ring off: an add is accepted and forgotten, and a find comes back
// empty.
TEST(DupeHistory, OffHoldsNothing) {
  DupeHistory ring(0);
  ring.add(at(5), 1);
  EXPECT_FALSE(ring.find(5));
  EXPECT_EQ(ring.size(), 0u);
}

// Many adds over a ring, from a pool of identities a little larger than it,
// so that most adds evict: every eviction closes a gap in the index, and
// each answer must be the one of a plain reference.
TEST(DupeHistory, AgreesWithAPlainRingUnderChurn) {
  for (const std::uint32_t n : {1u, 2u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    DupeHistory ring(n);
    std::deque<std::uint64_t> order;
    std::unordered_map<std::uint64_t, std::uint32_t> held;
    std::mt19937_64 random(n);
    std::vector<std::uint64_t> pool(3 * n + 5);
    for (std::uint64_t& id : pool) id = random();
    pool[0] = 0;
    for (std::uint32_t step = 1; step <= 20000; ++step) {
      const std::uint64_t h = pool[random() % pool.size()];
      const std::uint64_t key = h == 0 ? 1 : h;
      if (!held.count(key)) {
        if (order.size() == n) {
          held.erase(order.front());
          order.pop_front();
        }
        order.push_back(key);
        held[key] = step;
      }
      ring.add(at(h, step), step);
      const std::uint64_t probe = pool[random() % pool.size()];
      const auto found = ring.find(probe);
      const auto expected = held.find(probe == 0 ? 1 : probe);
      ASSERT_EQ(found.has_value(), expected != held.end()) << step;
      if (found) {
        ASSERT_EQ(found->record, expected->second) << step;
        ASSERT_EQ(found->place, expected->second) << step;
      }
    }
    EXPECT_EQ(identities(ring), std::vector<std::uint64_t>(order.begin(), order.end()));
    // The file's bytes encoded straight from the ring are those of its
    // entries taken out first.
    EXPECT_EQ(encode_history(ring, DiskIdentity{4, 5, 6}),
              encode_history(n, ring.oldest_first(), DiskIdentity{4, 5, 6}));
  }
}

// The two forms of encode_history must give the same bytes wherever the ring's oldest entry sits.
// In the wrapped case 1 to 5 leave 3, 4, 5 in a ring of three. In the last case the second 2 is
// already held and adds nothing, so 1, 2, 3, 2, 4 leave 2, 3, 4.
TEST(HistoryFileBytes, EncodedStraightFromTheRingAsFromItsEntries) {
  struct Case {
    const char* name;
    std::uint32_t n;
    std::vector<std::uint64_t> added;
  } cases[] = {
      {"empty", 4, {}},
      {"part full", 4, {7, 0, 9}},
      {"full", 3, {7, 8, 9}},
      {"wrapped", 3, {1, 2, 3, 4, 5}},
      {"wrapped with one held already", 3, {1, 2, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DupeHistory ring(c.n);
    std::uint32_t place = 0;
    for (const std::uint64_t id : c.added) {
      // Counts every add, even one that changes nothing: in the last case identity 4 comes fifth
      // and gets place 5 and check 15.
      ++place;
      ring.add(at(id, place, place * 3));
    }
    for (const auto& packet : {std::optional<DiskIdentity>{}, std::optional(DiskIdentity{1, 2, 3})}) {
      EXPECT_EQ(encode_history(ring, packet), encode_history(c.n, ring.oldest_first(), packet));
    }
  }
}

TEST(HistoryFileBytes, TheLayout) {
  const std::vector<HistoryEntry> ids = {at(0x0102030405060708ull, 0x11223344, 0xAABBCCDD), at(0xFFull)};
  const auto bytes = encode_history(1000, ids);
  ASSERT_EQ(bytes.size(), kHistoryHeaderSize + 2 * kHistoryRecordSize);
  const std::uint8_t head[] = {'P',  'A',  'K', 'W', 'D', 'U', 'P', 0x1A, 1, 0, 16, 0,
                               0xE8, 0x03, 0,   0,   2,   0,   0,   0,    0, 0, 0,  0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
  const std::uint8_t first[] = {8, 7, 6, 5, 4, 3, 2, 1, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_TRUE(std::equal(std::begin(first), std::end(first), bytes.begin() + kHistoryHeaderSize));
  const auto decoded = decode_history(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->n, 1000u);
  EXPECT_EQ(decoded->entries, ids);
}

TEST(HistoryFileBytes, TheChecksumAndTheRecordCheckAsFilesHoldThem) {
  // Files written by earlier runs must still be read as whole, and their
  // records' checks still match: both values are pinned.
  std::vector<HistoryEntry> entries;
  for (std::uint32_t k = 0; k < 300; ++k)
    entries.push_back(at(0x9E3779B97F4A7C15ull * (k + 1), k * 1000, k ^ 0xABCDEF));
  const auto bytes = encode_history(500, entries, DiskIdentity{1, 2, 3});
  ASSERT_EQ(bytes.size(), kHistoryHeaderSize + 300 * kHistoryRecordSize);
  std::uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) sum |= std::uint64_t{bytes[24 + static_cast<std::size_t>(i)]} << (8 * i);
  EXPECT_EQ(sum, 0x3e157e0e47d2c0c8ull);
  const std::uint8_t header[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const std::uint8_t systems[6] = {1, 0, 2, 0, 3, 0};
  EXPECT_EQ(record_check(header, systems), 0x2ccf0c7bu);
  // The same check whether the list follows the header in one buffer, as in
  // a packet, or lies apart; with no list, and with a long one.
  std::vector<std::uint8_t> record(header, header + 24);
  record.insert(record.end(), systems, systems + 6);
  EXPECT_EQ(record_check(std::span(record).first(24), std::span(record).subspan(24)), 0x2ccf0c7bu);
  for (const std::size_t list : {std::size_t{0}, std::size_t{2}, std::size_t{600}}) {
    SCOPED_TRACE(list);
    std::vector<std::uint8_t> together(24 + list);
    for (std::size_t i = 0; i < together.size(); ++i) together[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> apart(together.begin() + 24, together.end());
    const auto whole = static_cast<std::uint32_t>(XXH3_64bits(together.data(), together.size()));
    EXPECT_EQ(record_check(std::span(together).first(24), std::span(together).subspan(24)), whole);
    EXPECT_EQ(record_check(std::span(together).first(24), apart), whole);
  }
}

// The entries are given oldest first, so with n = 2 the front ones, 1 and 2, are dropped and the
// tail is kept.
TEST(HistoryFileBytes, OnlyTheNewestNAreWritten) {
  const auto decoded = decode_history(encode_history(2, std::vector<HistoryEntry>{at(1), at(2), at(3), at(4)}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->entries, (std::vector<HistoryEntry>{at(3), at(4)}));
}

TEST(HistoryFileBytes, ATornOrForeignFileIsRefused) {
  const auto good = encode_history(4, std::vector<HistoryEntry>{at(1), at(2), at(3)});
  ASSERT_TRUE(decode_history(good));
  // Cut at every length.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(decode_history(std::span<const std::uint8_t>(good).first(length)));
  }
  // One bit changed anywhere.
  for (std::size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    auto bad = good;
    bad[at] ^= 0x10;
    EXPECT_FALSE(decode_history(bad));
  }
  // A record more than the header says.
  auto longer = good;
  longer.insert(longer.end(), kHistoryRecordSize, 0);
  EXPECT_FALSE(decode_history(longer));
  // Other files.
  const std::string text = "This is no history of duplicates at all.";
  EXPECT_FALSE(
      decode_history(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  EXPECT_FALSE(decode_history(encode_history(0, {})));
}

// Covers the four states a read can end in. A missing file is told apart from one that is there
// but can't be read, and bytes that don't decode are a third case, Damaged.
TEST(HistoryFile, ReadFromTheFileSystem) {
  MemoryFileSystem files;
  EXPECT_EQ(read_history_file(files, "net/pakwash.dup").state, HistoryFile::State::Missing);

  // 9 stands before 8, so the entries must come back in the file's order and not sorted.
  files.put("net/pakwash.dup", encode_history(5, std::vector<HistoryEntry>{at(9), at(8)}));
  HistoryFile loaded = read_history_file(files, "net/pakwash.dup");
  EXPECT_EQ(loaded.state, HistoryFile::State::Loaded);
  EXPECT_EQ(loaded.history.n, 5u);
  EXPECT_EQ(loaded.history.entries, (std::vector<HistoryEntry>{at(9), at(8)}));

  files.put("net/pakwash.dup", std::string("garbage"));
  EXPECT_EQ(read_history_file(files, "net/pakwash.dup").state, HistoryFile::State::Damaged);

  files.make_directory("net/other.dup");
  const HistoryFile directory = read_history_file(files, "net/other.dup");
  EXPECT_EQ(directory.state, HistoryFile::State::Unreadable);
  EXPECT_FALSE(directory.reason.empty());
}

TEST(HistoryFile, WrittenWholeThroughANewTemporaryFile) {
  MemoryFileSystem files;
  files.put("net/pakwash.dup", encode_history(5, std::vector<HistoryEntry>{at(1)}));
  // A leftover temporary file must neither stop the write nor end up in the new history.
  files.put("net/pakwash.du$", std::string("left by a killed run"));
  const auto bytes = encode_history(5, std::vector<HistoryEntry>{at(1), at(2)});
  ASSERT_TRUE(write_history_file(files, "net/pakwash.dup", "net/pakwash.du$", bytes).ok());
  ASSERT_NE(files.find("net/pakwash.dup"), nullptr);
  EXPECT_EQ(*files.find("net/pakwash.dup"), bytes);
  // After a successful write nothing is left at the temporary name.
  EXPECT_EQ(files.find("net/pakwash.du$"), nullptr);

  // A directory at the temporary name can't be taken away: the history
  // stays as it was.
  files.make_directory("net/pakwash.du$");
  EXPECT_FALSE(write_history_file(files, "net/pakwash.dup", "net/pakwash.du$", encode_history(5, {})).ok());
  EXPECT_EQ(*files.find("net/pakwash.dup"), bytes);
}

// The file written from the ring a piece at a time is, byte for byte, the
// file encoded whole: empty, within one piece, at a piece's end, over
// several, with the ring wrapped and the packet known or not.
TEST(HistoryFile, WrittenFromTheRingInPiecesAsEncodedWhole) {
  struct Case {
    std::uint32_t n;
    std::uint32_t adds;
  } cases[] = {{5, 0}, {5, 3}, {4096, 4096}, {4097, 4097}, {10000, 25000}, {20000, 9000}};
  for (const Case& c : cases) {
    for (const std::optional<DiskIdentity> packet :
         {std::optional<DiskIdentity>{}, std::optional(DiskIdentity{7, 8, 9})}) {
      SCOPED_TRACE(testing::Message() << c.n << " " << c.adds << (packet ? " known" : ""));
      DupeHistory ring(c.n);
      for (std::uint32_t k = 1; k <= c.adds; ++k) ring.add(at(k * 0x9E3779B97F4A7C15ull, k, ~k), k);
      MemoryFileSystem files;
      files.put("net/pakwash.du$", std::string("left by a killed run"));
      ASSERT_TRUE(write_history_file(files, "net/pakwash.dup", "net/pakwash.du$", ring, packet).ok());
      ASSERT_NE(files.find("net/pakwash.dup"), nullptr);
      EXPECT_EQ(*files.find("net/pakwash.dup"), encode_history(ring, packet));
      EXPECT_EQ(files.find("net/pakwash.du$"), nullptr);
    }
  }
}

// Gives each test a temporary directory of its own on the real file system. TearDown runs even
// after a failed ASSERT in the test's body, so the tree is removed then too.
class HistoryOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tools::make_temp_dir("pakwash-history"); }
  void TearDown() override { tools::remove_tree(dir_); }
  std::string dir_;
  PosixFileSystem files_;
};

// A disk that fills while the pieces go out: the history stays as it was
// and nothing is left at the temporary name.
TEST_F(HistoryOnDisk, AFullDiskMidwayLeavesTheHistoryAsItWas) {
  DupeHistory ring(20000);
  for (std::uint32_t k = 1; k <= 20000; ++k) ring.add(at(k, k, k), k);
  const auto before = encode_history(5, std::vector<HistoryEntry>{at(1)});
  tools::write_file(dir_ + "/pakwash.dup", before);
  for (const std::size_t room : {std::size_t{0}, std::size_t{40}, std::size_t{70000}, std::size_t{320000}}) {
    SCOPED_TRACE(room);
    TestPlatform platform;
    platform.add_fault({.path_suffix = "pakwash.du$", .write_capacity = room});
    EXPECT_EQ(
        write_history_file(platform.files(), dir_ + "/pakwash.dup", dir_ + "/pakwash.du$", ring, std::nullopt).error,
        ENOSPC);
    EXPECT_EQ(tools::read_file(dir_ + "/pakwash.dup"), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pakwash.du$"));
  }
}

TEST_F(HistoryOnDisk, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  const std::string victim = dir_ + "/victim";
  tools::write_file(victim, std::string("precious"));
  // Without the link the rest would pass and prove nothing, so a failure here ends the test.
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/pakwash.du$").c_str()), 0);
  const auto bytes = encode_history(3, std::vector<HistoryEntry>{at(7)});
  ASSERT_TRUE(write_history_file(files_, dir_ + "/pakwash.dup", dir_ + "/pakwash.du$", bytes).ok());
  // Opening the temporary name for writing would follow the link and overwrite the file it points
  // to. The old name has to be taken away and a new file made in its place.
  EXPECT_EQ(tools::read_text(victim), "precious");
  EXPECT_EQ(tools::read_file(dir_ + "/pakwash.dup"), bytes);
  // symlink_status asks about the link itself; a plain exists would follow it to the victim, which
  // is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ + "/pakwash.du$")));
}

TEST_F(HistoryOnDisk, ALinkOrAFifoIsNotReadAsAHistory) {
  const std::string target = dir_ + "/elsewhere";
  // The target is a good history, so a refusal can only be due to the link and not to the
  // contents.
  tools::write_file(target, encode_history(3, std::vector<HistoryEntry>{at(7)}));
  ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/linked.dup").c_str()), 0);
  EXPECT_EQ(read_history_file(files_, dir_ + "/linked.dup").state, HistoryFile::State::Unreadable);
  // A FIFO would block a plain open until a writer came.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.dup").c_str(), 0600), 0);
  EXPECT_EQ(read_history_file(files_, dir_ + "/fifo.dup").state, HistoryFile::State::Unreadable);
}

}  // namespace
}  // namespace pakwash
