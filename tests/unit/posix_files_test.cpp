/*
 * Checks on a real disk how the file layer finds, opens, creates, appends to, replaces, locks and
 * copies files, with attention to what is left behind when a step fails. A test builds its tree in
 * a TempDir with plain system calls, runs one operation of PosixFileSystem or of an opened file,
 * then looks at the result with plain system calls again, so that the code under test does not
 * vouch for itself. Resource limits and dropped privileges are confined to forked children, which
 * report an error number as their exit status. The umask and the current directory belong to the
 * whole process, so tests that change them put them back before checking results.
 */
#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace pakwash {
namespace {

// A fresh directory under `base`, removed with everything in it at the end.
class TempDir {
 public:
  // mkdtemp fills in the X's inside the string's own buffer, so pattern holds the real name
  // afterwards. On failure path_ stays empty, which is what ok() reports; a test must ask it
  // before using the directory.
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/pakwash-files-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The check keeps a TempDir that was never made from walking an empty path.
  ~TempDir() {
    if (!path_.empty()) remove_tree(path_);
  }
  // Each object owns its tree. A copy would remove the directory while the other object still used
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Joins by plain concatenation and tidies nothing, so results can be compared as strings with
  // the paths the file system reports.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  // lstat, not stat: a symbolic link is unlinked as a name and never entered, so cleaning up can't
  // reach files outside the tree that a test linked to. Directories get mode 0700 first, so that
  // one left without rights can still be listed and emptied.
  static void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(path.c_str(), 0700);
      if (DIR* dir = ::opendir(path.c_str())) {
        // Names are collected and the directory closed before going deeper. Nothing is then
        // deleted under a running readdir, and a deep tree does not hold one open descriptor per
        // level.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) remove_tree(path + "/" + name);
      }
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  std::string path_;
};

// A set makes the comparison independent of the order readdir gives. A directory that can't be
// opened looks like an empty one.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

// The mode given to open is cut by the umask and ignored for a file that is already there, so the
// chmod at the end is what really sets it. A mode without write permission, such as 0444, still
// works for a new file, because rights are not checked against the descriptor that creates it. A
// failed ASSERT leaves only this helper, not the calling test.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A marker instead of an empty string, so that a file that can't be opened is not taken for an
  // empty one.
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Follows links, so for a link these are the bits of its target. The mask keeps the set-id and
// sticky bits along with the nine permission bits. 0 also stands for a failed stat.
mode_t permission_bits(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The span borrows the string's bytes. A temporary made from a literal lives until the end of the
// full expression, so bytes_of("x") may be passed straight into a call but not kept in a variable.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads through the ByteFile itself, unlike read_file, which opens the path anew. Failures come
// back as text, so they show up in the comparison of the calling test.
std::string read_whole(ByteFile& file) {
  auto size = file.size();
  if (!size.ok()) return "<size failed>";
  std::string text(size.value, '\0');
  auto got = file.read_at(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  if (!got.ok()) return "<read failed>";
  // read_at may give fewer bytes than asked for; without this the text would end in NULs that were
  // never in the file.
  text.resize(got.value);
  return text;
}

// Runs body in a child process and returns its exit status (or -1 when it
// didn't exit normally). For limits that must not touch the test process.
template <class Body>
int in_child(Body body) {
  // The child leaves with _exit, so the test framework's exit handlers do not run a second time
  // and buffers copied by fork are not flushed twice. Only the low eight bits of the body's result
  // reach the parent, which is enough for errno values such as EFBIG and EACCES.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What replace_contents must leave alone in a file it does not replace.
struct FileIdentity {
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t bits = 0;
  nlink_t links = 0;
  // Compared down to the nanosecond: rewriting a file with the same text would otherwise pass as
  // leaving it alone.
  timespec modified{};
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && owner == other.owner && group == other.group && bits == other.bits &&
           links == other.links && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileIdentity identity_of(const std::string& path) {
  struct stat st {};
  // A failed stat gives an identity of zeros, which does not equal that of a file that exists.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_nlink, st.st_mtim};
}

// Body's exit status when run as a user without privileges: in a child
// process, which drops root to "nobody" first when the tests run as root, so
// that permission bits and ownership mean what they mean for a sysop's run.
// kNoUnprivilegedUser when the child could not drop its rights.
constexpr int kNoUnprivilegedUser = 99;
// Used as both user and group number.
constexpr uid_t kNobody = 65534;

template <class Body>
int as_unprivileged_user(Body body) {
  return in_child([&] {
    // The order matters: once setuid has given up root, the calls that change the groups would be
    // refused. When the tests don't run as root, all three are skipped and the body runs as the
    // user who started them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      return kNoUnprivilegedUser;
    }
    return body();
  });
}

// --- Separators ----------------------------------------------------------------

TEST(NativeSeparators, BackslashesBecomeSlashesAndNothingElseChanges) {
  // A doubled backslash becomes two slashes: the function changes characters one for one and does
  // not collapse or resolve anything.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"LOCAL.NET", "LOCAL.NET"},
      {"\\networks.dat", "/networks.dat"},
      {"C:\\WWIV\\NET\\", "C:/WWIV/NET/"},
      {"mixed\\and/slashes\\\\twice", "mixed/and/slashes//twice"},
      {"already/native", "already/native"},
  };
  for (const auto& c : cases) EXPECT_EQ(native_separators(c.in), c.out) << c.in;
}

// --- Finding existing files ----------------------------------------------------

TEST(PosixFileSystem, ExistingFilesAreFoundIgnoringCaseOfTheLastComponent) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "net").c_str(), 0755), 0);
  write_file(dir / "net/LOCAL.NET", "packet");
  PosixFileSystem fs;
  const std::string found = dir / "net/LOCAL.NET";

  // Backslashes and letter case are varied together, as both have to be dealt with before the file
  // on disk can be found.
  struct Case {
    std::string path;
  } cases[] = {
      {dir / "net/LOCAL.NET"},           {dir / "net/local.net"},  {dir / "net/Local.Net"},
      {dir.path() + "\\net\\local.net"}, {dir / "net\\LOCAL.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs.resolve_existing(c.path), found);
    EXPECT_TRUE(fs.exists(c.path));
    // CreateKeep belongs here because it must find the existing file before it thinks of creating
    // one. CreateAnew is absent: it would empty the file that the later checks read.
    for (OpenMode mode : {OpenMode::ExistingReadOnly, OpenMode::ExistingReadWrite, OpenMode::CreateKeep}) {
      auto opened = fs.open(c.path, OpenOptions{mode});
      ASSERT_TRUE(opened.ok()) << opened.status().reason();
      // path() gives the spelling on disk, not the one that was asked for.
      EXPECT_EQ(opened.value->path(), found);
      EXPECT_EQ(read_whole(*opened.value), "packet");
    }
    auto text = fs.read_all(c.path);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value, "packet");
  }
  // Had CreateKeep missed the file under another case, a second name would stand here.
  EXPECT_EQ(names_in(dir / "net"), std::set<std::string>{"LOCAL.NET"});
}

