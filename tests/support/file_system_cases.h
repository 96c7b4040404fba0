// The contract of a FileSystem as a table of cases: files to start from, an
// action, what the action sees and the files it leaves. The POSIX file system
// sets the standard; the memory file system and the overlay are held to it.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

using Tree = std::map<std::string, std::string>;  // relative path -> content

// Zero reads as "ok", so success and failure can stand side by side in a case's `seen` text. A
// code not listed keeps its number: 13 becomes "errno 13". A new case that expects another error
// needs an entry here to be compared by name.
inline std::string error_name(int error) {
  switch (error) {
    case 0:
      return "ok";
    case ENOENT:
      return "ENOENT";
    case EISDIR:
      return "EISDIR";
    case ENOTDIR:
      return "ENOTDIR";
    case EBADF:
      return "EBADF";
    case EINVAL:
      return "EINVAL";
    default:
      return "errno " + std::to_string(error);
  }
}

// A view, not a copy: the text must outlive the span. In a call such as write_at(3, bytes_of("!"))
// the temporary string lives until the full expression ends, which is long enough for the write
// but not for a span kept afterwards.
inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the case's action saw, as one text: results and contents read.
using Action = std::function<std::string(FileSystem&)>;

// One read_at from offset 0 into 256 bytes, then cut to the count that was read. A case's contents
// must therefore stay within 256 bytes, or the text shows only their beginning. A failed read
// gives the error's name in place of the content.
inline std::string read_whole(ByteFile& file) {
  std::string text(256, '\0');
  auto got = file.read_at(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  if (!got.ok()) return error_name(got.error);
  text.resize(got.value);
  return text;
}

// The "ok:" prefix tells a failed open from a failed read: a refused open gives a bare "EISDIR",
// while a file that opens but can't be read would give "ok:EISDIR".
inline std::string open_and_read(FileSystem& fs, const std::string& path, OpenMode mode) {
  auto opened = fs.open(path, OpenOptions{mode});
  if (!opened.ok()) return error_name(opened.error);
  return "ok:" + read_whole(*opened.value);
}

// The text goes in at the size the file has once opened, so the mode decides what happens to old
// bytes. CreateKeep on "one;" has size 4 and "two;" lands at 4, giving "one;two;"; CreateAnew
// starts from size 0. The result names the write's error and then the close's, as in "EBADF,ok".
inline std::string open_and_write(FileSystem& fs, const std::string& path, OpenMode mode, const std::string& text) {
  auto opened = fs.open(path, OpenOptions{mode});
  if (!opened.ok()) return error_name(opened.error);
  const auto size = opened.value->size();
  const IoStatus written = opened.value->write_at(size.value, bytes_of(text));
  const IoStatus closed = opened.value->close();
  return error_name(written.error) + "," + error_name(closed.error);
}

// The table fills this struct by position, so a field added or moved here changes the meaning of
// each entry.
struct Case {
  const char* name;
  Tree files;
  std::vector<std::string> directories;  // besides those the files lie in
  Action action;
  std::string seen;
  Tree after;  // the files afterwards; `files` when empty, none at all when kNoFiles
};

// An empty `after` already means "unchanged", so a case that removes its last file needs a value
// of its own to say so. expected_after compares the whole tree with this one and never hands the
// marker on.
inline const Tree kNoFiles = {{"<no files>", ""}};

// kNoFiles must stay above the table, which copies it during initialisation. The operands of + may
// be evaluated in any order, so calls joined in one expression must not depend on each other;
// where order matters, an action builds its text statement by statement.
inline const Case kFileSystemCases[] = {
    {"an existing file is found by its last component in any case",
     {{"net/LOCAL.NET", "packet"}},
     {},
     [](FileSystem& fs) {
       // resolve_existing answers with the stored spelling and forward slashes: "net\Local.Net"
       // becomes "net/LOCAL.NET".
       return open_and_read(fs, "net\\local.net", OpenMode::ExistingReadOnly) + " " +
              fs.resolve_existing("net\\Local.Net");
     },
     "ok:packet net/LOCAL.NET",
     {}},
    {"the directories of a path are found in any case, as DOS finds them",
     {{"net/wwivnet/LOCAL.NET", "packet"}, {"data/networks.dat", "nets"}},
     {},
     [](FileSystem& fs) {
       // Also covers a doubled separator, a trailing one, which stays as a slash in
       // "net/wwivnet/", and a missing last component, which keeps the caller's spelling behind
       // the directories that were found. A missing directory in the middle makes exists false.
       return open_and_read(fs, "NET\\WWIVNET\\local.net", OpenMode::ExistingReadWrite) + " " +
              open_and_read(fs, "DATA\\\\networks.dat", OpenMode::ExistingReadOnly) + " " +
              fs.resolve_existing("Net/WwivNet/LOCAL.NET") + " " + fs.resolve_existing("NET\\WWIVNET\\") + " " +
              fs.resolve_existing("NET/WWIVNET/missing.net") + " " + (fs.exists("NET/WWIVNET") ? "dir" : "no dir") +
              " " + (fs.exists("NET/NOWHERE/local.net") ? "?" : "none");
     },
     "ok:packet ok:nets net/wwivnet/LOCAL.NET net/wwivnet/ net/wwivnet/missing.net dir none",
     {}},
    {"a directory of a path is matched by a directory only",
     {{"NET", "a file"}, {"Net/LOCAL.NET", "packet"}},
     {},
     [](FileSystem& fs) {
       // Byte-wise "NET" sorts before "Net", so choosing the smallest name without looking at its
       // kind would pick the plain file and fail with ENOTDIR.
       return open_and_read(fs, "net/local.net", OpenMode::ExistingReadOnly) + " " +
              fs.resolve_existing("net/local.net");
     },
     "ok:packet Net/LOCAL.NET",
     {}},
    {"files made anew and kept go into the directory that is there, under their exact names",
     {{"net/wwivnet/CHECK.NET", "one;"}},
     {},
     [](FileSystem& fs) {
       // The three names differ in what is there already: LOCAL.N$$ and pakwash.log are new and
       // keep the caller's spelling, while check.net finds CHECK.NET and adds to it. None of them
       // may create a second directory called NET.
       return open_and_write(fs, "NET\\WWIVNET\\LOCAL.N$$", OpenMode::CreateAnew, "new") + " " +
              open_and_write(fs, "NET\\WWIVNET\\check.net", OpenMode::CreateKeep, "two;") + " " +
              open_and_write(fs, "NET\\WWIVNET\\pakwash.log", OpenMode::CreateKeep, "log");
     },
     "ok,ok ok,ok ok,ok",
     {{"net/wwivnet/CHECK.NET", "one;two;"}, {"net/wwivnet/LOCAL.N$$", "new"}, {"net/wwivnet/pakwash.log", "log"}}},
    {"of names that differ only in case the exact one wins, else the byte-wise smallest",
     {{"a.net", "lower"}, {"A.NET", "upper"}, {"A.net", "mixed"}},
     {},
     [](FileSystem& fs) {
       // "a.net" has an exact match. "a.NET" has none, so the smallest of the three wins: "A.NET"
       // comes before "A.net" because 'N' is below 'n', and both come before "a.net".
       return open_and_read(fs, "a.net", OpenMode::ExistingReadOnly) + " " + fs.resolve_existing("a.NET");
     },
     "ok:lower A.NET",
     {}},
    {"missing files and directories",
     {{"wwiv.ini", "x"}},
     {"net"},
     [](FileSystem& fs) {
       // The bare EISDIR shows that the open itself refuses a directory, even for reading only.
       // The creating modes make no directories: a missing one gives ENOENT, and a file used as a
       // directory gives ENOTDIR.
       return open_and_read(fs, "net/LOCAL.NET", OpenMode::ExistingReadWrite) + " " +
              open_and_read(fs, "net", OpenMode::ExistingReadOnly) + " " +
              open_and_read(fs, "net", OpenMode::ExistingReadWrite) + " " +
              open_and_read(fs, "nodir/x", OpenMode::CreateAnew) + " " +
              open_and_read(fs, "wwiv.ini/x", OpenMode::CreateKeep) + " " + error_name(fs.read_all("nofile").error) +
              " " + error_name(fs.read_all("net").error);
     },
     "ENOENT EISDIR EISDIR ENOENT ENOTDIR ENOENT EISDIR",
     {}},
    {"a read-only file refuses writes",
     {{"config.dat", "cfg"}},
     {},
     [](FileSystem& fs) { return open_and_write(fs, "CONFIG.DAT", OpenMode::ExistingReadOnly, "more"); },
     "EBADF,ok",
     {}},
    {"a created file keeps its exact name beside one that differs in case",
     {{"net/LOCAL.N$$", "old"}},
     {},
     [](FileSystem& fs) { return open_and_write(fs, "net\\Local.N$$", OpenMode::CreateAnew, "new"); },
     "ok,ok",
     {{"net/LOCAL.N$$", "old"}, {"net/Local.N$$", "new"}}},
    {"create-truncate empties the file of that exact name",
     {{"net/LOCAL.N$$", "old bytes"}},
     {},
     [](FileSystem& fs) { return open_and_write(fs, "net/LOCAL.N$$", OpenMode::CreateAnew, "new"); },
     "ok,ok",
     {{"net/LOCAL.N$$", "new"}}},
    {"create-keep adds to the file found in another case",
     {{"net/CHECK.NET", "one;"}},
     {},
     [](FileSystem& fs) { return open_and_write(fs, "net/check.net", OpenMode::CreateKeep, "two;"); },
     "ok,ok",
     {{"net/CHECK.NET", "one;two;"}}},
    {"create-keep creates a missing file",
     {},
     {"net"},
     [](FileSystem& fs) { return open_and_write(fs, "net/check.net", OpenMode::CreateKeep, "one;"); },
     "ok,ok",
     {{"net/check.net", "one;"}}},
    {"append creates, adds at the end, and finds the file in another case",
     {{"net/PAKWASH.LOG", "a\r\n"}},
     {},
     [](FileSystem& fs) {
       // The first append must land in PAKWASH.LOG without creating a second file; the `after`
       // tree would show one. The last two calls fail and must leave nothing behind.
       return error_name(fs.append("net/pakwash.log", "b\r\n").error) + " " +
              error_name(fs.append("net/other.log", "c").error) + " " + error_name(fs.append("nodir/x", "d").error) +
              " " + error_name(fs.append("net", "e").error);
     },
     "ok ok ENOENT EISDIR",
     {{"net/PAKWASH.LOG", "a\r\nb\r\n"}, {"net/other.log", "c"}}},
    {"replace_contents takes the name the file has, or creates it",
     {{"WWIV.INI", "old"}},
     {"data"},
     [](FileSystem& fs) {
       // The tree afterwards proves the naming rule: the new content stands under WWIV.INI, not
       // under the spelling passed in, while fresh.ini didn't exist and takes the caller's name.
       return error_name(fs.replace_contents("wwiv.ini", "new").error) + " " +
              error_name(fs.replace_contents("fresh.ini", "made").error) + " " +
              error_name(fs.replace_contents("data", "x").error) + " " +
              error_name(fs.replace_contents("nodir/x", "x").error);
     },
     "ok ok EISDIR ENOENT",
     {{"WWIV.INI", "new"}, {"fresh.ini", "made"}}},
    {"replace_file renames over the file found in another case",
     {{"net/LOCAL.N$$", "new"}, {"net/LOCAL.NET", "old"}},
     {},
     [](FileSystem& fs) { return error_name(fs.replace_file("net/local.n$$", "net\\local.net").error); },
     "ok",
     {{"net/LOCAL.NET", "new"}}},
    {"replace_file to a missing name creates it",
     {{"net/LOCAL.N$$", "new"}},
     {},
     [](FileSystem& fs) { return error_name(fs.replace_file("net/LOCAL.N$$", "net/LOCAL.NET").error); },
     "ok",
     {{"net/LOCAL.NET", "new"}}},
    {"a failed replace_file leaves both files",
     {{"net/LOCAL.NET", "old"}},
     {"net/sub"},
     [](FileSystem& fs) {
       // In order: a missing source, a directory as the target, a target in a missing directory,
       // and a file replaced by itself. The last must succeed and still leave "old" in place; an
       // implementation that removes the target before moving the source would lose it.
       return error_name(fs.replace_file("net/LOCAL.N$$", "net/LOCAL.NET").error) + " " +
              error_name(fs.replace_file("net/LOCAL.NET", "net/sub").error) + " " +
              error_name(fs.replace_file("net/LOCAL.NET", "nodir/LOCAL.NET").error) + " " +
              error_name(fs.replace_file("net/LOCAL.NET", "net/LOCAL.NET").error);
     },
     "ENOENT EISDIR ENOENT ok",
     {}},
    {"remove and exists",
     {{"net/P-WNETD.NET", "x"}},
     {"empty"},
     [](FileSystem& fs) {
       // Each step looks at what the one before left, hence the separate statements. The first
       // remove finds the file in another case, the second gets ENOENT, and a directory is refused
       // with EISDIR even when it is empty.
       std::string seen = fs.exists("net/p-wnetd.net") ? "there " : "gone ";
       seen += error_name(fs.remove("net/p-wnetd.net").error) + " ";
       seen += fs.exists("net/P-WNETD.NET") ? "there " : "gone ";
       seen += error_name(fs.remove("net/P-WNETD.NET").error) + " " + error_name(fs.remove("empty").error) + " ";
       seen += fs.exists("empty") ? "dir" : "no-dir";
       return seen;
     },
     "there ok gone ENOENT EISDIR dir",
     kNoFiles},
    {"dot and dot-dot in relative paths",
     {{"wwiv.ini", "ini"}},
     {"net"},
     [](FileSystem& fs) {
       // Both paths step into net and back out, so they end at wwiv.ini in the starting directory;
       // "." components and doubled slashes count for nothing.
       return open_and_read(fs, "net/../WWIV.INI", OpenMode::ExistingReadOnly) + " " +
              open_and_read(fs, "./net/./..//wwiv.ini", OpenMode::ExistingReadOnly);
     },
     "ok:ini ok:ini",
     {}},
    {"an open file keeps its bytes when its name is replaced or removed",
     {{"LOCAL.NET", "old"}, {"temp", "new"}},
     {},
     [](FileSystem& fs) {
       // This handle must follow the file it opened, not the name, through everything below.
       auto held = fs.open("LOCAL.NET", OpenOptions{OpenMode::ExistingReadWrite});
       if (!held.ok()) return error_name(held.error);
       std::string seen = error_name(fs.replace_file("temp", "LOCAL.NET").error);
       seen += " " + read_whole(*held.value);
       // LOCAL.NET is by now the former temp, so neither this nor the removal may reach the held
       // bytes.
       seen += " " + error_name(fs.replace_contents("LOCAL.NET", "newer").error);
       seen += " " + error_name(fs.remove("LOCAL.NET").error);
       seen += " " + read_whole(*held.value);
       // Offset 3 is the end of "old", so the nameless file grows to "old!", while the tree
       // afterwards stays empty.
       seen += " " + error_name(held.value->write_at(3, bytes_of("!")).error);
       seen += " " + read_whole(*held.value);
       return seen;
     },
     "ok old ok ok old ok old!",
     kNoFiles},
    {"truncate cuts back and lengthens with zeros, on a file open for writing",
     {{"net/check.net", "whole;part"}},
     {},
     [](FileSystem& fs) {
       // Two handles on one file: a change made through the writing one must show through the
       // reading one.
       auto reading = fs.open("net/check.net", OpenOptions{OpenMode::ExistingReadOnly});
       auto writing = fs.open("net/check.net", OpenOptions{OpenMode::CreateKeep});
       if (!reading.ok() || !writing.ok()) return std::string("not opened");
       // A handle without write access gives EINVAL here, as ftruncate does, not the EBADF that
       // write_at gives.
       std::string seen = error_name(reading.value->truncate(2).error);
       // Ten bytes cut to six leave "whole;", which the other handle then reads.
       seen += " " + error_name(writing.value->truncate(6).error);
       seen += " " + read_whole(*reading.value);
       seen += " " + error_name(writing.value->truncate(8).error);
       // The lengthened file is checked by its size, since the two zero bytes would not fit into
       // `seen`, which is built from a C string literal.
       seen += " " + std::to_string(writing.value->size().value);
       // Cutting back to six also makes the final tree "whole;" again. The truncate after the
       // close must fail and leave it so.
       seen += " " + error_name(writing.value->truncate(6).error);
       (void)writing.value->close();
       seen += " " + error_name(writing.value->truncate(1).error);
       return seen;
     },
     "EINVAL ok whole; ok 8 ok EBADF",
     {{"net/check.net", "whole;"}}},
    {"a closed file refuses everything but another close",
     {{"LOCAL.NET", "bytes"}},
     {},
     [](FileSystem& fs) {
       auto held = fs.open("LOCAL.NET", OpenOptions{OpenMode::ExistingReadWrite});
       if (!held.ok()) return error_name(held.error);
       // After the first close, reading, size, writing and flushing all give EBADF, and a second
       // close still answers ok. The refused write leaves "bytes" in the file.
       std::string seen = error_name(held.value->close().error);
       seen += " " + read_whole(*held.value) + " " + error_name(held.value->size().error);
       seen += " " + error_name(held.value->write_at(0, bytes_of("x")).error);
       seen += " " + error_name(held.value->flush().error) + " " + error_name(held.value->close().error);
       return seen;
     },
     "ok EBADF EBADF EBADF EBADF ok",
     {}},
};

// The files under root, by path relative to it.
inline Tree tree_on_disk(const std::filesystem::path& root) {
  // Only regular files enter the tree, so an empty directory left behind doesn't show in the
  // comparison.
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<std::uint8_t> bytes = tools::read_file(entry.path().string());
    // Keys are relative to root, in the form a Case uses: under root /tmp/t the file
    // /tmp/t/net/LOCAL.NET becomes "net/LOCAL.NET".
    tree[std::filesystem::relative(entry.path(), root).string()] = std::string(bytes.begin(), bytes.end());
  }
  return tree;
}

// The memory file system's counterpart of tree_on_disk. Each path must begin with root and a
// slash, and root must have no trailing slash: with root "/bbs", substr(5) turns "/bbs/net/a" into
// "net/a".
inline Tree tree_in_memory(const MemoryFileSystem& fs, const std::string& root) {
  Tree tree;
  for (const std::string& path : fs.file_paths()) {
    const std::vector<std::uint8_t>* bytes = fs.find(path);
    tree[path.substr(root.size() + 1)] = std::string(bytes->begin(), bytes->end());
  }
  return tree;
}

// The tree to compare with after the action. The order of the tests follows the encoding: empty
// means the starting files, the marker means an empty tree, and anything else is taken literally,
// so `after` must list unchanged files too.
inline Tree expected_after(const Case& c) {
  if (c.after.empty()) return c.files;
  if (c.after == kNoFiles) return {};
  return c.after;
}

// Changes the working directory for the object's lifetime. The working directory belongs to the
// whole process, so other threads that use relative paths are affected as well.
class CurrentDirectory {
 public:
  // The old directory is saved in the initialiser, before the body changes it. If the change
  // throws, no object exists and nothing has to be undone.
  explicit CurrentDirectory(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~CurrentDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace pakwash::testing
