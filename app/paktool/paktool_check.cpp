// paktool check: reads the profile section as a run would (the same -p, .N
// and WWIV_NET, the same networks.dat) and reports, with line numbers, the
// lines a run passes over without a word: keys no part of the program reads,
// address patterns that don't parse or name an unknown network, type-list
// entries that can never match, TEXT lines beyond those a run reads, handler
// lines a run skips and handler programs that can't be found. It writes
// nothing: the profile is opened on a dry run's file system.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/copy/strip_settings.h"
#include "app/copy/word_filter.h"
#include "app/handlers/handler_lines.h"
#include "app/paktool/paktool.h"
#include "app/paktool/paktool_check.h"
#include "app/paktool/paktool_options.h"
#include "app/paktool/paktool_text.h"
#include "app/pass/command_line.h"
#include "app/pass/run_setup.h"
#include "app/rules/dupe_history.h"
#include "app/rules/duplicates.h"
#include "app/rules/straddr.h"
#include "app/rules/type_list.h"
#include "app/run/run_context.h"
#include "app/run/strip_kinds.h"
#include "platform/ascii_case.h"
#include "platform/decimal.h"
#include "platform/dry_run_platform.h"
#include "support/ini_text.h"
#include "support/inifile.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash::paktool {

namespace {

struct CheckOptions : PassOptions {
  bool quiet = false;  // -q: the status only
};

// A number as the type lists write one: digits without leading zeros, at most
// 65535.
bool type_number(std::string_view text) {
  if (text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  return decimal::refusing(text, 65535).has_value();
}

// The result is a view into the caller's characters, so it is valid only as long as they are.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// --- The values of the keys -------------------------------------------------

// The problem with a value, or "" when the key takes it.
using ValueTest = std::string (*)(std::string_view value);

std::string whole_number(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return "";
  if (value.front() == '-' || value.front() == '+') value.remove_prefix(1);
  return decimal::all_digits(value)
             ? ""
             : "is not a whole number: a run reads it as " + std::to_string(atoi_text(std::string(value).c_str()));
}

std::string count_value(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return "";
  return decimal::all_digits(value) ? "" : "is not a number of 0 or more";
}

// dupes=N as a run reads it (dupes_from_text): digits, or the filter is off.
std::string dupes_value(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return "";
  if (!decimal::all_digits(value)) return "is not a number of 0 or more: a run leaves the duplicate filter off";
  if (value.size() > 7 || dupes_from_text(std::string(value)) == kMaxDupes) {
    const std::string_view digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
    if (digits.size() > 7 || (digits.size() == 7 && digits > "1000000")) {
      return "is above " + std::to_string(kMaxDupes) + ": a run remembers " + std::to_string(kMaxDupes) + " messages";
    }
  }
  return "";
}

// Takes digits with at most one point and no sign: "2.14", "2." and ".5" pass, a second point ends
// the test at once, and "." fails for want of a digit.
std::string decimal_number(std::string_view value) {
  value = trimmed(value);
  bool digit = false, point = false;
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return "is not a number such as 2.14";
    }
  }
  return digit || value.empty() ? "" : "is not a number such as 2.14";
}

std::string yes_or_no(std::string_view value) {
  // The value as a run reads it: blanks after the "=" are skipped, and yes()
  // and no() look at its first character only.
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.empty()) return "";
  const char first = ascii::lower(value.front());
  if (first == 'y' || first == 'n' || first == '1' || first == '0' || first == 't' || first == 'f') return "";
  return "is neither yes nor no";
}

// What a run makes of a yes/no key that is neither: clrscr and autobackup
// ask yes(), so they are off; fixwwiv asks no(), so it stays on.
std::string switch_off(std::string_view value) {
  const std::string problem = yes_or_no(value);
  return problem.empty() ? "" : problem + ": a run takes it as no";
}
std::string switch_stays_on(std::string_view value) {
  const std::string problem = yes_or_no(value);
  return problem.empty() ? "" : problem + ": a run leaves it on";
}

