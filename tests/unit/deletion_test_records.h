// Message records for the tests of addresses, type lists and the deletion
// rules: a record's bytes as the packet holds them, and the MessageRecord
// the walk would hand over for them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/packet/message_record.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

class TestRecord {
 public:
  explicit TestRecord(const tools::PacketRecord& record, std::uint64_t offset = 0)
      : bytes_(tools::encode_record(record)) {
    record_.offset = offset;
    record_.header = decode_header(std::span<const std::uint8_t, kHeaderSize>(bytes_.data(), kHeaderSize));
    record_.bytes = bytes_;
  }
  TestRecord(const TestRecord&) = delete;
  TestRecord& operator=(const TestRecord&) = delete;

  const MessageRecord& operator*() const { return record_; }
  const MessageRecord* operator->() const { return &record_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  MessageRecord record_;
};

// A text message of the given type from user@system with this sender line.
inline tools::PacketRecord message(std::uint16_t main_type, std::uint16_t minor_type, std::uint16_t user,
                                   std::uint16_t system, const std::string& sender_line,
                                   const std::string& prefix = "") {
  std::string first = prefix;
  if (first.empty() && main_type == 26) first = "GENCHAT";
  if (first.empty() && main_type == 7) first = "SYSOP";
  return tools::text_record(main_type, minor_type, user, system,
                            tools::text_body(first, "A title", sender_line, "Some text.\r\n"));
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace pakwash::testing
