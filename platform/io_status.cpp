/*
 * Words the error code of a file operation for a message: the program's own codes get fixed
 * phrases, other nonzero values the C library's text.
 */
#include "platform/io_status.h"

#include <cstring>

namespace pakwash {

std::string IoStatus::reason() const {
  switch (error) {
    // Handled apart because strerror(0) gives a text too, such as "Success".
    case 0:
      return {};
    case kNotRegularFifo:
      return "a FIFO, not a regular file";
    case kNotRegularDevice:
      return "a device, not a regular file";
    case kNotRegularSocket:
      return "a socket, not a regular file";
    case kNotRegularOther:
      return "not a regular file";
    case kNewFileSwapped:
      return "another file stands at its name now, not the one this run wrote";
    case kTargetSwapped:
      return "another file stands at its name now, not the one this run read";
    case kCheckFileLost:
      return "another file took its name, without this run's copies since its last flush";
    case kLinkToNothing:
      return "a symbolic link that leads to no file (none is created through it)";
    case kLinkNotFollowed:
      return "a symbolic link of another user in a shared directory (not followed)";
    case kCheckCopiesCut:
      return "another program cut copies of this run off it";
  }
  // A new code of the program's own needs a case above, or it ends here as an unknown error. The
  // returned string copies strerror's buffer, which a later call may overwrite.
  return std::strerror(error);
}

}  // namespace pakwash
