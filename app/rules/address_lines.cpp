#include "app/rules/address_lines.h"

#include "platform/ascii_case.h"

namespace pakwash {

void AddressLines::add(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = line.substr(0, equals);
  if (key.find('@') == std::string_view::npos) return;
  lines_.push_back(Line{std::string(key), TypeList(line.substr(equals + 1)), {}, std::string(line)});
}

void AddressLines::parse_next(NetNamesList& names) {
  Line& line = lines_[parsed_];
  Str2uar(names, line.key, line.address);
  // uarmatch takes leading blanks off the name before every test; done once
  // here, the tests need not.
  line.address.name = std::string(without_leading_blanks(line.address.name));
  const UserAddressRec& a = line.address;
  probes_.push_back(Probe{a.user, a.network, !a.name.empty(), a.name.empty() ? '\0' : ascii::lower(a.name.front())});

  const auto index = static_cast<std::uint32_t>(parsed_);
  if (a.system == kAnyAddress) {
    if (a.name.empty()) {
      any_system_numbers_.push_back(index);
    } else {
      if (any_system_names_.empty()) any_system_names_.resize(256);
      any_system_names_[static_cast<unsigned char>(ascii::lower(a.name.front()))].push_back(index);
    }
  } else {
    if (system_slot_.empty()) system_slot_.assign(65536, -1);
    std::int32_t& slot = system_slot_[a.system];
    if (slot < 0) {
      slot = static_cast<std::int32_t>(by_system_.size());
      by_system_.emplace_back();
    }
    by_system_[static_cast<std::size_t>(slot)].push_back(index);
  }
  ++parsed_;
}

bool AddressLines::matches(std::uint32_t index, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                           std::string_view name) const {
  // Each test here only turns away senders that the full match turns away
  // too: the network must agree, a user number must agree, and a name must
  // meet a sender who has a name that begins alike (unless the pattern's
  // name is a bare prefix marker). The system is the index's business.
  const Probe& p = probes_[index];
  if (p.network != kAnyAddress && p.network != network) return false;
  if (!p.has_name) {
    if (p.user != kAnyAddress && p.user != user) return false;
  } else {
    if (name.empty()) return false;
    if (p.first != kPrefixMarker && p.first != ascii::lower(name.front())) return false;
  }
  return address_matches(lines_[index].address, user, system, network, name) != 0;
}

std::uint32_t AddressLines::first_in(const std::vector<std::uint32_t>& list, std::uint32_t best, std::uint16_t user,
                                     std::uint16_t system, std::uint16_t network, std::string_view name) const {
  for (const std::uint32_t index : list) {
    if (index >= best) break;
    if (matches(index, user, system, network, name)) return index;
  }
  return best;
}

const AddressLines::Line* AddressLines::first_match(NetNamesList& names, std::uint16_t user, std::uint16_t system,
                                                    std::uint16_t network, std::string_view name) {
  // Among the parsed lines, the first that matches is the first of the
  // lists' first matches.
  const auto none = static_cast<std::uint32_t>(parsed_);
  std::uint32_t best = none;
  if (!system_slot_.empty() && system_slot_[system] >= 0) {
    best = first_in(by_system_[static_cast<std::size_t>(system_slot_[system])], best, user, system, network, name);
  }
  best = first_in(any_system_numbers_, best, user, system, network, name);
  if (!any_system_names_.empty() && !name.empty()) {
    const auto first = static_cast<unsigned char>(ascii::lower(name.front()));
    best = first_in(any_system_names_[first], best, user, system, network, name);
    const auto marker = static_cast<unsigned char>(kPrefixMarker);
    if (first != marker) best = first_in(any_system_names_[marker], best, user, system, network, name);
  }
  if (best != none) return &lines_[best];
  // Beyond them, the walk goes on into lines never reached before.
  while (parsed_ < lines_.size()) {
    parse_next(names);
    const auto index = static_cast<std::uint32_t>(parsed_ - 1);
    if (matches(index, user, system, network, name)) return &lines_[index];
  }
  return nullptr;
}

}  // namespace pakwash
