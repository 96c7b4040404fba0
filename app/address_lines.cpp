#include "app/address_lines.h"

namespace pakwash {

void AddressLines::add(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = line.substr(0, equals);
  if (key.find('@') == std::string_view::npos) return;
  lines_.push_back(Line{std::string(key), TypeList(line.substr(equals + 1)), {}});
}

void AddressLines::parse_next() {
  Line& line = lines_[parsed_];
  Str2uar(line.key, line.address);
  // uarmatch takes leading blanks off the name before every test; done once
  // here, the tests need not.
  line.address.name = std::string(without_leading_blanks(line.address.name));
  const auto index = static_cast<std::uint32_t>(parsed_);
  if (line.address.system == kAnyAddress) any_system_.push_back(index);
  else by_system_[line.address.system].push_back(index);
  ++parsed_;
}

const AddressLines::Line* AddressLines::first_match(std::uint16_t user, std::uint16_t system, std::uint16_t network,
                                                    std::string_view name) {
  // Among the parsed lines: those of the sender's system and those of any
  // system, merged in profile order.
  static const std::vector<std::uint32_t> kNone;
  const auto found = by_system_.find(system);
  const std::vector<std::uint32_t>& own = found == by_system_.end() ? kNone : found->second;
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < own.size() || b < any_system_.size()) {
    const bool take_own = b == any_system_.size() || (a < own.size() && own[a] < any_system_[b]);
    const std::uint32_t index = take_own ? own[a++] : any_system_[b++];
    if (matches(lines_[index], user, system, network, name)) return &lines_[index];
  }
  // Beyond them, the walk goes on into lines never reached before.
  while (parsed_ < lines_.size()) {
    parse_next();
    const Line& line = lines_[parsed_ - 1];
    if (matches(line, user, system, network, name)) return &line;
  }
  return nullptr;
}

}  // namespace pakwash