std::string strip_kinds(std::string_view value) {
  std::string unknown;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
    const std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != ',') ++i;
    if (i == start) continue;
    const std::string_view word = value.substr(start, i - start);
    bool known = false;
    for (const char* kind : strip_words) known = known || (kind != nullptr && ascii::equal_ignoring_case(word, kind));
    if (!known) unknown += (unknown.empty() ? "'" : ", '") + std::string(word) + "'";
  }
  if (unknown.empty()) return "";
  std::string kinds;
  for (const char* kind : strip_words)
    if (kind != nullptr) kinds += (kinds.empty() ? "" : " ") + ascii::lowered(kind);
  return "names no strip kind in " + unknown + " (the kinds: " + kinds + ")";
}

// The keys that some part of the program reads, and the test of each value
// that has a form. A new key joins here with its test.
struct KnownKey {
  const char* name;
  ValueTest test;     // nullptr: any value
  bool type_list;     // the value is a type list
  bool address_list;  // the value is a list of address patterns
};
const KnownKey kKnownKeys[] = {
    {"networksfile", nullptr, false, false},
    {"version", decimal_number, false, false},
    {"speed", whole_number, false, false},
    {"autobackup", switch_off, false, false},
    {"logfile", nullptr, false, false},
    {"clrscr", switch_off, false, false},
    {"strip", strip_kinds, false, false},
    {"fixwwiv", switch_stays_on, false, false},
    {"goodcolors", nullptr, false, false},
    {"nostrip", nullptr, true, false},
    {"nostripansi", nullptr, true, false},
    {"nostriptag", nullptr, true, false},
    {"nostrippath", nullptr, true, false},
    {"allusers", nullptr, true, false},
    {"gooduser", nullptr, false, true},
    {"outfile", nullptr, false, false},
    {"usertitles.good", nullptr, false, false},
    {"usertitles.evil", nullptr, false, false},
    {"handlertimeout", count_value, false, false},
    {"dupes", dupes_value, false, false},
    {"checkdays", count_value, false, false},
    {"backupkeep", count_value, false, false},
};

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ascii::lower(a[i - 1]) == ascii::lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Returns a name however far away it is, so an unknown key gets a suggestion even when nothing
// resembles it. On a tie the earlier row stays, since only a smaller distance replaces it.
const char* nearest_key(std::string_view key) {
  const char* best = kKnownKeys[0].name;
  std::size_t best_distance = edit_distance(key, best);
  for (const KnownKey& known : kKnownKeys) {
    const std::size_t distance = edit_distance(key, known.name);
    if (distance < best_distance) {
      best = known.name;
      best_distance = distance;
    }
  }
  return best;
}

// --- Networks ---------------------------------------------------------------

bool network_number_known(RunContext& run, std::string_view digits) {
  if (digits.size() > 5) return false;
  const auto number = decimal::refusing(digits, 99999);
  net_networks_rec record;
  return number && GetNetRec(run.network_data, record, static_cast<int>(*number)) == 0;
}

bool network_name_known(RunContext& run, std::string_view name) {
  return run.net_names.GetNum(std::string(name).c_str(), 0) >= 0;
}

// --- Type lists -------------------------------------------------------------

