#include "app/run/packet_lock.h"

#include <cerrno>

#include "support/messages.h"

namespace pakwash {

IoStatus lock_exclusive_waiting(const Platform& platform, ByteFile& file) {
  for (;;) {
    const IoStatus locked = file.lock_exclusive();
    if (locked.ok() || locked.error != EINTR) return locked;
    check_interrupted(platform);
  }
}

IoStatus PacketLock::lock_packet(const Platform& platform, ByteFile& packet) {
  const IoStatus locked = lock_exclusive_waiting(platform, packet);
  if (locked.ok()) held_packet_ = &packet;
  return locked;
}

void PacketLock::hand_packet_lock_to(ByteFile& new_packet, PacketWriter& writer) {
  held_packet_ = &new_packet;
  held_writer_ = &writer;
}

void PacketLock::forget_packet_lock() {
  held_packet_ = nullptr;
  held_writer_ = nullptr;
}

PacketLockLent::PacketLockLent(PacketLock& lock) : lock_(lock), packet_(lock.held_packet_), writer_(lock.held_writer_) {
  if (packet_ == nullptr) return;
  // A failure stays in the writer and ends the run at its next finish.
  if (writer_ != nullptr) (void)writer_->finish();
  packet_->unlock();
}

PacketLockLent::~PacketLockLent() {
  if (packet_ == nullptr) return;
  // A signal that ends the run leaves the lock let go: the run is ending.
  if (!packet_->lock_exclusive().ok()) {
    lock_.forget_packet_lock();
    return;
  }
  if (writer_ != nullptr) writer_->continue_at_end();
}

}  // namespace pakwash
