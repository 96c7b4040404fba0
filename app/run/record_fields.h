// The current record's fields on the progress screen (message number, from,
// to, type, type name or subtype name, length). The pass only notes the
// latest record; the fields are formatted into the screen when a frame is
// due, and before every wait, message, child process and the end, so every
// screen that can be seen is the one per-record formatting would give.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet/packet.h"

namespace pakwash {

// Notes the record as the one the screen shows next (cheap: no formatting).
void note_record_fields(std::uint32_t message_number, const net_header_rec& header,
                        std::span<const std::uint8_t> subtype_name);
// Formats the noted record into the screen, when it has not been yet.
void show_record_fields();
// Forgets the noted record (the reset of a run).
void reset_record_fields();

// Formats an unsigned number into `width` cells, right- or left-aligned with
// blanks, as printf's "%*u" and "%-*u" would, with no locale or format
// parsing. Returns the position after the text written into out.
char* format_unsigned(char* out, std::uint64_t value, int width, bool left_aligned);

}  // namespace pakwash
