// The names of message types, and which types carry a text body.
#include <cstdint>
#include <cstring>

#include "support/netmisc.h"

namespace pakwash {

namespace {

// Indexed by main type 1 to 27.
constexpr const char* kNetTypeDescriptions[] = {
    "Net Info",
    "Email",
    "Post",
    "File",
    "Pre-Post",
    "External",
    "Email-by-name",
    "Net Edit",
    "Sub List",
    "Extra Data",
    "Group BBSLIST",
    "Group CONNECT",
    "Unused",
    "Group info",
    "SSM",
    "Sub Add Req",
    "Sub Drop Req",
    "Sub Add Resp",
    "Sub Drop Resp",
    "Sub List Info",
    "21",
    "22",
    "23",
    "24",
    "25",
    "New Post",
    "New External",
};
constexpr std::uint16_t kLastTableType = 27;
// Ties the bound to the table: adding or dropping a name without changing kLastTableType stops the
// build.
static_assert(sizeof kNetTypeDescriptions / sizeof kNetTypeDescriptions[0] == kLastTableType);

const char* description_text(std::uint16_t main_type, std::uint16_t minor_type) {
  // These two minor types are tested before the table, which would answer "New External" for every
  // type 27.
  if (main_type == 27) {
    if (minor_type == 69) return "Trawlkit";
    if (minor_type == 500) return "Dropvane";
  }
  // Type 1 sits at index 0, so 15 reads element 14, "SSM"; 0 must stay out, as it would index -1.
  if (main_type >= 1 && main_type <= kLastTableType) return kNetTypeDescriptions[main_type - 1];
  if (main_type == 255 || main_type == 65535) return "DELETED";
  return "Unknown!";
}

}  // namespace

// The result points into description_, so the next call overwrites it; copy the text to keep it.
const char* TypeNames::desctype(std::uint16_t main_type, std::uint16_t minor_type) {
  const char* text = description_text(main_type, minor_type);
  std::strncpy(description_, text, sizeof description_ - 1);
  // strncpy writes no NUL when the text fills its limit, so the last byte is set here.
  description_[sizeof description_ - 1] = '\0';
  return description_;
}

int MsgIsTextType(std::uint16_t main_type) {
  switch (main_type) {
    case 2:   // email
    case 3:   // post
    case 5:   // pre-post
    case 7:   // email by name
    case 26:  // new post
      return 1;
    // Types not listed, 15 (SSM) and 0 among them, count as having no text body.
    default:
      return 0;
  }
}

}  // namespace pakwash
