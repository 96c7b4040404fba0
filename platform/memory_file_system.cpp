#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ascii_case.h"

namespace pakwash {

namespace {

// One open file: reads and writes go straight to the shared contents, so
// what a handle writes is what the file system holds.
class MemoryHandle final : public ByteFile {
 public:
  MemoryHandle(std::shared_ptr<std::vector<std::uint8_t>> contents, std::string path, bool writable)
      : contents_(std::move(contents)), path_(std::move(path)), writable_(writable) {}

  const std::string& path() const override { return path_; }

  // Reads what is there and reports how much: in a 10-byte file, 4 bytes asked at offset 8 give 2.
  // At or past the end the result is a success with 0 bytes, not an error.
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (closed_) return io_fail<std::size_t>(EBADF);
    const std::vector<std::uint8_t>& bytes = *contents_;
    // This test comes before the subtraction below: it keeps the difference from wrapping and
    // makes the narrowing of offset harmless.
    if (offset >= bytes.size()) return io_ok<std::size_t>(0);
    const std::size_t count = std::min(bytes.size() - static_cast<std::size_t>(offset), out.size());
    if (count > 0) std::memcpy(out.data(), bytes.data() + offset, count);
    return io_ok(count);
  }

  // A write past the end first lengthens the vector, and resize fills the gap with zeros: 3 bytes
  // at offset 12 of a 10-byte file give 15 bytes, with bytes 10 and 11 zero.
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (closed_ || !writable_) return {EBADF};
    // An empty write changes nothing, even when its offset lies past the end.
    if (data.empty()) return {};
    std::vector<std::uint8_t>& bytes = *contents_;
    // The room left is compared by subtraction, because offset plus size could wrap around and
    // pass as a small number.
    if (offset > bytes.max_size() || data.size() > bytes.max_size() - offset) return {EFBIG};
    const std::size_t end = static_cast<std::size_t>(offset) + data.size();
    try {
      if (end > bytes.size()) bytes.resize(end);
    } catch (const std::bad_alloc&) {
      return {ENOMEM};
    }
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    return {};
  }

  IoResult<std::uint64_t> size() override {
    if (closed_) return io_fail<std::uint64_t>(EBADF);
    return io_ok<std::uint64_t>(contents_->size());
  }
  // Like ftruncate: shortens, or lengthens with zeros; a file opened for
  // reading only can't be cut.
  IoStatus truncate(std::uint64_t length) override {
    if (closed_) return {EBADF};
    if (!writable_) return {EINVAL};
    if (length > contents_->max_size()) return {EFBIG};
    try {
      contents_->resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      return {ENOMEM};
    }
    return {};
  }
  IoStatus flush() override { return {closed_ ? EBADF : 0}; }
  // Only marks the handle, so closing twice succeeds. The bytes stay referenced until the handle
  // itself is destroyed.
  IoStatus close() override {
    closed_ = true;
    return {};
  }
  // One file is one set of contents, whichever name opened it.
  IoResult<FileIdentity> identity() const override {
    // The address identifies the contents only while something keeps them alive; this handle does
    // so through contents_. The overlay's files use 2 as the first number, so pairs from the two
    // differ even at equal addresses.
    return io_ok(FileIdentity{1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(contents_.get()))});
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> contents_;
  std::string path_;
  bool writable_;
  bool closed_ = false;
};

class GrantedLock final : public DirectoryLock {};

}  // namespace

// A relative current directory is taken from the root.
MemoryFileSystem::MemoryFileSystem(const std::string& current_directory) : current_(1, '/') {
  current_ = absolute(current_directory);
  make_directory(current_);
}

std::string MemoryFileSystem::absolute(const std::string& path) const { return lexical_absolute(current_, path); }

// Looks at the parent only. Whether the path itself is a directory is tested by the callers
// beforehand.
int MemoryFileSystem::creatable(const std::string& absolute_path) const {
  const std::string parent = parent_of(absolute_path);
  if (is_file(parent)) return ENOTDIR;
  if (!is_directory(parent)) return ENOENT;
  return 0;
}

std::string MemoryFileSystem::resolve_existing(const std::string& path) {
  return resolve(native_separators(path), false);
}

// As on disk: the directories of the path, then its last component, each
// found in another letter case when the exact name is not there; a directory
// of the path only by a directory.
std::string MemoryFileSystem::resolve(const std::string& native, bool want_directory) const {
  if (is_file(absolute(native)) || is_directory(absolute(native))) return native;
  std::string with_directories = resolve_directories(native);
  const std::string full = absolute(with_directories);
  if (is_file(full) || is_directory(full)) return with_directories;
  const std::size_t slash = with_directories.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : with_directories.substr(0, slash + 1);
  const std::string name = with_directories.substr(prefix.size());
  if (name.empty()) return with_directories;
  const std::string directory = parent_of(full);
  // Of several names that differ only in case, the byte-wise smallest, so
  // the choice never depends on the order of entries.
  std::string best;
  bool found = false;
  auto consider = [&](const std::string& entry) {
    if (entry == "/" || parent_of(entry) != directory) return;
    const std::string candidate = name_of(entry);
    if (!ascii::equal_ignoring_case(candidate, name)) return;
    if (!found || candidate < best) best = candidate;
    found = true;
  };
  if (!want_directory) {
    for (const auto& file : files_) consider(file.first);
  }
  for (const std::string& dir : directories_) consider(dir);
  return found ? prefix + best : with_directories;
}

std::string MemoryFileSystem::resolve_directories(const std::string& native) const {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash == 0) return native;
  const std::string directory = native.substr(0, slash);
  const std::string found = resolve(directory, true);
  return found == directory ? native : found + native.substr(slash);
}

