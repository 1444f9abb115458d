/*
 * Unit tests for VrtcVideoChannel, run on the test's own thread against a FakeVideoChannelCall.
 * They cover codec negotiation, send and receive streams, packets from unsignalled SSRCs, socket
 * options, consumer controls and recording callbacks. The fixture builds a fresh engine with VP8
 * and H264 (packetization-mode 1) encoders and one channel per test, optionally under a
 * field-trial string installed before the engine exists. Each test drives the channel through its
 * public methods and reads the outcome from the channel's accessors, from what the fake call
 * recorded, or from captured log lines. Work the channel posts to the current thread runs only
 * when a test calls RunPendingClosures.
 */
#include "media/engine/vrtc_video_media_channel.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/test/fake_video_channel_call.h"
#include "media/engine/vrtc_video_engine.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Installs the given field-trial string for its lifetime and replaces it with an empty string on
// destruction, so one test's trials cannot reach the next. An inner instance does not restore an
// outer one's string: its destructor clears all trials.
class ScopedFieldTrials {
 public:
  explicit ScopedFieldTrials(const char* trials) { vrtc::ReplaceFieldTrials(trials); }
  ~ScopedFieldTrials() { vrtc::ReplaceFieldTrials(""); }
};

// Drains the current thread's queue without waiting (timeout 0) and dispatches each message in
// order. Messages posted while dispatching are also run, because the loop only stops once Get
// finds nothing. Tests call it after requests whose effect the channel defers, such as encoder
// switches and fallbacks.
void RunPendingClosures() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message message;
  while (thread->Get(&message, 0)) thread->Dispatch(&message);
}

// Network interface that accepts every packet and records each SetOption value, keyed by socket
// type and option. This lets a test read which socket buffer sizes the channel asked for; a later
// value for the same key overwrites the earlier one.
class OptionNetwork : public MediaChannel::NetworkInterface {
 public:
  bool SendPacket(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  bool SendRtcp(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  int SetOption(SocketType type, rtc::Socket::Option opt, int value) override {
    options[{type, opt}] = value;
    return 0;
  }
  // Keys are the socket type and option enums converted to int.
  std::map<std::pair<int, int>, int> options;
};

VideoCodec PlainCodec(int id, const char* name) { return VideoCodec(id, name); }

// Builds a bare RTP header. The byte 0x80 is version 2 with no padding, extension or CSRCs; byte 1
// is the payload type with the marker bit clear for types below 128; bytes 8 to 11 hold the SSRC
// big-endian, so SSRC 42 gives 00 00 00 2A. Sequence number and timestamp stay zero. A size under
// 12 leaves no room for the SSRC, which tests use as a packet too short to identify a stream.
std::vector<uint8_t> RtpPacket(uint32_t ssrc, int payload_type, size_t size = 20) {
  std::vector<uint8_t> packet(size, 0);
  packet[0] = 0x80;
  if (size > 1) packet[1] = static_cast<uint8_t>(payload_type);
  if (size >= 12) {
    packet[8] = static_cast<uint8_t>(ssrc >> 24);
    packet[9] = static_cast<uint8_t>(ssrc >> 16);
    packet[10] = static_cast<uint8_t>(ssrc >> 8);
    packet[11] = static_cast<uint8_t>(ssrc);
  }
  return packet;
}

// Stream with the given SSRCs and a fixed cname but no SSRC groups, so callers add RTX or FEC
// pairings themselves.
StreamParams Ssrcs(std::vector<uint32_t> ssrcs) {
  StreamParams sp;
  sp.ssrcs = std::move(ssrcs);
  sp.cname = "cname";
  return sp;
}

class VrtcVideoChannelTest : public ::testing::Test {
 protected:
  // trials_ is the first member, so the trial string is installed before the engine and channel
  // are built and read it. DSCP is enabled so that a network priority can change preferred_dscp.
  explicit VrtcVideoChannelTest(const char* trials = "") : trials_(trials) {
    global_ = VexoGlobalConfig::CreateForTesting();
    engine_ = std::make_unique<VrtcVideoEngine>(
        std::make_unique<FakeVideoEncoderFactory>(std::vector<vrtc::SdpVideoFormat>{
            vrtc::SdpVideoFormat("VP8"),
            vrtc::SdpVideoFormat("H264", {{"packetization-mode", "1"}})}),
        std::make_unique<FakeVideoDecoderFactory>(), VideoEngineSettings(), global_.get());
    MediaConfig config;
    config.enable_dscp = true;
    channel_.reset(engine_->CreateMediaChannel(&call_, config, VideoOptions(), {}, nullptr));
  }
  // Destroys the channel explicitly while the call, engine and trials it was built with still
  // exist.
  ~VrtcVideoChannelTest() override { channel_.reset(); }

  VideoSendParameters SendParams(std::vector<VideoCodec> codecs) {
    VideoSendParameters params;
    params.codecs = std::move(codecs);
    return params;
  }
  VideoRecvParameters RecvParams(std::vector<VideoCodec> codecs) {
    VideoRecvParameters params;
    params.codecs = std::move(codecs);
    return params;
  }
  // Hands a synthetic packet to the channel with a fixed packet time of 1000.
  void Receive(uint32_t ssrc, int payload_type, size_t size = 20) {
    std::vector<uint8_t> bytes = RtpPacket(ssrc, payload_type, size);
    channel_->OnPacketReceived(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), 1000);
  }

  // Declaration order sets construction order (trials first) and reverse destruction order
  // (channel first, trials last).
  ScopedFieldTrials trials_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<VrtcVideoEngine> engine_;
  FakeVideoChannelCall call_;
  std::unique_ptr<VrtcVideoChannel> channel_;
};

// ---------------------------------------------------------------------------
// Negotiation.

TEST_F(VrtcVideoChannelTest, CreationTakesReceiveCodecsFromTheEngine) {
  // Two engine formats give two receive codecs, and the engine assigns RTX payload 97 to the
  // first. With no send stream the receiver-reports SSRC is 1, max bandwidth -1 means no maximum,
  // and without the buffering trial no unknown-SSRC buffer exists.
  EXPECT_EQ(2u, channel_->recv_codecs().size());
  EXPECT_EQ(97, channel_->recv_codecs()[0].rtx_payload_type);
  EXPECT_EQ(1u, channel_->receiver_reports_ssrc());
  EXPECT_EQ(300000, channel_->bitrate_config().start_bitrate_bps);
  EXPECT_EQ(-1, channel_->send_params().max_bandwidth_bps);
  EXPECT_EQ(nullptr, channel_->unknown_ssrc_packet_buffer());
}

TEST_F(VrtcVideoChannelTest, SendCodecsWithoutMediaCodecAreRefused) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // red, ulpfec and RTX are not media codecs, so the whole set is refused and no send codec is
  // chosen.
  EXPECT_FALSE(channel_->SetSendParameters(SendParams(
      {PlainCodec(100, "red"), PlainCodec(102, "ulpfec"), VideoCodec::CreateRtxCodec(101, 100)})));
  EXPECT_TRUE(log.Contains("Setting codecs without a video codec is invalid: {", rtc::LS_ERROR));
  EXPECT_FALSE(channel_->send_codec());
}

