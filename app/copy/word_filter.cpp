// The word table is read once; each message then gets its active set and one
// scan of its body.
//
// The scan has to give exactly what looking for every active word, in table
// order, at every position would give: a replacement at a position is seen by
// the later words at that same position, and the order of the TEXT lines
// decides between overlapping words. What makes it cheap is that at most
// positions of a body no active word can start. The active set's candidate
// tables (word_starts.h: which words a byte and the next can begin, and the
// coarser form that passes 16 positions at a step) are built once per
// distinct set, which the type lists keep to a few, and kept. Only at the
// candidates are the words of that set compared, in table order. After a
// replacement the position holds symbols, so the remaining words there are
// taken from the symbols' set, later words only. Every test is made on the
// bytes as they stand, so replacements never make the scan skip what the
// plain loop would find.
#include "app/copy/word_filter.h"

#include "app/copy/word_starts.h"

#include "app/rules/escapes.h"
#include "app/rules/explanation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "app/rules/type_list.h"
#include "app/run/progress_screen.h"
#include "platform/platform.h"
#include "support/dialect.h"
#include "support/inifile.h"
#include "support/messages.h"

namespace pakwash {

namespace {

// The DOS build examines this many positions of a body at most.
constexpr std::size_t kDosScanPositions = 32768;

constexpr std::array<std::uint8_t, 256> kLowerCase = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return table;
}();

bool is_text_line(std::string_view line) {
  constexpr std::string_view kPrefix = "text.\"";
  if (line.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (kLowerCase[static_cast<std::uint8_t>(line[i])] != static_cast<std::uint8_t>(kPrefix[i])) return false;
  }
  return true;
}

// One TEXT."word"[:d][...][=typelist] line.
SwearWord parse_text_line(std::string_view line) {
  SwearWord record;
  std::string_view rest = line.substr(6);
  const std::size_t quote = rest.find('"');
  std::string word(rest.substr(0, quote));
  for (char& c : word) c = static_cast<char>(kLowerCase[static_cast<std::uint8_t>(c)]);
  record.word = StrUnEscape(word);
  if (quote == std::string_view::npos) return record;  // the word ran to the end of the line

  rest = rest.substr(quote + 1);
  if (rest.size() >= 2 && rest[0] == ':' && (rest[1] == 'd' || rest[1] == 'D')) record.deletes = 1;
  const std::size_t equals = rest.find('=');
  if (equals != std::string_view::npos) record.typelist = std::string(rest.substr(equals + 1));
  return record;
}

// "%hu@%hu used '%s'" (pakwash2) or "%hu@%hu wrote '%s' : %s", put together
// without printf: a body full of listed words shows it at every match. The
// sender's part is made once per scan, at its first match, and each word's
// part once per word, kept with what it was made from.
struct WordPart {
  bool valid = false;
  Dialect made_for = Dialect::Dos;
  int deletes = 0;
  std::string word;
  std::string text;
  bool has_line_feed = false;  // the text would be cut there
};
using WordParts = std::array<WordPart, kSwearWordMax>;

const WordPart& word_part(WordParts& word_parts, std::size_t k, const SwearWord& record, Dialect dialect) {
  WordPart& part = word_parts[k];
  if (!part.valid || part.made_for != dialect || part.deletes != record.deletes || part.word != *record.word) {
    const std::string word(record.word->c_str());
    part.text = dialect == Dialect::Os2 ? " used '" + word + "'"
                                        : " wrote '" + word + "' : " + (record.deletes ? "deleting" : "replacing");
    part.has_line_feed = part.text.find('\n') != std::string::npos;
    part.valid = true;
    part.made_for = dialect;
    part.deletes = record.deletes;
    part.word = *record.word;
  }
  return part;
}

// The words cannot change during a scan, so each word's part is looked up
// once per scan; the line is the sender's part with the word's after it.
class MatchReport {
 public:
  MatchReport(Screen& screen, const net_header_rec& header, WordParts& word_parts, Dialect dialect)
      : screen_(screen), header_(header), word_parts_(word_parts), dialect_(dialect) {}

