// paktool explain: the pass that pakwash would run, run for real over a
// platform that writes nothing (DryRunPlatform), with an explanation
// attached; every record is told as the pass is done with it.
//
// The verdicts are the pass's own, since it is the pass that decides them. A
// handler is never started: the platform answers that it declined, so the
// record goes on as it would when no handler takes it, and the explanation
// names each handler line it would be offered to.
#include <map>
#include <memory>
#include <optional>

#include "app/paktool/paktool.h"
#include "app/paktool/paktool_options.h"
#include "app/paktool/paktool_records.h"
#include "app/paktool/paktool_text.h"
#include "app/pass/driver.h"
#include "app/rules/explanation.h"
#include "app/rules/user_titles.h"
#include "app/run/strip_kinds.h"
#include "platform/dry_run_platform.h"
#include "support/netmisc.h"

namespace pakwash::paktool {

namespace {

// The inherited part holds the arguments and the dialect handed to the pass. The record numbers
// stay here: the pass handles the whole packet, and they only choose what is shown and counted.
struct ExplainOptions : PassOptions {
  RecordNumbers records;  // empty: every record
};

// True for both kinds of tail: a fragment too short for a header, and a record that has its header
// but not its whole body.
bool is_tail(const RecordExplanation& r) { return r.tail != RecordExplanation::Tail::None; }

// A tail is tested first, so its fate is not consulted. The four words are also the keys of
// Tally::verdicts and are repeated in tally_line(); a new word has to be added there or it is
// missing from the totals.
const char* verdict_of(const RecordExplanation& r) {
  if (is_tail(r)) return "kept";
  switch (r.fate) {
    case Fate::Kept:
      return "kept";
    case Fate::KeptChanged:
      return "changed";
    case Fate::Deleted:
      return "deleted";
    case Fate::Handled:
      return "handled";
  }
  return "kept";
}

// The type as the type lists see it: a main type 26 message is named by its
// subtype where it has one.
std::string listed_type(const RecordExplanation& r) {
  if (r.header.main_type == 26 && !r.subtype.empty()) return "26/" + r.subtype;
  return type_pair(r.header);
}

// Only A to Z are changed, by arithmetic, so the result does not depend on the locale and other
// bytes pass through as they are.
std::string lower_word(const char* word) {
  std::string text = word;
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Bit n of the mask stands for strip_words[n], and the table's null entry ends the walk. A mask of
// 5 has bits 0 and 2 set and gives the first and third words; bits past the table are ignored.
std::vector<std::string> mask_words(std::uint16_t mask) {
  std::vector<std::string> words;
  for (int bit = 0; strip_words[bit] != nullptr; ++bit) {
    if (mask & (1u << bit)) words.emplace_back(strip_words[bit]);
  }
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

const char* title_verdict(int verdict) {
  return verdict == kTitleKeep ? "kept" : verdict == kTitleCondemns ? "condemns" : "removed";
}

// Covers the two causes found outside the address and allusers rules: a word line that deletes,
// and a user title that condemns. Duplicates are tested separately by the caller.
bool condemned_otherwise(const RecordExplanation& r) {
  for (const WordNote& word : r.words) {
    if (word.deletes) return true;
  }
  return r.title && r.title->verdict == kTitleCondemns;
}

// The profile line that decided the verdict, and the part of it that did,
// when one line did: what protects a sender, or what condemns the record.
std::optional<RuleNote> deciding_rule(const RecordExplanation& r) {
  // The order is the answer when several lines apply: a gooduser line that holds, then the rules,
  // then the first deleting word, then the title. A record condemned only as a duplicate gets
  // nothing, since no profile line decided it.
  if (r.gooduser && r.gooduser->holds) return *r.gooduser;
  // An address line that holds is named before allusers. allusers is read without a test, which
  // relies on rules_condemn() being true only when one of the two is present and holds.
  if (r.rules_condemn()) return r.address && r.address->holds ? *r.address : *r.allusers;
  for (const WordNote& word : r.words) {
    // A word line has no separate entry, so the entry stays empty and entry_note() would print
    // nothing for it.
    if (word.deletes) return RuleNote{word.line, "", true};
  }
  if (r.title && r.title->verdict == kTitleCondemns) return RuleNote{r.title->line, r.title->entry, true};
  return std::nullopt;
}

std::string entry_note(const std::string& entry) { return entry.empty() ? "" : " (entry " + readable(entry) + ")"; }

// Only 1 takes the singular: 1 gives "1 byte", while 0 and 2 give "0 bytes" and "2 bytes".
std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a no-strip line that holds the type spares, by its key.
const char* spared_by(const std::string& line) {
  // The key is what stands before the first '='; without one, find() returns npos and substr()
  // takes the whole line. The comparison ignores case, and a key other than the three below gets
  // the general wording.
  std::string key = line.substr(0, line.find('='));
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (key == "nostripansi") return "ANSI is not stripped";
  if (key == "nostriptag") return "tag lines are not stripped";
  if (key == "nostrippath") return "path lines are not stripped";
  return "nothing is stripped";
}

// --- Plain text ---------------------------------------------------------------

std::string first_line(const RecordExplanation& r) {
  // This comes first because a fragment has no complete header, so nothing below that reads
  // r.header may run for it.
  if (r.tail == RecordExplanation::Tail::Fragment) {
    return "damaged tail @" + std::to_string(r.offset) + ": " + std::to_string(r.tail_bytes) +
           " bytes, too few for a header: kept as it is";
  }
  std::string line = "#" + std::to_string(r.number) + " @" + std::to_string(r.offset) + " " + type_pair(r.header) +
                     " " + TypeNames().desctype(r.header.main_type, r.header.minor_type) + " from " +
                     address(r.header.from_user, r.header.from_system);
  if (!r.sender.name.empty()) line += " " + quoted(r.sender.name);
  if (r.header.main_type == 26) line += " in " + quoted(r.subtype);
  if (r.header.main_type == 7) line += " to " + quoted(r.addressee);
  line += ": ";
  // A record that is cut short can still be named by its header, but it returns before the
  // verdict, sizes and handlers, which concern whole records.
  if (r.tail == RecordExplanation::Tail::CutShort) {
    return line + "cut short (" + std::to_string(r.tail_bytes) + " of " + std::to_string(r.size) +
           " bytes): kept as it is";
  }
  line += verdict_of(r);
  if (r.fate == Fate::KeptChanged) {
    // A record can be changed without changing length, so equal sizes are put in words; otherwise
    // both are shown, as in "500 -> 480 bytes".
    line += r.new_size == r.size ? ", same size"
                                 : ", " + std::to_string(r.size) + " -> " + std::to_string(r.new_size) + " bytes";
  }
  // The verdict shown is the one for handlers that all decline, so a record that would be offered
  // to one needs this reservation.
  if (!r.handlers.empty() && r.fate != Fate::Handled) line += " (unless a handler takes it)";
  return line;
}

// Why the rules, the duplicate filter and the handlers did what they did.
void rule_reasons(const RecordExplanation& r, const std::string& type, std::vector<std::string>& lines) {
  // Each note is written when it is present, whether or not it holds, so the reader also sees the
  // lines that were consulted and did not decide.
  if (r.address) {
    lines.push_back("address line " + quoted(r.address->line) + " matches the sender; its types " +
                    (r.address->holds ? "hold " : "do not hold ") + readable(type) + entry_note(r.address->entry));
  }
  if (r.allusers) {
    lines.push_back(quoted(r.allusers->line) + (r.allusers->holds ? " holds " : " does not hold ") + readable(type) +
                    entry_note(r.allusers->entry));
  }
  if (r.gooduser) {
    lines.push_back(quoted(r.gooduser->line) +
                    (r.gooduser->holds ? " protects the sender" : " does not protect the sender") +
                    entry_note(r.gooduser->entry));
  }
  if (r.duplicate_of) {
    // Record numbers start at 1, which leaves 0 free to mean a message remembered from an earlier
    // run.
    lines.push_back(*r.duplicate_of == 0 ? std::string("seen in an earlier run")
                                         : "duplicate of record " + std::to_string(*r.duplicate_of));
  }
  // The notes give a cause to delete while the fate says otherwise; that mismatch is what shows
  // that the copy to the check file failed.
  if ((r.rules_condemn() || condemned_otherwise(r) || r.duplicate_of) && r.fate != Fate::Deleted) {
    lines.push_back("its copy could not be written to the check file, so it stays");
  }
  // The list is in the order of the offers: the first handler is introduced with "offered to" and
  // the following ones with "then to".
  for (std::size_t i = 0; i < r.handlers.size(); ++i) {
    lines.push_back(std::string(i == 0 ? "offered to " : "then to ") + "handler " + quoted(r.handlers[i]) +
                    ": taken out of the packet if it exits 0");
  }
}

// What stripping did. What it did to a record that then leaves the packet
// anyway is of no account; the line that condemns it is.
void strip_reasons(const RecordExplanation& r, const std::string& type, std::vector<std::string>& lines) {
  if (!r.copied || r.fate == Fate::Deleted) return;
  for (const RuleNote& note : r.nostrip) {
    lines.push_back(quoted(note.line) + " holds " + readable(type) + entry_note(note.entry) + ": " +
                    spared_by(note.line));
  }
  if (r.header.encoding != 0) {
    lines.push_back("encoded body (encoding " + std::to_string(r.header.encoding) + "): nothing is stripped");
  }
  std::string removed;
  // One index serves both tables: r.removed[kind] counts the bytes taken out by the kind that
  // strip_words[kind] names. Kinds that removed nothing are skipped, and the joined text stays
  // empty if none did.
  for (int kind = 0; kind < kStripKindCount; ++kind) {
    if (r.removed[static_cast<std::size_t>(kind)] == 0) continue;
    removed += (removed.empty() ? "" : ", ") + lower_word(strip_words[kind]) + " " +
               counted(r.removed[static_cast<std::size_t>(kind)], "byte", "bytes");
  }
  if (!removed.empty()) lines.push_back("stripped: " + removed);
  if (r.wwiv_fixed != 0) lines.push_back("fixwwiv: " + counted(r.wwiv_fixed, "spelling", "spellings") + " made WWIV");
  if (r.high_translated != 0) {
    lines.push_back("hiascii: " + counted(r.high_translated, "high-ASCII byte", "high-ASCII bytes") + " translated");
  }
}

// The copy step's user title and words.
void title_and_word_reasons(const RecordExplanation& r, std::vector<std::string>& lines) {
  // Unlike strip_reasons(), this goes on for a deleted record, because a title or a word may be
  // the very thing that condemned it.
  if (!r.copied) return;
  if (r.title) {
    std::string line = "user title " + quoted(r.title->title) + " " + title_verdict(r.title->verdict);
    // The title can have a verdict without a profile line behind it, and then the sentence ends
    // after the verdict.
    if (!r.title->line.empty()) line += ": " + quoted(r.title->line) + entry_note(r.title->entry);
    lines.push_back(line);
  }
  for (const WordNote& word : r.words) {
    lines.push_back(quoted(word.line) +
                    (word.deletes ? ": found, condemns it" : ": censored " + counted(word.count, "time", "times")));
  }
}

// The type is worked out once and shared, so the rule and the no-strip lines name a message of
// main type 26 by the same subtype. A tail has no reasons, as first_line() already says why it is
// kept.
std::vector<std::string> reasons(const RecordExplanation& r) {
  std::vector<std::string> lines;
  if (is_tail(r)) return lines;
  const std::string type = listed_type(r);
  rule_reasons(r, type, lines);
  strip_reasons(r, type, lines);
  title_and_word_reasons(r, lines);
  return lines;
}

// --- JSON ---------------------------------------------------------------------

JsonObject rule_json(const char* kind, const RuleNote& note) {
  JsonObject object;
  object.add("rule", kind).add("line", note.line).add("entry", note.entry).add("holds", note.holds);
  return object;
}

// The object grows by stages, and a tail returns early: a fragment has just its place and size, a
// record that is cut short adds its header fields, and a whole one goes on to the rules and the
// copy step.
JsonObject record_json(const RecordExplanation& r) {
  JsonObject object;
  if (r.tail == RecordExplanation::Tail::Fragment) {
    object.add("tail", "fragment").add("offset", r.offset).add("bytes", r.tail_bytes).add("verdict", "kept");
    return object;
  }
  object.add("record", std::uint64_t{r.number}).add("offset", r.offset).add("size", r.size);
  add_header_fields(object, r.header);
  if (r.header.main_type == 26) object.add("subtype", r.subtype);
  if (r.header.main_type == 7) object.add("addressee", r.addressee);
  if (r.judged) object.add("sender", r.sender.name);
  if (r.tail == RecordExplanation::Tail::CutShort) {
    object.add("tail", "cut short").add("bytes", r.tail_bytes).add("verdict", "kept");
    return object;
  }
  object.add("verdict", verdict_of(r));
  // Only a record that stays in the packet has a new size; for a deleted or handled one the key is
  // absent rather than 0.
  if (r.fate == Fate::Kept || r.fate == Fate::KeptChanged) object.add("new_size", r.new_size);
  if (const auto rule = deciding_rule(r)) object.add("decided_by", rule->line).add("decided_by_entry", rule->entry);

  std::vector<JsonObject> rules;
  if (r.address) rules.push_back(rule_json("address", *r.address));
  if (r.allusers) rules.push_back(rule_json("allusers", *r.allusers));
  if (r.gooduser) rules.push_back(rule_json("gooduser", *r.gooduser));
  object.add("rules", rules);
  // The record it duplicates, 0 for one that an earlier run remembered.
  if (r.duplicate_of) object.add("duplicate_of", std::uint64_t{*r.duplicate_of});
  object.add("handlers", r.handlers);
  // Without the copy step these keys are absent. With it, the lists are present even when empty,
  // so "not examined" and "examined, nothing found" can be told apart.
  if (r.copied) {
    object.add("strip_mask", mask_words(r.strip_mask));
    std::vector<JsonObject> nostrip;
    for (const RuleNote& note : r.nostrip) {
      JsonObject one;
      one.add("line", note.line).add("entry", note.entry);
      nostrip.push_back(one);
    }
    object.add("nostrip", nostrip);
    JsonObject removed;
    for (int kind = 0; kind < kStripKindCount; ++kind) {
      const std::uint64_t bytes = r.removed[static_cast<std::size_t>(kind)];
      if (bytes != 0) removed.add(lower_word(strip_words[kind]), bytes);
    }
    object.add("stripped", removed).add("wwiv_fixed", r.wwiv_fixed).add("high_translated", r.high_translated);
    if (r.title) {
      JsonObject title;
      title.add("title", r.title->title)
          .add("verdict", title_verdict(r.title->verdict))
          .add("line", r.title->line)
          .add("entry", r.title->entry);
      object.add("user_title", title);
    }
    std::vector<JsonObject> words;
    for (const WordNote& word : r.words) {
      JsonObject one;
      one.add("line", word.line).add("deletes", word.deletes).add("count", std::uint64_t(word.count));
      words.push_back(one);
    }
    object.add("words", words);
  }
  return object;
}

// --- The run ------------------------------------------------------------------

std::string header_line(const Explanation::PassFacts& pass, Dialect dialect) {
  std::string line = "packet " + readable(pass.packet_path) + ", network " + std::to_string(pass.network) + " " +
                     quoted(pass.network_name) + " in " + quoted(pass.network_dir) + ", profile section [" +
                     readable(pass.section) + "], " + (dialect == Dialect::Os2 ? "pakwash2" : "pakwash") + ": ";
  if (pass.copy_mode) return line + "copy mode, strip " + joined(mask_words(pass.strip_set));
  return line + "marking mode";
}

// The verdict counts add up to records, and offered overlaps them: a record that is kept after an
// offer counts in both. Tails that are cut short count as kept; fragments are not counted.
struct Tally {
  std::map<std::string, std::uint64_t> verdicts;
  std::uint64_t offered = 0;
  std::uint64_t records = 0;
};

std::string tally_line(const Tally& tally) {
  std::string line = std::to_string(tally.records) + (tally.records == 1 ? " record:" : " records:");
  bool first = true;
  // The words are listed here because the map would give them in alphabetical order. Verdicts that
  // did not occur are left out, as in "3 records: 2 kept, 1 deleted".
  for (const char* verdict : {"kept", "changed", "deleted", "handled"}) {
    const auto found = tally.verdicts.find(verdict);
    if (found == tally.verdicts.end()) continue;
    line += std::string(first ? " " : ", ") + std::to_string(found->second) + " " + verdict;
    first = false;
  }
  if (tally.offered != 0) line += "; " + std::to_string(tally.offered) + " would be offered to a handler first";
  return line;
}

std::string shown_path(const std::string& path, const std::string& current) {
  // The slash is part of the prefix, so with /data/net as the current directory /data/net/a.dat
  // becomes a.dat while /data/network/a.dat stays whole. The root already ends in a slash and gets
  // no second one.
  const std::string prefix = current == "/" ? current : current + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

void list_changes(Output& out, OverlayFileSystem& overlay) {
  const auto changes = overlay.changes();
  if (changes.empty()) {
    out.line("a real pass would change no file");
    return;
  }
  const std::string current = overlay.current_directory().value;
  out.line("a real pass would change these files:");
  for (const OverlayFileSystem::Change& change : changes) {
    std::string line = "    " + readable(shown_path(change.path, current)) + ": ";
    switch (change.kind) {
      case OverlayFileSystem::Change::Kind::Created:
        line += "created, " + std::to_string(change.size) + " bytes";
        break;
      case OverlayFileSystem::Change::Kind::Changed:
        // Both sizes are shown even when they are equal, since a file can be rewritten without
        // changing length.
        line += std::to_string(change.lower_size) + " -> " + std::to_string(change.size) + " bytes";
        break;
      case OverlayFileSystem::Change::Kind::Removed:
        line += "removed";
        break;
    }
    out.line(line);
  }
}

int run_explain(const ExplainOptions& options, Platform& platform) {
  Output out(platform);
  DryRunPlatform dry(platform);
  Tally tally;
  bool header_shown = false;
  // Null until the explanation exists. The lambdas capture this variable by reference, so they see
  // the pointer that is assigned further down, before the pass starts.
  const Explanation::PassFacts* pass = nullptr;
  // Called for each record shown and once more after the pass, so the heading comes first and
  // appears even if no record is shown. It can't be written before the run, because the pass
  // supplies the facts in it.
  auto show_header = [&] {
    if (header_shown || options.json || pass == nullptr) return;
    out.line(header_line(*pass, options.dialect));
    header_shown = true;
  };

  Explanation explanation([&](const RecordExplanation& r) {
    // --record: only the records it names; a fragment has no number.
    if (!options.records.empty() &&
        (r.tail == RecordExplanation::Tail::Fragment || !options.records.contains(r.number))) {
      // Leaving here keeps the record out of the tally as well as the output, so with --record the
      // totals cover only the chosen records.
      return;
    }
    show_header();
    if (r.tail != RecordExplanation::Tail::Fragment) {
      ++tally.records;
      ++tally.verdicts[verdict_of(r)];
      if (!r.handlers.empty()) ++tally.offered;
    }
    if (options.json) {
      out.line(record_json(r).text());
      return;
    }
    out.line(first_line(r));
    for (const std::string& reason : reasons(r)) out.line("    " + reason);
  });
  pass = &explanation.pass();

  std::vector<const char*> argv = {"pakwash"};
  // argv borrows its pointers from the strings in options.pass_args, which must not change while
  // the pass runs. The first element fills the place of the program's name.
  for (const std::string& arg : options.pass_args) argv.push_back(arg.c_str());
  const int status = pakwash_explained(static_cast<int>(argv.size()), argv.data(), options.dialect, dry, explanation);

  // The errors that the pass wrote were held by the dry platform; they are passed on whether or
  // not it succeeded.
  if (!dry.err.empty()) platform.write_stderr(dry.err);
  if (status != 0) {
    // Records already explained are flushed first, so that the pass's own output follows them.
    out.flush();
    if (!dry.out.empty()) platform.write_stdout(dry.out);  // the usage text, the notices on the network data
    // A status of -1 ends without a complaint of its own; for others the last message line of the
    // pass is given as the reason.
    if (status != -1) {
      const std::string reason = dry.message_lines.empty() ? "the pass did not run" : dry.message_lines.back();
      complain(platform, "explain: " + reason);
    }
    return kExitBadInput;
  }
  if (!options.json) {
    show_header();
    out.line(tally_line(tally));
    list_changes(out, dry.overlay());
  }
  // With --record, success means that one of the chosen records was found. Without it the whole
  // packet counts, and a damaged tail alone is enough for kExitDone.
  if (!options.records.empty()) return tally.records == 0 ? kExitNothing : kExitDone;
  return explanation.records() == 0 && !explanation.tail_seen() ? kExitNothing : kExitDone;
}

}  // namespace

int explain(const std::vector<std::string>& args, Platform& platform) {
  static constexpr OptionRule kOptions[] = {kPassOptions[0], kPassOptions[1], {"--record", true}};
  ReadOptions read;
  ExplainOptions options;
  std::string error = read_options("explain", args, kOptions, true, read);
  // The first error is the one reported: each later step runs only while error is empty. Repeated
  // --record options add to one set of numbers.
  if (error.empty()) error = pass_options_of(read, options);
  for (const std::string& numbers : read.values("--record")) {
    if (error.empty()) error = options.records.add(numbers);
  }
  if (!error.empty()) return bad_usage(platform, "explain", error);
  return run_explain(options, platform);
}

}  // namespace pakwash::paktool
