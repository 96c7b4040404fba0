// The profile's version entry as a number: decimal only; whatever is not a
// decimal number reads as 0 and is brought up to date.
#include <gtest/gtest.h>

#include <string>

#include "app/run/profile_version.h"

namespace pakwash {
namespace {

TEST(ProfileVersion, OnlyADecimalNumberCounts) {
  struct Case {
    const char* value;
    float number;
  } cases[] = {
      {"2.14", 2.14f},     {"2.10", 2.10f}, {"  3.5", 3.5f}, {"2.14 beta", 2.14f}, {"10", 10.0f},
      {".5", 0.5f},        {"+2.2", 2.2f},  {"-1", -1.0f},   {"2.2e1", 22.0f},     {"2e", 2.0f},
      {"0x5", 0.0f},       {"0X10", 0.0f},  {"nan", 0.0f},   {"NAN(1)", 0.0f},     {"inf", 0.0f},
      {"-Infinity", 0.0f}, {"1e99", 0.0f},  {"", 0.0f},      {".", 0.0f},          {"v2.14", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("version=") + c.value);
    EXPECT_EQ(profile_version(c.value), c.number);
  }
}

}  // namespace
}  // namespace pakwash
