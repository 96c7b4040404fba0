// The user-title filter of the USERTITLE strip kind: a title is kept when it
// holds a string of usertitles.good, condemns its message when it holds one
// of usertitles.evil, and is removed otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/inifile.h"

namespace pakwash {

class Explanation;

inline constexpr int kTitleKeep = 0;
inline constexpr int kTitleRemove = 1;
inline constexpr int kTitleCondemns = 2;

// The filter of one run: the profile does not change during a pass, so its
// lists are read at the first title judged and kept for the run.
class UserTitles {
 public:
  // The title is read up to its first CR or NUL, at most 49 characters; the
  // comparison ignores the case of ASCII letters. The lists are the
  // profile's usertitles.good and usertitles.evil. The title and its verdict
  // are reported to `explanation`.
  int CheckBadUserTitle(const IniFile& profile, std::string_view title, Explanation& explanation);

 private:
  struct TitleLists {
    bool loaded = false;
    std::vector<std::string> good;
    std::vector<std::string> evil;
  };
  const TitleLists& title_lists(const IniFile& profile);

  TitleLists lists_;
};

}  // namespace pakwash