  void show(std::size_t k, const SwearWord& record) {
    if (!sender_made_) {
      line_ << header_.from_user << "@" << header_.from_system;
      sender_length_ = line_.size();
      sender_made_ = true;
    }
    if ((looked_up_ & (1u << k)) == 0) {
      parts_[k] = &word_part(word_parts_, k, record, dialect_);
      looked_up_ |= 1u << k;
    }
    const WordPart& part = *parts_[k];
    line_.cut(sender_length_);
    line_ << part.text;
    // A text that the message line would cut takes the full way.
    if (part.has_line_feed || sender_length_ + part.text.size() > kFormattedTextMax)
      errmsg_text(screen_, line_.view());
    else
      errmsg_plain(screen_, line_.view());
  }

 private:
  Screen& screen_;
  const net_header_rec& header_;
  WordParts& word_parts_;
  Dialect dialect_;  // the build, whose line this is
  MessageText line_;
  std::size_t sender_length_ = 0;
  bool sender_made_ = false;
  std::uint32_t looked_up_ = 0;
  std::array<const WordPart*, kSwearWordMax> parts_;  // those looked up
};

// Whether the word's characters after the first equal the body's from p + 1
// on, case-folded; the caller has checked the first and that the word fits.
bool rest_matches(std::span<const std::uint8_t> body, std::size_t p, const std::string& word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (kLowerCase[body[p + i]] != static_cast<std::uint8_t>(word[i])) return false;
  }
  return true;
}

// The symbols that replace a word, as many as the longest word that is
// replaced with one copy.
constexpr std::array<std::uint8_t, 64> kSymbolRun = [] {
  std::array<std::uint8_t, 64> run{};
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(ReplacementSymbols[i % 8]);
  return run;
}();

// The candidate tables of the sets of active words met so far: the type
// lists make few distinct sets, so each is built once and found again. A set
// is known by its bits and, since the tables depend on nothing else, by the
// first three characters of each of its words and whether it is shorter: a
// table that somebody refilled is never served from an old entry.
class StartsCache {
 public:
  struct Key {
    std::uint32_t set = 0;
    std::array<std::uint32_t, kSwearWordMax> words{};
    bool operator==(const Key&) const = default;
  };

  static Key key_of_active_words(const std::array<SwearWord, kSwearWordMax>& aswWords) {
    Key key;
    for (std::size_t k = 0; k < aswWords.size(); ++k) {
      const SwearWord& record = aswWords[k];
      if (!record.active || !record.word) continue;
      key.set |= 1u << k;
      key.words[k] = starts_of(*record.word);
    }
    return key;
  }

  // What the tables take from a word: its first three characters, and
  // whether it has none, one, two or more.
  static std::uint32_t starts_of(const std::string& word) {
    const std::size_t shown = std::min<std::size_t>(word.size(), 3);
    std::uint32_t key = static_cast<std::uint32_t>(shown + 1) << 24;
    for (std::size_t i = 0; i < shown; ++i)
      key |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[i])) << (8 * i);
    return key;
  }

  // Room for all the entries from the start, and none of them made until
  // its set is met: a run pays only for the tables it uses.
  StartsCache() { entries_.reserve(kEntries); }

  const WordStarts& of(const Key& key, const std::array<SwearWord, kSwearWordMax>& aswWords) {
    for (Entry& entry : entries_) {
      if (entry.key == key) return entry.starts;
    }
    std::array<const std::string*, kSwearWordMax> words{};
    for (std::size_t k = 0; k < aswWords.size(); ++k) {
      if (aswWords[k].word) words[k] = &*aswWords[k].word;
    }
    // Once every entry is taken, the oldest makes room.
    const Entry entry{key, WordStarts(words, key.set)};
    const std::size_t at = next_;
    next_ = (next_ + 1) % kEntries;
    if (at == entries_.size()) return entries_.emplace_back(entry).starts;
    entries_[at] = entry;
    return entries_[at].starts;
  }
  void clear() {
    entries_.clear();
    next_ = 0;
  }

 private:
  static constexpr std::size_t kEntries = 16;
  struct Entry {
    Key key;
    WordStarts starts;
  };
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// The words' type lists, split into entries once: ActivateSwearwords tests
// up to 24 of them for every message. Each is kept with the text it was
// split from and split again only when the record's list is another text.
struct SplitList {
  bool valid = false;
  std::string text;
  TypeList entries;
};
struct SplitLists {
  std::array<SplitList, kSwearWordMax> lists;
  // Grows whenever a list is split anew, so that an answer kept from the lists
  // as they were is never taken for the lists as they are.
  std::uint64_t generation = 0;
};

