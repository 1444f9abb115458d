// The video channel's per-packet costs against a 10 kpps budget (100 us per
// packet): a packet of a known SSRC (the call accepts it at once), a packet
// of an unknown SSRC into the unknown-SSRC buffer, SendRtp of a 1200-byte
// packet; and what a peer sending every packet under a new SSRC costs the
// default-stream path (one stream torn down and built per packet).
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/engine/test/fake_video_channel_call.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

class NullVideoNetwork : public MediaChannel::NetworkInterface {
 public:
  bool SendPacket(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  bool SendRtcp(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }
};

// Answers like a call without doing its work, so the figures are the
// channel's own.
class CountingCall : public FakeVideoChannelCall {
 public:
  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t) override {
    ++delivered;
    if (packet.size() < 12) return DeliveryStatus::kPacketError;
    const uint8_t* d = packet.cdata();
    const uint32_t ssrc =
        (uint32_t{d[8]} << 24) | (uint32_t{d[9]} << 16) | (uint32_t{d[10]} << 8) | d[11];
    return ssrc == known_ssrc || (default_known && !receive_streams.empty() &&
                                  receive_streams.back()->config.rtp.remote_ssrc == ssrc)
               ? DeliveryStatus::kOk
               : DeliveryStatus::kUnknownSsrc;
  }
  uint32_t known_ssrc = 1000;
  bool default_known = true;
  int64_t delivered = 0;
};

struct Bench {
  explicit Bench(const char* trials) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    vrtc::ReplaceFieldTrials(trials);
    engine = std::make_unique<VrtcVideoEngine>(
        std::make_unique<FakeVideoEncoderFactory>(
            std::vector<vrtc::SdpVideoFormat>{vrtc::SdpVideoFormat("VP8")}),
        std::make_unique<FakeVideoDecoderFactory>(), VideoEngineSettings());
    channel.reset(engine->CreateMediaChannel(&call, MediaConfig(), VideoOptions(), {}, nullptr));
    channel->SetInterface(&network, vrtc::MediaTransportConfig());
  }
  ~Bench() {
    channel->SetInterface(nullptr, vrtc::MediaTransportConfig());
    channel.reset();
    vrtc::ReplaceFieldTrials("");
  }
  CountingCall call;
  NullVideoNetwork network;
  std::unique_ptr<VrtcVideoEngine> engine;
  std::unique_ptr<VrtcVideoChannel> channel;
};

rtc::CopyOnWriteBuffer Packet(uint32_t ssrc, size_t size) {
  std::vector<uint8_t> p(size, 0);
  p[0] = 0x80;
  p[1] = 96;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return rtc::CopyOnWriteBuffer(p.data(), p.size());
}

void BM_ReceiveKnownSsrc(benchmark::State& state) {
  Bench bench("");
  const rtc::CopyOnWriteBuffer packet = Packet(1000, 1200);
  for (auto _ : state) bench.channel->OnPacketReceived(packet, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveKnownSsrc);

void BM_ReceiveUnknownSsrcIntoBuffer(benchmark::State& state) {
  Bench bench("VRTC-Video-BufferPacketsWithUnknownSsrc/Enabled/");
  const rtc::CopyOnWriteBuffer packet = Packet(2000, 1200);
  for (auto _ : state) bench.channel->OnPacketReceived(packet, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveUnknownSsrcIntoBuffer);

void BM_SendRtp1200Bytes(benchmark::State& state) {
  Bench bench("");
  std::vector<uint8_t> bytes(1200, 0x5a);
  vrtc::PacketOptions options;
  options.packet_kind = vrtc::PacketOptions::kVideo;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.channel->SendRtp(bytes.data(), bytes.size(), options));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRtp1200Bytes);

// Adversarial: every packet a new SSRC, so each replaces the default stream.
void BM_ReceiveEverNewSsrc(benchmark::State& state) {
  Bench bench("");
  uint32_t ssrc = 5000;
  for (auto _ : state) bench.channel->OnPacketReceived(Packet(ssrc++, 1200), 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveEverNewSsrc);

}  // namespace
}  // namespace rtcmedia
