/*
 * Turns the command line into one call of a subcommand and builds the usage texts from the same
 * table that drives the dispatch. paktool_main looks the first argument up in that table and hands
 * the remaining ones to the function found there, whose result becomes the exit status. Only when
 * the table has no such name are help and version tried, and what is left ends in bad_usage. Help
 * that was asked for goes to standard output with status 0; usage after an error goes to standard
 * error with status 2.
 */
#include "app/paktool/paktool.h"

#include "app/paktool/paktool_text.h"
#include "app/run/program_version.h"
#include "platform/decimal.h"

#include <algorithm>

namespace pakwash::paktool {

namespace {

// What each subcommand does: its usage line, written here once for the whole
// usage text, its own --help and its usage errors.
struct Subcommand {
  const char* name;
  const char* usage;  // after "paktool "
  const char* text;
  // Gets the arguments without the program and subcommand names; paktool_main returns its result
  // unchanged.
  int (*run)(const std::vector<std::string>&, Platform&);
};
// The order here is the order in the usage text. The texts are joined without separators, so each
// must end with a newline.
const Subcommand kSubcommands[] = {
    {"dump", "dump [--json] [--ids] [--body N] FILE",
     "dump     lists the records of a packet or a check file; --body N shows the\n"
     "         body of record N with its control characters made visible; --ids\n"
     "         adds each text record's identity, as the duplicate filter sees it\n",
     dump},
    {"explain", "explain [--json] [--dialect dos|os2] [--record N[-M],...] [pakwash options] [PACKET]",
     "explain  runs the pass pakwash would run (same options, profile section,\n"
     "         network) on a copy that is never written, and says for every record\n"
     "         (or those --record names) what becomes of it and which profile line\n"
     "         decides it\n",
     explain},
    {"restore", "restore [--json] [--keep] [--undelete --type MAIN] CHECKFILE N[-M]... --to PACKET",
     "restore  appends records N... of a check file (N, a range N-M, a list\n"
     "         N,M) to a packet, unchanged, and takes them out of the check file\n"
     "         (--keep leaves it as it is) and their identities out of the history\n"
     "         of duplicates beside the packet; --undelete --type MAIN gives a\n"
     "         record that carries the deleted mark the main type MAIN\n",
     restore},
    {"check", "check [--json] [-q] [--dialect dos|os2] [pakwash options]",
     "check    reads the setup as a run would (same -p, .N, WWIV_NET, directory)\n"
     "         and reports, with line numbers, what a run passes over or does\n"
     "         otherwise than the profile says: unknown keys, values of the wrong\n"
     "         form, patterns and type entries that never match, limits, handler\n"
     "         programs a run can't start, files it can't open; -q: the status\n"
     "         only; it writes nothing\n",
     check},
    {"prune", "prune [--json] [--dry-run] [--older-than DAYS] [--keep-size SIZE] [--keep N] CHECKFILE",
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

// The match is exact, case included. The pointer leads into the static table, so it stays valid;
// an unknown or empty name gives null.
const Subcommand* subcommand_named(std::string_view name) {
  for (const Subcommand& sub : kSubcommands) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

std::string usage_text() {
  std::string text;
  for (const Subcommand& sub : kSubcommands) {
    // The text is empty only for the first entry, which gets the "Usage:" label; later ones get
    // nine blanks, the label's width, so the commands line up.
    text += std::string(text.empty() ? "Usage:   " : "         ") + "paktool " + sub.usage + "\n";
  }
  text += "         paktool help [SUBCOMMAND]\n         paktool --version\n\n";
  for (const Subcommand& sub : kSubcommands) text += sub.text;
  return text + kUsageEnd;
}

std::string usage_of(const Subcommand& sub) {
  return std::string("Usage:   paktool ") + sub.usage + "\n\n" + sub.text + kUsageEnd;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t most) {
  // The largest 64-bit number has 20 digits. The length counts leading zeros too, so a 5 written
  // with twenty zeros before it is refused.
  if (text.size() > 20) return std::nullopt;
  return decimal::refusing(text, most);
}

// Only lower case is taken: "DOS" gives nothing.
std::optional<Dialect> dialect_named(std::string_view name) {
  if (name == "dos") return Dialect::Dos;
  if (name == "os2") return Dialect::Os2;
  return std::nullopt;
}

int bad_usage(Platform& platform, std::string_view subcommand, std::string_view reason) {
  if (!reason.empty()) complain(platform, reason);
  // A name outside the table gives null just as "" does, so both print the whole usage.
  const Subcommand* sub = subcommand_named(subcommand);
  platform.write_stderr(sub != nullptr ? usage_of(*sub) : usage_text());
  return kExitBadInput;
}

int paktool_main(int argc, const char* const* argv, Platform& platform) {
  std::vector<std::string> args;
  // Starts at 2, past the program's name and the command; with a smaller argc the list stays
  // empty.
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string command = argc > 1 ? argv[1] : "";
  if (const Subcommand* sub = subcommand_named(command)) {
    // --help anywhere among its arguments: the subcommand's own usage, and
    // nothing is done.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
      platform.write_stdout(usage_of(*sub));
      return kExitDone;
    }
    return sub->run(args, platform);
  }
  if (command == "help" || command == "--help" || command == "-h") {
    if (args.empty()) {
      platform.write_stdout(usage_text());
      return kExitDone;
    }
    // The list can't be empty here, so front() is valid. "help dump" prints one usage, while "help
    // dump check" fails the size test and ends with status 2.
    if (const Subcommand* sub = subcommand_named(args.front()); sub != nullptr && args.size() == 1) {
      platform.write_stdout(usage_of(*sub));
      return kExitDone;
    }
    return bad_usage(platform, "", "help takes the name of one subcommand, not '" + args.front() + "'");
  }
  if (command == "--version" || command == "-V") {
    platform.write_stdout(std::string("paktool (") + longversion() + ")\n");
    return kExitDone;
  }
  // With no command at all the reason is empty, so the usage appears without a complaint before
  // it, still with status 2.
  return bad_usage(platform, "", command.empty() ? "" : "unknown command '" + command + "'");
}

}  // namespace pakwash::paktool
