#include "app/copy/strip_mask.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "app/rules/explanation.h"
#include "app/rules/type_list.h"
#include "app/run/strip_kinds.h"
#include "support/inifile.h"

namespace pakwash {

namespace {

// Bytes of a type 26 body in which its subtype name is looked for, as
// everywhere else the name is peeked.
constexpr std::size_t kSubtypePeek = 79;

// The one place where a message meets a no-strip list. An empty list holds
// nothing; TypeList answers what TypeIsInTypeList answers for its text.
bool listed(const RunContext& run, const char* key, const NoStripList& list, const net_header_rec& header,
            std::string_view subtype, Explanation& explanation) {
  const bool holds = !list.text.empty() && list.entries.holds(run, header, subtype, explanation);
  if (holds) explanation.nostrip_holds(key);
  return holds;
}

std::string_view subtype_name(const net_header_rec& header, std::span<const std::uint8_t> body) {
  if (header.main_type != 26) return {};
  const auto start = body.first(std::min(body.size(), kSubtypePeek));
  const auto nul = std::find(start.begin(), start.end(), std::uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(start.data()), static_cast<std::size_t>(nul - start.begin()));
}

// The text types, and type 15 whose body is stripped as plain text.
bool stripped_type(std::uint16_t main_type) {
  switch (main_type) {
    case 2:
    case 3:
    case 5:
    case 7:
    case 15:
    case 26:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint16_t NoStripLists::stripmask(const RunContext& run, std::uint16_t mask, const net_header_rec& header,
                                      std::span<const std::uint8_t> body, Explanation& explanation) {
  // Encoded bodies and the other types are never stripped, whatever the
  // lists say; the type-list test is pure, so asking these first is only
  // quicker.
  if (header.encoding != 0 || !stripped_type(header.main_type) || mask == 0) return 0;

  if (!loaded_) {
    nostrip_ = NoStripList(run.ini.Get("nostrip"));
    ansi_ = NoStripList(run.ini.Get("nostripansi"));
    tag_ = NoStripList(run.ini.Get("nostriptag"));
    path_ = NoStripList(run.ini.Get("nostrippath"));
    loaded_ = true;
  }
  const std::string_view subtype = subtype_name(header, body);
  if (listed(run, "nostrip", nostrip_, header, subtype, explanation)) return 0;
  if (listed(run, "nostripansi", ansi_, header, subtype, explanation)) mask &= static_cast<std::uint16_t>(~kStripAnsi);
  if (listed(run, "nostriptag", tag_, header, subtype, explanation)) mask &= static_cast<std::uint16_t>(~kStripTag);
  if (listed(run, "nostrippath", path_, header, subtype, explanation)) mask &= static_cast<std::uint16_t>(~kStripPath);
  return mask;
}

}  // namespace pakwash
