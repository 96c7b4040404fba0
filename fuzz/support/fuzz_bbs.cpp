#include "fuzz/support/fuzz_bbs.h"

#include "tools/bbs_tree.h"

namespace pakwash::fuzz {

MemoryFileSystem& lay_out_bbs(TestPlatform& platform, Dialect dialect, const std::string& profile) {
  MemoryFileSystem& fs = platform.use_memory_files(kBbsDirectory);
  const bool os2 = dialect == Dialect::Os2;
  fs.put("config.dat", tools::encode_config_dat("data", os2 ? 5672 : 5660));
  // WWIV writes its directories with backslashes; the program must take
  // them as separators.
  fs.put("data/networks.dat",
         tools::encode_networks_dat({{"WWIVnet", "net\\", 1}, {"OtherNet", "other\\", 1}}, os2 ? 104 : 100));
  fs.make_directory("net");
  fs.make_directory("other");
  fs.make_directory("TEMP");
  if (!profile.empty()) fs.put("wwiv.ini", profile);
  return fs;
}

}  // namespace pakwash::fuzz
