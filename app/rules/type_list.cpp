#include "app/rules/type_list.h"

#include <charconv>

#include "app/rules/explanation.h"
#include "app/rules/straddr.h"
#include "platform/ascii_case.h"
#include "platform/decimal.h"
#include "support/dialect.h"

namespace pakwash {

namespace {

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Calls visit(entry, offset in the list) for each entry.
template <class Visit>
void for_each_entry(std::string_view list, Visit&& visit) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_separator(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !is_separator(list[i])) ++i;
    if (i > start) visit(list.substr(start, i - start), start);
  }
}

// The cut at 255 characters can fall inside an entry, which then takes part in its shortened form.
std::string_view list_part(std::string_view list) { return up_to_nul(list).substr(0, kTypeListMax); }

// The minor text: the subtype name of a main type 26 message when it has one,
// otherwise the minor type's number.
std::string_view minor_text(const net_header_rec& header, std::string_view subtype, char (&number)[8]) {
  // The result is a view into the caller's subtype or into number, so both must outlive it.
  subtype = up_to_nul(subtype).substr(0, kSubtypeNameMax);
  if (header.main_type == 26 && !subtype.empty()) return subtype;
  const auto end = std::to_chars(number, number + sizeof number, header.minor_type).ptr;
  return std::string_view(number, static_cast<std::size_t>(end - number));
}

}  // namespace

int TypeIsInTypeList(const RunContext& run, const net_header_rec& header, std::string_view list,
                     std::string_view subtype, Explanation& explanation) {
  explanation.type_test_begins();
  const std::string copy(list_part(list));
  char number[8];
  const std::string minor(minor_text(header, subtype, number));
  int result = 0;
  for_each_entry(copy, [&](std::string_view entry, std::size_t offset) {
    const bool negated = entry.front() == '!';
    if (negated) entry.remove_prefix(1);
    // pakwash takes ALL anywhere, after "!" too; pakwash2 only at the very
    // start of the list.
    if (run.dialect == Dialect::Dos ? ascii::starts_ignoring_case(entry, "ALL")
                                    : offset == 0 && ascii::starts_ignoring_case(copy, "ALL")) {
      result = 1;
      explanation.type_entry_decides(negated, entry);
    }
    std::string compared = std::to_string(header.main_type);
    if (entry.find('/') != std::string_view::npos) compared += "/" + minor;
    const std::string on_number = compared + "." + std::to_string(run.ActiveNetwork);
    const std::string on_name = compared + "." + run.net.name;
    if (ascii::equal_ignoring_case(entry, compared) || ascii::equal_ignoring_case(entry, on_number) ||
        ascii::equal_ignoring_case(entry, on_name)) {
      result = negated ? 0 : 1;
      explanation.type_entry_decides(negated, entry);
    }
  });
  return result;
}

TypeList::TypeList(std::string_view list) {
  list = list_part(list);
  for_each_entry(list, [&](std::string_view text, std::size_t offset) {
    Entry entry;
    entry.negated = text.front() == '!';
    if (entry.negated) text.remove_prefix(1);
    entry.text = text;
    entry.has_slash = text.find('/') != std::string_view::npos;
    const std::size_t digits = decimal::digits_at(text);
    const bool canonical = digits > 0 && digits <= 5 && (text[0] != '0' || digits == 1);
    if (canonical) {
      if (const auto value = decimal::refusing(text.substr(0, digits), 65535)) {
        entry.main_type = static_cast<int>(*value);
        entry.main_digits = digits;
      }
    }
    entry.all = ascii::starts_ignoring_case(text, "ALL");
    entry.leading_all = offset == 0 && ascii::starts_ignoring_case(list, "ALL");
    entries_.push_back(std::move(entry));
  });
}

bool TypeList::holds(const RunContext& run, const net_header_rec& header, std::string_view subtype,
                     Explanation& explanation) const {
  // Asked once: the reports sit in the loop over the entries.
  const bool explaining = explanation.on();
  if (explaining) explanation.type_test_begins();
  if (entries_.empty()) return false;
  const bool os2 = run.dialect == Dialect::Os2;
  // The minor text and the network's number are formed when an entry first
  // names the message's main type.
  char minor_digits[8];
  std::string_view minor;
  bool minor_ready = false;
  char network_digits[8];
  std::string_view network;

  bool result = false;
  for (const Entry& entry : entries_) {
    if (os2 ? entry.leading_all : entry.all) {
      result = true;
      if (explaining) explanation.type_entry_decides(entry.negated, entry.text);
    }
    // The entry equals the comparison text (main, or main/minor), alone or
    // followed by "." and the network's number or name. Every one of them
    // begins with the main type's digits, and only they: a longer run of
    // digits can be followed by nothing that matches.
    if (entry.main_type != header.main_type) continue;
    std::string_view rest = std::string_view(entry.text).substr(entry.main_digits);
    if (entry.has_slash) {
      if (rest.empty() || rest.front() != '/') continue;
      rest.remove_prefix(1);
      if (!minor_ready) {
        minor = minor_text(header, subtype, minor_digits);
        minor_ready = true;
      }
      if (!ascii::starts_ignoring_case(rest, minor)) continue;
      rest.remove_prefix(minor.size());
    }
    if (!rest.empty()) {
      if (rest.front() != '.') continue;
      rest.remove_prefix(1);
      if (network.empty()) {
        const auto end = std::to_chars(network_digits, network_digits + sizeof network_digits, run.ActiveNetwork).ptr;
        network = std::string_view(network_digits, static_cast<std::size_t>(end - network_digits));
      }
      if (rest != network && !ascii::equal_ignoring_case(rest, run.net.name)) continue;
    }
    result = !entry.negated;
    if (explaining) explanation.type_entry_decides(entry.negated, entry.text);
  }
  return result;
}

}  // namespace pakwash
