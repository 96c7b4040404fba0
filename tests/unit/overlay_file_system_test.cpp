// The overlay keeps the contract of the POSIX file system for whoever uses it,
// while the file system under it stays exactly as it was: the table of file
// system cases runs on an overlay over memory files and over a real
// directory, and the files seen through the overlay afterwards are the ones
// POSIX leaves, while the lower files are the ones the case started from.
#include "platform/overlay_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "platform/posix_files.h"
#include "tests/support/file_system_cases.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::bytes_of;
using testing::Case;
using testing::CurrentDirectory;
using testing::error_name;
using testing::expected_after;
using testing::kFileSystemCases;
using testing::Tree;
using testing::tree_in_memory;
using testing::tree_on_disk;

// The files as the overlay shows them: the lower ones, with what the overlay
// changed laid over them. root is the absolute directory the tree is under.
Tree tree_through(OverlayFileSystem& overlay, const Tree& lower, const std::string& root) {
  Tree tree = lower;
  for (const OverlayFileSystem::Change& change : overlay.changes()) {
    const std::string relative = change.path.substr(root.size() + 1);
    if (change.kind == OverlayFileSystem::Change::Kind::Removed) {
      tree.erase(relative);
      continue;
    }
    const auto bytes = overlay.contents(change.path);
    EXPECT_TRUE(bytes.ok()) << change.path;
    tree[relative] = std::string(bytes.value.begin(), bytes.value.end());
  }
  return tree;
}

TEST(OverlayFileSystem, GivesTheResultsOfThePosixFileSystemAndLeavesTheMemoryFilesBelowAlone) {
  for (const Case& c : kFileSystemCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem lower("/bbs");
    for (const std::string& dir : c.directories) lower.make_directory(dir);
    for (const auto& [path, content] : c.files) lower.put(path, content);

    OverlayFileSystem overlay(lower);
    EXPECT_EQ(c.action(overlay), c.seen);
    EXPECT_EQ(tree_through(overlay, c.files, "/bbs"), expected_after(c));
    EXPECT_EQ(tree_in_memory(lower, "/bbs"), c.files);
  }
}

TEST(OverlayFileSystem, GivesTheResultsOfThePosixFileSystemAndLeavesTheDiskAlone) {
  for (const Case& c : kFileSystemCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = std::filesystem::canonical(tools::make_temp_dir("pakwash-overlay"));
    for (const std::string& dir : c.directories) std::filesystem::create_directories(root / dir);
    for (const auto& [path, content] : c.files) {
      std::filesystem::create_directories((root / path).parent_path());
      tools::write_file((root / path).string(), content);
    }
    {
      CurrentDirectory inside(root);
      PosixFileSystem posix;
      OverlayFileSystem overlay(posix);
      EXPECT_EQ(c.action(overlay), c.seen);
      EXPECT_EQ(tree_through(overlay, c.files, root.string()), expected_after(c));
    }
    EXPECT_EQ(tree_on_disk(root), c.files);
    tools::remove_tree(root.string());
  }
}

// A packet that a marking-mode pass writes marks into, and a check file it
// appends to, seen through the overlay against the same writes made to a
// plain copy: any order of writes, truncations and reads gives the same
// bytes, while the lower file keeps its own.
TEST(OverlayFileSystem, WrittenRangesOverTheLowerFileReadAsACopyWouldRead) {
  std::vector<std::uint8_t> original(5000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + 3);
  MemoryFileSystem lower("/bbs");
  lower.put("LOCAL.NET", original);
  MemoryFileSystem copy("/bbs");
  copy.put("LOCAL.NET", original);

  OverlayFileSystem overlay(lower);
  auto through = overlay.open("LOCAL.NET", OpenOptions{OpenMode::ExistingReadWrite});
  auto plain = copy.open("LOCAL.NET", OpenOptions{OpenMode::ExistingReadWrite});
  ASSERT_TRUE(through.ok() && plain.ok());

  std::uint32_t state = 12345;
  auto below = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const std::uint32_t what = below(10);
    const std::uint64_t size = plain.value->size().value;
    if (what < 6) {
      // Mostly short writes, now and then past the end (a hole of zeros).
      const std::uint64_t offset = below(static_cast<std::uint32_t>(size + 300));
      std::vector<std::uint8_t> data(1 + below(what == 0 ? 900 : 30), static_cast<std::uint8_t>(step));
      ASSERT_TRUE(through.value->write_at(offset, data).ok());
      ASSERT_TRUE(plain.value->write_at(offset, data).ok());
    } else if (what == 6) {
      const std::uint64_t length = below(static_cast<std::uint32_t>(size + 200));
      ASSERT_TRUE(through.value->truncate(length).ok());
      ASSERT_TRUE(plain.value->truncate(length).ok());
    } else {
      const std::uint64_t offset = below(static_cast<std::uint32_t>(size + 10));
      std::vector<std::uint8_t> a(below(2000)), b(a.size());
      const auto got_a = through.value->read_at(offset, a);
      const auto got_b = plain.value->read_at(offset, b);
      ASSERT_TRUE(got_a.ok() && got_b.ok());
      ASSERT_EQ(got_a.value, got_b.value);
      ASSERT_EQ(a, b);
    }
    ASSERT_EQ(through.value->size().value, plain.value->size().value);
  }
  EXPECT_EQ(overlay.contents("LOCAL.NET").value, *copy.find("LOCAL.NET"));
  EXPECT_EQ(*lower.find("LOCAL.NET"), original);
}

