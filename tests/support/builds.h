// The two executables that the end-to-end and terminal tests run, each with
// the networks.dat layout its BBS tree must have.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pakwash::testing {

struct Build {
  const char* name;
  const char* executable;
  bool os2_records;  // pakwash2 reads 104-byte networks.dat records
};

inline const Build kBuilds[] = {
    {"pakwash", PAKWASH_EXE, false},
    {"pakwash2", PAKWASH2_EXE, true},
};

// Test listings name the build instead of dumping its bytes.
inline void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

inline std::string build_name(const ::testing::TestParamInfo<Build>& info) { return info.param.name; }

}  // namespace pakwash::testing
