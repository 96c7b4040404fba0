// The files of one run and the role each plays: the packet, the new packet
// (LOCAL.N$$), the hand-off file (P-WNETD.NET), the check file, the log and
// the history of duplicates.
// No two roles may be one file: a copy written into the packet, or a log line
// into the check file, loses or damages mail. Each role is known by the path
// its name really leads to and, once open, by its file's identity.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/byte_file.h"

namespace pakwash {

enum class RunRole { Packet, NewPacket, HandOff, CheckFile, Log, History };

// The files of one run, as far as the run has come to know them.
class RunFiles {
 public:
  // Notes (or notes again) the file of a role: the path shown in messages,
  // the path its name leads to (FileSystem::real_path), and its identity when
  // the file is there.
  void note_run_file(RunRole role, const std::string& shown, const std::string& real_path,
                     std::optional<FileIdentity> identity);
  // Another role that the same file already has, as the reason for a refusal
  // ("the same file as the packet net/LOCAL.NET"); "" when there is none.
  // Names are compared as DOS compares them (the last component without
  // regard to case), identities exactly.
  std::string clash_with_run_files(RunRole role, const std::string& real_path,
                                   const std::optional<FileIdentity>& identity) const;

 private:
  struct RunFile {
    bool known = false;
    std::string shown;
    std::string real_path;
    std::optional<FileIdentity> identity;
  };
  static constexpr std::size_t kRoles = 6;
  std::array<RunFile, kRoles> run_files_;
};

}  // namespace pakwash
