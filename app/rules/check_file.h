// The check file: a copy of every deleted record, exactly as it stood in the
// packet, appended in the network directory (outfile, default check.net).
// The file is opened once, at the first deletion of a run, and holds only
// whole records. It may be shared by the runs of several networks: every copy
// is appended (O_APPEND) under an exclusive lock on the file, a copy that
// can't be written whole is cut off again under the same lock, and a torn
// copy that a killed run left at the end is cut off before the first append.
// The lock is kept from one copy to the next, and let go at every flush,
// before every wait of the run (a pause, a handler) and at the end: another
// run that shares the file waits at most for a stretch of this pass that
// holds no wait, and the copies in between cost one write each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/packet/message_record.h"
#include "app/run/run_context.h"
#include "platform/byte_file.h"
#include "platform/io_status.h"

namespace pakwash {

// The check file's path: the network directory and the outfile name.
std::string check_file_name(const RunContext& run);

// What the run knows of the check file it appends to.
struct CheckFileState {
  std::unique_ptr<ByteFile> file;
  std::string path;
  // This run's copies: where the first one went, and where the last ends.
  bool appended = false;
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  // Every copy of this run followed the one before directly: nothing of
  // another run lies between them, so they can be taken out as one piece.
  bool run_copies_joined = true;
  // A failed copy whose rest could not be cut: it starts at ragged_at, and
  // the file ended at ragged_end behind it.
  bool ragged = false;
  std::uint64_t ragged_at = 0;
  std::uint64_t ragged_end = 0;
  int ragged_error = 0;
  // Bytes of copies since the last flush, and since the last hand-on for
  // writing out.
  std::uint64_t since_flush = 0;
  std::uint64_t since_writeback = 0;
  // The lock is kept from one copy to the next, until the run flushes,
  // waits or ends (release_check_file_lock).
  bool lock_held = false;
  // The copies since the last flush, by their bytes' XXH3 and size: when a
  // prune gives the name a new file, they must be in it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> unflushed;
  // Set when the name came to lead to a file that lacks some of them: no
  // copy is written any more, and every flush fails, so that nothing
  // leaves the packet on their account.
  std::string lost;
  // Where the file ended when this run last looked or wrote. Other runs
  // only add to it; a file found shorter was cut by another program.
  std::uint64_t seen_end = 0;
  // Another program cut copies of this run off the file: their messages
  // must not leave the packet, and every flush fails from here on.
  bool copies_cut = false;
};

// The run's check file, made with the run and closed at its end (or when
// the object goes).
class CheckFile {
 public:
  CheckFile() = default;
  ~CheckFile() { close_check_file(); }
  // The run's waits let go of its lock through this object.
  CheckFile(const CheckFile&) = delete;
  CheckFile& operator=(const CheckFile&) = delete;

  // Appends the record whole. False when the copy could not be written whole
  // (or the file not opened, or refused: no regular file, another file of the
  // run): what was appended of it is cut off again, the message line and the
  // log say why, and the caller keeps the record in the packet.
  bool WriteToCheckNet(RunContext& run, const MessageRecord& record);
  // Puts the copies on stable storage; the pass calls it before the new packet
  // replaces the old one, and in marking mode before the marks of the copied
  // records are written.
  [[nodiscard]] IoStatus flush_check_file(RunContext& run);
  // True when enough copies wait for a flush that marking mode should flush
  // now and write the marks that wait on them.
  bool check_file_flush_due() const;
  // A copy-mode run that fails after it appended copies takes them out again,
  // under the lock, so that a retry copies each of its messages once: the file
  // is cut back to its size before this run's first copy. Only while the
  // run's copies are the last ones in the file; when another run appended
  // behind them they stay (a retry then copies those messages twice, and
  // loses nothing), and the message line says so.
  void take_back_check_copies(RunContext& run);
  // Lets go of the file's lock if the run holds it: before the run waits for
  // anything (a pause, a handler), so that no other run waits on this one's
  // wait. The next copy takes it again and looks at the file afresh.
  void release_check_file_lock();
  // The path of the open check file ("" before the first copy), for reports.
  const std::string& check_file_path() const { return check_.path; }
  // Closes the file (the run's end); the next copy opens it anew.
  void close_check_file();

 private:
  bool open_check_file(RunContext& run);

  CheckFileState check_;
  // The screen whose waits let go of the lock (the run's, from the opening
  // on), so that the object takes its hook away when it closes.
  Screen* hooked_ = nullptr;
};

// At the end of a run whose pass has committed: with checkdays=N (N from 1)
// in the profile, the copies older than N days (by their own time_stamp)
// leave the check file, as `paktool prune --older-than N` takes them, under
// its lock. Off without the key. What went, or why nothing could, is said
// on the message line and in the log; the run's outcome stays as it is.
void prune_check_file_at_end(RunContext& run);
// checkdays= and backupkeep= as a run reads them: digits alone (blanks
// around them), from 1 up; anything else leaves the feature off.
std::optional<std::uint64_t> count_setting(const std::string& text);

}  // namespace pakwash
