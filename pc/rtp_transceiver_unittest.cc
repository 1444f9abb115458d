/*
 * Tests the transceiver in two fixtures. RtpTransceiverTest builds pair transceivers over a real
 * channel manager whose voice engine sends only opus but receives the wider fake codec list. It
 * drives codec-preference validation, deduplication and direction bookkeeping on one thread.
 * RtpTransceiverChannelTest runs a voice channel on separate worker, network and signalling
 * threads with no channel manager. It checks that SetChannel attaches senders and receivers, and
 * that first-frame reports reach them only while the global switch is on and the transceiver is
 * registered.
 */
#include "pc/rtp_transceiver.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pc/audio_rtp_receiver.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_manager.h"
#include "pc/channel_test_support.h"
#include "pc/rtp_media_channel_fakes_for_testing.h"
#include "pc/rtp_sender.h"
#include "pc/sender_track_fakes_for_testing.h"
#include "pc/video_rtp_receiver.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

// Sends opus only, receives opus and PCMU.
class ReceiveWiderVoiceEngine : public rtcmedia::FakeVoiceEngine {
 public:
  // This asymmetry lets a PCMU-only list pass the receive check and then fail the send check.
  ReceiveWiderVoiceEngine() : send_({rtcmedia::AudioCodec(111, "opus", 48000, 0, 2)}), recv_(rtcmedia::FakeAudioCodecs()) {}
  const std::vector<rtcmedia::AudioCodec>& send_codecs() const override { return send_; }
  const std::vector<rtcmedia::AudioCodec>& recv_codecs() const override { return recv_; }

 private:
  std::vector<rtcmedia::AudioCodec> send_;
  std::vector<rtcmedia::AudioCodec> recv_;
};

// Copies name, kind, clock rate, channel count and parameters; preferred_payload_type and
// rtcp_feedback stay at their defaults.
RtpCodecCapability Capability(const rtcmedia::Codec& codec) {
  const RtpCodecParameters parameters = codec.ToCodecParameters();
  RtpCodecCapability capability;
  capability.name = parameters.name;
  capability.kind = parameters.kind;
  capability.clock_rate = parameters.clock_rate;
  capability.num_channels = parameters.num_channels;
  capability.parameters = parameters.parameters;
  return capability;
}

// Used for names such as "foo" and for the audio rtx and red entries, which need not come from an
// engine list.
RtpCodecCapability Named(const std::string& name, rtcmedia::MediaType kind) {
  RtpCodecCapability capability;
  capability.name = name;
  capability.kind = kind;
  capability.clock_rate = 90000;
  return capability;
}

template <class Codec>
RtpCodecCapability FindCapability(const std::vector<Codec>& codecs, const std::string& name) {
  for (const Codec& codec : codecs) {
    if (codec.name == name) return Capability(codec);
  }
  // A missing fixture codec is reported as a non-fatal failure, and an empty capability is
  // returned so the test keeps running.
  ADD_FAILURE() << "no fixture codec " << name;
  return RtpCodecCapability();
}

template <class T>
class ScopedConfigValue {
 public:
  // Sets a global field for the scope and restores the previous value afterwards, so one test's
  // flag change does not leak into the next.
  ScopedConfigValue(T* field, T value) : field_(field), previous_(*field) { *field_ = value; }
  ~ScopedConfigValue() { *field_ = previous_; }

 private:
  T* field_;
  T previous_;
};

class NegotiationCounter : public sigslot::has_slots<> {
 public:
  void OnNegotiationNeeded() { ++count; }
  int count = 0;
};

