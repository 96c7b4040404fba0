#include "app/paktool/paktool.h"

#include "app/paktool/paktool_text.h"

namespace pakwash::paktool {

namespace {

constexpr const char* kUsage =
    "Usage:   paktool dump [--json] [--ids] [--body N] FILE\n"
    "         paktool explain [--json] [--dialect dos|os2] [pakwash options] [PACKET]\n"
    "         paktool restore [--json] [--keep] [--undelete --type MAIN] CHECKFILE N... --to PACKET\n"
    "\n"
    "dump     lists the records of a packet or a check file; --body N shows the\n"
    "         body of record N with its control characters made visible\n"
    "explain  runs the pass pakwash would run (same options, profile section,\n"
    "         network) on a copy that is never written, and says for every record\n"
    "         what becomes of it and which profile line decides it\n"
    "restore  appends records N... of a check file to a packet, unchanged, and\n"
    "         takes them out of the check file (--keep leaves it as it is);\n"
    "         --undelete --type MAIN gives a record that carries the deleted mark\n"
    "         the main type MAIN\n"
    "\n"
    "--json   one JSON object per record and line\n"
    "Exit status: 0 done, 1 nothing found, 2 bad input or not done.\n";

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t most) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int bad_usage(Platform& platform, std::string_view reason) {
  if (!reason.empty()) complain(platform, reason);
  platform.write_stderr(kUsage);
  return kExitBadInput;
}

int paktool_main(int argc, const char* const* argv, Platform& platform) {
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "dump") return dump(args, platform);
  if (command == "explain") return explain(args, platform);
  if (command == "restore") return restore(args, platform);
  if (command == "help" || command == "--help" || command == "-h") {
    platform.write_stdout(kUsage);
    return kExitDone;
  }
  return bad_usage(platform, command.empty() ? "" : "unknown command '" + command + "'");
}

}  // namespace pakwash::paktool
