// What the micro-benchmarks share: a run's state on the test double with
// files in memory, a profile section, and message bodies in the mix of the
// bench's packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run/run_context.h"
#include "platform/test_platform.h"
#include "tools/bbs_tree.h"

namespace pakwash::micro {

// The test double that the micro benchmarks run on, with memory files.
TestPlatform& platform();

// Resets the shared state on a platform with memory files, makes the run
// afresh and opens its [pakwash] section made of `lines` (CR LF lines, as
// wwiv.ini holds them).
void start_run(const std::vector<std::string>& lines);
// The run that start_run made.
RunContext& run();

// Forgets the message lines the double collected (a scan that censors shows
// one for every match).
void clear_message_lines();

// Copies a record's body into buffer (grown as needed, never shrunk).
void load_body(const tools::PacketRecord& record, std::vector<std::uint8_t>& buffer);

// The first `count` text records (types 2, 3, 5, 7, 26) of the bench's
// traffic, whole: header, list, body.
const std::vector<tools::PacketRecord>& text_records(std::size_t count = 2000);

// The heavy profiles of the bench, as lines.
std::vector<std::string> heavy_rules_lines();
std::vector<std::string> heavy_copy_lines();

}  // namespace pakwash::micro
