#include "app/pass/packet_pass.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/packet/packet.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/run/progress_screen.h"
#include "app/run/record_fields.h"
#include "app/run/run_context.h"
#include "app/run/run_log.h"
#include "support/dvideo.h"
#include "support/messages.h"

namespace pakwash {

namespace {

constexpr int kBarCells = 20;

void per_record_delay(RunContext& run) {
  if (run.speed <= 0) return;
  if (KBShiftStat(run.platform()) & kAlt) {
    run.screen.dputs(42, 5, 0x1C, "ALT - fast mode");
    run.speed = 0;  // no more delays, and no more Alt tests, in this run
    return;
  }
  delay(run.screen, static_cast<unsigned>(run.speed));
}

int bar_cells_for(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  // 64-bit, so that packets beyond 200 MB do not overflow the product.
  return static_cast<int>(std::min<std::uint64_t>(offset * kBarCells / length, kBarCells));
}

}  // namespace

// Copy mode's new packet. Until a record changes, nothing is written: the
// unchanged records so far are exactly the packet's first bytes, and they are
// copied from the packet when the first change comes. After that every kept
// record goes straight from the reader's buffer to the writer.
class CopyOutput {
 public:
  CopyOutput(Screen& screen, RunLog& log, ByteFile& packet, PacketWriter* writer)
      : screen_(screen), log_(log), packet_(packet), writer_(writer) {}

  bool active() const { return writer_ != nullptr; }
  bool started() const { return started_; }

  // The record (or damaged tail) stays as it stands in the packet.
  bool keep(std::span<const std::uint8_t> bytes) {
    if (!active() || !started_) return true;
    return written(writer_->append(bytes));
  }
  // A change at `offset`: the unchanged part before it is copied first.
  bool start_at(std::uint64_t offset) {
    if (!active() || started_) return true;
    started_ = true;
    const IoStatus read = writer_->append_range(packet_, 0, offset);
    if (!read.ok()) {
      report_failure(screen_, log_, "Unable to read %s: %s", packet_.path().c_str(), read.reason().c_str());
      return false;
    }
    return written(writer_->status());
  }
  // Bytes of the packet carried as they are, read from the packet itself.
  bool keep_range(std::uint64_t offset, std::uint64_t length) {
    if (!active() || !started_) return true;
    const IoStatus read = writer_->append_range(packet_, offset, length);
    if (!read.ok()) {
      report_failure(screen_, log_, "Unable to read %s: %s", packet_.path().c_str(), read.reason().c_str());
      return false;
    }
    return written(writer_->status());
  }
  bool replace_body(const MessageRecord& record, std::span<const std::uint8_t> body) {
    if (!start_at(record.offset)) return false;
    net_header_rec header = record.header;
    header.body_length = static_cast<std::uint32_t>(body.size());
    const HeaderBytes bytes = encode_header(header);
    return written(writer_->append_record(bytes, record.systems(), body));
  }

 private:
  bool written(IoStatus status) {
    if (status.ok()) return true;
    report_failure(screen_, log_, "Unable to write %s: %s", writer_->path().c_str(), status.reason().c_str());
    return false;
  }