TEST(PosixFileSystem, ARelativeNameIsLookedUpInTheCurrentDirectory) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "WWIV.INI", "[x]\r\n");
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The current directory belongs to the whole process. Results are only collected until the chdir
  // back; a check that ended the test in between would leave later tests in a directory that has
  // been removed.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  PosixFileSystem fs;
  const std::string resolved = fs.resolve_existing("wwiv.ini");
  auto text = fs.read_all("wwiv.ini");
  ASSERT_EQ(::chdir(old), 0);
  // The directory searched is the current one, but the answer stays relative, with no "./" put in
  // front.
  EXPECT_EQ(resolved, "WWIV.INI");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value, "[x]\r\n");
}

TEST(PosixFileSystem, TheExactNameWinsOverOneThatDiffersInCase) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Two names that differ only in case need a file system that tells them apart; elsewhere the
  // second write would land in the first file.
  write_file(dir / "CHECK.NET", "upper");
  write_file(dir / "check.net", "lower");
  PosixFileSystem fs;
  EXPECT_EQ(fs.read_all(dir / "check.net").value, "lower");
  EXPECT_EQ(fs.read_all(dir / "CHECK.NET").value, "upper");
  // Neither is exact: the choice is the byte-wise smallest, every time.
  EXPECT_EQ(fs.resolve_existing(dir / "Check.Net"), dir / "CHECK.NET");
}

TEST(PosixFileSystem, MissingFilesFailWithEnoent) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "other.net", "x");
  PosixFileSystem fs;
  for (const std::string& path : {dir / "LOCAL.NET", dir / "nodir/LOCAL.NET", dir / "local.ne"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs.open(path, OpenOptions{OpenMode::ExistingReadOnly}).error, ENOENT);
    EXPECT_EQ(fs.open(path, OpenOptions{OpenMode::ExistingReadWrite}).error, ENOENT);
    EXPECT_EQ(fs.read_all(path).error, ENOENT);
    EXPECT_EQ(fs.remove(path).error, ENOENT);
    EXPECT_FALSE(fs.exists(path));
    // With nothing found the path comes back as it was given, so a caller can still use it to
    // create the file or to name it in a message.
    EXPECT_EQ(fs.resolve_existing(path), path);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"other.net"});
}

TEST(PosixFileSystem, ADirectoryIsNotOpenedAsAFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  // The system itself lets a directory be opened for reading, so this refusal has to come from a
  // check after the open. Opening one for writing is refused by the system with the same error.
  EXPECT_EQ(fs.open(dir.path(), OpenOptions{OpenMode::ExistingReadOnly}).error, EISDIR);
  EXPECT_EQ(fs.open(dir.path(), OpenOptions{OpenMode::ExistingReadWrite}).error, EISDIR);
  EXPECT_EQ(fs.read_all(dir.path()).error, EISDIR);
}

// --- Created files ---------------------------------------------------------------

TEST(PosixFileSystem, ACreatedFileKeepsItsExactName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "LOCAL.NET", "packet");
  PosixFileSystem fs;
  // LOCAL.NET stands beside it in capitals, yet the new name keeps its mixed case; only the
  // backslash is translated.
  auto created = fs.open(dir.path() + "\\Local.N$$", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(created.ok()) << created.status().reason();
  EXPECT_EQ(created.value->path(), dir / "Local.N$$");
  auto kept = fs.open(dir / "New.Chk", OpenOptions{OpenMode::CreateKeep});
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(fs.append(dir / "Log.Txt", "line\r\n").ok());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"LOCAL.NET", "Local.N$$", "New.Chk", "Log.Txt"}));
}

TEST(PosixFileSystem, CreateAnewEmptiesAndCreateKeepKeeps) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  struct Case {
    OpenMode mode;
    std::string expected;
  } cases[] = {
      {OpenMode::CreateAnew, ""},
      {OpenMode::CreateKeep, "old content"},
  };
  for (const auto& c : cases) {
    // Written again for each mode, so that no case sees what the one before it left.
    write_file(dir / "f", "old content");
    auto opened = fs.open(dir / "f", OpenOptions{c.mode});
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_whole(*opened.value), c.expected);
    EXPECT_TRUE(opened.value->close().ok());
  }
}

TEST(PosixFileSystem, KeptFilesAreAddedToUnderTheCaseTheyExistIn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "CHECK.NET", "first;");
  PosixFileSystem fs;
  ASSERT_TRUE(fs.append(dir / "check.net", "second;").ok());
  auto kept = fs.open(dir / "Check.net", OpenOptions{OpenMode::CreateKeep});
  ASSERT_TRUE(kept.ok());
  // The size after the append is 6 + 7 = 13, which makes the write below an ordinary write at the
  // end.
  auto size = kept.value->size();
  ASSERT_TRUE(size.ok());
  ASSERT_TRUE(kept.value->write_at(size.value, bytes_of("third;")).ok());
  ASSERT_TRUE(kept.value->close().ok());
  EXPECT_EQ(read_file(dir / "CHECK.NET"), "first;second;third;");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"CHECK.NET"});
}