TEST(OverlayFileSystem, ChangesNameWhatARunWouldHaveWritten) {
  MemoryFileSystem lower("/bbs");
  lower.put("net/LOCAL.NET", "packet");
  lower.put("net/check.net", "old;");
  lower.put("wwiv.ini", "[pakwash]\r\n");
  lower.put("net/stale.tmp", "x");
  OverlayFileSystem overlay(lower);

  // Read only: no change.
  EXPECT_TRUE(overlay.open("net/local.net", OpenOptions{OpenMode::ExistingReadWrite}).ok());
  EXPECT_EQ(overlay.read_all("wwiv.ini").value, "[pakwash]\r\n");
  // A file made and removed again: no change.
  EXPECT_TRUE(overlay.open("net/P-WNETD.NET", OpenOptions{OpenMode::CreateAnew}).ok());
  EXPECT_TRUE(overlay.remove("net/P-WNETD.NET").ok());
  // The copy-mode end: the new packet replaces the old.
  {
    auto temp = overlay.open("net/LOCAL.N$$", OpenOptions{OpenMode::CreateAnew});
    ASSERT_TRUE(temp.ok());
    ASSERT_TRUE(temp.value->write_at(0, bytes_of("new")).ok());
  }
  EXPECT_TRUE(overlay.replace_file("net/LOCAL.N$$", "net/LOCAL.NET").ok());
  EXPECT_TRUE(overlay.append("net/check.net", "more;").ok());
  EXPECT_TRUE(overlay.append("net/pakwash.log", "log\r\n").ok());
  EXPECT_TRUE(overlay.remove("net/stale.tmp").ok());

  using Kind = OverlayFileSystem::Change::Kind;
  std::vector<std::string> seen;
  for (const auto& change : overlay.changes()) {
    const char* kind = change.kind == Kind::Created ? "created" : change.kind == Kind::Changed ? "changed" : "removed";
    seen.push_back(change.path + " " + kind + " " + std::to_string(change.lower_size) + "->" +
                   std::to_string(change.size));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/bbs/net/LOCAL.NET changed 6->3", "/bbs/net/check.net changed 4->9",
                                            "/bbs/net/pakwash.log created 0->5", "/bbs/net/stale.tmp removed 1->0"}));
  EXPECT_EQ(overlay.read_all("net/LOCAL.NET").value, "new");
  EXPECT_FALSE(overlay.exists("net/LOCAL.N$$"));
  EXPECT_EQ(tree_in_memory(lower, "/bbs"), (Tree{{"net/LOCAL.NET", "packet"},
                                                 {"net/check.net", "old;"},
                                                 {"net/stale.tmp", "x"},
                                                 {"wwiv.ini", "[pakwash]\r\n"}}));
}

TEST(OverlayFileSystem, TheLockIsGrantedWithoutLockingBelow) {
  const std::filesystem::path root = tools::make_temp_dir("pakwash-overlay-lock");
  {
    CurrentDirectory inside(root);
    PosixFileSystem posix;
    OverlayFileSystem overlay(posix);
    auto in_overlay = overlay.lock_directory("");
    ASSERT_TRUE(in_overlay.ok());
    // A real run can still take the directory...
    auto real = posix.lock_directory("");
    EXPECT_TRUE(real.ok()) << error_name(real.error);
    // ...and while it holds it, the overlay is not turned away.
    auto again = overlay.lock_directory("");
    EXPECT_TRUE(again.ok());
  }
  tools::remove_tree(root.string());
}

}  // namespace
}  // namespace pakwash
