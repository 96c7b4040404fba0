/*
 * Checks how a sender's title is judged against the good and evil lists of a profile. Each check
 * writes profile lines through open_profile, hands run.ini and a title to CheckBadUserTitle and
 * compares the verdict: keep, condemn, or remove when neither list has a matching entry. A new
 * UserTitles goes with each new profile, as the object belongs to one run.
 */
#include "app/rules/user_titles.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using namespace std::string_literals;

class UserTitlesTest : public testing::RunFixture {
 protected:
  UserTitles titles;  // the run's
};

TEST_F(UserTitlesTest, GoodThenEvilByCaseFreeSubstring) {
  // The two cases around the limit differ by one blank: 45 blanks and LAMER make 50 characters, so
  // the cut at 49 leaves "LAME" and nothing matches; with 44 blanks the whole word is within the
  // 49.
  struct Case {
    const char* what;
    std::string lines;
    std::string title;
    int expected;
  } cases[] = {
      {"both lists empty: removed", "", " [SysOp]", kTitleRemove},
      {"good string inside a longer title", "usertitles.good=SYSOP\r\n", " [Co-Sysop]", kTitleKeep},
      {"good entry in lower case", "usertitles.good=sysop\r\n", " [SYSOP]", kTitleKeep},
      {"evil string", "usertitles.evil=LAMER\r\n", " [lamer]", kTitleCondemns},
      {"good wins over evil", "usertitles.good=Elite\r\nusertitles.evil=Lamer\r\n", " [Elite Lamer]", kTitleKeep},
      {"in neither list", "usertitles.good=SYSOP\r\nusertitles.evil=LAMER\r\n", " [Moderator]", kTitleRemove},
      {"later entries are tried", "usertitles.evil=WAREZ;LAMER;K0DEZ\r\n", " [k0dez kid]", kTitleCondemns},
      {"empty entries match nothing", "usertitles.good=;;\r\nusertitles.evil=;LAMER;\r\n", " [x]", kTitleRemove},
      {"a blank belongs to the entry", "usertitles.evil=CO SYSOP\r\n", " [Co-Sysop]", kTitleRemove},
      {"a blank belongs to the entry, found", "usertitles.evil= CO\r\n", " [Fire Co]", kTitleCondemns},
      {"the title ends at CR", "usertitles.evil=LAMER\r\n", " [x]\rLAMER", kTitleRemove},
      {"the title ends at NUL", "usertitles.evil=LAMER\r\n", " [x]\0LAMER"s, kTitleRemove},
      {"only 49 characters count", "usertitles.evil=LAMER\r\n", std::string(45, ' ') + "LAMER", kTitleRemove},
      {"the 49th character counts", "usertitles.evil=LAMER\r\n", std::string(44, ' ') + "LAMER", kTitleCondemns},
      {"an entry longer than 49 never matches", "usertitles.good=" + std::string(50, 'A') + "\r\n",
       std::string(60, 'a'), kTitleRemove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaced before the profile is opened, so no list from an earlier case can answer this one.
    titles = UserTitles{};
    open_profile(c.lines);
    EXPECT_EQ(titles.CheckBadUserTitle(run.ini, c.title, explanation), c.expected);
  }
}

// The same title under two profiles: an answer still drawn from the first list would condemn it
// the second time.
TEST_F(UserTitlesTest, EachRunReadsItsOwnProfile) {
  open_profile("usertitles.evil=LAMER\r\n");
  EXPECT_EQ(titles.CheckBadUserTitle(run.ini, "[lamer]", explanation), kTitleCondemns);
  titles = UserTitles{};  // the next run's
  open_profile("usertitles.good=LAMER\r\n");
  EXPECT_EQ(titles.CheckBadUserTitle(run.ini, "[lamer]", explanation), kTitleKeep);
}

}  // namespace
}  // namespace pakwash
