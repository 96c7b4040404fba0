// The strip kinds that apply to one message: the configured set, less what
// the no-strip type lists (nostrip, nostripansi, nostriptag, nostrippath)
// exempt its type from; nothing for encoded bodies and non-text types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "app/packet/packet.h"
#include "app/rules/type_list.h"
#include "app/run/run_context.h"

namespace pakwash {

// One no-strip list: its text, and its entries split once. The type test
// itself (the network, the dialect) is still made for each message.
struct NoStripList {
  std::string text;
  TypeList entries;

  NoStripList() = default;
  explicit NoStripList(std::string value) : text(std::move(value)), entries(text) {}
};

// The no-strip lists of one run, read from the profile by the first message
// that asks (the profile does not change during a pass, so they are read and
// split once instead of for every message).
class NoStripLists {
 public:
  // body is the message's body; it is read only for main type 26, whose
  // body begins with the subtype name. The lists that hold the type are
  // reported to `explanation`.
  std::uint16_t stripmask(const RunContext& run, std::uint16_t mask, const net_header_rec& header,
                          std::span<const std::uint8_t> body, Explanation& explanation);

 private:
  bool loaded_ = false;
  NoStripList nostrip_;
  NoStripList ansi_;
  NoStripList tag_;
  NoStripList path_;
};

}  // namespace pakwash
