/*
 * Stands in for the platform in tests: screen calls, message lines, waits and child runs are
 * recorded in members, and file calls go through a wrapper that injects faults. Calls that open,
 * read whole, write, replace or lock first merge the rules matching their path, then fail at once
 * or go on to the file system behind real_. A fault that must strike later, on a handle's writes,
 * flush, truncation or lock, travels with that handle in a FaultyFile. The handle holds its own
 * copy of the merged rules, so rules added afterwards reach only later calls.
 */
#include "platform/test_platform.h"

#include <algorithm>
#include <cerrno>

#include "platform/memory_file_system.h"
#include "platform/posix_files.h"

namespace pakwash {

namespace {

// An empty suffix ends every path: such a rule hits every file.
bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap and compare
  // would throw. For "/tmp/a.log" and "a.log" the comparison starts at 10 - 5 = 5.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The faults that apply to one path, all matching rules merged.
struct AppliedFault {
  // UINT64_MAX means no limit, which lets rules be merged with a plain minimum.
  std::uint64_t write_capacity = UINT64_MAX;
  // In this and the other error fields 0 means no fault; any other value is returned as the errno
  // code.
  int flush_error = 0;
  int open_error = 0;
  int replace_error = 0;
  int truncate_error = 0;
  int lock_error = 0;
  bool read_only = false;
  // Run by the file system's open, whereas on_let_waiters_in is run by the FaultyFile.
  std::function<void()> on_open;
  std::function<void(ByteFile&)> on_let_waiters_in;
};

// A file whose disk fills up at a given size and whose flush or cutting back
// can fail.
class FaultyFile final : public ByteFile {
 public:
  FaultyFile(std::unique_ptr<ByteFile> inner, AppliedFault fault)
      : inner_(std::move(inner)), fault_(std::move(fault)) {}

  const std::string& path() const override { return inner_->path(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->read_at(offset, out);
  }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    // An empty write is passed on even when the file is already full, so it never yields ENOSPC
    // here.
    if (fault_.write_capacity == UINT64_MAX || data.empty()) return inner_->write_at(offset, data);
    const auto current = inner_->size();
    if (!current.ok()) return current.status();
    // Like a real disk: bytes the file already holds can be overwritten, it
    // can grow up to the capacity, and what fits is written before the
    // write fails.
    const std::uint64_t limit = std::max(fault_.write_capacity, current.value);
    // With a capacity of 100 and a file of 60 bytes, 50 bytes at offset 80 end at 130: the first
    // 20 are written, then ENOSPC is returned. Had the file already held 150 bytes, the limit
    // would be 150 and the whole write would pass.
    const std::uint64_t end = offset + data.size();
    if (end <= limit) return inner_->write_at(offset, data);
    // At or past the limit nothing fits; the test also keeps limit - offset from wrapping.
    if (offset < limit) {
      const IoStatus partial = inner_->write_at(offset, data.first(static_cast<std::size_t>(limit - offset)));
      if (!partial.ok()) return partial;
    }
    return {ENOSPC};
  }
  IoResult<std::uint64_t> size() override { return inner_->size(); }
  IoStatus truncate(std::uint64_t length) override {
    if (fault_.truncate_error != 0) return {fault_.truncate_error};
    return inner_->truncate(length);
  }
  IoStatus flush() override {
    // Bytes written earlier stay in the inner file; only the flush reports failure.
    if (fault_.flush_error != 0) return {fault_.flush_error};
    return inner_->flush();
  }
  IoStatus close() override { return inner_->close(); }
  IoResult<FileIdentity> identity() const override { return inner_->identity(); }
  std::optional<DiskIdentity> disk_identity() const override { return inner_->disk_identity(); }
  IoResult<FileOwner> owner() const override { return inner_->owner(); }
  IoStatus give_owner(const FileOwner& owner) override { return inner_->give_owner(owner); }
  IoStatus set_permission_bits(std::uint32_t bits) override { return inner_->set_permission_bits(bits); }
  IoStatus lock_exclusive() override {
    if (fault_.lock_error != 0) return {fault_.lock_error};
    return inner_->lock_exclusive();
  }
  void unlock() override { inner_->unlock(); }
  IoStatus let_waiters_in() override {
    // The hook gets the inner file, so what it does there meets none of this wrapper's faults, and
    // it finishes before waiters are let in.
    if (fault_.on_let_waiters_in) fault_.on_let_waiters_in(*inner_);
    return inner_->let_waiters_in();
  }

 private:
  std::unique_ptr<ByteFile> inner_;
  AppliedFault fault_;
};

}  // namespace

// The real file system under a temporary directory, or the memory one, with
// the faults that the test injected. Faults act before anything is touched,
// so a failed replace leaves every file as it was.
class TestPlatform::FaultyFileSystem final : public FileSystem {
 public:
  std::vector<FileFault> faults;

  // A second call destroys the previous memory file system, so references and pointers to it
  // become invalid. Fault rules stay in force across the switch.
  MemoryFileSystem& use_memory(const std::string& current_directory) {
    memory_ = std::make_unique<MemoryFileSystem>(current_directory);
    real_ = memory_.get();
    return *memory_;
  }
  MemoryFileSystem* memory() { return memory_.get(); }

