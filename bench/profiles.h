// The bench's profiles: the wwiv.ini that each pass runs with, and the mode
// that the profile selects. The heavy ones are built from the files in
// bench/profiles/; a profile whose file is missing can't run and says why.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pakwash::bench {

enum class Mode { Copy, Marking };

struct Profile {
  std::string name;
  Mode mode = Mode::Copy;
  // The BBS's wwiv.ini; none: the tree has no wwiv.ini and the program
  // creates one with its default lines, as on a first run.
  std::optional<std::string> ini;
  std::string missing;  // non-empty: why this profile can't run
  // The pass must leave the packet as it was; the bench checks it, since
  // the figure means nothing once a record changes.
  bool leaves_packet_alone = false;
};

// Every profile, in the order the table shows them: default, unchanged,
// scan-unchanged, marking, heavy-rules, heavy-copy, heavy-marking, dupes.
std::vector<Profile> bench_profiles(const std::string& profiles_dir);

const char* mode_name(Mode mode);

}  // namespace pakwash::bench
