#include "platform/terminal_renderer.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace pakwash {
namespace {

std::uint16_t cell(std::uint8_t character, std::uint8_t attribute) {
  return static_cast<std::uint16_t>((attribute << 8) | character);
}

ScreenBuffer filled(std::uint8_t character, std::uint8_t attribute) {
  ScreenBuffer buffer;
  buffer.fill(cell(character, attribute));
  return buffer;
}

// A buffer where every cell differs from its neighbours, so that a cell drawn
// in the wrong place shows.
ScreenBuffer patterned() {
  ScreenBuffer buffer;
  for (int i = 0; i < kScreenCells; ++i) {
    buffer[static_cast<std::size_t>(i)] =
        cell(static_cast<std::uint8_t>('A' + i % 26), static_cast<std::uint8_t>(0x10 + i % 7));
  }
  return buffer;
}

// Number of UTF-8 code points in a text.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text) {
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

// A small model of a VT-style terminal: enough of one to replay what the
// renderer writes and see where every glyph lands. It knows cursor
// positioning, SGR, the cursor and auto-wrap modes, erase-display and
// printing with the pending-wrap rule (a glyph written into the last column
// leaves the cursor there; the next glyph wraps first and scrolls at the
// bottom). Any sequence it does not know fails the test, so the renderer
// cannot slip something unexpected in.
class TerminalModel {
 public:
  TerminalModel(int columns, int rows)
      : columns_(columns),
        rows_(rows),
        glyphs_(static_cast<std::size_t>(columns * rows), "?"),
        sgrs_(static_cast<std::size_t>(columns * rows)) {}

  void feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char ch = static_cast<unsigned char>(bytes[i]);
      if (ch == 0x1B) {
        i = escape(bytes, i);
        continue;
      }
      if (accept_line_ends && (ch == '\r' || ch == '\n')) {
        pending_wrap_ = false;
        cursor_column = ch == '\r' ? 0 : cursor_column;
        if (ch == '\n') {
          if (cursor_row + 1 < rows_) {
            ++cursor_row;
          } else {
            ++scrolls;
          }
        }
        ++i;
        continue;
      }
      if (ch < 0x20 || ch == 0x7F) {
        ADD_FAILURE() << "control byte " << static_cast<int>(ch) << " in the output";
        ++i;
        continue;
      }
      std::size_t length = 1;
      if (ch >= 0xF0)
        length = 4;
      else if (ch >= 0xE0)
        length = 3;
      else if (ch >= 0xC0)
        length = 2;
      print(bytes.substr(i, length));
      i += length;
    }
  }

  const std::string& glyph(int x, int y) const { return glyphs_[index(x, y)]; }
  const std::string& sgr(int x, int y) const { return sgrs_[index(x, y)]; }
  int glyphs_written = 0;
  // Frames hold no control bytes; only the end of a run may end a line.
  bool accept_line_ends = false;
  int scrolls = 0;
  int wraps = 0;
  bool cursor_visible = true;
  bool auto_wrap = true;
  int cursor_column = 0;  // from 0
  int cursor_row = 0;

 private:
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * columns_ + x); }

  std::size_t escape(const std::string& bytes, std::size_t start) {
    if (start + 1 >= bytes.size() || bytes[start + 1] != '[') {
      ADD_FAILURE() << "escape without CSI at " << start;
      return start + 1;
    }
    std::size_t end = start + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end >= bytes.size()) {
      ADD_FAILURE() << "unterminated escape sequence";
      return bytes.size();
    }
    const std::string parameters = bytes.substr(start + 2, end - start - 2);
    const char final_byte = bytes[end];
    if (final_byte == 'm') {
      current_sgr_ = parameters == "0" ? std::string() : "\x1b[" + parameters + "m";
    } else if (final_byte == 'H') {
      int row = 1, column = 1;
      if (!parameters.empty() && std::sscanf(parameters.c_str(), "%d;%d", &row, &column) != 2) {
        ADD_FAILURE() << "cursor move " << parameters;
      }
      cursor_row = std::clamp(row, 1, rows_) - 1;
      cursor_column = std::clamp(column, 1, columns_) - 1;
      pending_wrap_ = false;
    } else if (parameters == "?25" && (final_byte == 'l' || final_byte == 'h')) {
      cursor_visible = final_byte == 'h';
    } else if (parameters == "?7" && (final_byte == 'l' || final_byte == 'h')) {
      auto_wrap = final_byte == 'h';
    } else if (parameters == "2" && final_byte == 'J') {
      for (std::size_t k = 0; k < glyphs_.size(); ++k) {
        glyphs_[k] = " ";
        sgrs_[k] = current_sgr_;
      }
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [" << parameters << final_byte;
    }
    return end + 1;
  }

  void print(const std::string& glyph) {
    if (pending_wrap_ && auto_wrap) {
      ++wraps;
      cursor_column = 0;
      if (cursor_row + 1 < rows_) {
        ++cursor_row;
      } else {
        ++scrolls;
        glyphs_.erase(glyphs_.begin(), glyphs_.begin() + columns_);
        glyphs_.insert(glyphs_.end(), static_cast<std::size_t>(columns_), " ");
        sgrs_.erase(sgrs_.begin(), sgrs_.begin() + columns_);
        sgrs_.insert(sgrs_.end(), static_cast<std::size_t>(columns_), std::string());
      }
    }
    pending_wrap_ = false;
    glyphs_[index(cursor_column, cursor_row)] = glyph;
    sgrs_[index(cursor_column, cursor_row)] = current_sgr_;
    ++glyphs_written;
    if (cursor_column + 1 < columns_) {
      ++cursor_column;
    } else {
      pending_wrap_ = true;
    }
  }

  int columns_;
  int rows_;
  std::vector<std::string> glyphs_;
  std::vector<std::string> sgrs_;
  std::string current_sgr_;
  bool pending_wrap_ = false;
};

