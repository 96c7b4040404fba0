// Whole records written from their parts: the header (with list_count and
// body_length taken from the parts), the destination system list and the
// body, in the packet format. The sample-tree writer, the tests, the
// benchmark and paktool's restore all write records through this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/packet/packet.h"

namespace pakwash {

struct PacketRecord {
  net_header_rec header;               // list_count and body_length are set from the data
  std::vector<std::uint16_t> systems;  // destination system list
  std::string body;
};

std::vector<std::uint8_t> encode_record(const PacketRecord& record);
std::vector<std::uint8_t> encode_packet(const std::vector<PacketRecord>& records);

}  // namespace pakwash
