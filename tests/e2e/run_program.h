// Runs a built executable in a directory with a chosen environment and
// collects its standard output, standard error and exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pakwash::testing {

struct RunOptions {
  std::string directory;                       // the BBS directory to run in
  std::map<std::string, std::string> set_env;  // added to the environment
  std::vector<std::string> unset_env = {"WWIV_NET"};
  std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes; writes beyond fail
};

struct RunOutput {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

RunOutput run_program(const std::string& executable, const std::vector<std::string>& args,
                      const RunOptions& options);

}  // namespace pakwash::testing
