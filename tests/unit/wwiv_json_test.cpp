/*
 * Checks the two readers that take directories out of WWIV's JSON files: one finds the data
 * directory in a config text, the other a network's directory by its place in the list and its
 * name. Both return a finding with an optional value, and a reason that must not be empty when
 * there is no value. Tables of texts cover the accepted shapes and the refusals, and a last test
 * feeds in extreme nesting and numbers.
 */
#include "support/wwiv_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pakwash {
namespace {

TEST(WwivJson, ConfigDataDirectory) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> dir;
  } cases[] = {
      {"at the top", R"({"datadir": "data/", "gfilesdir": "gfiles/"})", "data/"},
      {"one object down", R"({"config": {"systemname": "The Pit", "datadir": "/srv/bbs/data/"}})", "/srv/bbs/data/"},
      {"the top wins", R"({"datadir": "top/", "config": {"datadir": "inner/"}})", "top/"},
      {"missing", R"({"config": {"gfilesdir": "gfiles/"}})", std::nullopt},
      {"two objects down is too deep", R"({"a": {"b": {"datadir": "data/"}}})", std::nullopt},
      {"empty", R"({"datadir": ""})", std::nullopt},
      {"no text", R"({"datadir": 5})", std::nullopt},
      {"a NUL in it", "{\"datadir\": \"da\\u0000ta/\"}", std::nullopt},
      {"an array at the top", R"(["datadir", "data/"])", std::nullopt},
      {"cut short", R"({"datadir": "data/")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"trailing comma", R"({"datadir": "data/",})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonFinding found = config_json_data_dir(c.text);
    EXPECT_EQ(found.value, c.dir);
    if (!found.value) {
      EXPECT_FALSE(found.why.empty());
    }
  }
}

// The cases address these entries by index from 0, so their order matters: 2, 3 and 4 are the ones
// without a usable directory. A sixth entry would take index 5, which a case below counts as
// beyond the list.
const char* const kNetworks = R"({"networks": [
  {"type": "wwivnet", "name": "WWIVnet", "dir": "/home/bbs/net/wwivnet/", "sysnum": 1, "fido": {}},
  {"type": 1, "name": "FidoNet", "dir": "/home/bbs/net/fido/", "sysnum": 0},
  {"name": "NoDir"},
  {"name": "EmptyDir", "dir": ""},
  "not an object"
]})";

// The number picks the entry and the name must then agree, ignoring case. Number 1 with "WWIVnet"
// gives nothing although entry 0 has that name, because there is no search by name.
TEST(WwivJson, NetworkDirectoryByNumberAndName) {
  struct Case {
    const char* what;
    std::string text;
    int number;
    std::string name;
    std::optional<std::string> dir;
  } cases[] = {
      {"first", kNetworks, 0, "WWIVnet", "/home/bbs/net/wwivnet/"},
      {"second", kNetworks, 1, "FidoNet", "/home/bbs/net/fido/"},
      {"name in another case", kNetworks, 1, "FIDONET", "/home/bbs/net/fido/"},
      {"number and name disagree", kNetworks, 1, "WWIVnet", std::nullopt},
      {"a name that only starts alike", kNetworks, 0, "WWIV", std::nullopt},
      {"beyond the list", kNetworks, 5, "WWIVnet", std::nullopt},
      {"negative", kNetworks, -1, "WWIVnet", std::nullopt},
      {"no dir", kNetworks, 2, "NoDir", std::nullopt},
      {"empty dir", kNetworks, 3, "EmptyDir", std::nullopt},
      {"entry no object", kNetworks, 4, "x", std::nullopt},
      {"a bare array", R"([{"name": "WWIVnet", "dir": "net/"}])", 0, "WWIVnet", "net/"},
      {"one object down", R"({"config": {"networks": [{"name": "A", "dir": "a/"}]}})", 0, "A", "a/"},
      {"networks no array", R"({"networks": {"name": "A", "dir": "a/"}})", 0, "A", std::nullopt},
      {"malformed", R"({"networks": [{"name": "A", "dir": "a/"})", 0, "A", std::nullopt},
      {"not JSON at all", "\x01\x02networks.dat", 0, "A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonFinding found = networks_json_dir(c.text, c.number, c.name);
    EXPECT_EQ(found.value, c.dir);
    if (!found.value) {
      EXPECT_FALSE(found.why.empty());
    }
  }
}

// A hostile file is refused or read, never a crash: nesting far deeper than
// any stack would take in a recursive reader, and numbers beyond every type.
TEST(WwivJson, HostileTextsAreRefusedWithoutACrash) {
  const std::string deep_open(200000, '[');
  EXPECT_FALSE(networks_json_dir(deep_open, 0, "A").value);
  // The brackets balance, so this text can't be refused merely for ending too early.
  const std::string deep_closed = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(networks_json_dir(deep_closed, 0, "A").value);
  EXPECT_FALSE(config_json_data_dir(R"({"datadir": 1e99999})").value);
  // Name and directory are both good here, so the number alone brings the refusal.
  const JsonFinding big = networks_json_dir(R"({"networks": [{"name": "A", "dir": "a/", "sysnum": 1e400}]})", 0, "A");
  EXPECT_EQ(big.value, std::nullopt);  // 1e400 is no number a double holds: the text is refused
}

}  // namespace
}  // namespace pakwash
