/*
 * Checks the rules of the platform double that other tests build on, against real files in a
 * temporary directory. One test replays lists of waits and compares the double's record and clock
 * with worked values. The others register faults by path suffix, drive the double's file system
 * through opens, writes, appends, flushes and replacements, and check the error code that comes
 * back. They then read the disk with plain POSIX calls, so what a failed operation left behind is
 * judged without going through the double.
 */
#include "platform/test_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

namespace pakwash {
namespace {

// A fresh directory for one test, removed together with its files when the object goes out of
// scope. The cleanup unlinks plain files only, so a test must not create subdirectories in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = "/tmp/pakwash-double-XXXXXX";
    // mkdtemp overwrites the X characters inside the string itself, so the path is taken only
    // after the call has succeeded.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // names() returns a finished set, so nothing is deleted while the directory is still being
    // read. The files have to go first because rmdir removes only an empty directory.
    for (const auto& name : names()) ::unlink((*this / name).c_str());
    ::rmdir(path_.c_str());
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // directory under the other.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::set<std::string> names() const {
    std::set<std::string> found;
    if (DIR* dir = ::opendir(path_.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Leaving out the two standard entries lets a test compare the result with the exact set
        // of files it expects.
        if (name != "." && name != "..") found.insert(name);
      }
      ::closedir(dir);
    }
    return found;
  }

 private:
  std::string path_;
};

// The fatal assertions need a function that returns void. When one fails it leaves only this
// helper, and the calling test carries on.
void put(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

std::string get(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A marker instead of an empty string, so that a missing file and an empty one give different
  // results.
  if (fd < 0) return "<missing>";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The span does not own its bytes. A temporary string made from a literal lives until the end of
// the full expression, which is long enough for a write_at call but not for a stored span.
std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the double itself decides, and other tests rely on: how waits move its
// clock, and how the injected faults act like a real disk.

// --- The clock ---------------------------------------------------------------

TEST(TestPlatform, RecordsWaitsAndAdvancesTheClockByWholeSeconds) {
  struct Case {
    // Milliseconds of waiting that make one clock second: at 100, a wait of 1000 moves the clock
    // from 1000 to 1010. Zero stops the clock.
    unsigned seconds_per_wait_ms;
    std::vector<unsigned> waits;
    std::int64_t clock_after;
  } cases[] = {
      {0, {6000, 6000}, 1000},        // the clock stands still by default
      {1000, {400, 400}, 1000},       // not a whole second yet
      {1000, {400, 400, 400}, 1001},  // remainders add up
      {1000, {2500}, 1002},          {1000, {2500, 500}, 1003}, {100, {1000}, 1010}, {1, {0, 7}, 1007},
  };
  for (const auto& c : cases) {
    TestPlatform platform;
    platform.seconds_per_wait_ms = c.seconds_per_wait_ms;
    for (unsigned wait : c.waits) platform.wait_ms(wait);
    // Waits are recorded as they were asked for, including a wait of 0 and those that do not move
    // the clock.
    EXPECT_EQ(platform.waits, c.waits);
    EXPECT_EQ(platform.now_seconds(), c.clock_after) << c.seconds_per_wait_ms;
  }
}

// --- Files and faults ------------------------------------------------------------

TEST(TestPlatform, OpenFaultsHitOnlyPathsWithTheSuffix) {
  ScratchDir dir;
  put(dir / "LOCAL.NET", "packet");
  put(dir / "OTHER.NET", "other");
  TestPlatform platform;
  platform.add_fault({.path_suffix = "LOCAL.NET", .open_error = EACCES});
  FileSystem& fs = platform.files();
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {dir / "LOCAL.NET", EACCES},          {dir / "local.net", EACCES},  // found under the suffix's case
      {dir.path() + "\\LOCAL.NET", EACCES}, {dir / "OTHER.NET", 0},      {dir / "LOCAL.NE", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs.open(c.path, OpenOptions{OpenMode::ExistingReadWrite}).error, c.error);
    EXPECT_EQ(fs.read_all(c.path).error, c.error);
  }
  EXPECT_EQ(fs.append(dir / "LOCAL.NET", "x").error, EACCES);
  EXPECT_EQ(get(dir / "LOCAL.NET"), "packet");
}

TEST(TestPlatform, AFullDiskTakesWhatFitsThenFailsWithEnospc) {
  ScratchDir dir;
  TestPlatform platform;
  // The capacity limits the size of the file, not the total of bytes written. After 7 bytes,
  // "789AB" gets only "789" in before the error, and at offset 10 nothing fits. Writing "abc" over
  // the start still succeeds, although 13 bytes have then been written in all.
  platform.add_fault({.path_suffix = "LOCAL.N$$", .write_capacity = 10});
  auto opened = platform.files().open(dir / "LOCAL.N$$", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(opened.ok());
  ByteFile& file = *opened.value;
  EXPECT_EQ(file.path(), dir / "LOCAL.N$$");
  EXPECT_TRUE(file.write_at(0, span_of("0123456")).ok());
  EXPECT_EQ(file.write_at(7, span_of("789AB")).error, ENOSPC);
  EXPECT_EQ(file.write_at(10, span_of("C")).error, ENOSPC);
  EXPECT_TRUE(file.write_at(0, span_of("abc")).ok());  // overwriting needs no room
  EXPECT_TRUE(file.flush().ok());
  EXPECT_TRUE(file.close().ok());
  EXPECT_EQ(get(dir / "LOCAL.N$$"), "abc3456789");
}

TEST(TestPlatform, AppendOnAFullDiskTakesWhatFits) {
  ScratchDir dir;
  put(dir / "check.net", "12345");
  TestPlatform platform;
  // The 5 bytes already on disk count towards the 8: "ab" makes 7, then only the "c" of "cdef"
  // fits, and "g" finds no room.
  platform.add_fault({.path_suffix = "check.net", .write_capacity = 8});
  FileSystem& fs = platform.files();
  EXPECT_TRUE(fs.append(dir / "check.net", "ab").ok());
  EXPECT_EQ(fs.append(dir / "check.net", "cdef").error, ENOSPC);
  EXPECT_EQ(fs.append(dir / "check.net", "g").error, ENOSPC);
  EXPECT_EQ(get(dir / "check.net"), "12345abc");
  platform.add_fault({.path_suffix = "new.chk", .write_capacity = 2});
  EXPECT_EQ(fs.append(dir / "new.chk", "xyz").error, ENOSPC);
  EXPECT_EQ(get(dir / "new.chk"), "xy");
}

TEST(TestPlatform, FlushFaultsAndMergedRules) {
  ScratchDir dir;
  TestPlatform platform;
  platform.add_fault({.path_suffix = ".N$$", .flush_error = EIO});
  // Both rules match LOCAL.N$$, so it gets the write limit from one and the flush error from the
  // other. OTHER.N$$ matches only the first rule and takes all 4 bytes.
  platform.add_fault({.path_suffix = "LOCAL.N$$", .write_capacity = 3});
  auto opened = platform.files().open(dir / "LOCAL.N$$", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value->write_at(0, span_of("abcd")).error, ENOSPC);
  EXPECT_EQ(opened.value->flush().error, EIO);
  auto other = platform.files().open(dir / "OTHER.N$$", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other.value->write_at(0, span_of("abcd")).ok());
  EXPECT_EQ(other.value->flush().error, EIO);
  auto clean = platform.files().open(dir / "clean", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(clean.ok());
  EXPECT_TRUE(clean.value->flush().ok());
}

TEST(TestPlatform, AnEmptySuffixHitsEveryFile) {
  ScratchDir dir;
  put(dir / "a", "a");
  TestPlatform platform;
  platform.add_fault({.path_suffix = "", .open_error = EMFILE});
  for (const std::string& path : {dir / "a", dir / "LOCAL.NET", std::string("x")}) {
    EXPECT_EQ(platform.files().open(path, OpenOptions{OpenMode::CreateKeep}).error, EMFILE) << path;
  }
  // The refused open of LOCAL.NET left no new file here. The path "x" is relative, so this listing
  // does not cover it.
  EXPECT_EQ(dir.names(), std::set<std::string>{"a"});
}

TEST(TestPlatform, ReplaceFaultsTouchNothing) {
  ScratchDir dir;
  put(dir / "LOCAL.NET", "old");
  put(dir / "LOCAL.N$$", "new");
  put(dir / "wwiv.ini", "ini");
  TestPlatform platform;
  // For replace_file a rule may match either end: this one matches the target, the next one the
  // source. The source from.tmp does not even exist, yet the injected error is the one reported.
  platform.add_fault({.path_suffix = "LOCAL.NET", .replace_error = EXDEV});
  platform.add_fault({.path_suffix = "from.tmp", .replace_error = EROFS});
  platform.add_fault({.path_suffix = "wwiv.ini", .replace_error = ENOSPC});
  FileSystem& fs = platform.files();
  EXPECT_EQ(fs.replace_file(dir / "LOCAL.N$$", dir / "LOCAL.NET").error, EXDEV);
  EXPECT_EQ(fs.replace_file(dir / "from.tmp", dir / "elsewhere").error, EROFS);
  EXPECT_EQ(fs.replace_contents(dir / "wwiv.ini", "changed").error, ENOSPC);
  EXPECT_EQ(get(dir / "LOCAL.NET"), "old");
  EXPECT_EQ(get(dir / "LOCAL.N$$"), "new");
  EXPECT_EQ(get(dir / "wwiv.ini"), "ini");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"LOCAL.NET", "LOCAL.N$$", "wwiv.ini"}));
}

