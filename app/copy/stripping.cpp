#include "app/copy/stripping.h"

#include <cstring>
#include <string_view>

#include "app/copy/strip_scan.h"
#include "app/copy/strip_settings.h"
#include "app/rules/explanation.h"
#include "app/rules/user_titles.h"
#include "app/run/run_log.h"
#include "app/run/shared_state.h"
#include "app/run/strip_kinds.h"
#include "support/messages.h"

namespace pakwash {

namespace {

constexpr std::uint8_t kCtrlC = 0x03;  // WWIV colour code, followed by its colour character
constexpr std::uint8_t kCtrlD = 0x04;  // starts a tag line, or with "0" a path line
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kEsc = 0x1B;

bool is_ascii_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
std::uint8_t ascii_upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

// The end of the line that starts at `from`: just past its LF, or the end of
// the body.
std::size_t line_end(const std::uint8_t* b, std::size_t from, std::size_t length) {
  const void* lf = std::memchr(b + from, '\n', length - from);
  return lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - b) + 1 : length;
}

// The sender line ends at the first CR; `out` is the output up to it. The
// title is what follows "@" and the sender's system number. Returns the
// verdict of the title filter and where the title starts, or kTitleKeep when
// the line has no title.
int judge_user_title(const std::uint8_t* out, std::size_t out_length, std::size_t& title_start) {
  // Back from the last byte to "@"; a NUL (the end of the title of the
  // message) or the first byte ends the search unfound.
  std::size_t at = out_length;
  while (at > 1 && out[at - 1] != 0 && out[at - 1] != '@') --at;
  if (at <= 1 || out[at - 1] != '@') return kTitleKeep;
  std::size_t p = at;
  while (p < out_length && is_ascii_digit(out[p])) ++p;
  if (p == out_length) return kTitleKeep;
  title_start = p;
  return CheckBadUserTitle(std::string_view(reinterpret_cast<const char*>(out + p), out_length - p));
}

// The scans of the last mask stripped with: consecutive records mostly share
// their mask, and a scan depends on the mask alone. The walk goes on with the
// second from the body's first CR on, whose rule has nothing more to do then.
struct MaskScans {
  std::uint16_t mask = 0;
  StripScan whole{0};
  StripScan past_cr{0};
  MaskScans() { past_cr.forget('\r'); }
};

const MaskScans& scans_for(std::uint16_t mask) {
  static MaskScans scans;
  if (mask != scans.mask) {
    scans.mask = mask;
    scans.whole = StripScan(mask);
    scans.past_cr = scans.whole;
    scans.past_cr.forget('\r');
  }
  return scans;
}

}  // namespace