  Screen& screen_;  // the run's, for a failure's message
  RunLog& log_;     // the run's, for a failure's line
  ByteFile& packet_;
  PacketWriter* writer_;
  bool started_ = false;
};

namespace {

bool read_failed(Screen& screen, RunLog& log, const ByteFile& packet, IoStatus status) {
  if (status.ok()) return false;
  report_failure(screen, log, "Unable to read %s: %s", packet.path().c_str(), status.reason().c_str());
  return true;
}

bool write_mark(Screen& screen, RunLog& log, ByteFile& packet, std::uint64_t offset, const net_header_rec& header) {
  if (const IoStatus marked = write_deleted_mark(packet, offset, header); !marked.ok()) {
    report_failure(screen, log, "Unable to write %s: %s", packet.path().c_str(), marked.reason().c_str());
    return false;
  }
  return true;
}

// What the decision says, carried out. Marking mode marks a record that
// leaves the packet: a deleted one once its copy is on disk (the mark waits
// in `pending`), a handled one at once (a handler took it, there is no
// copy). Copy mode leaves it out of the new packet.
bool carry_out(Screen& screen, RunLog& log, const Decision& decision, const MessageRecord& record, ByteFile& packet,
               CopyOutput& output, std::vector<PendingMark>& pending) {
  switch (decision.fate) {
    case Fate::Kept:
      return output.keep(record.bytes);
    case Fate::KeptChanged:
      if (!output.active()) return true;  // marking mode never changes a body
      return output.replace_body(record, decision.new_body);
    case Fate::Deleted:
      if (output.active()) return output.start_at(record.offset);
      pending.push_back(PendingMark{record.offset, record.header});
      return true;
    case Fate::Handled:
      if (output.active()) return output.start_at(record.offset);
      return write_mark(screen, log, packet, record.offset, record.header);
  }
  return true;
}

// A cut-short type 26 record still shows the subtype name that its bytes hold.
std::span<const std::uint8_t> subtype_of_fragment(const net_header_rec& header, std::span<const std::uint8_t> bytes) {
  const std::uint64_t body = kHeaderSize + 2ull * header.list_count;
  if (header.main_type != 26 || bytes.size() <= body) return {};
  MessageRecord partial;
  partial.header = header;
  partial.header.body_length = static_cast<std::uint32_t>(bytes.size() - body);
  partial.bytes = bytes;
  return partial.subtype_peek();
}

// Marking mode, when enough copies wait: they go to disk, then their marks.
// A flush that fails leaves the marks waiting; the end of the pass tries
// once more and reports.
bool flush_and_mark(RunContext& run, CheckFile& check, ByteFile& packet, std::vector<PendingMark>& pending) {
  if (pending.empty() || !check.check_file_flush_due()) return true;
  if (!check.flush_check_file(run).ok()) return true;
  return write_pending_marks(run.screen, run.log, packet, pending);
}

}  // namespace

bool write_pending_marks(Screen& screen, RunLog& log, ByteFile& packet, std::vector<PendingMark>& marks) {
  for (const PendingMark& mark : marks) {
    if (!write_mark(screen, log, packet, mark.offset, mark.header)) {
      marks.clear();
      return false;
    }
  }
  marks.clear();
  return true;
}

void advance_progress_bar(RunContext& run, int cells) {
  cells = std::min(cells, kBarCells);
  if (cells <= run.sblastdr) return;
  Screen& screen = run.screen;
  screen.attrib = 0x1F00;
  for (int i = 1; i <= cells; ++i) screen.put_cell(static_cast<unsigned>(10 + i), 16, 0xB2, screen.attrib);
  run.sblastdr = static_cast<std::int16_t>(cells);
  screen.show_cells(11, 16, kBarCells);
}

PacketPass::PacketPass(RunContext& run, CheckFile& check, ByteFile& packet, std::uint64_t packet_length,
                       PacketWriter* writer, RecordStep& step, Explanation& explanation)
    : run_(run),
      check_(check),
      packet_(packet),
      bar_length_(packet_length),
      step_(step),
      explanation_(explanation),
      reader_(std::make_unique<PacketReader>(packet)),
      cursor_(std::make_unique<PacketCursor>(*reader_, packet_length)),
      output_(std::make_unique<CopyOutput>(run.screen, run.log, packet, writer)) {}

PacketPass::~PacketPass() = default;

PassResult PacketPass::fail() {
  result_.ok = false;
  return result_;
}

// A damaged or moving tail, kept byte for byte; false when it can't be.
bool PacketPass::keep_tail(const PacketItem& item) {
  if (item.kind == PacketItem::Kind::Fragment) {
    // A fragment too short to be a header: kept byte for byte.
    errmsg(run_.screen, "Fragment of %zu bytes at offset %llu kept as it is", item.bytes.size(),
           static_cast<unsigned long long>(item.offset));
    explanation_.damaged_tail(0, item.offset, nullptr, 0, item.bytes.size());
    return output_->keep(item.bytes);
  }
  if (item.kind == PacketItem::Kind::CutShort) {
    // The header promises more bytes than the file holds, at a fresh look:
    // the record is kept as it stands rather than judged on a body that is
    // not there.
    run_.fields.note(result_.headers_read, item.header, subtype_of_fragment(item.header, item.bytes));
    errmsg(run_.screen, "Record at offset %llu is cut short (%llu of %llu bytes), kept as it is",
           static_cast<unsigned long long>(item.offset), static_cast<unsigned long long>(item.bytes.size()),
           static_cast<unsigned long long>(item.extent));
  }
  // Cut short as above, or shrunk: the file shrank under the pass, and what
  // it holds now is carried as it is.
  explanation_.damaged_tail(result_.headers_read, item.offset, &item.header, item.extent, item.bytes.size());
  return output_->keep(item.bytes);
}

// One whole record: shown, decided and carried out; false when the pass
// fails on it.
bool PacketPass::wash_record(const PacketItem& item) {
  MessageRecord record;
  record.offset = item.offset;
  record.header = item.header;
  record.bytes = item.bytes;
  record.lender = reader_.get();
  run_.fields.note(result_.headers_read, record.header, record.subtype_peek());
  Platform& platform = run_.platform();
  if (platform.screen_frame_due()) {
    run_.fields.show(run_.screen);
    platform.screen_tick();
  }

  explanation_.record_begins(result_.headers_read, record);
  const Decision decision = step_.decide(record);
  if (read_failed(run_.screen, run_.log, packet_, decision.unreadable)) return false;
  explanation_.record_ends(decision);
  if (!carry_out(run_.screen, run_.log, decision, record, packet_, *output_, result_.pending_marks)) return false;
  if (!output_->active() && !flush_and_mark(run_, check_, packet_, result_.pending_marks)) return false;
  return true;
}

PassResult PacketPass::walk() {
  if (!result_.ok) return result_;
  if (walked_) {
    if (!cursor_->resume()) return carry_after_tail();
  } else if (cursor_->length() == 0) {
    // An empty packet has no pass, unless something was appended since.
    auto fresh = reader_->fresh_length();
    if (read_failed(run_.screen, run_.log, packet_, fresh.status())) return fail();
    if (fresh.value == 0) {
      walked_ = true;
      return result_;
    }
  }
  walked_ = true;
  RunContext& run = run_;
  run.screen.screen_catch_up = [&run] { run.fields.show(run.screen); };

  for (;;) {
    // Between records: a signal that ends the run ends it here, with no
    // record half carried out.
    check_interrupted(run.platform());
    per_record_delay(run_);
    advance_progress_bar(run_, bar_cells_for(cursor_->offset(), bar_length_));

    auto next = cursor_->next();
    if (read_failed(run_.screen, run_.log, packet_, next.status())) return fail();
    const PacketItem& item = next.value;
    if (item.kind == PacketItem::Kind::End) {
      end_ = item.offset;
      break;
    }
    if (item.kind != PacketItem::Kind::Record) end_ = item.offset + item.bytes.size();

    if (item.kind != PacketItem::Kind::Record) {
      // The end of what can be walked: what stands there is kept as it is.
      if (item.kind != PacketItem::Kind::Fragment) ++result_.headers_read;  // also the message number shown
      if (!keep_tail(item)) return fail();
      break;
    }
    ++result_.headers_read;  // also the message number shown
    if (!wash_record(item)) return fail();
  }
  run_.fields.show(run_.screen);
  result_.rewritten = output_->started();
  return result_;
}

// Bytes appended after a damaged tail have no record frame to be read in:
// like the tail, they are carried as they are.
PassResult PacketPass::carry_after_tail() {
  auto fresh = reader_->fresh_length();
  if (read_failed(run_.screen, run_.log, packet_, fresh.status())) return fail();
  if (fresh.value > end_) {
    if (!output_->keep_range(end_, fresh.value - end_)) return fail();
    end_ = fresh.value;
  }
  result_.rewritten = output_->started();
  return result_;
}

IoResult<bool> PacketPass::grown() {
  auto fresh = reader_->fresh_length();
  if (!fresh.ok()) return io_fail<bool>(fresh.error);
  return io_ok(fresh.value > end_);
}

}  // namespace pakwash
