/*
 * Unit tests for the voice media channel. Each test builds an engine with an Opus spec and a 16
 * kHz "wb" spec, opens one channel on a FakeVoiceCall, and attaches a RecordingNetwork as its
 * transport. It then drives the channel's signalling calls and checks the fake send and receive
 * streams the call holds. The tests cover send-codec selection (DTMF, comfort noise, RTX, NACK,
 * transport-cc), receive-codec checks, unsignalled streams, DTMF insertion, DSCP marking, outgoing
 * packet buffers, defaults for volume, delay and sinks, and teardown. Tests that need unsignalled
 * streams first set the call's delivery status to unknown SSRC, so every delivered packet goes
 * down that path.
 */
#include "media/engine/vrtc_voice_media_channel.h"

#include <memory>
#include <string>
#include <vector>

#include "api/call/audio_sink.h"
#include "gtest/gtest.h"
#include "media/engine/test/fake_audio_codec_factories.h"
#include "media/engine/test/fake_voice_call.h"
#include "media/engine/vrtc_voice_stream_holders.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

constexpr uint32_t kSsrc = 1234;
constexpr uint32_t kRemoteSsrc = 5678;

// A 16 kHz mono spec that allows comfort noise, which the Opus spec does not; the DTMF and
// comfort-noise selection tests depend on this difference.
vrtc::AudioCodecSpec WidebandSpec() {
  vrtc::AudioCodecInfo info(16000, 1, 32000, 16000, 64000);
  info.allow_comfort_noise = true;
  return {vrtc::SdpAudioFormat("wb", 16000, 1), info};
}

// Builds a codec with bitrate 0 and mono by default; tests pass only the payload type, name, clock
// rate and channel count.
AudioCodec Codec(int pt, const char* name, int clockrate, size_t channels = 1) {
  return AudioCodec(pt, name, clockrate, 0, channels);
}

// Builds signalling stream parameters with exactly one SSRC and a cname, and no SSRC groups.
StreamParams Legacy(uint32_t ssrc) {
  StreamParams sp;
  sp.ssrcs.push_back(ssrc);
  sp.cname = "cname";
  return sp;
}

AudioCodec Opus() { return Codec(111, "opus", 48000, 2); }

// With a null apt no "apt" parameter is set, which gives an RTX codec that points at no media
// codec.
AudioCodec Rtx(int pt, const char* apt) {
  AudioCodec rtx = Codec(pt, "rtx", 0, 0);
  if (apt != nullptr) rtx.SetParam("apt", apt);
  return rtx;
}

// Builds a minimal 20-byte RTP packet. Byte 0 = 0x80 means version 2 with no padding, extension or
// CSRCs. Byte 1 is payload type 111 with the marker bit clear. Bytes 8 to 11 hold the SSRC in
// big-endian order, so 5678 (0x0000162E) becomes 00 00 16 2E.
std::vector<uint8_t> RtpPacket(uint32_t ssrc) {
  std::vector<uint8_t> packet(20, 0);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[8] = static_cast<uint8_t>(ssrc >> 24);
  packet[9] = static_cast<uint8_t>(ssrc >> 16);
  packet[10] = static_cast<uint8_t>(ssrc >> 8);
  packet[11] = static_cast<uint8_t>(ssrc);
  return packet;
}

// Records what the channel sends and the buffers it sends from.
class RecordingNetwork : public MediaChannel::NetworkInterface {
 public:
  // Keeps a copy of each packet and its capacity at send time, so a test can check how much room
  // the channel's buffer had as well as the bytes.
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override {
    rtp.push_back(*packet);
    rtp_capacity.push_back(packet->capacity());
    rtp_options.push_back(options);
    return true;
  }
  bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override {
    rtcp.push_back(*packet);
    rtcp_capacity.push_back(packet->capacity());
    rtcp_options.push_back(options);
    return true;
  }
  // Socket options are accepted and ignored.
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }

  std::vector<rtc::CopyOnWriteBuffer> rtp, rtcp;
  std::vector<size_t> rtp_capacity, rtcp_capacity;
  std::vector<rtc::PacketOptions> rtp_options, rtcp_options;
};

