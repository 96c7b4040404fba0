#include "app/run/packet_lock.h"

#include <cerrno>

#include "support/messages.h"

namespace pakwash {

namespace {
ByteFile* held_packet = nullptr;
PacketWriter* held_writer = nullptr;  // writes to held_packet, after the replace
}  // namespace

IoStatus lock_packet(const Platform& platform, ByteFile& packet) {
  for (;;) {
    const IoStatus locked = packet.lock_exclusive();
    if (locked.ok()) {
      held_packet = &packet;
      return locked;
    }
    if (locked.error != EINTR) return locked;
    check_interrupted(platform);
  }
}

void hand_packet_lock_to(ByteFile& new_packet, PacketWriter& writer) {
  held_packet = &new_packet;
  held_writer = &writer;
}

void forget_packet_lock() {
  held_packet = nullptr;
  held_writer = nullptr;
}

PacketLockLent::PacketLockLent() : packet_(held_packet), writer_(held_writer) {
  if (packet_ == nullptr) return;
  // A failure stays in the writer and ends the run at its next finish.
  if (writer_ != nullptr) (void)writer_->finish();
  packet_->unlock();
}

PacketLockLent::~PacketLockLent() {
  if (packet_ == nullptr) return;
  // A signal that ends the run leaves the lock let go: the run is ending.
  if (!packet_->lock_exclusive().ok()) {
    forget_packet_lock();
    return;
  }
  if (writer_ != nullptr) writer_->continue_at_end();
}

}  // namespace pakwash
