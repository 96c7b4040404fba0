#include "platform/overlay_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ascii_case.h"

namespace pakwash {

namespace {

// Has no state and remembers no directory: lock_directory hands out a new one on each call, so
// several can be held at once.
class GrantedLock final : public DirectoryLock {};

}  // namespace

// The bytes of one file in the overlay: the lower file's bytes below
// lower_visible_ (none for a file made here), zeros above them, and the
// ranges written here laid over both. Written ranges are kept merged, so a
// file that is appended to holds one range.
class OverlayFileSystem::Node {
 public:
  Node() = default;
  Node(std::unique_ptr<ByteFile> lower, std::uint64_t lower_size, std::string origin)
      : lower_(std::move(lower)), lower_visible_(lower_size), size_(lower_size), origin_(std::move(origin)) {}

  // The size the overlay shows, which can differ from the lower file's after a write or a cut. It
  // starts as the size measured when the node was made and doesn't follow the lower file
  // afterwards.
  std::uint64_t size() const { return size_; }
  bool written() const { return written_; }
  // The absolute path of the lower file it was made from; "" for a file made here.
  const std::string& origin() const { return origin_; }
  // The lower file's, as long as the node stands for it.
  std::optional<DiskIdentity> disk_identity() const { return lower_ ? lower_->disk_identity() : std::nullopt; }

  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_ || out.empty()) return io_ok<std::size_t>(0);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    std::size_t from_lower = 0;
    if (lower_ && offset < lower_visible_) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, lower_visible_ - offset));
      auto got = lower_->read_at(offset, out.first(want));
      if (!got.ok()) return got;
      from_lower = got.value;  // fewer when the lower file shrank: the rest reads as zeros
    }
    if (from_lower < count) std::memset(out.data() + from_lower, 0, count - from_lower);
    const std::uint64_t end = offset + count;
    auto range = ranges_.upper_bound(offset);
    if (range != ranges_.begin()) --range;
    for (; range != ranges_.end() && range->first < end; ++range) {
      const std::uint64_t start = range->first;
      const std::uint64_t stop = start + range->second.size();
      if (stop <= offset) continue;
      const std::uint64_t from = std::max(start, offset);
      const std::uint64_t to = std::min(stop, end);
      std::memcpy(out.data() + (from - offset), range->second.data() + (from - start),
                  static_cast<std::size_t>(to - from));
    }
    return io_ok(count);
  }

  // Replaces all ranges the new bytes overlap or touch with a single range. With ranges [0,4) and
  // [10,14), 6 bytes written at 4 touch both and leave one range [0,14). A write past the end
  // leaves a gap that reads as zeros, since nothing below shows there.
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return {};
    // Keeps end from wrapping around, on which the comparisons below rely.
    if (offset > UINT64_MAX - data.size()) return {EFBIG};
    const std::uint64_t end = offset + data.size();
    try {
      // Every range that overlaps or touches [offset, end) joins the new one:
      // together they cover one interval without a gap.
      std::uint64_t start = offset;
      std::uint64_t stop = end;
      auto first = ranges_.upper_bound(offset);
      // The comparison is >= so that a range ending exactly at offset is joined as well; this is
      // what keeps repeated appends in one range.
      if (first != ranges_.begin() && std::prev(first)->first + std::prev(first)->second.size() >= offset) --first;
      auto last = first;
      while (last != ranges_.end() && last->first <= end) {
        start = std::min(start, last->first);
        stop = std::max(stop, last->first + last->second.size());
        ++last;
      }
      if (stop - start > SIZE_MAX) return {EFBIG};
      std::vector<std::uint8_t> merged(static_cast<std::size_t>(stop - start));
      // Old bytes go in first and the new data over them, so the latest write wins where they
      // overlap. The ranges are copied before the erase below, which destroys them.
      for (auto range = first; range != last; ++range) {
        std::memcpy(merged.data() + (range->first - start), range->second.data(), range->second.size());
      }
      std::memcpy(merged.data() + (offset - start), data.data(), data.size());
      ranges_.erase(first, last);
      ranges_.emplace(start, std::move(merged));
    } catch (const std::bad_alloc&) {
      return {ENOMEM};
    } catch (const std::length_error&) {
      return {ENOMEM};
    }
    size_ = std::max(size_, end);
    written_ = true;
    return {};
  }

  // Cutting lowers lower_visible_ for good, so growing the file again doesn't bring the lower
  // bytes back. The node counts as written even when the length stays the same.
  IoStatus truncate(std::uint64_t length) {
    if (length < size_) {
      lower_visible_ = std::min(lower_visible_, length);
      // Drops the ranges that start at or above the new length. At most one of those left, the
      // last, can still reach past it, and since it starts below length it keeps at least one
      // byte.
      for (auto range = ranges_.lower_bound(length); range != ranges_.end();) range = ranges_.erase(range);
      if (!ranges_.empty()) {
        auto& last = *std::prev(ranges_.end());
        if (last.first + last.second.size() > length) last.second.resize(static_cast<std::size_t>(length - last.first));
      }
    }
    // Growing reads as zeros: lower bytes never show above lower_visible_,
    // which is never above size_.
    size_ = length;
    written_ = true;
    return {};
  }

  // A new content as a whole.
  void assign(std::vector<std::uint8_t> bytes) {
    // Letting go of the lower file also ends its disk identity for this node: disk_identity
    // returns nothing from here on.
    lower_.reset();
    lower_visible_ = 0;
    ranges_.clear();
    // The size is taken before the vector is moved into the map, which would leave it unusable for
    // this.
    size_ = bytes.size();
    if (!bytes.empty()) ranges_.emplace(0, std::move(bytes));
    written_ = true;
  }

 private:
  std::unique_ptr<ByteFile> lower_;
  // After construction this only shrinks; a write never raises it, since written bytes live in
  // ranges_.
  std::uint64_t lower_visible_ = 0;
  std::uint64_t size_ = 0;
  // Written bytes by their offset in the file. No range is empty, and between two neighbours there
  // is at least one unwritten byte; read_at relies on this order without overlaps.
  std::map<std::uint64_t, std::vector<std::uint8_t>> ranges_;
  std::string origin_;
  // Once set it stays set. While it is false and the node is still under its origin, changes
  // leaves the file out.
  bool written_ = false;
};