StripResult DoStripping(const net_header_rec& header, std::uint16_t mask, std::span<std::uint8_t> body) {
  std::uint8_t* const b = body.data();
  const std::size_t length = body.size();
  const std::uint32_t ansi_before = ansidel;
  const std::uint32_t tag_before = tagdel;
  const MaskScans& scans = scans_for(mask);
  const StripScan* scan = &scans.whole;

  bool tag_start_seen = false;
  std::size_t tag_start_out = 0;  // output position of the tag start
  bool cr_seen = false;

  std::size_t i = 0;  // read position
  std::size_t o = 0;  // write position, never ahead of i
  while (i < length) {
    // The run of bytes that no rule removes or looks at; the scan has
    // translated its high bytes when HIASCII is in force.
    const std::size_t run = scan->advance(b, i, length);
    if (o != i) std::memmove(b + o, b + i, run - i);
    o += run - i;
    i = run;
    if (i == length) break;

    const std::uint8_t c = b[i];
    const bool has_next = i + 1 < length;
    switch (c) {
      case kCtrlC:
        // A Ctrl-C as the last byte has no colour character to judge, and
        // stays.
        if ((mask & kStripHiColor) && has_next && bad_color(b[i + 1])) {
          if (active_explanation) active_explanation->stripped(kStripHiColor, 2);
          i += 2;
          continue;
        }
        break;

      case kCtrlD:
        if (has_next) {
          const bool path_line = b[i + 1] == '0';
          if (path_line ? (mask & kStripPath) : (mask & kStripTag)) {
            const std::size_t end = line_end(b, i, length);
            (path_line ? pathdel : tagdel) += static_cast<std::uint32_t>(end - i);
            if (active_explanation) active_explanation->stripped(path_line ? kStripPath : kStripTag, end - i);
            i = end;
            continue;
          }
          // A kept tag line: the first one after the body's first byte is
          // the tag start.
          if (!path_line && !tag_start_seen && i > 0) {
            tag_start_seen = true;
            tag_start_out = o;
            if (mask & kStripAnsiTag) mask |= kStripAnsi;
          }
        }
        break;

      case kBell:
        if (mask & kStripBell) {
          ++belldel;
          if (active_explanation) active_explanation->stripped(kStripBell, 1);
          ++i;
          continue;
        }
        break;

      case '\r':
        if (!cr_seen) {
          cr_seen = true;
          scan = &scans.past_cr;
          if (mask & kStripUserTitle) {
            std::size_t title_start = o;
            const int verdict = judge_user_title(b, o, title_start);
            if (verdict == kTitleCondemns) {
              // The message line says why the message goes, as the other
              // deletions' do.
              if (notices_shown()) {
                std::size_t shown = title_start;
                while (shown < o && b[shown] == ' ') ++shown;
                errmsg("Deleted %u/%u from %u@%u: user title '%.*s'", header.main_type, header.minor_type,
                       header.from_user, header.from_system, static_cast<int>(o - shown),
                       reinterpret_cast<const char*>(b + shown));
              }
              return StripResult{0, length};
            }
            if (verdict == kTitleRemove) {
              if (active_explanation) active_explanation->stripped(kStripUserTitle, o - title_start);
              o = title_start;
            }
          }
        }
        break;

      case kEsc:
        if ((mask & kStripAnsi) && has_next && b[i + 1] == '[') {
          if (!tag_start_seen) {
            std::size_t j = i + 2;
            while (j < length && !is_ascii_letter(b[j])) ++j;
            // The final letter is not counted.
            ansidel += static_cast<std::uint32_t>(j - i);
            const std::size_t after = j < length ? j + 1 : length;
            if (active_explanation) active_explanation->stripped(kStripAnsi, after - i);
            i = after;
            continue;
          }
          if (mask & kStripAnsiTag) {
            // ANSI in the tag: the tag and everything after it goes.
            tagdel += static_cast<std::uint32_t>(length - tag_start_out - 1);
            if (active_explanation) active_explanation->stripped(kStripAnsiTag, (o - tag_start_out) + (length - i));
            o = tag_start_out;
            i = length;
            continue;
          }
        }
        break;

      case 'W':
      case 'w':
        if ((mask & kStripFixWwiv) && i + 3 < length && ascii_upper(b[i + 1]) == 'W' && ascii_upper(b[i + 2]) == 'I' &&
            ascii_upper(b[i + 3]) == 'V') {
          if (active_explanation && !(b[i] == 'W' && b[i + 1] == 'W' && b[i + 2] == 'I' && b[i + 3] == 'V')) {
            active_explanation->wwiv_fixed();
          }
          b[i] = 'W';
          b[i + 1] = 'W';
          b[i + 2] = 'I';
          b[i + 3] = 'V';
        }
        break;

      default:
        break;
    }
    b[o++] = b[i++];
  }

  if (o == length) return StripResult{1, length};
  if (fpLog.is_open() && (ansidel != ansi_before || tagdel != tag_before)) {
    fpLog.printf("From %5u@%-5u type %5u/%-5u ans=%-8lu tag=%-8lu\n", header.from_user, header.from_system,
                 header.main_type, header.minor_type, static_cast<unsigned long>(ansidel - ansi_before),
                 static_cast<unsigned long>(tagdel - tag_before));
  }
  GlobalChangedFlag = 1;
  return StripResult{1, o};
}

}  // namespace pakwash
