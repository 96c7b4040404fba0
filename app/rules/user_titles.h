// The user-title filter of the USERTITLE strip kind: a title is kept when it
// holds a string of usertitles.good, condemns its message when it holds one
// of usertitles.evil, and is removed otherwise.
#pragma once

#include <string_view>

#include "support/inifile.h"

namespace pakwash {

class Explanation;

inline constexpr int kTitleKeep = 0;
inline constexpr int kTitleRemove = 1;
inline constexpr int kTitleCondemns = 2;

// The title is read up to its first CR or NUL, at most 49 characters; the
// comparison ignores the case of ASCII letters. The lists are the profile's
// usertitles.good and usertitles.evil. The title and its verdict are
// reported to `explanation`.
int CheckBadUserTitle(const IniFile& profile, std::string_view title, Explanation& explanation);

// Forgets the lists, so that the next run reads its own profile.
void reset_user_titles();

}  // namespace pakwash
