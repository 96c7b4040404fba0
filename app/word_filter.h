// The word filter: TEXT."word" lines with type lists; a listed word in a body
// is overwritten with symbols, or (":d") condemns the message.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet.h"

namespace pakwash {

// Loads at most 24 TEXT lines of the profile; the number loaded.
int InitializeSwearWords();
// Marks the words whose type list holds this message's type; the number marked.
int ActivateSwearwords(const net_header_rec& header, std::span<const std::uint8_t> body);
// Scans the body and censors it in place; 1 when the message stays, 0 when it
// is to be deleted.
int WordSearch(const net_header_rec& header, std::span<std::uint8_t> body);

}  // namespace pakwash
