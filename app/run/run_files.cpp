/*
 * Keeps one entry for each role and tells whether a file about to take a role is already noted
 * under another. note_run_file checks nothing itself, so a caller asks clash_with_run_files first,
 * as RunLog::open does.
 */
#include "app/run/run_files.h"

#include "platform/ascii_case.h"
#include "platform/file_system.h"

namespace pakwash {

namespace {

const char* role_text(RunRole role) {
  switch (role) {
    case RunRole::Packet:
      return "the packet";
    case RunRole::NewPacket:
      return "the new packet";
    case RunRole::HandOff:
      return "the hand-off file";
    case RunRole::CheckFile:
      return "the check file";
    case RunRole::Log:
      return "the log";
    case RunRole::History:
      return "the history of duplicates";
  }
  return "another file of this run";
}

// One directory, and one name as DOS sees it.
bool same_place(const std::string& a, const std::string& b) {
  // An empty path matches nothing, not even another empty one.
  if (a.empty() || b.empty()) return false;
  const std::size_t slash_a = a.rfind('/');
  const std::size_t slash_b = b.rfind('/');
  const std::string dir_a = slash_a == std::string::npos ? std::string() : a.substr(0, slash_a);
  const std::string dir_b = slash_b == std::string::npos ? std::string() : b.substr(0, slash_b);
  // The rest keeps its slash: "/net/A.NET" and "/net/a.net" share "/net" and match, while "x" and
  // "/x" don't. Directories must agree in case.
  return dir_a == dir_b && ascii::equal_ignoring_case(a.substr(dir_a.size()), b.substr(dir_b.size()));
}

}  // namespace

void RunFiles::note_run_file(RunRole role, const std::string& shown, const std::string& real_path,
                             std::optional<FileIdentity> identity) {
  // The role's value is the index, so a new role also needs a larger kRoles.
  run_files_[static_cast<std::size_t>(role)] = RunFile{true, shown, real_path, identity};
}

std::string RunFiles::clash_with_run_files(RunRole role, const std::string& real_path,
                                           const std::optional<FileIdentity>& identity) const {
  for (std::size_t i = 0; i < kRoles; ++i) {
    const RunFile& other = run_files_[i];
    // A role never clashes with its own earlier entry, so it can be noted again.
    if (i == static_cast<std::size_t>(role) || !other.known) continue;
    // Identity catches one file under two paths; without both identities only the paths decide.
    const bool same_file = identity && other.identity && *identity == *other.identity;
    if (same_file || same_place(real_path, other.real_path)) {
      return std::string("the same file as ") + role_text(static_cast<RunRole>(i)) + " " + other.shown;
    }
  }
  return "";
}

}  // namespace pakwash
