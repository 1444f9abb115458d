/*
 * Exercises the voice stream holders against a fake call. The send tests check how the holder
 * picks its target bitrate and announced range, when it refuses a maximum, how it attaches sources
 * and which captured blocks it passes on, and that it stays quiet when the call gives it no
 * stream. The receive tests check what survives a recreated stream. The stats tests drive a whole
 * channel with a manual clock to check how often it logs and which streams it reports. Each send
 * holder comes from MakeHolder, and its fake stream is looked up by kHolderSendSsrc, so stream()
 * and target() read what the holder last configured.
 */
#include "media/engine/vrtc_voice_stream_holders.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/test/fake_audio_codec_factories.h"
#include "media/engine/test/fake_voice_call.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using SendHolder = VrtcVoiceMediaChannel::VrtcAudioSendStream;
using RecvHolder = VrtcVoiceMediaChannel::VrtcAudioRecvStream;
using SendCodecSpec = vrtc::AudioSendStream::Config::SendCodecSpec;

constexpr uint32_t kHolderSendSsrc = 1234;

// 16-64 kbps, 32 kbps by default.
vrtc::AudioCodecSpec RangedSpec(const char* name) {
  return {vrtc::SdpAudioFormat(name, 48000, 2), vrtc::AudioCodecInfo(48000, 2, 32000, 16000, 64000)};
}

vrtc::AudioCodecSpec FixedSpec() {
  // Carries only a default bitrate of 64000 and no range, so the fixed-rate tests expect 64000
  // whatever maximum is given.
  return {vrtc::SdpAudioFormat("fixed", 8000, 1), vrtc::AudioCodecInfo(8000, 1, 64000)};
}

// Keeps the last sink handed to it, so a test can see whether the holder attached to this source
// or left it alone.
class SinkRecordingSource : public AudioSource {
 public:
  void SetSink(Sink* new_sink) override { sink = new_sink; }
  Sink* sink = nullptr;
};

class SendHolderTest : public ::testing::Test {
 protected:
  SendHolderTest()
      : factory_(new rtc::RefCountedObject<FakeAudioEncoderFactory>(
            std::vector<vrtc::AudioCodecSpec>{RangedSpec("ranged"), RangedSpec("opus"),
                                              FixedSpec()})) {}

  // The codec name's first letter picks the format: "fixed" gets 8 kHz mono to match FixedSpec,
  // and any other name gets 48 kHz stereo. The default limits {0, 0} mean no encoding limits, and
  // the payload type is always 111.
  std::unique_ptr<SendHolder> MakeHolder(const char* codec, int max_send_bitrate_bps,
                                         SendHolder::EncodingLimits limits = {0, 0},
                                         absl::optional<int> target = absl::nullopt) {
    vrtc::AudioSendStream::Config config(nullptr);
    config.rtp.ssrc = kHolderSendSsrc;
    config.rtp.c_name = "cname";
    config.encoder_factory = factory_;
    SendCodecSpec spec(111, vrtc::SdpAudioFormat(codec, codec[0] == 'f' ? 8000 : 48000,
                                                 codec[0] == 'f' ? 1 : 2));
    spec.target_bitrate_bps = target;
    return std::make_unique<SendHolder>(&call_, config, limits, max_send_bitrate_bps, spec);
  }
  // Returns the fake stream registered under the holder's SSRC. target() dereferences
  // send_codec_spec, so it only works once the holder has configured a codec spec.
  FakeVoiceSendStream* stream() { return call_.SendStream(kHolderSendSsrc); }
  absl::optional<int> target() { return stream()->config.send_codec_spec->target_bitrate_bps; }

  FakeVoiceCall call_;
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> factory_;
};