TEST_F(VrtcVideoChannelTest, SendBeforeParametersIsRefused) {
  // Starting to send needs a send codec; stopping does not, so SetSend(false) succeeds.
  EXPECT_FALSE(channel_->SetSend(true));
  EXPECT_FALSE(channel_->sending());
  VideoCodec codec;
  EXPECT_FALSE(channel_->GetSendCodec(&codec));
  EXPECT_TRUE(channel_->SetSend(false));
}

TEST_F(VrtcVideoChannelTest, NegotiationFollowsRemoteOrderAndKeepsSendCodec) {
  // The remote order is kept: H264, listed first, becomes the send codec, and RTX 97 attaches to
  // VP8 (96), which is the second negotiated codec.
  ASSERT_TRUE(channel_->SetSendParameters(
      SendParams({PlainCodec(98, "H264"), PlainCodec(96, "VP8"),
                  VideoCodec::CreateRtxCodec(97, 96)})));
  ASSERT_EQ(2u, channel_->negotiated_codecs().size());
  EXPECT_EQ("H264", channel_->send_codec()->codec.name);
  EXPECT_EQ(97, channel_->negotiated_codecs()[1].rtx_payload_type);
  VideoCodec send_codec;
  EXPECT_TRUE(channel_->GetSendCodec(&send_codec));
  EXPECT_EQ(98, send_codec.id);
  // An encoder the factory lacks cannot be negotiated.
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A refused set leaves the earlier send codec in place.
  EXPECT_FALSE(channel_->SetSendParameters(SendParams({PlainCodec(120, "AV1X")})));
  EXPECT_TRUE(log.Contains("No video codecs supported.", rtc::LS_ERROR));
  EXPECT_EQ("H264", channel_->send_codec()->codec.name);
}

class VrtcVideoChannelFecTrialTest : public VrtcVideoChannelTest,
                                     public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter true, both the RS-FEC and RQ-FEC trials are enabled.
  VrtcVideoChannelFecTrialTest()
      : VrtcVideoChannelTest(GetParam() ? "VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/" : "") {}
};