// Stores the sink the channel attaches, so tests can see attach (non-null) and detach (null).
class FakeSource : public AudioSource {
 public:
  void SetSink(Sink* new_sink) override { sink = new_sink; }
  Sink* sink = nullptr;
};

class VoiceChannelTest : public ::testing::Test {
 protected:
  // By default the engine gets both Opus and the wideband spec, so either one can be picked as the
  // send codec.
  explicit VoiceChannelTest(std::vector<vrtc::AudioCodecSpec> specs = {OpusSpec(),
                                                                       WidebandSpec()}) {
    VoiceEngineSettings settings;
    engine_ = std::make_unique<VrtcVoiceEngine>(
        nullptr, nullptr, new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
        new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, nullptr, settings);
    MediaConfig config;
    // DSCP has to be enabled here, or network priority never turns into the dscp values the
    // priority and packet tests expect.
    config.enable_dscp = true;
    channel_.reset(engine_->CreateMediaChannel(&call_, config, AudioOptions(), {}));
    channel_->SetInterface(&network_, vrtc::MediaTransportConfig());
  }
  // The channel is destroyed before the engine; the teardown test shows that the engine tracks its
  // live channels.
  ~VoiceChannelTest() override {
    channel_.reset();
    engine_.reset();
  }

  AudioSendParameters OpusSendParameters() {
    AudioSendParameters params;
    params.codecs = {Opus(), Codec(126, "telephone-event", 8000), Rtx(114, "111")};
    return params;
  }
  bool AddSendStream(uint32_t ssrc) {
    return channel_->AddSendStream(Legacy(ssrc));
  }
  bool AddRecvStream(uint32_t ssrc) {
    return channel_->AddRecvStream(Legacy(ssrc));
  }
  // Packet time -1 is passed because no arrival time is known.
  void DeliverUnsignaled(uint32_t ssrc) {
    std::vector<uint8_t> packet = RtpPacket(ssrc);
    channel_->OnPacketReceived(rtc::CopyOnWriteBuffer(packet.data(), packet.size()), -1);
  }

  FakeVoiceCall call_;
  RecordingNetwork network_;
  std::unique_ptr<VrtcVoiceEngine> engine_;
  std::unique_ptr<VrtcVoiceMediaChannel> channel_;
};

TEST_F(VoiceChannelTest, DtmfPayloadTypeFollowsTheSendCodecOnlyWithComfortNoise) {
  struct Case {
    AudioCodec send_codec;
    int expected_dtmf;
    int expected_freq;
  } cases[] = {
      // Opus allows no comfort noise: the lowest-rate telephone-event stays.
      {Opus(), 126, 8000},
      // A 16 kHz codec that allows comfort noise takes the 16 kHz one.
      {Codec(100, "wb", 16000), 113, 16000},
  };
  // Every case applies a full parameter set to the same channel, so the second case also checks
  // that changing the send codec selects DTMF again rather than keeping the first result.
  for (const Case& c : cases) {
    AudioSendParameters params;
    params.codecs = {c.send_codec, Codec(126, "telephone-event", 8000),
                     Codec(113, "telephone-event", 16000), Codec(110, "telephone-event", 48000)};
    EXPECT_TRUE(channel_->SetSendParameters(params));
    ASSERT_TRUE(channel_->dtmf_payload_type());
    EXPECT_EQ(c.expected_dtmf, *channel_->dtmf_payload_type()) << c.send_codec.name;
    EXPECT_EQ(c.expected_freq, channel_->dtmf_payload_freq());
  }
}

// Of two CN codecs the 16 kHz one (105) matches the 16 kHz send codec and wins over 8 kHz (13).
// NACK and transport-cc are expected to be on even though no feedback parameters were given.
TEST_F(VoiceChannelTest, ComfortNoiseOfTheSendCodecsRateIsUsed) {
  AudioSendParameters params;
  params.codecs = {Codec(100, "wb", 16000), Codec(13, "CN", 8000), Codec(105, "CN", 16000)};
  ASSERT_TRUE(channel_->SetSendParameters(params));
  ASSERT_TRUE(channel_->send_codec_spec());
  EXPECT_EQ(105, channel_->send_codec_spec()->cng_payload_type.value_or(-1));
  EXPECT_TRUE(channel_->send_codec_spec()->nack_enabled);
  EXPECT_TRUE(channel_->send_codec_spec()->transport_cc_enabled);
}

