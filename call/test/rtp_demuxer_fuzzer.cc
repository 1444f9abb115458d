// libFuzzer entry point for the RTP demuxer and the stream receiver
// controller: the input is a program of sink additions (MID, RSID, SSRCs and
// payload types from small alphabets, so that rules collide), removals and
// packets routed with or without MID / RSID / RRSID extensions. Checks that
// every packet reaches a sink that is registered, and that learned tables
// stay within their limit. Built in the fuzzing configuration:
//   build-asan/call/rtp_demuxer_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "call/rtp_demuxer.h"
#include "call/rtp_stream_receiver_controller.h"
#include "call/test/rtp_packet_builder.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

constexpr int kSinks = 4;
const char* const kNames[] = {"", "a", "b", "0"};

class Sink : public vrtc::RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const vrtc::RtpPacketReceived&) override { ++packets; }
  int packets = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Ssrc() { return Byte() % 8 == 7 ? 1000 + Byte() * 256u + Byte() : Byte() % 16; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const bool use_controller = in.Byte() & 1;
  vrtc::RtpDemuxer demuxer;
  vrtc::RtpStreamReceiverController controller;
  Sink sinks[kSinks];
  std::set<const Sink*> registered;
  while (in.More()) {
    const uint8_t op = in.Byte();
    Sink* sink = &sinks[in.Byte() % kSinks];
    switch (op % 4) {
      case 0: {
        vrtc::RtpDemuxerCriteria criteria;
        criteria.mid = kNames[in.Byte() % 4];
        criteria.rsid = kNames[in.Byte() % 4];
        for (int n = in.Byte() % 4; n > 0; --n) criteria.ssrcs.insert(in.Ssrc());
        for (int n = in.Byte() % 3; n > 0; --n) criteria.payload_types.insert(96 + in.Byte() % 4);
        if (use_controller) {
          if (!criteria.ssrcs.empty() && controller.AddSink(*criteria.ssrcs.begin(), sink)) {
            registered.insert(sink);
          }
        } else if (demuxer.AddSink(criteria, sink)) {
          registered.insert(sink);
        }
        break;
      }
      case 1: {
        const bool removed =
            use_controller ? controller.RemoveSink(sink) : demuxer.RemoveSink(sink);
        RTC_CHECK(!removed || registered.count(sink) != 0);
        registered.erase(sink);
        break;
      }
      default: {
        const uint32_t ssrc = in.Ssrc();
        const uint8_t pt = 96 + in.Byte() % 4;
        const std::string mid = kNames[in.Byte() % 4];
        const std::string rsid = kNames[in.Byte() % 4];
        const std::string rrsid = kNames[in.Byte() % 4];
        vrtc::RtpPacketReceived packet = vrtc::call_test::RoutedPacket(ssrc, pt, mid, rsid, rrsid);
        int before[kSinks];
        for (int i = 0; i < kSinks; ++i) before[i] = sinks[i].packets;
        const bool routed =
            use_controller ? controller.OnRtpPacket(packet) : demuxer.OnRtpPacket(packet);
        int receivers = 0;
        for (int i = 0; i < kSinks; ++i) {
          if (sinks[i].packets == before[i]) continue;
          ++receivers;
          RTC_CHECK(registered.count(&sinks[i]) != 0);
        }
        RTC_CHECK_EQ(receivers, routed ? 1 : 0);
        vrtc::RtpDemuxer::DescribePacket(packet);
        break;
      }
    }
    RTC_CHECK_LE(demuxer.NumLatchedMidsForTesting(), vrtc::RtpDemuxer::kMaxSsrcBindings);
    RTC_CHECK_LE(demuxer.NumLatchedRsidsForTesting(), vrtc::RtpDemuxer::kMaxSsrcBindings);
  }
  return 0;
}
