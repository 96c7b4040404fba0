#include "bench/profiles.h"

#include <fstream>

#include "support/inifile.h"

namespace pakwash::bench {

namespace {

// The lines of a profile file, without empty lines (an empty line would end
// the walk over the section's lines) and without a section header of its own.
std::optional<std::vector<std::string>> profile_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line.front() == '[') continue;
    lines.push_back(line);
  }
  return lines;
}

// A wwiv.ini with one section "pakwash". The program takes the first line of
// a key, so lines given earlier win over the same keys later.
std::string section(const std::vector<std::vector<std::string>>& parts) {
  std::string ini = "[pakwash]\r\nversion=2.14\r\n";
  for (const auto& part : parts) {
    for (const auto& line : part) ini += line + "\r\n";
  }
  return ini;
}

std::string too_long(const std::string& ini, const std::string& name) {
  std::size_t lines = 0;
  for (char c : ini) lines += c == '\n';
  if (lines - 1 > static_cast<std::size_t>(IniFile::kMaxLines))
    return name + " has more lines than a profile section holds (" + std::to_string(IniFile::kMaxLines) + ")";
  return {};
}

}  // namespace

const char* mode_name(Mode mode) { return mode == Mode::Copy ? "copy" : "marking"; }

std::vector<Profile> bench_profiles(const std::string& profiles_dir) {
  // No strip word and no FIXWWIV: stripstuf is 0, the pass marks in place.
  const std::vector<std::string> marking = {"strip=", "fixwwiv=no"};
  // Copy mode in which no record changes: every type is kept from stripping
  // and no word is listed.
  const std::vector<std::string> unchanged = {"strip=ansi", "fixwwiv=no", "nostrip=ALL"};

  // Copy mode that looks at every text body and changes none: the traffic's
  // colour characters are all among the good ones.
  const std::vector<std::string> scan_unchanged = {"strip=hicolor", "goodcolors=09AZaz", "fixwwiv=no"};

  std::vector<Profile> profiles;
  profiles.push_back({"default", Mode::Copy, std::nullopt, {}});
  profiles.push_back({"unchanged", Mode::Copy, section({unchanged}), {}, true});
  profiles.push_back({"scan-unchanged", Mode::Copy, section({scan_unchanged}), {}, true});
  profiles.push_back({"marking", Mode::Marking, section({marking}), {}});

  const std::string rules_path = profiles_dir + "/heavy_rules.ini";
  const std::string copy_path = profiles_dir + "/heavy_copy.ini";
  const std::string deleting_path = profiles_dir + "/heavy_marking.ini";
  const auto rules = profile_lines(rules_path);
  const auto copy = profile_lines(copy_path);
  const auto deleting = profile_lines(deleting_path);

  Profile heavy_rules{"heavy-rules", Mode::Marking, std::nullopt, {}};
  if (rules)
    heavy_rules.ini = section({marking, *rules});
  else
    heavy_rules.missing = "no " + rules_path;
  Profile heavy_copy{"heavy-copy", Mode::Copy, std::nullopt, {}};
  if (rules && copy)
    heavy_copy.ini = section({*copy, *rules});
  else
    heavy_copy.missing = "no " + (copy ? rules_path : copy_path);

  Profile heavy_marking{"heavy-marking", Mode::Marking, std::nullopt, {}};
  if (rules && deleting)
    heavy_marking.ini = section({marking, *deleting, *rules});
  else
    heavy_marking.missing = "no " + (deleting ? rules_path : deleting_path);

  const std::string dupes_path = profiles_dir + "/dupes.ini";
  const auto dupes = profile_lines(dupes_path);
  Profile dupes_marking{"dupes", Mode::Marking, std::nullopt, {}};
  if (dupes)
    dupes_marking.ini = section({marking, *dupes});
  else
    dupes_marking.missing = "no " + dupes_path;

  for (Profile* p : {&heavy_rules, &heavy_copy, &heavy_marking, &dupes_marking}) {
    if (p->ini && p->missing.empty()) p->missing = too_long(*p->ini, p->name);
    if (!p->missing.empty()) p->ini.reset();
    profiles.push_back(*p);
  }
  return profiles;
}

}  // namespace pakwash::bench
