// A rewrite of wwiv.ini cut off at each step of the real file work: the
// process is killed while the temporary file is written (the file-size limit
// with SIGXFSZ at its default action), and at the first system call of each
// later step (a seccomp filter that kills the process there): the flush, the
// permission bits, the rename, the flush of the directory after it. The file
// is the old one up to the rename and the new one from then on, never
// anything in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/inifile.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter for this machine: the seccomp cases are skipped
#endif

constexpr int kNoSeccomp = 77;  // the child's status when the filter could not be installed

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Where the child dies.
struct Cut {
  const char* name = "";
  long file_size_limit = -1;          // >= 0: RLIMIT_FSIZE, SIGXFSZ kills at the write past it
  std::vector<long> syscalls = {};    // the first of these kills the process
  bool only_directory_opens = false;  // openat kills only when it opens a directory
  bool renamed = false;               // the rename has happened when it dies
};

// Kills the process at the first of `calls`; with only_directory_opens, at
// the first of them whose flags (third argument, openat's) hold O_DIRECTORY.
bool install_kill_filter(const std::vector<long>& calls, bool only_directory_opens) {
  if (kAuditArch == 0) return false;
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  const std::size_t n = calls.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A match jumps past the remaining tests and the ALLOW to the check below.
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]), static_cast<std::uint8_t>(n - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (only_directory_opens) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  const sock_fprog fprog = {static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

std::vector<long> rename_calls() {
  std::vector<long> calls;
#ifdef SYS_rename
  calls.push_back(SYS_rename);
#endif
  calls.push_back(SYS_renameat);
#ifdef SYS_renameat2
  calls.push_back(SYS_renameat2);
#endif
  return calls;
}

class ProfileRewriteKill : public testing::RunFixture {
 protected:
  std::string ini_path() const { return bbs_ + "/wwiv.ini"; }

  // Opens the section, changes it, and closes it in a child process that
  // dies as `cut` says. Gives the child's wait status.
  int close_in_child(const std::string& content, const Cut& cut) {
    write_bytes(ini_path(), content);
    IniFile ini{platform};
    if (ini.Open("wwiv.ini", "pakwash", nullptr) != 1) return -1;
    if (ini.Put("version=2.14") != 1) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (cut.file_size_limit >= 0) {
        const rlimit limit = {static_cast<rlim_t>(cut.file_size_limit), static_cast<rlim_t>(cut.file_size_limit)};
        ::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
      }
      if (!cut.syscalls.empty() && !install_kill_filter(cut.syscalls, cut.only_directory_opens)) ::_exit(kNoSeccomp);
      ini.Close();
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    ini.reset();
    return status;
  }

  std::vector<std::string> others_in_bbs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bbs_)) {
      if (entry.path().filename() != "wwiv.ini") names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ProfileRewriteKill, TheFileIsTheOldOneUntilTheRenameAndTheNewOneAfter) {
  std::string content =
      "; the BBS's settings\r\n[wwiv]\r\nsysop=Someone\r\n\r\n[pakwash]\r\nversion=2.10\r\nstrip=tag\r\n";
  content += "\r\n";
  for (int s = 0; s < 300; ++s) {
    content += "[other-" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 20; ++k) content += "key" + std::to_string(k) + "=a value\r\n";
  }

  // The rewrite when nothing stops it.
  ASSERT_TRUE(WIFEXITED(close_in_child(content, Cut{.name = "none"})));
  const std::string rewritten = read_bytes(ini_path());
  ASSERT_NE(rewritten, content);
  ASSERT_EQ(rewritten.size(), content.size()) << "only the version line changes, in place";
  const long size = static_cast<long>(rewritten.size());

  const Cut cuts[] = {
      {.name = "writing the first byte", .file_size_limit = 0},
      {.name = "writing the first block", .file_size_limit = 1},
      {.name = "writing the first 64 KB", .file_size_limit = 65536},
      {.name = "writing half way", .file_size_limit = size / 2},
      {.name = "writing the last byte", .file_size_limit = size - 1},
      {.name = "flushing the written file", .syscalls = {SYS_fsync, SYS_fdatasync}},
      {.name = "setting the permission bits", .syscalls = {SYS_fchmod}},
      {.name = "renaming", .syscalls = rename_calls()},
      {.name = "flushing the directory after the rename",
       .syscalls = {SYS_openat},
       .only_directory_opens = true,
       .renamed = true},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    for (const std::string& other : others_in_bbs()) fs::remove(bbs_ + "/" + other);
    const int status = close_in_child(content, cut);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp) {
      GTEST_SKIP() << "seccomp filters are not available here";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the cut did not come: status " << status;
    EXPECT_EQ(WTERMSIG(status), cut.file_size_limit >= 0 ? SIGXFSZ : SIGSYS);
    const std::string now = read_bytes(ini_path());
    EXPECT_TRUE(now == (cut.renamed ? rewritten : content)) << (now == content     ? "the old file"
                                                                : now == rewritten ? "the new file"
                                                                                   : "a damaged file");
    // Cut off before the rename, the temporary file stays beside it; it is
    // never taken for the profile.
    for (const std::string& other : others_in_bbs()) {
      EXPECT_FALSE(cut.renamed) << other;
      EXPECT_EQ(other.rfind("wwiv.ini.", 0), 0u) << other;
    }
  }
}

