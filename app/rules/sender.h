// The sender of a message: the header's user and system, the network being
// processed, and the name from the sender line at the start of the text,
// including the sender line of mail that came through a gateway.
//
// Pure functions over the record's bytes; a gateway line naming a network the
// network-name list does not hold adds that name to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "app/run/run_context.h"
#include "support/netmisc.h"

namespace pakwash {

inline constexpr std::size_t kSenderLineRead = 500;      // body bytes looked at for the sender line
inline constexpr std::size_t kSenderLineMax = 100;       // characters of the sender line kept
inline constexpr std::size_t kGatedNetworkNameMax = 19;  // a network named in a gateway sender line

struct Sender {
  std::uint16_t user = 0;
  std::uint16_t system = 0;
  std::uint16_t network = 0;
  std::string name;  // at most kSenderNameMax characters; may be empty
  // Where the sender line stands with its colour codes removed, when it had
  // any: storage reused from record to record.
  std::string uncoloured_line;
};

// The sender line of a text message (main types 2, 3, 5, 7, 26): after the
// subtype (26) or addressee (7) field and the title, up to the first CR, LF or
// NUL, colour codes removed. Empty for other types and for a body too short
// to reach it. out's storage is reused.
void GetUserNameLine(const net_header_rec& header, std::span<const std::uint8_t> body, std::string& out);

// Decodes a gateway sender line "``name``  network #user AT system". user and
// system keep the caller's values unless the line gives them; network becomes
// the named network's number, or 65535 when the line names none. 0 for an
// empty line, else 1.
// A network the run's list of names does not hold is added to it.
int ParseGatedAddr(NetNamesList& names, std::string_view line, std::uint16_t& user, std::uint16_t& system,
                   std::uint16_t& network, std::string& name);

// The sender of the record, on the network the run processes
// (run.ActiveNetwork). Returns 1. sender's storage is reused.
int GetUserAddr(RunContext& run, const MessageRecord& record, Sender& sender);

}  // namespace pakwash