// No codec here can be a send codec, so the call fails. DTMF selection still ran and kept 126, the
// lowest-rate telephone-event, but the codec spec, extensions, mid, max bitrate and SDP bitrates
// are all left untouched.
TEST_F(VoiceChannelTest, NoUsableSendCodecAppliesNothingElse) {
  AudioSendParameters params;
  params.codecs = {Codec(13, "CN", 8000), Codec(126, "telephone-event", 8000),
                   Codec(110, "telephone-event", 48000), Codec(120, "unknown", 8000)};
  params.extensions = {vrtc::RtpExtension(vrtc::RtpExtension::kAudioLevelUri, 1)};
  params.mid = "audio";
  params.max_bandwidth_bps = 50000;
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->SetSendParameters(params));
  EXPECT_TRUE(log.Contains("Unknown codec unknown/8000/1 (120)"));
  EXPECT_EQ(126, channel_->dtmf_payload_type().value_or(-1));
  EXPECT_FALSE(channel_->send_codec_spec());
  EXPECT_TRUE(channel_->send_rtp_extensions().empty());
  EXPECT_EQ("", channel_->mid());
  EXPECT_EQ(0, channel_->max_send_bitrate_bps());
  EXPECT_TRUE(call_.sdp_bitrates.empty());
}

// RTP payload types use 7 bits (0 to 127), so 128 rejects the whole set, including the valid Opus
// entry, and no send spec is stored.
TEST_F(VoiceChannelTest, PayloadTypeOutOfRangeIsRefused) {
  AudioSendParameters params = OpusSendParameters();
  params.codecs.push_back(Codec(128, "telephone-event", 16000));
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->SetSendParameters(params));
  EXPECT_TRUE(log.Contains("Codec payload type out of range: telephone-event/16000/1 (128)"));
  EXPECT_FALSE(channel_->send_codec_spec());
}

// The RTX entry without apt (96) and the one pointing at 110 both produce nothing; only 97 maps to
// 111. A receive stream added afterwards inherits that same map.
TEST_F(VoiceChannelTest, FirstRtxCodecWithAnAptWins) {
  AudioSendParameters params;
  params.codecs = {Opus(), Rtx(96, nullptr), Rtx(97, "111"), Rtx(98, "110")};
  ASSERT_TRUE(channel_->SetSendParameters(params));
  EXPECT_EQ((std::map<int, int>{{97, 111}}), channel_->rtx_payload_types());
  ASSERT_TRUE(AddRecvStream(kRemoteSsrc));
  EXPECT_EQ((std::map<int, int>{{97, 111}}),
            call_.ReceiveStream(kRemoteSsrc)->config.rtx_associated_payload_types);
}

// Before any send codec exists, receivers have a NACK history of 0 and no transport-cc. The first
// usable codec turns both on by reconfiguring the existing stream once, not by recreating it.
TEST_F(VoiceChannelTest, FirstUsableSendCodecSwitchesNackAndTransportCcOnForReceivers) {
  ASSERT_TRUE(AddRecvStream(kRemoteSsrc));
  FakeVoiceReceiveStream* stream = call_.ReceiveStream(kRemoteSsrc);
  EXPECT_EQ(0, stream->config.rtp.nack.rtp_history_ms);
  EXPECT_FALSE(stream->config.rtp.transport_cc);

  AudioSendParameters params = OpusSendParameters();
  // The start bitrate parameter of 40 reaches the call as 40000 bps.
  params.codecs[0].SetParam("x-vrtc-start-bitrate", 40);
  ASSERT_TRUE(channel_->SetSendParameters(params));
  EXPECT_EQ(stream, call_.ReceiveStream(kRemoteSsrc)) << "reconfigured, not recreated";
  EXPECT_EQ(1, stream->reconfigure_calls);
  EXPECT_EQ(5000, stream->config.rtp.nack.rtp_history_ms);
  EXPECT_TRUE(stream->config.rtp.transport_cc);
  ASSERT_EQ(1u, call_.sdp_bitrates.size());
  EXPECT_EQ(40000, call_.sdp_bitrates[0].start_bitrate_bps);

  // Sending identical parameters again does not reconfigure the receivers, but it does push a
  // second SDP bitrate entry with start -1.
  ASSERT_TRUE(channel_->SetSendParameters(params));
  EXPECT_EQ(1, stream->reconfigure_calls);
  ASSERT_EQ(2u, call_.sdp_bitrates.size());
  EXPECT_EQ(-1, call_.sdp_bitrates[1].start_bitrate_bps);
}

