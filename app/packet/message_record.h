// One record of a packet as the walk yields it (offset, header, destination
// list and body, whole, of any length), and the decision that says what
// becomes of it. Every filter answers through the decision; none walks the
// packet itself.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet/packet.h"
#include "platform/io_status.h"

namespace pakwash {

struct MessageRecord;

// The walk's buffer, lent out for one record: a step that would otherwise
// copy a long body (and so hold it twice) may change it where it lies, and
// have the packet's own bytes read back when it needs them again.
class RecordBytesLender {
 public:
  virtual ~RecordBytesLender() = default;
  // The record's bytes where they lie, to be written over; valid until the
  // walk moves on. The walk no longer serves them from its buffer.
  virtual std::span<std::uint8_t> lend(const MessageRecord& record) = 0;
  // Reads the record's bytes back from the packet into the lent bytes.
  virtual IoStatus restore(const MessageRecord& record) = 0;
  // Whether `bytes` are what the packet holds from `offset` on.
  virtual IoResult<bool> same_as_packet(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

struct MessageRecord {
  std::uint64_t offset = 0;  // where the record starts in the packet
  net_header_rec header;
  // The whole record exactly as it stands in the packet: the header's 24
  // bytes, the destination list, the body. It lives in the reader's buffer and
  // is valid until the walk moves on.
  std::span<const std::uint8_t> bytes;
  // Lends out the bytes above; none for a record that the walk did not yield.
  RecordBytesLender* lender = nullptr;

  std::span<const std::uint8_t> header_bytes() const { return bytes.first(kHeaderSize); }
  std::span<const std::uint8_t> systems() const {
    return bytes.subspan(kHeaderSize, std::size_t{2} * header.list_count);
  }
  std::span<const std::uint8_t> body() const { return bytes.subspan(kHeaderSize + std::size_t{2} * header.list_count); }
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
  // The packet could not be read back for the decision (a lent body): the
  // pass ends as on any read failure, and the fate means nothing.
  IoStatus unreadable;
};

// The per-record decision of a pass. The walk calls it for every whole record
// (never for a damaged tail) and acts on the answer.
class RecordStep {
 public:
  virtual ~RecordStep() = default;
  virtual Decision decide(const MessageRecord& record) = 0;
};

}  // namespace pakwash
