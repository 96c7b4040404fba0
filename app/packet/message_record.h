// One record of a packet as the walk yields it (offset, header, destination
// list and body, whole, of any length), and the decision that says what
// becomes of it. Every filter answers through the decision; none walks the
// packet itself.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet/packet.h"

namespace pakwash {

struct MessageRecord {
  std::uint64_t offset = 0;  // where the record starts in the packet
  net_header_rec header;
  // The whole record exactly as it stands in the packet: the header's 24
  // bytes, the destination list, the body. It lives in the reader's buffer and
  // is valid until the walk moves on.
  std::span<const std::uint8_t> bytes;

  std::span<const std::uint8_t> header_bytes() const { return bytes.first(kHeaderSize); }
  std::span<const std::uint8_t> systems() const { return bytes.subspan(kHeaderSize, 2u * header.list_count); }
  std::span<const std::uint8_t> body() const { return bytes.subspan(kHeaderSize + 2u * header.list_count); }
  // Main type 26 names its subtype at the start of the body: the text up to
  // the first NUL within the first 79 bytes.
  std::span<const std::uint8_t> subtype_peek() const;
};

enum class Fate {
  Kept,         // stays as it is
  KeptChanged,  // copy mode: stays, with the new body
  Deleted,      // a copy is in the check file; marked deleted, or left out of the copy
  Handled,      // a handler took it (exit code 0); marked deleted, or left out of the copy
};

struct Decision {
  Fate fate = Fate::Kept;
  // Fate::KeptChanged: the new body, owned by the step that decided and valid
  // until the next record. The written header carries its length.
  std::span<const std::uint8_t> new_body;
};

// The per-record decision of a pass. The walk calls it for every whole record
// (never for a damaged tail) and acts on the answer.
class RecordStep {
 public:
  virtual ~RecordStep() = default;
  virtual Decision decide(const MessageRecord& record) = 0;
};

}  // namespace pakwash