// Codec preferences and directions: everything on the test's own thread,
// which is the signalling thread of the senders and receivers.
class RtpTransceiverTest : public ::testing::Test {
 protected:
  // worker_ is declared before manager_, so it exists when the manager receives its pointer.
  RtpTransceiverTest()
      : worker_(rtc::Thread::Create()),
        manager_(std::make_unique<rtcmedia::CompositeMediaEngine>(std::make_unique<ReceiveWiderVoiceEngine>(),
                                                                  std::make_unique<rtcmedia::FakeVideoEngine>()),
                 nullptr, worker_.get(), worker_.get()) {
    worker_->Start();
    // Enables video RTX on the manager. The red-and-rtx case expects rtx to pass the
    // supported-codec check and fail only the repair-only rule.
    manager_.EnableVideoRtx(true);
  }
  ~RtpTransceiverTest() override { worker_->Stop(); }

  rtc::scoped_refptr<RtpTransceiver> MakeAudio() {
    // The proxies use the current thread as the signalling thread and the worker for the internal
    // objects. Passing the manager makes SetCodecPreferences consult the engines.
    return rtc::make_ref_counted<RtpTransceiver>(
        RtpTransceiver::SenderProxy::Create(rtc::Thread::Current(),
                                            AudioRtpSender::Create(worker_.get(), "a", nullptr, nullptr).get()),
        RtpTransceiver::ReceiverProxy::Create(
            rtc::Thread::Current(), AudioRtpReceiver::Create(worker_.get(), "ra", std::vector<std::string>{}).get()),
        &manager_);
  }
  rtc::scoped_refptr<RtpTransceiver> MakeVideo() {
    return rtc::make_ref_counted<RtpTransceiver>(
        RtpTransceiver::SenderProxy::Create(rtc::Thread::Current(),
                                            VideoRtpSender::Create(worker_.get(), "v", nullptr).get()),
        RtpTransceiver::ReceiverProxy::Create(
            rtc::Thread::Current(), VideoRtpReceiver::Create(worker_.get(), "rv", std::vector<std::string>{}).get()),
        &manager_);
  }

  std::unique_ptr<rtc::Thread> worker_;
  rtcmedia::ChannelManager manager_;
};

TEST_F(RtpTransceiverTest, CodecPreferenceChecks) {
  const std::vector<rtcmedia::AudioCodec> audio = rtcmedia::FakeAudioCodecs();
  const std::vector<rtcmedia::VideoCodec> video = rtcmedia::FakeVideoCodecs();
  const RtpCodecCapability opus = FindCapability(audio, "opus");
  const RtpCodecCapability pcmu = FindCapability(audio, "PCMU");
  const RtpCodecCapability vp8 = FindCapability(video, "VP8");
  RtpCodecCapability audio_rtx = Named("rtx", rtcmedia::MEDIA_TYPE_AUDIO);
  RtpCodecCapability audio_red = Named("red", rtcmedia::MEDIA_TYPE_AUDIO);
  const struct {
    const char* name;
    rtcmedia::MediaType kind;
    std::vector<RtpCodecCapability> codecs;
    const char* error;  // null: accepted
  } kCases[] = {
      {"audio rtx and red only", rtcmedia::MEDIA_TYPE_AUDIO, {audio_rtx, audio_red},
       "Invalid codec preferences: Missing codec from recv codec capabilities."},
      {"receive-only audio codec", rtcmedia::MEDIA_TYPE_AUDIO, {pcmu},
       "Invalid codec preferences: Missing codec from send codec capabilities."},
      {"unknown audio codec", rtcmedia::MEDIA_TYPE_AUDIO, {opus, Named("foo", rtcmedia::MEDIA_TYPE_AUDIO)},
       "Invalid codec preferences: invalid codec with name \"foo\"."},
      {"audio send and receive-only", rtcmedia::MEDIA_TYPE_AUDIO, {opus, pcmu}, nullptr},
      {"unknown video codec", rtcmedia::MEDIA_TYPE_VIDEO, {vp8, Named("foo", rtcmedia::MEDIA_TYPE_VIDEO)},
       "Invalid codec preferences: invalid codec with name \"foo\"."},
      {"ulpfec alone", rtcmedia::MEDIA_TYPE_VIDEO, {FindCapability(video, "ulpfec")},
       "Invalid codec preferences: codec list must have a non RTX, RED or FEC entry."},
      {"red and rtx", rtcmedia::MEDIA_TYPE_VIDEO, {FindCapability(video, "red"), FindCapability(video, "rtx")},
       "Invalid codec preferences: codec list must have a non RTX, RED or FEC entry."},
      {"flexfec alone", rtcmedia::MEDIA_TYPE_VIDEO, {FindCapability(video, "flexfec-03")}, nullptr},
      {"vp8", rtcmedia::MEDIA_TYPE_VIDEO, {vp8}, nullptr},
  };
  // Each case first stores a valid one-codec list. An accepted list must then replace it, and a
  // rejected one must leave that single entry in place.
  for (const auto& c : kCases) {
    rtc::scoped_refptr<RtpTransceiver> transceiver =
        c.kind == rtcmedia::MEDIA_TYPE_AUDIO ? MakeAudio() : MakeVideo();
    std::vector<RtpCodecCapability> before = {c.kind == rtcmedia::MEDIA_TYPE_AUDIO ? opus : vp8};
    ASSERT_TRUE(transceiver->SetCodecPreferences(absl::MakeSpan(before)).ok()) << c.name;
    std::vector<RtpCodecCapability> codecs = c.codecs;
    RTCError error = transceiver->SetCodecPreferences(absl::MakeSpan(codecs));
    if (c.error == nullptr) {
      EXPECT_TRUE(error.ok()) << c.name << ": " << error.message();
      // The accepted cases contain no duplicates, so the stored size equals the input size.
      EXPECT_EQ(transceiver->codec_preferences().size(), c.codecs.size()) << c.name;
    } else {
      EXPECT_EQ(error.type(), RTCErrorType::INVALID_MODIFICATION) << c.name;
      EXPECT_STREQ(error.message(), c.error) << c.name;
      ASSERT_EQ(transceiver->codec_preferences().size(), 1u) << c.name;
      EXPECT_EQ(transceiver->codec_preferences()[0].name, before[0].name) << c.name;
    }
  }
}

