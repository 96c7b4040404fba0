#include "app/copy/stripping.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/copy/strip_scan.h"
#include "app/copy/strip_settings.h"
#include "app/rules/explanation.h"
#include "app/rules/user_titles.h"
#include "app/run/record_fields.h"
#include "app/run/strip_kinds.h"
#include "platform/ascii_case.h"
#include "platform/decimal.h"

namespace pakwash {

namespace {

constexpr std::uint8_t kCtrlC = 0x03;  // WWIV colour code, followed by its colour character
constexpr std::uint8_t kCtrlD = 0x04;  // starts a tag line, or with "0" a path line or a control line
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kEsc = 0x1B;

bool is_ascii_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the line that starts at `from`: just past its LF, or the end of
// the body.
std::size_t line_end(const std::uint8_t* b, std::size_t from, std::size_t length) {
  const void* lf = std::memchr(b + from, '\n', length - from);
  return lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - b) + 1 : length;
}

// Whether a Ctrl-D "0" line is one of WWIV 5's control lines rather than a
// route: its text after the "0" (at `text`, `rest` bytes to the body's end)
// begins with a keyword of letters and ":" (MSGID, REPLY, FidoAddr, PID,
// QWKFrom, or any other). Replies, duplicate checks and gateways downstream
// read them, so path stripping leaves them.
bool control_line(const std::uint8_t* text, std::size_t rest) {
  std::size_t k = 0;
  while (k < rest && is_ascii_letter(text[k])) ++k;
  return k > 0 && k < rest && text[k] == ':';
}

// The sender line ends at the first CR; `out` is the output up to it. The
// title is what follows "@" and the sender's system number. Returns the
// verdict of the title filter and where the title starts, or kTitleKeep when
// the line has no title.
int judge_user_title(UserTitles& titles, const IniFile& profile, const std::uint8_t* out, std::size_t out_length,
                     std::size_t& title_start, Explanation& explanation) {
  // Back from the last byte to "@"; a NUL (the end of the title of the
  // message) or the first byte ends the search unfound.
  std::size_t at = out_length;
  while (at > 1 && out[at - 1] != 0 && out[at - 1] != '@') --at;
  if (at <= 1 || out[at - 1] != '@') return kTitleKeep;
  std::size_t p = at;
  while (p < out_length && decimal::is_digit(static_cast<char>(out[p]))) ++p;
  if (p == out_length) return kTitleKeep;
  title_start = p;
  return titles.CheckBadUserTitle(profile, std::string_view(reinterpret_cast<const char*>(out + p), out_length - p),
                                  explanation);
}

// One body's walk. The scan passes over the bytes that no rule looks at;
// each byte it stops at goes to the handler of its value, which either lets
// it survive, removes it (with what its rule takes along, moving the read
// position past them), or condemns the message. Made twice: kExplaining
// reports each removal to the explanation, and a walk without one pays
// nothing for the reports.
template <bool kExplaining>
class BodyStripper {
 public:
  BodyStripper(const RunContext& run, Explanation& explanation, const MaskScans& scans, UserTitles& titles,
               std::uint16_t mask, std::span<std::uint8_t> body, std::size_t from, std::size_t& translated)
      : i_(from),
        o_(from),
        run_(run),
        b_(body.data()),
        length_(body.size()),
        mask_(mask),
        scans_(scans),
        titles_(titles),
        scan_(&scans_.whole),
        explanation_(explanation),
        translated_(translated) {}

  StripResult run() {
    while (i_ < length_) {
      pass_over();
      if (i_ == length_) break;
      const Step step = take(b_[i_]);
      if (step == Step::Condemned) return StripResult{0, length_, removed_, false, title_at_, o_ - title_at_};
      if (step == Step::Survives) b_[o_++] = b_[i_++];
    }
    return StripResult{1, o_, removed_, o_ != length_};
  }

 private:
  enum class Step { Survives, Removed, Condemned };