  IoResult<std::unique_ptr<ByteFile>> open(const std::string& path, OpenOptions options) override {
    const AppliedFault fault = fault_for(path);
    // Tested before the real open, so a refused open cannot create a file. It also takes
    // precedence over the EACCES of a read-only rule.
    if (fault.open_error != 0) return IoResult<std::unique_ptr<ByteFile>>{nullptr, fault.open_error};
    if (options.mode != OpenMode::ExistingReadOnly && refuses_writes(fault, path)) {
      return IoResult<std::unique_ptr<ByteFile>>{nullptr, EACCES};
    }
    auto opened = real_->open(path, options);
    // Runs only after a successful open. The merged rules are already a local copy, so a rule the
    // hook adds does not change this handle.
    if (opened.ok() && fault.on_open) fault.on_open();
    // A handle is wrapped only if some fault can still act on it; otherwise the caller gets the
    // real one.
    if (!opened.ok() || (fault.write_capacity == UINT64_MAX && fault.flush_error == 0 && fault.truncate_error == 0 &&
                         fault.lock_error == 0 && !fault.on_let_waiters_in)) {
      return opened;
    }
    opened.value = std::make_unique<FaultyFile>(std::move(opened.value), fault);
    return opened;
  }

  IoResult<std::string> read_all(const std::string& path) override {
    const AppliedFault fault = fault_for(path);
    if (fault.open_error != 0) return io_fail<std::string>(fault.open_error);
    return real_->read_all(path);
  }

  IoStatus append(const std::string& path, const std::string& text) override {
    const AppliedFault fault = fault_for(path);
    if (fault.open_error != 0) return {fault.open_error};
    if (refuses_writes(fault, path)) return {EACCES};
    if (fault.write_capacity == UINT64_MAX) return real_->append(path, text);
    // A missing file counts as empty, so the whole capacity is available to it.
    std::uint64_t current = 0;
    if (real_->exists(path)) {
      // Opened through real_, not this class's open, so measuring the size triggers no hook or
      // fault.
      auto file = real_->open(path, OpenOptions{OpenMode::ExistingReadOnly});
      if (!file.ok()) return file.status();
      const auto size = file.value->size();
      if (!size.ok()) return size.status();
      current = size.value;
    }
    // With a capacity of 10 and 7 bytes present, room is 3: appending "hello" writes "hel" and
    // returns ENOSPC. A file already over the capacity has room 0 instead of a wrapped difference.
    const std::uint64_t room = fault.write_capacity > current ? fault.write_capacity - current : 0;
    if (text.size() <= room) return real_->append(path, text);
    if (room > 0) {
      const IoStatus partial = real_->append(path, text.substr(0, static_cast<std::size_t>(room)));
      if (!partial.ok()) return partial;
    }
    return {ENOSPC};
  }

  IoStatus replace_contents(const std::string& path, const std::string& content) override {
    const AppliedFault fault = fault_for(path);
    // The replace error wins over the other faults. The capacity is then compared with the whole
    // new content, whatever the old file's size: 120 bytes against a capacity of 100 fail even if
    // the old file held 150.
    if (fault.replace_error != 0) return {fault.replace_error};
    if (refuses_writes(fault, path)) return {EACCES};
    // The new content goes to a temporary file first, so a full disk or a
    // failed flush leaves the original alone.
    if (content.size() > fault.write_capacity) return {ENOSPC};
    if (fault.flush_error != 0) return {fault.flush_error};
    return real_->replace_contents(path, content);
  }

  IoStatus finish_interrupted_replace(const std::string& path) override {
    if (refuses_writes(fault_for(path), path)) return {EACCES};
    return real_->finish_interrupted_replace(path);
  }

  IoStatus replace_file(const std::string& from, const std::string& to) override {
    // When rules match both paths, the destination's error is the one reported.
    if (int error = fault_for(to).replace_error) return {error};
    if (int error = fault_for(from).replace_error) return {error};
    return real_->replace_file(from, to);
  }

  IoStatus replace_checked(const std::string& from, const FileIdentity& fresh, const std::string& to,
                           const std::optional<FileIdentity>& old) override {
    if (int error = fault_for(to).replace_error) return {error};
    if (int error = fault_for(from).replace_error) return {error};
    return real_->replace_checked(from, fresh, to, old);
  }

  // From here to limit_new_files the calls consult no rules.
  IoStatus remove(const std::string& path) override { return real_->remove(path); }
  bool exists(const std::string& path) override { return real_->exists(path); }
  IoResult<std::string> current_directory() override { return real_->current_directory(); }
  std::string resolve_existing(const std::string& path) override { return real_->resolve_existing(path); }
  std::string through_link(const std::string& path) override { return real_->through_link(path); }
  std::string real_path(const std::string& path) override { return real_->real_path(path); }
  IoResult<FileIdentity> identity_of(const std::string& path) override { return real_->identity_of(path); }
  bool foreign_link(const std::string& path) override { return real_->foreign_link(path); }
  IoResult<BusyClaim> claim_busy_file(const std::string& path) override { return real_->claim_busy_file(path); }
  void limit_new_files(std::uint32_t bits) override { real_->limit_new_files(bits); }
  IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) override {
    const AppliedFault fault = fault_for(directory);
    if (fault.lock_error != 0) return io_fail<std::unique_ptr<DirectoryLock>>(fault.lock_error);
    return real_->lock_directory(directory);
  }