TEST_P(VrtcVideoChannelFecTrialTest, NegotiatedFecPayloadTypesFollowTheTrials) {
  ASSERT_TRUE(channel_->SetSendParameters(
      SendParams({PlainCodec(96, "VP8"), PlainCodec(103, "rs-fec"), PlainCodec(104, "rq-fec")})));
  // With the trials off, the FEC payload types stay -1 even though the codecs are offered.
  EXPECT_EQ(GetParam() ? 103 : -1, channel_->send_codec()->rsfec_payload_type);
  EXPECT_EQ(GetParam() ? 104 : -1, channel_->send_codec()->rqfec_payload_type);
}

INSTANTIATE_TEST_SUITE_P(RsRqTrials, VrtcVideoChannelFecTrialTest, ::testing::Bool());

TEST_F(VrtcVideoChannelTest, MaxBandwidthZeroMeansNoMaximum) {
  VideoSendParameters params = SendParams({PlainCodec(96, "VP8")});
  params.max_bandwidth_bps = 500000;
  // A positive max bandwidth reaches the call's SDP bitrates unchanged.
  ASSERT_TRUE(channel_->SetSendParameters(params));
  EXPECT_EQ(500000, call_.sdp_bitrates.back().max_bitrate_bps);
  // Zero is normalised to -1 in the send parameters, the bitrate config and the bitrates pushed to
  // the call.
  params.max_bandwidth_bps = 0;
  ASSERT_TRUE(channel_->SetSendParameters(params));
  EXPECT_EQ(-1, channel_->send_params().max_bandwidth_bps);
  EXPECT_EQ(-1, channel_->bitrate_config().max_bitrate_bps);
  EXPECT_EQ(-1, call_.sdp_bitrates.back().max_bitrate_bps);
  // Unchanged send codec: the estimate is not restarted.
  EXPECT_EQ(-1, call_.sdp_bitrates.back().start_bitrate_bps);
}

TEST_F(VrtcVideoChannelTest, ReceiveChangeOfOnlyRsFecIsNotACodecChange) {
  // The fixture was built without trials; this scope turns on RS-FEC for the calls below and
  // clears all trials when the test ends.
  ScopedFieldTrials trials("VRTC-RSFec/Enabled/");
  ASSERT_TRUE(channel_->SetRecvParameters(
      RecvParams({PlainCodec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96),
                  PlainCodec(103, "rs-fec")})));
  StreamParams sp = Ssrcs({10, 11});
  // Pairs media SSRC 10 with RS-FEC SSRC 11.
  sp.AddFecRsSsrc(10, 11);
  ASSERT_TRUE(channel_->AddRecvStream(sp));
  EXPECT_EQ(1, call_.receive_streams_created);
  EXPECT_EQ(1, call_.rsfec_created);

  test::ScopedLogCapture log(rtc::LS_INFO);
  // Only the rs-fec payload type changes (103 to 105). The RS-FEC part is rebuilt (rsfec_created
  // goes from 1 to 2), but the receive stream is not recreated and no codec change is logged.
  ASSERT_TRUE(channel_->SetRecvParameters(
      RecvParams({PlainCodec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96),
                  PlainCodec(105, "rs-fec")})));
  EXPECT_TRUE(log.Contains("Changing RSFEC payload type (recv) from 103 to 105"));
  EXPECT_FALSE(log.Contains("Changing recv codecs from"));
  EXPECT_EQ(105, channel_->recv_rsfec_payload_type());
  EXPECT_EQ(1, call_.receive_streams_created);
  EXPECT_EQ(2, call_.rsfec_created);
}

TEST_F(VrtcVideoChannelTest, ReceiveCodecsMustBeKnownLocally) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A receive codec that the decoder factory lacks fails the whole set.
  EXPECT_FALSE(channel_->SetRecvParameters(RecvParams({PlainCodec(120, "AV1X")})));
  EXPECT_TRUE(log.Contains("SetRecvParameters called with unsupported video codec: "));
  EXPECT_FALSE(channel_->SetRecvParameters(
      RecvParams({PlainCodec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 120)})));
  EXPECT_TRUE(log.Contains("SetRecvParameters called without any video codecs."));
}

TEST_F(VrtcVideoChannelTest, NetworkPriorityMapsToDscpOrIsRejected) {
  ASSERT_TRUE(channel_->SetSendParameters(SendParams({PlainCodec(96, "VP8")})));
  ASSERT_TRUE(channel_->AddSendStream(Ssrcs({5})));
  vrtc::RtpParameters params = channel_->GetRtpSendParameters(5);
  ASSERT_FALSE(params.encodings.empty());
  // 3.0 lies outside the accepted priorities, so the set returns INVALID_RANGE and DSCP stays 0.
  params.encodings[0].network_priority = 3.0;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(vrtc::RTCErrorType::INVALID_RANGE, channel_->SetRtpSendParameters(5, params).type());
  EXPECT_TRUE(log.Contains("Received invalid send network priority: 3", rtc::LS_WARNING));
  EXPECT_EQ(0, channel_->preferred_dscp());
  params.encodings[0].network_priority = 2.0;
  channel_->SetRtpSendParameters(5, params);
  // Priority 2.0 maps to DSCP 36.
  EXPECT_EQ(36, channel_->preferred_dscp());
  EXPECT_TRUE(log.Contains("SetRtpSendParameters SSRC:5 info: ssrc:"));

  // SSRC 6 has no send stream, so the set is an internal error.
  EXPECT_EQ(vrtc::RTCErrorType::INTERNAL_ERROR,
            channel_->SetRtpSendParameters(6, params).type());
  // A codec list that differs from the one returned by GetRtpSendParameters is also refused.
  params.codecs.clear();
  EXPECT_EQ(vrtc::RTCErrorType::INTERNAL_ERROR, channel_->SetRtpSendParameters(5, params).type());
}