// The problem of one entry of a type list, or "": an entry that no message of
// any type can match on any network that networks.dat holds.
std::string type_entry_problem(RunContext& run, std::string_view entry, bool first) {
  const bool negated = !entry.empty() && entry.front() == '!';
  if (negated) entry.remove_prefix(1);
  if (entry.empty()) return "is empty";
  if (negated && ascii::starts_ignoring_case(entry, "ALL")) {
    // No exception of every type: pakwash reads ALL after the "!" too, and
    // pakwash2 reads ALL only at the very start of the list.
    if (run.dialect == Dialect::Dos) return "holds every type in pakwash, as ALL does: the '!' makes no exception";
    return "holds no type in pakwash2, which reads ALL only at the very start of a list";
  }
  if (ascii::starts_ignoring_case(entry, "ALL")) {
    if (run.dialect == Dialect::Os2 && !first) return "is ALL, which pakwash2 takes only at the start of the list";
    return "";
  }
  std::string_view main = entry.substr(0, entry.find_first_of("/."));
  if (!type_number(main)) return "does not begin with a main type (a number from 0 to 65535 without leading zeros)";
  std::string_view rest = entry.substr(main.size());
  std::string_view minor;
  std::string_view network;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    if (main == "26") {
      // A subtype name may hold a dot itself: the network is what follows
      // the last one, when it names a network.
      const std::size_t dot = rest.rfind('.');
      if (dot != std::string_view::npos &&
          (network_number_known(run, rest.substr(dot + 1)) || network_name_known(run, rest.substr(dot + 1)))) {
        minor = rest.substr(0, dot);
      } else {
        minor = rest;
      }
      if (minor.empty()) return "has no minor type or subtype name after the '/'";
      if (!type_number(minor) && minor.size() > kSubtypeNameMax)
        return "has a subtype name longer than " + std::to_string(kSubtypeNameMax) + " characters";
      return "";
    }
    minor = rest.substr(0, rest.find('.'));
    if (!type_number(minor)) return "has no minor type (a number from 0 to 65535 without leading zeros) after the '/'";
    rest = rest.substr(minor.size());
  }
  if (rest.empty()) return "";
  if (rest.front() != '.') return "has something after its type";
  network = rest.substr(1);
  if (network.empty()) return "has no network after the '.'";
  if (decimal::all_digits(network) ? !network_number_known(run, network) : !network_name_known(run, network))
    return "names network '" + std::string(network) + "', which networks.dat does not hold";
  return "";
}

void check_type_list(RunContext& run, std::string_view list, const Finding& where, std::vector<Finding>& found) {
  list = list.substr(0, std::min(list.size(), kTypeListMax));
  std::size_t i = 0;
  bool first = true;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == ',' || list[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < list.size() && list[i] != ' ' && list[i] != ',' && list[i] != '\t') ++i;
    if (i == start) continue;
    const std::string_view entry = list.substr(start, i - start);
    if (const std::string problem = type_entry_problem(run, entry, first && start == 0); !problem.empty()) {
      Finding f = where;
      f.kind = "type entry";
      // "!ALL" says itself what it holds.
      const bool negated_all =
          entry.size() > 1 && entry[0] == '!' && ascii::starts_ignoring_case(entry.substr(1), "ALL");
      f.message = "the type entry '" + std::string(entry) + "' " + problem + (negated_all ? "" : ": it never matches");
      found.push_back(f);
    }
    first = false;
  }
}

// --- Address patterns -------------------------------------------------------

// The problem of a pattern such as 1@1234, "Joe"@*.WWIVnet or !*@5, or "".
std::string pattern_problem(RunContext& run, std::string_view pattern) {
  pattern = trimmed(pattern);
  std::size_t i = 0;
  if (i < pattern.size() && pattern[i] == '!') ++i;
  if (i < pattern.size() && pattern[i] == '"') {
    const std::size_t close = pattern.find('"', i + 1);
    if (close == std::string_view::npos) return "has a name without its closing '\"'";
    i = close + 1;
    if (i < pattern.size() && pattern[i] == '*') ++i;
  } else {
    const std::size_t start = i;
    while (i < pattern.size() && pattern[i] != '@') ++i;
    const std::string_view user = pattern.substr(start, i - start);
    if (user != "*" && !(user.size() <= 5 && decimal::refusing(user, 65535)))
      return "has no user: a number, \"name\" or * before the '@'";
  }
  if (i >= pattern.size() || pattern[i] != '@') return "has no '@' after its user";
  ++i;
  const std::size_t system_start = i;
  while (i < pattern.size() && pattern[i] != '.' && pattern[i] != ':') ++i;
  const std::string_view system = pattern.substr(system_start, i - system_start);
  if (system != "*" && !(system.size() <= 5 && decimal::refusing(system, 65535)))
    return "has no system: a number from 0 to 65535 or * after the '@'";
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    const std::size_t network_start = i;
    while (i < pattern.size() && pattern[i] != ':') ++i;
    const std::string_view network = trimmed(pattern.substr(network_start, i - network_start));
    if (network.empty()) return "has no network after the '.'";
    if (network != "*" &&
        (decimal::all_digits(network) ? !network_number_known(run, network) : !network_name_known(run, network)))
      return "names network '" + std::string(network) + "', which networks.dat does not hold";
  }
  return "";
}

