#include "app/rules/message_identity.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "app/rules/body_hash.h"
#include "app/rules/xxh3.h"

#include "app/rules/byte_fields.h"

namespace pakwash {

namespace {

constexpr std::uint8_t kCtrlD = 0x04;
constexpr char kMsgIdTag[] = "0MSGID:";  // after the Ctrl-D
constexpr std::size_t kMsgIdTagLength = sizeof kMsgIdTag - 1;

// The two kinds of identity are hashed with different first bytes, so that
// an id can never stand for a body, nor a body for an id.
constexpr std::uint8_t kByMsgId = 'M';
constexpr std::uint8_t kByFields = 'F';

bool line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }
bool blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// The position just past the line that starts at `at`: past its CR LF, its
// LF or its lone CR, or the end of the body.
std::size_t line_end_from(std::span<const std::uint8_t> body, std::size_t at) {
  const std::uint8_t* begin = body.data() + at;
  const std::size_t rest = body.size() - at;
  const void* lf = std::memchr(begin, '\n', rest);
  const std::size_t before_lf = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - begin) : rest;
  const void* cr = std::memchr(begin, '\r', before_lf);
  return at + (cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - begin) : before_lf);
}

std::size_t past_line(std::span<const std::uint8_t> body, std::size_t at) {
  const std::size_t i = line_end_from(body, at);
  if (i == body.size()) return i;
  if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') return i + 2;
  return i + 1;
}

// The next Ctrl-D at the start of a line, from `from` on; body.size() when
// there is none.
std::size_t next_ctrl_d_line(std::span<const std::uint8_t> body, std::size_t from) {
  while (from < body.size()) {
    const void* found = std::memchr(body.data() + from, kCtrlD, body.size() - from);
    if (found == nullptr) return body.size();
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - body.data());
    if (at == 0 || line_end(body[at - 1])) return at;
    from = at + 1;
  }
  return body.size();
}

bool is_msgid_line(std::span<const std::uint8_t> body, std::size_t at) {
  return body.size() - at > kMsgIdTagLength && std::memcmp(body.data() + at + 1, kMsgIdTag, kMsgIdTagLength) == 0;
}

// The trimmed id of the message-id line at `at`, as a range of the body.
std::span<const std::uint8_t> id_of_line(std::span<const std::uint8_t> body, std::size_t at) {
  std::size_t begin = at + 1 + kMsgIdTagLength;
  std::size_t end = begin;
  while (end < body.size() && !line_end(body[end])) ++end;
  while (begin < end && blank(body[begin])) ++begin;
  while (end > begin && blank(body[end - 1])) --end;
  return body.subspan(begin, end - begin);
}

// The first message-id line with a non-blank id.
std::span<const std::uint8_t> find_msgid(std::span<const std::uint8_t> body, bool& found) {
  found = false;
  for (std::size_t at = next_ctrl_d_line(body, 0); at < body.size(); at = next_ctrl_d_line(body, at + 1)) {
    if (!is_msgid_line(body, at)) continue;
    const auto id = id_of_line(body, at);
    if (id.empty()) continue;
    found = true;
    return id;
  }
  return {};
}

using byte_fields::put16;
using byte_fields::put32;

}  // namespace

bool has_identity(std::uint16_t main_type) {
  return main_type == 2 || main_type == 3 || main_type == 5 || main_type == 7 || main_type == 26;
}

void IdentityHasher::StateDeleter::operator()(XXH3_state_t* state) const { XXH3_freeState(state); }

IdentityHasher::IdentityHasher() : IdentityHasher(true) {}

IdentityHasher::IdentityHasher(bool one_pass) : one_pass_(one_pass && first_piece_hash_available()) {}

MessageIdentity message_identity(const net_header_rec& header, std::span<const std::uint8_t> body) {
  return IdentityHasher().identity(header, body);
}

