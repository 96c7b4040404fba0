// The bench's one table: each pass, and the cp and dd of the same packet, with
// the ratios to both, messages and megabytes per second and peak memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bench/packet_writer.h"

namespace pakwash::bench {

struct Row {
  std::string profile;
  std::string mode;
  bool ok = false;         // every run ran and exited with 0
  std::string note;        // printed below the table (why a row has no figures)
  double seconds = 0;      // median wall time
  double cpu_seconds = 0;  // median user + system time
  double peak_rss_mb = 0;  // highest of the runs
};

struct Yardsticks {
  double cp_seconds = 0;
  double dd_seconds = 0;
};

// A Markdown table, columns padded for the terminal.
void print_table(std::FILE* out, const std::vector<Row>& rows, const Yardsticks& yardsticks, const PacketFacts& packet);

}  // namespace pakwash::bench
