/*
 * Sorts a subcommand's arguments into options and operands, and turns record-number text into
 * ranges. read_options comes first and fills a ReadOptions; has, values and last then search its
 * list by name, so an option that was not given yields false, an empty list or no value.
 * pass_options_of works on the same filled ReadOptions and hands its operands on. RecordNumbers
 * stands apart: add parses text, insert keeps the ranges in order, and contains tests against
 * them. Errors are returned as text for the caller to print.
 */
#include "app/paktool/paktool_options.h"

#include <algorithm>

#include "app/paktool/paktool.h"

namespace pakwash::paktool {

bool ReadOptions::has(std::string_view name) const {
  return std::any_of(given.begin(), given.end(), [&](const auto& option) { return option.first == name; });
}

std::vector<std::string> ReadOptions::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& option : given) {
    if (option.first == name) found.push_back(option.second);
  }
  return found;
}

std::optional<std::string> ReadOptions::last(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& option : given) {
    if (option.first == name) found = option.second;
  }
  return found;
}

std::string read_options(std::string_view subcommand, const std::vector<std::string>& args,
                         std::span<const OptionRule> rules, bool dash_operands, ReadOptions& read) {
  const std::string for_it = " for " + std::string(subcommand);
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are shorter than two characters, so both land here, and
    // arg[1] below can be read without a further check.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      read.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg[1] != '-') {
      if (!dash_operands) return "unknown option '" + arg + "'" + for_it;
      read.operands.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without a '=', equals is npos and substr takes the whole argument. "--keep=5" gives the name
    // "--keep" and later the value "5"; "--keep=" gives an empty value and still counts as given.
    const std::string name = arg.substr(0, equals);
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule& s) { return name == s.name; });
    if (rule == rules.end()) return "unknown option '" + arg + "'" + for_it;
    if (!rule->takes_value) {
      if (equals != std::string::npos) return name + " takes no value";
      read.given.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      read.given.emplace_back(name, arg.substr(equals + 1));
    } else {
      if (i + 1 == args.size()) return name + " needs a value";
      // The next argument is taken whatever it looks like: "--to --json" gives --to the value
      // "--json". The increment keeps the loop from reading it a second time.
      read.given.emplace_back(name, args[++i]);
    }
  }
  return "";
}

std::string pass_options_of(const ReadOptions& read, PassOptions& options) {
  options.json = read.has("--json");
  if (const auto name = read.last("--dialect")) {
    const std::optional<Dialect> named = dialect_named(*name);
    if (!named) return "--dialect is dos or os2, not '" + *name + "'";
    options.dialect = *named;
  }
  for (const std::string& arg : read.operands) {
    // The requests that end a run before it reads anything have no place
    // here: the subcommand has its own --help.
    const char letter = arg.size() >= 2 && arg[0] == '-' ? static_cast<char>(arg[1] | 0x20) : '\0';
    // The 0x20 bit folds capitals to small letters and leaves '?' unchanged. Only the character
    // after the dash is looked at, so "-Help" is refused like "-h".
    if (letter == '?' || letter == 'h' || letter == 'v') return "'" + arg + "' is no option of a run";
  }
  options.pass_args = read.operands;
  return "";
}

std::string RecordNumbers::add(std::string_view text) {
  const std::string given(text);
  if (text.empty()) return "no record number in ''";
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // The loop would end quietly after a trailing comma, so it is caught here. Items before the
    // faulty one are already in: "1,2," fails with 1 added.
    if (comma != std::string_view::npos && text.empty()) return "'" + given + "' ends with a ','";
    const std::size_t dash = item.find('-');
    const auto first = parse_number(item.substr(0, dash), UINT32_MAX);
    // A single number N becomes the range N to N.
    const auto last = dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1), UINT32_MAX);
    if (!first || !last || *first == 0) {
      return "record numbers count from 1, as N or N-M, not '" + std::string(item) + "'";
    }
    if (*last < *first) return "the range '" + std::string(item) + "' ends before it begins";
    insert(*first, *last);
  }
  return "";
}

void RecordNumbers::insert(std::uint64_t first, std::uint64_t last) {
  ranges_.emplace_back(first, last);
  // Sorting by first number lets one pass merge everything. With 1-5 and 8-8 held, adding 6-7
  // gives 1-8, because ranges that merely touch are joined too. The ends come from add and fit 32
  // bits, so second + 1 can't wrap.
  std::sort(ranges_.begin(), ranges_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : ranges_) {
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      // The larger end is kept because a range may lie inside the one before it: 2-3 after 1-9
      // leaves 1-9.
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  ranges_ = std::move(merged);
}

bool RecordNumbers::contains(std::uint64_t n) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [n](const auto& r) { return r.first <= n && n <= r.second; });
}

}  // namespace pakwash::paktool
