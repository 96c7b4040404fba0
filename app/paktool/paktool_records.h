// What paktool shows of a record, the same in dump, explain and restore: the
// header's fields, the type's name, and for the text types the subtype or
// addressee, the title and the sender as the deletion rules see it (the
// sender of a gateway line included).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "app/paktool/paktool_text.h"
#include "app/run/run_context.h"

namespace pakwash::paktool {

// Bytes of a subtype, addressee or title field that are shown; a longer
// field is cut (WWIV writes far shorter ones).
inline constexpr std::size_t kFieldShown = 80;

struct RecordFacts {
  std::string type_name;  // desctype
  std::uint16_t main_type = 0;
  bool text = false;      // a text type whose body is there: the fields below are read from it
  std::string subtype;    // main type 26
  std::string addressee;  // main type 7
  std::string title;
  std::string sender;    // without leading blanks, as the rules match it
  bool gateway = false;  // from_user 0 and a sender line that begins with a back-quote
  std::uint16_t sender_user = 0;
  std::uint16_t sender_system = 0;
  std::string gateway_network;  // the network a gateway line names; "" when none
};

// The record is the whole record, or as much of it as a damaged tail holds
// (its body fields then as far as the bytes go), or nothing when the bytes
// end before the body. The sender is found as in the run, whose list of
// network names a gateway line adds to.
RecordFacts record_facts(RunContext& run, const net_header_rec& header, const std::optional<MessageRecord>& record);

// "from_user", "from_system", "to_user", "to_system", "main_type",
// "minor_type", "type", "encoding", "destinations", "body_length",
// "time_stamp".
void add_header_fields(JsonObject& object, const net_header_rec& header);
// The text fields of the facts that the record has.
void add_text_fields(JsonObject& object, const RecordFacts& facts);

// "user@system".
std::string address(std::uint16_t user, std::uint16_t system);
// "main/minor".
std::string type_pair(const net_header_rec& header);

}  // namespace pakwash::paktool