TEST_F(RtpTransceiverTest, EmptyPreferencesClearAndDuplicatesAreKeptOnceInPlace) {
  rtc::scoped_refptr<RtpTransceiver> transceiver = MakeAudio();
  const std::vector<rtcmedia::AudioCodec> audio = rtcmedia::FakeAudioCodecs();
  RtpCodecCapability opus = FindCapability(audio, "opus");
  RtpCodecCapability pcmu = FindCapability(audio, "PCMU");
  // The duplicates collapse to their first occurrences, in order, leaving opus then PCMU.
  std::vector<RtpCodecCapability> codecs = {opus, pcmu, opus, pcmu};
  ASSERT_TRUE(transceiver->SetCodecPreferences(absl::MakeSpan(codecs)).ok());
  std::vector<RtpCodecCapability> stored = transceiver->codec_preferences();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "opus");
  EXPECT_EQ(stored[1].name, "PCMU");
  // A copy differing in one field is another codec.
  RtpCodecCapability opus_pt = opus;
  opus_pt.preferred_payload_type = 100;
  // opus and opus_pt differ only in preferred_payload_type (100), so both are kept.
  codecs = {opus, opus_pt};
  ASSERT_TRUE(transceiver->SetCodecPreferences(absl::MakeSpan(codecs)).ok());
  EXPECT_EQ(transceiver->codec_preferences().size(), 2u);

  // An empty list is accepted and clears the stored preferences.
  codecs.clear();
  ASSERT_TRUE(transceiver->SetCodecPreferences(absl::MakeSpan(codecs)).ok());
  EXPECT_TRUE(transceiver->codec_preferences().empty());
}

