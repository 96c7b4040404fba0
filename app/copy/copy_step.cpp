#include "app/copy/copy_step.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/copy/strip_mask.h"
#include "app/copy/strip_scan.h"
#include "app/copy/strip_settings.h"
#include "app/copy/stripping.h"
#include "app/copy/word_filter.h"
#include "app/packet/packet_io.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/run/progress_screen.h"
#include "app/run/record_fields.h"
#include "app/run/run_log.h"
#include "app/run/strip_kinds.h"
#include "platform/platform.h"
#include "support/dvideo.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

std::span<std::uint8_t> load_body(std::vector<std::uint8_t>& body_buffer, std::span<const std::uint8_t> body) {
  if (body.size() > body_buffer.size())
    safe_allocate(body.size(), "msg text (for strip/copy)", [&] { body_buffer.resize(body.size()); });
  if (!body.empty()) std::memcpy(body_buffer.data(), body.data(), body.size());
  return std::span<std::uint8_t>(body_buffer.data(), body.size());
}

// Where a body is changed: a copy in the run's buffer, or, for a body longer
// than the walk's block, the walk's buffer itself, which then holds the only
// copy of the record (a second would double the memory of a long body); the
// packet's own bytes are read back when they are needed again.
constexpr std::size_t kChangedInPlaceFrom = PacketReader::kDefaultBuffer;

class BodyPlace {
 public:
  BodyPlace(const MessageRecord& record, std::vector<std::uint8_t>& body_buffer)
      : record_(record),
        body_buffer_(body_buffer),
        in_place_(record.lender != nullptr && record.body().size() > kChangedInPlaceFrom) {}

  // The body, to be changed. Asked at most once.
  std::span<std::uint8_t> load() {
    if (!in_place_) return load_body(body_buffer_, record_.body());
    lent_ = true;
    // The lent bytes are the whole record: the body is their tail.
    return record_.lender->lend(record_).last(record_.body().size());
  }
  bool lent() const { return lent_; }

 private:
  const MessageRecord& record_;
  std::vector<std::uint8_t>& body_buffer_;
  bool in_place_;
  bool lent_ = false;
};

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// "%6lu", without the cost of printf for every changed message.
void show_counter(Screen& screen, unsigned column, unsigned row, std::uint32_t value) {
  if (value == 0) return;
  char text[24];
  *format_unsigned(text, value, 6, false) = '\0';
  screen.dputs(column, row, 0x1F, text);
}

// The strip words of the record's mask, on row 2. When the row already shows
// what the last call drew for the same mask, drawing it again would change
// no cell, so it is skipped; anything that drew over the row (a handler's
// new screen) makes it differ, and the words are drawn.
constexpr unsigned kWordsRow = 2;
constexpr unsigned kWordsFrom = 4;
constexpr unsigned kWordsCells = 60;  // columns 4 to 63 hold the nine words
static_assert(std::size(CopyStep::ShownWords{}.cells) == kWordsCells);

const std::uint16_t* words_cells(const Screen& screen) {
  return screen.vmem.data() + std::size_t{kWordsRow} * 80 + kWordsFrom;
}

void show_stripwords(Screen& screen, CopyStep::ShownWords& shown_words, std::uint16_t mask) {
  // Cells that no one will see are left as they are.
  if (!screen.platform().screen_cells_seen()) return;
  if (shown_words.valid && shown_words.mask == mask &&
      std::memcmp(words_cells(screen), shown_words.cells, sizeof shown_words.cells) == 0)
    return;
  display_stripwords(screen, mask);
  shown_words.valid = true;
  shown_words.mask = mask;
  std::memcpy(shown_words.cells, words_cells(screen), sizeof shown_words.cells);
}

// Where the stripper would first find something to do in the body, or
// kLeftAsIs when it would surely give the body back as it is: it finds no
// byte that can start a change under the mask, or (HICOLOR alone) every
// colour code is followed by a good colour character or ends the body, so
// that nothing is removed. Nothing before that place needs the stripper,
// which starts there; with HIASCII it starts at the first byte, since the
// high bytes before are translated on its way.
constexpr std::size_t kLeftAsIs = static_cast<std::size_t>(-1);

std::size_t stripping_starts_at(const RunContext& run, Stripper& stripper, std::uint16_t mask,
                                std::span<const std::uint8_t> body) {
  const StripScan& scan = stripper.scan_for(mask);
  if (scan.translates()) return 0;
  const std::size_t first = scan.first_stop(body.data(), body.size());
  if (first == body.size()) return kLeftAsIs;
  if (mask != kStripHiColor) return first;
  const std::uint8_t* const end = body.data() + body.size();
  for (const std::uint8_t* p = body.data() + first; p < end; ++p) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, 0x03, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return kLeftAsIs;
    if (p + 1 < end && bad_color(run, p[1])) return first;
  }
  return kLeftAsIs;
}

// The word filter for a body that stripping leaves as it is: the words are
// marked on the body as it stands, and only a body that the word filter will
// scan is copied for it.
int censor_unstripped(RunContext& run, WordFilter& words, const net_header_rec& header,
                      std::span<const std::uint8_t>& body, BodyPlace& place, Explanation& explanation) {
  const int active = words.ActivateSwearwords(run, header, body, explanation);
  if (MsgIsTextType(header.main_type) != 0 && active > 0) {
    std::span<std::uint8_t> buffer = place.load();
    body = buffer;
    return words.WordSearch(run, header, buffer, explanation);
  }
  return 1;
}

// What condemned a message in the copy step, for the log's line.
enum class Condemned { No, ByTitle, ByWord };

Condemned by_word(int keep) { return keep == 0 ? Condemned::ByWord : Condemned::No; }