void check_address_list(RunContext& run, std::string_view list, const Finding& where, std::vector<Finding>& found) {
  for_each_user_list_entry(list, [&](std::string_view entry) {
    if (const std::string problem = pattern_problem(run, entry); !problem.empty()) {
      Finding f = where;
      f.kind = "address";
      f.message = "the pattern '" + std::string(entry) + "' " + problem;
      found.push_back(f);
    }
  });
}

// --- Handler lines ----------------------------------------------------------

void check_handler_line(std::string_view line, const Finding& where, Platform& real, std::vector<Finding>& found) {
  Finding f = where;
  f.kind = "handler line";
  const std::string prefix = ascii::lowered(line.substr(0, 7));
  if (line.size() < 8 || line[7] != '"') {
    f.message = "no '\"' right after '" + prefix + "': a run never matches it";
    found.push_back(f);
    return;
  }
  const auto parsed = handlers::parse_handler_line(line);
  if (!parsed) {
    const std::string_view after = line.substr(8);
    const std::size_t close = after.find('"');
    const std::size_t match_end =
        std::min({close == std::string_view::npos ? after.size() : close, after.size(), handlers::kMatchTextMax});
    const std::size_t equals = after.find('=', match_end);
    f.message = equals == std::string_view::npos ? "no '=' after the match text: a run skips it"
                                                 : "no command after the '=': a run skips it";
    found.push_back(f);
    return;
  }
  if (const std::string problem = handler_program_problem(real, parsed->words.front()); !problem.empty()) {
    f.kind = "handler program";
    f.message = problem;
    found.push_back(f);
  }
}

// --- The section ------------------------------------------------------------

// The lines of the section as IniFile stores them, each with its line number.
std::vector<SectionLine> section_lines(const std::string& content, const std::string& section) {
  std::vector<SectionLine> result;
  const std::vector<ini::TextLine> lines = ini::split_lines(content);
  const std::size_t header = ini::find_header(lines, section);
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const ini::TextLine& line = lines[i];
    if (!line.text.empty() && line.text.front() == '[') break;
    if (!line.text.empty() && line.text.front() == ';') continue;
    bool first = true;
    for (const ini::Piece& piece : ini::split_pieces(line)) {
      const bool continued = !first;
      first = false;
      if (piece.text.size() + (piece.has_end ? 1 : 0) < 2) continue;
      if (!piece.text.empty() && piece.text.front() == ';') continue;
      result.push_back({i + 1, std::string(piece.text), continued, true});
    }
  }
  // A run holds the first lines of the section only.
  std::size_t held = 0;
  for (SectionLine& line : result) line.held = held++ < static_cast<std::size_t>(IniFile::kMaxLines);
  return result;
}

// A TEXT line, the count-th of the section: past the run's table, or its
// type list.
void check_text_line(RunContext& run, std::string_view text, int count, const Finding& where,
                     std::vector<Finding>& found) {
  if (count > kSwearWordMax) {
    Finding f = where;
    f.kind = "TEXT line";
    f.message = "TEXT line " + std::to_string(count) + ": a run reads only the first " + std::to_string(kSwearWordMax);
    found.push_back(f);
    return;
  }
  const std::size_t close = text.find('"', 6);
  const std::size_t equals = close == std::string_view::npos ? close : text.find('=', close);
  if (equals != std::string_view::npos) check_type_list(run, text.substr(equals + 1), where, found);
}

// The key as the run knows it, whatever its case, or null.
const KnownKey* known_key(std::string_view key) {
  const KnownKey* known = nullptr;
  for (const KnownKey& k : kKnownKeys) {
    if (ascii::equal_ignoring_case(key, k.name)) known = &k;
  }
  return known;
}

