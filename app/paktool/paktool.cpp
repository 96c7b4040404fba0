#include "app/paktool/paktool.h"

#include "app/paktool/paktool_text.h"
#include "platform/decimal.h"

#include <algorithm>

namespace pakwash::paktool {

namespace {

constexpr const char* kUsageLines =
    "Usage:   paktool dump [--json] [--ids] [--body N] FILE\n"
    "         paktool explain [--json] [--dialect dos|os2] [pakwash options] [PACKET]\n"
    "         paktool restore [--json] [--keep] [--undelete --type MAIN] CHECKFILE N... --to PACKET\n"
    "         paktool check [--json] [--dialect dos|os2] [pakwash options]\n"
    "         paktool prune [--json] [--dry-run] [--older-than DAYS] [--keep-size SIZE] [--keep N] CHECKFILE\n";

// What each subcommand does, for the whole usage text and its own --help.
struct Subcommand {
  const char* name;
  const char* usage;
  const char* text;
  int (*run)(const std::vector<std::string>&, Platform&);
};
const Subcommand kSubcommands[] = {
    {"dump", "Usage:   paktool dump [--json] [--ids] [--body N] FILE\n",
     "dump     lists the records of a packet or a check file; --body N shows the\n"
     "         body of record N with its control characters made visible; --ids\n"
     "         adds each text record's identity, as the duplicate filter sees it\n",
     dump},
    {"explain", "Usage:   paktool explain [--json] [--dialect dos|os2] [pakwash options] [PACKET]\n",
     "explain  runs the pass pakwash would run (same options, profile section,\n"
     "         network) on a copy that is never written, and says for every record\n"
     "         what becomes of it and which profile line decides it\n",
     explain},
    {"restore", "Usage:   paktool restore [--json] [--keep] [--undelete --type MAIN] CHECKFILE N... --to PACKET\n",
     "restore  appends records N... of a check file to a packet, unchanged, and\n"
     "         takes them out of the check file (--keep leaves it as it is) and\n"
     "         their identities out of the history of duplicates beside the packet;\n"
     "         --undelete --type MAIN gives a record that carries the deleted mark\n"
     "         the main type MAIN\n",
     restore},
    {"check", "Usage:   paktool check [--json] [--dialect dos|os2] [pakwash options]\n",
     "check    reads the profile section as a run would (same -p, .N, WWIV_NET)\n"
     "         and reports, with line numbers, what a run passes over: unknown\n"
     "         keys, address patterns that don't parse, type entries that never\n"
     "         match, TEXT lines beyond the 24th, handler lines a run skips,\n"
     "         handler programs not on PATH; it writes nothing\n",
     check},
    {"prune",
     "Usage:   paktool prune [--json] [--dry-run] [--older-than DAYS] [--keep-size SIZE] [--keep N] CHECKFILE\n",
     "prune    takes copies out of a check file: those older than DAYS days (by\n"
     "         the message's own date), and all but the newest that fit in SIZE\n"
     "         bytes (K, M, G) or the newest N; says what went, --dry-run only\n"
     "         says it; under the file's lock, so runs may append meanwhile\n",
     prune},
};

constexpr const char* kUsageEnd =
    "\n"
    "--json   one JSON object per record and line\n"
    "--help   after a subcommand: its own usage\n"
    "Exit status: 0 done, 1 nothing found (check: something found), 2 bad input or not done.\n";

std::string usage_text() {
  std::string text = kUsageLines;
  text += "\n";
  for (const Subcommand& sub : kSubcommands) text += sub.text;
  return text + kUsageEnd;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t most) {
  if (text.size() > 20) return std::nullopt;
  return decimal::refusing(text, most);
}

std::optional<Dialect> dialect_named(std::string_view name) {
  if (name == "dos") return Dialect::Dos;
  if (name == "os2") return Dialect::Os2;
  return std::nullopt;
}

int bad_usage(Platform& platform, std::string_view reason) {
  if (!reason.empty()) complain(platform, reason);
  platform.write_stderr(usage_text());
  return kExitBadInput;
}

int paktool_main(int argc, const char* const* argv, Platform& platform) {
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string command = argc > 1 ? argv[1] : "";
  for (const Subcommand& sub : kSubcommands) {
    if (command != sub.name) continue;
    // --help anywhere among its arguments: the subcommand's own usage, and
    // nothing is done.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
      platform.write_stdout(std::string(sub.usage) + "\n" + sub.text + kUsageEnd);
      return kExitDone;
    }
    return sub.run(args, platform);
  }
  if (command == "help" || command == "--help" || command == "-h") {
    platform.write_stdout(usage_text());
    return kExitDone;
  }
  return bad_usage(platform, command.empty() ? "" : "unknown command '" + command + "'");
}

}  // namespace pakwash::paktool