namespace {

MessageIdentity by_msgid(std::span<const std::uint8_t> id) {
  const std::uint64_t seed = XXH3_64bits(&kByMsgId, 1);
  return MessageIdentity{XXH3_64bits_withSeed(id.data(), id.size(), seed), true};
}

// The common long body: its text, then its Ctrl-D lines. The text is hashed
// in the one pass that finds the first Ctrl-D line; what follows it is only
// looked through for a message-id line and for text after the Ctrl-D lines,
// which sends the body the long way (nothing).
std::optional<MessageIdentity> one_pass_identity(std::span<const std::uint8_t> body, std::uint64_t seed) {
  const FirstPieceHash first = hash_first_piece(body, seed);
  bool more = false;
  std::size_t kept_from = first.end;
  for (std::size_t at = first.end; at < body.size(); at = next_ctrl_d_line(body, kept_from)) {
    if (is_msgid_line(body, at)) {
      if (const auto id = id_of_line(body, at); !id.empty()) return by_msgid(id);
    }
    if (at > kept_from) more = true;
    kept_from = past_line(body, at);
  }
  if (more || body.size() > kept_from) return std::nullopt;
  return MessageIdentity{first.hashed ? first.hash : XXH3_64bits_withSeed(body.data(), first.end, seed), false};
}

}  // namespace

MessageIdentity IdentityHasher::identity(const net_header_rec& header, std::span<const std::uint8_t> body) {
  // The fields, in a fixed little-endian layout, seed the hash of the body's
  // kept bytes.
  std::uint8_t fields[1 + 12];
  fields[0] = kByFields;
  put16(fields + 1, header.from_user);
  put16(fields + 3, header.from_system);
  put16(fields + 5, header.main_type);
  put16(fields + 7, header.minor_type);
  put32(fields + 9, header.time_stamp);
  const std::uint64_t seed = XXH3_64bits(fields, sizeof fields);
  if (one_pass_ && body.size() > kFirstPieceMinimum) {
    if (const std::optional<MessageIdentity> found = one_pass_identity(body, seed)) return *found;
  }
  return in_pieces(body, seed);
}

MessageIdentity IdentityHasher::in_pieces(std::span<const std::uint8_t> body, std::uint64_t seed) {
  // The kept pieces of the body, between its Ctrl-D lines; found in the same
  // walk that looks for a message-id line, which decides when there is one.
  constexpr std::size_t kPieces = 16;
  std::span<const std::uint8_t> pieces[kPieces];
  std::size_t count = 0;
  bool overflow = false;
  auto keep = [&](std::size_t from, std::size_t to) {
    if (to <= from) return;
    if (count < kPieces) {
      pieces[count++] = body.subspan(from, to - from);
    } else {
      overflow = true;
    }
  };
  std::size_t kept_from = 0;
  for (std::size_t at = next_ctrl_d_line(body, 0); at < body.size(); at = next_ctrl_d_line(body, kept_from)) {
    if (is_msgid_line(body, at)) {
      if (const auto id = id_of_line(body, at); !id.empty()) return by_msgid(id);
    }
    keep(kept_from, at);
    kept_from = past_line(body, at);
  }
  keep(kept_from, body.size());

  // One piece is hashed in one call; more are streamed, which gives the same
  // value as the pieces joined.
  if (count == 0) return MessageIdentity{XXH3_64bits_withSeed(nullptr, 0, seed), false};
  if (count == 1) return MessageIdentity{XXH3_64bits_withSeed(pieces[0].data(), pieces[0].size(), seed), false};

  if (!state_) {
    state_.reset(XXH3_createState());
    if (!state_) throw std::bad_alloc();
  }
  XXH3_state_t& state = *state_;
  (void)XXH3_64bits_reset_withSeed(&state, seed);
  if (!overflow) {
    for (std::size_t i = 0; i < count; ++i) (void)XXH3_64bits_update(&state, pieces[i].data(), pieces[i].size());
    return MessageIdentity{XXH3_64bits_digest(&state), false};
  }
  // More pieces than were held: walked again, each piece as it comes.
  kept_from = 0;
  for (std::size_t at = next_ctrl_d_line(body, 0); at < body.size(); at = next_ctrl_d_line(body, kept_from)) {
    if (at > kept_from) (void)XXH3_64bits_update(&state, body.data() + kept_from, at - kept_from);
    kept_from = past_line(body, at);
  }
  if (body.size() > kept_from) (void)XXH3_64bits_update(&state, body.data() + kept_from, body.size() - kept_from);
  return MessageIdentity{XXH3_64bits_digest(&state), false};
}

std::string message_id_of(std::span<const std::uint8_t> body) {
  bool found = false;
  const auto id = find_msgid(body, found);
  return std::string(id.begin(), id.end());
}

std::string identity_text(std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return text;
}

}  // namespace pakwash