TEST_F(VrtcVideoChannelTest, ReceiveRtpParametersAreReadOnly) {
  ASSERT_TRUE(channel_->SetRecvParameters(RecvParams({PlainCodec(96, "VP8")})));
  ASSERT_TRUE(channel_->AddRecvStream(Ssrcs({10})));
  vrtc::RtpParameters params = channel_->GetRtpReceiveParameters(10);
  ASSERT_EQ(1u, params.encodings.size());
  EXPECT_EQ(10u, params.encodings[0].ssrc);
  // Returning the parameters unchanged is accepted; changing the SSRC is refused.
  EXPECT_TRUE(channel_->SetRtpReceiveParameters(10, params));
  params.encodings[0].ssrc = 11;
  EXPECT_FALSE(channel_->SetRtpReceiveParameters(10, params));
  // SSRC 0 names the default stream, which doesn't exist here, so both the set and the get come
  // back empty-handed.
  EXPECT_FALSE(channel_->SetRtpReceiveParameters(0, params));
  EXPECT_TRUE(channel_->GetRtpReceiveParameters(0).encodings.empty());
}

TEST_F(VrtcVideoChannelTest, EncoderFallbackAndSwitch) {
  VideoCodec h264 = PlainCodec(98, "H264");
  h264.SetParam("packetization-mode", "1");
  ASSERT_TRUE(channel_->SetSendParameters(SendParams({PlainCodec(96, "VP8"), h264})));
  // Asks for H264 with packetization-mode 0, but only mode 1 was negotiated. The log capture
  // starts after the request yet still sees the warning, so the search runs only when the closures
  // are dispatched.
  channel_->RequestEncoderSwitch("H264", std::string("packetization-mode"), std::string("0"));
  test::ScopedLogCapture log(rtc::LS_INFO);
  RunPendingClosures();
  EXPECT_TRUE(log.Contains("Requested encoder with codec_name:H264, param:packetization-mode and "
                           "value:0not found. No switch performed.",
                           rtc::LS_WARNING));
  EXPECT_EQ("VP8", channel_->send_codec()->codec.name);

  // A parameter name with no value matches the mode-1 H264, so the channel switches and keeps both
  // negotiated codecs.
  channel_->RequestEncoderSwitch("H264", std::string("packetization-mode"), absl::nullopt);
  RunPendingClosures();
  EXPECT_EQ("H264", channel_->send_codec()->codec.name);
  EXPECT_EQ(2u, channel_->negotiated_codecs().size());

  // After switching back to VP8, a fallback drops VP8 and leaves only H264, which becomes the send
  // codec.
  channel_->RequestEncoderSwitch("VP8", absl::nullopt, absl::nullopt);
  RunPendingClosures();
  channel_->RequestEncoderFallback();
  RunPendingClosures();
  EXPECT_EQ("H264", channel_->send_codec()->codec.name);
  ASSERT_EQ(1u, channel_->negotiated_codecs().size());
  EXPECT_EQ("H264", channel_->negotiated_codecs()[0].codec.name);
  // With one codec left there is nothing to fall back to, so only the warning is logged.
  channel_->RequestEncoderFallback();
  RunPendingClosures();
  EXPECT_TRUE(log.Contains("Encoder failed but no fallback codec is available"));
}

TEST_F(VrtcVideoChannelTest, PendingClosuresDieWithTheChannel) {
  ASSERT_TRUE(
      channel_->SetSendParameters(SendParams({PlainCodec(96, "VP8"), PlainCodec(98, "H264")})));
  // Both calls post work to the thread; the channel is destroyed before it runs, and the test
  // passes only if dispatching it afterwards leaves the destroyed channel untouched.
  channel_->RequestEncoderFallback();
  channel_->OnVideoFirstKeyFrameComplete(nullptr, 5, 1);
  channel_.reset();
  RunPendingClosures();  // Nothing runs on the destroyed channel.
}

// ---------------------------------------------------------------------------
// Streams.

