#include <gtest/gtest.h>

#include <string>

#include "app/rules/dupe_history.h"
#include "app/rules/duplicates.h"

namespace pakwash {
namespace {

// dupes=N: digits with blanks around them, above the history's largest size
// taken as that size; anything else turns the filter off.
TEST(DupesValue, DigitsAreTheSizeUpToTheLargestAndAnythingElseIsOff) {
  const struct Case {
    std::string text;
    std::uint32_t dupes;
  } cases[] = {
      {"", 0},
      {" \t ", 0},
      {"0", 0},
      {"12", 12},
      {" \t12\t ", 12},
      {"000012", 12},
      {"999999", 999'999},
      {"1000000", kMaxDupes},
      {"1000001", kMaxDupes},
      {"18446744073709551617", kMaxDupes},
      {"99999999999999999999999999999999", kMaxDupes},
      {"-1", 0},
      {"+1", 0},
      {"1 2", 0},
      {"12a", 0},
      {"0x10", 0},
      {"12\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(dupes_from_text(c.text), c.dupes);
  }
}

}  // namespace
}  // namespace pakwash
