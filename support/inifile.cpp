#include "support/inifile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "pakwash_version.h"
#include "platform/platform.h"
#include "support/dialect.h"
#include "support/ini_text.h"

namespace pakwash {

const char* const default_lines[44] = {
    ("version=" PAKWASH_VERSION_TEXT),  // one element: the literals join on purpose
    ";  semicolons indicate comments.  Some sample lines:",
    ";  STRIP=tag ansi bell path usertitle <--list of things to remove",
    "strip=tag bell ansi",
    ";  NOSTRIP=typelist   <-- types to NOT strip ansi,tag,etc. from.",
    ";    a typelist is a list of message types, separated by spaces, of the form",
    ";    main/minor.net  (/minor and .net optional, alpha subtypes are OK).",
    ";    posts are type 3 (26 if alpha subtype), email 2, email-by-name 7, SSM 15",
    "nostrip=26/ANSIART 2 3/2370.WWIVnet",
    ";  user@example.com=typelist  <-- delete msg from this user, of these types",
    ";    NET is optional.  if USER not present, delete all msgs from system.",
    ";    if a type has '!' (meaning NOT) in front, it's an exception -",
    ";    Ex.: \"3 !3/12750\" means all type 3's EXCEPT 3/12750",
    ";user@example.com=3/2000 26/SPAM 2 27",
    ";  or use a name in quotes, or partial name in quotes + '*' ",
    "; \"Dorn Wexley\"@12345.WWIVNet=3 5 26",
    "; \"The\"*@*.FooBarNet=ALL",
    "GOODUSER=1@1 1@2 1@3 1@4",
    ";  GOODUSER=user@example.com user@example.com...  <--allowed to send ANYTHING",
    "; TEXT.\"spam\"=ALL  <--- replace a certain word/phrase with !@#$%&*",
    "; TEXT.\"make money fast\":d=ALL <-- ':d' means delete msgs with word/phrase",
    ";  LOGFILE=filename <--file to write statistics to",
    ";  (many more options, see PAKWASH.DOC) ",
    // The remaining entries are null.
};

namespace {

std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string in_directory(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The first lines of a profile file that this class creates, ending with the
// empty line after the second banner line. A DOS text file: CR LF throughout.
std::string creation_banner(Platform& platform, const std::string& name) {
  std::string when = platform.ctime_text();
  if (!when.empty() && when.back() == '\n') when.pop_back();
  if (!when.empty() && when.back() == '\r') when.pop_back();
  return "; " + name + " created on " + when + "\r\n" + "; by Brindlemoss's class IniFile 1.5\r\n\r\n";
}

}  // namespace

int IniFile::findfile(const char* file_name) {
  FileSystem& fs = platform_->files();
  const IoResult<std::string> cwd = fs.current_directory();
  if (!cwd.ok()) return 0;
  const std::string name = text_of(file_name);

  std::vector<std::string> candidates{in_directory(cwd.value, name)};
  // The parent: the current directory's text up to and including its last
  // "/". At the root that is the root itself.
  const std::size_t slash = cwd.value.rfind('/');
  if (slash != std::string::npos) candidates.push_back(cwd.value.substr(0, slash + 1) + name);

  for (const std::string& candidate : candidates) {
    const auto opened = fs.open(candidate, OpenOptions{OpenMode::ExistingReadOnly});
    if (opened.ok()) {
      filepath_ = candidate;
      return 1;
    }
    if (opened.error >= kNotRegularFifo || opened.error == EISDIR) {
      // A FIFO, a device or a directory stands where the profile is looked
      // for: that is the profile this run was given, and it is not replaced
      // by another nor read as an empty one.
      filepath_ = candidate;
      open_error_ = opened.status();
      return 0;
    }
  }
  return 0;
}

int IniFile::Open(const char* file_name, const char* section_name, const char* const* defaults) {
  lines_.clear();
  open_error_ = {};
  write_error_ = {};
  // Running out of memory while the profile loads is no reason to end the
  // run: Open answers 0, and the lines that made it into memory stay usable.
  try {
    return open_section(file_name, section_name, defaults);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
}

int IniFile::open_section(const char* file_name, const char* section_name, const char* const* defaults) {
  section_ = text_of(section_name).substr(0, kSectionMax);
  const std::string name = text_of(file_name);
  FileSystem& fs = platform_->files();

  std::string content;
  const int found = findfile(name.c_str());
  if (!open_error_.ok()) return 0;
  if (found) {
    // A rewrite in place that was cut off is finished first, so that what
    // is read is the old file or the new one, never a mix.
    (void)fs.finish_interrupted_replace(filepath_);
    IoResult<std::string> read = fs.read_all(filepath_);
    if (!read.ok()) {
      open_error_ = read.status();
      return 0;
    }
    content = std::move(read.value);
  } else {
    const IoResult<std::string> cwd = fs.current_directory();
    if (!cwd.ok()) return 0;
    filepath_ = in_directory(cwd.value, name);
    // Creation is for a file that is missing. One that is there but would not
    // open (its permissions, a directory of that name) holds someone's
    // settings, or is no file at all: it is never replaced by a new one.
    if (fs.exists(filepath_)) return 0;
    content = creation_banner(*platform_, name);
  }

  const std::vector<ini::TextLine> lines = ini::split_lines(content);
  const std::size_t header = ini::find_header(lines, section_);
  if (header < lines.size()) {
    ini::load_section(lines, header + 1, kMaxLines, lines_);
    return 1;
  }

  // The section is missing: it goes to the end of the file with the default
  // lines, in the file's own line-end style. The file is given its new
  // content whole or not at all (and not at all when this user may not write
  // it), so after a failure the section is simply not there.
  const std::string_view line_end = ini::line_end_style(content);
  std::vector<std::string_view> body;
  for (const char* const* line = defaults; line != nullptr && *line != nullptr; ++line) body.emplace_back(*line);
  if (!fs.replace_contents(filepath_, ini::append_section(content, section_, body, line_end)).ok()) return 0;

  // Memory gets what a reading of the new section would give.
  std::string written;
  for (std::string_view line : body) written.append(line).append(line_end);
  ini::load_section(ini::split_lines(written), 0, kMaxLines, lines_);
  return -1;
}

int IniFile::LineNum(const char* key) const {
  if (key == nullptr) return -1;
  return ini::find_key(lines_, key);
}

const char* IniFile::Get(const char* key, std::string* dest, const char* default_value) const {
  value_.clear();
  const int n = LineNum(key);
  if (n >= 0) {
    const std::string& line = lines_[static_cast<std::size_t>(n)];
    std::size_t pos = line.find('=') + 1;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    value_ = line.substr(pos, kPutLineMax);
  } else if (default_value != nullptr && *default_value != '\0') {
    // The value holds at most 259 characters; so does a default.
    value_.assign(default_value, ::strnlen(default_value, kPutLineMax));
  }
  if (dest != nullptr) *dest = value_;
  return value_.c_str();
}

int IniFile::yes(const char* key) const {
  const char first = *Get(key);
  return first != '\0' && std::strchr("Yy1tT", first) != nullptr ? 1 : 0;
}

int IniFile::no(const char* key) const {
  const char first = *Get(key);
  return first != '\0' && std::strchr("Nn0fF", first) != nullptr ? 1 : 0;
}

int IniFile::Put(const char* line) {
  if (line == nullptr) return 0;
  // Without memory for the line, Put fails and changes nothing: the entry
  // being replaced keeps its old text, and `changed` stays as it was.
  try {
    std::string text(line, ::strnlen(line, kPutLineMax));
    const int n = ini::find_key(lines_, ini::key_of(text, kPutKeyMax));
    if (n >= 0) {
      std::string& stored = lines_[static_cast<std::size_t>(n)];
      if (stored != text) {
        stored.swap(text);
        changed_ = true;
      }
      return 1;
    }
    if (lines_.size() >= static_cast<std::size_t>(kMaxLines)) return 0;
    lines_.push_back(std::move(text));
    changed_ = true;
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

const char* IniFile::List(int n) const {
  value_.clear();
  if (n >= 0 && n < kMaxLines && static_cast<std::size_t>(n) < lines_.size())
    value_ = lines_[static_cast<std::size_t>(n)];
  return value_.c_str();
}

void IniFile::Close() {
  IoStatus written;
  if (changed_ && !filepath_.empty()) {
    FileSystem& fs = platform_->files();
    // The file is read afresh: another program may have changed other
    // sections since Open, and those changes stay.
    const IoResult<std::string> read = fs.read_all(filepath_);
    written = read.status();
    if (read.ok()) {
      // replace_contents gives the file its whole new content or leaves it as
      // it was, and refuses a file that this user may not write (a mode-444
      // wwiv.ini in a directory anyone can write to): that is the profile
      // that can't be opened for updating, and nothing is written. The
      // class reports nothing; its caller says why when it fails.
      written = fs.replace_contents(filepath_, ini::rewrite_section(read.value, section_, lines_));
    }
  }
  reset();
  write_error_ = written;
}

void IniFile::reset() {
  section_.clear();
  value_.clear();
  filepath_.clear();
  open_error_ = {};
  changed_ = false;
  lines_.clear();
}

}  // namespace pakwash