TEST_F(VrtcVideoChannelTest, RtxSsrcMustBeListed) {
  StreamParams sp = Ssrcs({1, 2});
  // The FID group pairs 1 with 3, but 3 is not among the stream's SSRCs, so the stream is refused
  // and nothing is added.
  sp.ssrc_groups.push_back(SsrcGroup(kFidSsrcGroupSemantics, {1, 3}));
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(channel_->AddSendStream(sp));
  EXPECT_TRUE(log.Contains("RTX SSRC '3' missing from StreamParams ssrcs: ", rtc::LS_ERROR));
  EXPECT_TRUE(channel_->send_ssrcs().empty());
  EXPECT_FALSE(channel_->AddSendStream(StreamParams()));
  EXPECT_TRUE(log.Contains("No SSRCs in stream parameters: "));
}

TEST_F(VrtcVideoChannelTest, LocalSsrcFollowsTheSendStreams) {
  ASSERT_TRUE(channel_->AddRecvStream(Ssrcs({10})));
  ASSERT_TRUE(channel_->AddRecvStream(Ssrcs({1})));
  // Receive streams use the receiver-reports SSRC (1) as their local SSRC; when the remote SSRC is
  // also 1, 2 is used instead.
  EXPECT_EQ(1u, channel_->receive_stream(10)->config().rtp.local_ssrc);
  // Remote SSRC 1 equals the receiver-reports SSRC.
  EXPECT_EQ(2u, channel_->receive_stream(1)->config().rtp.local_ssrc);

  // The first send stream's SSRC becomes the receiver-reports SSRC and is pushed to existing
  // receive streams. A second add of SSRC 5 fails.
  ASSERT_TRUE(channel_->AddSendStream(Ssrcs({5})));
  EXPECT_EQ(5u, channel_->receiver_reports_ssrc());
  EXPECT_EQ(5u, channel_->receive_stream(10)->config().rtp.local_ssrc);
  EXPECT_EQ(5u, channel_->receive_stream(1)->config().rtp.local_ssrc);
  EXPECT_FALSE(channel_->AddSendStream(Ssrcs({5})));

  // Removing the send stream restores 1; a second removal fails.
  ASSERT_TRUE(channel_->RemoveSendStream(5));
  EXPECT_EQ(1u, channel_->receiver_reports_ssrc());
  EXPECT_EQ(1u, channel_->receive_stream(10)->config().rtp.local_ssrc);
  EXPECT_FALSE(channel_->RemoveSendStream(5));
}

TEST_F(VrtcVideoChannelTest, UnavailableCallStreamsAddNothing) {
  // When the call cannot build streams, both adds fail and the channel records no SSRCs.
  call_.video_streams_available = false;
  EXPECT_FALSE(channel_->AddSendStream(Ssrcs({5})));
  EXPECT_FALSE(channel_->AddRecvStream(Ssrcs({10})));
  EXPECT_TRUE(channel_->send_ssrcs().empty());
  EXPECT_TRUE(channel_->receive_ssrcs().empty());
  EXPECT_EQ(0, call_.receive_streams_created);
}

TEST_F(VrtcVideoChannelTest, SignalledAddReplacesTheDefaultStreamOnce) {
  // An unsignalled packet creates a default stream; signalling the same SSRC turns it into a
  // signalled stream and leaves no default.
  Receive(10, 96);
  ASSERT_NE(nullptr, channel_->default_stream());
  ASSERT_TRUE(channel_->AddRecvStream(Ssrcs({10})));
  EXPECT_EQ(nullptr, channel_->default_stream());
  ASSERT_NE(nullptr, channel_->receive_stream(10));
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(channel_->AddRecvStream(Ssrcs({10})));
  EXPECT_TRUE(log.Contains("Receive stream for SSRC '10' already exists.", rtc::LS_ERROR));
  EXPECT_FALSE(channel_->RemoveRecvStream(99));
  EXPECT_TRUE(log.Contains("Stream not found for ssrc: 99"));
}

// ---------------------------------------------------------------------------
// Packets of unsignalled SSRCs.

class VrtcVideoChannelRsFecTest : public VrtcVideoChannelTest {
 protected:
  // Turns on RS-FEC and sets VP8 with RTX 97 and rs-fec 103, so 97 and 103 are repair payload
  // types.
  VrtcVideoChannelRsFecTest() : VrtcVideoChannelTest("VRTC-RSFec/Enabled/") {
    EXPECT_TRUE(channel_->SetRecvParameters(RecvParams(
        {PlainCodec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96), PlainCodec(103, "rs-fec")})));
  }
};