// A kept file (the check file, the log) is created at its name, never
// through a link: a link that leads nowhere, or to a link that does, is
// refused and nothing is made where it points. A link to a file that is
// there (the runner's own) is followed, and the file is added to.
TEST(PosixFileSystem, KeptFilesAreNeverCreatedThroughALink) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  write_file(dir / "out/there", "there;");
  // Relative targets are looked up from the directory that holds the link, so "out/missing" means
  // a name inside out. There out exists and the file does not; in "into-nothing" even the
  // directory is missing.
  ASSERT_EQ(::symlink("out/missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("dangling", (dir / "to-dangling").c_str()), 0);
  ASSERT_EQ(::symlink("out/nodir/missing", (dir / "into-nothing").c_str()), 0);
  ASSERT_EQ(::symlink("out/there", (dir / "to-there").c_str()), 0);
  PosixFileSystem fs;
  struct Case {
    const char* name;
    int error;
  } cases[] = {
      {"dangling", kLinkToNothing},
      {"to-dangling", kLinkToNothing},
      {"into-nothing", kLinkToNothing},
      {"to-there", 0},
      {"new", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = fs.open(dir / c.name, OpenOptions{OpenMode::CreateKeep});
    EXPECT_EQ(kept.error, c.error);
    // Append has to follow the same rule as the open. For the two good cases it writes once, which
    // gives the single "x;" at the end of "there" and "new".
    EXPECT_EQ(fs.append(dir / c.name, "x;").error, c.error);
    if (kept.ok()) {
      EXPECT_TRUE(kept.value->close().ok());
    }
  }
  // Creating through "dangling" would have left a second name, "missing", in here.
  EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"there"});
  EXPECT_EQ(read_file(dir / "out/there"), "there;x;");
  EXPECT_EQ(read_file(dir / "new"), "x;");
}

TEST(PosixFileSystem, AppendCreatesWithTheUmaskAndAddsAtTheEnd) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  // The umask is shared by the whole process, so it is put back before the first ASSERT, which
  // could leave the test early. A file asked for with 0666 under mask 027 comes out as 0640.
  const mode_t old_mask = ::umask(027);
  const IoStatus first = fs.append(dir / "log", "one\r\n");
  ::umask(old_mask);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(permission_bits(dir / "log"), 0640u);
  const std::string big(300000, 'x');  // longer than any single buffer
  ASSERT_TRUE(fs.append(dir / "log", big).ok());
  // Adding nothing succeeds and changes nothing.
  ASSERT_TRUE(fs.append(dir / "log", "").ok());
  EXPECT_EQ(read_file(dir / "log"), "one\r\n" + big);
  // Append makes the file when it is missing, but not its directory.
  EXPECT_EQ(fs.append(dir / "missing/log", "x").error, ENOENT);
}

// --- Descriptor files ------------------------------------------------------------

// Reads, writes and close at offsets: the contract in byte_file_test.cpp.

TEST(PosixFile, AReadOnlyFileRefusesWrites) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "config.dat", "abc");
  PosixFileSystem fs;
  auto opened = fs.open(dir / "CONFIG.DAT", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(opened.ok());
  // EBADF is the system's answer to a write on a descriptor opened only for reading.
  EXPECT_EQ(opened.value->write_at(0, bytes_of("x")).error, EBADF);
  EXPECT_EQ(read_file(dir / "config.dat"), "abc");
}

// The descriptor a ByteFile holds must not leak into handler programs.
TEST(PosixFile, DescriptorsAreClosedOnExec) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  auto opened = fs.open(dir / "cloexec.tst", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(opened.ok());
  int checked = 0;
  // /proc/self/fd holds a link for each open descriptor of this process. The test recognises its
  // file by the link's target, and the entry's name is then the descriptor number to ask about.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      char target[PATH_MAX + 1];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
      // readlink adds no terminating NUL, so the text is cut to the length it returned. Entries
      // that are not links, such as "." and "..", fail the call and are passed over.
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != dir / "cloexec.tst") continue;
      const int flags = ::fcntl(std::atoi(entry->d_name), F_GETFD);
      EXPECT_NE(flags & FD_CLOEXEC, 0);
      // Counted so that a system without a usable /proc shows as a skip and not as a pass that
      // checked nothing.
      ++checked;
    }
    ::closedir(fds);
  }
  if (checked == 0) GTEST_SKIP() << "no /proc/self/fd to look at";
}

TEST(PosixFileSystem, NoFollowRefusesASymbolicLinkInEveryMode) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "real", "keep me");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "pbak1.NET").c_str()), 0);
  PosixFileSystem fs;
  for (OpenMode mode :
       {OpenMode::ExistingReadOnly, OpenMode::ExistingReadWrite, OpenMode::CreateAnew, OpenMode::CreateKeep}) {
    // The second option is the refusal of links. It also holds for CreateAnew, which without it
    // would take the link away and make a file in its place.
    EXPECT_EQ(fs.open(dir / "pbak1.NET", OpenOptions{mode, true}).error, ELOOP) << static_cast<int>(mode);
    // Found under another case, it is refused all the same.
    if (mode != OpenMode::CreateAnew) {
      // CreateAnew takes a name exactly as written, so under this spelling it would find no link
      // and create a new file.
      EXPECT_EQ(fs.open(dir / "PBAK1.net", OpenOptions{mode, true}).error, ELOOP) << static_cast<int>(mode);
    }
  }
  // A mode that empties or creates must not have reached the target before the link was noticed.
  EXPECT_EQ(read_file(dir / "real"), "keep me");
  // Without the option the link is followed.
  auto followed = fs.open(dir / "pbak1.NET", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(read_whole(*followed.value), "keep me");
}

// --- Replacing contents ------------------------------------------------------------

