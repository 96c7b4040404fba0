// The current record's fields on the progress screen (message number, from,
// to, type, type name or subtype name, length). The pass only notes the
// latest record; the fields are formatted into the screen when a frame is
// due, and before every wait, message, child process and the end, so every
// screen that can be seen is the one per-record formatting would give.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet/packet.h"
#include "support/dvideo.h"
#include "support/netmisc.h"

namespace pakwash {

// The record the run's screen shows next; one a run (run.fields).
class RecordFields {
 public:
  // Notes the record as the one the screen shows next (cheap: no formatting).
  void note(std::uint32_t message_number, const net_header_rec& header, std::span<const std::uint8_t> subtype_name);
  // Formats the noted record into the screen, when it has not been yet.
  void show(Screen& screen);

 private:
  static constexpr std::size_t kSubtypeShown = 13;
  bool pending_ = false;
  std::uint32_t number_ = 0;
  net_header_rec header_{};
  bool has_subtype_ = false;
  char subtype_[kSubtypeShown + 1] = {};
  TypeNames type_names_;  // the buffer of the type's name shown
};

// Formats an unsigned number into `width` cells, right- or left-aligned with
// blanks, as printf's "%*u" and "%-*u" would, with no locale or format
// parsing. Returns the position after the text written into out.
char* format_unsigned(char* out, std::uint64_t value, int width, bool left_aligned);

}  // namespace pakwash
