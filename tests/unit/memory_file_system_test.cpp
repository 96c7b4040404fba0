// The memory file system keeps the contract of the POSIX one: every case of
// the table runs on both, from the same files, and must give the same results
// and leave the same files behind. A fuzz target that passes on memory files
// thereby says something about a run on disk.
#include "platform/memory_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix_files.h"
#include "platform/test_platform.h"
#include "tests/support/file_system_cases.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::Case;
using testing::CurrentDirectory;
using testing::expected_after;
using testing::kFileSystemCases;
using testing::open_and_write;
using testing::Tree;
using testing::tree_in_memory;
using testing::tree_on_disk;

// Runs each case of the shared table on a PosixFileSystem in a temporary directory and on a
// MemoryFileSystem rooted at /bbs, then compares the returned text and the files left with what
// the table expects. The later tests pin what the memory files do with paths and locks, and how
// TestPlatform puts its write faults on top of them.
TEST(MemoryFileSystem, GivesTheResultsOfThePosixFileSystem) {
  for (const Case& c : kFileSystemCases) {
    SCOPED_TRACE(c.name);

    const std::filesystem::path root = tools::make_temp_dir("pakwash-memfs");
    std::string on_disk;
    Tree disk_after;
    {
      for (const std::string& dir : c.directories) std::filesystem::create_directories(root / dir);
      for (const auto& [path, content] : c.files) {
        std::filesystem::create_directories((root / path).parent_path());
        tools::write_file((root / path).string(), content);
      }
      // The action uses relative paths, so the process has to stand in root first. The block ends
      // the life of this object before remove_tree deletes the directory.
      CurrentDirectory inside(root);
      PosixFileSystem posix;
      on_disk = c.action(posix);
      disk_after = tree_on_disk(root);
    }
    tools::remove_tree(root.string());

    MemoryFileSystem memory("/bbs");
    for (const std::string& dir : c.directories) memory.make_directory(dir);
    for (const auto& [path, content] : c.files) memory.put(path, content);
    const std::string in_memory = c.action(memory);

    // Both results are held against the table and not against each other, so a mistake that the
    // two file systems share still fails.
    EXPECT_EQ(on_disk, c.seen) << "POSIX";
    EXPECT_EQ(in_memory, c.seen) << "memory";
    EXPECT_EQ(disk_after, expected_after(c)) << "POSIX";
    EXPECT_EQ(tree_in_memory(memory, "/bbs"), expected_after(c)) << "memory";
  }
}

TEST(MemoryFileSystem, PathsAreTakenFromTheCurrentDirectory) {
  MemoryFileSystem fs("/home/bbs/");
  EXPECT_EQ(fs.current_directory().value, "/home/bbs");
  EXPECT_TRUE(fs.exists("/home"));
  EXPECT_TRUE(fs.exists("."));
  // The backslash separates directories here: the file is then found under net/ with a forward
  // slash.
  fs.put("net\\LOCAL.NET", "x");
  EXPECT_NE(fs.find("/home/bbs/net/LOCAL.NET"), nullptr);
  EXPECT_EQ(fs.find("/home/bbs/net/local.net"), nullptr);  // find() folds no case
  EXPECT_EQ(fs.absolute("../other/./x//y/.."), "/home/other/x");
  // A step up from the root stays at the root, so two of them still give "/".
  EXPECT_EQ(fs.absolute("/../.."), "/");
  EXPECT_EQ(fs.file_paths(), (std::vector<std::string>{"/home/bbs/net/LOCAL.NET"}));
}

// The first lock is still held when the second is asked for, and both must come with an object.
TEST(MemoryFileSystem, EveryLockIsGranted) {
  MemoryFileSystem fs;
  auto first = fs.lock_directory("");
  auto second = fs.lock_directory("");
  EXPECT_TRUE(first.ok() && first.value != nullptr);
  EXPECT_TRUE(second.ok() && second.value != nullptr);
}

TEST(TestPlatform, MemoryFilesKeepTheFaultsOfTheTest) {
  TestPlatform platform;
  EXPECT_EQ(platform.memory_files(), nullptr);
  // The fault is set before the switch to memory files, which must not drop it.
  platform.add_fault(FileFault{"check.net", 4});
  MemoryFileSystem& memory = platform.use_memory_files();
  EXPECT_EQ(platform.memory_files(), &memory);
  memory.make_directory("net");
  FileSystem& fs = platform.files();
  EXPECT_EQ(fs.current_directory().value, "/bbs");
  EXPECT_EQ(open_and_write(fs, "net/check.net", OpenMode::CreateKeep, "123456"),
            "errno " + std::to_string(ENOSPC) + ",ok");
  ASSERT_NE(memory.find("net/check.net"), nullptr);
  // Six bytes were written against a fault at 4: the write reports ENOSPC and the first four bytes
  // stay in the file.
  EXPECT_EQ(memory.find("net/check.net")->size(), 4u);
  EXPECT_TRUE(fs.replace_contents("wwiv.ini", "[pakwash]\r\n").ok());
  // Reading through the FileSystem finds wwiv.ini under another case, which find() would not.
  EXPECT_EQ(fs.read_all("WWIV.INI").value, "[pakwash]\r\n");
}

}  // namespace
}  // namespace pakwash
