/*
 * Manages the directory that the bench's passes work in. make_tree lays out a BBS tree for a
 * profile, and reset_tree then gives it a fresh packet and the right wwiv.ini, so that one pass
 * can't affect the next. same_bytes compares two files and flush empties the file system's pending
 * writes. Failed system calls throw with the path and the errno text.
 */
#include "bench/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tools/bbs_tree.h"

namespace pakwash::bench {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on every way out, exceptions included. Copying is off because
// two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so call it directly after the failed call.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// A copy of the file, flushed to the disk.
void copy_durably(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read", from);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) fail("cannot write", to);
  bool in_kernel = true;
  bool copied = false;
  while (in_kernel) {
    // Null offsets make the kernel advance both files' own positions, so each call goes on where
    // the last one stopped. It may copy less than asked; 0 means the end of the source.
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n == 0) break;
    copied = copied || n > 0;
    if (n > 0 || errno == EINTR) continue;
    // Not offered for these files: when nothing was copied yet, copy by hand.
    const bool not_offered = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
    // The copy by hand starts at the current positions, so it is only chosen while both are still
    // at the start.
    if (copied || !not_offered) fail("cannot copy to", to);
    in_kernel = false;
  }
  if (!in_kernel) {
    std::vector<char> block(1 << 20);
    while (true) {
      const ssize_t n = ::read(in.get(), block.data(), block.size());
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read", from);
      // write may take only part of the block, so the rest is offered again from done.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), block.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail("cannot write", to);
        done += w;
      }
    }
  }
  // Reports late write errors, which the close in ~Fd would ignore.
  if (::fsync(out.get()) != 0) fail("cannot flush", to);
}

}  // namespace

Scratch::Scratch(const std::string& parent, bool keep) : keep_(keep) {
  if (parent.empty()) {
    root_ = tools::make_temp_dir("pakbench");
  } else {
    fs::create_directories(parent);
    std::string pattern = parent + "/pakbench-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create", pattern);
    root_ = pattern;
  }
}

Scratch::~Scratch() {
  if (!keep_) tools::remove_tree(root_);
}

std::string Scratch::make_tree(const Profile& profile, bool os2_records) {
  const std::string tree = root_ + "/trees/" + profile.name;
  fs::create_directories(tree);
  tools::TreeOptions options;
  // The packet is left to reset_tree, which copies it in.
  options.with_packet = false;
  options.os2_records = os2_records;
  tools::write_tree(tree, options);
  return tree;
}

void Scratch::reset_tree(const std::string& tree, const Profile& profile) {
  const std::string net = tree + "/net";
  // Removing the whole directory also clears whatever an earlier pass left there.
  fs::remove_all(net);
  fs::create_directories(net);
  copy_durably(packet(), net + "/LOCAL.NET");
  if (profile.ini)
    tools::write_file(tree + "/wwiv.ini", *profile.ini);
  else
    remove(tree + "/wwiv.ini");
}

bool Scratch::same_bytes(const std::string& a, const std::string& b) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> block_a(1 << 20), block_b(1 << 20);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    // A last block may be short, so the byte counts are compared before the contents. Files of 1
    // MiB + 5 and 1 MiB + 7 bytes differ here in the second round, 5 against 7.
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin()))
      return false;
  }
  // A read error also ends the loop but doesn't set eof, so it counts as different.
  return in_a.eof() && in_b.eof();
}

void Scratch::remove(const std::string& path) {
  // A file that is already gone is fine, as with a profile that has no wwiv.ini.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", path);
}

void Scratch::flush() const {
  // The directory is opened only to tell syncfs which file system to flush; all of that file
  // system is written out, not just this tree.
  Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::syncfs(dir.get()) != 0) fail("cannot flush the file system of", root_);
}

}  // namespace pakwash::bench
