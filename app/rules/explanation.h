// What paktool's explain learns from a real pass: for every record, which
// profile line decided what becomes of it, and what stripping and the word
// filter do to it.
//
// The decision modules report to the run's explanation, handed to them by
// the driver (pakwash_explained, app/pass/driver.h), at the few places where
// they decide. In every run of pakwash and pakwash2 it is the do-nothing
// explanation: each report returns at once, and where a report sits in a
// loop over a body's bytes or a list's entries the caller asks on() first,
// so that the loop costs what it cost without one. Nothing a module decides
// or writes depends on it (a test holds a pass with and without an
// explanation to the same bytes). explain hands its own to one run. The
// reports only record: they read no setting and call back into no module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "app/rules/sender.h"
#include "app/run/run_context.h"

namespace pakwash {

// A profile line that took part in a decision.
struct RuleNote {
  std::string line;    // as the profile holds it: "key=value"
  std::string entry;   // what in it decided: a type-list entry ("!" included), a pattern; "" when nothing did
  bool holds = false;  // its answer: the list holds the type, the pattern matches the sender
};

// The user title of the sender line and the title filter's verdict on it.
struct TitleNote {
  std::string title;  // up to its CR, at most 49 characters, as it stands
  int verdict = 0;    // kTitleKeep, kTitleRemove or kTitleCondemns (app/rules/user_titles.h)
  std::string entry;  // the usertitles.good or usertitles.evil string found in it; "" for kTitleRemove
  std::string line;   // the profile line that holds it
};

// A TEXT line whose word the word filter found in the body.
struct WordNote {
  std::string line;      // the TEXT line
  bool deletes = false;  // ":d": its first match condemns the message
  int count = 0;         // matches acted on
};

// Strip kinds by bit position, in the order of strip_words.
inline constexpr int kStripKindCount = 9;
int strip_kind_index(std::uint16_t kind_bit);

struct RecordExplanation {
  enum class Tail {
    None,      // a whole record
    Fragment,  // the packet's last bytes, too few for a header
    CutShort,  // a header whose record runs past the end of the packet
  };

  std::uint32_t number = 0;  // as the pass counts records, from 1 (a fragment has none)
  std::uint64_t offset = 0;
  net_header_rec header;   // not for a fragment
  std::string subtype;     // main type 26: the subtype name the rules see
  std::string addressee;   // main type 7: the addressee the handlers see
  std::uint64_t size = 0;  // the size the header declares; for a fragment its bytes
  Tail tail = Tail::None;
  std::uint64_t tail_bytes = 0;  // the bytes a damaged tail has

  // The deletion rules.
  bool judged = false;               // the rules looked at it (every whole record)
  Sender sender;                     // as the rules see the sender
  std::optional<RuleNote> address;   // the first address line whose pattern matches the sender
  std::optional<RuleNote> allusers;  // consulted when no address line's types held its type
  std::optional<RuleNote> gooduser;  // consulted when a type list held it; holds: the sender is protected
                                     // (entry: the last pattern that matches, "!" or not)

  // The duplicate filter (dupes=N): the record an earlier one of this pass
  // matched, 0 for one that an earlier run remembered; nothing when it is no
  // duplicate (or the filter is off).
  std::optional<std::uint32_t> duplicate_of;

  // The handlers: the lines it is offered to, in order (each is tried when
  // the one before does not exit with 0).
  std::vector<std::string> handlers;

  // The copy step (copy mode only).
  bool copied = false;
  std::uint16_t strip_mask = 0;                          // the strip kinds in force for it
  std::vector<RuleNote> nostrip;                         // the no-strip lines whose lists hold its type
  std::array<std::uint64_t, kStripKindCount> removed{};  // bytes removed, by strip kind
  std::uint64_t wwiv_fixed = 0;                          // FIXWWIV: spellings rewritten as "WWIV"
  std::uint64_t high_translated = 0;                     // HIASCII: bytes translated
  std::optional<TitleNote> title;
  std::vector<WordNote> words;  // in the order first found

  // The outcome, as a real pass has it when no handler takes the record.
  Fate fate = Fate::Kept;
  std::uint64_t new_size = 0;  // the record's size as the pass leaves it (Fate::KeptChanged)

  // True when the rules condemned it (the copy in the check file decides
  // whether it really goes).
  bool rules_condemn() const {
    const bool listed = (address && address->holds) || (allusers && allusers->holds);
    return listed && !(gooduser && gooduser->holds);
  }
};

class Explanation {
 public:
  // Called for each record when the pass is done with it, and for a damaged
  // tail, in packet order.
  using Sink = std::function<void(const RecordExplanation&)>;
  // The do-nothing explanation: every report returns at once.
  Explanation() = default;
  // One that records and tells `sink` of every record.
  explicit Explanation(Sink sink) : on_(true), sink_(std::move(sink)) {}
  Explanation(const Explanation&) = delete;
  Explanation& operator=(const Explanation&) = delete;

  // Whether the reports record anything: a loop asks once, not per report.
  bool on() const { return on_; }

  // --- Reports (the hooks) -------------------------------------------------
  // Each one is inline and records (out of line) only when the explanation
  // is on: the do-nothing one costs a test of a flag per report, as a test
  // of a null pointer did.