// The message line of a message that its user title condemns, as the other
// deletions have theirs: the title without the blanks before it. Empty under
// --quiet, where no one would see it.
std::string condemning_title(const Screen& screen, const net_header_rec& h, std::span<const std::uint8_t> body,
                             const StripResult& stripped) {
  if (!screen.notices_shown()) return {};
  std::size_t at = std::min(stripped.title_at, body.size());
  const std::size_t end = std::min(at + stripped.title_length, body.size());
  while (at < end && body[at] == ' ') ++at;
  return message_text("Deleted %u/%u from %u@%u: user title '%.*s'", h.main_type, h.minor_type, h.from_user,
                      h.from_system, static_cast<int>(end - at), reinterpret_cast<const char*>(body.data() + at));
}

// Stripping, then the word filter: whether the message stays or what
// condemned it. body is the record's body as it stands; when stripping or the
// word filter may change it, it becomes the run's buffer with the body as
// they left it. A body that nothing can change is never copied. stripped
// gets what the stripper did, nothing when it did not run.
Condemned strip_and_censor(RunContext& run, Explanation& explanation, NoStripLists& lists,
                           CopyStep::ShownWords& shown_words, Stripper& stripper, WordFilter& words,
                           const MessageRecord& record, std::span<const std::uint8_t>& body, BodyPlace& place,
                           StripResult& stripped, std::string& title_message) {
  net_header_rec header = record.header;
  const std::uint16_t mask = lists.stripmask(run, run.stripstuf, header, body, explanation);
  explanation.strip_mask_found(mask);
  show_stripwords(run.screen, shown_words, mask);

  int result = 1;
  const bool text = MsgIsTextType(header.main_type) != 0;
  if ((mask != 0 && text) || header.main_type == 15) {
    const bool right_shift = (KBShiftStat(run.platform()) & kRightShift) != 0;
    // A body in which the stripper would find nothing to look at comes out
    // as it went in, with no counter, log line or flag touched: it is
    // treated as one that is not stripped, and not copied for it.
    const std::size_t from = right_shift ? 0 : stripping_starts_at(run, stripper, mask, body);
    if (from == kLeftAsIs) return by_word(censor_unstripped(run, words, header, body, place, explanation));
    std::span<std::uint8_t> buffer = place.load();
    if (right_shift) {
      errmsg(run.screen, "RIGHTSHIFT - not stripping");
    } else {
      stripped = stripper.DoStripping(run, explanation, mask, buffer, from);
      result = stripped.keep;
      buffer = buffer.first(stripped.length);
      header.body_length = static_cast<std::uint32_t>(stripped.length);
    }
    body = buffer;
    const int active = words.ActivateSwearwords(run, header, buffer, explanation);
    if (result == 0) {
      title_message = condemning_title(run.screen, header, buffer, stripped);
      return Condemned::ByTitle;
    }
    if (text && active > 0) return by_word(words.WordSearch(run, header, buffer, explanation));
    return Condemned::No;
  }

  return by_word(censor_unstripped(run, words, header, body, place, explanation));
}

}  // namespace

Verdict CopyStep::write_out_msg(RunContext& run, const MessageRecord& record) {
  std::span<const std::uint8_t> body = record.body();
  BodyPlace place(record, body_buffer_);
  // The word filter may condemn the message after stripping, and a condemned
  // message whose copy can't be written stays in the packet as it was: what
  // the stripper removed goes with the verdict, and counts only once the
  // fate is known.
  StripResult stripped{1, body.size(), {}, false};
  Verdict verdict;
  const Condemned condemned = strip_and_censor(run, *explanation_, nostrip_lists_, shown_words_, stripper_, words_,
                                               record, body, place, stripped, verdict.message);
  if (stripped.changed) run.GlobalChangedFlag = 1;
  verdict.stripped = stripped.removed;
  if (stripped.logs()) verdict.strip_line = strip_log_line(record.header, stripped);

  Decision& decision = verdict.decision;
  if (condemned != Condemned::No) {
    // Condemned: it leaves the packet only when its copy, as it stands in the
    // packet, is in the check file; a body changed in place is read back
    // for it first.
    decision.fate = Fate::Deleted;
    verdict.cause = condemned == Condemned::ByTitle ? Cause::Title : Cause::Word;
    verdict.restore_first = place.lent();
    return verdict;
  }
  if (place.lent()) {
    // The record's bytes now hold the new body; they are the packet's still
    // when the body kept its length and every byte.
    bool same = body.size() == record.body().size();
    if (same) {
      const IoResult<bool> compared = record.lender->same_as_packet(body_offset(record.offset, record.header), body);
      decision.unreadable = compared.status();
      if (!decision.unreadable.ok()) return verdict;
      same = compared.value;
    }
    if (!same) {
      decision.fate = Fate::KeptChanged;
      decision.new_body = body;
    }
  } else if (body.data() != record.body().data() && !same_bytes(body, record.body())) {
    decision.fate = Fate::KeptChanged;
    decision.new_body = body;
  }
  return verdict;
}

void show_strip_counters(RunContext& run) {
  // Where no one sees the cells the counters wait, as changed, for a screen
  // that someone does.
  if (!run.GlobalChangedFlag || !run.platform().screen_cells_seen()) return;
  run.GlobalChangedFlag = 0;
  const Counters& counters = run.counters;
  show_counter(run.screen, 47, 15, counters.ansidel);
  show_counter(run.screen, 62, 15, counters.tagdel);
  show_counter(run.screen, 47, 16, counters.pathdel);
  show_counter(run.screen, 62, 16, counters.belldel);
}

}  // namespace pakwash
