// WWIV 5's JSON data files, read from their text: the data directory of
// config.json and a network's directory in networks.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pakwash {

// A value read from one of these files, or why there is none: a text for the
// sysop that says what is wrong with the file.
struct JsonFinding {
  std::optional<std::string> value;
  std::string why;
};

// config.json's "datadir": at the top of the file, or in an object at its
// top ({"config": {"datadir": "data/"}}).
JsonFinding config_json_data_dir(std::string_view text);

// The "dir" of network `number` in networks.json, when that entry's "name" is
// `name` (case ignored): the entry is matched by both, so that a file that
// has fallen out of step with networks.dat gives nothing. The networks are
// the file's top array, or the array "networks" at its top or one object
// down. Keys this program does not use are ignored.
JsonFinding networks_json_dir(std::string_view text, int number, std::string_view name);

}  // namespace pakwash