  // The driver, just before the walk: the packet and the mode. The profile
  // lines that the reports name by key are taken from the run's profile here.
  void pass_begins(const RunContext& run, const std::string& packet_path, bool copy_mode) {
    if (on_) note_pass_begins(run, packet_path, copy_mode);
  }
  // The walk, around the decision of each whole record, and at a damaged
  // tail (header null for a fragment).
  void record_begins(std::uint32_t number, const MessageRecord& record) {
    if (on_) note_record_begins(number, record);
  }
  void record_ends(const Decision& decision) {
    if (on_) note_record_ends(decision);
  }
  void damaged_tail(std::uint32_t number, std::uint64_t offset, const net_header_rec* header,
                    std::uint64_t declared_size, std::uint64_t bytes) {
    if (on_) note_damaged_tail(number, offset, header, declared_size, bytes);
  }

  // The deletion rules.
  void sender_found(const Sender& sender) {
    if (on_) note_sender_found(sender);
  }
  void address_line(std::string_view line, bool holds) {
    if (on_) note_address_line(line, holds);
  }
  void allusers_consulted(bool holds) {
    if (on_) note_allusers_consulted(holds);
  }
  void gooduser_consulted(bool protects) {
    if (on_) note_gooduser_consulted(protects);
  }
  // A type-list test begins; an entry sets its answer (the last one decides).
  void type_test_begins() {
    if (on_) note_type_test_begins();
  }
  void type_entry_decides(bool negated, std::string_view entry) {
    if (on_) note_type_entry_decides(negated, entry);
  }
  // A pattern of a list of patterns decides its answer.
  void user_entry_decides(std::string_view entry) {
    if (on_) note_user_entry_decides(entry);
  }

  // The duplicate filter: the identity was seen at that record of this pass,
  // or (0) in an earlier run.
  void duplicate_found(std::uint32_t record) {
    if (on_) note_duplicate_found(record);
  }

  // The handler dispatch: the hand-off file is written and the line's
  // program would start now.
  void handler_offered(std::string_view line) {
    if (on_) note_handler_offered(line);
  }

  // The copy step.
  void strip_mask_found(std::uint16_t mask) {
    if (on_) note_strip_mask_found(mask);
  }
  void nostrip_holds(const char* key) {
    if (on_) note_nostrip_holds(key);
  }
  void stripped(std::uint16_t kind_bit, std::uint64_t bytes) {
    if (on_) note_stripped(kind_bit, bytes);
  }
  void wwiv_fixed() {
    if (on_) note_wwiv_fixed();
  }
  void high_translated(std::uint64_t bytes) {
    if (on_) note_high_translated(bytes);
  }
  void user_title(std::string_view title, int verdict, std::string_view entry) {
    if (on_) note_user_title(title, verdict, entry);
  }
  // The word table: the TEXT line at a table position (start-up), and a
  // match of that position's word.
  void text_line_loaded(int position, std::string_view line) {
    if (on_) note_text_line_loaded(position, line);
  }
  void word_found(int position, bool deletes) {
    if (on_) note_word_found(position, deletes);
  }

  // --- What the pass left ------------------------------------------------
  struct PassFacts {
    std::string packet_path;  // as the pass found the packet
    bool copy_mode = false;
    std::string section;  // the profile section
    int network = 0;      // ActiveNetwork
    std::string network_name;
    std::string network_dir;
    std::uint16_t strip_set = 0;  // stripstuf
  };
  bool pass_began() const { return pass_began_; }
  const PassFacts& pass() const { return pass_; }
  std::uint32_t records() const { return records_; }  // whole records
  bool tail_seen() const { return tail_seen_; }

 private:
  // The reports, recorded.
  void note_pass_begins(const RunContext& run, const std::string& packet_path, bool copy_mode);
  void note_record_begins(std::uint32_t number, const MessageRecord& record);
  void note_record_ends(const Decision& decision);
  void note_damaged_tail(std::uint32_t number, std::uint64_t offset, const net_header_rec* header,
                         std::uint64_t declared_size, std::uint64_t bytes);
  void note_sender_found(const Sender& sender);
  void note_address_line(std::string_view line, bool holds);
  void note_allusers_consulted(bool holds);
  void note_gooduser_consulted(bool protects);
  void note_type_test_begins();
  void note_type_entry_decides(bool negated, std::string_view entry);
  void note_user_entry_decides(std::string_view entry);
  void note_duplicate_found(std::uint32_t record);
  void note_handler_offered(std::string_view line);
  void note_strip_mask_found(std::uint16_t mask);
  void note_nostrip_holds(const char* key);
  void note_stripped(std::uint16_t kind_bit, std::uint64_t bytes);
  void note_wwiv_fixed();
  void note_high_translated(std::uint64_t bytes);
  void note_user_title(std::string_view title, int verdict, std::string_view entry);
  void note_text_line_loaded(int position, std::string_view line);
  void note_word_found(int position, bool deletes);

  // The profile line of a key ("key=value" as the profile holds it), or the
  // key and value as the rules read them when the key is missing.
  std::string line_of(const char* key) const;

  bool on_ = false;
  Sink sink_;
  bool pass_began_ = false;
  PassFacts pass_;
  std::uint32_t records_ = 0;
  bool tail_seen_ = false;

  struct KeyLine {
    const char* key;
    std::string line;
  };
  std::vector<KeyLine> key_lines_;
  std::vector<std::string> text_lines_;  // by word-table position

  bool in_record_ = false;
  RecordExplanation current_;
  std::string last_type_entry_;
  std::string last_user_entry_;
};

}  // namespace pakwash