// Two extensions share ID 5, so the call fails. The codec step has already taken effect, while the
// extensions and mid are not applied.
TEST_F(VoiceChannelTest, PartiallyAppliedSendParametersAreKept) {
  AudioSendParameters params = OpusSendParameters();
  params.extensions = {vrtc::RtpExtension(vrtc::RtpExtension::kAudioLevelUri, 5),
                       vrtc::RtpExtension(vrtc::RtpExtension::kMidUri, 5)};
  params.mid = "a0";
  EXPECT_FALSE(channel_->SetSendParameters(params));
  // The codec step ran before the extensions were rejected.
  ASSERT_TRUE(channel_->send_codec_spec());
  EXPECT_EQ(111, channel_->send_codec_spec()->payload_type);
  EXPECT_TRUE(channel_->send_rtp_extensions().empty());
  EXPECT_EQ("", channel_->mid());
}

// Four cases: two codecs on one payload type in a single set, an unknown codec name, a valid set
// of three codecs giving three decoder entries, and reuse of 111 for a different codec than the
// one already accepted.
TEST_F(VoiceChannelTest, ReceiveParametersValidation) {
  AudioRecvParameters params;
  params.codecs = {Opus(), Codec(111, "wb", 16000)};
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->SetRecvParameters(params));
  EXPECT_TRUE(log.Contains("Codec payload types overlap."));

  params.codecs = {Opus(), Codec(103, "nosuch", 8000)};
  EXPECT_FALSE(channel_->SetRecvParameters(params));
  EXPECT_TRUE(log.Contains("Unsupported codec: "));

  params.codecs = {Opus(), Codec(126, "telephone-event", 8000), Rtx(114, "111")};
  ASSERT_TRUE(channel_->SetRecvParameters(params));
  EXPECT_EQ(3u, channel_->decoder_map().size());

  params.codecs = {Codec(111, "wb", 16000)};
  EXPECT_FALSE(channel_->SetRecvParameters(params));
  EXPECT_TRUE(log.Contains("Attempting to use payload type 111 for wb, but it is already used for opus"));
}

// A decoder change alone reconfigures the live stream and keeps it playing. A change of extensions
// creates a new stream, which must also start playing because playout is on.
TEST_F(VoiceChannelTest, DecoderChangePausesPlayoutAndReconfigures) {
  ASSERT_TRUE(AddRecvStream(kRemoteSsrc));
  channel_->SetPlayout(true);
  FakeVoiceReceiveStream* stream = call_.ReceiveStream(kRemoteSsrc);
  EXPECT_TRUE(stream->started);
  AudioRecvParameters params;
  params.codecs = {Opus()};
  ASSERT_TRUE(channel_->SetRecvParameters(params));
  EXPECT_EQ(1u, stream->config.decoder_map.count(111));
  EXPECT_TRUE(stream->started);
  EXPECT_EQ(1, call_.receive_streams_created);

  params.extensions = {vrtc::RtpExtension(vrtc::RtpExtension::kAudioLevelUri, 1)};
  ASSERT_TRUE(channel_->SetRecvParameters(params));
  EXPECT_EQ(2, call_.receive_streams_created) << "new extensions recreate the stream";
  EXPECT_TRUE(call_.ReceiveStream(kRemoteSsrc)->started);
}