namespace {

// One open file of the overlay: reads and writes go to the shared node, so
// what one handle writes, the next one reads.
template <class Node>
class OverlayFile final : public ByteFile {
 public:
  OverlayFile(std::shared_ptr<Node> node, std::string path, bool writable)
      : node_(std::move(node)), path_(std::move(path)), writable_(writable) {}

  const std::string& path() const override { return path_; }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (closed_) return io_fail<std::size_t>(EBADF);
    return node_->read_at(offset, out);
  }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (closed_ || !writable_) return {EBADF};
    return node_->write_at(offset, data);
  }
  IoResult<std::uint64_t> size() override {
    if (closed_) return io_fail<std::uint64_t>(EBADF);
    return io_ok(node_->size());
  }
  IoStatus truncate(std::uint64_t length) override {
    if (closed_) return {EBADF};
    if (!writable_) return {EINVAL};
    return node_->truncate(length);
  }
  IoStatus flush() override { return {closed_ ? EBADF : 0}; }
  IoStatus close() override {
    closed_ = true;
    return {};
  }
  // One node is one file, whichever name opened it.
  IoResult<FileIdentity> identity() const override {
    return io_ok(FileIdentity{2, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node_.get()))});
  }
  std::optional<DiskIdentity> disk_identity() const override { return closed_ ? std::nullopt : node_->disk_identity(); }

 private:
  std::shared_ptr<Node> node_;
  std::string path_;
  bool writable_;
  bool closed_ = false;
};

}  // namespace

// The lower file system is held by reference and must outlive this object. Its current directory
// is read once, so relative paths keep the meaning they had here; if it can't be read, they start
// at the root.
OverlayFileSystem::OverlayFileSystem(FileSystem& lower) : lower_(lower) {
  const IoResult<std::string> cwd = lower_.current_directory();
  current_ = cwd.ok() ? lexical_absolute("/", cwd.value) : std::string("/");
}

OverlayFileSystem::~OverlayFileSystem() = default;

std::string OverlayFileSystem::absolute(const std::string& path) const { return lexical_absolute(current_, path); }

