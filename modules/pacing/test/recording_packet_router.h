// A packet router for paced-sender tests: keeps what the pacer hands it
// (without any RTP module behind it) and answers padding requests with one
// padding packet. A hook runs inside SendPacket, where the pacer's lock is
// released, so tests can act from there.
//
//   vrtc::pacing_test::RecordingPacketRouter router;
//   vrtc::PacedSender pacer(&clock, &router, nullptr, nullptr, nullptr, global.get());
//   router.set_on_send([&] { ... runs during the hand-off ... });
#ifndef MODULES_PACING_TEST_RECORDING_PACKET_ROUTER_H_
#define MODULES_PACING_TEST_RECORDING_PACKET_ROUTER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "call/packet_router.h"

namespace vrtc {
namespace pacing_test {

class RecordingPacketRouter : public PacketRouter {
 public:
  void SendPacket(std::unique_ptr<RtpPacketToSend> packet,
                  const PacedPacketInfo& cluster_info) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sent_.push_back({packet->Ssrc(), packet->SequenceNumber(), cluster_info});
      hook = on_send_;
    }
    if (hook) hook();
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes) override {
    std::vector<std::unique_ptr<RtpPacketToSend>> padding;
    auto packet = std::make_unique<RtpPacketToSend>(nullptr);
    packet->SetSsrc(0xBADD);
    packet->set_packet_type(RtpPacketToSend::Type::kPadding);
    packet->SetPadding(target_size_bytes < 224 ? target_size_bytes : 224);
    padding.push_back(std::move(packet));
    return padding;
  }

  struct Sent {
    uint32_t ssrc;
    uint16_t sequence_number;
    PacedPacketInfo info;
  };
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  size_t sent_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_.size();
  }
  void set_on_send(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    on_send_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::function<void()> on_send_;
};

}  // namespace pacing_test
}  // namespace vrtc

#endif  // MODULES_PACING_TEST_RECORDING_PACKET_ROUTER_H_