// The terminal shows the buffer's cells that fit on it.
void expect_shows(const TerminalModel& terminal, const ScreenBuffer& buffer, int columns, int rows) {
  for (int y = 0; y < std::min(rows, kScreenRows); ++y) {
    for (int x = 0; x < std::min(columns, kScreenColumns); ++x) {
      const std::uint16_t c = buffer[static_cast<std::size_t>(y * kScreenColumns + x)];
      ASSERT_EQ(terminal.glyph(x, y), cp437_to_utf8(c & 0xFF)) << "at column " << x << ", row " << y;
      ASSERT_EQ(terminal.sgr(x, y), attribute_sgr(c >> 8)) << "at column " << x << ", row " << y;
    }
  }
}

TEST(Cp437ToUtf8, Glyphs) {
  const struct {
    std::uint8_t code;
    const char* glyph;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x07, "•"}, {0x0A, "◙"},  {0x0D, "♪"}, {0x10, "►"},      {0x1B, "←"},
      {0x1F, "▼"}, {0x20, " "}, {0x30, "0"}, {0x41, "A"}, {0x5C, "\\"}, {0x7E, "~"}, {0x7F, "⌂"},      {0x80, "Ç"},
      {0x9E, "₧"}, {0xA8, "¿"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"},  {0xB3, "│"}, {0xBF, "┐"},      {0xC0, "└"},
      {0xC4, "─"}, {0xCD, "═"}, {0xD9, "┘"}, {0xDA, "┌"}, {0xDB, "█"},  {0xDC, "▄"}, {0xDF, "▀"},      {0xE0, "α"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xF0, "≡"}, {0xF9, "∙"}, {0xFA, "·"},  {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_to_utf8(c.code), c.glyph) << "code 0x" << std::hex << int{c.code};
  }
}