// A wwiv.ini with a second hard link is rewritten in place, so that both
// names keep the one file: the new text goes to the side file
// wwiv.ini.pakwash-new first, flushed, then over the file, and the file is
// cut to the new length (here shorter: the blank line in the section goes).
// Killed at each step, what the next Open reads, and leaves in the file, is
// the old file or the new one, never a mix, and the side file is gone.
TEST_F(ProfileRewriteKill, AnInPlaceRewriteKilledAtAnyStepIsPutRightByTheNextOpen) {
  std::string content =
      "; the BBS's settings\r\n[wwiv]\r\nsysop=Someone\r\n\r\n[pakwash]\r\nversion=2.10\r\n\r\n"
      "strip=tag\r\n\r\n";
  for (int s = 0; s < 300; ++s) {
    content += "[other-" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 20; ++k) content += "key" + std::to_string(k) + "=a value\r\n";
  }
  const std::string link = root_ + "/wwiv-link.ini";
  auto relink = [&] {
    fs::remove(link);
    fs::create_hard_link(ini_path(), link);
  };

  write_bytes(ini_path(), content);
  relink();
  ASSERT_TRUE(WIFEXITED(close_in_child(content, Cut{.name = "none"})));
  const std::string rewritten = read_bytes(ini_path());
  ASSERT_LT(rewritten.size(), content.size()) << "the blank line in the section is dropped";
  ASSERT_EQ(read_bytes(link), rewritten) << "rewritten in place, through both names";
  const long size = static_cast<long>(content.size());

  struct InPlaceCut {
    Cut cut;
    bool new_after;  // the next Open finds the new text
  };
  std::vector<long> unlinks = {SYS_unlinkat};
#ifdef SYS_unlink
  unlinks.push_back(SYS_unlink);
