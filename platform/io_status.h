// Results of file operations: an errno value (0 for success) and, where the
// operation yields one, a value. Callers report failures with the path.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace pakwash {

struct IoStatus {
  int error = 0;  // errno of the failed operation, 0 on success

  bool ok() const { return error == 0; }
  std::string reason() const;  // strerror text, or "" when ok
};

template <class T>
struct IoResult {
  T value{};
  int error = 0;

  bool ok() const { return error == 0; }
  IoStatus status() const { return IoStatus{error}; }
};

template <class T>
IoResult<T> io_ok(T value) { return IoResult<T>{std::move(value), 0}; }

template <class T>
IoResult<T> io_fail(int error) { return IoResult<T>{T{}, error ? error : EIO}; }

}  // namespace pakwash