TEST_F(VoiceChannelTest, UnsignaledStreamsAreCappedAtFourAndOnlyTheNewestIsReported) {
  // Volume set for SSRC 0 before any stream exists is a default that later unsignalled streams
  // pick up.
  channel_->SetOutputVolume(0, 0.5);
  call_.delivery_status = VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  // Five unknown SSRCs leave only the four newest, 2 to 5. The oldest is removed from the call
  // entirely.
  for (uint32_t ssrc = 1; ssrc <= 5; ++ssrc) DeliverUnsignaled(ssrc);
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5}), channel_->unsignaled_recv_ssrcs());
  EXPECT_EQ(nullptr, call_.ReceiveStream(1));
  EXPECT_FLOAT_EQ(0.5f, call_.ReceiveStream(5)->gain);
  // Stats skip streams whose peer ID is 0, and the receiver SSRC comes from the stream stats, so
  // the fake stats need both fields filled in.
  for (auto& stream : call_.receive_streams) stream->stats.remotePeerId = 77;
  for (auto& stream : call_.receive_streams) stream->stats.remote_ssrc = stream->config.rtp.remote_ssrc;

  VoiceMediaInfo info;
  ASSERT_TRUE(channel_->GetStats(&info));
  ASSERT_EQ(1u, info.receivers.size());
  EXPECT_EQ(5u, info.receivers[0].ssrc());

  // A short packet of an unknown SSRC makes no stream.
  const uint8_t short_packet[8] = {0x80, 111};
  channel_->OnPacketReceived(rtc::CopyOnWriteBuffer(short_packet, 8), -1);
  EXPECT_EQ(4u, channel_->unsignaled_recv_ssrcs().size());
}

// Two SSRCs without a group are refused. A FID group pairs media SSRC 1 with RTX SSRC 2. Adding
// the same SSRC again is refused.
TEST_F(VoiceChannelTest, RecvStreamSsrcGroups) {
  StreamParams two;
  two.ssrcs = {1, 2};
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(channel_->AddRecvStream(two));
  EXPECT_TRUE(log.Contains("Multiple SSRCs in stream parameters but it is unknow: "));

  StreamParams fid = Legacy(1);
  fid.AddFidSsrc(1, 2);
  EXPECT_TRUE(channel_->AddRecvStream(fid));
  EXPECT_EQ(2u, call_.ReceiveStream(1)->config.rtp.rtx_ssrc);
  EXPECT_FALSE(channel_->AddRecvStream(fid));
  EXPECT_TRUE(log.Contains("Stream already exists with ssrc 1"));
}

// Signalling an SSRC that was unsignalled recreates its stream once with the stream ID as sync
// group, and removes it from the unsignalled list. After that it counts as signalled, so a repeat
// add fails.
TEST_F(VoiceChannelTest, SignallingAnUnsignaledStreamRecreatesItOnceForItsSyncGroup) {
  call_.delivery_status = VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  DeliverUnsignaled(kRemoteSsrc);
  ASSERT_EQ(1, call_.receive_streams_created);
  StreamParams sp = Legacy(kRemoteSsrc);
  sp.stream_ids = {"stream-a"};
  EXPECT_TRUE(channel_->AddRecvStream(sp));
  EXPECT_EQ(2, call_.receive_streams_created);
  EXPECT_EQ("stream-a", call_.ReceiveStream(kRemoteSsrc)->config.sync_group);
  EXPECT_TRUE(channel_->unsignaled_recv_ssrcs().empty());
  // Now an ordinary signalled stream: a second add is refused.
  EXPECT_FALSE(channel_->AddRecvStream(sp));
  EXPECT_EQ(2, call_.receive_streams_created);
}

// DTMF needs both a send codec with telephone-event and sending turned on. Event codes must fit in
// 0 to 255. SSRC 0 is accepted and the event goes to the only send stream, using the 8 kHz
// telephone-event type 126.
TEST_F(VoiceChannelTest, Dtmf) {
  ASSERT_TRUE(channel_->SetSendParameters(OpusSendParameters()));
  ASSERT_TRUE(AddSendStream(kSsrc));
  EXPECT_FALSE(channel_->CanInsertDtmf());
  EXPECT_FALSE(channel_->InsertDtmf(kSsrc, 1, 100)) << "not sending";
  channel_->SetSend(true);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->InsertDtmf(kSsrc, 256, 100));
  EXPECT_TRUE(log.Contains("DTMF event code 256 out of range."));
  EXPECT_FALSE(channel_->InsertDtmf(999, 1, 100));
  EXPECT_TRUE(log.Contains("The specified ssrc 999 is not in use."));
  EXPECT_TRUE(channel_->InsertDtmf(0, 5, 100));
  FakeVoiceSendStream* stream = call_.SendStream(kSsrc);
  ASSERT_EQ(1u, stream->telephone_events.size());
  EXPECT_EQ(126, stream->telephone_events[0].payload_type);
  EXPECT_EQ(8000, stream->telephone_events[0].payload_frequency);
  EXPECT_EQ(5, stream->telephone_events[0].event);
}