 private:
  // A rule applies when the path as given or as found on disk ends with its
  // suffix (both with "/" separators).
  AppliedFault fault_for(const std::string& path) {
    AppliedFault applied;
    // Without rules, the path lookup below is skipped.
    if (faults.empty()) return applied;
    const std::string given = native_separators(path);
    const std::string found = real_->resolve_existing(path);
    for (const FileFault& fault : faults) {
      const std::string suffix = native_separators(fault.path_suffix);
      if (!ends_with(given, suffix) && !ends_with(found, suffix)) continue;
      // The tightest capacity wins: rules of 500 and 200 leave 200. For error codes and hooks the
      // first matching rule that sets one wins, so the order in which rules were added matters.
      applied.write_capacity = std::min(applied.write_capacity, fault.write_capacity);
      if (applied.flush_error == 0) applied.flush_error = fault.flush_error;
      if (applied.open_error == 0) applied.open_error = fault.open_error;
      if (applied.replace_error == 0) applied.replace_error = fault.replace_error;
      if (applied.truncate_error == 0) applied.truncate_error = fault.truncate_error;
      if (applied.lock_error == 0) applied.lock_error = fault.lock_error;
      applied.read_only = applied.read_only || fault.read_only;
      if (!applied.on_open) applied.on_open = fault.on_open;
      if (!applied.on_let_waiters_in) applied.on_let_waiters_in = fault.on_let_waiters_in;
    }
    return applied;
  }

  // A missing file can still be created: only an existing one is read-only.
  bool refuses_writes(const AppliedFault& fault, const std::string& path) {
    return fault.read_only && real_->exists(path);
  }

  PosixFileSystem posix_;
  std::unique_ptr<MemoryFileSystem> memory_;
  // Does not own its target: it points at posix_ until use_memory redirects it to memory_, both
  // owned by this object.
  FileSystem* real_ = &posix_;
};

TestPlatform::TestPlatform() : files_(std::make_unique<FaultyFileSystem>()) {}

// Defined here because destroying files_ needs the complete FaultyFileSystem type.
TestPlatform::~TestPlatform() = default;

void TestPlatform::screen_attach(const ScreenBuffer& cells, ScreenModel new_model) {
  // Only the address is kept, so the buffer must outlive its use through attached, and a reader
  // sees the current cells, not a snapshot.
  attached = &cells;
  model = new_model;
}

void TestPlatform::screen_show(std::size_t byte_offset, std::size_t byte_length) {
  shows.push_back(ShowCall{byte_offset, byte_length});
}

void TestPlatform::console_cursor(int column, int row) {
  cursor_column = column;
  cursor_row = row;
}

void TestPlatform::message_line(std::string_view text) { message_lines.emplace_back(text); }

void TestPlatform::wait_ms(unsigned milliseconds) {
  waits.push_back(milliseconds);
  // Zero keeps the clock still and guards the division below.
  if (seconds_per_wait_ms == 0) return;
  // Remainders carry over, so many short waits add up to whole seconds.
  waited_ms_ += milliseconds;
  // seconds_per_wait_ms is the number of waited milliseconds that make one clock second. At 1000,
  // three waits of 400 reach 1200: the clock gains 1 and 200 carry over.
  clock_seconds += waited_ms_ / seconds_per_wait_ms;
  waited_ms_ %= seconds_per_wait_ms;
}

std::optional<std::string> TestPlatform::get_env(const std::string& name) {
  const auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

FileSystem& TestPlatform::files() { return *files_; }

SpawnResult TestPlatform::run_child(const std::vector<std::string>& argv, ChildLimits limits) {
  // Recorded before the child function runs, so that function can already see its own call. Both
  // lists grow together, so equal indexes belong to the same run.
  children.push_back(argv);
  child_limits.push_back(limits);
  if (child) return child(argv);
  // With no child function set, each run reports ENOENT, as for a program that does not exist.
  return SpawnResult{false, 0, ENOENT};
}

// A signal function takes precedence over pending_signal and is asked anew at each call, so a test
// can make a signal appear midway through a run.
int TestPlatform::ending_signal() const { return signal_function ? signal_function() : pending_signal; }

void TestPlatform::add_fault(FileFault fault) { files_->faults.push_back(std::move(fault)); }

MemoryFileSystem& TestPlatform::use_memory_files(const std::string& current_directory) {
  return files_->use_memory(current_directory);
}

// Null until use_memory_files has been called.
MemoryFileSystem* TestPlatform::memory_files() { return files_->memory(); }

}  // namespace pakwash
