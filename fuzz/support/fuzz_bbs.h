// A BBS tree in memory for the fuzz targets: the test platform with memory
// files, config.dat and data/networks.dat in the layout of the dialect (the
// networks WWIVnet in net\ and OtherNet in other\), a TEMP directory for
// backups, and the profile.
#pragma once

#include <string>

#include "app/run/run_context.h"
#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "support/dialect.h"

namespace pakwash::fuzz {

inline constexpr const char* kBbsDirectory = "/bbs";
inline constexpr const char* kNetDirectory = "/bbs/net";

// Sets the platform to memory files and writes the tree; the profile goes to
// wwiv.ini as given (empty: no wwiv.ini).
MemoryFileSystem& lay_out_bbs(TestPlatform& platform, Dialect dialect, const std::string& profile);

// For the targets of single functions: one platform with a memory tree for
// the whole fuzzing process; for each input the shared state put back, the
// profile (when not empty) written and opened as section "pakwash", and the
// network names loaded, so that a function sees what it sees during a run.
TestPlatform& start_function_run(Dialect dialect, const std::string& profile = "");
// The run that start_function_run made afresh for the current input: the
// profile it opened is the run's.
RunContext& function_run();

}  // namespace pakwash::fuzz
