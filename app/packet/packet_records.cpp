/*
 * Builds packet bytes in memory: encode_record lays out one record, and encode_packet joins such
 * records in order with nothing between them.
 */
#include "app/packet/packet_records.h"

namespace pakwash {

std::vector<std::uint8_t> encode_record(const PacketRecord& record) {
  net_header_rec h = record.header;
  // The field has 16 bits, so a record may name at most 65535 systems.
  h.list_count = static_cast<std::uint16_t>(record.systems.size());
  h.body_length = static_cast<std::uint32_t>(record.body.size());
  const HeaderBytes head = encode_header(h);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  for (std::uint16_t s : record.systems) {
    // Low byte first, as in the header: system 258 becomes 0x02 0x01.
    out.push_back(static_cast<std::uint8_t>(s));
    out.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  out.insert(out.end(), record.body.begin(), record.body.end());
  return out;
}

std::vector<std::uint8_t> encode_packet(const std::vector<PacketRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) {
    const auto bytes = encode_record(r);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace pakwash
