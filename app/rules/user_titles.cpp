/*
 * Judges a user title by substring search against two lists from the profile. The title is cut and
 * upper-cased into a local buffer, and the list entries are upper-cased as they are read, so a
 * plain find ignores case. The lists are loaded by the first call and reused by later ones,
 * whatever profile those pass.
 */
#include "app/rules/user_titles.h"

#include <string>
#include <vector>

#include "app/rules/explanation.h"
#include "platform/ascii_case.h"
#include "support/inifile.h"

namespace pakwash {

namespace {

// Characters of a title that take part in the comparison.
constexpr std::size_t kTitleMax = 49;

// Entries split at ";", empty ones skipped; a blank belongs to its entry.
std::vector<std::string> read_list(const IniFile& profile, const char* key) {
  std::vector<std::string> entries;
  std::string entry;
  for (const char* p = profile.Get(key, nullptr, "");; ++p) {
    // The closing NUL is handled like a ";" so that the last entry is stored before the loop ends:
    // "ab;;c d" gives "AB" and "C D".
    if (*p == ';' || *p == '\0') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += ascii::upper(*p);
    }
  }
  return entries;
}

// The first entry that the title holds, or null.
const std::string* found_in(std::string_view title, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (title.find(entry) != std::string_view::npos) return &entry;
  }
  return nullptr;
}

}  // namespace

const UserTitles::TitleLists& UserTitles::title_lists(const IniFile& profile) {
  if (!lists_.loaded) {
    lists_.good = read_list(profile, "usertitles.good");
    lists_.evil = read_list(profile, "usertitles.evil");
    lists_.loaded = true;
  }
  return lists_;
}

int UserTitles::CheckBadUserTitle(const IniFile& profile, std::string_view title, Explanation& explanation) {
  char upper[kTitleMax];
  std::size_t n = 0;
  while (n < title.size() && n < kTitleMax && title[n] != '\r' && title[n] != '\0') {
    upper[n] = ascii::upper(title[n]);
    ++n;
  }
  const std::string_view text(upper, n);

  const TitleLists& l = title_lists(profile);
  int verdict = kTitleRemove;
  // The good list is searched first, so a title holding strings of both lists is kept.
  const std::string* found = found_in(text, l.good);
  if (found != nullptr) {
    verdict = kTitleKeep;
  } else if ((found = found_in(text, l.evil)) != nullptr) {
    verdict = kTitleCondemns;
  }
  // The report takes the title in its own case, cut to the n characters compared.
  if (explanation.on()) explanation.user_title(title.substr(0, n), verdict, found ? *found : std::string());
  return verdict;
}

}  // namespace pakwash