// Each case reads the parameters again and changes only the priority. The rejected 3.0 leaves DSCP
// at its starting 0, and the listed priorities map to 46, 8, 46 and 0.
TEST_F(VoiceChannelTest, NetworkPriorityMapsToDscp) {
  ASSERT_TRUE(channel_->SetSendParameters(OpusSendParameters()));
  ASSERT_TRUE(AddSendStream(kSsrc));
  struct Case {
    double priority;
    vrtc::RTCErrorType error;
    int dscp;
  } cases[] = {{3.0, vrtc::RTCErrorType::INVALID_RANGE, 0},
               {2.0, vrtc::RTCErrorType::NONE, 46},
               {0.5, vrtc::RTCErrorType::NONE, 8},
               {4.0, vrtc::RTCErrorType::NONE, 46},
               {1.0, vrtc::RTCErrorType::NONE, 0}};
  for (const Case& c : cases) {
    vrtc::RtpParameters parameters = channel_->GetRtpSendParameters(kSsrc);
    parameters.encodings[0].network_priority = c.priority;
    EXPECT_EQ(c.error, channel_->SetRtpSendParameters(kSsrc, parameters).type()) << c.priority;
    EXPECT_EQ(c.dscp, channel_->preferred_dscp()) << c.priority;
  }
  vrtc::RtpParameters parameters = channel_->GetRtpSendParameters(kSsrc);
  // Dropping a codec from the read parameters counts as an unsupported change. An unknown SSRC
  // gives an internal error.
  parameters.codecs.pop_back();
  EXPECT_EQ(vrtc::RTCErrorType::UNSUPPORTED_PARAMETER,
            channel_->SetRtpSendParameters(kSsrc, parameters).type());
  EXPECT_EQ(vrtc::RTCErrorType::INTERNAL_ERROR,
            channel_->SetRtpSendParameters(999, parameters).type());
}

// A receive stream created before any send stream gets a default local SSRC. The first send stream
// becomes the receiver-report SSRC and causes one recreation. Removing the send streams afterwards
// neither changes it back nor recreates anything, and a second removal fails.
TEST_F(VoiceChannelTest, FirstSendStreamBecomesTheReceiverReportsSsrc) {
  ASSERT_TRUE(AddRecvStream(kRemoteSsrc));
  EXPECT_EQ(0xFA17FA17u, call_.ReceiveStream(kRemoteSsrc)->config.rtp.local_ssrc);
  ASSERT_TRUE(AddSendStream(kSsrc));
  EXPECT_EQ(kSsrc, channel_->receiver_reports_ssrc());
  EXPECT_EQ(kSsrc, call_.ReceiveStream(kRemoteSsrc)->config.rtp.local_ssrc);
  EXPECT_EQ(2, call_.receive_streams_created);
  ASSERT_TRUE(AddSendStream(kSsrc + 1));
  ASSERT_TRUE(channel_->RemoveSendStream(kSsrc));
  ASSERT_TRUE(channel_->RemoveSendStream(kSsrc + 1));
  EXPECT_EQ(kSsrc, channel_->receiver_reports_ssrc());
  EXPECT_EQ(2, call_.receive_streams_created);
  EXPECT_FALSE(channel_->RemoveSendStream(kSsrc));
}

