// Buffered access to packet files: a reader that serves whole records at any
// offset from one large buffer (grown for a record larger than it), the walk
// over a packet's records that tells whole records from a damaged tail, and a
// writer that collects a new packet and writes it in large blocks. The writer
// keeps its first error with its errno; read and write failures stay apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/packet/message_record.h"
#include "app/packet/packet.h"
#include "platform/byte_file.h"

namespace pakwash {

class PacketReader final : public RecordBytesLender {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit PacketReader(ByteFile& file, std::size_t buffer_size = kDefaultBuffer);

  // Up to `length` bytes at `offset`, fewer only at the end of the file. The
  // view is whole however long it is: the buffer grows to hold it. Callers
  // bound `length` by the bytes the file really holds, never by a header
  // alone. Valid until the next call.
  [[nodiscard]] IoResult<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t length);
  const std::string& path() const { return file_.path(); }
  // The file's length as it is now, asked of the file itself.
  [[nodiscard]] IoResult<std::uint64_t> fresh_length() { return file_.size(); }

  // A record's bytes, as the last view gave them, lent out to be changed;
  // the buffer is read afresh for the next view.
  std::span<std::uint8_t> lend(const MessageRecord& record) override;
  IoStatus restore(const MessageRecord& record) override;
  IoResult<bool> same_as_packet(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t block_size_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
};

// One step of the walk over a packet.
struct PacketItem {
  enum class Kind {
    End,       // no bytes left: the walk is over
    Record,    // a whole record
    Fragment,  // the last bytes, too few for a header
    CutShort,  // a header whose record runs past the end: the bytes there are
    Shrunk,    // the file now holds fewer bytes than the length it was walked to
  };
  Kind kind = Kind::End;
  std::uint64_t offset = 0;
  net_header_rec header;                // Record, CutShort, Shrunk
  std::uint64_t extent = 0;             // Record, CutShort, Shrunk: the size the header declares
  std::span<const std::uint8_t> bytes;  // the record, or what the file holds from offset on

  // Record: the whole record. CutShort and Shrunk: the record as far as the
  // bytes hold it (body_length counts the body bytes there are), or nothing
  // when they end before its body. End and Fragment: nothing.
  std::optional<MessageRecord> record() const;
};

// Walks a packet of `length` bytes from offset 0: a whole record at a time,
// then at most one damaged tail (a fragment, a cut-short record, or what a
// file that shrank still holds), then End. Nothing is sized from a header
// beyond the bytes the length allows. Other programs append to a packet: a
// record that runs past the length is judged cut short only when a fresh
// look at the file shows that it holds no more bytes; when it has grown, the
// length grows with it.
class PacketCursor {
 public:
  PacketCursor(PacketReader& reader, std::uint64_t length) : reader_(reader), length_(length) {}

  // Where the next item starts.
  std::uint64_t offset() const { return offset_; }
  // The length the walk goes to, grown by the fresh looks.
  std::uint64_t length() const { return length_; }
  // The next item; its bytes are valid until the next call. A read failure
  // is returned as it is, and the walk may be asked again.
  [[nodiscard]] IoResult<PacketItem> next();
  // After End: the walk goes on from where it ended, over what was appended
  // since. False after a damaged tail, which has no records after it.
  bool resume();

 private:
  PacketReader& reader_;
  std::uint64_t length_;
  std::uint64_t offset_ = 0;
  bool ended_ = false;
  bool tail_ = false;  // the walk ended with a damaged tail
};

class PacketWriter {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit PacketWriter(ByteFile& file, std::size_t buffer_size = kDefaultBuffer);

  // Appends bytes; a failure is kept (sticky) and later appends do nothing.
  [[nodiscard]] IoStatus append(std::span<const std::uint8_t> bytes);
  // Appends a whole record: its header bytes (as given, with a new
  // body_length), its destination list and its body.
  [[nodiscard]] IoStatus append_record(std::span<const std::uint8_t> header, std::span<const std::uint8_t> systems,
                                       std::span<const std::uint8_t> body);
  // Copies [offset, offset + length) of `source` to the output: inside the
  // system where the files offer that and the range is long, else (and for
  // whatever that leaves) reading straight into the writer's buffer. A read
  // failure is returned here; a write failure is kept in status().
  [[nodiscard]] IoStatus append_range(ByteFile& source, std::uint64_t offset, std::uint64_t length);
  // Writes what is buffered, then puts the file on stable storage.
  [[nodiscard]] IoStatus finish();
  // After finish(): the next writes go at the file's end as it is now, after
  // whatever another writer appended meanwhile.
  void continue_at_end();
  IoStatus status() const { return error_; }
  const std::string& path() const { return file_.path(); }

 private:
  IoStatus drain();
  void advance(std::size_t written);

  // Written bytes are handed on for writing out in steps of this size.
  static constexpr std::uint64_t kWritebackStep = 4 << 20;
  // Ranges from this length on are copied inside the system where it can:
  // measured on ext4, one such copy of a long range takes about half the
  // system time of reading and writing it, but each costs more than the
  // ordinary way does for a range of some tens of kilobytes.
  static constexpr std::uint64_t kCopyInSystemFrom = 1 << 20;

  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pending_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t writeback_from_ = 0;  // the written bytes from here on are not handed on yet
  IoStatus error_;
};

}  // namespace pakwash