// Finds the kind by trying to open the name read-only and judging the error; the handle is dropped
// on return. It looks at the lower layer alone, without regard to nodes_ or removed_.
OverlayFileSystem::LowerKind OverlayFileSystem::lower_kind(const std::string& native_path) {
  // This exact name: a file of the name in another letter case is another file.
  if (lower_.resolve_existing(native_path) != native_path || !lower_.exists(native_path)) return LowerKind::None;
  auto opened = lower_.open(native_path, OpenOptions{OpenMode::ExistingReadOnly});
  if (opened.ok()) return LowerKind::File;
  if (opened.error == EISDIR) return LowerKind::Directory;
  // Something is known to exist under the name by now, so any other failure to open it still
  // counts as a file.
  return opened.error == EACCES ? LowerKind::Unreadable : LowerKind::File;
}

// Counts an unreadable file as showing. CreateKeep then goes through node_for and returns the
// error of opening it, instead of covering the file with an empty one.
bool OverlayFileSystem::lower_file_shows(const std::string& native_path, const std::string& absolute_path) {
  if (removed_.count(absolute_path) != 0) return false;
  const LowerKind kind = lower_kind(native_path);
  return kind == LowerKind::File || kind == LowerKind::Unreadable;
}

// A node is always a file, so one in the parent's place gives ENOTDIR. Directories come only from
// the lower layer; the overlay makes none of its own.
int OverlayFileSystem::creatable(const std::string& absolute_path) {
  const std::string parent = parent_of(absolute_path);
  if (nodes_.count(parent) != 0) return ENOTDIR;
  switch (lower_kind(parent)) {
    case LowerKind::Directory:
    case LowerKind::Unreadable:  // a directory that can't be listed can still take a file
      return 0;
    case LowerKind::File:
      return ENOTDIR;
    case LowerKind::None:
      return ENOENT;
  }
  return ENOENT;
}

// The overlay makes files only, never directories: the directories of a path
// are the lower layer's, found there in another letter case as on disk.
std::string OverlayFileSystem::resolve_directories(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash == 0) return native;
  // With its separator the lower layer takes the name for a directory's,
  // matched by a directory only.
  const std::string directory = native.substr(0, slash + 1);
  const std::string found = lower_.resolve_existing(directory);
  return found == directory ? native : found + native.substr(slash + 1);
}

std::string OverlayFileSystem::resolve_existing(const std::string& path) {
  std::string given = native_separators(path);
  if (nodes_.count(absolute(given)) != 0) return given;
  std::string native = resolve_directories(given);
  const std::string full = absolute(native);
  if (nodes_.count(full) != 0) return native;
  if (removed_.count(full) == 0 && lower_.resolve_existing(native) == native && lower_.exists(native)) return native;

  // The last component in another letter case, in either layer; of several,
  // the byte-wise smallest, as on disk.
  const std::size_t slash = native.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string name = native.substr(prefix.size());
  if (name.empty()) return native;
  const std::string directory = parent_of(full);
  std::string best;
  bool found = false;
  auto consider = [&](const std::string& candidate) {
    if (!ascii::equal_ignoring_case(candidate, name)) return;
    if (!found || candidate < best) best = candidate;
    found = true;
  };
  for (const auto& node : nodes_) {
    if (parent_of(node.first) == directory) consider(name_of(node.first));
  }
  const std::string lower_name = lower_.resolve_existing(native);
  if (lower_name != native && removed_.count(absolute(lower_name)) == 0 && lower_.exists(lower_name)) {
    consider(lower_name.substr(lower_name.rfind('/') == std::string::npos ? 0 : lower_name.rfind('/') + 1));
  }
  return found ? prefix + best : native;
}

OverlayFileSystem::NodePtr OverlayFileSystem::node_for(const std::string& native_path, const std::string& absolute_path,
                                                       int& error) {
  error = 0;
  const auto known = nodes_.find(absolute_path);
  if (known != nodes_.end()) return known->second;
  if (removed_.count(absolute_path) != 0) {
    error = ENOENT;
    return nullptr;
  }
  auto opened = lower_.open(native_path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) {
    error = opened.error;
    return nullptr;
  }
  const auto size = opened.value->size();
  if (!size.ok()) {
    error = size.error;
    return nullptr;
  }
  auto node = std::make_shared<Node>(std::move(opened.value), size.value, absolute_path);
  nodes_[absolute_path] = node;
  return node;
}

