// paktool prune: takes the old copies out of a check file, by the message's
// own date (--older-than DAYS), or all but the newest that fit in a size
// (--keep-size SIZE) or a count (--keep N), and says what went. The check
// file's lock, the new file and its rename are check_prune's: runs of other
// networks may append to the same file meanwhile, and no copy is lost.
#include <ctime>

#include "app/paktool/paktool.h"
#include "app/paktool/paktool_options.h"
#include "app/paktool/paktool_records.h"
#include "app/paktool/paktool_text.h"
#include "app/rules/check_prune.h"
#include "support/netmisc.h"

namespace pakwash::paktool {

namespace {

// What prune hands to run_prune once the arguments have passed its checks: by then a check file is
// named and at least one limit is set.
struct PruneOptions {
  bool json = false;
  bool dry_run = false;
  PruneLimits limits;
  std::string check_file;
};

// A size in bytes, with K, M or G (1024, 1024², 1024³) after the digits.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1ull << 10;
        break;
      case 'm':
      case 'M':
        unit = 1ull << 20;
        break;
      case 'g':
      case 'G':
        unit = 1ull << 30;
        break;
    }
    // The letter goes before the digits are parsed. The unit is still 1 when no letter was found,
    // and then the text is left whole.
    if (unit != 1) text.remove_suffix(1);
  }
  // Dividing the largest value by the unit bounds the digits so that the product below can't
  // overflow. "10K" gives 10 * 1024 = 10240; with K the largest number accepted is 2^54 - 1.
  const auto number = parse_number(text, UINT64_MAX / unit);
  if (!number) return std::nullopt;
  return *number * unit;
}

// The message's own date, as UTC.
std::string date_of(std::uint32_t time_stamp) {
  const std::time_t when = static_cast<std::time_t>(time_stamp);
  std::tm parts{};
  // The _r form writes into parts instead of a buffer shared by the whole process. A stamp of
  // 86400 gives "1970-01-02".
  if (::gmtime_r(&when, &parts) == nullptr) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// Each case dereferences the limit that belongs to the copy's reason, so that limit must be set;
// limits has to be the same object the pruning was run with.
std::string why_text(const PrunedCopy& copy, const PruneLimits& limits) {
  switch (copy.reason) {
    case PruneReason::Age:
      return "older than " + std::to_string(*limits.older_than_days) +
             (*limits.older_than_days == 1 ? " day" : " days");
    case PruneReason::Size:
      return "beyond the newest " + std::to_string(*limits.keep_size) + " bytes";
    case PruneReason::Count:
      return "beyond the newest " + std::to_string(*limits.keep_count);
  }
  // Reached only by a reason outside the three cases.
  return "";
}

std::string records_text(std::uint64_t count, std::uint64_t bytes) {
  return std::to_string(count) + (count == 1 ? " record" : " records") + " (" + std::to_string(bytes) + " bytes)";
}

int run_prune(const PruneOptions& options, Platform& platform) {
  Output out(platform);
  // prune_check_file gets this as its callback and reports copies through it. It captures out and
  // options by reference, so it must not outlive this call.
  auto tell = [&](const std::string& path, const PrunedCopy& copy) {
    const net_header_rec& header = copy.header;
    if (options.json) {
      JsonObject object;
      object.add("record", copy.number)
          .add("check_file", path)
          .add("offset", copy.offset)
          .add("size", copy.size)
          .add("main_type", std::uint64_t{header.main_type})
          .add("minor_type", std::uint64_t{header.minor_type})
          .add("type", TypeNames().desctype(header.main_type, header.minor_type))
          .add("from_user", std::uint64_t{header.from_user})
          .add("from_system", std::uint64_t{header.from_system})
          .add("time_stamp", std::uint64_t{header.time_stamp})
          .add("reason", prune_reason_name(copy.reason))
          .add("dry_run", options.dry_run);
      out.line(object.text());
    } else {
      out.line(std::string(options.dry_run ? "would prune #" : "pruned #") + std::to_string(copy.number) + " of " +
               readable(path) + " (" + type_pair(header) + " " +
               TypeNames().desctype(header.main_type, header.minor_type) + " from " +
               address(header.from_user, header.from_system) + ", " + std::to_string(copy.size) + " bytes, of " +
               date_of(header.time_stamp) + "): " + why_text(copy, options.limits));
    }
  };
  // A dry run takes this same call and differs only by the flag, so its report comes from the same
  // code as a real one. The current time is passed in for the age limit.
  const PruneOutcome outcome = prune_check_file(platform.files(), options.check_file, options.limits,
                                                platform.now_seconds(), options.dry_run, tell);
  if (!outcome.failure.empty()) {
    // Lines already told are flushed before the complaint, so that they come out ahead of it. The
    // file is said to be unchanged only when the outcome reports that it was not rewritten.
    out.flush();
    complain(platform, outcome.failure + (outcome.rewritten ? "" : "; " + outcome.path + " is as it was"));
    return kExitBadInput;
  }
  if (options.json) {
    // The summary is the last JSON line, after those of the copies. It has "pruned" and "kept"
    // where theirs have "record", which tells the two kinds apart, and it gives torn_bytes even
    // when that is 0.
    JsonObject summary;
    summary.add("check_file", outcome.path)
        .add("pruned", outcome.pruned)
        .add("pruned_bytes", outcome.pruned_bytes)
        .add("kept", outcome.kept)
        .add("kept_bytes", outcome.kept_bytes)
        .add("torn_bytes", outcome.torn_bytes)
        .add("dry_run", options.dry_run);
    out.line(summary.text());
    return kExitDone;
  }
  if (outcome.torn_bytes != 0) {
    out.line(readable(outcome.path) + ": a torn copy of " + std::to_string(outcome.torn_bytes) + " bytes " +
             (options.dry_run ? "would be cut off" : "cut off") + " its end (its message is still in its packet)");
  }
  out.line(readable(outcome.path) + ": " + records_text(outcome.pruned, outcome.pruned_bytes) +
           (options.dry_run ? " would be pruned, " : " pruned, ") + records_text(outcome.kept, outcome.kept_bytes) +
           " left" + (options.dry_run ? "; nothing was written (--dry-run)" : ""));
  return kExitDone;
}

}  // namespace