IoResult<std::unique_ptr<ByteFile>> MemoryFileSystem::open(const std::string& path, OpenOptions options) {
  using Result = IoResult<std::unique_ptr<ByteFile>>;
  const bool existing = options.mode == OpenMode::ExistingReadOnly || options.mode == OpenMode::ExistingReadWrite;
  // A file made anew keeps the exact name it was given; the others are found
  // case-insensitively first, as the POSIX implementation does.
  const std::string target =
      options.mode == OpenMode::CreateAnew ? resolve_directories(native_separators(path)) : resolve_existing(path);
  const std::string full = absolute(target);
  if (is_directory(full)) return Result{nullptr, EISDIR};
  auto file = files_.find(full);
  if (file == files_.end()) {
    if (existing) return Result{nullptr, ENOENT};
    if (int error = creatable(full)) return Result{nullptr, error};
    file = files_.emplace(full, std::make_shared<std::vector<std::uint8_t>>()).first;
  } else if (options.mode == OpenMode::CreateAnew && options.exclusive) {
    return Result{nullptr, EEXIST};
  } else if (options.mode == OpenMode::CreateAnew) {
    // The old file loses its name, and a new one takes it: a handle still
    // open on the old one keeps its bytes, as on disk.
    file->second = std::make_shared<std::vector<std::uint8_t>>();
  }
  const bool writable = options.mode != OpenMode::ExistingReadOnly;
  return Result{std::make_unique<MemoryHandle>(file->second, target, writable), 0};
}

IoResult<std::string> MemoryFileSystem::read_all(const std::string& path) {
  const std::string full = absolute(resolve_existing(path));
  if (is_directory(full)) return io_fail<std::string>(EISDIR);
  const auto file = files_.find(full);
  if (file == files_.end()) return io_fail<std::string>(ENOENT);
  return io_ok(std::string(file->second->begin(), file->second->end()));
}

// Creates a missing file, even for empty text. The bytes are added to the shared vector, so
// handles already open see the longer file.
IoStatus MemoryFileSystem::append(const std::string& path, const std::string& text) {
  const std::string full = absolute(resolve_existing(path));
  if (is_directory(full)) return {EISDIR};
  auto file = files_.find(full);
  if (file == files_.end()) {
    if (int error = creatable(full)) return {error};
    file = files_.emplace(full, std::make_shared<std::vector<std::uint8_t>>()).first;
  }
  file->second->insert(file->second->end(), text.begin(), text.end());
  return {};
}

IoStatus MemoryFileSystem::replace_contents(const std::string& path, const std::string& content) {
  const std::string full = absolute(resolve_existing(path));
  if (is_directory(full)) return {EISDIR};
  if (int error = creatable(full)) return {error};
  // New contents under the name, as a rename of a new file would give:
  // handles still open on the old file keep seeing the old bytes.
  files_[full] = std::make_shared<std::vector<std::uint8_t>>(content.begin(), content.end());
  return {};
}

// Moves the shared pointer, not the bytes, so handles open on the source go on working with the
// file under its new name. Handles open on a replaced target keep the old target's bytes.
IoStatus MemoryFileSystem::replace_file(const std::string& from, const std::string& to) {
  const std::string source = absolute(resolve_existing(from));
  const std::string target = absolute(resolve_existing(to));
  const auto file = files_.find(source);
  if (file == files_.end()) return {is_directory(source) ? ENOTDIR : ENOENT};
  if (is_directory(target)) return {EISDIR};
  if (int error = creatable(target)) return {error};
  if (source == target) return {};
  // The pointer is copied first, since the erase destroys the map entry that holds it.
  Contents moved = file->second;
  files_.erase(file);
  files_[target] = std::move(moved);
  return {};
}

IoStatus MemoryFileSystem::remove(const std::string& path) {
  const std::string full = absolute(resolve_existing(path));
  if (is_directory(full)) return {EISDIR};
  if (files_.erase(full) == 0) return {ENOENT};
  return {};
}

bool MemoryFileSystem::exists(const std::string& path) {
  const std::string full = absolute(resolve_existing(path));
  return is_file(full) || is_directory(full);
}

IoResult<std::unique_ptr<DirectoryLock>> MemoryFileSystem::lock_directory(const std::string&) {
  return io_ok<std::unique_ptr<DirectoryLock>>(std::make_unique<GrantedLock>());
}

// Gives the name a new vector even when the file exists, so a handle opened earlier doesn't see
// these bytes.
void MemoryFileSystem::put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string full = absolute(path);
  make_directory(parent_of(full));
  files_[full] = std::make_shared<std::vector<std::uint8_t>>(bytes);
}

void MemoryFileSystem::put(const std::string& path, const std::string& text) {
  put(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void MemoryFileSystem::make_directory(const std::string& path) {
  // Walks upwards and stops at the first directory already known. That is enough because a
  // directory is entered together with its ancestors and none is ever taken out: with /bbs
  // present, /bbs/a/b adds /bbs/a/b and /bbs/a, then stops at /bbs.
  for (std::string dir = absolute(path); directories_.insert(dir).second && dir != "/";) dir = parent_of(dir);
}

// The pointer is borrowed from the file system. It shows later writes in place, but must not be
// used once the file has been replaced or removed, unless an open handle still holds the contents.
const std::vector<std::uint8_t>* MemoryFileSystem::find(const std::string& path) const {
  const auto file = files_.find(absolute(path));
  return file == files_.end() ? nullptr : file->second.get();
}

std::vector<std::string> MemoryFileSystem::file_paths() const {
  std::vector<std::string> paths;
  for (const auto& file : files_) paths.push_back(file.first);
  return paths;
}

}  // namespace pakwash