std::string OverlayFileSystem::through_link(const std::string& path) {
  std::string target = resolve_existing(path);
  if (nodes_.count(absolute(target)) != 0 || removed_.count(absolute(target)) != 0) return target;
  return lower_.through_link(target);
}

std::string OverlayFileSystem::real_path(const std::string& path) { return lower_.real_path(resolve_existing(path)); }

// A file the overlay holds or changed is its own node; one it never touched
// is opened through a node all the same, so the two ways never disagree.
IoResult<FileIdentity> OverlayFileSystem::identity_of(const std::string& path) {
  auto opened = open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) return io_fail<FileIdentity>(opened.error);
  return opened.value->identity();
}

IoResult<std::unique_ptr<ByteFile>> OverlayFileSystem::open(const std::string& path, OpenOptions options) {
  using Result = IoResult<std::unique_ptr<ByteFile>>;
  // A file made anew keeps the exact name it was given; the others are found
  // case-insensitively first, as on disk.
  const std::string target =
      options.mode == OpenMode::CreateAnew ? resolve_directories(native_separators(path)) : resolve_existing(path);
  const std::string full = absolute(target);
  const bool here = nodes_.count(full) != 0;
  if (!here && lower_kind(target) == LowerKind::Directory) return Result{nullptr, EISDIR};

  switch (options.mode) {
    case OpenMode::ExistingReadOnly: {
      // Read in place, through a node all the same: a handle opened for
      // writing later must change what this one reads, as on disk.
      int error = 0;
      NodePtr node = node_for(target, full, error);
      if (!node) return Result{nullptr, error};
      return Result{std::make_unique<OverlayFile<Node>>(node, target, false), 0};
    }
    case OpenMode::ExistingReadWrite: {
      int error = 0;
      NodePtr node = node_for(target, full, error);
      if (!node) return Result{nullptr, error};
      return Result{std::make_unique<OverlayFile<Node>>(node, target, true), 0};
    }
    case OpenMode::CreateKeep:
      if (here || lower_file_shows(target, full)) {
        int error = 0;
        NodePtr node = node_for(target, full, error);
        if (!node) return Result{nullptr, error};
        return Result{std::make_unique<OverlayFile<Node>>(node, target, true), 0};
      }
      [[fallthrough]];
    case OpenMode::CreateAnew: {
      if (options.mode == OpenMode::CreateAnew && options.exclusive && (here || lower_file_shows(target, full))) {
        return Result{nullptr, EEXIST};
      }
      // A file made anew is a new node under the name, as on disk: handles
      // still open on the old file keep its bytes.
      if (!here) {
        if (const int error = creatable(full)) return Result{nullptr, error};
      }
      NodePtr node = std::make_shared<Node>();
      nodes_[full] = node;
      node->assign({});
      removed_.erase(full);
      return Result{std::make_unique<OverlayFile<Node>>(node, target, true), 0};
    }
  }
  return Result{nullptr, EINVAL};
}

IoResult<std::string> OverlayFileSystem::read_all(const std::string& path) {
  std::string target = resolve_existing(path);
  const std::string full = absolute(target);
  const auto known = nodes_.find(full);
  if (known == nodes_.end()) {
    if (removed_.count(full) != 0) return io_fail<std::string>(ENOENT);
    return lower_.read_all(target);
  }
  Node& node = *known->second;
  std::string text(static_cast<std::size_t>(node.size()), '\0');
  auto got = node.read_at(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!got.ok()) return io_fail<std::string>(got.error);
  text.resize(got.value);
  return io_ok(std::move(text));
}

