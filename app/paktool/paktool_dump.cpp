// paktool dump: the records of a packet or a check file, one line each, as
// far as the bytes allow; a damaged tail is named with its offset. --body N
// shows one record's body; --ids adds each whole text record's identity, as
// the duplicate filter computes it.
#include <cstdio>
#include <memory>

#include "app/packet/packet.h"
#include "app/packet/packet_io.h"
#include "app/paktool/paktool.h"
#include "app/paktool/paktool_options.h"
#include "app/paktool/paktool_records.h"
#include "app/paktool/paktool_text.h"
#include "app/rules/message_identity.h"

namespace pakwash::paktool {

namespace {

// dump() fills this once and run_dump() only reads it. An empty body means that the records are
// listed; a set one lies between 1 and UINT32_MAX, since dump() turns away 0 and whatever
// parse_number() refuses.
struct DumpOptions {
  bool json = false;
  bool ids = false;                   // --ids: the identities of the text records
  std::optional<std::uint64_t> body;  // the record whose body is shown
  std::string file;
};

// The identity of a whole text record; nothing for other records.
std::optional<MessageIdentity> identity_of(const PacketItem& item, const std::optional<MessageRecord>& record) {
  // A record that is cut short is left out because a hash over part of its body would not stand
  // for the whole message. The test of kind comes first, so the body is not touched for such a
  // record.
  if (item.kind != PacketItem::Kind::Record || !record || !has_identity(item.header.main_type)) return std::nullopt;
  return message_identity(item.header, record->body());
}

// The heading is aligned by hand with the format string in row(): widths 5, 10 and 9, then three
// columns of 11, one of 14, and 4 and 6. A width changed there has to be changed here too.
constexpr const char* kColumns =
    "    #     offset      size  from         to           type         name            enc   dest  details";

// The columns of fixed width are formatted into a buffer, while titles, senders and other details
// of open length are appended to a std::string, so the buffer's size sets no limit on them.
std::string row(std::uint32_t number, const PacketItem& item, const RecordFacts& facts,
                const std::optional<MessageIdentity>& id) {
  const net_header_rec& h = item.header;
  char text[160];
  // snprintf stops at the buffer's size, so an overlong type name shortens the row instead of
  // overrunning it. The strings behind the c_str() pointers are temporaries that live until this
  // statement ends.
  std::snprintf(text, sizeof text, "%5u %10llu %9llu  %-11s  %-11s  %-11s  %-14s %4u %6u", number,
                static_cast<unsigned long long>(item.offset), static_cast<unsigned long long>(item.extent),
                address(h.from_user, h.from_system).c_str(), address(h.to_user, h.to_system).c_str(),
                type_pair(h).c_str(), facts.type_name.c_str(), h.encoding, h.list_count);
  std::string line = text;
  std::string details;
  if (facts.text) {
    if (facts.main_type == 26) details += "  subtype " + quoted(facts.subtype);
    if (facts.main_type == 7) details += "  to " + quoted(facts.addressee);
    details += "  title " + quoted(facts.title) + "  sender " + quoted(facts.sender);
    if (facts.gateway) {
      details += " (gateway " + address(facts.sender_user, facts.sender_system);
      if (!facts.gateway_network.empty()) details += " on " + readable(facts.gateway_network);
      details += ")";
    }
  }
  if (id) details += "  id " + identity_text(id->hash) + (id->from_msgid ? " (message id)" : " (text)");
  // extent is the size that the record should have and bytes is what is there: with an extent of
  // 500 and 120 bytes present this reads "[cut short: 120 of 500 bytes]".
  if (item.kind != PacketItem::Kind::Record) {
    details += "  [cut short: " + std::to_string(item.bytes.size()) + " of " + std::to_string(item.extent) + " bytes]";
  }
  return line + details;
}

// The number is used only for a record that is cut short; a fragment has none, and run_dump()
// passes 0 for it. The same text serves as a line of the listing and as the end of the summary.
std::string tail_text(const PacketItem& item, std::uint32_t number) {
  const std::string at = "damaged tail at offset " + std::to_string(item.offset) + ": ";
  if (item.kind == PacketItem::Kind::Fragment) {
    return at + std::to_string(item.bytes.size()) + " bytes, too few for a header";
  }
  return at + "record #" + std::to_string(number) + " is cut short, " + std::to_string(item.bytes.size()) + " of " +
         std::to_string(item.extent) + " bytes";
}

// Keys that don't apply are left out rather than set to null: "identity" needs an id, and "tail"
// marks a record that is cut short, so a reader can test for the key itself.
JsonObject record_json(std::uint32_t number, const PacketItem& item, const RecordFacts& facts,
                       const std::optional<MessageIdentity>& id) {
  JsonObject object;
  object.add("record", std::uint64_t{number}).add("offset", item.offset).add("size", item.extent);
  add_header_fields(object, item.header);
  add_text_fields(object, facts);
  if (id) object.add("identity", identity_text(id->hash)).add("identity_from", id->from_msgid ? "message id" : "text");
  if (item.kind != PacketItem::Kind::Record)
    object.add("tail", "cut short").add("bytes", std::uint64_t{item.bytes.size()});
  return object;
}

JsonObject fragment_json(const PacketItem& item) {
  JsonObject object;
  object.add("tail", "fragment").add("offset", item.offset).add("bytes", std::uint64_t{item.bytes.size()});
  return object;
}

// A null record is shown with an empty body, but the length that the header claims is still
// printed. In both formats the claimed length and the bytes present are told apart when the record
// is cut short.
void show_body(Output& out, bool json, std::uint32_t number, const PacketItem& item, const MessageRecord* record) {
  const auto body = record ? record->body() : std::span<const std::uint8_t>();
  const bool whole = item.kind == PacketItem::Kind::Record;
  if (json) {
    JsonObject object;
    object.add("record", std::uint64_t{number})
        .add("offset", item.offset)
        .add("body_length", std::uint64_t{item.header.body_length});
    if (!whole) object.add("tail", "cut short").add("body_bytes", std::uint64_t{body.size()});
    // The view borrows the record's bytes and carries their length, so a zero byte inside the body
    // does not end it early.
    object.add("body", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    out.line(object.text());
    return;
  }
  std::string head = "record #" + std::to_string(number) + " at offset " + std::to_string(item.offset) + ": " +
                     type_pair(item.header) + " " +
                     TypeNames().desctype(item.header.main_type, item.header.minor_type) + ", body of " +
                     std::to_string(item.header.body_length) + " bytes";
  if (!whole) head += ", cut short: " + std::to_string(body.size()) + " of them are in the file";
  out.line(head);
  std::string text = readable(body, true);
  // Just one line end is dropped, as out.line() supplies one: a body that ends in two keeps a
  // blank line. An empty body leaves the heading alone.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) out.line(text);
}

// The file to list, open, with its length; null when it can't be listed, and
// it is said why.
std::unique_ptr<ByteFile> open_listable(Platform& platform, const std::string& path, std::uint64_t& length) {
  // On success the caller owns the file and length is set; on each failure the complaint has been
  // made and length is untouched, so the caller needs only the null test.
  auto opened = platform.files().open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) {
    complain(platform, "Unable to open " + path + ": " + opened.status().reason());
    return nullptr;
  }
  const auto size = opened.value->size();
  if (!size.ok()) {
    complain(platform, "Unable to read " + path + ": " + size.status().reason());
    return nullptr;
  }
  std::uint8_t first[2] = {};
  const auto got = opened.value->read_at(0, first);
  // Only the bytes that were read are passed on, which matters for a file of 0 or 1 bytes. A
  // failed read is not reported here: the file goes on to the cursor, whose errors run_dump()
  // reports.
  if (got.ok() && is_compressed(std::span<const std::uint8_t>(first, got.value))) {
    complain(platform, path + " is compressed: its records can't be listed");
    return nullptr;
  }
  length = size.value;
  // The move is spelled out because a member of a local variable is not moved implicitly by
  // return, and a unique_ptr can't be copied.
  return std::move(opened.value);
}

// The record's row, under the columns' heading the first time, or its JSON
// object.
void list_record(RunContext& run, Output& out, const DumpOptions& options, std::uint32_t number, const PacketItem& item,
                 const std::optional<MessageRecord>& record, bool& listed_header) {
  // The facts are gathered with the shared run, so records have to come here in file order for a
  // name added by an earlier one to be known to a later one.
  const RecordFacts facts = record_facts(run, item.header, record);
  const std::optional<MessageIdentity> id = options.ids ? identity_of(item, record) : std::nullopt;
  if (options.json) {
    out.line(record_json(number, item, facts, id).text());
  } else {
    // Holding the heading back until the first row keeps it out of the listing of a file without
    // records.
    if (!listed_header) out.line(kColumns);
    listed_header = true;
    out.line(row(number, item, facts, id));
  }
}

int run_dump(const DumpOptions& options, Platform& platform) {
  std::uint64_t length = 0;
  const std::unique_ptr<ByteFile> opened = open_listable(platform, options.file, length);
  if (!opened) return kExitBadInput;
  ByteFile& file = *opened;

  Output out(platform);
  // The senders are found as a run finds them, on network 0 and with no
  // names but those that the records' gateway lines add.
  RunContext run(platform, Dialect::Dos);
  PacketReader reader(file);
  PacketCursor cursor(reader, length);
  std::uint32_t number = 0;
  std::uint64_t whole = 0;
  std::string tail;
  bool listed_header = false;
  for (;;) {
    auto next = cursor.next();
    // The rows listed so far are flushed before the complaint, so that they appear ahead of it.
    if (!next.ok()) {
      out.flush();
      complain(platform, "Unable to read " + options.file + ": " + next.status().reason());
      return kExitBadInput;
    }
    const PacketItem& item = next.value;
    if (item.kind == PacketItem::Kind::End) break;
    if (item.kind == PacketItem::Kind::Fragment) {
      tail = tail_text(item, 0);
      if (!options.body) out.line(options.json ? fragment_json(item).text() : tail);
      break;
    }
    // number counts a record that is cut short and whole does not. Three whole records and a
    // damaged fourth give "3 records" in the summary, while the tail is named as record #4.
    ++number;
    if (item.kind == PacketItem::Kind::Record) ++whole;
    const std::optional<MessageRecord> record = item.record();
    if (options.body) {
      // Records carry no number of their own, so the one asked for is found by counting from the
      // start of the file.
      if (number != *options.body) continue;
      show_body(out, options.json, number, item, record ? &*record : nullptr);
      return kExitDone;
    }
    list_record(run, out, options, number, item, record, listed_header);
    if (item.kind != PacketItem::Kind::Record) {
      tail = tail_text(item, number);
      if (!options.json) out.line(tail);
    }
  }

  // With --body this point is reached only when the file ended before the number did; a record
  // that was found has already returned.
  if (options.body) {
    out.flush();
    complain(platform, options.file + " has no record " + std::to_string(*options.body) + " (it holds " +
                           std::to_string(number) + ")");
    return kExitNothing;
  }
  // JSON output gets no summary, so each of its lines is one object.
  if (!options.json) {
    std::string summary =
        std::to_string(whole) + (whole == 1 ? " record, " : " records, ") + std::to_string(length) + " bytes";
    if (!tail.empty()) summary += "; " + tail;
    out.line(summary);
  }
  // A file that holds nothing but a fragment still counts as done, because its tail was reported;
  // only one without records or tail gives kExitNothing.
  return number == 0 && tail.empty() ? kExitNothing : kExitDone;
}

}  // namespace

int dump(const std::vector<std::string>& args, Platform& platform) {
  static constexpr OptionRule kOptions[] = {{"--json", false}, {"--ids", false}, {"--body", true}};
  ReadOptions read;
  if (const std::string error = read_options("dump", args, kOptions, false, read); !error.empty()) {
    return bad_usage(platform, "dump", error);
  }
  DumpOptions options;
  options.json = read.has("--json");
  options.ids = read.has("--ids");
  // When --body is repeated the last one counts. The value is checked before the operands, so a
  // bad number is complained of before a missing file.
  if (const auto body = read.last("--body")) {
    options.body = parse_number(*body, UINT32_MAX);
    if (!options.body || *options.body == 0) {
      return bad_usage(platform, "dump", "--body needs a record number from 1, not '" + *body + "'");
    }
  }
  if (read.operands.size() > 1) return bad_usage(platform, "dump", "dump takes one file");
  if (read.operands.empty()) return bad_usage(platform, "dump", "dump needs a file");
  options.file = read.operands.front();
  return run_dump(options, platform);
}

}  // namespace pakwash::paktool