TEST_F(RtpTransceiverTest, DirectionsAndNegotiationNeeded) {
  rtc::scoped_refptr<RtpTransceiver> transceiver = MakeVideo();
  NegotiationCounter counter;
  transceiver->SignalNegotiationNeeded.connect(&counter, &NegotiationCounter::OnNegotiationNeeded);
  EXPECT_EQ(transceiver->direction(), RtpTransceiverDirection::kInactive);
  EXPECT_EQ(transceiver->media_type(), rtcmedia::MEDIA_TYPE_VIDEO);
  // Setting the initial kInactive again is a no-op, so the count stays 0. kSendRecv changes the
  // direction and raises the count to 1. After Stop, kSendOnly is ignored: the count stays 1 and
  // the direction stays kSendRecv.
  transceiver->SetDirection(RtpTransceiverDirection::kInactive);
  EXPECT_EQ(counter.count, 0);
  transceiver->SetDirection(RtpTransceiverDirection::kSendRecv);
  EXPECT_EQ(counter.count, 1);

  {
    test::ScopedLogCapture log(rtc::LS_SENSITIVE);
    transceiver->set_current_direction(RtpTransceiverDirection::kSendRecv);
    EXPECT_TRUE(log.Contains("Changing transceiver (MID=<not set>) current direction from <not set> to kSendRecv."));
  }
  transceiver->set_mid(std::string("1"));
  // Switching from kSendRecv to kRecvOnly still leaves has_ever_been_used_to_send true.
  transceiver->set_current_direction(RtpTransceiverDirection::kRecvOnly);
  EXPECT_TRUE(transceiver->has_ever_been_used_to_send());
  EXPECT_EQ(transceiver->current_direction(), RtpTransceiverDirection::kRecvOnly);

  transceiver->Stop();
  EXPECT_TRUE(transceiver->stopped());
  EXPECT_FALSE(transceiver->current_direction().has_value());
  transceiver->SetDirection(RtpTransceiverDirection::kSendOnly);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(transceiver->direction(), RtpTransceiverDirection::kSendRecv);
}


// Channels on their own threads: attachment and the first-frame relay.
class RtpTransceiverChannelTest : public ::testing::Test {
 protected:
  // The channel is created and initialized on the worker thread. The transceiver is built on the
  // signalling thread with a null channel manager.
  RtpTransceiverChannelTest() : transport_("audio") {
    voice_ = threads_.OnWorker([&] {
      auto media = std::make_unique<rtcmedia::CallLoggingVoiceMediaChannel>();
      media_ = media.get();
      auto channel = std::make_unique<rtcmedia::VoiceChannel>(
          threads_.worker(), threads_.network(), threads_.signaling(), std::move(media), "audio", false,
          CryptoOptions(), threads_.ssrc_generator());
      channel->Init_w(&transport_, MediaTransportConfig());
      return channel;
    });
    OnSignaling([&] {
      sender_ = AudioRtpSender::Create(threads_.worker(), "a", nullptr, nullptr);
      receiver_ = AudioRtpReceiver::Create(threads_.worker(), "ra", std::vector<std::string>{});
      transceiver_ = rtc::make_ref_counted<RtpTransceiver>(
          RtpTransceiver::SenderProxy::Create(threads_.signaling(), sender_.get()),
          RtpTransceiver::ReceiverProxy::Create(threads_.signaling(), receiver_.get()), nullptr);
    });
  }
  // The transceiver is released first, on the signalling thread, so its destructor unregisters
  // from a channel that still exists. The channel is destroyed last.
  ~RtpTransceiverChannelTest() override {
    OnSignaling([&] {
      transceiver_ = nullptr;
      sender_ = nullptr;
      receiver_ = nullptr;
    });
    threads_.Destroy(std::move(voice_));
  }