TEST_F(SendHolderTest, TargetBitrateFromMaximumAndEncodingLimit) {
  // Traced against the 16-64 kbps codec. No maximum gives the 32000 default. With 48000 and an
  // encoding maximum of 24000, the lower value wins. 100000 is capped at the codec's 64000. An
  // encoding maximum of 20000 alone sets the target. A negative maximum with a zero encoding limit
  // falls back to the default.
  struct Case {
    int max_send_bps;
    absl::optional<int> encoding_max;
    absl::optional<int> expected;
  } cases[] = {
      {0, absl::nullopt, 32000},
      {48000, 24000, 24000},
      {100000, absl::nullopt, 64000},
      {0, 20000, 20000},
      {-1, 0, 32000},
  };
  for (const Case& c : cases) {
    // A missing encoding maximum becomes 0, which EncodingLimits treats as no limit.
    SendHolder::EncodingLimits limits{0, c.encoding_max.value_or(0)};
    std::unique_ptr<SendHolder> holder = MakeHolder("ranged", c.max_send_bps, limits);
    EXPECT_EQ(c.expected, target()) << c.max_send_bps;
  }
}

TEST_F(SendHolderTest, TooLowMaximumIsRefusedAndTheOldOneStays) {
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 48000);
  // The baseline is taken after construction, so only the reconfigures caused by SetMaxSendBitrate
  // are counted.
  const int reconfigures = stream()->reconfigure_calls;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // 8000 is below the codec's 16000 minimum. The call fails, logs, and leaves the maximum, the
  // target and the stream untouched.
  EXPECT_FALSE(holder->SetMaxSendBitrate(8000));
  EXPECT_TRUE(log.Contains("Failed to set codec ranged to bitrate 8000 bps, requires at least 16000 bps."));
  EXPECT_EQ(48000, holder->max_send_bitrate_bps());
  EXPECT_EQ(48000, target());
  EXPECT_EQ(reconfigures, stream()->reconfigure_calls);

  EXPECT_TRUE(holder->SetMaxSendBitrate(20000));
  EXPECT_EQ(20000, target());
  EXPECT_EQ(reconfigures + 1, stream()->reconfigure_calls);
  // Setting the same maximum again still succeeds but does not reconfigure, because the computed
  // target has not changed.
  EXPECT_TRUE(holder->SetMaxSendBitrate(20000));
  EXPECT_EQ(reconfigures + 1, stream()->reconfigure_calls) << "unchanged target";
}

TEST_F(SendHolderTest, FixedRateCodecKeepsItsDefault) {
  for (int max : {64000, 128000, 0}) {
    std::unique_ptr<SendHolder> holder = MakeHolder("fixed", max);
    EXPECT_EQ(64000, target()) << max;
  }
}

TEST_F(SendHolderTest, SpecTargetIsClampedIntoTheCodecRange) {
  // A spec target of 100000 is lowered to the codec maximum of 64000, and 1000 is raised to the
  // minimum of 16000.
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0, {0, 0}, 100000);
  EXPECT_EQ(64000, target());
  holder = MakeHolder("ranged", 0, {0, 0}, 1000);
  EXPECT_EQ(16000, target());
}

TEST_F(SendHolderTest, OpusAnnouncesTheConfiguredEncodingRange) {
  for (absl::optional<int> spec_target : {absl::optional<int>(), absl::optional<int>(50000)}) {
    // With encoding limits set, opus announces exactly those limits, whether or not the spec
    // carries a target.
    std::unique_ptr<SendHolder> holder = MakeHolder("opus", 0, {16000, 64000}, spec_target);
    EXPECT_EQ(16000, stream()->config.min_bitrate_bps);
    EXPECT_EQ(64000, stream()->config.max_bitrate_bps);
  }
  // Without encoding limits the range is the target, or 32 kbps.
  std::unique_ptr<SendHolder> holder = MakeHolder("opus", 0, {0, 0}, 50000);
  EXPECT_EQ(50000, stream()->config.min_bitrate_bps);
  EXPECT_EQ(50000, stream()->config.max_bitrate_bps);
  holder = MakeHolder("ranged", 0, {16000, 64000});
  // A non-opus codec leaves the announced minimum at -1 even when encoding limits are given.
  EXPECT_EQ(-1, stream()->config.min_bitrate_bps) << "only opus announces a range";
}

