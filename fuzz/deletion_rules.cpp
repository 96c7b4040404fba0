// The deletion rules over fuzzed profiles and packets: the run's rules,
// built once and served through lists by system, name and type, against the
// rules read from the profile and parsed afresh for every record.
//
// Input: flags (1 byte: bit 0 the OS/2 build), the network being processed
// (1 byte, taken modulo 3: WWIVnet, OtherNet, or a number networks.dat does
// not hold); then the lines of the section "pakwash", each ending with a
// line feed, up to an empty line; the rest is a packet, of which the first
// 32 whole records are judged in order.
//
// Invariants: no crash; for every record both ways give the same decision
// and the same sender; and afterwards the network-name list is the same, so
// unknown network names got the same numbers in the same order. A profile
// with neither an address line nor allusers condemns nothing, and then the
// run's rules don't look for the sender at all: both ways keep every record,
// and the run's rules leave the name list as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/sender.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/packet_walk.h"
#include "fuzz/support/rules_afresh.h"
#include "support/netmisc.h"

namespace pakwash::fuzz {
namespace {

constexpr std::size_t kRecordsJudged = 32;
// Past the 40 slots and the networks of networks.dat come the numbers of
// names added after the slots ran out.
constexpr int kNamesCompared = 200;

struct Judged {
  bool deleted = false;
  Sender sender;
};

struct Outcome {
  std::vector<Judged> records;
  std::vector<std::string> names_before;  // the network-name list before the first record
  std::vector<std::string> names;         // and afterwards
  bool has_rules = false;                 // an address line or allusers
};

std::vector<std::string> name_list() {
  std::vector<std::string> names;
  for (int n = 0; n < kNamesCompared; ++n) {
    const char* name = function_run().net_names.Get(n);
    names.emplace_back(name != nullptr ? name : "<none>");
  }
  return names;
}

// Whether the section holds a rule that can condemn: an address line (a key
// with "@" before the first "=", within the lines the rules walk) or allusers.
bool has_rules(const IniFile& profile) {
  for (int n = 0; n < 500; ++n) {
    const std::string line = profile.List(n);
    if (line.empty()) break;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && line.find('@') < equals) return true;
  }
  return *profile.Get("allusers") != '\0';
}

template <class Judge>
Outcome judge_all(Dialect build, std::int16_t network, const std::string& profile, const WalkedPacket& packet,
                  Judge&& judge) {
  start_function_run(build, profile);
  function_run().ActiveNetwork = network;
  function_run().net = net_networks_rec{};
  (void)GetNetRec(function_run().network_data, function_run().net, function_run().ActiveNetwork);

  Outcome outcome;
  outcome.has_rules = has_rules(function_run().ini);
  outcome.names_before = name_list();
  for (const WalkedRecord& walked : packet.records) {
    if (outcome.records.size() == kRecordsJudged) break;
    MessageRecord record;
    record.offset = walked.offset;
    record.header = decode_header(walked.bytes.first<kHeaderSize>());
    record.bytes = walked.bytes;
    Judged judged;
    judged.deleted = judge(record, judged.sender);
    outcome.records.push_back(std::move(judged));
  }
  outcome.names = name_list();
  return outcome;
}

bool same_sender(const Sender& a, const Sender& b) {
  return a.user == b.user && a.system == b.system && a.network == b.network && a.name == b.name;
}

int run_one(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const auto network = static_cast<std::int16_t>(in.byte() % 3);
  std::string profile = "[pakwash]\r\n";
  for (;;) {
    const std::string_view line = in.line();
    if (line.empty()) break;
    profile.append(line).append("\r\n");
  }
  const std::string_view rest = in.remaining();
  const std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
  const WalkedPacket packet = walk_packet(bytes);
  const Dialect build = (flags & 1) ? Dialect::Os2 : Dialect::Dos;

  Explanation none;  // as in every run of pakwash
  DeletionRules rules(none);
  const Outcome fast =
      judge_all(build, network, profile, packet, [&rules](const MessageRecord& record, Sender& sender) {
        return rules.judge_deletion(function_run(), record, sender);
      });
  const Outcome afresh = judge_all(build, network, profile, packet, [](const MessageRecord& record, Sender& sender) {
    return judge_deletion_afresh(function_run(), record, sender);
  });
  FUZZ_CHECK(fast.records.size() == afresh.records.size());
  if (!fast.has_rules) {
    for (std::size_t i = 0; i < fast.records.size(); ++i) {
      FUZZ_CHECK(!fast.records[i].deleted && !afresh.records[i].deleted);
    }
    FUZZ_CHECK(fast.names == fast.names_before);
    return 0;
  }
  for (std::size_t i = 0; i < fast.records.size(); ++i) {
    FUZZ_CHECK(fast.records[i].deleted == afresh.records[i].deleted);
    FUZZ_CHECK(same_sender(fast.records[i].sender, afresh.records[i].sender));
  }
  FUZZ_CHECK(fast.names == afresh.names);
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
