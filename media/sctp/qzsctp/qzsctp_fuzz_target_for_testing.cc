/*
 * Runs one fuzzing round. A fresh handler on a manual clock, with a checking listener, receives a
 * heartbeat acknowledgement and queues two messages of its own. It then takes the input as
 * length-prefixed packets, ticking after each. FuzzSeedInputs builds hostile inputs in the same
 * framing from one-byte data fragments.
 */
#include "media/sctp/qzsctp/qzsctp_fuzz_target_for_testing.h"

#include <algorithm>

#include "absl/types/optional.h"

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
  // Only the first byte is 1; all 2500 bytes go on stream 1 and the first 1200 on stream 2.
  static const uint8_t kMessage[2500] = {1};
  handler.SendFrame(1, kMessageBinary, true, true, kMessage, sizeof(kMessage), nullptr);
  handler.SendFrame(2, kMessageText, false, true, kMessage, 1200, nullptr);

  size_t offset = 0;
  // Big-endian 2-byte length, clipped to what remains, so a short tail becomes one shorter packet;
  // a lone last byte is ignored.
  while (offset + 2 <= size) {
    const size_t length = std::min<size_t>((size_t{data[offset]} << 8) | data[offset + 1],
                                           size - offset - 2);
    offset += 2;
    handler.ReceivePacket(data + offset, length);
    // Advances 0 to 63 ms by the packet's first byte, or 1 ms for an empty one; a nonzero length
    // keeps that byte in range.
    clock.AdvanceMs(length > 0 ? data[offset] % 64 : 1);
    handler.Tick();
    offset += length;
  }
  // Gives the handler one more tick well after the last packet.
  clock.AdvanceMs(11000);
  handler.Tick();
}

namespace {

void AppendPacket(std::vector<uint8_t>* input, const Packet& packet) {
  input->push_back(static_cast<uint8_t>(packet.length() >> 8));
  input->push_back(static_cast<uint8_t>(packet.length()));
  input->insert(input->end(), packet.data(), packet.data() + packet.length());
}

// Each carries the single byte 'x'; a session config with that ordering is attached only when
// config_ordered has a value.
Packet Fragment(uint32_t sid, uint16_t seq, uint8_t flags, absl::optional<bool> config_ordered) {
  const uint8_t body = 'x';
  Packet packet = Packet::MakeDataFragment(seq, sid, flags, kMessageBinary, 0, &body, 1);
  if (config_ordered) packet.SetSessionConfig(*config_ordered, true, false);
  return packet;
}

}  // namespace

std::vector<FuzzSeed> FuzzSeedInputs() {
  const uint8_t single = kFirstFragment | kLastFragment;
  std::vector<FuzzSeed> seeds;
  {
    // A message that never ends, its fragments arriving backwards, then an
    // end too far away to make it whole.
    std::vector<uint8_t> input;
    AppendPacket(&input, Fragment(3, 0, kFirstFragment, false));
    // 700 unflagged middle fragments, from seq 700 down to 1.
    for (int seq = 700; seq >= 1; --seq) AppendPacket(&input, Fragment(3, static_cast<uint16_t>(seq), 0, {}));
    AppendPacket(&input, Fragment(3, 701, kLastFragment, {}));
    seeds.push_back({"descending_fragments", input});
  }
  {
    // More streams opened than a peer may, each with a few held messages.
    std::vector<uint8_t> input;
    for (uint32_t sid = 0; sid < 100; ++sid) AppendPacket(&input, Fragment(sid, 0, single, true));
    // Seq is the outer loop, so every stream gets each number before the next; seq 1 is never
    // sent.
    for (int seq = 5; seq >= 2; --seq) {
      for (uint32_t sid = 0; sid < 100; ++sid)
        AppendPacket(&input, Fragment(sid, static_cast<uint16_t>(seq), single, {}));
    }
    seeds.push_back({"many_sessions", input});
  }
  {
    // An unordered stream that turns ordered at 3 while 2 is still missing.
    std::vector<uint8_t> input;
    AppendPacket(&input, Fragment(4, 0, single, false));
    AppendPacket(&input, Fragment(4, 1, single, {}));
    AppendPacket(&input, Fragment(4, 4, single, {}));
    AppendPacket(&input, Fragment(4, 3, single, true));
    AppendPacket(&input, Fragment(4, 5, single, false));
    // 2 comes last, after stream 4 has switched ordering twice.
    AppendPacket(&input, Fragment(4, 2, single, {}));
    seeds.push_back({"ordering_change", input});
  }
  return seeds;
}

}  // namespace QZSctp
