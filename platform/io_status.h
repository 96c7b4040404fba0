// Results of file operations: an errno value (0 for success) and, where the
// operation yields one, a value. Callers report failures with the path. Both
// types are [[nodiscard]]: a result that is dropped is a write nobody checked.
// Where one is ignored on purpose, the call site says why.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace pakwash {

// A file the sysop names (the packet, the check file, the log, wwiv.ini)
// must be a regular file. These codes lie above every errno value and say
// what stood there instead; reason() words them.
inline constexpr int kNotRegularFifo = 0x10001;
inline constexpr int kNotRegularDevice = 0x10002;
inline constexpr int kNotRegularSocket = 0x10003;
inline constexpr int kNotRegularOther = 0x10004;
// A replace that found another file at one of its names than the one it
// holds open: the new file's name (someone swapped it during the pass), or
// the name it was to take (another program put a file there meanwhile).
inline constexpr int kNewFileSwapped = 0x10005;
inline constexpr int kTargetSwapped = 0x10006;
// A file shared by several runs (the check file) whose name came to lead to
// another file that lacks what this run wrote to it since its last flush.
inline constexpr int kCheckFileLost = 0x10020;
// A file the run adds to (the check file, the log) is never created through
// a symbolic link: a link at its name that leads to no file is refused.
inline constexpr int kLinkToNothing = 0x10021;
// A symbolic link that the kernel's rule for links in shared directories
// (fs.protected_symlinks) would not let this user follow.
inline constexpr int kLinkNotFollowed = 0x10022;
// Another program cut the check file short during the run, and with it
// copies that this run had made.
inline constexpr int kCheckCopiesCut = 0x10023;

struct [[nodiscard]] IoStatus {
  int error = 0;  // errno of the failed operation, 0 on success

  bool ok() const { return error == 0; }
  std::string reason() const;  // strerror text, or "" when ok
};

template <class T>
struct [[nodiscard]] IoResult {
  T value{};
  int error = 0;

  bool ok() const { return error == 0; }
  IoStatus status() const { return IoStatus{error}; }
};

template <class T>
IoResult<T> io_ok(T value) {
  return IoResult<T>{std::move(value), 0};
}

template <class T>
IoResult<T> io_fail(int error) {
  return IoResult<T>{T{}, error ? error : EIO};
}

}  // namespace pakwash
