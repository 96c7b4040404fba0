// The start-up that pakwash, paktool check and paktool explain share: the
// network and the profile number the run works with, the profile's section
// opened and networks.dat read, all through the run's platform (the real
// system, or paktool check's dry run), and the names a run tries for its
// packet. What each program does with a setup that can't be run stays its
// own: a run stops with a message, paktool check reports a finding.
#pragma once

#include <string>
#include <vector>

#include "app/pass/command_line.h"
#include "app/run/run_context.h"

namespace pakwash {

// What the start-up found, its state put into the run.
struct RunSetup {
  std::string section;  // the profile's section: [pakwash] or [pakwash-N]
  // What stands at the profile's name is no file a run reads (a FIFO, a
  // device, a directory; run.ini says why): nothing after it was read.
  bool profile_refused = false;
  // The network directory does not end with a separator: every file of
  // the run would land beside it, under other names.
  bool directory_without_separator = false;
};

// The run's network (WWIV_NET, then the command line's .N), profile number
// and delay from `line`; then the profile's section opened, and unless it is
// refused, the networksfile setting, the network's networks.dat record and
// the list of network names.
RunSetup set_up_run(RunContext& run, const CommandLine& line);

// The names a run tries for the packet `name` ("" for the default) after the
// name as it stands, in order: only the file name lower-cased, behind the
// network directory unless absolute, then with ".net" added when it has
// none.
std::vector<std::string> packet_names(const RunContext& run, std::string name);

}  // namespace pakwash
