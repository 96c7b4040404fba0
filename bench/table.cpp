/*
 * Turns measured rows into a padded Markdown table. Every row is first formatted to text, because
 * a column's width depends on its longest cell; only then is anything printed: headings, rule,
 * body, and last the notes. The yardsticks and packet facts are the same for all rows and serve as
 * divisors and amounts for the ratios and rates.
 */
#include "bench/table.h"

#include <algorithm>
#include <array>

namespace pakwash::bench {

namespace {

constexpr std::size_t kColumns = 9;
using Cells = std::array<std::string, kColumns>;

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

Cells cells_of(const Row& row, const Yardsticks& y, const PacketFacts& packet) {
  // A failed row keeps its place in the table with dashes, so its zero defaults are never shown as
  // measurements.
  if (!row.ok) return {row.profile, row.mode, "-", "-", "-", "-", "-", "-", "-"};
  const double mb = static_cast<double>(packet.bytes) / (1024.0 * 1024.0);
  // Above 1 means slower than the yardstick: 0.5 s against 0.2 s gives "2.50". A yardstick of 0
  // gives "-" instead of a division by zero.
  const auto ratio = [&](double yardstick) { return yardstick > 0 ? fixed(row.seconds / yardstick, 2) : "-"; };
  const auto per_second = [&](double amount, int decimals) {
    return row.seconds > 0 ? fixed(amount / row.seconds, decimals) : "-";
  };
  return {row.profile,
          row.mode,
          fixed(row.seconds, 3),
          fixed(row.cpu_seconds, 3),
          ratio(y.cp_seconds),
          ratio(y.dd_seconds),
          per_second(static_cast<double>(packet.records), 0),
          per_second(mb, 1),
          fixed(row.peak_rss_mb, 1)};
}

}  // namespace

void print_table(std::FILE* out, const std::vector<Row>& rows, const Yardsticks& yardsticks,
                 const PacketFacts& packet) {
  std::vector<Cells> table = {
      {"profile", "mode", "seconds", "cpu s", "x cp", "x dd fsync", "msgs/s", "MB/s", "peak RSS MB"}};
  for (const Row& row : rows) table.push_back(cells_of(row, yardsticks, packet));

  std::array<std::size_t, kColumns> width{};
  for (const Cells& cells : table) {
    for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], cells[c].size());
  }
  const auto print_row = [&](const Cells& cells) {
    std::fputs("|", out);
    for (std::size_t c = 0; c < kColumns; ++c) {
      const int w = static_cast<int>(width[c]);
      // Names to the left, figures to the right.
      if (c < 2)
        std::fprintf(out, " %-*s |", w, cells[c].c_str());
      else
        std::fprintf(out, " %*s |", w, cells[c].c_str());
    }
    std::fputs("\n", out);
  };
  print_row(table[0]);
  std::fputs("|", out);
  for (std::size_t c = 0; c < kColumns; ++c) {
    std::fputs(" ", out);
    // The last dash or the colon comes with the next string, so a width of 7 gives 6 dashes plus
    // ":". The headings keep each width above 0, without which the subtraction would wrap around.
    std::fputs(std::string(width[c] - 1, '-').c_str(), out);
    std::fputs(c < 2 ? "- |" : ": |", out);
  }
  std::fputs("\n", out);
  for (std::size_t r = 1; r < table.size(); ++r) print_row(table[r]);
  for (const Row& row : rows) {
    if (!row.note.empty()) std::fprintf(out, "%s: %s\n", row.profile.c_str(), row.note.c_str());
  }
}

}  // namespace pakwash::bench