TEST(PosixFileSystem, ReplaceContentsKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  // Bits such as 0604 and 0755 are not what a usual umask would give a new file, so they survive
  // only if the old file's mode is carried over.
  for (mode_t mode : {0600u, 0640u, 0604u, 0755u}) {
    SCOPED_TRACE(mode);
    write_file(dir / "WWIV.INI", "old\r\n", mode);
    ASSERT_TRUE(fs.replace_contents(dir / "wwiv.ini", "new\r\n").ok());
    EXPECT_EQ(read_file(dir / "WWIV.INI"), "new\r\n");
    EXPECT_EQ(permission_bits(dir / "WWIV.INI"), mode);
    // Shows two things: no helper file is left, and the lower-case name did not create a second
    // file.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"WWIV.INI"});
  }
}

TEST(PosixFileSystem, ReplaceContentsKeepsTheOwnerWhenRunPrivileged) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged run can give files away";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "wwiv.ini", "old", 0640);
  // chown takes plain numbers, whether or not an account has them. Both differ from root's, so a
  // new file that merely belonged to the running user would be noticed.
  ASSERT_EQ(::chown((dir / "wwiv.ini").c_str(), 4321, 4322), 0);
  PosixFileSystem fs;
  ASSERT_TRUE(fs.replace_contents(dir / "wwiv.ini", "new").ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "wwiv.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixFileSystem, ReplaceContentsOfAMissingFileCreatesItUnderTheUmask) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  PosixFileSystem fs;
  // 0666 under mask 022 gives 0644. With no old file to copy the mode from, the result has to look
  // like a file created in the ordinary way, not carry narrower bits from a temporary one.
  const mode_t old_mask = ::umask(022);
  const IoStatus status = fs.replace_contents(dir.path() + "\\wwiv.ini", std::string(200000, 'a'));
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(permission_bits(dir / "wwiv.ini"), 0644u);
  EXPECT_EQ(read_file(dir / "wwiv.ini"), std::string(200000, 'a'));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"wwiv.ini"});
}

TEST(PosixFileSystem, ReplaceContentsThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
  write_file(dir / "shared/wwiv.ini", "old", 0640);
  // The relative target resolves from the link's directory, so this points at the file under
  // shared.
  ASSERT_EQ(::symlink("shared/wwiv.ini", (dir / "wwiv.ini").c_str()), 0);
  PosixFileSystem fs;
  ASSERT_TRUE(fs.replace_contents(dir / "wwiv.ini", "new").ok());
  struct stat st;
  // lstat looks at the name itself; stat would describe the target and hide that the link had been
  // replaced by a file.
  ASSERT_EQ(::lstat((dir / "wwiv.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir / "shared/wwiv.ini"), "new");
  EXPECT_EQ(permission_bits(dir / "shared/wwiv.ini"), 0640u);
  // The helper file must also be gone from the directory of the target, not only from that of the
  // link.
  EXPECT_EQ(names_in(dir / "shared"), std::set<std::string>{"wwiv.ini"});
}

TEST(PosixFileSystem, AFailedReplaceContentsLeavesEverythingAsItWas) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "wwiv.ini").c_str(), 0755), 0);  // a directory where the file should be
  write_file(dir / "wwiv.ini/inside", "x");
  PosixFileSystem fs;
  // Three ways to fail: a directory at the name itself, a missing parent, and a path that runs
  // through "inside", which is a regular file and so gives ENOTDIR.
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {dir / "wwiv.ini", EISDIR},
      {dir / "missing/wwiv.ini", ENOENT},
      {dir / "wwiv.ini/inside/wwiv.ini", ENOTDIR},
  };
  for (const auto& c : cases) EXPECT_EQ(fs.replace_contents(c.path, "new").error, c.error) << c.path;
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"wwiv.ini"});
  EXPECT_EQ(names_in(dir / "wwiv.ini"), std::set<std::string>{"inside"});
  EXPECT_EQ(read_file(dir / "wwiv.ini/inside"), "x");
}

// The reported fault: a mode-444 wwiv.ini owned by root, in a directory that
// everyone may write, was renamed over by another user's run, which made it
// his. Whether a file may be replaced is the file's own rights, not the
// directory's.
TEST(PosixFileSystem, ReplaceContentsRefusesAFileThisUserMayNotWrite) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // mkdtemp makes the directory 0700. Opening it to everyone lets the unprivileged child reach the
  // file and create names beside it, so only the file's own mode can stop the replacement.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  write_file(dir / "wwiv.ini", "[pakwash]\r\nstrip=tag\r\n", 0444);
  const FileIdentity before = identity_of(dir / "wwiv.ini");
  // The error number is the child's exit status, and the file system object is built inside the
  // child, after the rights are dropped.
  const int error = as_unprivileged_user([&] {
    PosixFileSystem fs;
    return fs.replace_contents(dir / "wwiv.ini", "[pakwash]\r\nstrip=ansi\r\n").error;
  });
  if (error == kNoUnprivilegedUser) GTEST_SKIP() << "running as root and unable to become nobody";
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(read_file(dir / "wwiv.ini"), "[pakwash]\r\nstrip=tag\r\n");
  // Equal times show that the file was not even rewritten with the same bytes.
  EXPECT_TRUE(identity_of(dir / "wwiv.ini") == before) << "inode, owner, bits and time stay";
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"wwiv.ini"});
}

// A rename would leave the other names of a hard-linked file with the old
// text; the file itself is overwritten, whether the text grows or shrinks.
TEST(PosixFileSystem, ReplaceContentsOfAHardLinkedFileWritesInPlace) {
  // Shrinking needs the tail cut off after the write: 7 new bytes over 70000 old ones would
  // otherwise leave 69993 of the old text. The emptied case is nothing but that cut.
  struct Case {
    const char* name;
    std::string old_content;
    std::string new_content;
  } cases[] = {
      {"grows", "short\r\n", std::string(70000, 'g')},
      {"shrinks", std::string(70000, 'o'), "short\r\n"},
      {"same length", "abcdef", "uvwxyz"},
      {"emptied", "abcdef", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
    write_file(dir / "wwiv.ini", c.old_content, 0640);
    ASSERT_EQ(::link((dir / "wwiv.ini").c_str(), (dir / "shared/wwiv.ini").c_str()), 0);
    // With the same inode and two links at the end, both names must still lead to the file that
    // was there at the start.
    const ino_t inode = identity_of(dir / "wwiv.ini").inode;
    PosixFileSystem fs;
    const IoStatus status = fs.replace_contents(dir / "wwiv.ini", c.new_content);
    ASSERT_TRUE(status.ok()) << status.reason();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print up to 70000 characters on a
    // mismatch.
    EXPECT_TRUE(read_file(dir / "wwiv.ini") == c.new_content);
    EXPECT_TRUE(read_file(dir / "shared/wwiv.ini") == c.new_content);
    EXPECT_EQ(identity_of(dir / "wwiv.ini").inode, inode);
    EXPECT_EQ(identity_of(dir / "wwiv.ini").links, 2u);
    EXPECT_EQ(permission_bits(dir / "wwiv.ini"), 0640u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"shared", "wwiv.ini"})) << "the copy is removed";
  }
}

