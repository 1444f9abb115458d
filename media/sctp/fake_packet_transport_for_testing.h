// Test support: an in-process packet transport. Two of them joined with
// ConnectTo deliver each other's packets on a later turn of the current
// thread, in order; every sent packet is also kept for inspection, and a
// filter may drop packets.
//
//   rtcmedia::FakePacketTransportForTesting a("a"), b("b");
//   a.ConnectTo(&b);
//   a.SetWritable(true);
//   b.SetWritable(true);
#ifndef MEDIA_SCTP_FAKE_PACKET_TRANSPORT_FOR_TESTING_H_
#define MEDIA_SCTP_FAKE_PACKET_TRANSPORT_FOR_TESTING_H_

#include <functional>
#include <string>
#include <vector>

#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/async_invoker.h"

namespace rtcmedia {

class FakePacketTransportForTesting : public rtc::PacketTransportInternal {
 public:
  explicit FakePacketTransportForTesting(const std::string& name) : name_(name) {}

  void ConnectTo(FakePacketTransportForTesting* peer);
  void SetWritable(bool writable);
  // Returns false to drop a packet.
  void SetFilter(std::function<bool(const std::string&)> filter) { filter_ = std::move(filter); }

  const std::vector<std::string>& sent() const { return sent_; }
  const std::vector<int>& sent_packet_types() const { return sent_packet_types_; }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return true; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override;
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  // Delivers a packet as if it had been read from the network.
  void Receive(const std::string& packet, int flags = 0);

 private:
  const std::string name_;
  FakePacketTransportForTesting* peer_ = nullptr;
  bool writable_ = false;
  std::function<bool(const std::string&)> filter_;
  std::vector<std::string> sent_;
  std::vector<int> sent_packet_types_;
  rtc::AsyncInvoker invoker_;
};

}  // namespace rtcmedia

#endif  // MEDIA_SCTP_FAKE_PACKET_TRANSPORT_FOR_TESTING_H_
