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
    IniFile ini;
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

}  // namespace
}  // namespace pakwash
