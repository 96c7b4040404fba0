#include "app/packet_pass.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/messages.h"
#include "app/packet.h"
#include "app/progress_screen.h"
#include "app/shared_state.h"
#include "support/dvideo.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

constexpr int kBarCells = 20;
constexpr std::size_t kSubtypePeek = 79;

void per_record_delay() {
  if (speed <= 0) return;
  if (KBShiftStat() & kAlt) {
    dputs(42, 5, 0x1C, "ALT - fast mode");
    speed = 0;  // no more delays, and no more Alt tests, in this run
    return;
  }
  sys().wait_ms(static_cast<unsigned>(speed));
}

int bar_cells_for(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  // 64-bit, so that packets beyond 200 MB do not overflow the product.
  return static_cast<int>(std::min<std::uint64_t>(offset * kBarCells / length, kBarCells));
}

void show_record(std::uint32_t message_number, const net_header_rec& h) {
  dprintf(69, 10, 0x1E, "%u", message_number);
  dprintf(13, 4, 0x3F, " %5u@%-5u  ", h.from_user, h.from_system);
  dprintf(13, 6, 0x3F, " %5u@%-5u  ", h.to_user, h.to_system);
  dprintf(13, 8, 0x3F, " %5u/%-5u  ", h.main_type, h.minor_type);
  dprintf(13, 10, 0x3F, " %-13s", desctype(h.main_type, h.minor_type));
  dprintf(13, 12, 0x3F, " %11u  ", h.body_length);
}

// Main type 26 names its subtype at the start of the body; it is shown over
// the type's name.
IoStatus show_subtype(PacketReader& reader, std::uint64_t record_offset, const net_header_rec& h) {
  auto peek = reader.view(body_offset(record_offset, h), kSubtypePeek);
  if (!peek.ok()) return peek.status();
  char name[kSubtypePeek + 1] = {};
  const std::size_t n = std::min(peek.value.size(), kSubtypePeek);
  std::memcpy(name, peek.value.data(), n);
  dprintf(13, 10, 0x3F, " %-13.13s", name);
  return {};
}

bool read_failed(const ByteFile& packet, IoStatus status) {
  if (status.ok()) return false;
  errmsg("Unable to read %s: %s", packet.path().c_str(), status.reason().c_str());
  return true;
}

bool write_failed(const PacketWriter& writer, IoStatus status) {
  if (status.ok()) return false;
  errmsg("Unable to write %s: %s", writer.path().c_str(), status.reason().c_str());
  return true;
}

}  // namespace

void advance_progress_bar(int cells) {
  cells = std::min(cells, kBarCells);
  if (cells <= sblastdr) return;
  attrib = 0x1F00;
  for (int i = 1; i <= cells; ++i) put_cell(static_cast<unsigned>(10 + i), 16, 0xB2, attrib);
  sblastdr = static_cast<std::int16_t>(cells);
  show_cells(11, 16, kBarCells);
}

PassResult run_pass(ByteFile& packet, std::uint64_t packet_length, PacketWriter* writer) {
  PassResult result;
  if (packet_length == 0) return result;

  PacketReader reader(packet);
  // In copy mode the bytes go to the new packet; marking mode copies nothing.
  auto copy = [&](std::uint64_t from, std::uint64_t length) {
    return writer == nullptr || !write_failed(*writer, writer->append_from(reader, from, length));
  };
  std::uint64_t offset = 0;

  for (;;) {
    per_record_delay();
    advance_progress_bar(bar_cells_for(offset, packet_length));

    auto head = reader.view(offset, kHeaderSize);
    if (read_failed(packet, head.status())) return result.ok = false, result;
    if (head.value.empty()) break;

    const std::uint64_t remaining = packet_length > offset ? packet_length - offset : 0;
    if (head.value.size() < kHeaderSize) {
      // A fragment too short to be a header: kept byte for byte.
      errmsg("Fragment of %zu bytes at offset %llu kept as it is", head.value.size(),
             static_cast<unsigned long long>(offset));
      result.ok = copy(offset, remaining);
      break;
    }

    const net_header_rec header = decode_header(head.value.first<kHeaderSize>());
    ++result.headers_read;  // also the message number shown
    show_record(result.headers_read, header);
    if (header.main_type == 26 && read_failed(packet, show_subtype(reader, offset, header)))
      return result.ok = false, result;

    const std::uint64_t extent = record_extent(header);
    if (extent > remaining) {
      // The header promises more bytes than the file holds: the record is
      // kept as it stands rather than judged on a body that is not there.
      errmsg("Record at offset %llu is cut short (%llu of %llu bytes), kept as it is",
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(remaining),
             static_cast<unsigned long long>(extent));
      result.ok = copy(offset, remaining);
      break;
    }

    if (!copy(offset, extent)) return result.ok = false, result;
    offset += extent;
    sys().screen_tick();
  }
  return result;
}

}  // namespace pakwash