TEST_F(SendHolderTest, SecondSourceIsIgnoredAndCloseStops) {
  SinkRecordingSource first, second;
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0);
  holder->SetSend(true);
  // The holder keeps the first source. The second never gets a sink, and the stream starts because
  // sending is on and a source is attached.
  holder->SetAudioSource(&first);
  holder->SetAudioSource(&second);
  EXPECT_EQ(holder.get(), first.sink);
  EXPECT_EQ(nullptr, second.sink);
  EXPECT_TRUE(stream()->started);
  // Closing the source stops the stream and forgets the source, so has_source() turns false.
  holder->OnClose();
  EXPECT_FALSE(stream()->started);
  EXPECT_FALSE(holder->has_source());
}

TEST_F(SendHolderTest, InactiveEncodingStaysStopped) {
  SinkRecordingSource source;  // outlives the holder, which detaches from it
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0);
  vrtc::RtpParameters parameters = holder->rtp_parameters();
  // The encoding is deactivated before the source and SetSend are applied. An inactive encoding
  // must keep the stream stopped even when both conditions for starting are met.
  parameters.encodings[0].active = false;
  ASSERT_TRUE(holder->SetRtpParameters(parameters).ok());
  holder->SetAudioSource(&source);
  holder->SetSend(true);
  EXPECT_FALSE(stream()->started);
}

TEST_F(SendHolderTest, EncodingMaximumBelowTheCodecMinimumIsAnInternalError) {
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0);
  vrtc::RtpParameters parameters = holder->rtp_parameters();
  // An encoding maximum of 8000 cannot be met by a codec whose minimum is 16000. The parameters
  // are rejected as a whole, so the stored encoding keeps no maximum.
  parameters.encodings[0].max_bitrate_bps = 8000;
  EXPECT_EQ(vrtc::RTCErrorType::INTERNAL_ERROR, holder->SetRtpParameters(parameters).type());
  EXPECT_FALSE(holder->rtp_parameters().encodings[0].max_bitrate_bps);
  parameters.encodings[0].max_bitrate_bps = 24000;
  EXPECT_TRUE(holder->SetRtpParameters(parameters).ok());
  EXPECT_EQ(24000, target());
}

TEST_F(SendHolderTest, OnDataDropsBlocksThatAreNotTenMillisecondsOfSixteenBitAudio) {
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0);
  // The buffer holds 7680 frames of stereo samples, enough for the largest case below.
  std::vector<int16_t> samples(7680 * 2, 0);
  struct Case {
    int bits, rate;
    size_t channels, frames;
    bool taken;
  } cases[] = {
      {16, 48000, 2, 480, true},  {16, 16000, 1, 160, true}, {8, 48000, 2, 480, false},
      {16, 48000, 0, 480, false}, {16, 48000, 2, 441, false}, {16, 768000, 1, 7680, true},
      {16, 768000, 2, 7680, false}, {16, 0, 1, 0, false},
  };
  int expected_frames = 0;
  test::ScopedLogCapture log(rtc::LS_WARNING);
  for (const Case& c : cases) {
    holder->OnData(samples.data(), c.bits, c.rate, c.channels, c.frames);
    if (c.taken) ++expected_frames;
    // The fake stream counts blocks, so the running count must rise only for the cases marked as
    // taken.
    EXPECT_EQ(expected_frames, stream()->frames) << c.bits << " " << c.rate << " " << c.channels;
  }
  EXPECT_EQ(768000, stream()->last_frame_rate_hz);
  EXPECT_TRUE(log.Contains("Dropping captured audio block"));
}

TEST_F(SendHolderTest, ACallWithoutASendStreamLeavesAQuietHolder) {
  // With the call refusing send streams, the holder has no stream. Every call below must still
  // work without one.
  call_.refuse_send_streams = true;
  SinkRecordingSource source;
  std::unique_ptr<SendHolder> holder = MakeHolder("ranged", 0);
  holder->SetSend(true);
  holder->SetAudioSource(&source);
  holder->SetMuted(true);
  // The maximum is still stored and accepted. Telephone events fail, stats fall back to the
  // configured SSRC, captured audio is dropped, and destroying the holder destroys no stream.
  EXPECT_TRUE(holder->SetMaxSendBitrate(48000));
  EXPECT_FALSE(holder->SendTelephoneEvent(126, 8000, 1, 100));
  EXPECT_EQ(kHolderSendSsrc, holder->GetStats(true).local_ssrc);
  std::vector<int16_t> samples(480, 0);
  holder->OnData(samples.data(), 16, 48000, 1, 480);
  holder.reset();
  EXPECT_EQ(0, call_.send_streams_destroyed);
}

