/*
 * Finds the subtype text as a view into the record's own bytes, so nothing is copied and it
 * expires with them.
 */
#include "app/packet/message_record.h"

#include <algorithm>

namespace pakwash {

namespace {
constexpr std::size_t kSubtypePeek = 79;
}

std::span<const std::uint8_t> MessageRecord::subtype_peek() const {
  const auto start = body().first(std::min(body().size(), kSubtypePeek));
  // Without a NUL, find returns the end and the whole peek is kept.
  const auto nul = std::find(start.begin(), start.end(), std::uint8_t{0});
  return start.first(static_cast<std::size_t>(nul - start.begin()));
}

}  // namespace pakwash
