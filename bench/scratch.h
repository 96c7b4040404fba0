// The bench's scratch space: one directory, on one file system, for the
// packet, the copies that cp and dd make of it and a BBS tree per profile, so
// that every copy and every rename of a pass stays on that file system.
#pragma once

#include <string>

#include "bench/profiles.h"

namespace pakwash::bench {

class Scratch {
 public:
  // A new directory under parent, or under $TMPDIR (or /tmp) when parent is
  // empty. Throws std::runtime_error when it can't be made.
  Scratch(const std::string& parent, bool keep);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();  // removes the directory, unless kept

  const std::string& root() const { return root_; }
  std::string packet() const { return root_ + "/LOCAL.NET"; }    // the packet as written
  std::string yardstick() const { return root_ + "/copy.NET"; }  // what cp and dd write

  // Writes the BBS tree of a profile (without packet and wwiv.ini), in the
  // DOS or the OS/2 layout of networks.dat and config.dat; its directory.
  std::string make_tree(const Profile& profile, bool os2_records);
  // The tree as before a first run: the network directory holds only a fresh
  // copy of the packet, and wwiv.ini is the profile's (or absent).
  void reset_tree(const std::string& tree, const Profile& profile);
  // True when both files hold the same bytes.
  static bool same_bytes(const std::string& a, const std::string& b);
  // Removes a file, if it is there.
  static void remove(const std::string& path);
  // Writes everything out to the disk, so that no earlier write is flushed
  // while a timed command runs.
  void flush() const;

 private:
  std::string root_;
  bool keep_;
};

}  // namespace pakwash::bench