// All arguments are checked before run_prune is called, so a usage error leaves the check file
// untouched. The three limits may be given together, and a limit given twice takes its last value.
int prune(const std::vector<std::string>& args, Platform& platform) {
  static constexpr OptionRule kOptions[] = {
      {"--json", false}, {"--dry-run", false}, {"--older-than", true}, {"--keep-size", true}, {"--keep", true}};
  ReadOptions read;
  // With dash operands off, a single-dash argument such as "-n" is an error; a check file whose
  // name begins with a dash has to follow "--".
  if (const std::string error = read_options("prune", args, kOptions, false, read); !error.empty()) {
    return bad_usage(platform, "prune", error);
  }
  PruneOptions options;
  options.json = read.has("--json");
  options.dry_run = read.has("--dry-run");
  if (const auto size = read.last("--keep-size")) {
    options.limits.keep_size = parse_size(*size);
    // A failed parse leaves the limit empty, exactly as if the option had not been given. Without
    // this test a mistyped size would be dropped silently whenever another limit was present.
    if (!options.limits.keep_size) {
      return bad_usage(platform, "prune",
                       "--keep-size needs a size in bytes (K, M or G after it for 1024s), not '" + *size + "'");
    }
  }
  if (const auto count = read.last("--keep")) {
    options.limits.keep_count = parse_number(*count, UINT64_MAX);
    if (!options.limits.keep_count) return bad_usage(platform, "prune", "--keep needs a number, not '" + *count + "'");
  }
  if (const auto days = read.last("--older-than")) {
    // Days up to a million years: far past any time_stamp.
    options.limits.older_than_days = parse_number(*days, 365000000);
    if (!options.limits.older_than_days) {
      return bad_usage(platform, "prune", "--older-than needs a number of days, not '" + *days + "'");
    }
  }
  if (read.operands.empty()) return bad_usage(platform, "prune", "prune needs a check file");
  // A second operand is refused, not ignored, so that nobody takes a further file for pruned.
  if (read.operands.size() > 1) {
    return bad_usage(platform, "prune", "prune takes one check file, not also '" + read.operands[1] + "'");
  }
  options.check_file = read.operands.front();
  // Without a limit there is no rule for choosing copies, so the run stops before the file is
  // opened.
  if (!options.limits.any()) {
    return bad_usage(platform, "prune", "prune needs --older-than DAYS, --keep-size SIZE or --keep N");
  }
  return run_prune(options, platform);
}

}  // namespace pakwash::paktool
