/*
 * Loads and marks no words, and keeps every message with its body unchanged.
 */
#include "app/word_filter.h"

namespace pakwash {

int InitializeSwearWords() { return 0; }
int ActivateSwearwords(const net_header_rec&, std::span<const std::uint8_t>) { return 0; }
int WordSearch(const net_header_rec&, std::span<std::uint8_t>) { return 1; }

}  // namespace pakwash
