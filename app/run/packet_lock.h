// The packet's own exclusive flock, the lock WWIV's network programs take on
// every file they open for writing: held for the whole pass, so that they
// wait while it runs, and lent out while a handler runs, so that a handler
// that appends to the packet the way they do is not locked out.
#pragma once

#include "app/packet/packet_io.h"
#include "platform/byte_file.h"
#include "platform/platform.h"

namespace pakwash {

// Takes a file's exclusive lock, waiting while another program holds it; a
// signal that ends the run ends the wait (RunInterrupted). Any other failure
// is returned.
IoStatus lock_exclusive_waiting(const Platform& platform, ByteFile& file);

// The run's hold on the packet's lock: which file holds it, and the writer
// that writes to that file once it is the new packet.
class PacketLock {
 public:
  // Takes the lock on the packet, waiting while another program holds it. A
  // signal that ends the run ends the wait (RunInterrupted). A lock that
  // can't be taken (ENOLCK: a file system without locks) is the failure
  // returned: without it WWIV's writers would append unseen, and the run
  // refuses, as it does for the directory's lock.
  IoStatus lock_packet(const Platform& platform, ByteFile& packet);
  // After the replace the lock that counts is the new packet's, which the
  // run writes through `writer`: lent to a handler, its writes are on the
  // file first, and the run's next writes follow whatever the handler
  // appended.
  void hand_packet_lock_to(ByteFile& new_packet, PacketWriter& writer);
  // Forgets the packet (its file is closed, or its lock let go for good).
  void forget_packet_lock();

 private:
  friend class PacketLockLent;
  ByteFile* held_packet_ = nullptr;
  PacketWriter* held_writer_ = nullptr;  // writes to held_packet_, after the replace
};

// Lets the lock go for the life of the object and takes it again after; a
// signal that ends the run meanwhile leaves it let go.
class PacketLockLent {
 public:
  explicit PacketLockLent(PacketLock& lock);
  ~PacketLockLent();
  PacketLockLent(const PacketLockLent&) = delete;
  PacketLockLent& operator=(const PacketLockLent&) = delete;

 private:
  PacketLock& lock_;
  ByteFile* packet_;
  PacketWriter* writer_;
};

}  // namespace pakwash
