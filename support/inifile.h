// The profile: one section of the BBS's shared settings file wwiv.ini, found,
// created with default lines when missing, answered from memory, and written
// back safely (whole or not at all, never when this user may not write the
// file) only when it changed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io_status.h"
#include "platform/platform.h"

namespace pakwash {

class IniFile {
 public:
  static constexpr int kMaxLines = 150;
  static constexpr int kSectionMax = 29;   // characters of a section name
  static constexpr int kKeyMax = 99;       // characters of a look-up key
  static constexpr int kPutKeyMax = 50;    // characters of a key that comes through Put
  static constexpr int kPieceMax = 255;    // file lines are read in pieces of this many characters
  static constexpr int kPutLineMax = 259;  // characters of a line given to Put

  // The file is found, read and written through `platform`.
  explicit IniFile(Platform& platform) : platform_(&platform) {}

  // 1: the section existed and was loaded; -1: it was created; 0: the file
  // could neither be opened nor created, or memory ran out while the lines
  // were loaded (those loaded before stay).
  int Open(const char* file_name, const char* section_name, const char* const* default_lines);
  // 1 when the file was found in the current directory or its parent
  // (filepath() then names it), else 0.
  int findfile(const char* file_name);
  // Index of the first line whose key matches (only the part before the
  // argument's first "=" counts), or -1.
  int LineNum(const char* key) const;
  // The value of key, or the default when the key is missing. The returned
  // text stays valid until the next Get or List. dest, when given, gets a copy.
  const char* Get(const char* key, std::string* dest = nullptr, const char* default_value = nullptr) const;
  int yes(const char* key) const;
  int no(const char* key) const;
  // Stores a whole key=value line; 1 on success, 0 when the table is full or
  // there is no memory for the line (then nothing changes).
  int Put(const char* line);
  // The n-th line of the section in memory, or "" outside 0..149.
  const char* List(int n) const;
  // Writes the section back when it changed, then empties the object.
  void Close();
  // Why the last Close could not write the section that changed (ok when it
  // was written or had nothing to write); the file is then as it was.
  IoStatus write_error() const { return write_error_; }

  const std::string& filepath() const { return filepath_; }
  // Why the last Open could not read a file that is there (0 when it read
  // it, or when the file was missing). A profile that is no regular file
  // (a FIFO, /dev/zero) is never read nor written.
  IoStatus open_error() const { return open_error_; }
  // True when what stands at the profile's name is no regular file (a FIFO,
  // a device, a directory): a run refuses it rather than run without it.
  bool refused() const { return open_error_.error >= kNotRegularFifo || open_error_.error == EISDIR; }
  const std::string& section() const { return section_; }
  bool changed() const { return changed_; }
  // Back to the constructed state without touching the file.
  void reset();

 private:
  int open_section(const char* file_name, const char* section_name, const char* const* default_lines);

  Platform* platform_;  // a pointer, so that a run's state can be made afresh by assignment
  std::string section_;
  // The text the last Get or List returned: a look-up changes nothing of
  // the section, so a reader that holds the profile as const may ask it.
  mutable std::string value_;
  std::string filepath_;
  IoStatus open_error_;
  IoStatus write_error_;
  bool changed_ = false;
  std::vector<std::string> lines_;  // at most kMaxLines, in file order
};

// The lines of a newly created section, up to the first null entry.
extern const char* const default_lines[44];

}  // namespace pakwash