// What is wrong with a key no part of pakwash reads.
Finding unknown_key(std::string_view key, const Finding& where) {
  Finding f = where;
  if (ascii::starts_ignoring_case(key, "text.")) {
    f.kind = "TEXT line";
    f.message = "no '\"' right after 'TEXT.': a run never reads it as a TEXT line";
    return f;
  }
  f.kind = "unknown key";
  f.suggestion = nearest_key(key);
  f.message = "no part of pakwash reads the key '" + std::string(key) + "'; did you mean '" + f.suggestion + "'?";
  return f;
}

std::vector<Finding> check_section(RunContext& run, const std::vector<SectionLine>& lines, Platform& real) {
  std::vector<Finding> found;
  std::vector<std::pair<std::string, std::size_t>> seen;  // known keys, where first
  int text_lines = 0;
  for (const SectionLine& line : lines) {
    // The setup's checks speak of a long line's rest and of the lines past
    // those a run holds; as lines of their own they say nothing more.
    if (line.continued || !line.held) continue;
    Finding where;
    where.line = line.number;
    where.text = line.text;
    const std::string_view text = line.text;

    if (handlers::line_kind(text) != handlers::LineKind::None) {
      check_handler_line(text, where, real, found);
      continue;
    }
    if (ascii::starts_ignoring_case(text, "text.\"")) {
      check_text_line(run, text, ++text_lines, where, found);
      continue;
    }
    const std::size_t equals = text.find('=');
    const std::string_view key = ini::key_of(text, text.size());
    if (equals == std::string_view::npos) {
      Finding f = where;
      f.kind = "no value";
      f.message = "no '=': no part of pakwash reads this line";
      found.push_back(f);
      continue;
    }
    const std::string_view value = text.substr(equals + 1);
    if (key.find('@') != std::string_view::npos) {
      if (const std::string problem = pattern_problem(run, key); !problem.empty()) {
        Finding f = where;
        f.kind = "address";
        f.message = "the pattern '" + std::string(trimmed(key)) + "' " + problem;
        found.push_back(f);
      }
      check_type_list(run, value, where, found);
      continue;
    }
    const KnownKey* known = known_key(key);
    if (known == nullptr) {
      found.push_back(unknown_key(key, where));
      continue;
    }
    const auto earlier = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == known->name; });
    if (earlier != seen.end()) {
      Finding f = where;
      f.kind = "repeated key";
      f.message = "'" + std::string(known->name) + "' is set on line " + std::to_string(earlier->second) +
                  " already: a run reads only that one";
      found.push_back(f);
      continue;
    }
    seen.emplace_back(known->name, line.number);
    if (known->test != nullptr) {
      if (const std::string problem = known->test(value); !problem.empty()) {
        Finding f = where;
        f.kind = "bad value";
        f.message = "the value of '" + std::string(known->name) + "' " + problem;
        found.push_back(f);
      }
    }
    if (known->type_list) check_type_list(run, value, where, found);
    if (known->address_list) check_address_list(run, value, where, found);
  }
  return found;
}

// What the default lines of a new section do, in a word.
std::string default_wash() {
  std::string entries;
  for (const char* const* line = default_lines; *line != nullptr; ++line) {
    if (**line != ';' && std::string_view(*line).rfind("version=", 0) != 0) {
      entries += (entries.empty() ? "" : ", ") + std::string(*line);
    }
  }
  return entries;
}

// The findings, one to a line, and the summary (plain text only).
void out_of_profile(Platform& platform, const CheckOptions& options, const std::string& file,
                    const std::string& section, const std::vector<Finding>& found) {
  if (options.quiet) return;
  Output out(platform);
  for (const Finding& f : found) {
    if (options.json) {
      JsonObject object;
      object.add("file", file).add("line", static_cast<std::uint64_t>(f.line)).add("text", f.text).add("kind", f.kind);
      object.add("message", f.message);
      if (!f.suggestion.empty()) object.add("suggestion", f.suggestion);
      out.line(object.text());
    } else {
      std::string text = file + ":";
      if (f.line != 0) text += std::to_string(f.line) + ": " + readable(f.text) + ":";
      out.line(text + " " + f.message);
    }
  }
  if (!options.json) {
    out.line(found.empty() ? "[" + section + "] of " + file + ": nothing found"
                           : "[" + section + "] of " + file + ": " + std::to_string(found.size()) +
                                 (found.size() == 1 ? " problem" : " problems"));
  }
}

