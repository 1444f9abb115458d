// The voice channel's per-packet and per-frame costs against their budgets:
// SendRtp of a 200-byte packet, GetStats over 16 streams (asked once a
// second), the capture path (device block -> audio transport -> two send
// streams -> the channel's SendRtp) and the playout path (RTP in -> two
// receive streams -> mixer -> device) per 10 ms frame with the L16 pair, and
// what a peer's stream of packets with ever new SSRCs costs the unsignalled
// path.
#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "media/engine/test/fake_audio_codec_factories.h"
#include "media/engine/test/fake_voice_call.h"
#include "media/engine/test/loopback_voice_call.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/test_audio_device.h"

namespace rtcmedia {
namespace {

class NullNetwork : public MediaChannel::NetworkInterface {
 public:
  bool SendPacket(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  bool SendRtcp(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }
};

struct FakeCallChannel {
  FakeCallChannel() {
    std::vector<vrtc::AudioCodecSpec> specs = {OpusSpec()};
    engine = std::make_unique<VrtcVoiceEngine>(
        nullptr, nullptr, new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
        new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, nullptr,
        VoiceEngineSettings());
    channel.reset(engine->CreateMediaChannel(&call, MediaConfig(), AudioOptions(), {}));
    channel->SetInterface(&network, vrtc::MediaTransportConfig());
  }
  ~FakeCallChannel() { channel.reset(); }
  FakeVoiceCall call;
  NullNetwork network;
  std::unique_ptr<VrtcVoiceEngine> engine;
  std::unique_ptr<VrtcVoiceMediaChannel> channel;
};

void BM_SendRtp200Bytes(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  FakeCallChannel fixture;
  std::vector<uint8_t> packet(200, 0x55);
  vrtc::PacketOptions options;
  options.packet_kind = vrtc::PacketOptions::kAudio;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.channel->SendRtp(packet.data(), packet.size(), options));
  }
}
BENCHMARK(BM_SendRtp200Bytes);

void BM_GetStats16Streams(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  FakeCallChannel fixture;
  for (uint32_t ssrc = 1; ssrc <= 8; ++ssrc) {
    StreamParams send;
    send.ssrcs = {ssrc};
    fixture.channel->AddSendStream(send);
    StreamParams recv;
    recv.ssrcs = {1000 + ssrc};
    fixture.channel->AddRecvStream(recv);
  }
  for (auto& stream : fixture.call.receive_streams) stream->stats.remotePeerId = 7;
  for (auto _ : state) {
    VoiceMediaInfo info;
    fixture.channel->GetStats(&info);
    benchmark::DoNotOptimize(info.receivers.size());
  }
}
BENCHMARK(BM_GetStats16Streams);

// Every packet carries an SSRC never seen before: each one makes a receive
// stream and evicts the oldest unsignalled one.
void BM_UnsignaledSsrcChurn(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  FakeCallChannel fixture;
  fixture.call.delivery_status = VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  std::vector<uint8_t> packet(172, 0);
  packet[0] = 0x80;
  uint32_t ssrc = 1;
  for (auto _ : state) {
    ++ssrc;
    packet[8] = static_cast<uint8_t>(ssrc >> 24);
    packet[9] = static_cast<uint8_t>(ssrc >> 16);
    packet[10] = static_cast<uint8_t>(ssrc >> 8);
    packet[11] = static_cast<uint8_t>(ssrc);
    fixture.channel->OnPacketReceived(rtc::CopyOnWriteBuffer(packet.data(), packet.size()), -1);
  }
  state.counters["streams"] = static_cast<double>(fixture.call.receive_streams.size());
}
BENCHMARK(BM_UnsignaledSsrcChurn);

// A constant tone for the capture device.
class ToneCapturer : public test::Capturer {
 public:
  int sample_rate() const override { return 48000; }
  size_t channels() const override { return 1; }
  bool Capture(int16_t* samples, size_t count) override {
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((n_++ % 96) * 300 - 14400);
    return true;
  }