// A user who may write someone else's file (mode 666) can't give a new file
// to that owner: a rename would make the file his. It is overwritten instead.
TEST(PosixFileSystem, ReplaceContentsOfSomeoneElsesFileWritesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set up a file that belongs to someone else";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // The old text is the longer one, so the overwritten file also has to be cut to its new length.
  write_file(dir / "wwiv.ini", "old text, longer than the new\r\n", 0666);
  ASSERT_EQ(::chown((dir / "wwiv.ini").c_str(), 4321, 4322), 0);
  const FileIdentity before = identity_of(dir / "wwiv.ini");
  const int error = as_unprivileged_user([&] {
    PosixFileSystem fs;
    return fs.replace_contents(dir / "wwiv.ini", "new\r\n").error;
  });
  if (error == kNoUnprivilegedUser) GTEST_SKIP() << "unable to become nobody";
  EXPECT_EQ(error, 0) << std::strerror(error);
  EXPECT_EQ(read_file(dir / "wwiv.ini"), "new\r\n");
  // Checked field by field and not as a whole, since writing in place rightly changes the
  // modification time.
  const FileIdentity after = identity_of(dir / "wwiv.ini");
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.owner, 4321u);
  EXPECT_EQ(after.group, 4322u);
  EXPECT_EQ(after.bits, 0666u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"wwiv.ini"});
}

// The copy beside the file is written whole before the file is touched: when
// that fails, the file in place has not been overwritten half way.
TEST(PosixFileSystem, AFailedCopyLeavesAHardLinkedFileAsItWas) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "wwiv.ini", "original", 0600);
  // The second name rules out a rename, so the text has to be written into the file itself.
  ASSERT_EQ(::link((dir / "wwiv.ini").c_str(), (dir / "other.ini").c_str()), 0);
  const FileIdentity before = identity_of(dir / "wwiv.ini");
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with EFBIG instead. The limit sets the hard value too, which an
  // ordinary process can't raise again, so it must stay in the child.
  const int error = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PosixFileSystem fs;
    // Of the 5000 bytes only the first 1000 fit, so the failure comes after a part has been
    // written.
    return fs.replace_contents(dir / "wwiv.ini", std::string(5000, 'n')).error;
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read_file(dir / "other.ini"), "original");
  // The unchanged time shows that the file was not opened and emptied before the copy had
  // succeeded.
  EXPECT_TRUE(identity_of(dir / "wwiv.ini") == before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"other.ini", "wwiv.ini"}));
}

// A write that fails half way (here: the file-size limit) must not reach the
// original, and the half-written temporary file must go.
TEST(PosixFileSystem, AWriteFailureDuringReplaceContentsLeavesTheOriginal) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // This file has a single name and belongs to the running user, unlike the hard-linked one above,
  // so nothing stands in the way of a rename.
  write_file(dir / "wwiv.ini", "original", 0600);
  const int error = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PosixFileSystem fs;
    return fs.replace_contents(dir / "wwiv.ini", std::string(5000, 'n')).error;
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read_file(dir / "wwiv.ini"), "original");
  EXPECT_EQ(permission_bits(dir / "wwiv.ini"), 0600u);
  // A half-written helper of 1000 bytes would show up here under its own name.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"wwiv.ini"});
}

// --- Replacing files -----------------------------------------------------------------

TEST(PosixFileSystem, ReplaceFileRenamesOverTheFileFoundIgnoringCase) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "LOCAL.NET", "old packet");
  write_file(dir / "LOCAL.N$$", "new packet");
  PosixFileSystem fs;
  // Both names are given in another case. The source has to be found that way too, and the result
  // takes the spelling already on disk, LOCAL.NET, not the one in the call.
  ASSERT_TRUE(fs.replace_file(dir / "local.n$$", dir.path() + "\\local.net").ok());
  EXPECT_EQ(read_file(dir / "LOCAL.NET"), "new packet");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"LOCAL.NET"});
}

TEST(PosixFileSystem, AFailedReplaceFileLeavesBothFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "LOCAL.NET", "old packet");
  write_file(dir / "LOCAL.N$$", "new packet");
  ASSERT_EQ(::mkdir((dir / "adir").c_str(), 0755), 0);
  write_file(dir / "adir/x", "x");
  PosixFileSystem fs;
  // A missing source must be noticed before anything is done to the target, whose old text is
  // checked below.
  EXPECT_EQ(fs.replace_file(dir / "missing.n$$", dir / "LOCAL.NET").error, ENOENT);
  // A regular file can't be renamed over a directory.
  EXPECT_EQ(fs.replace_file(dir / "LOCAL.N$$", dir / "adir").error, EISDIR);
  EXPECT_EQ(fs.replace_file(dir / "LOCAL.N$$", dir / "nodir/LOCAL.NET").error, ENOENT);
  EXPECT_EQ(read_file(dir / "LOCAL.NET"), "old packet");
  EXPECT_EQ(read_file(dir / "LOCAL.N$$"), "new packet");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"LOCAL.NET", "LOCAL.N$$", "adir"}));
}