// Sending alone does not start the stream; it starts only once a source is attached. An inactive
// encoding stops it, disabling send mutes it, an unknown SSRC fails, and a null source detaches
// the sink and stops the stream.
TEST_F(VoiceChannelTest, SendStreamStartsWithSendingSourceAndActiveEncoding) {
  ASSERT_TRUE(channel_->SetSendParameters(OpusSendParameters()));
  ASSERT_TRUE(AddSendStream(kSsrc));
  FakeVoiceSendStream* stream = call_.SendStream(kSsrc);
  FakeSource source;
  channel_->SetSend(true);
  EXPECT_FALSE(stream->started);
  ASSERT_TRUE(channel_->SetAudioSend(kSsrc, true, nullptr, &source));
  EXPECT_TRUE(stream->started);
  EXPECT_NE(nullptr, source.sink);

  vrtc::RtpParameters parameters = channel_->GetRtpSendParameters(kSsrc);
  parameters.encodings[0].active = false;
  ASSERT_TRUE(channel_->SetRtpSendParameters(kSsrc, parameters).ok());
  EXPECT_FALSE(stream->started);
  parameters.encodings[0].active = true;
  ASSERT_TRUE(channel_->SetRtpSendParameters(kSsrc, parameters).ok());
  EXPECT_TRUE(stream->started);

  ASSERT_TRUE(channel_->SetAudioSend(kSsrc, false, nullptr, &source));
  EXPECT_TRUE(stream->muted);
  EXPECT_FALSE(channel_->SetAudioSend(999, true, nullptr, &source));
  EXPECT_TRUE(channel_->SetAudioSend(kSsrc, true, nullptr, nullptr));
  EXPECT_EQ(nullptr, source.sink);
  EXPECT_FALSE(stream->started);
}

TEST_F(VoiceChannelTest, SendRtpCopiesIntoARoomyBufferAndMarksDscp) {
  ASSERT_TRUE(channel_->SetSendParameters(OpusSendParameters()));
  ASSERT_TRUE(AddSendStream(kSsrc));
  vrtc::RtpParameters parameters = channel_->GetRtpSendParameters(kSsrc);
  parameters.encodings[0].network_priority = 2.0;
  ASSERT_TRUE(channel_->SetRtpSendParameters(kSsrc, parameters).ok());

  std::vector<uint8_t> small(200, 7), large(3000, 9);
  vrtc::PacketOptions options;
  options.packet_id = 42;
  options.included_in_feedback = true;
  options.packet_kind = vrtc::PacketOptions::kAudio;
  EXPECT_TRUE(channel_->SendRtp(small.data(), small.size(), options));
  EXPECT_TRUE(channel_->SendRtp(large.data(), large.size(), options));
  ASSERT_EQ(2u, network_.rtp.size());
  EXPECT_GE(network_.rtp_capacity[0], 2048u);
  EXPECT_EQ(3000u, network_.rtp[1].size());
  EXPECT_GE(network_.rtp_capacity[1], 3000u);
  EXPECT_EQ(0, memcmp(large.data(), network_.rtp[1].cdata(), large.size()));
  EXPECT_EQ(42, network_.rtp_options[0].packet_id);
  EXPECT_EQ(46, network_.rtp_options[0].dscp);
  EXPECT_TRUE(network_.rtp_options[0].info_signaled_after_sent.included_in_feedback);

  // RTCP is sent with packet ID -1 and the RTCP packet type, whatever options the last RTP send
  // used.
  EXPECT_TRUE(channel_->SendRtcp(large.data(), large.size()));
  ASSERT_EQ(1u, network_.rtcp.size());
  EXPECT_EQ(3000u, network_.rtcp[0].size());
  EXPECT_EQ(-1, network_.rtcp_options[0].packet_id);
  EXPECT_EQ(rtc::kPacketTypeRtcp, network_.rtcp_options[0].packet_type);
}

// Volume for an unknown SSRC fails and logs. SSRC 0 stores defaults for volume and base delay,
// while the delay query for an unknown SSRC returns nothing.
TEST_F(VoiceChannelTest, VolumeDelayAndSinkForUnknownAndDefaultStreams) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->SetOutputVolume(kRemoteSsrc, 0.3));
  EXPECT_TRUE(log.Contains("SetOutputVolume: no recv stream 5678"));
  EXPECT_TRUE(channel_->SetOutputVolume(0, 0.5));
  EXPECT_TRUE(channel_->SetBaseMinimumPlayoutDelayMs(0, 120));
  EXPECT_EQ(120, channel_->GetBaseMinimumPlayoutDelayMs(0).value_or(-1));
  EXPECT_FALSE(channel_->GetBaseMinimumPlayoutDelayMs(kRemoteSsrc));

  call_.delivery_status = VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  DeliverUnsignaled(kRemoteSsrc);
  FakeVoiceReceiveStream* stream = call_.ReceiveStream(kRemoteSsrc);
  EXPECT_FLOAT_EQ(0.5f, stream->gain);
  EXPECT_EQ(120, stream->base_minimum_delay_ms);
  // The first delivery reports unknown SSRC. The channel then creates the stream and delivers the
  // same packet again, so the call sees two deliveries.
  EXPECT_EQ(2, call_.packets_delivered) << "delivered again once the stream exists";
}