__attribute__((noinline)) void split_anew(SplitLists& splits, SplitList& split, std::string_view list) {
  split.text = list;
  split.entries = TypeList(list);
  split.valid = true;
  ++splits.generation;
}

// The lists are a few characters long: compared here, without a call.
inline __attribute__((always_inline)) bool same_text(const std::string& kept, std::string_view list) {
  if (kept.size() != list.size()) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (kept[i] != list[i]) return false;
  }
  return true;
}

inline __attribute__((always_inline)) const TypeList& split_list(SplitLists& splits, std::size_t k,
                                                                 std::string_view list) {
  SplitList& split = splits.lists[k];
  if (!split.valid || !same_text(split.text, list)) split_anew(splits, split, list);
  return split.entries;
}

// The active sets met so far. A word's type test depends on the message's
// main and minor type, the subtype name (main type 26), the network of the
// run and the build, and on nothing else of the message; most messages of
// a packet share a few types, so the 24 tests are made once per kind.
struct ActivationKey {
  std::uint16_t main_type = 0;
  std::uint16_t minor_type = 0;
  std::string subtype;  // main type 26: as far as it takes part
  int network = 0;
  std::string network_name;
  Dialect build = Dialect::Dos;
  std::uint32_t tested = 0;  // the records that hold a word and a type list
  std::uint64_t generation = 0;
  bool operator==(const ActivationKey&) const = default;
};

class ActivationCache {
 public:
  const std::uint32_t* find(const ActivationKey& key) const {
    for (const Entry& entry : entries_) {
      if (entry.valid && entry.key == key) return &entry.active;
    }
    return nullptr;
  }
  void keep(const ActivationKey& key, std::uint32_t active) {
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry = Entry{true, key, active};
  }
  void clear() {
    for (Entry& entry : entries_) entry.valid = false;
    next_ = 0;
  }

 private:
  struct Entry {
    bool valid = false;
    ActivationKey key;
    std::uint32_t active = 0;
  };
  std::array<Entry, 32> entries_{};
  std::size_t next_ = 0;
};

}  // namespace

struct WordFilter::Caches {
  WordParts word_parts;
  StartsCache starts_cache;
  SplitLists split_lists;
  ActivationCache activation_cache;

  void clear() {
    word_parts.fill({});
    starts_cache.clear();
    split_lists.lists.fill({});
    activation_cache.clear();
  }
};

WordFilter::WordFilter() : caches_(std::make_unique<Caches>()) {}
WordFilter::~WordFilter() = default;
WordFilter::WordFilter(WordFilter&&) noexcept = default;
WordFilter& WordFilter::operator=(WordFilter&&) noexcept = default;

int WordFilter::InitializeSwearWords(const IniFile& profile, Explanation& explanation) {
  // A table loaded anew starts empty, and so does all that was kept from the
  // table as it was.
  ++edits_;
  aswWords.fill(SwearWord{});
  caches_->clear();
  int loaded = 0;
  for (int n = 0; loaded < kSwearWordMax; ++n) {
    const std::string_view line = profile.List(n);
    if (line.empty()) break;
    if (!is_text_line(line)) continue;
    explanation.text_line_loaded(loaded, line);
    aswWords[static_cast<std::size_t>(loaded++)] = parse_text_line(line);
  }
  return loaded;
}

