// A BBS tree whose profile uses every kind of rule, and a packet with a
// record for each: address lines by number, by quoted name, by prefix name,
// by wildcard system and by network, type lists with minor types, subtype
// names, network restrictions, "!" exceptions and ALL, allusers, gooduser
// with and without "!", handler lines that take or decline, TEXT words that
// censor or delete, good and evil user titles, every strip kind and every
// no-strip list, an encoded body, a gateway sender, a record that carries the
// deleted mark, and a damaged tail. Every record has a header of its own, so
// that a record can be told by its header alone.
//
// Section [pakwash] runs in copy mode, [pakwash-2] (-p2) in marking mode
// with the same deletion and handler rules. The handler "takeit" takes what
// it is given (exit 0); "declines" does not (exit 1).
#pragma once

#include <string>
#include <vector>

#include "tools/bbs_tree.h"

namespace pakwash::testing {

inline constexpr const char* kTakingHandler = "takeit";
inline constexpr const char* kDecliningHandler = "declines";

// The profile (wwiv.ini) and the packet's records, without the damaged tail.
std::string every_rule_ini();
std::vector<tools::PacketRecord> every_rule_records();
// The packet: the records, then a record cut short.
std::vector<std::uint8_t> every_rule_packet();

}  // namespace pakwash::testing
