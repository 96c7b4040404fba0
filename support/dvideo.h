// The 80 x 25 screen buffer: texts written into cells at a column and row with
// a PC attribute, direct cell writes, and the console operations (attribute,
// clear, cursor, output) that act on the same screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace pakwash {

// The buffer and the attribute word that callers set before runs of direct writes.
extern ScreenBuffer vmem;
extern std::uint16_t attrib;

// Hands the buffer to the platform for presentation (the screen model follows
// the dialect) and returns it.
ScreenBuffer& init_vmem();
// Makes the whole buffer visible.
void UpdateScreen();

// Writes the text into consecutive cells from (column, row): past column 79 it
// continues on the next row; nothing is written past the last cell. An
// attribute below 0x100 is an attribute byte, otherwise an attribute word.
void dputs(unsigned column, unsigned row, unsigned attribute, const char* text);
// Formats like printf into at most 150 characters, then writes like dputs.
void dprintf(unsigned column, unsigned row, unsigned attribute, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A direct cell write with an attribute word; out-of-screen cells are ignored.
void put_cell(unsigned column, unsigned row, std::uint8_t character, std::uint16_t attribute_word);
// Makes `count` cells from (column, row) visible after direct writes (the
// show-call dialect needs it; the other shows them anyway).
void show_cells(unsigned column, unsigned row, unsigned count);
// The attribute byte and character code of one cell.
inline std::uint8_t cell_char(unsigned column, unsigned row) {
  return static_cast<std::uint8_t>(vmem[row * 80 + column] & 0xFF);
}
inline std::uint8_t cell_attr(unsigned column, unsigned row) {
  return static_cast<std::uint8_t>(vmem[row * 80 + column] >> 8);
}

// Back to program start: an empty buffer, attribute 7, console attribute 7
// and the cursor at home.
void reset_screen_state();

// Console operations.
void console_set_attribute(std::uint8_t attribute);
// Every cell becomes a blank in the console attribute; the cursor goes home.
void console_clear();
// Cursor position counted from 1.
void console_gotoxy(int column, int row);
// Console output at the cursor in the console attribute. Off a terminal the
// text goes to standard output as it is.
void console_print(std::string_view text);

}  // namespace pakwash
