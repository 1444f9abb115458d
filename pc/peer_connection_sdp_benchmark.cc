// The signalling thread's cost of one negotiation step with 20 transceivers
// (10 audio, 10 video) on a real connection with the recording media engine:
// creating the offer, applying it as local, and applying it as remote on a
// second connection; a quadratic walk over sections or transceivers shows up
// here first. And the per-audio-packet receive-time recorder of the RTP
// watchdog (the channel's packet signal, the watchdog mutex and a clock read)
// beside the floor of that work, a bare mutex and a clock read.
#include <mutex>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "pc/channel.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

constexpr int kTransceiversPerKind = 10;

struct Negotiation {
  Negotiation() : factory(/*with_media_engine=*/true), offerer(&factory) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    for (int i = 0; i < kTransceiversPerKind; ++i) {
      offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
      offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
    }
    offer = offerer.CreateOffer().MoveValue();
  }
  test::TestFactory factory;
  test::TestPeer offerer;
  std::string offer;
};

void BM_CreateOffer20Transceivers(benchmark::State& state) {
  Negotiation negotiation;
  for (auto _ : state) {
    RTCErrorOr<std::string> offer = negotiation.offerer.CreateOffer();
    if (!offer.ok()) state.SkipWithError("CreateOffer failed");
  }
}
BENCHMARK(BM_CreateOffer20Transceivers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetLocalOffer20Transceivers(benchmark::State& state) {
  Negotiation negotiation;
  for (auto _ : state) {
    // The same offer again: the state stays have-local-offer.
    if (!negotiation.offerer.SetLocal("offer", negotiation.offer).ok()) state.SkipWithError("SetLocal failed");
  }
}
BENCHMARK(BM_SetLocalOffer20Transceivers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetRemoteOffer20Transceivers(benchmark::State& state) {
  Negotiation negotiation;
  test::TestPeer answerer(&negotiation.factory);
  for (auto _ : state) {
    if (!answerer.SetRemote("offer", negotiation.offer).ok()) state.SkipWithError("SetRemote failed");
  }
}
BENCHMARK(BM_SetRemoteOffer20Transceivers)->Unit(benchmark::kMillisecond)->UseRealTime();

// One audio packet through the recorder: the voice channel's packet signal
// with the connection's watchdog slot behind it.
void BM_AudioPacketReceiveTimeRecorder(benchmark::State& state) {
  Negotiation negotiation;
  test::TestPeer answerer(&negotiation.factory);
  answerer.SetRemote("offer", negotiation.offer);
  rtcmedia::BaseChannel* channel = negotiation.factory.signaling()->Invoke<rtcmedia::BaseChannel*>(
      RTC_FROM_HERE, [&] {
        auto* transceiver = static_cast<RtpTransceiverProxyWithInternal<RtpTransceiver>*>(
            answerer.pc()->GetTransceivers()[0].get());
        return static_cast<rtcmedia::BaseChannel*>(transceiver->wrapped_object()->channel());
      });
  if (!channel) {
    state.SkipWithError("no voice channel");
    return;
  }
  for (auto _ : state) channel->SignalRtpPacketReceived();
}
BENCHMARK(BM_AudioPacketReceiveTimeRecorder);

void BM_BareMutexAndClockRead(benchmark::State& state) {
  std::mutex mutex;
  int64_t last = 0;
  for (auto _ : state) {
    const int64_t now = rtc::MonotonicMillis();
    std::lock_guard<std::mutex> lock(mutex);
    last = now;
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_BareMutexAndClockRead);

}  // namespace
}  // namespace vrtc