TEST(Cp437ToUtf8, ControlRangeShowsTheGraphicGlyphs) {
  std::string row;
  for (int code = 0x01; code <= 0x1F; ++code) row += cp437_to_utf8(static_cast<std::uint8_t>(code));
  EXPECT_EQ(row, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
}

TEST(Cp437ToUtf8, EveryCodeIsOnePrintableCharacter) {
  std::set<std::string_view> distinct;
  for (int code = 0; code < 256; ++code) {
    const std::string_view glyph = cp437_to_utf8(static_cast<std::uint8_t>(code));
    EXPECT_EQ(code_points(glyph), 1u) << "code " << code;
    const unsigned char first = static_cast<unsigned char>(glyph[0]);
    EXPECT_TRUE(first >= 0x20 && first != 0x7F) << "code " << code << " sends a control byte";
    distinct.insert(glyph);
  }
  // 0x00 and 0x20 both show a blank; every other code has a glyph of its own,
  // so no row of the table is shifted or duplicated.
  EXPECT_EQ(distinct.size(), 255u);
}

// The C library's own code page 437 converter agrees on the printable ASCII
// range and the whole upper half (its control range and 0x7F are controls,
// which the screen shows as glyphs instead).
TEST(Cp437ToUtf8, AgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter on this system";
  for (int code = 0x20; code < 0x100; ++code) {
    if (code == 0x7F) continue;
    char in[1] = {static_cast<char>(code)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1))
        << "code " << code << " errno " << errno;
    EXPECT_EQ(cp437_to_utf8(static_cast<std::uint8_t>(code)), std::string(out, sizeof out - out_left))
        << "code 0x" << std::hex << code;
  }
  iconv_close(converter);
}

TEST(AttributeSgr, ColoursInAnsiOrder) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},  // light grey on black: the console default
      {0x00, "\x1b[0;30;40m"},  // black on black
      {0x01, "\x1b[0;34;40m"},  // blue
      {0x02, "\x1b[0;32;40m"},  // green
      {0x03, "\x1b[0;36;40m"},  // cyan
      {0x04, "\x1b[0;31;40m"},  // red
      {0x05, "\x1b[0;35;40m"},  // magenta
      {0x06, "\x1b[0;33;40m"},  // brown
      {0x08, "\x1b[0;90;40m"},  // dark grey
      {0x09, "\x1b[0;94;40m"},  // bright blue
      {0x0A, "\x1b[0;92;40m"},  // bright green
      {0x0B, "\x1b[0;96;40m"},  // bright cyan on black: the message box frame
      {0x0C, "\x1b[0;91;40m"},  // bright red on black: the message line
      {0x0D, "\x1b[0;95;40m"},  // bright magenta
      {0x0E, "\x1b[0;93;40m"},  // yellow
      {0x0F, "\x1b[0;97;40m"},  // white
      {0x1B, "\x1b[0;96;44m"},  // bright cyan on blue: frames and labels
      {0x1E, "\x1b[0;93;44m"},  // yellow on blue
      {0x1F, "\x1b[0;97;44m"},  // bright white on blue
      {0x17, "\x1b[0;37;44m"},  // light grey on blue
      {0x18, "\x1b[0;90;44m"},  // dark grey on blue
      {0x1C, "\x1b[0;91;44m"},  // bright red on blue
      {0x2A, "\x1b[0;92;42m"},  // green background
      {0x3F, "\x1b[0;97;46m"},  // bright white on cyan: the header fields
      {0x4E, "\x1b[0;93;41m"},  // red background
      {0x5D, "\x1b[0;95;45m"},  // magenta background
      {0x60, "\x1b[0;30;43m"},  // brown background
      {0x78, "\x1b[0;90;47m"},  // dark grey on light grey: the empty bar
      {0x9F, "\x1b[0;97;44m"},  // blink is dropped
      {0xF0, "\x1b[0;30;47m"},  // blink with a light grey background
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attribute_sgr(c.attribute), c.sgr) << "attribute 0x" << std::hex << int{c.attribute};
  }
}