TEST_F(VrtcVideoChannelRsFecTest, ShortAndRepairPacketsNeverCreateStreams) {
  struct Case {
    size_t size;
    int payload_type;
  };
  // Cases: an 11-byte packet too short to hold an SSRC, an RTX packet and an RS-FEC packet. Each
  // is delivered once and never creates a stream.
  for (const Case& c : {Case{11, 96}, Case{20, 97}, Case{20, 103}}) {
    call_.deliveries.clear();
    Receive(42, c.payload_type, c.size);
    EXPECT_EQ(1u, call_.deliveries.size());
    EXPECT_EQ(nullptr, channel_->default_stream());
    EXPECT_TRUE(channel_->receive_ssrcs().empty());
  }
}

TEST_F(VrtcVideoChannelRsFecTest, MediaPacketCreatesDefaultStreamAndIsRedelivered) {
  // The first delivery reports an unknown SSRC; the channel then builds a default stream for 42
  // and delivers the same packet again, which succeeds.
  Receive(42, 96);
  ASSERT_EQ(2u, call_.deliveries.size());
  EXPECT_EQ(FakeVideoChannelCall::DeliveryStatus::kUnknownSsrc, call_.deliveries[0].status);
  EXPECT_EQ(FakeVideoChannelCall::DeliveryStatus::kOk, call_.deliveries[1].status);
  ASSERT_NE(nullptr, channel_->default_stream());
  EXPECT_EQ(42u, channel_->default_stream()->config().rtp.remote_ssrc);
}

TEST_F(VrtcVideoChannelRsFecTest, SecondUnknownSsrcReplacesTheDefaultStream) {
  Receive(42, 96);
  // SSRC 0 addresses the default stream. The last value, 250, is remembered and carried to the
  // stream that replaces it.
  EXPECT_TRUE(channel_->SetBaseMinimumPlayoutDelayMs(0, 150));
  EXPECT_EQ(150, call_.receive_streams.back()->base_minimum_playout_delay_ms);
  EXPECT_TRUE(channel_->SetBaseMinimumPlayoutDelayMs(0, 250));
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A second unsignalled SSRC replaces the default stream rather than adding one, so only 43
  // remains.
  Receive(43, 96);
  EXPECT_TRUE(log.Contains("Destroying old default receive stream for SSRC=43."));
  EXPECT_TRUE(log.Contains("Creating default receive stream for SSRC=43."));
  ASSERT_NE(nullptr, channel_->default_stream());
  EXPECT_EQ(43u, channel_->default_stream()->config().rtp.remote_ssrc);
  EXPECT_EQ(nullptr, channel_->receive_stream(42));
  EXPECT_EQ(250, *channel_->GetBaseMinimumPlayoutDelayMs(43));
  EXPECT_EQ(250, *channel_->GetBaseMinimumPlayoutDelayMs(0));
  EXPECT_EQ(std::set<uint32_t>{43}, channel_->receive_ssrcs());
}

// SSRC 0 is a valid RTP SSRC, though the per-SSRC operations read it as "the
// default stream": a default stream for it must not loop between the two.
TEST_F(VrtcVideoChannelRsFecTest, DefaultStreamForSsrcZero) {
  // A delay set before any stream exists is applied when the default stream for SSRC 0 is created.
  EXPECT_TRUE(channel_->SetBaseMinimumPlayoutDelayMs(0, 120));
  Receive(0, 96);
  ASSERT_NE(nullptr, channel_->default_stream());
  EXPECT_EQ(0u, channel_->default_stream()->config().rtp.remote_ssrc);
  EXPECT_EQ(120, call_.receive_streams.back()->base_minimum_playout_delay_ms);
  // With a default stream for SSRC 0, per-SSRC calls with 0 reach that stream. Replacing it with
  // SSRC 7 keeps the last delay, 130.
  EXPECT_TRUE(channel_->SetSink(0, nullptr));
  EXPECT_TRUE(channel_->SetBaseMinimumPlayoutDelayMs(0, 130));
  EXPECT_EQ(130, call_.receive_streams.back()->base_minimum_playout_delay_ms);
  Receive(7, 96);
  EXPECT_EQ(7u, channel_->default_stream()->config().rtp.remote_ssrc);
  EXPECT_EQ(130, call_.receive_streams.back()->base_minimum_playout_delay_ms);
}

TEST_F(VrtcVideoChannelRsFecTest, PacketErrorEndsHandlingAndFailedRedeliveryIsLogged) {
  // A packet error ends handling after one delivery and creates no stream.
  call_.forced_status = FakeVideoChannelCall::DeliveryStatus::kPacketError;
  Receive(42, 96);
  EXPECT_EQ(1u, call_.deliveries.size());
  EXPECT_EQ(nullptr, channel_->default_stream());
  call_.forced_status.reset();

  // The call cannot build the stream: the packet is delivered again, in vain.
  call_.video_streams_available = false;
  call_.deliveries.clear();
  test::ScopedLogCapture log(rtc::LS_INFO);
  Receive(42, 96);
  EXPECT_EQ(2u, call_.deliveries.size());
  EXPECT_TRUE(log.Contains("Could not create default receive stream.", rtc::LS_WARNING));
  EXPECT_TRUE(log.Contains("Failed to deliver RTP packet on re-delivery.", rtc::LS_WARNING));
}