// Two temporary directories on different file systems, or a skip.
struct AcrossDevices {
  TempDir source{"/dev/shm"};
  TempDir target{"/tmp"};
  // rename works only within one file system, so the device numbers decide whether the copying
  // path is reached at all. They are compared last, once both stat calls have filled them in.
  bool usable() const {
    struct stat a, b;
    return source.ok() && target.ok() && ::stat(source.path().c_str(), &a) == 0 &&
           ::stat(target.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
};

TEST(PosixFileSystem, ReplaceFileAcrossFileSystemsCopiesThenRemovesTheSource) {
  AcrossDevices dirs;
  if (!dirs.usable()) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
  std::string content;
  // 3 << 20 is 3145728 bytes. The value steps by 7 and runs through all 256 byte values before it
  // repeats.
  for (int i = 0; i < 3 << 20; ++i) content.push_back(static_cast<char>(i * 7));  // several buffers
  write_file(dirs.source / "LOCAL.N$$", content, 0640);
  write_file(dirs.target / "LOCAL.NET", "old packet", 0600);
  PosixFileSystem fs;
  const IoStatus status = fs.replace_file(dirs.source / "LOCAL.N$$", dirs.target / "local.net");
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_TRUE(read_file(dirs.target / "LOCAL.NET") == content);
  // The mode comes from the source, 0640, and not from the 0600 of the file that was replaced.
  EXPECT_EQ(permission_bits(dirs.target / "LOCAL.NET"), 0640u);  // as a rename would have it
  EXPECT_EQ(names_in(dirs.target.path()), std::set<std::string>{"LOCAL.NET"});
  // The source may go only when the copy is complete; the next test holds the other half of that
  // rule.
  EXPECT_TRUE(names_in(dirs.source.path()).empty());
}

TEST(PosixFileSystem, AFailedCopyAcrossFileSystemsLeavesBothFiles) {
  AcrossDevices dirs;
  if (!dirs.usable()) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
  write_file(dirs.source / "LOCAL.N$$", std::string(5000, 'n'));
  write_file(dirs.target / "LOCAL.NET", "old packet");
  // The source is written before the fork and so is not subject to the limit. Only the copy made
  // in the child runs into it, after 1000 of 5000 bytes.
  const int error = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PosixFileSystem fs;
    return fs.replace_file(dirs.source / "LOCAL.N$$", dirs.target / "LOCAL.NET").error;
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read_file(dirs.target / "LOCAL.NET"), "old packet");
  EXPECT_EQ(read_file(dirs.source / "LOCAL.N$$"), std::string(5000, 'n'));
  // The unfinished copy must be gone from the target directory, while the source, still whole,
  // allows another try.
  EXPECT_EQ(names_in(dirs.target.path()), std::set<std::string>{"LOCAL.NET"});
}

// --- The rest ---------------------------------------------------------------------------

TEST(PosixFileSystem, RemoveAndExists) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "P-WNETD.NET", "x");
  PosixFileSystem fs;
  EXPECT_TRUE(fs.exists(dir / "p-wnetd.net"));
  EXPECT_TRUE(fs.remove(dir / "p-wnetd.net").ok());
  // Asked with the exact name, so that a file removed under a different spelling can't hide behind
  // the lookup.
  EXPECT_FALSE(fs.exists(dir / "P-WNETD.NET"));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PosixFileSystem, CurrentDirectoryOfAnyLength) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // Deeper than the first buffer that getcwd is tried with.
  std::string deep = dir.path();
  // Each level adds a slash and 40 letters, 41 characters, so twelve levels add 492 to the path of
  // the temporary directory.
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  PosixFileSystem fs;
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  auto here = fs.current_directory();
  // Back before any check can end the test, since the directory is removed with dir.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here.value, deep);
  auto back = fs.current_directory();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value, old);
}

TEST(IoStatus, ReasonIsTheSystemText) {
  EXPECT_EQ(IoStatus{}.reason(), "");
  EXPECT_EQ(IoStatus{ENOENT}.reason(), std::string(std::strerror(ENOENT)));
  // A call can report failure while errno is still 0. Passed on as it is, that 0 would read as
  // success, so io_fail puts EIO in its place.
  EXPECT_EQ(io_fail<int>(0).error, EIO);  // a failure is never mistaken for success
}

}  // namespace
}  // namespace pakwash

// --- Hostile trees: what stands at a name before the program opens it ----------

