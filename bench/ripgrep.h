// The heavy copy pass's peer: ripgrep counting the lines of the same packet
// that hold any of the heavy profile's TEXT words, timed in the same run.
#pragma once

#include <string>
#include <vector>

namespace pakwash::bench {

// The words of the TEXT."word" lines of a profile's wwiv.ini, in order.
std::vector<std::string> text_words(const std::string& ini);

// Whether rg runs here.
bool ripgrep_available();

// rg -a -F -i -c -e WORD ... PACKET: every byte searched as text, the words
// as fixed strings in either case, only the count of lines printed.
std::vector<std::string> ripgrep_count_argv(const std::vector<std::string>& words, const std::string& packet);

}  // namespace pakwash::bench