TEST(TerminalRenderer, FirstFrameDrawsEveryCell) {
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(80, 25);
  TerminalModel terminal(80, 25);
  terminal.feed(TerminalRenderer::begin_sequence());
  terminal.feed(renderer.frame(buffer));
  EXPECT_EQ(terminal.glyphs_written, kScreenCells);
  EXPECT_EQ(terminal.scrolls, 0);
  EXPECT_EQ(terminal.wraps, 0);
  expect_shows(terminal, buffer, 80, 25);
}

TEST(TerminalRenderer, UnchangedBufferSendsNothing) {
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);
  EXPECT_EQ(renderer.frame(buffer), "");
}

TEST(TerminalRenderer, OneChangedCellIsAllThatIsSent) {
  ScreenBuffer buffer = filled(' ', 0x1B);
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);

  buffer[6 * 80 + 10] = cell(0xB2, 0x1F);  // column 10, row 6
  EXPECT_EQ(renderer.frame(buffer), "\x1b[7;11H\x1b[0;97;44m▓");

  // A change of the attribute alone redraws the cell too.
  buffer[6 * 80 + 10] = cell(0xB2, 0x78);
  EXPECT_EQ(renderer.frame(buffer), "\x1b[7;11H\x1b[0;90;47m▓");
}

TEST(TerminalRenderer, MovesAndColoursOnlyWhereNeeded) {
  ScreenBuffer buffer = filled(' ', 0x1B);
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);

  // A run of neighbouring cells: one move, one SGR per change of attribute.
  const char* text = "Run Time";
  for (int i = 0; text[i] != '\0'; ++i) buffer[21 * 80 + 6 + i] = cell(static_cast<std::uint8_t>(text[i]), 0x0C);
  buffer[21 * 80 + 14] = cell(':', 0x0B);
  // A cell further on in the same row needs a move of its own.
  buffer[21 * 80 + 20] = cell('x', 0x0B);
  EXPECT_EQ(renderer.frame(buffer), "\x1b[22;7H\x1b[0;91;40mRun Time\x1b[0;96;40m:\x1b[22;21Hx");
}

TEST(TerminalRenderer, EachFrameStartsWithAnExplicitMoveAndColour) {
  // What else reached the terminal between two frames is unknown, so the
  // renderer does not assume the cursor or the colours survived.
  ScreenBuffer buffer = filled(' ', 0x1B);
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);
  buffer[0] = cell('a', 0x1B);
  EXPECT_EQ(renderer.frame(buffer), "\x1b[1;1H\x1b[0;96;44ma");
  buffer[1] = cell('b', 0x1B);
  EXPECT_EQ(renderer.frame(buffer), "\x1b[1;2H\x1b[0;96;44mb");
}

TEST(TerminalRenderer, IncrementalFramesKeepTheTerminalInStep) {
  TerminalRenderer renderer(80, 25);
  TerminalModel terminal(80, 25);
  terminal.feed(TerminalRenderer::begin_sequence());
  ScreenBuffer buffer = filled(' ', 0x1B);
  terminal.feed(renderer.frame(buffer));
  // Changes at the edges and corners, where wrapping would show.
  const int changed[] = {0, 79, 80, 159, 24 * 80, 24 * 80 + 79, 12 * 80 + 40, 12 * 80 + 41, 23 * 80 + 79};
  int step = 0;
  for (int index : changed) {
    buffer[static_cast<std::size_t>(index)] = cell(static_cast<std::uint8_t>(0xB0 + step % 3), 0x1F);
    const int before = terminal.glyphs_written;
    terminal.feed(renderer.frame(buffer));
    EXPECT_EQ(terminal.glyphs_written - before, 1) << "cell " << index;
    ++step;
  }
  EXPECT_EQ(terminal.scrolls, 0);
  expect_shows(terminal, buffer, 80, 25);
}