namespace pakwash {
namespace {

// Describes the name itself and not what a link leads to. When nothing is there the result stays
// zeroed, so the tests for a regular file or a directory both say no.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  (void)::lstat(path.c_str(), &st);
  return st;
}

// A file the program makes for itself never goes through what stood at its
// name, and never writes into a file that was there: links of every kind are
// taken away as names, their targets untouched.
TEST(PosixFileSystem, CreateAnewTakesAwayWhateverStoodAtTheNameButNeverItsTarget) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  TempDir outside;
  ASSERT_TRUE(outside.ok());
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the directories come
    // in as arguments. An ASSERT inside one ends only that lambda.
    void (*plant)(const TempDir& dir, const TempDir& outside);
  } cases[] = {
      {"a symbolic link to a file outside the tree",
       [](const TempDir& d, const TempDir& o) {
         write_file(o / "victim", "victim's bytes");
         ASSERT_EQ(::symlink((o / "victim").c_str(), (d / "LOCAL.N$$").c_str()), 0);
       }},
      {"a dangling symbolic link",
       [](const TempDir& d, const TempDir& o) {
         ASSERT_EQ(::symlink((o / "victim").c_str(), (d / "LOCAL.N$$").c_str()), 0);
       }},
      {"a hard link to another file",
       [](const TempDir& d, const TempDir&) {
         write_file(d / "LOCAL.NET", "victim's bytes");
         ASSERT_EQ(::link((d / "LOCAL.NET").c_str(), (d / "LOCAL.N$$").c_str()), 0);
       }},
      {"a symbolic link to /dev/null",
       [](const TempDir& d, const TempDir&) { ASSERT_EQ(::symlink("/dev/null", (d / "LOCAL.N$$").c_str()), 0); }},
      {"a FIFO", [](const TempDir& d, const TempDir&) { ASSERT_EQ(::mkfifo((d / "LOCAL.N$$").c_str(), 0600), 0); }},
      {"a longer file left by a killed run",
       [](const TempDir& d, const TempDir&) { write_file(d / "LOCAL.N$$", std::string(5000, 'x')); }},
  };
  PosixFileSystem fs;
  // All cases share the same two directories, so the three names are cleared at the start of each
  // round. It does not matter when one of them is not there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((dir / "LOCAL.N$$").c_str());
    ::unlink((dir / "LOCAL.NET").c_str());
    ::unlink((outside / "victim").c_str());
    c.plant(dir, outside);
    // Noted before the open, because in the dangling case the target has to be missing afterwards
    // as well, and a file made through the link would otherwise go unnoticed.
    const bool victim_outside = ::access((outside / "victim").c_str(), F_OK) == 0;
    auto made = fs.open(dir / "LOCAL.N$$", OpenOptions{OpenMode::CreateAnew});
    ASSERT_TRUE(made.ok()) << made.status().reason();
    // Covers the leftover of 5000 bytes: none of them may show in the new file.
    EXPECT_EQ(read_whole(*made.value), "");
    ASSERT_TRUE(made.value->write_at(0, bytes_of("new")).ok());
    ASSERT_TRUE(made.value->close().ok());
    const struct stat st = lstat_of(dir / "LOCAL.N$$");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // In the hard link case the name must have been parted from LOCAL.NET. Emptying the old file
    // would keep two links and destroy the text under the other name.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(dir / "LOCAL.N$$"), "new");
    // The target is as it was, or still missing.
    if (victim_outside) {
      EXPECT_EQ(read_file(outside / "victim"), "victim's bytes");
    } else {
      EXPECT_NE(::access((outside / "victim").c_str(), F_OK), 0);
    }
    // Only the hard link case plants this file; in the other rounds it was cleared away.
    if (::access((dir / "LOCAL.NET").c_str(), F_OK) == 0) {
      EXPECT_EQ(read_file(dir / "LOCAL.NET"), "victim's bytes");
    }
  }
  // A directory at the name is a failure to open, and stays.
  ::unlink((dir / "LOCAL.N$$").c_str());
  ASSERT_EQ(::mkdir((dir / "LOCAL.N$$").c_str(), 0700), 0);
  EXPECT_EQ(fs.open(dir / "LOCAL.N$$", OpenOptions{OpenMode::CreateAnew}).error, EISDIR);
  EXPECT_TRUE(S_ISDIR(lstat_of(dir / "LOCAL.N$$").st_mode));
}

// The files a sysop names may be links, but only to regular files; a FIFO
// never makes the open wait, a device is never opened at all.
TEST(PosixFileSystem, SysopFilesMustBeRegularAndNeverBlock) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Opening a FIFO for reading normally waits until someone opens it for writing. No one does so
  // here, so an open that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "null-link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero-link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "fifo-link").c_str()), 0);
  write_file(dir / "real", "regular");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "real-link").c_str()), 0);
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {"fifo", kNotRegularFifo},
      {"fifo-link", kNotRegularFifo},
      {"null-link", kNotRegularDevice},
      {"zero-link", kNotRegularDevice},
      {"real-link", 0},
      {"real", 0},
  };
  PosixFileSystem fs;
  for (const Case& c : cases) {
    // CreateAnew is not among these modes: it removes what stands at the name, as the test above
    // shows.
    for (OpenMode mode : {OpenMode::ExistingReadOnly, OpenMode::ExistingReadWrite, OpenMode::CreateKeep}) {
      SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(mode)));
      auto opened = fs.open(dir / c.name, OpenOptions{mode});
      EXPECT_EQ(opened.error, c.error) << opened.status().reason();
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs.read_all(dir / c.name).error, c.error);
    // The writing calls run only for the names that must be refused. On "real" or its link they
    // would change the text that the last check expects.
    if (c.error != 0) {
      EXPECT_EQ(fs.append(dir / c.name, "text").error, c.error);
      EXPECT_EQ(fs.replace_contents(dir / c.name, "text").error, c.error);
      // These codes need a reason() of their own wording.
      EXPECT_NE(IoStatus{c.error}.reason().find("not a regular file"), std::string::npos);
    }
  }
  EXPECT_EQ(read_file(dir / "real"), "regular");
}

// One file under two names is one identity: a hard link, a symbolic link,
// another letter case. Two files are two.
TEST(PosixFileSystem, IdentityTellsOneFileFromTwo) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "LOCAL.NET", "packet");
  write_file(dir / "other", "other");
  ASSERT_EQ(::link((dir / "LOCAL.NET").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "LOCAL.NET").c_str(), (dir / "soft").c_str()), 0);
  PosixFileSystem fs;
  auto packet = fs.open(dir / "LOCAL.NET", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(packet.ok());
  // Taken from the open file and not from its path, so it can be compared with whatever another
  // name leads to.
  const auto id = packet.value->identity();
  ASSERT_TRUE(id.ok());
  for (const char* name : {"hard", "soft", "local.net"}) {
    SCOPED_TRACE(name);
    auto alias = fs.open(dir / name, OpenOptions{OpenMode::ExistingReadOnly});
    ASSERT_TRUE(alias.ok());
    EXPECT_EQ(alias.value->identity().value, id.value);
  }
  auto other = fs.open(dir / "other", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(other.ok());
  // "other" lies in the same directory and on the same device, so the identity has to tell the
  // files themselves apart.
  EXPECT_FALSE(other.value->identity().value == id.value);
}

// A kept file takes every write at its end, whatever offset it is given:
// another run may have added to it meanwhile.
TEST(PosixFileSystem, AKeptFileIsAppendedWhateverTheOffset) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "check.net", "first;");
  PosixFileSystem fs;
  // Two separate opens stand for two runs that both saw a file of 6 bytes.
  auto one = fs.open(dir / "check.net", OpenOptions{OpenMode::CreateKeep});
  auto two = fs.open(dir / "check.net", OpenOptions{OpenMode::CreateKeep});
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_TRUE(one.value->write_at(6, bytes_of("one;")).ok());
  // A write that honoured its offset would land on "one;", which also began at 6. The write at 0
  // below would likewise destroy "first;".
  ASSERT_TRUE(two.value->write_at(6, bytes_of("two;")).ok());
  ASSERT_TRUE(one.value->write_at(0, bytes_of("three;")).ok());
  EXPECT_EQ(read_file(dir / "check.net"), "first;one;two;three;");
}