  // The run of bytes that no rule removes or looks at, moved to the write
  // position; the scan has translated its high bytes when HIASCII is in
  // force.
  void pass_over() {
    const std::size_t run =
        kExplaining ? scan_->advance(b_, i_, length_, translated_) : scan_->advance(b_, i_, length_);
    if (o_ != i_) std::memmove(b_ + o_, b_ + i_, run - i_);
    o_ += run - i_;
    i_ = run;
  }

  Step take(std::uint8_t c) {
    switch (c) {
      case kCtrlC:
        return strip_colour();
      case kCtrlD:
        return strip_line();
      case kBell:
        return strip_bell();
      case '\r':
        return first_cr();
      case kEsc:
        return strip_ansi();
      case 'W':
      case 'w':
        fix_wwiv();
        return Step::Survives;
      default:
        return Step::Survives;
    }
  }

  bool has_next() const { return i_ + 1 < length_; }
  void report(std::uint16_t kind, std::size_t bytes) const {
    if constexpr (kExplaining) explanation_.stripped(kind, bytes);
  }

  Step strip_colour() {
    // A Ctrl-C as the last byte has no colour character to judge, and stays.
    if (!(mask_ & kStripHiColor) || !has_next() || !bad_color(run_, b_[i_ + 1])) return Step::Survives;
    report(kStripHiColor, 2);
    i_ += 2;
    return Step::Removed;
  }

  // A Ctrl-D: a path line ("0" next) or a tag line. A Ctrl-D as the last
  // byte stays, and so does a path line that is a control line.
  Step strip_line() {
    if (!has_next()) return Step::Survives;
    const bool path_line = b_[i_ + 1] == '0';
    const bool goes =
        path_line ? (mask_ & kStripPath) && !control_line(b_ + i_ + 2, length_ - i_ - 2) : (mask_ & kStripTag) != 0;
    if (goes) {
      const std::size_t end = line_end(b_, i_, length_);
      (path_line ? removed_.path : removed_.tag) += static_cast<std::uint32_t>(end - i_);
      report(path_line ? kStripPath : kStripTag, end - i_);
      i_ = end;
      return Step::Removed;
    }
    // A kept tag line: the first one after the body's first byte is the tag
    // start.
    if (!path_line && !tag_start_seen_ && i_ > 0) {
      tag_start_seen_ = true;
      tag_start_out_ = o_;
      if (mask_ & kStripAnsiTag) mask_ |= kStripAnsi;
    }
    return Step::Survives;
  }

  Step strip_bell() {
    if (!(mask_ & kStripBell)) return Step::Survives;
    ++removed_.bell;
    report(kStripBell, 1);
    ++i_;
    return Step::Removed;
  }

  // The first CR ends the sender line, whose user title is judged then. The
  // CR itself stays.
  Step first_cr() {
    if (cr_seen_) return Step::Survives;
    cr_seen_ = true;
    scan_ = &scans_.past_cr;
    if (!(mask_ & kStripUserTitle)) return Step::Survives;
    std::size_t title_start = o_;
    const int verdict = judge_user_title(titles_, run_.ini, b_, o_, title_start, explanation_);
    if (verdict == kTitleCondemns) {
      title_at_ = title_start;
      return Step::Condemned;
    }
    if (verdict == kTitleRemove) {
      report(kStripUserTitle, o_ - title_start);
      o_ = title_start;
    }
    return Step::Survives;
  }

  // ESC "[": a sequence before the tag start goes; after it, ANSITAG cuts the
  // body at the tag start, and without ANSITAG the ESC stays.
  Step strip_ansi() {
    if (!(mask_ & kStripAnsi) || !has_next() || b_[i_ + 1] != '[') return Step::Survives;
    if (!tag_start_seen_) return strip_sequence();
    if (mask_ & kStripAnsiTag) return cut_at_tag_start();
    return Step::Survives;
  }

  Step strip_sequence() {
    std::size_t j = i_ + 2;
    while (j < length_ && !is_ascii_letter(b_[j])) ++j;
    // The final letter is not counted.
    removed_.ansi += static_cast<std::uint32_t>(j - i_);
    const std::size_t after = j < length_ ? j + 1 : length_;
    report(kStripAnsi, after - i_);
    i_ = after;
    return Step::Removed;
  }

