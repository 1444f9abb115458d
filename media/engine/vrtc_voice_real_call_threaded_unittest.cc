// The voice milestone over two real calls: each peer's voice engine makes its
// channel for a vrtc::Call (with its module and pacer threads) through the
// voice call adapter; the calls get the RTP-sending channel stand-in and the
// in-order L16 jitter buffer through their stream factories. Five seconds of
// an ffmpeg chirp go from one fake device to the other's playout.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/call.h"
#include "call/call_stream_factories.h"
#include "gtest/gtest.h"
#include "media/engine/test/chirp_correlation.h"
#include "media/engine/test/loopback_voice_call.h"
#include "media/engine/voice_call_adapter.h"
#include "media/engine/vrtc_voice_engine.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/test_audio_device.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Sample rate shared by the L16 codec, the collecting renderer and the checks. Five seconds is 5 *
// kRate = 240000 samples, and the lag bound kRate / 2 is 24000 samples.
constexpr int kRate = 48000;
// SSRC of peer a's only send stream. Peer b never signals it, so it has to appear as b's single
// unsignaled receive SSRC.
constexpr uint32_t kSendSsrc = 0x5EED0002;



// One side of the call: an engine, a vrtc::Call built on the engine's audio state, and a channel
// made against that call.
struct RealCallPeer {
  RealCallPeer(vrtc::TaskQueueFactory* task_queues, rtc::scoped_refptr<vrtc::AudioDeviceModule> adm)
      : global(VexoGlobalConfig::CreateForTesting()) {
    engine = std::make_unique<VrtcVoiceEngine>(
        task_queues, adm, new rtc::RefCountedObject<::test::L16EncoderFactory>(),
        new rtc::RefCountedObject<::test::L16DecoderFactory>(), nullptr,
        new rtc::RefCountedObject<::test::PassThroughAudioProcessing>(), VoiceEngineSettings());
    // The call adapter is installed before Init and before CreateMediaChannel, which receives the
    // real call.
    engine->set_voice_call_adapter(&CreateVoiceCall);
    engine->Init();

    // The lambda captures this, so the call that uses these factories must be gone before global;
    // the destructor resets call well before members are destroyed.
    factories.audio_send_channel = [this](const vrtc::AudioSendChannelParams& params) {
      return std::make_unique<::test::RtpAudioChannelSend>(
          params.clock, params.config->send_transport, global.get(), params.config->rtp.ssrc);
    };
    // The receive config is ignored, and every receive stream gets a new in-order L16 jitter
    // buffer.
    factories.audio_jitter_buffer = [](const vrtc::AudioReceiveStream::Config&) {
      return std::make_unique<::test::InOrderL16JitterBuffer>();
    };
    vrtc::CallConfig config(nullptr);
    config.audio_state = engine->GetAudioState();
    config.task_queue_factory = task_queues;
    config.stream_factories = &factories;
    // Create returns a raw pointer, which call takes over.
    call.reset(vrtc::Call::Create(config));
    channel.reset(static_cast<VrtcVoiceMediaChannel*>(
        engine->CreateMediaChannel(call.get(), MediaConfig(), AudioOptions(), {})));
    // The channel sends its packets into link, which carries them to whatever receiver the test
    // sets.
    channel->SetInterface(&link, vrtc::MediaTransportConfig());
    channel->OnReadyToSend(true);
  }
  // The channel goes before the call it made streams in, and the call before the engine whose
  // audio state it holds. factories, link and global are declared earlier, so they outlive all
  // three.
  ~RealCallPeer() {
    channel.reset();
    call.reset();
    engine.reset();
  }

  std::unique_ptr<VexoGlobalConfig> global;
  vrtc::CallStreamFactories factories;
  ::test::PacketLink link;
  std::unique_ptr<VrtcVoiceEngine> engine;
  std::unique_ptr<vrtc::Call> call;
  std::unique_ptr<VrtcVoiceMediaChannel> channel;
};

TEST(VoiceChannelRealCallTest, ChirpCrossesTwoCallsAndCorrelates) {
  // Both tools are needed: ffmpeg writes the chirp and python3 with numpy is checked before
  // alignment. Without them the test is skipped rather than failed.
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  ::test::TempDir dir("norvane_voice_real_call");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(::test::MakeChirp(ffmpeg, chirp));

  std::unique_ptr<vrtc::TaskQueueFactory> task_queues = vrtc::CreateDefaultTaskQueueFactory();
  // Filled by b's renderer through a pointer; it is declared before adm_b, so it outlives it.
  std::vector<int16_t> played;
  // a's device only captures, from the chirp file; b's device only renders, into played.
  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm_a = ::test::TestAudioDeviceModule::Create(
      std::make_unique<::test::WavCapturer>(chirp), nullptr);
  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm_b = ::test::TestAudioDeviceModule::Create(
      nullptr, std::make_unique<::test::CollectingRenderer>(&played, kRate));
  ::test::SilentSource source;
  RealCallPeer a(task_queues.get(), adm_a);
  RealCallPeer b(task_queues.get(), adm_b);
  // Only a's link gets a receiver, so media flows from a to b only.
  a.link.set_receiver(b.channel.get());

  AudioSendParameters send_params;
  // L16 mono at kRate on payload type 96. b gets the same list so it can decode what a sends.
  send_params.codecs = {AudioCodec(96, "L16", kRate, 0, 1)};
  ASSERT_TRUE(a.channel->SetSendParameters(send_params));
  AudioRecvParameters recv_params;
  recv_params.codecs = send_params.codecs;
  ASSERT_TRUE(b.channel->SetRecvParameters(recv_params));
  // b gets no matching receive stream, so it has to learn this SSRC as unsignaled.
  StreamParams sp;
  sp.ssrcs = {kSendSsrc};
  sp.cname = "a";
  ASSERT_TRUE(a.channel->AddSendStream(sp));
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, &source));
  a.channel->SetSend(true);
  b.channel->SetPlayout(true);

  // Each round captures on a, delivers a's packets to b, then renders on b, so a packet is already
  // at b when b's playout pulls.
  for (int tick = 0; tick < 550; ++tick) {
    adm_a->Tick();
    a.link.Flush();
    adm_b->Tick();
  }
  // Sending stops first, then the source is detached, before either peer is torn down.
  a.channel->SetSend(false);
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, nullptr));
  // The packet floor sits below the 550 loop rounds.
  EXPECT_GE(a.link.rtp_packets, 490);
  EXPECT_EQ((std::vector<uint32_t>{kSendSsrc}), b.channel->unsignaled_recv_ssrcs());
  // At least five seconds of playout must be collected before alignment.
  ASSERT_GE(played.size(), static_cast<size_t>(5 * kRate));

  // The played samples are written as raw native-order int16 bytes.
  const std::string played_path =
      dir.WriteFile("played.raw", std::string(reinterpret_cast<const char*>(played.data()),
                                              played.size() * sizeof(int16_t)));
  // Aligns the played samples against the chirp. The correlation must reach 0.99 and the lag must
  // stay under half a second.
  const ::test::Alignment alignment = ::test::Align(&dir, chirp, played_path);
  EXPECT_GE(alignment.correlation, 0.99) << "lag " << alignment.lag;
  EXPECT_LT(alignment.lag, kRate / 2);
  // Both values go into the test report.
  RecordProperty("correlation", std::to_string(alignment.correlation));
  RecordProperty("lag_samples", alignment.lag);
}

}  // namespace
}  // namespace rtcmedia