TEST(RecvHolderTest, RefusedBaseDelayIsNotCarriedIntoTheRecreatedStream) {
  FakeVoiceCall call;
  vrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = 42;
  RecvHolder holder(&call, config);
  // The fake receive stream accepts base delays up to 10000 ms, so 300 is taken and 15000 is
  // refused.
  call.ReceiveStream(42)->max_accepted_delay_ms = 10000;
  EXPECT_TRUE(holder.SetBaseMinimumPlayoutDelayMs(300));
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(holder.SetBaseMinimumPlayoutDelayMs(15000));
  EXPECT_TRUE(log.Contains(
      "Failed to SetBaseMinimumPlayoutDelayMs on AudioReceiveStream on SSRC=42 with delay_ms=15000"));
  holder.SetOutputVolume(0.25);
  holder.SetPlayout(true);
  // Changing header extensions recreates the stream, which is why two streams have been created.
  // The new stream must carry the last accepted delay of 300, not the refused 15000, along with
  // the stored gain and playout state.
  holder.SetRtpExtensions({vrtc::RtpExtension(vrtc::RtpExtension::kAudioLevelUri, 1)});
  EXPECT_EQ(2, call.receive_streams_created);
  FakeVoiceReceiveStream* stream = call.ReceiveStream(42);
  EXPECT_EQ(300, stream->config.jitter_buffer_min_delay_ms);
  EXPECT_FLOAT_EQ(0.25f, stream->gain);
  EXPECT_TRUE(stream->started);
}

class RecordingSink : public vrtc::AudioSinkInterface {
 public:
  void OnData(const Data&) override { ++calls; }
  int calls = 0;
};

TEST(RecvHolderTest, RawSinkSurvivesRecreationAndIsDetachedFirst) {
  FakeVoiceCall call;
  vrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = 42;
  RecvHolder holder(&call, config);
  std::unique_ptr<RecordingSink> sink(new RecordingSink());
  RecordingSink* raw = sink.get();
  holder.SetRawAudioSink(std::move(sink));
  EXPECT_EQ(raw, call.ReceiveStream(42)->sink);
  // A new sync group recreates the stream, and the holder must hand the same sink to the new one.
  holder.SetSyncGroup("group");
  EXPECT_EQ(raw, call.ReceiveStream(42)->sink);
  // Passing null detaches the sink from the stream and destroys the one the holder owned.
  holder.SetRawAudioSink(nullptr);
  EXPECT_EQ(nullptr, call.ReceiveStream(42)->sink);
}

// The statistics go through the channel.
class VoiceStatsTest : public ::testing::Test {
 protected:
  VoiceStatsTest() {
    // The same single opus spec backs both the encoder and the decoder factory, so the channel can
    // create both send and receive streams.
    std::vector<vrtc::AudioCodecSpec> specs = {RangedSpec("opus")};
    engine_ = std::make_unique<VrtcVoiceEngine>(
        nullptr, nullptr, new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
        new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, nullptr,
        VoiceEngineSettings());
    channel_.reset(engine_->CreateMediaChannel(&call_, MediaConfig(), AudioOptions(), {}));
    // The channel reads time from the manual clock, so the tests control exactly when the
    // ten-second log interval has passed.
    channel_->set_clock_for_testing(&clock_);
  }
  // Releases the channel in the destructor body, before any member is destroyed.
  ~VoiceStatsTest() override { channel_.reset(); }

  StreamParams Sp(uint32_t ssrc) {
    StreamParams sp;
    sp.ssrcs = {ssrc};
    return sp;
  }

