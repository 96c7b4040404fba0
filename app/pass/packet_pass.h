// The walk over the records of one packet: the delay, the progress bar and
// the record's fields on the screen, and for each whole record the one
// decision what becomes of it, carried out. In copy mode the new packet is
// written only from the first record that changes; a pass in which nothing
// changes writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/packet/message_record.h"
#include "app/packet/packet_io.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/run/run_context.h"
#include "platform/byte_file.h"

namespace pakwash {

// A deleted mark that waits in marking mode until the copy of its record is
// on disk: a mark never reaches the packet before its copy.
struct PendingMark {
  std::uint64_t offset = 0;
  net_header_rec header;
};

struct [[nodiscard]] PassResult {
  bool ok = true;                  // false: a read or write failed (already shown)
  std::uint32_t headers_read = 0;  // records walked, deleted ones included
  bool rewritten = false;          // copy mode: the new packet differs from the old
  // Marking mode: the marks whose copies have not been flushed yet. The pass
  // writes the others each time the check file was flushed; these go once
  // the caller's last flush succeeded (write_pending_marks).
  std::vector<PendingMark> pending_marks;
};

// Writes the marks, once their copies are on disk; the first failure is
// shown (and written to the run's log) and returned. The list is emptied.
[[nodiscard]] bool write_pending_marks(Screen& screen, RunLog& log, ByteFile& packet, std::vector<PendingMark>& marks);

class CopyOutput;

// The walk, resumable: other programs append to a packet while it is washed.
// Each walk goes on from where the last one ended to the packet's end as a
// fresh look finds it, through the same per-record steps. writer is the new
// packet in copy mode, null in marking mode. packet_length is the length
// the progress bar is measured against. explanation is told of each record
// and damaged tail.
class PacketPass {
 public:
  PacketPass(RunContext& run, CheckFile& check, ByteFile& packet, std::uint64_t packet_length, PacketWriter* writer,
             RecordStep& step, Explanation& explanation);
  ~PacketPass();
  PacketPass(const PacketPass&) = delete;
  PacketPass& operator=(const PacketPass&) = delete;

  // Walks on to the end; the result counts every walk so far.
  PassResult walk();
  // True when the packet now holds bytes past where the last walk ended.
  [[nodiscard]] IoResult<bool> grown();
  const PassResult& result() const { return result_; }
  PassResult& result() { return result_; }

 private:
  PassResult fail();
  PassResult carry_after_tail();
  bool keep_tail(const PacketItem& item);
  bool wash_record(const PacketItem& item);

  RunContext& run_;
  CheckFile& check_;  // flushed in marking mode before the marks that wait for its copies
  ByteFile& packet_;
  std::uint64_t bar_length_;
  RecordStep& step_;
  Explanation& explanation_;
  std::unique_ptr<PacketReader> reader_;
  std::unique_ptr<PacketCursor> cursor_;
  std::unique_ptr<CopyOutput> output_;
  PassResult result_;
  std::uint64_t end_ = 0;
  bool walked_ = false;
};

// The progress bar: fills cells up to `cells` (at most 20) when it grows.
void advance_progress_bar(RunContext& run, int cells);

}  // namespace pakwash
