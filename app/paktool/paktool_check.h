// What paktool check finds, and the checks of the setup around the profile's
// lines: the network data, the packet, the run's files and their roles, the
// limits a run reads within, the values a run takes otherwise than they are
// written, and the handler programs as cron would start them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/run/run_context.h"
#include "platform/platform.h"

namespace pakwash::paktool {

// One thing a run would pass over, or do otherwise than the setup says.
struct Finding {
  std::size_t line = 0;  // in the file, from 1; 0 for the setup as a whole
  std::string text;      // the profile line
  std::string kind;
  std::string message;
  std::string suggestion;  // a known key, for an unknown one
};

struct SectionLine {
  std::size_t number;      // in the file, from 1
  std::string text;        // as a run reads it (a piece of a long line)
  bool continued = false;  // a piece after the first of a line longer than a run reads at once
  bool held = true;        // among the lines a run holds in memory
};

// Cron's PATH, which a scheduled run looks handler programs up along.
inline constexpr const char* kCronPath = "/usr/bin:/bin";

// The checks of the setup, with the run's profile open and the network data
// read as a run has them (through the run's platform, the dry run):
// `packet_name` is the command line's packet, "" for the default;
// `copy_mode` whether the strip settings make a copy-mode run.
std::vector<Finding> check_setup(RunContext& run, const std::vector<SectionLine>& lines, const std::string& packet_name,
                                 bool copy_mode);

// The program a handler line names, looked up as a run here and a run from
// cron would look it up; "" when both would start it.
std::string handler_program_problem(Platform& real, const std::string& program);

}  // namespace pakwash::paktool
