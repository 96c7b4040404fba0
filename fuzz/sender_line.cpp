// The sender of a message over fuzzed headers and bodies: GetUserNameLine and
// GetUserAddr.
//
// Input: a record header (24 bytes; its list_count is taken modulo 4 and its
// body_length is the length of what follows), flags (1: bit 0 the OS/2
// build), the network being processed (2); the rest is the destination list
// and the body.
//
// Invariants: no crash, no read past the record; the sender line is empty for
// a type that is not a text type, holds at most 100 characters and no CR,
// LF, NUL or colour code; GetUserAddr answers 1 with a name that fits, and
// unless the message came through a gateway, the header's user and system,
// the network being processed, and a name that is the start of the sender
// line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "app/rules/sender.h"
#include "app/rules/straddr.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"
#include "support/netmisc.h"

namespace pakwash::fuzz {
namespace {

int run_one(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize + 3) return 0;
  net_header_rec header = decode_header(std::span<const std::uint8_t, kHeaderSize>(data, kHeaderSize));
  const std::uint8_t flags = data[kHeaderSize];
  const auto network = static_cast<std::int16_t>(data[kHeaderSize + 1] | data[kHeaderSize + 2] << 8);
  const std::size_t rest = size - kHeaderSize - 3;
  header.list_count = static_cast<std::uint16_t>(std::min<std::size_t>(header.list_count % 4, rest / 2));
  header.body_length = static_cast<std::uint32_t>(rest - 2u * header.list_count);
  start_function_run((flags & 1) ? Dialect::Os2 : Dialect::Dos);
  function_run().ActiveNetwork = network;

  // The record in storage of exactly its size, so that any read past it is
  // caught.
  const HeaderBytes head = encode_header(header);
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), data + kHeaderSize + 3, data + size);
  bytes.shrink_to_fit();
  MessageRecord record;
  record.header = header;
  record.bytes = bytes;

  std::string line = "left over";
  GetUserNameLine(header, record.body(), line);
  if (!MsgIsTextType(header.main_type)) FUZZ_CHECK(line.empty());
  FUZZ_CHECK(line.size() <= kSenderLineMax);
  FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0\x03", 4)) == std::string::npos);

  Sender sender;
  FUZZ_CHECK(GetUserAddr(function_run(), record, sender) == 1);
  FUZZ_CHECK(sender.name.size() <= kSenderNameMax);
  const bool gated = header.from_user == 0 && !line.empty() && line.front() == '`';
  if (!gated) {
    FUZZ_CHECK(sender.user == header.from_user && sender.system == header.from_system);
    FUZZ_CHECK(sender.network == static_cast<std::uint16_t>(function_run().ActiveNetwork));
    FUZZ_CHECK(line.compare(0, sender.name.size(), sender.name) == 0);
  }
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
