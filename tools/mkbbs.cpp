// mkbbs: writes a sample BBS tree (wwiv.ini, config.dat, data/networks.dat and
// a LOCAL.NET with a realistic mix of messages) for the demo, the tests and
// the benchmark; with --wwiv5, the files of WWIV 5's own of the WWIV 5 sample
// tree (examples/wwiv5: config.json, data/networks.dat and networks.json,
// the packets), without a profile.
//
//   mkbbs [--os2] [--records N] [--seed S] [--no-ini] DIRECTORY
//   mkbbs --wwiv5 DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/bbs_tree.h"

namespace {

const char* const kSampleIni =
    "; WWIV.INI of the sample BBS\r\n"
    "\r\n"
    "[WWIV]\r\n"
    "SYSTEMNAME=The Sample BBS\r\n"
    "\r\n"
    "[pakwash]\r\n"
    "version=2.14\r\n"
    "strip=tag bell ansi path\r\n"
    "nostrip=26/ANSIART 2 3/2370.WWIVnet\r\n"
    "logfile=pakwash.log\r\n"
    "GOODUSER=1@1 1@2 1@3 1@4\r\n"
    "\r\n"
    "[OTHERPROGRAM]\r\n"
    "COLOR=YES\r\n";

int usage() {
  std::fprintf(stderr,
               "usage: mkbbs [--os2] [--records N] [--seed S] [--no-ini] DIRECTORY\n"
               "       mkbbs --wwiv5 DIRECTORY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pakwash::tools::TreeOptions options;
  options.ini = kSampleIni;
  std::size_t records = 60;
  std::uint32_t seed = 1;
  std::string root;
  bool wwiv5 = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wwiv5") {
      wwiv5 = true;
    } else if (arg == "--os2") {
      options.os2_records = true;
    } else if (arg == "--no-ini") {
      options.ini.clear();
    } else if (arg == "--records" && i + 1 < argc) {
      records = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!arg.empty() && arg[0] != '-' && root.empty()) {
      root = arg;
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();
  try {
    if (wwiv5) {
      pakwash::tools::write_wwiv5_tree(root);
      return 0;
    }
    options.records = pakwash::tools::sample_records(records, seed);
    pakwash::tools::write_tree(root, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