  rtc::ManualMonotonicClock clock_{1000};
  FakeVoiceCall call_;
  std::unique_ptr<VrtcVoiceEngine> engine_;
  std::unique_ptr<VrtcVoiceMediaChannel> channel_;
};

TEST_F(VoiceStatsTest, LogLinesAtMostEveryTenSeconds) {
  ASSERT_TRUE(channel_->AddSendStream(Sp(kHolderSendSsrc)));
  ASSERT_TRUE(channel_->AddRecvStream(Sp(7)));
  FakeVoiceReceiveStream* recv = call_.ReceiveStream(7);
  recv->stats.remotePeerId = 9;
  recv->stats.remote_ssrc = 7;
  call_.SendStream(kHolderSendSsrc)->stats.local_ssrc = kHolderSendSsrc;
  test::ScopedLogCapture log(rtc::LS_INFO);
  VoiceMediaInfo info;
  channel_->GetStats(&info);
  EXPECT_EQ(1u, log.Count("AudioSendStream  local_ssrc:1234 retransmitted_bytes_sent:0"));
  EXPECT_EQ(1u, log.Count("AudioReceiveStream  remotePeerId:9 remote_ssrc:7"));
  EXPECT_EQ(1u, log.Count("E2E:null"));
  // Two steps of 5000 bring the clock to exactly 10 s after the first logged call, and nothing new
  // is logged. The interval has to be exceeded, not merely reached.
  clock_.AdvanceMs(5000);
  channel_->GetStats(&info);
  clock_.AdvanceMs(5000);
  channel_->GetStats(&info);
  EXPECT_EQ(1u, log.Count("AudioSendStream "));
  clock_.AdvanceUs(1000);  // 10.001 s after the logging call
  channel_->GetStats(&info);
  EXPECT_EQ(2u, log.Count("AudioSendStream "));
  EXPECT_EQ(2u, log.Count("AudioReceiveStream "));

  // A stream silent for 15 s is reported but not logged.
  recv->stats.last_packet_received_to_now_ms = 15000;
  clock_.AdvanceMs(10001);
  VoiceMediaInfo later;
  channel_->GetStats(&later);
  EXPECT_EQ(3u, log.Count("AudioSendStream "));
  EXPECT_EQ(2u, log.Count("AudioReceiveStream "));
  EXPECT_EQ(1u, later.receivers.size());
}

TEST_F(VoiceStatsTest, ReceiversWithoutAPeerAreOmittedAndTypingNeedsSending) {
  ASSERT_TRUE(channel_->AddSendStream(Sp(kHolderSendSsrc)));
  ASSERT_TRUE(channel_->AddRecvStream(Sp(7)));
  ASSERT_TRUE(channel_->AddRecvStream(Sp(8)));
  // Stream 7 keeps its default peer id and is left out of the receivers. Only stream 8, given peer
  // 3, is reported.
  call_.ReceiveStream(8)->stats.remotePeerId = 3;
  call_.ReceiveStream(8)->stats.remote_ssrc = 8;
  call_.SendStream(kHolderSendSsrc)->stats.typing_noise_detected = true;
  call_.SendStream(kHolderSendSsrc)->stats.local_ssrc = kHolderSendSsrc;

  VoiceMediaInfo info;
  channel_->GetStats(&info);
  ASSERT_EQ(1u, info.receivers.size());
  EXPECT_EQ(8u, info.receivers[0].ssrc());
  EXPECT_EQ(3u, info.receivers[0].remote_peer_id);
  ASSERT_EQ(1u, info.senders.size());
  EXPECT_EQ(kHolderSendSsrc, info.senders[0].ssrc());
  // Typing noise is reported as false while the channel is not sending, even though the stream
  // detected it. It becomes true after SetSend(true).
  EXPECT_FALSE(info.senders[0].typing_noise_detected);

  channel_->SetSend(true);
  VoiceMediaInfo sending;
  channel_->GetStats(&sending);
  EXPECT_TRUE(sending.senders[0].typing_noise_detected);
}

}  // namespace
}  // namespace rtcmedia