// The lines of the section as the real file holds them; a file or section
// that is not there is a finding, and gives no lines.
std::vector<SectionLine> lines_on_disk(Platform& platform, const std::string& file, const std::string& section,
                                       std::vector<Finding>& found) {
  auto real_content = platform.files().read_all(file);
  if (!real_content.ok()) {
    Finding f;
    f.kind = "section";
    f.message = "no " + file + ": a run would create it with the section [" + section +
                "] and its default lines, and wash with them";
    found.push_back(f);
    return {};
  }
  const std::vector<ini::TextLine> text_lines = ini::split_lines(real_content.value);
  if (ini::find_header(text_lines, section) == text_lines.size()) {
    Finding f;
    f.kind = "section";
    f.message = "no section [" + section + "] in " + file +
                ": a run would add it with the default lines and wash with them (" + default_wash() + ")";
    found.push_back(f);
    return {};
  }
  return section_lines(real_content.value, section);
}

int run_check(const CheckOptions& options, Platform& platform) {
  std::vector<const char*> argv = {"pakwash"};
  for (const std::string& arg : options.pass_args) argv.push_back(arg.c_str());
  const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
  if (!line.warnings.empty()) platform.write_stderr(line.warnings);
  if (line.usage || line.help || line.version || !line.bad_option.empty()) {
    return bad_usage(
        platform, "check",
        line.bad_option.empty() ? "check takes the options of a run" : "unknown option '" + line.bad_option + "'");
  }

  // The run's start-up on a dry run: wwiv.ini is found as a run finds it,
  // and a missing section is created on the dry run's files only.
  DryRunPlatform dry(platform);
  RunContext run(dry, options.dialect);
  std::vector<Finding> found;
  std::vector<SectionLine> lines;
  std::string file;
  std::string section;
  try {
    const RunSetup setup = set_up_run(run, line);
    section = setup.section;
    file = run.ini.filepath();
    if (setup.profile_refused) {
      // What stands at the name is no file a run reads (a directory, a
      // FIFO): the run ends at once.
      Finding f;
      f.kind = "section";
      f.message = run.ini.open_error().reason() + ": a run refuses it and ends with status 1";
      out_of_profile(platform, options, file, section, {f});
      return kExitNothing;
    }
    lines = lines_on_disk(platform, file, section, found);
  } catch (const ProgramExit&) {
    complain(platform, "check: the profile could not be read");
    return kExitBadInput;
  }
  std::vector<Finding> more = check_section(run, lines, platform);
  found.insert(found.end(), more.begin(), more.end());
  // What the run makes of the setup as a whole: the strip settings as it
  // parses them first.
  parse_stripline(run);
  std::vector<Finding> setup = check_setup(run, lines, line.packet_name, run.stripstuf != 0);
  found.insert(found.end(), setup.begin(), setup.end());
  std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  if (!dry.out.empty() && !options.quiet) platform.write_stderr(dry.out);  // the notices on the network data

  out_of_profile(platform, options, file, section, found);
  return found.empty() ? kExitDone : kExitNothing;
}

}  // namespace

int check(const std::vector<std::string>& args, Platform& platform) {
  static constexpr OptionRule kOptions[] = {kPassOptions[0], kPassOptions[1], {"--quiet", false}};
  ReadOptions read;
  CheckOptions options;
  std::string error = read_options("check", args, kOptions, true, read);
  // -q, as visudo -cq: the status says it all. A run's own -q would only
  // quiet a run that check never makes.
  options.quiet = read.has("--quiet");
  std::erase_if(read.operands, [&](const std::string& arg) {
    const bool quiet = arg == "-q" || arg == "-Q";
    options.quiet = options.quiet || quiet;
    return quiet;
  });
  if (error.empty()) error = pass_options_of(read, options);
  if (!error.empty()) return bad_usage(platform, "check", error);
  return run_check(options, platform);
}

}  // namespace pakwash::paktool