TEST(TerminalRenderer, BottomRightCellNeverScrollsEvenWithAutoWrapOn) {
  // Without begin_sequence the terminal keeps auto-wrap on: the frame must
  // still never print a glyph while a wrap is pending.
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(80, 25);
  TerminalModel terminal(80, 25);
  terminal.feed(renderer.frame(buffer));
  ScreenBuffer next = buffer;
  next[24 * 80 + 79] = cell('#', 0x0C);
  next[0] = cell('#', 0x0C);
  next[10 * 80 + 79] = cell('#', 0x0C);
  next[11 * 80 + 0] = cell('#', 0x0C);
  terminal.feed(renderer.frame(next));
  EXPECT_EQ(terminal.scrolls, 0);
  EXPECT_EQ(terminal.wraps, 0);
  expect_shows(terminal, next, 80, 25);
}

TEST(TerminalRenderer, SmallerTerminalShowsWhatFitsAndNothingElse) {
  const struct {
    int columns;
    int rows;
  } sizes[] = {{40, 10}, {79, 24}, {1, 1}, {80, 1}, {1, 25}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const ScreenBuffer buffer = patterned();
    TerminalRenderer renderer(size.columns, size.rows);
    for (bool auto_wrap_off : {false, true}) {
      renderer.invalidate();
      TerminalModel terminal(size.columns, size.rows);
      if (auto_wrap_off) terminal.feed(TerminalRenderer::begin_sequence());
      terminal.feed(renderer.frame(buffer));
      EXPECT_EQ(terminal.glyphs_written, size.columns * size.rows);
      EXPECT_EQ(terminal.scrolls, 0);
      EXPECT_EQ(terminal.wraps, 0);
      expect_shows(terminal, buffer, size.columns, size.rows);
    }
    // Changes outside the view send nothing.
    ScreenBuffer outside = buffer;
    outside[24 * 80 + 79] = cell('#', 0x0C);
    if (size.columns < 80) outside[static_cast<std::size_t>(size.columns)] = cell('#', 0x0C);
    EXPECT_EQ(renderer.frame(outside), "");
  }
}

TEST(TerminalRenderer, LargerTerminalGetsOnlyTheEightyByTwentyFive) {
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(132, 50);
  TerminalModel terminal(132, 50);
  terminal.feed(TerminalRenderer::begin_sequence());
  terminal.feed(renderer.frame(buffer));
  EXPECT_EQ(terminal.glyphs_written, kScreenCells);
  expect_shows(terminal, buffer, 80, 25);
  EXPECT_EQ(terminal.glyph(80, 0), "?");  // never touched
  EXPECT_EQ(terminal.glyph(0, 25), "?");
}

TEST(TerminalRenderer, InvalidateRedrawsEverything) {
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);
  renderer.invalidate();
  TerminalModel terminal(80, 25);  // a terminal that lost its contents
  terminal.feed(renderer.frame(buffer));
  EXPECT_EQ(terminal.glyphs_written, kScreenCells);
  expect_shows(terminal, buffer, 80, 25);
  EXPECT_EQ(renderer.frame(buffer), "");
}

TEST(TerminalRenderer, ResizeRedrawsInTheNewSize) {
  const ScreenBuffer buffer = patterned();
  TerminalRenderer renderer(80, 25);
  renderer.frame(buffer);
  renderer.resize(50, 20);
  TerminalModel terminal(50, 20);
  terminal.feed(renderer.frame(buffer));
  EXPECT_EQ(terminal.glyphs_written, 50 * 20);
  EXPECT_EQ(terminal.scrolls, 0);
  expect_shows(terminal, buffer, 50, 20);
  // The same size again is no resize.
  renderer.resize(50, 20);
  EXPECT_EQ(renderer.frame(buffer), "");
}