class VrtcVideoChannelDiscardTest : public VrtcVideoChannelTest {
 protected:
  // Turns on discarding of packets from unknown SSRCs.
  VrtcVideoChannelDiscardTest()
      : VrtcVideoChannelTest("VRTC-Video-DiscardPacketsWithUnknownSsrc/Enabled/") {}
};

TEST_F(VrtcVideoChannelDiscardTest, UnknownSsrcPacketsAreDiscarded) {
  // The packet is delivered once and no default stream is created.
  Receive(42, 96);
  EXPECT_EQ(1u, call_.deliveries.size());
  EXPECT_EQ(nullptr, channel_->default_stream());
}

class VrtcVideoChannelBufferTest : public VrtcVideoChannelTest {
 protected:
  // Turns on buffering of packets from unknown SSRCs.
  VrtcVideoChannelBufferTest()
      : VrtcVideoChannelTest("VRTC-Video-BufferPacketsWithUnknownSsrc/Enabled/") {}
};

TEST_F(VrtcVideoChannelBufferTest, BufferedPacketsAreBackfilledWithCounts) {
  ASSERT_NE(nullptr, channel_->unknown_ssrc_packet_buffer());
  // Two packets for 42 and one for 43 are buffered (3 in all); the 11-byte packet is not, and
  // while buffering no default stream is created.
  Receive(42, 96);
  Receive(42, 96);
  Receive(43, 96);
  Receive(44, 96, 11);  // Too short to buffer.
  EXPECT_EQ(3u, channel_->unknown_ssrc_packet_buffer()->size());
  EXPECT_EQ(nullptr, channel_->default_stream());

  test::ScopedLogCapture log(rtc::LS_INFO);
  StreamParams sp = Ssrcs({42});
  // RTX 45 joins the stream but has no buffered packets. Both packets for 42 are redelivered
  // successfully, leaving only the one for 43 buffered.
  sp.AddFidSsrc(42, 45);
  ASSERT_TRUE(channel_->AddRecvStream(sp));
  EXPECT_TRUE(log.Contains("Backfilled 2 packets for ssrcs: [ 42 45 ] ok: 2 error: 0 unknown: 0",
                           rtc::LS_INFO))
      << log.text();
  EXPECT_EQ(1u, channel_->unknown_ssrc_packet_buffer()->size());
}

// ---------------------------------------------------------------------------
// Network.

TEST(ReceiveBufferSizeTest, TrialTextReadAsOnePositiveDecimal) {
  struct Case {
    const char* text;
    int expected;
    bool warning;
  };
  // Only a positive run of decimal digits that fits in an int is taken. Empty text gives the
  // default 262144 silently; words, a sign, zero, trailing characters, or a value too large for an
  // int give the default with a warning.
  for (const Case& c : {Case{"", 262144, false}, Case{"524288", 524288, false},
                        Case{"Enabled", 262144, true}, Case{"big", 262144, true},
                        Case{"-5", 262144, true}, Case{"0", 262144, true},
                        Case{"+5", 262144, true}, Case{"10x", 262144, true},
                        Case{"99999999999", 262144, true}}) {
    SCOPED_TRACE(c.text);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(c.expected, VrtcVideoChannel::ReceiveBufferSizeFromTrial(c.text));
    EXPECT_EQ(c.warning, log.Contains("Invalid receive buffer size: ", rtc::LS_WARNING));
  }
}

TEST_F(VrtcVideoChannelTest, SocketBuffersSetWithTheInterface) {
  // The trial store keeps only "Enabled"/"Disabled": a set trial is text
  // that is not a number, so the default stays.
  for (const char* trials : {"", "VRTC-IncreasedReceivebuffers/Enabled/"}) {
    SCOPED_TRACE(trials);
    ScopedFieldTrials scoped(trials);
    OptionNetwork network;
    test::ScopedLogCapture log(rtc::LS_INFO);
    // Attaching the interface sets the RTP socket's receive buffer to 262144 and its send buffer
    // to 65536.
    channel_->SetInterface(&network, vrtc::MediaTransportConfig());
    EXPECT_EQ(262144, (network.options[{MediaChannel::NetworkInterface::ST_RTP,
                                         rtc::Socket::OPT_RCVBUF}]));
    EXPECT_EQ(65536, (network.options[{MediaChannel::NetworkInterface::ST_RTP,
                                        rtc::Socket::OPT_SNDBUF}]));
    // The warning appears only when the trial is set, because "Enabled" is not a number.
    EXPECT_EQ(*trials != 0, log.Contains("Invalid receive buffer size: Enabled", rtc::LS_WARNING));
    // Detaches the interface before the local network object is destroyed.
    channel_->SetInterface(nullptr, vrtc::MediaTransportConfig());
  }
}