// A sink that discards all audio, used only to check where the channel attaches it.
class NullSink : public vrtc::AudioSinkInterface {
 public:
  void OnData(const Data&) override {}
};

TEST_F(VoiceChannelTest, DefaultSinkFollowsTheNewestUnsignaledStream) {
  // Until a default sink is set, SSRC 0 has no receive parameters and setting them fails.
  // Afterwards it has one encoding without an SSRC.
  EXPECT_TRUE(channel_->GetRtpReceiveParameters(0).encodings.empty());
  EXPECT_FALSE(channel_->SetRtpReceiveParameters(0, vrtc::RtpParameters()));
  channel_->SetRawAudioSink(0, std::make_unique<NullSink>());
  vrtc::RtpParameters default_params = channel_->GetRtpReceiveParameters(0);
  ASSERT_EQ(1u, default_params.encodings.size());
  EXPECT_FALSE(default_params.encodings[0].ssrc);
  EXPECT_TRUE(channel_->SetRtpReceiveParameters(0, default_params));

  call_.delivery_status = VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  // The default sink is moved to the newest unsignalled stream and taken off the older one.
  DeliverUnsignaled(1);
  EXPECT_NE(nullptr, call_.ReceiveStream(1)->sink);
  DeliverUnsignaled(2);
  EXPECT_EQ(nullptr, call_.ReceiveStream(1)->sink) << "only the newest stream plays into it";
  EXPECT_NE(nullptr, call_.ReceiveStream(2)->sink);

  vrtc::RtpParameters params = channel_->GetRtpReceiveParameters(2);
  ASSERT_EQ(1u, params.encodings.size());
  EXPECT_EQ(2u, params.encodings[0].ssrc.value_or(0));
  EXPECT_TRUE(channel_->SetRtpReceiveParameters(2, params));
  // The receive parameters of stream 2 can be set back unchanged, but any change, here of its
  // SSRC, is refused.
  params.encodings[0].ssrc = 3;
  EXPECT_FALSE(channel_->SetRtpReceiveParameters(2, params)) << "no change is supported";

  // Clearing the default sink also detaches it from the stream currently playing into it; for an
  // unknown SSRC it only logs.
  channel_->SetRawAudioSink(0, nullptr);
  EXPECT_EQ(nullptr, call_.ReceiveStream(2)->sink);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  channel_->SetRawAudioSink(99, std::make_unique<NullSink>());
  EXPECT_TRUE(log.Contains("SetRawAudioSink: no recv stream 99"));
}

TEST_F(VoiceChannelTest, ReadyToSendAndRouteReachTheCall) {
  // Each ready-to-send change adds one network-state entry on the call, in call order.
  channel_->OnReadyToSend(true);
  channel_->OnReadyToSend(false);
  ASSERT_EQ(2u, call_.network_states.size());
  EXPECT_EQ(std::make_pair(1, 0), call_.network_states[0]);
  EXPECT_EQ(std::make_pair(1, 1), call_.network_states[1]);
  rtc::NetworkRoute route;
  // The route's packet overhead of 48 reaches the call as transport overhead, together with one
  // route change.
  route.packet_overhead = 48;
  channel_->OnNetworkRouteChanged("audio", route);
  EXPECT_EQ(1, call_.route_changes);
  EXPECT_EQ(48, call_.transport_overhead);
}

// Destroying the channel removes every send and receive stream from the call, and the engine's
// channel count drops from 1 to 0.
TEST_F(VoiceChannelTest, DestructionRemovesEveryStream) {
  ASSERT_TRUE(AddSendStream(kSsrc));
  ASSERT_TRUE(AddRecvStream(kRemoteSsrc));
  EXPECT_EQ(1u, engine_->channel_count());
  channel_.reset();
  EXPECT_TRUE(call_.send_streams.empty());
  EXPECT_TRUE(call_.receive_streams.empty());
  EXPECT_EQ(0u, engine_->channel_count());
}

}  // namespace
}  // namespace rtcmedia