TEST(TerminalRenderer, BeginAndEndLeaveTheTerminalUsable) {
  TerminalRenderer renderer(80, 25);
  TerminalModel terminal(80, 25);
  terminal.feed(TerminalRenderer::begin_sequence());
  EXPECT_FALSE(terminal.cursor_visible);
  terminal.feed(renderer.frame(patterned()));
  terminal.feed(renderer.end_sequence(1, 25));
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_TRUE(terminal.auto_wrap);
  EXPECT_EQ(terminal.cursor_column, 0);
  EXPECT_EQ(terminal.cursor_row, 24);

  const std::string end = renderer.end_sequence(1, 25);
  EXPECT_EQ(end.rfind("\x1b[0m", 0), 0u) << "colours are reset first";
  EXPECT_NE(end.find("\x1b[25;1H"), std::string::npos);

  // Positions beyond a small terminal are brought inside it.
  TerminalRenderer small(40, 10);
  EXPECT_NE(small.end_sequence(1, 25).find("\x1b[10;1H"), std::string::npos);
  EXPECT_NE(small.end_sequence(80, 5).find("\x1b[5;40H"), std::string::npos);
}

// The end of a run leaves the cursor below the screen's last row, so that
// the shell's prompt does not overwrite the bottom border; a cursor placed
// elsewhere (a cleared screen) stays where it is.
TEST(TerminalRenderer, TheFinalSequenceLeavesTheCursorBelowTheScreen) {
  struct Case {
    int columns, rows;  // the terminal
    int column, row;    // the console cursor at the end, from 1
    int end_row;        // where the terminal's cursor ends, from 0
    bool line_end;
  } cases[] = {
      {80, 26, 1, 25, 25, true},                             // the row below the screen
      {80, 40, 1, 25, 25, true}, {80, 25, 1, 25, 24, true},  // no row below: the terminal scrolls one
      {40, 10, 1, 25, 9, true},                              // a small terminal's last row is the screen's
      {80, 30, 1, 1, 0, false},                              // clrscr: the cursor is home
      {80, 30, 5, 6, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " at " + std::to_string(c.column) + "," +
                 std::to_string(c.row));
    TerminalRenderer renderer(c.columns, c.rows);
    TerminalModel terminal(c.columns, c.rows);
    terminal.accept_line_ends = true;
    const std::string final_bytes = renderer.final_sequence(c.column, c.row);
    EXPECT_EQ(final_bytes.rfind(renderer.end_sequence(c.column, c.row), 0), 0u);
    EXPECT_EQ(final_bytes.size() > renderer.end_sequence(c.column, c.row).size(), c.line_end);
    terminal.feed(final_bytes);
    EXPECT_EQ(terminal.cursor_row, c.end_row);
    EXPECT_EQ(terminal.cursor_column, 0 + (c.line_end ? 0 : c.column - 1));
  }
}

TEST(TerminalRenderer, ClearUsesTheDefaultColoursAndHomes) {
  TerminalModel terminal(80, 25);
  terminal.feed("\x1b[0;97;44m");
  terminal.feed(TerminalRenderer::clear_sequence());
  EXPECT_EQ(terminal.glyph(40, 12), " ");
  EXPECT_EQ(terminal.sgr(40, 12), "");  // default colours
  EXPECT_EQ(terminal.cursor_column, 0);
  EXPECT_EQ(terminal.cursor_row, 0);
}

TEST(TerminalRenderer, NeverSwitchesToTheAlternateScreen) {
  // The final screen has to stay on the terminal after the program ends.
  TerminalRenderer renderer(80, 25);
  const std::string all = TerminalRenderer::begin_sequence() + renderer.frame(patterned()) +
                          TerminalRenderer::clear_sequence() + renderer.end_sequence(1, 25);
  for (const char* alternate : {"?1049", "?1047", "?47"}) {
    EXPECT_EQ(all.find(alternate), std::string::npos) << alternate;
  }
}

}  // namespace
}  // namespace pakwash
