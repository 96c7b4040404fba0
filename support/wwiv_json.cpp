#include "support/wwiv_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/ascii_case.h"

namespace pakwash {

namespace {

using nlohmann::json;

// The parsed text, or a discarded value; never an exception.
json parse(std::string_view text) { return json::parse(text.begin(), text.end(), nullptr, false); }

// The member `key` of the top object, or of an object that is one of the top
// object's members; nullptr when there is none.
const json* find_member(const json& top, const char* key) {
  if (!top.is_object()) return nullptr;
  if (auto found = top.find(key); found != top.end()) return &*found;
  for (const auto& member : top.items()) {
    const json& inner = member.value();
    if (!inner.is_object()) continue;
    if (auto found = inner.find(key); found != inner.end()) return &*found;
  }
  return nullptr;
}

bool same_name(std::string_view a, std::string_view b) { return ascii::equal_ignoring_case(a, b); }

// A path is a text that is not empty and holds no NUL ("\u0000"), which
// would cut it short where the system reads it.
bool usable_path(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return !text.empty() && text.find('\0') == std::string::npos;
}

JsonFinding none(std::string why) { return JsonFinding{std::nullopt, std::move(why)}; }

}  // namespace

JsonFinding config_json_data_dir(std::string_view text) {
  const json top = parse(text);
  if (top.is_discarded()) return none("not valid JSON");
  const json* dir = find_member(top, "datadir");
  if (dir == nullptr) return none("no \"datadir\"");
  if (!usable_path(*dir)) return none("\"datadir\" is no directory");
  return JsonFinding{dir->get<std::string>(), {}};
}

JsonFinding networks_json_dir(std::string_view text, int number, std::string_view name) {
  const json top = parse(text);
  if (top.is_discarded()) return none("not valid JSON");
  const json* networks = top.is_array() ? &top : find_member(top, "networks");
  if (networks == nullptr || !networks->is_array()) return none("no list of networks");
  if (number < 0 || static_cast<std::size_t>(number) >= networks->size()) {
    return none("no network " + std::to_string(number));
  }
  const json& entry = (*networks)[static_cast<std::size_t>(number)];
  if (!entry.is_object()) return none("network " + std::to_string(number) + " is no object");
  const auto entry_name = entry.find("name");
  if (entry_name == entry.end() || !entry_name->is_string() ||
      !same_name(entry_name->get_ref<const std::string&>(), name)) {
    return none("network " + std::to_string(number) + " is not named " + std::string(name));
  }
  const auto dir = entry.find("dir");
  if (dir == entry.end() || !usable_path(*dir)) {
    return none("no \"dir\" for network " + std::to_string(number));
  }
  return JsonFinding{dir->get<std::string>(), {}};
}

}  // namespace pakwash