  template <class F>
  void OnSignaling(F&& f) {
    // Runs f synchronously on the signalling thread.
    threads_.signaling()->Invoke<void>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // A first packet reported by the media channel, relayed by the channel to
  // the signalling thread.
  void ReportFirstPackets() {
    threads_.OnWorker([&] {
      // Uses ssrc 1234 with times 55 and 66, so the received and sent lines can be told apart in
      // the log.
      voice_->OnAudioFirstPacketReceived(nullptr, 1234, 55);
      voice_->OnAudioFirstPacketSent(nullptr, 1234, 66);
    });
    // Flushing lets the relayed callbacks run before the log is checked.
    threads_.Flush();
  }

  rtcmedia::test::ChannelThreads threads_;
  rtcmedia::FakeRtpTransport transport_;
  rtcmedia::CallLoggingVoiceMediaChannel* media_ = nullptr;
  std::unique_ptr<rtcmedia::VoiceChannel> voice_;
  rtc::scoped_refptr<AudioRtpSender> sender_;
  rtc::scoped_refptr<AudioRtpReceiver> receiver_;
  rtc::scoped_refptr<RtpTransceiver> transceiver_;
};

TEST_F(RtpTransceiverChannelTest, SendersAndReceiversFollowTheChannel) {
  auto track = rtc::make_ref_counted<FakeAudioTrack>("mic");
  OnSignaling([&] {
    // The channel is attached first, so the sender's track and ssrc reach the media channel.
    transceiver_->SetChannel(voice_.get());
    ASSERT_TRUE(sender_->SetTrack(track.get()));
    sender_->SetSsrc(1234);
    receiver_->SetupMediaChannel(99);
  });
  // Exactly one SetAudioSend call is expected, made on the worker thread.
  std::vector<rtcmedia::MediaChannelCall> sends = media_->calls().Named("SetAudioSend");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].thread, threads_.worker());

  OnSignaling([&] {
    // Detaching stops the receiver and clears the media channel of both the sender and the
    // receiver.
    transceiver_->SetChannel(nullptr);
    EXPECT_EQ(transceiver_->channel(), nullptr);
    // The sender lost its channel: it answers from its own state.
    EXPECT_EQ(sender_->GetAudioLevel().peer_id, 0xFFFFFFFFu);
    // After Stop, a non-null channel is ignored, so channel() stays null.
    transceiver_->Stop();
    transceiver_->SetChannel(voice_.get());
    EXPECT_EQ(transceiver_->channel(), nullptr);
  });
}

TEST_F(RtpTransceiverChannelTest, FirstFrameRelayFollowsTheSwitch) {
  // Both switch values run in one test. With the switch off, SetChannel never registers, and none
  // of the four expected lines appear.
  for (bool on : {true, false}) {
    ScopedConfigValue<bool> flag(&VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback, on);
    test::ScopedLogCapture log(rtc::LS_INFO);
    OnSignaling([&] { transceiver_->SetChannel(voice_.get()); });
    ReportFirstPackets();
    // media_type:0 is how the audio transceiver's type prints in this line.
    EXPECT_EQ(log.Contains("[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived media_type:0, ssrc=1234, abs_tm=55"),
              on);
    // Relayed to the receiver and the sender, which log their own lines.
    EXPECT_EQ(log.Contains("OnAudioFirstPacketReceived ssrc=1234, ssrc_=0"), on);
    EXPECT_EQ(log.Contains("[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent  ssrc=1234, abs_tm=66"), on);
    EXPECT_EQ(log.Contains("OnAudioFirstPacketSent:, ssrc=1234, ssrc_=0"), on);

    // Detached: the channel no longer holds the transceiver.
    OnSignaling([&] { transceiver_->SetChannel(nullptr); });
    log.Clear();
    ReportFirstPackets();
    EXPECT_FALSE(log.Contains("media_type:0"));
  }
}

TEST_F(RtpTransceiverChannelTest, StopUnregistersFromTheChannel) {
  ScopedConfigValue<bool> flag(&VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback, true);
  OnSignaling([&] {
    transceiver_->SetChannel(voice_.get());
    // Stop removes the observers but keeps the channel pointer.
    transceiver_->Stop();
  });
  test::ScopedLogCapture log(rtc::LS_INFO);
  ReportFirstPackets();
  EXPECT_FALSE(log.Contains("media_type:0"));
  // channel() is unchanged by Stop.
  EXPECT_EQ(transceiver_->channel(), voice_.get());
}

}  // namespace
}  // namespace vrtc
