// The word filter: TEXT."word" lines with type lists; a listed word in a body
// is overwritten with symbols, or (":d") condemns the message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/packet/packet.h"
#include "app/run/run_context.h"
#include "support/dvideo.h"
#include "support/inifile.h"

namespace pakwash {

class Explanation;
class WordStarts;

inline constexpr int kSwearWordMax = 24;

// One TEXT line of the profile.
struct SwearWord {
  std::optional<std::string> word;      // lower-cased, escapes replaced; absent in an empty record
  int deletes = 0;                      // 1 when the line carried ":d"
  int active = 0;                       // 1 while the current message's type is in typelist
  std::optional<std::string> typelist;  // the text after "=", absent when the line has none
};

// A replaced word shows these in turn; only the first eight are used.
inline constexpr char ReplacementSymbols[] = "!@#$%&*^+";

// The run's word filter: the table of TEXT lines, and what the scans keep
// between messages (the type lists split, the active sets met, their
// candidate tables and the words' parts of the message line). One per run;
// a second run makes its own.
class WordFilter {
 public:
  WordFilter();
  ~WordFilter();
  WordFilter(WordFilter&&) noexcept;
  WordFilter& operator=(WordFilter&&) noexcept;

  // The table: filled from the start in profile-line order; records after
  // the last word stay empty.
  const std::array<SwearWord, kSwearWordMax>& words() const { return aswWords; }
  // A record of the table, to be changed in place (tests, tools): what the
  // filter kept from the table is looked at again at the next message. The
  // reference serves the change at hand; a later change takes it anew.
  SwearWord& edit(std::size_t k) {
    ++edits_;
    return aswWords[k];
  }

  // Loads at most 24 TEXT lines of the profile into an empty table; the
  // number loaded. The lines are reported to `explanation`, by their table
  // positions.
  int InitializeSwearWords(const IniFile& profile, Explanation& explanation);
  // Marks the words whose type list holds this message's type; the number
  // marked. `explanation` hears of every type test.
  int ActivateSwearwords(const RunContext& run, const net_header_rec& header, std::span<const std::uint8_t> body,
                         Explanation& explanation);
  // Scans the body and censors it in place; 1 when the message stays, 0 when it
  // is to be deleted. The body is the first header.body_length bytes of `body`
  // (never more than the span holds). Each match acted on is reported to
  // `explanation`, the notices go to the run's screen. pakwash scans the
  // first 32768 positions and pakwash2 the whole body, each with its own
  // message line: the run's build decides.
  int WordSearch(RunContext& run, const net_header_rec& header, std::span<std::uint8_t> body, Explanation& explanation);

  // The marking step of ActivateSwearwords with the type test handed in:
  // in_list(typelist), or in_list(typelist, table position), is asked only for
  // records that hold a word and a type list. Returns the number marked.
  template <class InList>
  int MarkSwearwords(InList&& in_list) {
    ++edits_;  // the marks are not the ones the filter keeps
    int marked = 0;
    for (std::size_t k = 0; k < aswWords.size(); ++k) {
      SwearWord& record = aswWords[k];
      record.active = 0;
      if (record.word && record.typelist) {
        const std::string_view list(*record.typelist);
        bool in;
        if constexpr (std::is_invocable_v<InList&, std::string_view, std::size_t>)
          in = in_list(list, k);
        else
          in = in_list(list);
        if (in) record.active = 1;
      }
      marked += record.active;
    }
    return marked;
  }

 private:
  std::array<SwearWord, kSwearWordMax> aswWords;
  // Every message asks which words its type makes active, and nearly every
  // time the table is as it was: it is looked at again only after a record
  // was handed out to be changed, and the marks are written only when they
  // differ from the ones last written.
  std::uint64_t edits_ = 0;              // grows with every record handed out to be changed
  std::uint64_t seen_edits_ = ~0ull;     // edits_ when the table was last looked at
  std::uint32_t tested_ = 0;             // then: the records that hold a word and a type list
  std::optional<std::uint32_t> marked_;  // the active marks last written, while no edit came since
  // The candidate tables the last scan used, and the edits and marks they were
  // found for: the next scan of the same marks takes them without a look.
  const WordStarts* starts_ = nullptr;
  std::uint64_t starts_edits_ = 0;
  std::uint32_t starts_marks_ = 0;

  // WordSearch with the candidate tables of the active words.
  int scan(Screen& screen, Dialect dialect, const net_header_rec& header, std::span<std::uint8_t> body,
           const WordStarts& starts, Explanation& explanation);

  struct Caches;
  std::unique_ptr<Caches> caches_;  // on the heap: the candidate tables of 16 sets are large
};

}  // namespace pakwash
