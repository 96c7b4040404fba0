/*
 * Judges one record directly from the profile, keeping no state between calls.
 * judge_deletion_afresh gets the sender from GetUserAddr, looks for a type list through
 * users_line, falls back to "allusers", and finally lets "gooduser" exempt the sender.
 */
#include "fuzz/support/rules_afresh.h"

#include <string_view>

#include "app/rules/deletion_rules.h"
#include "app/rules/explanation.h"
#include "app/rules/straddr.h"
#include "app/rules/type_list.h"
#include "support/inifile.h"

namespace pakwash {

namespace {

std::string_view subtype_of(const MessageRecord& record) {
  if (record.header.main_type != 26) return {};
  const auto peek = record.subtype_peek();
  return std::string_view(reinterpret_cast<const char*>(peek.data()), peek.size());
}

}  // namespace

int users_line(RunContext& run, std::uint16_t user, std::uint16_t system, std::uint16_t network, std::string& name,
               std::string& type_list) {
  // The walk ends at the first empty entry or after kSectionWalkMax entries, whichever comes
  // first.
  for (int n = 0; n < kSectionWalkMax; ++n) {
    const std::string line = run.ini.List(n);
    if (line.empty()) break;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;  // no setting at all
    const std::string key = line.substr(0, equals);
    if (key.find('@') == std::string::npos) continue;
    // The first matching address wins, and later lines for the same sender are not tried. Its type
    // list is everything after the first "=".
    if (MatchAddress(run.net_names, key, user, system, network, name) != 0) {
      type_list = line.substr(equals + 1);
      return 1;
    }
  }
  return 0;
}

bool judge_deletion_afresh(RunContext& run, const MessageRecord& record, Sender& sender) {
  GetUserAddr(run, record, sender);
  const net_header_rec& h = record.header;
  const std::string_view subtype = subtype_of(record);
  Explanation none;  // the model reports to no one

  std::string type_list;
  // A matching line whose type list does not hold this type is no final answer: "allusers" is
  // still asked.
  bool held = users_line(run, sender.user, sender.system, sender.network, sender.name, type_list) &&
              TypeIsInTypeList(run, h, type_list, subtype, none);
  if (!held) {
    const std::string allusers = run.ini.Get("allusers");
    if (allusers.empty()) return false;
    held = TypeIsInTypeList(run, h, allusers, subtype, none);
  }
  if (!held) return false;
  const std::string gooduser = run.ini.Get("gooduser");
  // Reached only when a type list held, so "gooduser" can turn a yes into a no but never the
  // reverse.
  if (!gooduser.empty() &&
      UserInUserList(run.net_names, gooduser, sender.user, sender.system, sender.network, sender.name) == 1) {
    return false;
  }
  return true;
}

}  // namespace pakwash