  // ANSI in the tag: the tag and everything after it goes.
  Step cut_at_tag_start() {
    removed_.tag += static_cast<std::uint32_t>(length_ - tag_start_out_ - 1);
    report(kStripAnsiTag, (o_ - tag_start_out_) + (length_ - i_));
    o_ = tag_start_out_;
    i_ = length_;
    return Step::Removed;
  }

  // The W or w stays, rewritten with the three letters after it when they
  // spell the rest of "WWIV" in any case.
  void fix_wwiv() {
    if (!(mask_ & kStripFixWwiv) || i_ + 3 >= length_) return;
    std::uint8_t* const w = b_ + i_;
    if (ascii::upper(w[1]) != 'W' || ascii::upper(w[2]) != 'I' || ascii::upper(w[3]) != 'V') return;
    if constexpr (kExplaining) {
      if (std::memcmp(w, "WWIV", 4) != 0) explanation_.wwiv_fixed();
    }
    static constexpr std::uint8_t kWwiv[4] = {'W', 'W', 'I', 'V'};  // the letters, no NUL after them
    std::memcpy(w, kWwiv, sizeof kWwiv);
  }

  std::size_t i_;  // read position
  std::size_t o_;  // write position, never ahead of i_
  const RunContext& run_;
  std::uint8_t* const b_;
  const std::size_t length_;
  std::uint16_t mask_;  // gains ANSI at the tag start under ANSITAG
  const MaskScans& scans_;
  UserTitles& titles_;
  const StripScan* scan_;
  Explanation& explanation_;
  // Where the scans count the high bytes they translate, when explaining:
  // outside the walker, so that its own state can stay in registers across
  // the scans.
  std::size_t& translated_;
  bool tag_start_seen_ = false;
  std::size_t tag_start_out_ = 0;  // output position of the tag start
  bool cr_seen_ = false;
  std::size_t title_at_ = 0;  // the condemning title's start in the output
  StripTally removed_;
};

}  // namespace

const MaskScans& Stripper::scans_for(std::uint16_t mask) {
  if (mask != scans_.mask) {
    scans_.mask = mask;
    scans_.whole = StripScan(mask);
    scans_.past_cr = scans_.whole;
    scans_.past_cr.forget('\r');
  }
  return scans_;
}

StripResult Stripper::DoStripping(const RunContext& run, Explanation& explanation, std::uint16_t mask,
                                  std::span<std::uint8_t> body, std::size_t from) {
  std::size_t translated = 0;
  from = std::min(from, body.size());
  const MaskScans& scans = scans_for(mask);
  const StripResult result =
      explanation.on() ? BodyStripper<true>(run, explanation, scans, titles_, mask, body, from, translated).run()
                       : BodyStripper<false>(run, explanation, scans, titles_, mask, body, from, translated).run();
  if (translated != 0) explanation.high_translated(translated);
  return result;
}

std::string strip_log_line(const net_header_rec& header, const StripResult& result) {
  // "From %5u@%-5u type %5u/%-5u ans=%-8lu tag=%-8lu\n", put together without
  // printf: every stripped message that loses ANSI or tag bytes has one, and
  // printf's parsing of the format was most of what such a message cost.
  char line[128];
  char* p = line;
  const auto text = [&p](std::string_view part) { p = std::copy(part.begin(), part.end(), p); };
  text("From ");
  p = format_unsigned(p, header.from_user, 5, false);
  *p++ = '@';
  p = format_unsigned(p, header.from_system, 5, true);
  text(" type ");
  p = format_unsigned(p, header.main_type, 5, false);
  *p++ = '/';
  p = format_unsigned(p, header.minor_type, 5, true);
  text(" ans=");
  p = format_unsigned(p, result.removed.ansi, 8, true);
  text(" tag=");
  p = format_unsigned(p, result.removed.tag, 8, true);
  *p++ = '\n';
  return std::string(line, static_cast<std::size_t>(p - line));
}

}  // namespace pakwash
