// How paktool's subcommands read their arguments: one reader for every
// subcommand, which names its options (flags, and options that take a value
// as "--name VALUE" or "--name=VALUE"); everything else is an operand. And
// the record numbers that dump, explain and restore take: numbers from 1,
// ranges ("1-5") and lists ("1-5,8").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/dialect.h"

namespace pakwash::paktool {

struct OptionRule {
  const char* name;  // "--json"
  bool takes_value;  // "--body N"
};

struct ReadOptions {
  // The options given, in order, with their values ("" for a flag).
  std::vector<std::pair<std::string, std::string>> given;
  std::vector<std::string> operands;

  bool has(std::string_view name) const;
  // Every value given to the option, in order.
  std::vector<std::string> values(std::string_view name) const;
  // The last value given, when the option was given.
  std::optional<std::string> last(std::string_view name) const;
};

// Reads the arguments of `subcommand` by `rules`. An unknown "--" option is an error, and so is an
// unknown single-dash one unless `dash_operands` (explain and check pass
// them on to the pass as pakwash's own options); "-" alone is an operand, and
// after "--" every argument is. The error text, or "" when the arguments
// read.
std::string read_options(std::string_view subcommand, const std::vector<std::string>& args,
                         std::span<const OptionRule> rules, bool dash_operands, ReadOptions& read);

// What explain and check take alike: --json, --dialect dos|os2, and the
// options of a run (.N, -pN, -fNAME, a bare packet name), passed on as given.
struct PassOptions {
  bool json = false;
  Dialect dialect = Dialect::Dos;
  std::vector<std::string> pass_args;
};
inline constexpr OptionRule kPassOptions[] = {{"--json", false}, {"--dialect", true}};
// From what read_options read with kPassOptions among its rules; the
// error text, or "".
std::string pass_options_of(const ReadOptions& read, PassOptions& options);

// Record numbers as sorted ranges that do not overlap, from 1.
class RecordNumbers {
 public:
  // Adds "N", "N-M" (N <= M) or a comma-separated list of them; the error
  // text, or "" when it read.
  std::string add(std::string_view text);
  bool empty() const { return ranges_.empty(); }
  bool contains(std::uint64_t n) const;
  // The ranges, first to last, each [first, last].
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges() const { return ranges_; }

 private:
  void insert(std::uint64_t first, std::uint64_t last);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

}  // namespace pakwash::paktool