int WordFilter::ActivateSwearwords(const RunContext& run, const net_header_rec& header,
                                   std::span<const std::uint8_t> body, Explanation& explanation) {
  SplitLists& split_lists = caches_->split_lists;
  // A main type 26 body begins with its subtype name; other types ignore it.
  std::string_view subtype;
  if (header.main_type == 26) {
    const auto end = std::find(body.begin(), body.end(), std::uint8_t{0});
    subtype =
        std::string_view(reinterpret_cast<const char*>(body.data()), static_cast<std::size_t>(end - body.begin()));
  }
  const auto test = [&](std::string_view list, std::size_t k) {
    return split_list(split_lists, k, list).holds(run, header, subtype, explanation);
  };
  // The explanation follows every type test, so it gets them all.
  if (explanation.on()) return MarkSwearwords(test);

  if (seen_edits_ != edits_) {
    tested_ = 0;
    for (std::size_t k = 0; k < aswWords.size(); ++k) {
      const SwearWord& record = aswWords[k];
      if (!record.word || !record.typelist) continue;
      tested_ |= 1u << k;
      (void)split_list(split_lists, k, *record.typelist);  // a list that changed is split anew
    }
    seen_edits_ = edits_;
    marked_.reset();
  }
  std::uint32_t active = 0;
  if (tested_ != 0) {  // else no word can be active
    ActivationKey key;
    key.tested = tested_;
    key.main_type = header.main_type;
    key.minor_type = header.minor_type;
    if (header.main_type == 26) key.subtype = subtype.substr(0, kSubtypeNameMax);
    key.network = run.ActiveNetwork;
    key.network_name = run.net.name;
    key.build = run.dialect;
    key.generation = split_lists.generation;
    ActivationCache& activation_cache = caches_->activation_cache;
    if (const std::uint32_t* kept = activation_cache.find(key)) {
      active = *kept;
    } else {
      for (std::uint32_t left = tested_; left != 0; left &= left - 1) {
        const std::size_t k = static_cast<std::size_t>(std::countr_zero(left));
        if (test(*aswWords[k].typelist, k)) active |= 1u << k;
      }
      activation_cache.keep(key, active);
    }
  }
  if (marked_ != active) {
    for (std::size_t k = 0; k < aswWords.size(); ++k) aswWords[k].active = static_cast<int>((active >> k) & 1u);
    marked_ = active;
  }
  return std::popcount(active);
}

int WordFilter::WordSearch(RunContext& run, const net_header_rec& header, std::span<std::uint8_t> body,
                           Explanation& explanation) {
  // The marks are the filter's own while no record was handed out since the
  // last type test: only then are the tables found for them kept.
  const bool own_marks = seen_edits_ == edits_ && marked_.has_value();
  if (!own_marks || starts_ == nullptr || starts_edits_ != edits_ || *marked_ != starts_marks_) {
    const WordStarts& found = caches_->starts_cache.of(StartsCache::key_of_active_words(aswWords), aswWords);
    starts_ = own_marks ? &found : nullptr;
    starts_edits_ = edits_;
    starts_marks_ = own_marks ? *marked_ : 0;
    if (!own_marks) return scan(run.screen, run.dialect, header, body, found, explanation);
  }
  return scan(run.screen, run.dialect, header, body, *starts_, explanation);
}

int WordFilter::scan(Screen& screen, Dialect dialect, const net_header_rec& header, std::span<std::uint8_t> body,
                     const WordStarts& starts, Explanation& explanation) {
  // Asked once: the report sits in the loop over the body's positions.
  const bool explaining = explanation.on();
  MatchReport report(screen, header, caches_->word_parts, dialect);
  const std::size_t length = std::min<std::size_t>(body.size(), header.body_length);
  const std::size_t positions = dialect == Dialect::Dos ? std::min(length, kDosScanPositions) : length;

  for (std::size_t p = 0; p < positions; ++p) {
    // Positions that start no word are passed over with one test each (the
    // last one is left to the full test, which knows the end of the body);
    // the search hands back the words that can start where it stops.
    std::uint32_t candidates;
    p = starts.next(body.data(), p, positions - 1, length, candidates);

    while (candidates != 0) {
      const int k = std::countr_zero(candidates);
      candidates &= candidates - 1;
      const SwearWord& record = aswWords[static_cast<std::size_t>(k)];
      const std::string& word = *record.word;
      if (word.size() > length - p || !rest_matches(body, p, word)) continue;

      // Under --quiet no one sees the notice: it is not even put together.
      if (screen.notices_shown()) report.show(static_cast<std::size_t>(k), record);
      if (explaining) explanation.word_found(k, record.deletes != 0);
      if (record.deletes) {
        if (KBShiftStat(screen.platform()) & kLeftShift) {
          errmsg(screen, "LEFTSHIFT - canceling delete");
          return 1;
        }
        return 0;
      }
      if (KBShiftStat(screen.platform()) & kRightShift) {
        errmsg(screen, "RIGHTSHIFT - canceling removal");
        continue;
      }
      if (word.size() <= kSymbolRun.size()) {
        std::memcpy(body.data() + p, kSymbolRun.data(), word.size());
      } else {
        for (std::size_t i = 0; i < word.size(); ++i)
          body[p + i] = static_cast<std::uint8_t>(ReplacementSymbols[i % 8]);
      }
      // The position now holds symbols: the later words that can start so.
      candidates = starts.at(body, length, p) & ~((2u << k) - 1u);
    }
  }
  return 1;
}

}  // namespace pakwash
