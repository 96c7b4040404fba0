/*
 * Gathers, record by record, what the rules reported about a record, and hands the finished
 * account to sink_ when one is set. The start of the pass copies the profile lines that later
 * notes quote; the start of a record empties current_, the notes that follow fill it, and the
 * record's end delivers it. Rule notes depend on order: a type or user test leaves its deciding
 * entry in last_type_entry_ or last_user_entry_, and the note of the rule that ran the test picks
 * it up from there.
 */
#include "app/rules/explanation.h"

#include <bit>

#include "app/rules/user_titles.h"
#include "support/inifile.h"

namespace pakwash {

namespace {

// The keys whose lines the reports name: the rules read each by key, so the
// line is the first one of the section with that key.
constexpr const char* kNamedKeys[] = {"allusers",   "gooduser",    "nostrip",         "nostripansi",
                                      "nostriptag", "nostrippath", "usertitles.good", "usertitles.evil"};

}  // namespace

// The lowest set bit gives the index, so 0x0004 gives 2. A zero argument counts 32 trailing zeros
// and, like a bit beyond the known kinds, lands on the last index, which keeps array accesses in
// range.
int strip_kind_index(std::uint16_t kind_bit) {
  const int index = std::countr_zero(static_cast<unsigned>(kind_bit));
  return index < kStripKindCount ? index : kStripKindCount - 1;
}

void Explanation::note_pass_begins(const RunContext& run, const std::string& packet_path, bool copy_mode) {
  pass_began_ = true;
  pass_.packet_path = packet_path;
  pass_.copy_mode = copy_mode;
  pass_.section = run.ini.section();
  pass_.network = run.ActiveNetwork;
  pass_.network_name = run.net.name;
  pass_.network_dir = run.net.dir;
  pass_.strip_set = run.stripstuf;
  key_lines_.clear();
  for (const char* key : kNamedKeys) {
    const int n = run.ini.LineNum(key);
    // A key the section lacks is kept with an empty line, so line_of answers the same for it as
    // for an unknown key.
    key_lines_.push_back(KeyLine{key, n >= 0 ? std::string(run.ini.List(n)) : std::string()});
  }
}

// Finds only keys listed in kNamedKeys; a note that quotes another key gets an empty line until
// that key is added there.
std::string Explanation::line_of(const char* key) const {
  for (const KeyLine& known : key_lines_) {
    if (std::string_view(known.key) == key) return known.line;
  }
  return {};
}

void Explanation::note_record_begins(std::uint32_t number, const MessageRecord& record) {
  current_ = RecordExplanation{};
  current_.number = number;
  current_.offset = record.offset;
  current_.header = record.header;
  current_.size = record_extent(record.header);
  if (record.header.main_type == 26 || record.header.main_type == 7) {
    const auto first = record.subtype_peek();  // the first field of the body, as the rules peek it
    (record.header.main_type == 26 ? current_.subtype : current_.addressee)
        .assign(reinterpret_cast<const char*>(first.data()), first.size());
  }
  in_record_ = true;
}

void Explanation::note_record_ends(const Decision& decision) {
  // An end without a begun record is ignored, so nothing is counted or delivered twice.
  if (!in_record_) return;
  in_record_ = false;
  current_.fate = decision.fate;
  // A changed body alters the size: with 3 list entries and a new body of 100 bytes it is 24 + 6 +
  // 100 = 130. Other fates, deletion included, report the old size.
  current_.new_size = decision.fate == Fate::KeptChanged
                          ? kHeaderSize + 2ull * current_.header.list_count + decision.new_body.size()
                          : current_.size;
  ++records_;
  if (sink_) sink_(current_);
}

// Builds its own account and leaves current_ and the record count alone. With a header, size is
// what the record declared and tail_bytes what is present; without one, both are the bytes
// present.
void Explanation::note_damaged_tail(std::uint32_t number, std::uint64_t offset, const net_header_rec* header,
                                    std::uint64_t declared_size, std::uint64_t bytes) {
  in_record_ = false;
  tail_seen_ = true;
  RecordExplanation tail;
  tail.offset = offset;
  tail.tail_bytes = bytes;
  if (header != nullptr) {
    tail.tail = RecordExplanation::Tail::CutShort;
    tail.number = number;
    tail.header = *header;
    tail.size = declared_size;
  } else {
    tail.tail = RecordExplanation::Tail::Fragment;
    tail.size = bytes;
  }
  tail.new_size = tail.size;
  if (sink_) sink_(tail);
}

void Explanation::note_sender_found(const Sender& sender) {
  current_.judged = true;
  current_.sender = sender;
}

void Explanation::note_address_line(std::string_view line, bool holds) {
  current_.address = RuleNote{std::string(line), last_type_entry_, holds};
}

void Explanation::note_allusers_consulted(bool holds) {
  current_.allusers = RuleNote{line_of("allusers"), last_type_entry_, holds};
}

void Explanation::note_gooduser_consulted(bool protects) {
  current_.gooduser = RuleNote{line_of("gooduser"), last_user_entry_, protects};
  // Cleared once used, so that a later consultation with no deciding entry does not show this one.
  last_user_entry_.clear();
}

// Must precede each type test, or a test that no entry decides would report the entry of the one
// before.
void Explanation::note_type_test_begins() { last_type_entry_.clear(); }

void Explanation::note_type_entry_decides(bool negated, std::string_view entry) {
  last_type_entry_.clear();
  if (negated) last_type_entry_.push_back('!');
  last_type_entry_.append(entry.data(), entry.size());
}

void Explanation::note_user_entry_decides(std::string_view entry) { last_user_entry_.assign(entry); }

void Explanation::note_duplicate_found(std::uint32_t record) { current_.duplicate_of = record; }

void Explanation::note_handler_offered(std::string_view line) { current_.handlers.emplace_back(line); }

void Explanation::note_strip_mask_found(std::uint16_t mask) {
  current_.copied = true;
  current_.strip_mask = mask;
}

void Explanation::note_nostrip_holds(const char* key) {
  current_.nostrip.push_back(RuleNote{line_of(key), last_type_entry_, true});
}

void Explanation::note_stripped(std::uint16_t kind_bit, std::uint64_t bytes) {
  current_.removed[static_cast<std::size_t>(strip_kind_index(kind_bit))] += bytes;
}

void Explanation::note_wwiv_fixed() { ++current_.wwiv_fixed; }

void Explanation::note_high_translated(std::uint64_t bytes) { current_.high_translated += bytes; }

void Explanation::note_user_title(std::string_view title, int verdict, std::string_view entry) {
  // Other verdicts have no profile line, and the null key must not reach line_of, which compares
  // it as a string.
  const char* key = verdict == kTitleKeep ? "usertitles.good" : verdict == kTitleCondemns ? "usertitles.evil" : nullptr;
  current_.title = TitleNote{std::string(title), verdict, std::string(entry), key ? line_of(key) : std::string()};
}

void Explanation::note_text_line_loaded(int position, std::string_view line) {
  if (position < 0) return;
  const auto at = static_cast<std::size_t>(position);
  // Positions count from 0 and may leave gaps: position 4 in an empty table makes five lines, the
  // first four empty.
  if (text_lines_.size() <= at) text_lines_.resize(at + 1);
  text_lines_[at] = std::string(line);
}

void Explanation::note_word_found(int position, bool deletes) {
  const auto at = static_cast<std::size_t>(position);
  const std::string line = at < text_lines_.size() ? text_lines_[at] : std::string();
  for (WordNote& note : current_.words) {
    // Hits are merged by the line's text, not its position, so identical lines share one count and
    // the first hit's deletes value stands.
    if (note.line == line) {
      ++note.count;
      return;
    }
  }
  current_.words.push_back(WordNote{line, deletes, 1});
}

}  // namespace pakwash
