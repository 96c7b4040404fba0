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
#include "support/dvideo.h"
#include "support/inifile.h"

namespace pakwash {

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

  // Filled from the start in profile-line order; records after the last word stay empty.
  std::array<SwearWord, kSwearWordMax> aswWords;

  // Loads at most 24 TEXT lines of the profile into an empty table; the
  // number loaded.
  int InitializeSwearWords(const IniFile& profile);
  // Marks the words whose type list holds this message's type; the number marked.
  int ActivateSwearwords(const net_header_rec& header, std::span<const std::uint8_t> body);
  // Scans the body and censors it in place; 1 when the message stays, 0 when it
  // is to be deleted. The body is the first header.body_length bytes of `body`
  // (never more than the span holds).
  // The notices go to `screen`.
  int WordSearch(Screen& screen, const net_header_rec& header, std::span<std::uint8_t> body);

  // The marking step of ActivateSwearwords with the type test handed in:
  // in_list(typelist), or in_list(typelist, table position), is asked only for
  // records that hold a word and a type list. Returns the number marked.
  template <class InList>
  int MarkSwearwords(InList&& in_list) {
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
  struct Caches;
  std::unique_ptr<Caches> caches_;  // on the heap: the candidate tables of 16 sets are large
};

}  // namespace pakwash