TEST_F(VrtcVideoChannelTest, ReadyToSendAndRouteReachTheCall) {
  // Each ready-to-send state reaches the call in order.
  channel_->OnReadyToSend(true);
  channel_->OnReadyToSend(false);
  EXPECT_EQ((std::vector<bool>{true, false}), call_.network_states);
  rtc::NetworkRoute route;
  route.packet_overhead = 48;
  // A route change forwards the transport name and the route's packet overhead.
  channel_->OnNetworkRouteChanged("video", route);
  EXPECT_EQ(std::vector<std::string>{"video"}, call_.route_changes);
  EXPECT_EQ(std::vector<int>{48}, call_.overheads);
}

// ---------------------------------------------------------------------------
// Consumer operations.

TEST_F(VrtcVideoChannelTest, ConsumerOperationsReachTheCallStream) {
  ASSERT_TRUE(channel_->AddRecvStream(Ssrcs({10})));
  VideoReceiveStreamInterface* stream = channel_->receive_stream(10)->call_stream();
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The log shows the state moving between Resume and Pause, so a stream starts out resumed.
  channel_->ConsumerPauseOrResume(10, true);
  EXPECT_TRUE(log.Contains("Consumer Stat Change Remote SSrc:10 Resume -> Pause"));
  channel_->ConsumerPauseOrResume(10, false);
  EXPECT_TRUE(log.Contains("Consumer Stat Change Remote SSrc:10 Pause -> Resume"));
  EXPECT_FALSE(channel_->receive_stream(10)->consumer_paused());
  channel_->ChangeLayer(10, 2);
  EXPECT_TRUE(log.Contains("Consumer ChangeLayer Remote SSrc:10 layer 2"));
  channel_->RequestKeyFrame(10);
  channel_->SetConsumerIsScreen(10, true);
  channel_->GenerateKeyFrame(10);
  channel_->SetStreamId(10, "peer-a");
  channel_->GetSources(10);
  // Eight calls reach the call stream in order: pause, resume, ChangeLayer, RequestKeyFrame,
  // SetConsumerIsScreen, GenerateKeyFrame, SetStreamId and GetSources. Index 0 carries pause as 1,
  // and index 2 carries layer 2.
  ASSERT_EQ(8u, call_.consumer_ops.size());
  for (const auto& op : call_.consumer_ops) EXPECT_EQ(stream, op.stream);
  EXPECT_EQ("ConsumerPauseOrResume", call_.consumer_ops[0].what);
  EXPECT_EQ(1, call_.consumer_ops[0].value);
  EXPECT_EQ("ChangeLayer", call_.consumer_ops[2].what);
  EXPECT_EQ(2, call_.consumer_ops[2].value);
  EXPECT_EQ("SetStreamId:peer-a", call_.consumer_ops[6].what);

  log.Clear();
  // SSRC 99 has no stream: each call logs an error, no state change is logged, and the call sees
  // no new operations.
  channel_->ConsumerPauseOrResume(99, true);
  channel_->ChangeLayer(99, 1);
  channel_->RequestKeyFrame(99);
  channel_->SetConsumerIsScreen(99, true);
  EXPECT_TRUE(log.Contains("[Error] ConsumerPauseOrResume can`t find ssrc:99", rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("[Error] ChangeLayer can`t find ssrc:99", rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("[Error] RequestKeyFrame can`t find ssrc:99", rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("[Error] SetConsumerIsScreen can`t find ssrc:99", rtc::LS_ERROR));
  EXPECT_FALSE(log.Contains("Consumer Stat Change"));
  EXPECT_EQ(8u, call_.consumer_ops.size());
}

TEST_F(VrtcVideoChannelTest, RecordingCallbackOnTheDefaultStream) {
  channel_->SetRecordableEncodedFrameCallback(0, [](const vrtc::RecordableEncodedFrame&) {});
  Receive(42, 96);
  // Setting the callback again, now that a default stream exists, reaches that stream together
  // with a key-frame request.
  channel_->SetRecordableEncodedFrameCallback(0, [](const vrtc::RecordableEncodedFrame&) {});
  FakeVideoReceiveStream* stream = call_.receive_streams.back();
  EXPECT_TRUE(stream->key_frame_requested_with_state);
  EXPECT_TRUE(static_cast<bool>(stream->recording_state.callback));
  // Clearing by the real SSRC 42 also reaches the default stream and removes both the callback and
  // the request.
  channel_->ClearRecordableEncodedFrameCallback(42);
  EXPECT_FALSE(stream->key_frame_requested_with_state);
  EXPECT_FALSE(static_cast<bool>(stream->recording_state.callback));
}

}  // namespace
}  // namespace rtcmedia
