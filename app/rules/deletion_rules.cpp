#include "app/rules/deletion_rules.h"

#include <memory>
#include <string_view>

#include "app/rules/address_lines.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/rules/straddr.h"
#include "app/rules/type_list.h"
#include "app/rules/user_list.h"
#include "app/run/progress_screen.h"
#include "support/messages.h"

namespace pakwash {

namespace {

std::string_view subtype_of(const MessageRecord& record) {
  if (record.header.main_type != 26) return {};
  const auto peek = record.subtype_peek();
  return std::string_view(reinterpret_cast<const char*>(peek.data()), peek.size());
}

}  // namespace

// The rules of one run, as the profile held them when the run's first record
// was judged.
class RuleSet {
 public:
  explicit RuleSet(const RunContext& run) {
    for (int n = 0; n < kSectionWalkMax; ++n) {
      const std::string line = run.ini.List(n);
      if (line.empty()) break;
      address_lines_.add(line);
    }
    allusers_text_ = run.ini.Get("allusers");
    allusers_ = TypeList(allusers_text_);
    gooduser_text_ = run.ini.Get("gooduser");
    gooduser_ = UserList(gooduser_text_);
  }

  bool judge(RunContext& run, const MessageRecord& record, Sender& sender, Explanation& explanation) {
    // Without an address line and without allusers no rule can hold any
    // type, and nothing would ever use the sender: finding it (and the names
    // a gateway line would add to the name list) is skipped.
    if (address_lines_.empty() && allusers_text_.empty()) return false;
    GetUserAddr(run, record, sender);
    // Matching takes the leading blanks off the sender's name (uarmatch), so
    // from the first pattern tried on, the name is without them, also in the
    // deletion message.
    auto strip_leading_blanks = [&sender] {
      sender.name.erase(0, sender.name.size() - without_leading_blanks(sender.name).size());
    };
    const net_header_rec& h = record.header;
    const std::string_view subtype = subtype_of(record);

    bool held = false;
    if (!address_lines_.empty()) {
      strip_leading_blanks();
      const AddressLines::Line* line =
          address_lines_.first_match(run.net_names, sender.user, sender.system, sender.network, sender.name);
      held = line != nullptr && line->types.holds(run, h, subtype, explanation);
      if (line != nullptr) explanation.address_line(line->text, held);
    }
    if (!held) {
      if (allusers_text_.empty()) return false;
      held = allusers_.holds(run, h, subtype, explanation);
      explanation.allusers_consulted(held);
    }
    if (!held) return false;
    if (!gooduser_text_.empty() && gooduser_.has_entries()) {
      strip_leading_blanks();
      const bool protects =
          gooduser_.match(run.net_names, sender.user, sender.system, sender.network, sender.name, explanation) == 1;
      explanation.gooduser_consulted(protects);
      if (protects) return false;
    }
    return true;
  }

 private:
  AddressLines address_lines_;
  std::string allusers_text_;
  TypeList allusers_;
  std::string gooduser_text_;
  UserList gooduser_;
};

DeletionRules::DeletionRules(Explanation& explanation) : explanation_(explanation) {}
DeletionRules::~DeletionRules() = default;

bool DeletionRules::judge_deletion(RunContext& run, const MessageRecord& record, Sender& sender) {
  if (!rules_) rules_ = std::make_unique<RuleSet>(run);
  return rules_->judge(run, record, sender, explanation_);
}

Verdict DeletionRules::should_delete(RunContext& run, const MessageRecord& record) {
  Sender& sender = current_sender_;
  const bool condemned = judge_deletion(run, record, sender);
  explanation_.sender_found(sender);
  Verdict verdict;
  if (!condemned) return verdict;
  const net_header_rec& h = record.header;
  const char* network_name = run.net_names.Get(sender.network);
  verdict.decision.fate = Fate::Deleted;
  verdict.cause = Cause::Rules;
  verdict.message = message_text("Deleted %u/%u from '%s' %u@%u.%s", h.main_type, h.minor_type, sender.name.c_str(),
                                 sender.user, sender.system, network_name != nullptr ? network_name : "");
  return verdict;
}

}  // namespace pakwash
