// The deletion rules read from the profile and parsed afresh for every
// record, as they were before a run took them once: the measure of the fast
// path, for the deletion rules' tests and their fuzz target.
#pragma once

#include <cstdint>
#include <string>

#include "app/packet/message_record.h"
#include "app/rules/sender.h"
#include "app/run/run_context.h"

namespace pakwash {

// What judge_deletion answers, with every rule read from the profile and
// parsed afresh.
bool judge_deletion_afresh(RunContext& run, const MessageRecord& record, Sender& sender);

// 1 and the type list of the first address line of the section whose pattern
// matches the sender, or 0. Reads the section afresh. Takes leading blanks
// off name, as matching does.
int users_line(RunContext& run, std::uint16_t user, std::uint16_t system, std::uint16_t network, std::string& name,
               std::string& type_list);

}  // namespace pakwash
