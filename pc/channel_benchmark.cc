// Per-packet cost of the channel's paths: a send from off the network thread
// (post, then the checks and TransmitRtp), a received packet handed to the
// worker thread, beside a bare post plus TransmitRtp; and the first-packet
// check with the switch on.
#include <future>
#include <memory>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {
namespace {

constexpr int kChannelPacketBatch = 256;

void BM_OffNetworkSendPacket(benchmark::State& state) {
  test::ChannelThreads threads;
  FakeRtpTransport transport("t");
  threads.OnNetwork([&] { transport.SetWritable(true); });
  auto channel = threads.MakeVoiceChannel(&transport, "audio", false);
  const rtc::CopyOnWriteBuffer packet = test::MakeRtpPacket(1234, 111, 200);
  for (auto _ : state) {
    for (int i = 0; i < kChannelPacketBatch; ++i) {
      rtc::CopyOnWriteBuffer copy = packet;
      channel->SendPacket(&copy, rtc::PacketOptions());
    }
    test::ChannelThreads::FlushPosts(threads.network());
  }
  state.SetItemsProcessed(state.iterations() * kChannelPacketBatch);
  threads.Destroy(std::move(channel));
}
BENCHMARK(BM_OffNetworkSendPacket)->UseRealTime();

void BM_BarePostAndTransmitRtp(benchmark::State& state) {
  test::ChannelThreads threads;
  FakeRtpTransport transport("t");
  threads.OnNetwork([&] { transport.SetWritable(true); });
  const rtc::CopyOnWriteBuffer packet = test::MakeRtpPacket(1234, 111, 200);
  for (auto _ : state) {
    for (int i = 0; i < kChannelPacketBatch; ++i) {
      threads.network()->PostTask(RTC_FROM_HERE, [&transport, copy = packet]() mutable {
        transport.TransmitRtp(&copy, rtc::PacketOptions(), 1);
      });
    }
    test::ChannelThreads::FlushPosts(threads.network());
  }
  state.SetItemsProcessed(state.iterations() * kChannelPacketBatch);
}
BENCHMARK(BM_BarePostAndTransmitRtp)->UseRealTime();

void BM_OnRtpPacketToWorker(benchmark::State& state) {
  test::ChannelThreads threads;
  FakeRtpTransport transport("t");
  auto channel = threads.MakeVoiceChannel(&transport, "audio", false);
  vrtc::RtpPacketReceived packet;
  packet.Parse(test::MakeRtpPacket(1234, 111, 200));
  for (auto _ : state) {
    threads.OnNetwork([&] {
      for (int i = 0; i < kChannelPacketBatch; ++i) channel->OnRtpPacket(packet);
    });
    test::ChannelThreads::FlushPosts(threads.worker());
  }
  state.SetItemsProcessed(state.iterations() * kChannelPacketBatch);
  threads.Destroy(std::move(channel));
}
BENCHMARK(BM_OnRtpPacketToWorker)->UseRealTime();

// The whole send on the network thread for a watched SSRC already seen, with
// the first-packet switch on (arg 1) and off (arg 0): the difference is the
// check's cost.
void BM_SendOnNetworkFirstPacketSwitch(benchmark::State& state) {
  const bool previous = VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback;
  VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback = state.range(0) != 0;
  test::ChannelThreads threads;
  FakeRtpTransport transport("t");
  transport.set_transmit_result(false);  // keep nothing, measure the checks
  threads.OnNetwork([&] { transport.SetWritable(true); });
  auto channel = threads.MakeVoiceChannel(&transport, "audio", false);
  threads.OnWorker([&] { channel->RecordSendStreamForFirstFrame({1234}, true); });
  const rtc::CopyOnWriteBuffer packet = test::MakeRtpPacket(1234, 111, 200);
  threads.OnNetwork([&] {
    for (auto _ : state) {
      rtc::CopyOnWriteBuffer copy = packet;
      benchmark::DoNotOptimize(channel->SendPacket(&copy, rtc::PacketOptions()));
    }
  });
  threads.Destroy(std::move(channel));
  VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback = previous;
}
BENCHMARK(BM_SendOnNetworkFirstPacketSwitch)->Arg(0)->Arg(1);

}  // namespace
}  // namespace rtcmedia