IoStatus OverlayFileSystem::append(const std::string& path, const std::string& text) {
  auto opened = open(path, OpenOptions{OpenMode::CreateKeep});
  if (!opened.ok()) return opened.status();
  const auto size = opened.value->size();
  if (!size.ok()) return size.status();
  return opened.value->write_at(
      size.value, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

IoStatus OverlayFileSystem::replace_contents(const std::string& path, const std::string& content) {
  std::string target = resolve_existing(path);
  const std::string full = absolute(target);
  if (nodes_.count(full) == 0) {
    if (lower_kind(target) == LowerKind::Directory) return {EISDIR};
    if (const int error = creatable(full)) return {error};
  }
  try {
    // New contents under the name, as a rename of a new file gives: handles
    // still open on the old file keep seeing the old bytes.
    auto node = std::make_shared<Node>();
    node->assign(std::vector<std::uint8_t>(content.begin(), content.end()));
    nodes_[full] = std::move(node);
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
  removed_.erase(full);
  return {};
}

IoStatus OverlayFileSystem::replace_file(const std::string& from, const std::string& to) {
  const std::string source_path = resolve_existing(from);
  const std::string target_path = resolve_existing(to);
  const std::string source = absolute(source_path);
  const std::string target = absolute(target_path);
  int error = 0;
  NodePtr node = node_for(source_path, source, error);
  // Opening a directory fails with EISDIR, but as the source of a rename onto a file the mistake
  // is reported as ENOTDIR.
  if (!node) return {error == EISDIR ? ENOTDIR : error};
  if (nodes_.count(target) == 0) {
    if (lower_kind(target_path) == LowerKind::Directory) return {EISDIR};
    if (const int cannot = creatable(target)) return {cannot};
  }
  // Must come before the maps change: with equal names, the erase of the source would drop the
  // node just stored.
  if (source == target) return {};
  nodes_[target] = node;
  nodes_.erase(source);
  removed_.erase(target);
  // Without this mark the lower file would show again under its old name. A file made here has
  // nothing below and needs none.
  if (lower_kind(source_path) == LowerKind::File) removed_.insert(source);
  return {};
}

IoStatus OverlayFileSystem::remove(const std::string& path) {
  std::string target = resolve_existing(path);
  const std::string full = absolute(target);
  const bool here = nodes_.erase(full) != 0;
  if (removed_.count(full) == 0) {
    switch (lower_kind(target)) {
      case LowerKind::File:
        removed_.insert(full);
        return {};
      case LowerKind::Directory:
        if (!here) return {EISDIR};
        break;
      case LowerKind::Unreadable:
      case LowerKind::None:
        break;
    }
  }
  return {here ? 0 : ENOENT};
}

bool OverlayFileSystem::exists(const std::string& path) {
  std::string target = resolve_existing(path);
  const std::string full = absolute(target);
  if (nodes_.count(full) != 0) return true;
  return removed_.count(full) == 0 && lower_.exists(target);
}

IoResult<std::unique_ptr<DirectoryLock>> OverlayFileSystem::lock_directory(const std::string&) {
  return io_ok<std::unique_ptr<DirectoryLock>>(std::make_unique<GrantedLock>());
}

std::vector<OverlayFileSystem::Change> OverlayFileSystem::changes() {
  std::map<std::string, Change> found;
  for (const auto& [path, node] : nodes_) {
    if (node->origin() == path && !node->written()) continue;  // the lower file, only read
    Change change{path, Change::Kind::Created, node->size(), 0};
    if (lower_kind(path) == LowerKind::File) {
      change.kind = Change::Kind::Changed;
      auto lower = lower_.open(path, OpenOptions{OpenMode::ExistingReadOnly});
      if (lower.ok()) {
        const auto size = lower.value->size();
        if (size.ok()) change.lower_size = size.value;
      }
    }
    found.emplace(path, change);
  }
  for (const std::string& path : removed_) {
    if (found.count(path) != 0) continue;
    Change change{path, Change::Kind::Removed, 0, 0};
    auto lower = lower_.open(path, OpenOptions{OpenMode::ExistingReadOnly});
    if (lower.ok()) {
      const auto size = lower.value->size();
      if (size.ok()) change.lower_size = size.value;
    }
    found.emplace(path, change);
  }
  std::vector<Change> list;
  list.reserve(found.size());
  for (auto& entry : found) list.push_back(std::move(entry.second));
  return list;
}

// Opening may add a node for a file untouched until now. It is unwritten and under its own origin,
// so looking at a file this way doesn't add it to changes.
IoResult<std::vector<std::uint8_t>> OverlayFileSystem::contents(const std::string& path) {
  auto opened = open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) return io_fail<std::vector<std::uint8_t>>(opened.error);
  const auto size = opened.value->size();
  if (!size.ok()) return io_fail<std::vector<std::uint8_t>>(size.error);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.value));
  auto got = opened.value->read_at(0, bytes);
  if (!got.ok()) return io_fail<std::vector<std::uint8_t>>(got.error);
  bytes.resize(got.value);
  return io_ok(std::move(bytes));
}

}  // namespace pakwash
