// The identity of a text message, by which a duplicate is known: the id of
// its message-id line when the body has one, otherwise the sender, the type,
// the date and the body without its Ctrl-D lines. What the route adds (tag
// and path lines, the destination list, the addressee) is no part of it, so
// that a post that came by two feeds has one identity. A 64-bit XXH3 hash of
// it is what the history keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/packet/packet.h"

struct XXH3_state_s;  // xxhash.h

namespace pakwash {

// The main types whose messages have an identity: 2, 3, 5, 7 and 26.
bool has_identity(std::uint16_t main_type);

struct MessageIdentity {
  std::uint64_t hash = 0;
  bool from_msgid = false;  // the message-id line gave it
};

// Works out identities, one message after another. A body of several pieces
// (text between its Ctrl-D lines) is hashed through XXH3's streaming state,
// which it makes when first needed and keeps for the next such body.
class IdentityHasher {
 public:
  // one_pass: a long body's text is hashed in the pass that finds its first
  // Ctrl-D line, where the processor can (AVX2); otherwise, as on a processor
  // without, the search and the library's hash go over it in turn, which
  // gives the same identities.
  IdentityHasher();
  explicit IdentityHasher(bool one_pass);

  // The identity of a record of a text type (has_identity) from its header
  // and body as they stand in the packet.
  MessageIdentity identity(const net_header_rec& header, std::span<const std::uint8_t> body);

 private:
  // The body's kept pieces, between its Ctrl-D lines, walked and hashed in
  // turn (or the id of its message-id line).
  MessageIdentity in_pieces(std::span<const std::uint8_t> body, std::uint64_t seed);

  struct StateDeleter {
    void operator()(XXH3_state_s* state) const;
  };
  bool one_pass_;
  std::unique_ptr<XXH3_state_s, StateDeleter> state_;
};

// The same with a hasher of its own, for a message now and then.
MessageIdentity message_identity(const net_header_rec& header, std::span<const std::uint8_t> body);

// The id of the body's first message-id line (Ctrl-D "0MSGID:" at the start
// of a line), blanks trimmed; "" when there is none or it is blank.
std::string message_id_of(std::span<const std::uint8_t> body);

// The hash as 16 lower-case hex digits, as paktool shows it.
std::string identity_text(std::uint64_t hash);

}  // namespace pakwash
