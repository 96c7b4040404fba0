#include "platform/terminal_renderer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pakwash {

namespace {

// Code page 437 as the PC draws it: the control range shows its graphic
// glyphs (the program writes cells, it never sends control characters), 0x00
// is a blank, 0x7F the house.
constexpr std::array<std::string_view, 256> kCp437 = {
    // 0x00
    " ",
    "☺",
    "☻",
    "♥",
    "♦",
    "♣",
    "♠",
    "•",
    "◘",
    "○",
    "◙",
    "♂",
    "♀",
    "♪",
    "♫",
    "☼",
    // 0x10
    "►",
    "◄",
    "↕",
    "‼",
    "¶",
    "§",
    "▬",
    "↨",
    "↑",
    "↓",
    "→",
    "←",
    "∟",
    "↔",
    "▲",
    "▼",
    // 0x20
    " ",
    "!",
    "\"",
    "#",
    "$",
    "%",
    "&",
    "'",
    "(",
    ")",
    "*",
    "+",
    ",",
    "-",
    ".",
    "/",
    // 0x30
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    ":",
    ";",
    "<",
    "=",
    ">",
    "?",
    // 0x40
    "@",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    // 0x50
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "[",
    "\\",
    "]",
    "^",
    "_",
    // 0x60
    "`",
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g",
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o",
    // 0x70
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w",
    "x",
    "y",
    "z",
    "{",
    "|",
    "}",
    "~",
    "⌂",
    // 0x80
    "Ç",
    "ü",
    "é",
    "â",
    "ä",
    "à",
    "å",
    "ç",
    "ê",
    "ë",
    "è",
    "ï",
    "î",
    "ì",
    "Ä",
    "Å",
    // 0x90
    "É",
    "æ",
    "Æ",
    "ô",
    "ö",
    "ò",
    "û",
    "ù",
    "ÿ",
    "Ö",
    "Ü",
    "¢",
    "£",
    "¥",
    "₧",
    "ƒ",
    // 0xA0
    "á",
    "í",
    "ó",
    "ú",
    "ñ",
    "Ñ",
    "ª",
    "º",
    "¿",
    "⌐",
    "¬",
    "½",
    "¼",
    "¡",
    "«",
    "»",
    // 0xB0
    "░",
    "▒",
    "▓",
    "│",
    "┤",
    "╡",
    "╢",
    "╖",
    "╕",
    "╣",
    "║",
    "╗",
    "╝",
    "╜",
    "╛",
    "┐",
    // 0xC0
    "└",
    "┴",
    "┬",
    "├",
    "─",
    "┼",
    "╞",
    "╟",
    "╚",
    "╔",
    "╩",
    "╦",
    "╠",
    "═",
    "╬",
    "╧",
    // 0xD0
    "╨",
    "╤",
    "╥",
    "╙",
    "╘",
    "╒",
    "╓",
    "╫",
    "╪",
    "┘",
    "┌",
    "█",
    "▄",
    "▌",
    "▐",
    "▀",
    // 0xE0
    "α",
    "ß",
    "Γ",
    "π",
    "Σ",
    "σ",
    "µ",
    "τ",
    "Φ",
    "Θ",
    "Ω",
    "δ",
    "∞",
    "φ",
    "ε",
    "∩",
    // 0xF0
    "≡",
    "±",
    "≥",
    "≤",
    "⌠",
    "⌡",
    "÷",
    "≈",
    "°",
    "∙",
    "·",
    "√",
    "ⁿ",
    "²",
    "■",
    "\u00A0",
};

// PC colour numbers (blue is bit 0, red bit 2) in ANSI order (red is bit 0,
// blue bit 2).
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int value) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Absolute cursor position, counted from 1.
void append_cursor(std::string& out, int column, int row) {
  out += "\x1b[";
  append_number(out, row);
  out.push_back(';');
  append_number(out, column);
  out.push_back('H');
}

}  // namespace

std::string_view cp437_to_utf8(std::uint8_t code) { return kCp437[code]; }

std::string attribute_sgr(std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;  // bit 7 (blink) is dropped
  std::string out = "\x1b[0;";
  append_number(out, ((foreground & 0x08) != 0 ? 90 : 30) + kPcToAnsi[foreground & 0x07]);
  out.push_back(';');
  append_number(out, 40 + kPcToAnsi[background]);
  out.push_back('m');
  return out;
}

TerminalRenderer::TerminalRenderer(int columns, int rows) : columns_(columns), rows_(rows) {}

void TerminalRenderer::resize(int columns, int rows) {
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  // What a resized terminal shows (reflowed, cleared, scrolled) is unknown.
  invalidate();
}

void TerminalRenderer::invalidate() { valid_ = false; }

std::string TerminalRenderer::frame(const ScreenBuffer& target) {
  std::string out;
  const int view_columns = std::clamp(columns_, 0, kScreenColumns);
  const int view_rows = std::clamp(rows_, 0, kScreenRows);

  // Where the terminal's cursor is and which attribute is selected are not
  // trusted across frames: anything may have been written in between. Each
  // frame therefore starts with an explicit move and an explicit SGR.
  int cursor_column = -1;  // counted from 0; -1: unknown
  int cursor_row = -1;
  int current_attribute = -1;

  for (int y = 0; y < view_rows; ++y) {
    for (int x = 0; x < view_columns; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kScreenColumns + static_cast<std::size_t>(x);
      const std::uint16_t cell = target[i];
      if (valid_ && shown_[i] == cell) continue;

      if (x != cursor_column || y != cursor_row) append_cursor(out, x + 1, y + 1);
      const int attribute = cell >> 8;
      if (attribute != current_attribute) {
        out += attribute_sgr(static_cast<std::uint8_t>(attribute));
        current_attribute = attribute;
      }
      out += cp437_to_utf8(static_cast<std::uint8_t>(cell & 0xFF));
      shown_[i] = cell;

      // The cursor follows the glyph. After the last column in view it sits
      // at or pending past the edge, and the next cell in view is never "x + 1
      // on this row", so it is always reached by an explicit move: nothing
      // can wrap, and the bottom-right cell cannot scroll the screen.
      cursor_column = x + 1;
      cursor_row = y;
    }
  }
  valid_ = true;
  return out;
}

std::string TerminalRenderer::begin_sequence() {
  // Hide the cursor; auto-wrap off, so that even the bottom-right cell can be
  // written without the screen scrolling on terminals that wrap eagerly.
  return "\x1b[?25l\x1b[?7l";
}

std::string TerminalRenderer::end_sequence(int column, int row) const {
  std::string out = "\x1b[0m\x1b[?7h\x1b[?25h";
  append_cursor(out, std::clamp(column, 1, std::max(columns_, 1)), std::clamp(row, 1, std::max(rows_, 1)));
  return out;
}

std::string TerminalRenderer::final_sequence(int column, int row) const {
  std::string out = end_sequence(column, row);
  const int last_row = std::min(kScreenRows, std::max(rows_, 1));
  if (std::clamp(row, 1, std::max(rows_, 1)) >= last_row) out += "\r\n";
  return out;
}

std::string TerminalRenderer::clear_sequence() { return "\x1b[0m\x1b[2J\x1b[H"; }

}  // namespace pakwash
