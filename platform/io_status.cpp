#include "platform/io_status.h"

#include <cstring>

namespace pakwash {

std::string IoStatus::reason() const {
  if (error == 0) return {};
  return std::strerror(error);
}

}  // namespace pakwash