 private:
  size_t n_ = 0;
};


// Two peers over the test bed, each with two send streams toward the other
// side's two unsignalled receive streams; `capture` and `playout` choose
// which device ticks the benchmark times.
struct TestBed {
  TestBed() : task_queues(vrtc::CreateDefaultTaskQueueFactory()), clock(1000000) {
    adm_a = test::TestAudioDeviceModule::Create(std::make_unique<ToneCapturer>(), nullptr);
    adm_b = test::TestAudioDeviceModule::Create(nullptr, nullptr);
    a = MakePeer(adm_a);
    b = MakePeer(adm_b);
    a->link.set_receiver(b->channel.get());
    AudioSendParameters send_params;
    send_params.codecs = {AudioCodec(96, "L16", 48000, 0, 1)};
    a->channel->SetSendParameters(send_params);
    AudioRecvParameters recv_params;
    recv_params.codecs = send_params.codecs;
    b->channel->SetRecvParameters(recv_params);
    for (uint32_t ssrc : {11u, 12u}) {
      StreamParams sp;
      sp.ssrcs = {ssrc};
      a->channel->AddSendStream(sp);
      a->channel->SetAudioSend(ssrc, true, nullptr, &source);
    }
    a->channel->SetSend(true);
    b->channel->SetPlayout(true);
  }
  ~TestBed() {
    for (uint32_t ssrc : {11u, 12u}) a->channel->SetAudioSend(ssrc, true, nullptr, nullptr);
    a.reset();
    b.reset();
  }

  struct Peer {
    test::PacketLink link;
    std::unique_ptr<VrtcVoiceEngine> engine;
    std::unique_ptr<test::LoopbackVoiceCall> call;
    std::unique_ptr<VrtcVoiceMediaChannel> channel;
    ~Peer() {
      channel.reset();
      call.reset();
      engine.reset();
    }
  };
  std::unique_ptr<Peer> MakePeer(rtc::scoped_refptr<vrtc::AudioDeviceModule> adm) {
    auto peer = std::make_unique<Peer>();
    peer->engine = std::make_unique<VrtcVoiceEngine>(
        task_queues.get(), adm, new rtc::RefCountedObject<test::L16EncoderFactory>(),
        new rtc::RefCountedObject<test::L16DecoderFactory>(), nullptr,
        new rtc::RefCountedObject<test::PassThroughAudioProcessing>(), VoiceEngineSettings());
    peer->engine->Init();
    peer->call = std::make_unique<test::LoopbackVoiceCall>(peer->engine->GetAudioState(), &clock);
    peer->channel.reset(
        peer->engine->CreateMediaChannel(peer->call.get(), MediaConfig(), AudioOptions(), {}));
    peer->channel->SetInterface(&peer->link, vrtc::MediaTransportConfig());
    return peer;
  }

  std::unique_ptr<vrtc::TaskQueueFactory> task_queues;
  test::SimulatedClock clock;
  test::SilentSource source;
  rtc::scoped_refptr<test::TestAudioDeviceModule> adm_a, adm_b;
  std::unique_ptr<Peer> a, b;
};

void BM_CaptureFrameTwoSendStreams(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  TestBed bed;
  for (auto _ : state) {
    bed.adm_a->Tick();
    state.PauseTiming();
    bed.a->link.Flush();
    bed.clock.AdvanceMs(10);
    bed.adm_b->Tick();
    state.ResumeTiming();
  }
  // Seconds per frame over the 10 ms frame, in percent.
  state.counters["budget_%"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaptureFrameTwoSendStreams);

void BM_PlayoutFrameTwoReceiveStreams(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  TestBed bed;
  for (auto _ : state) {
    state.PauseTiming();
    bed.adm_a->Tick();
    state.ResumeTiming();
    bed.a->link.Flush();
    bed.clock.AdvanceMs(10);
    bed.adm_b->Tick();
  }
  // Seconds per frame over the 10 ms frame, in percent.
  state.counters["budget_%"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayoutFrameTwoReceiveStreams);

}  // namespace
}  // namespace rtcmedia
