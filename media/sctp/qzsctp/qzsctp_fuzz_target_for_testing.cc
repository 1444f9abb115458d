#include "media/sctp/qzsctp/qzsctp_fuzz_target_for_testing.h"

#include <algorithm>

#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "rtc_base/checks.h"
#include "rtc_base/monotonic_clock.h"

namespace QZSctp {
namespace {

class Sink : public HandlerListener {
 public:
  void OnSendPacket(const uint8_t* data, size_t size, int64_t) override {
    // Whatever the handler sends must itself be a packet it could read.
    Packet packet;
    RTC_CHECK(packet.Assign(data, size));
    RTC_CHECK(packet.IsWellFormed());
  }
  void OnRecvFrame(uint32_t sid, const uint8_t*, size_t size, const FrameParams&) override {
    RTC_CHECK(sid < kMaxStreamId);
    delivered += size;
  }
  void OnRemoteRecvSuccess(uint32_t, uint16_t, uint16_t, int64_t) override { ++acked; }
  void OnHandlerConnected() override {}
  HandlerConfig GetHandlerConfig() override {
    HandlerConfig config;
    config.timeout_retrans = true;
    config.extra_copies = 1;
    return config;
  }
  size_t delivered = 0;
  int acked = 0;
};

}  // namespace

void FuzzReceiveOnce(const uint8_t* data, size_t size) {
  rtc::ManualMonotonicClock clock(1000000);
  Sink sink;
  Handler handler(&sink, &clock);
  Packet ack = Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                             static_cast<uint32_t>(clock.NowMillis()));
  handler.ReceivePacket(ack.data(), ack.length());
  static const uint8_t kMessage[2500] = {1};
  handler.SendFrame(1, kMessageBinary, true, true, kMessage, sizeof(kMessage), nullptr);
  handler.SendFrame(2, kMessageText, false, true, kMessage, 1200, nullptr);

  size_t offset = 0;
  while (offset + 2 <= size) {
    const size_t length = std::min<size_t>((size_t{data[offset]} << 8) | data[offset + 1],
                                           size - offset - 2);
    offset += 2;
    handler.ReceivePacket(data + offset, length);
    clock.AdvanceMs(length > 0 ? data[offset] % 64 : 1);
    handler.Tick();
    offset += length;
  }
  clock.AdvanceMs(11000);
  handler.Tick();
}

}  // namespace QZSctp