#endif
  const InPlaceCut cuts[] = {
      {{.name = "clearing the way for the side file", .syscalls = unlinks}, false},
      {{.name = "writing the side file's first bytes", .file_size_limit = 10}, false},
      {{.name = "writing the side file half way", .file_size_limit = size / 2}, false},
      {{.name = "flushing the side file", .syscalls = {SYS_fsync, SYS_fdatasync}}, true},
      {{.name = "flushing the directory after the side file", .syscalls = {SYS_openat}, .only_directory_opens = true},
       true},
      {{.name = "overwriting the file", .syscalls = {SYS_pwrite64}}, true},
      {{.name = "cutting the old tail", .syscalls = {SYS_ftruncate}}, true},
  };
  for (const InPlaceCut& c : cuts) {
    SCOPED_TRACE(c.cut.name);
    for (const std::string& other : others_in_bbs()) fs::remove(bbs_ + "/" + other);
    write_bytes(ini_path(), content);
    relink();
    const int status = close_in_child(read_bytes(ini_path()), c.cut);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp) {
      GTEST_SKIP() << "seccomp filters are not available here";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the cut did not come: status " << status;
    // The next run's Open puts it right before it reads.
    IniFile next{platform};
    next.Open("wwiv.ini", "pakwash", nullptr);
    const std::string now = read_bytes(ini_path());
    EXPECT_TRUE(now == (c.new_after ? rewritten : content)) << (now == content     ? "the old file"
                                                                : now == rewritten ? "the new file"
                                                                                   : "a damaged file");
    EXPECT_EQ(next.Get("version"), std::string(c.new_after ? "2.14" : "2.10"));
    next.reset();
    EXPECT_EQ(read_bytes(link), now) << "the other name no longer shares the file";
    EXPECT_FALSE(fs::exists(ini_path() + ".pakwash-new")) << "the side file stayed";
  }
}

// A side file that is not this user's is not trusted with the profile's text:
// it could be anyone's, in a directory others may write to.
TEST_F(ProfileRewriteKill, ASideFileOfAnotherUserOrThroughALinkIsLeftAlone) {
  const std::string content = "[pakwash]\r\nversion=2.14\r\n";
  const std::string planted = "[pakwash]\r\nversion=2.14\r\nmailto.\"\"=evil\r\n";
  write_bytes(ini_path(), content);
  const std::string side = ini_path() + ".pakwash-new";
  write_bytes(root_ + "/elsewhere", planted);
  fs::create_symlink(root_ + "/elsewhere", side);
  IniFile ini{platform};
  ini.Open("wwiv.ini", "pakwash", nullptr);
  EXPECT_EQ(read_bytes(ini_path()), content);
  EXPECT_STREQ(ini.Get("mailto.\"\""), "");
  ini.reset();
  fs::remove(side);
  if (::geteuid() == 0) {
    // Root can give the file away to make it someone else's.
    write_bytes(side, std::string("junk"));
    ASSERT_EQ(::chown(side.c_str(), 65534, 65534), 0);
    IniFile again{platform};
    again.Open("wwiv.ini", "pakwash", nullptr);
    EXPECT_EQ(read_bytes(ini_path()), content);
    EXPECT_TRUE(fs::exists(side)) << "another user's file is not removed either";
    again.reset();
  }
}

// Read-only means the permission bits: a wwiv.ini without a write bit is
// read but never written, also when root (who may write it anyway) runs,
// whether the rewrite would rename or overwrite in place, and whether it
// would change the section or add a missing one.
TEST_F(ProfileRewriteKill, AFileWithoutAnyWriteBitIsNeverWrittenAlsoForRoot) {
  const std::string with_section = "[other]\r\nkey=1\r\n\r\n[pakwash]\r\nversion=2.10\r\n\r\nstrip=tag\r\n";
  const std::string without_section = "[other]\r\nkey=1\r\n";
  struct Case {
    const char* name;
    const std::string* content;
    bool second_link;
  } cases[] = {
      {"the section changes", &with_section, false},
      {"the section changes, in place", &with_section, true},
      {"the section is missing", &without_section, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ + "/wwiv-link.ini");
    fs::remove(ini_path());
    write_bytes(ini_path(), *c.content);
    if (c.second_link) fs::create_hard_link(ini_path(), root_ + "/wwiv-link.ini");
    ASSERT_EQ(::chmod(ini_path().c_str(), 0444), 0);
    IniFile ini{platform};
    ini.Open("wwiv.ini", "pakwash", default_lines);
    ini.Put("version=2.14");
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), *c.content);
    EXPECT_EQ(fs::status(ini_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(others_in_bbs().empty()) << others_in_bbs().front();
    ::chmod(ini_path().c_str(), 0644);
  }
}

}  // namespace
}  // namespace pakwash