TEST(TestPlatform, ReplaceContentsFailsOnAFullDiskOrFailedFlushAndKeepsTheOriginal) {
  ScratchDir dir;
  put(dir / "wwiv.ini", "ini");
  put(dir / "other.ini", "other");
  TestPlatform platform;
  platform.add_fault({.path_suffix = "wwiv.ini", .write_capacity = 5});
  platform.add_fault({.path_suffix = "other.ini", .flush_error = EIO});
  FileSystem& fs = platform.files();
  // The 8 new bytes exceed the limit of 5, and the original survives whole, unlike a plain write,
  // which keeps the part that fitted. The same rule later lets the 4 bytes of "fits" through; the
  // 3 old bytes do not count.
  EXPECT_EQ(fs.replace_contents(dir / "wwiv.ini", "too long").error, ENOSPC);
  EXPECT_EQ(fs.replace_contents(dir / "other.ini", "x").error, EIO);
  EXPECT_EQ(get(dir / "wwiv.ini"), "ini");
  EXPECT_EQ(get(dir / "other.ini"), "other");
  EXPECT_TRUE(fs.replace_contents(dir / "wwiv.ini", "fits").ok());
  EXPECT_EQ(get(dir / "wwiv.ini"), "fits");
  // Neither the failed replacements nor the successful one left an extra file behind.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"wwiv.ini", "other.ini"}));
}

}  // namespace
}  // namespace pakwash