// The lock on a file is exclusive between open file descriptions: a second
// holder waits until the first lets go.
TEST(PosixFileSystem, TheFileLockIsExclusiveAcrossProcesses) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "check.net", "");
  PosixFileSystem fs;
  auto held = fs.open(dir / "check.net", OpenOptions{OpenMode::CreateKeep});
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held.value->lock_exclusive().ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must open the file itself. The descriptor it inherited shares the parent's open
    // file description, and a lock asked for through that one would be granted.
    const int fd = ::open((dir / "check.net").c_str(), O_RDONLY);
    // LOCK_NB turns waiting into an error, so the child can't hang. Exit status 0 means refused as
    // expected, 1 that the lock was granted, 2 that something else failed.
    _exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : (errno == EWOULDBLOCK ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second lock was granted";
  // The file stays open, so the lock has to go through unlock() itself and not as a side effect of
  // closing.
  held.value->unlock();
  const int fd = ::open((dir / "check.net").c_str(), O_RDONLY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(PosixFileSystem, ThroughLinkNamesTheRealFileAndRealPathTheEndOfEveryLink) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "spool").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "net").c_str(), 0700), 0);
  write_file(dir / "spool/S1.NET", "spool");
  // A relative target with "..", which has to be resolved from net, the directory of the link, and
  // not from the current directory.
  ASSERT_EQ(::symlink("../spool/S1.NET", (dir / "net/LOCAL.NET").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "net").c_str(), (dir / "netlink").c_str()), 0);
  PosixFileSystem fs;
  // The temporary directory may itself lie behind a link, so expected paths start from its
  // resolved form. realpath allocates the result with malloc, hence the free as deleter.
  std::unique_ptr<char, decltype(&std::free)> base(::realpath(dir.path().c_str(), nullptr), &std::free);
  const std::string real = base.get();
  EXPECT_EQ(fs.through_link(dir / "net/LOCAL.NET"), real + "/spool/S1.NET");
  // A name that is not a link comes back as it was given, so this is compared with dir and not
  // with the resolved path.
  EXPECT_EQ(fs.through_link(dir / "spool/S1.NET"), dir / "spool/S1.NET");
  EXPECT_EQ(fs.real_path(dir / "netlink/LOCAL.NET"), real + "/spool/S1.NET");
  // check.net does not exist: the directory is resolved through netlink and the missing name is
  // put behind it.
  EXPECT_EQ(fs.real_path(dir / "netlink/check.net"), real + "/net/check.net");
}

// A range copied inside the system lands where it was asked to, between two
// files on one file system; a file opened to append, a source that is not a
// descriptor's, and a source on another file system (where the system
// offers no such copy) are left to the caller's ordinary way, and so is
// what lies past the source's end.
TEST(PosixFile, CopiesARangeInsideTheSystemOrLeavesItToTheCaller) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string content(300000, '\0');
  // i * 7 alone repeats every 256 bytes, so a copy that was off by 256 would look right. Adding i
  // / 251 shifts the pattern as it goes on and makes such a mistake visible.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  write_file(dir / "source", content);
  PosixFileSystem fs;
  auto source = fs.open(dir / "source", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(source.ok());
  auto target = fs.open(dir / "target", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(target.value->write_at(0, std::span(reinterpret_cast<const std::uint8_t*>("head"), 4)).ok());
  // The arguments are source, source offset, target offset and length. The range fills 4 to 200004
  // in the target, directly behind "head", and the next copy goes on from there.
  EXPECT_EQ(target.value->copy_from(*source.value, 1000, 4, 200000), 200000u);
  // Past the end of the source: what there is.
  EXPECT_EQ(target.value->copy_from(*source.value, 290000, 200004, 50000), 10000u);
  EXPECT_EQ(read_whole(*target.value), "head" + content.substr(1000, 200000) + content.substr(290000));

  MemoryFile memory("memory", std::vector<std::uint8_t>(5000, 'm'));
  // 0 tells the caller that nothing was copied and that it has to read and write the bytes itself.
  // The content already in the target must not have changed.
  EXPECT_EQ(target.value->copy_from(memory, 0, 0, 5000), 0u);
  auto appended = fs.open(dir / "appended", OpenOptions{OpenMode::CreateKeep});
  ASSERT_TRUE(appended.ok());
  // The requested offset could not be kept on a file that takes its writes at the end.
  EXPECT_EQ(appended.value->copy_from(*source.value, 0, 0, 5000), 0u);
  EXPECT_EQ(read_whole(*appended.value), "");

  // /dev/shm is a file system of its own where it exists: the system
  // offers no copy across, and the file is not asked again.
  TempDir other("/dev/shm");
  if (!other.ok()) GTEST_SKIP() << "no /dev/shm to copy across from";
  write_file(other / "source", content);
  auto across = fs.open(other / "source", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(across.ok());
  auto fresh = fs.open(dir / "fresh", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(fresh.ok());
  // Whether the system refuses this copy depends on the kernel. Where it succeeds there is no
  // refusal to remember, and the check below would have no meaning.
  if (fresh.value->copy_from(*across.value, 0, 0, 5000) != 0) GTEST_SKIP() << "this kernel copies across them";
  // This source is on the same file system as the target and worked for another file above. The 0
  // shows that the target remembers the earlier refusal.
  EXPECT_EQ(fresh.value->copy_from(*source.value, 0, 0, 5000), 0u) << "not asked again";
  EXPECT_EQ(read_whole(*fresh.value), "");
}

}  // namespace
}  // namespace pakwash
