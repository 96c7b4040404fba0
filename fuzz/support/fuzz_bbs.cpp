/*
 * Builds the memory tree and reuses one platform, one tree and one run across inputs. lay_out_bbs
 * writes a whole tree onto the platform it is given; start_function_run does that once for its own
 * static platform, and after that rewrites what depends on the dialect and clears what the
 * platform recorded. function_run returns the same object each time, but its contents are replaced
 * for each input.
 */
#include "fuzz/support/fuzz_bbs.h"

#include "support/inifile.h"
#include "support/netmisc.h"
#include "tools/bbs_tree.h"

namespace pakwash::fuzz {

namespace {

void put_network_data(MemoryFileSystem& fs, Dialect dialect) {
  const bool os2 = dialect == Dialect::Os2;
  fs.put("config.dat", tools::encode_config_dat("data", os2 ? 5672 : 5660));
  // WWIV writes its directories with backslashes; the program must take
  // them as separators.
  fs.put("data/networks.dat",
         tools::encode_networks_dat({{"WWIVnet", "net\\", 1}, {"OtherNet", "other\\", 1}}, os2 ? 104 : 100));
}

}  // namespace

MemoryFileSystem& lay_out_bbs(TestPlatform& platform, Dialect dialect, const std::string& profile) {
  MemoryFileSystem& fs = platform.use_memory_files(kBbsDirectory);
  put_network_data(fs, dialect);
  fs.make_directory("net");
  fs.make_directory("other");
  fs.make_directory("TEMP");
  if (!profile.empty()) fs.put("wwiv.ini", profile);
  return fs;
}

namespace {
TestPlatform& function_platform() {
  static TestPlatform platform;
  return platform;
}
}  // namespace

RunContext& function_run() {
  static RunContext run{function_platform(), Dialect::Dos};
  return run;
}

TestPlatform& start_function_run(Dialect dialect, const std::string& profile) {
  TestPlatform& platform = function_platform();
  // The static initialiser runs on the first call only, so the tree starts in the DOS layout and
  // the next line must put the current dialect's files over it.
  static MemoryFileSystem& fs = lay_out_bbs(platform, Dialect::Dos, "");
  put_network_data(fs, dialect);
  // What the double recorded for the last input would pile up over millions.
  platform.out.clear();
  platform.err.clear();
  platform.message_lines.clear();
  platform.waits.clear();
  platform.shows.clear();
  platform.children.clear();
  // This comes before the profile is opened and the names are loaded, because both go into members
  // of the run that this assignment replaces.
  function_run() = RunContext{platform, dialect};
  if (!profile.empty()) {
    fs.put("wwiv.ini", profile);
    function_run().ini.Open("wwiv.ini", "pakwash", nullptr);
  }
  function_run().net_names.Init(function_run().network_data);
  return platform;
}

}  // namespace pakwash::fuzz
