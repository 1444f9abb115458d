/*
 * Sending records every packet and its type, then applies the filter, then posts delivery to the
 * peer as a task on the current thread, so the receiver sees the packet only after the send call
 * has returned.
 */
#include "media/sctp/fake_packet_transport_for_testing.h"

#include "rtc_base/thread.h"

namespace rtcmedia {

void FakePacketTransportForTesting::ConnectTo(FakePacketTransportForTesting* peer) {
  // Links both ends, so calling it on either transport is enough.
  peer_ = peer;
  peer->peer_ = this;
}

void FakePacketTransportForTesting::SetWritable(bool writable) {
  // Signals only on an actual change.
  if (writable_ == writable) return;
  writable_ = writable;
  SignalWritableState(this);
}

int FakePacketTransportForTesting::SendPacket(const char* data, size_t len,
                                              const rtc::PacketOptions& options, int) {
  // Nothing is recorded while the transport is not writable.
  if (!writable_) return -1;
  std::string packet(data, len);
  sent_.push_back(packet);
  sent_packet_types_.push_back(options.packet_type);
  // A filtered packet is still recorded and reported as fully sent. It just never reaches the
  // peer.
  if (filter_ && !filter_(packet)) return static_cast<int>(len);
  if (peer_ != nullptr) {
    // The task captures copies of the peer pointer and the packet.
    FakePacketTransportForTesting* peer = peer_;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, rtc::Thread::Current(),
                               [peer, packet] { peer->Receive(packet); });
  }
  return static_cast<int>(len);
}

void FakePacketTransportForTesting::Receive(const std::string& packet, int flags) {
  SignalReadPacket(this, packet.data(), packet.size(), 0, flags);
}

}  // namespace rtcmedia
