/*
 * Turns the TEXT lines of a profile into a ripgrep command line. text_words collects the words
 * from the ini text, and ripgrep_count_argv makes each of them a pattern for one search of the
 * packet.
 */
#include "bench/ripgrep.h"

#include <cctype>

#include "bench/measure.h"

namespace pakwash::bench {

namespace {

// Compares without regard to case. The offset must not be past the end of ini, or the unsigned
// subtraction wraps.
bool starts_text_line(const std::string& ini, std::size_t at) {
  static const std::string kPrefix = "text.\"";
  if (ini.size() - at < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(ini[at + i])) != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> text_words(const std::string& ini) {
  std::vector<std::string> words;
  std::size_t line = 0;
  while (line < ini.size()) {
    std::size_t end = ini.find('\n', line);
    if (end == std::string::npos) end = ini.size();
    if (starts_text_line(ini, line)) {
      const std::size_t start = line + 6;
      std::size_t quote = ini.find('"', start);
      // Without a closing quote on this line the word runs to the line's end. For
      // TEXT."zyzzyva"=ALL start is 6 and quote 13, which gives zyzzyva.
      if (quote == std::string::npos || quote > end) quote = end;
      std::string word = ini.substr(start, quote - start);
      while (!word.empty() && (word.back() == '\r' || word.back() == '\n')) word.pop_back();
      // An empty pattern would match every line.
      if (!word.empty()) words.push_back(word);
    }
    line = end + 1;
  }
  return words;
}

bool ripgrep_available() { return run_quietly({"rg", "--version"}) == 0; }

std::vector<std::string> ripgrep_count_argv(const std::vector<std::string>& words, const std::string& packet) {
  std::vector<std::string> argv = {"rg", "-a", "-F", "-i", "-c"};
  for (const std::string& word : words) {
    // With -e, a word that begins with a dash is still taken as a pattern.
    argv.push_back("-e");
    argv.push_back(word);
  }
  argv.push_back(packet);
  return argv;
}

}  // namespace pakwash::bench
