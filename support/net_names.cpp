// The list of network names: networks.dat's names in network-number order,
// and the names that address patterns and gateway sender lines add.
//
// The list has 40 slots, as WWIV's network software has always had. Two
// situations go beyond them, and both are settled here so that a look-up
// never reads past slot 39 and no network ever gets a number that belongs to
// another:
//
// - networks.dat with more than 40 records: the first 40 fill the slots; the
//   later networks have no name in the list (Get gives nullptr, GetNum does
//   not find them), but their numbers stay theirs: no added name receives one.
//
// - A name added when every slot is taken: it gets a number of its own, the
//   next one after the slots and after every network networks.dat holds
//   (40, 41, ... when networks.dat has at most 40 records), and the same name
//   in any case gets the same number again. The numbers go to the callers as
//   unsigned 16-bit network numbers in address patterns, where 65535 means
//   "any network"; answering -1 would turn such a pattern into one that
//   matches every network, and a shared number would make a pattern naming
//   one unknown network match senders of another. Each such name therefore
//   keeps a distinct number, which matches only itself. Get gives the name
//   back for it, so deletion messages still name the network.
//
//   Distinct numbers run out at 65534. Any further name shares 65534 and is
//   not stored: that takes some 65,000 distinct network names in one run (or
//   a networks.dat of millions of bytes), and it keeps the memory of a run
//   bounded however many gateway lines a packet carries.
//
// Names are held as std::string. A copy that can't be allocated ends the run
// as memory exhaustion does everywhere else (the driver turns std::bad_alloc
// into the memory report), rather than leaving an empty slot in the list: a
// hole would end every later search early and hand the next added name the
// same number as the one whose copy failed.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"
#include "support/netmisc.h"
#include "support/network_records_detail.h"

namespace pakwash {

namespace {

constexpr int kLastNumber = 65534;  // 65535 means "any network" to the callers

bool same_name(const std::string& a, const char* b) { return ascii::equal_ignoring_case(a, b); }

std::string lower_case(const char* name) { return ascii::lowered(name); }

}  // namespace

int NetNamesList::first_extra_number() const { return std::max(network_count_, kSlots); }

void NetNamesList::clear() {
  for (std::string& slot : slots_) slot.clear();
  count_ = 0;
  network_count_ = 0;
  extra_names_.clear();
  extra_numbers_.clear();
}

int NetNamesList::Init(NetworkData& data) {
  clear();
  auto opened = OpenNetworksFile(data);
  if (!opened.ok()) return 0;
  ByteFile& file = *opened.value;

  const std::size_t width = network_record_size(data.dialect);
  std::vector<std::uint8_t> record = safe_buffer(width, "networks.dat record");
  std::uint64_t offset = 0;
  while (count_ < kSlots) {
    auto got = file.read_at(offset, record);
    if (!got.ok() || got.value != width) break;
    slots_[count_++] = detail::field_text(record, detail::kNameOffset, detail::kNameField);
    offset += width;
  }
  network_count_ = count_;
  if (count_ == kSlots) {
    // The records beyond the slots are only counted, so that their numbers
    // are never handed to an added name.
    auto length = file.size();
    if (length.ok()) {
      network_count_ = static_cast<int>(std::min<std::uint64_t>(length.value / width, kLastNumber + 1));
    }
  }
  // Read only: a failed close loses nothing, and the names are in memory.
  (void)file.close();
  return 0;
}

int NetNamesList::GetNum(const char* name, int add) {
  if (name == nullptr) name = "";
  for (int i = 0; i < count_; ++i) {
    if (same_name(slots_[i], name)) return i;
  }
  const std::string key = lower_case(name);
  if (auto found = extra_numbers_.find(key); found != extra_numbers_.end()) return found->second;
  if (!add) return -1;

  if (count_ < kSlots) {
    slots_[count_] = name;
    return count_++;
  }
  const int number = first_extra_number() + static_cast<int>(extra_names_.size());
  if (number > kLastNumber) return kLastNumber;
  extra_names_.emplace_back(name);
  extra_numbers_.emplace(key, number);
  return number;
}

const char* NetNamesList::Get(int number) const {
  if (number >= 0 && number < count_) return slots_[number].c_str();
  const int extra = number - first_extra_number();
  if (extra >= 0 && extra < static_cast<int>(extra_names_.size())) return extra_names_[extra].c_str();
  return nullptr;
}

}  // namespace pakwash
