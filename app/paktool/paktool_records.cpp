/*
 * Reads the parts of a record worth showing and formats them as JSON fields or short text.
 * record_facts does the reading, taking the NUL-ended fields at the start of the body front to
 * back with one shared position, so their order decides what counts as the title. add_text_fields
 * later writes those facts without seeing the record, and repeats the same main type tests to
 * choose its keys; a change to one needs the other.
 */
#include "app/paktool/paktool_records.h"

#include <algorithm>
#include <cstring>

#include "app/rules/sender.h"
#include "app/rules/straddr.h"
#include "support/netmisc.h"

namespace pakwash::paktool {

namespace {

// The text of the NUL-ended field at pos (to the end of the bytes when no
// NUL ends it), cut to kFieldShown bytes; pos moves past its NUL.
std::string field(std::span<const std::uint8_t> body, std::size_t& pos) {
  // A body that ends early gives empty strings for the remaining fields instead of a read past its
  // end.
  if (pos >= body.size()) return {};
  const void* nul = std::memchr(body.data() + pos, 0, body.size() - pos);
  const std::size_t end =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - body.data()) : body.size();
  std::string text(reinterpret_cast<const char*>(body.data()) + pos, std::min(end - pos, kFieldShown));
  // The position follows the field's real end, not the cut one, or the next field would begin
  // inside this one. A 200-byte field at 0 with its NUL yields 80 bytes and moves pos to 201.
  pos = nul ? end + 1 : end;
  return text;
}

}  // namespace

RecordFacts record_facts(RunContext& run, const net_header_rec& header, const std::optional<MessageRecord>& record) {
  RecordFacts facts;
  facts.type_name = TypeNames().desctype(header.main_type, header.minor_type);
  facts.main_type = header.main_type;
  facts.text = MsgIsTextType(header.main_type) != 0 && record.has_value();
  // Past this point the record has a value. Otherwise only the type name and main type are filled
  // in.
  if (!facts.text) return facts;

  const auto body = record->body();
  std::size_t pos = 0;
  // These two types have a field ahead of the title. For type 26 the bytes "GEN", NUL, "Hello",
  // NUL give the subtype "GEN", move pos to 4, and leave "Hello" as the title.
  if (header.main_type == 26) facts.subtype = field(body, pos);
  if (header.main_type == 7) facts.addressee = field(body, pos);
  facts.title = field(body, pos);

  Sender sender;
  GetUserAddr(run, *record, sender);
  facts.sender = std::string(without_leading_blanks(sender.name));
  facts.sender_user = sender.user;
  facts.sender_system = sender.system;
  std::string line;
  GetUserNameLine(record->header, body, line);
  // The emptiness test must come before front(), which is undefined on an empty string.
  facts.gateway = header.from_user == 0 && !line.empty() && line.front() == '`';
  if (facts.gateway && sender.network != kAnyAddress) {
    const char* name = run.net_names.Get(sender.network);
    // Assigning a null pointer to a std::string is undefined, so an unknown network leaves the
    // name empty.
    if (name != nullptr) facts.gateway_network = name;
  }
  return facts;
}

void add_header_fields(JsonObject& object, const net_header_rec& h) {
  object.add("from_user", std::uint64_t{h.from_user})
      .add("from_system", std::uint64_t{h.from_system})
      .add("to_user", std::uint64_t{h.to_user})
      .add("to_system", std::uint64_t{h.to_system})
      .add("main_type", std::uint64_t{h.main_type})
      .add("minor_type", std::uint64_t{h.minor_type})
      .add("type", TypeNames().desctype(h.main_type, h.minor_type))
      .add("encoding", std::uint64_t{h.encoding})
      .add("destinations", std::uint64_t{h.list_count})
      .add("body_length", std::uint64_t{h.body_length})
      .add("time_stamp", std::uint64_t{h.time_stamp});
}

void add_text_fields(JsonObject& object, const RecordFacts& facts) {
  // Records without readable text get no text keys at all, so a missing title differs from an
  // empty one.
  if (!facts.text) return;
  if (facts.main_type == 26) object.add("subtype", facts.subtype);
  if (facts.main_type == 7) object.add("addressee", facts.addressee);
  object.add("title", facts.title).add("sender", facts.sender);
  // The gateway keys are left out for other senders; gateway_network is written even when it is
  // empty.
  if (facts.gateway) {
    object.add("gateway", true)
        .add("sender_user", std::uint64_t{facts.sender_user})
        .add("sender_system", std::uint64_t{facts.sender_system})
        .add("gateway_network", facts.gateway_network);
  }
}

std::string address(std::uint16_t user, std::uint16_t system) {
  return std::to_string(user) + "@" + std::to_string(system);
}

std::string type_pair(const net_header_rec& header) {
  return std::to_string(header.main_type) + "/" + std::to_string(header.minor_type);
}

}  // namespace pakwash::paktool
