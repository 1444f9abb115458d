/*
 * Unit tests for VrtcVideoSendStream against a fake call. Each test builds a holder from stream
 * params and optional codec settings. It then checks the configuration the holder hands to the
 * fake call stream and how many call streams are created, destroyed or reconfigured after each
 * change. It also covers source hand-over, send state and pause status. Field trials are replaced
 * per case and reset in the fixture destructor, and a test global config object is passed so keys
 * such as the simulcast-fallback flag can be set per case.
 */
#include "media/engine/vrtc_video_send_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/test/fake_video_call.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Records each sink registration and removal in call order, keeping duplicates; here it serves as
// the track source handed to SetVideoSend.
class RecordingSource : public rtc::VideoSourceInterface<vrtc::VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants&) override {
    sinks.push_back(sink);
  }
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override { removed.push_back(sink); }
  std::vector<rtc::VideoSinkInterface<vrtc::VideoFrame>*> sinks;
  std::vector<rtc::VideoSinkInterface<vrtc::VideoFrame>*> removed;
};

// `layers` simulcast SSRCs 1..layers, each with an RTX partner 11.., and
// the given FEC group partners 21.. (RS) or 31.. (RQ).
StreamParams MakeStreamParams(int layers, bool rtx = true, bool rsfec = false, bool rqfec = false) {
  StreamParams params;
  params.cname = "cname";
  params.id = "track";
  std::vector<uint32_t> primaries;
  for (int i = 0; i < layers; ++i) {
    params.add_ssrc(static_cast<uint32_t>(1 + i));
    primaries.push_back(static_cast<uint32_t>(1 + i));
  }
  // Only multi-layer params get a simulcast group; with one layer the stream has a single primary
  // SSRC and no group.
  if (layers > 1) params.ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, primaries));
  for (uint32_t primary : primaries) {
    // For two layers with every flag set: primaries 1 and 2, RTX 11 and 12, RS-FEC 21 and 22,
    // RQ-FEC 31 and 32, each paired with its own primary.
    if (rtx) params.AddFidSsrc(primary, primary + 10);
    if (rsfec) params.AddFecRsSsrc(primary, primary + 20);
    if (rqfec) params.AddFecRqSsrc(primary, primary + 30);
  }
  return params;
}

// Payload type 96 with NACK feedback; the RTX payload type defaults to 97, and the
// RtxWithoutPayloadTypeIsDropped test passes -1 to have none.
CodecSettings MakeCodec(const std::string& name, int rtx_payload_type = 97) {
  CodecSettings settings;
  settings.codec = VideoCodec(96, name);
  settings.codec.feedback_params.Add(FeedbackParam(kRtcpFbParamNack, ""));
  settings.rtx_payload_type = rtx_payload_type;
  return settings;
}

class VrtcVideoSendStreamTest : public ::testing::Test {
 protected:
  VrtcVideoSendStreamTest() : global_(VexoGlobalConfig::CreateForTesting()) {}
  // Resets the field trials after each test so a trial set in one test or case cannot change the
  // next test's streams.
  ~VrtcVideoSendStreamTest() override { vrtc::ReplaceFieldTrials(""); }

  // The packet size is written into the config before construction so the holder's cap can be
  // checked; a nullopt codec leaves the holder without a call stream.
  std::unique_ptr<VrtcVideoSendStream> Create(const StreamParams& params,
                                              const absl::optional<CodecSettings>& codec,
                                              int max_bitrate_bps = -1,
                                              bool cpu_adaptation = true,
                                              size_t max_packet_size = 1200) {
    vrtc::VideoSendStream::Config config(nullptr);
    config.rtp.max_packet_size = max_packet_size;
    return std::make_unique<VrtcVideoSendStream>(&call_, params, std::move(config), VideoOptions(),
                                                 cpu_adaptation, max_bitrate_bps, codec,
                                                 absl::nullopt, VideoSendParameters(), global_.get());
  }
  FakeVideoSendStream* last() { return call_.send_streams.back(); }

  FakeVideoCall call_;
  std::unique_ptr<VexoGlobalConfig> global_;
};

// Every case offers both RS and RQ pairs in the stream params, but only the kind whose trial is
// enabled reaches the config; the Disabled case behaves like no trial at all.
TEST_F(VrtcVideoSendStreamTest, FecPairsFollowTheirTrials) {
  struct Case {
    const char* trials;
    std::vector<uint32_t> rs_ssrcs;
    std::vector<uint32_t> rq_ssrcs;
  } cases[] = {
      {"", {}, {}},
      {"VRTC-RSFec/Enabled/", {21, 22}, {}},
      {"VRTC-RQFec/Enabled/", {}, {31, 32}},
      {"VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/", {21, 22}, {31, 32}},
      {"VRTC-RSFec/Disabled/", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trials);
    // Trials are read when the stream is built, so they are replaced before Create in each case.
    vrtc::ReplaceFieldTrials(c.trials);
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto stream = Create(MakeStreamParams(2, true, true, true), MakeCodec("VP8"));
    EXPECT_EQ(c.rs_ssrcs, stream->config().rtp.RSfec.ssrcs);
    EXPECT_EQ(c.rq_ssrcs, stream->config().rtp.rqfec.ssrcs);
    if (!c.rs_ssrcs.empty()) {
      EXPECT_EQ(std::vector<uint32_t>({1, 2}), stream->config().rtp.RSfec.protected_media_ssrcs);
      // The log names the first RS pair: SSRC 21 protecting primary 1.
      EXPECT_TRUE(log.Contains("[RSFEC] add RSFec ssrc:21 Protected:1"));
    }
    if (!c.rq_ssrcs.empty()) {
      EXPECT_EQ(std::vector<uint32_t>({1, 2}), stream->config().rtp.rqfec.protected_media_ssrcs);
      // The log names the second RQ pair: SSRC 32 protecting primary 2.
      EXPECT_TRUE(log.Contains("[rqfec] add rqFec ssrc:32 Protected:2"));
    }
  }
}

// A configured 1500-byte packet size is capped to 1200, while 1000 further down is kept; the RTX
// SSRCs 11 to 13 and payload type 97 come from the params and codec built above.
TEST_F(VrtcVideoSendStreamTest, CreationSetsSsrcsRtxAndCapsPacketSize) {
  auto stream = Create(MakeStreamParams(3), MakeCodec("VP8"), -1, true, 1500);
  EXPECT_EQ(1200u, stream->config().rtp.max_packet_size);
  EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), stream->config().rtp.ssrcs);
  EXPECT_EQ(std::vector<uint32_t>({11, 12, 13}), stream->config().rtp.rtx.ssrcs);
  EXPECT_EQ(97, stream->config().rtp.rtx.payload_type);
  EXPECT_EQ(1000, stream->config().rtp.nack.rtp_history_ms);
  // One call stream is created at construction because codec settings were given, with three SSRCs
  // and three encoder streams.
  ASSERT_EQ(1, call_.send_streams_created);
  EXPECT_EQ(3u, last()->config.rtp.ssrcs.size());
  EXPECT_EQ(3u, last()->encoder_config.number_of_streams);
  EXPECT_EQ(3u, stream->rtp_parameters().encodings.size());
  EXPECT_EQ(1u, *stream->rtp_parameters().encodings[0].ssrc);
  // A smaller configured size stays.
  auto small = Create(MakeStreamParams(1), MakeCodec("VP8"), -1, true, 1000);
  EXPECT_EQ(1000u, small->config().rtp.max_packet_size);
}

// Without codec settings there is no call stream; the first send codec given through
// SetSendParameters creates it.
TEST_F(VrtcVideoSendStreamTest, NoCallStreamUntilCodecSettings) {
  auto stream = Create(MakeStreamParams(1), absl::nullopt);
  EXPECT_EQ(0, call_.send_streams_created);
  EXPECT_EQ(nullptr, stream->call_stream());
  stream->SetSend(true);  // nothing to start, and no crash
  SendParameterChanges changes;
  changes.send_codec = MakeCodec("VP8");
  stream->SetSendParameters(changes);
  EXPECT_EQ(1, call_.send_streams_created);
}

// With VP9 and three SSRCs the call stream gets one encoder stream on SSRC 1 with RTX 11, and
// starting to send reports a single active layer.
TEST_F(VrtcVideoSendStreamTest, Vp9SendsOneStreamOnTheFirstSsrcAndRtx) {
  auto stream = Create(MakeStreamParams(3), MakeCodec("VP9"));
  EXPECT_EQ(1u, last()->encoder_config.number_of_streams);
  EXPECT_EQ(std::vector<uint32_t>({1}), last()->config.rtp.ssrcs);
  EXPECT_EQ(std::vector<uint32_t>({11}), last()->config.rtp.rtx.ssrcs);
  // The holder's own configuration keeps every SSRC for later codecs.
  EXPECT_EQ(3u, stream->config().rtp.ssrcs.size());
  stream->SetSend(true);
  ASSERT_FALSE(last()->active_layer_updates.empty());
  EXPECT_EQ(std::vector<bool>({true}), last()->active_layer_updates.back());
}

// H264 with two SSRCs gives two encoder streams unless the simulcast trial is disabled, which
// gives one.
TEST_F(VrtcVideoSendStreamTest, H264SimulcastOnlyWhenTrialNotDisabled) {
  auto simulcast = Create(MakeStreamParams(2), MakeCodec("H264"));
  EXPECT_EQ(2u, last()->encoder_config.number_of_streams);
  vrtc::ReplaceFieldTrials("VRTC-H264Simulcast/Disabled/");
  auto single = Create(MakeStreamParams(2), MakeCodec("H264"));
  EXPECT_EQ(1u, last()->encoder_config.number_of_streams);
}

// An RTX payload type of -1 drops the RTX SSRCs from both the holder's config and the call
// stream's, with a warning.
TEST_F(VrtcVideoSendStreamTest, RtxWithoutPayloadTypeIsDropped) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto stream = Create(MakeStreamParams(2), MakeCodec("VP8", -1));
  EXPECT_TRUE(stream->config().rtp.rtx.ssrcs.empty());
  EXPECT_TRUE(last()->config.rtp.rtx.ssrcs.empty());
  EXPECT_TRUE(log.Contains("RTX SSRCs configured but there's no configured RTX payload type. Ignoring."));
}

// Switching to screencast changes the content type by a new call stream (second created, first
// destroyed) rather than a reconfiguration.
TEST_F(VrtcVideoSendStreamTest, ScreencastToggleRecreatesOnceWithoutReconfiguring) {
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  ASSERT_EQ(1, call_.send_streams_created);
  VideoOptions screen;
  screen.is_screencast = true;
  stream->SetVideoSend(&screen, nullptr);
  EXPECT_EQ(2, call_.send_streams_created);
  EXPECT_EQ(1, call_.send_streams_destroyed);
  EXPECT_EQ(0, last()->reconfigurations);
  EXPECT_EQ(vrtc::VideoEncoderConfig::ContentType::kScreen, last()->encoder_config.content_type);
  // Same options again: nothing.
  stream->SetVideoSend(&screen, nullptr);
  EXPECT_EQ(2, call_.send_streams_created);
  EXPECT_EQ(0, last()->reconfigurations);
  // Another option: reconfigure only.
  VideoOptions denoise;
  denoise.video_noise_reduction = false;
  stream->SetVideoSend(&denoise, nullptr);
  EXPECT_EQ(2, call_.send_streams_created);
  EXPECT_EQ(1, last()->reconfigurations);
}

// The 200 kbps screencast minimum reaches the encoder as 200000 bps, and quality scaling, allowed
// for camera content, is turned off.
TEST_F(VrtcVideoSendStreamTest, ScreencastMinimumBitrateAndQualityScaling) {
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  EXPECT_TRUE(stream->encoder_config().is_quality_scaling_allowed);
  VideoOptions screen;
  screen.is_screencast = true;
  screen.screencast_min_bitrate_kbps = 200;
  stream->SetVideoSend(&screen, nullptr);
  EXPECT_EQ(200000, last()->encoder_config.min_transmit_bitrate_bps);
  EXPECT_FALSE(last()->encoder_config.is_quality_scaling_allowed);
}

// Deactivating the middle of three layers costs one reconfiguration and no new stream; the call
// stream sees true, false, true and the encoder's layer 1 goes inactive.
TEST_F(VrtcVideoSendStreamTest, ActiveFlipReconfiguresAndUpdatesLayersWithoutRecreation) {
  auto stream = Create(MakeStreamParams(3), MakeCodec("VP8"));
  stream->SetSend(true);
  ASSERT_EQ(1, call_.send_streams_created);
  vrtc::RtpParameters parameters = stream->rtp_parameters();
  parameters.encodings[1].active = false;
  EXPECT_TRUE(stream->ApplyRtpParameters(parameters).ok());
  EXPECT_EQ(1, call_.send_streams_created);
  EXPECT_EQ(1, last()->reconfigurations);
  EXPECT_EQ(std::vector<bool>({true, false, true}), last()->active_layer_updates.back());
  EXPECT_FALSE(last()->encoder_config.simulcast_layers[1].active);
}

// Each case uses a fresh two-layer stream; every listed encoding field change costs exactly one
// reconfiguration and no new stream, and unchanged parameters cost none.
TEST_F(VrtcVideoSendStreamTest, RtpParameterChangesThatReconfigure) {
  struct Case {
    const char* name;
    void (*change)(vrtc::RtpParameters*);
    int reconfigurations;
  } cases[] = {
      {"max bitrate", [](vrtc::RtpParameters* p) { p->encodings[0].max_bitrate_bps = 300000; }, 1},
      {"min bitrate", [](vrtc::RtpParameters* p) { p->encodings[1].min_bitrate_bps = 30000; }, 1},
      {"frame rate", [](vrtc::RtpParameters* p) { p->encodings[0].max_framerate = 15; }, 1},
      {"scale", [](vrtc::RtpParameters* p) { p->encodings[0].scale_resolution_down_by = 2.0; }, 1},
      {"temporal",
       [](vrtc::RtpParameters* p) {
         for (vrtc::RtpEncodingParameters& encoding : p->encodings) encoding.num_temporal_layers = 2;
       },
       1},
      {"scale-down-to",
       [](vrtc::RtpParameters* p) { p->encodings[0].requested_resolution = vrtc::Resolution{320, 180}; },
       1},
      {"priority", [](vrtc::RtpParameters* p) { p->encodings[0].bitrate_priority = 2.0; }, 1},
      {"nothing", [](vrtc::RtpParameters*) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Create(MakeStreamParams(2), MakeCodec("VP8"));
    const int created = call_.send_streams_created;
    vrtc::RtpParameters parameters = stream->rtp_parameters();
    c.change(&parameters);
    EXPECT_TRUE(stream->ApplyRtpParameters(parameters).ok());
    EXPECT_EQ(created, call_.send_streams_created);
    EXPECT_EQ(c.reconfigurations, last()->reconfigurations);
  }
}

// Dropping an encoding makes the count differ from the stream's two, so the call fails and the
// stored parameters keep two encodings with no reconfiguration.
TEST_F(VrtcVideoSendStreamTest, InvalidRtpParametersAreRefusedAndKept) {
  auto stream = Create(MakeStreamParams(2), MakeCodec("VP8"));
  vrtc::RtpParameters parameters = stream->rtp_parameters();
  parameters.encodings.pop_back();
  EXPECT_FALSE(stream->ApplyRtpParameters(parameters).ok());
  EXPECT_EQ(2u, stream->rtp_parameters().encodings.size());
  EXPECT_EQ(0, last()->reconfigurations);
}

// Traced cases: encoding max 500000 with SDP max 2000000 gives 500000; encoding max 0 or none
// falls back to 2000000; with no SDP max (-1), 800000 comes from the encoding, the codec parameter
// 1500 kbps gives 1500000, and nothing at all gives -1.
TEST_F(VrtcVideoSendStreamTest, StreamMaximumBitrate) {
  struct Case {
    int sdp_max;
    absl::optional<int> encoding_max;
    const char* codec_max_kbps;
    int expected;
  } cases[] = {
      {2000000, 500000, nullptr, 500000},
      {2000000, 0, nullptr, 2000000},
      {2000000, absl::nullopt, nullptr, 2000000},
      {-1, 800000, nullptr, 800000},
      {-1, absl::nullopt, "1500", 1500000},
      {-1, absl::nullopt, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdp_max);
    CodecSettings codec = MakeCodec("VP8");
    if (c.codec_max_kbps != nullptr) codec.codec.SetParam(kCodecParamMaxBitrate, c.codec_max_kbps);
    // The stream is built without a codec and SetCodec creates the call stream afterwards, so the
    // encoding maximum is already stored when the encoder config is first built.
    auto stream = Create(MakeStreamParams(1), absl::nullopt, c.sdp_max);
    if (c.encoding_max) {
      vrtc::RtpParameters parameters = stream->rtp_parameters();
      parameters.encodings[0].max_bitrate_bps = *c.encoding_max;
      // A maximum of 0 may be refused by the value checks; then the
      // encoding keeps no maximum, which is the same for the stream.
      stream->ApplyRtpParameters(parameters);
    }
    stream->SetCodec(codec);
    EXPECT_EQ(c.expected, last()->encoder_config.max_bitrate_bps);
  }
}

// The simulcast-fallback preference needs four layers, camera content, the global key and CPU
// adaptation together; each case drops exactly one and gets DISABLED.
TEST_F(VrtcVideoSendStreamTest, DegradationPreferenceFallsBackOnlyUnderAllFourConditions) {
  struct Case {
    int layers;
    bool screencast;
    bool fallback_key;
    bool cpu_adaptation;
    vrtc::DegradationPreference expected;
  } cases[] = {
      {4, false, true, true, kDegradationSimulcastFallback},
      {3, false, true, true, vrtc::DegradationPreference::DISABLED},
      {4, true, true, true, vrtc::DegradationPreference::DISABLED},
      {4, false, false, true, vrtc::DegradationPreference::DISABLED},
      {4, false, true, false, vrtc::DegradationPreference::DISABLED},
  };
  for (const Case& c : cases) {
    // Packs the four fields into one traced number, e.g. 4 layers, camera, key off, adaptation on
    // gives 4001.
    SCOPED_TRACE(c.layers * 1000 + c.screencast * 100 + c.fallback_key * 10 + c.cpu_adaptation);
    global_->EnableSimulcastFallback = c.fallback_key;
    auto stream = Create(MakeStreamParams(c.layers), MakeCodec("VP8"), -1, c.cpu_adaptation);
    RecordingSource source;
    VideoOptions options;
    if (c.screencast) options.is_screencast = true;
    stream->SetVideoSend(&options, &source);
    ASSERT_FALSE(last()->source_changes.empty());
    // The call stream's source is the holder itself, which stands between the track source and the
    // encoder.
    EXPECT_EQ(stream.get(), last()->source);
    EXPECT_EQ(c.expected, last()->source_changes.back());
  }
}

// A new degradation preference re-attaches the holder to the call stream once, with the value
// shown, and does not reconfigure the encoder.
TEST_F(VrtcVideoSendStreamTest, DegradationChangeReattachesSourceWithoutReconfiguring) {
  auto stream = Create(MakeStreamParams(2), MakeCodec("VP8"));
  RecordingSource source;
  stream->SetVideoSend(nullptr, &source);
  const size_t attached = last()->source_changes.size();
  vrtc::RtpParameters parameters = stream->rtp_parameters();
  parameters.degradation_preference = vrtc::DegradationPreference::MAINTAIN_RESOLUTION;
  EXPECT_TRUE(stream->ApplyRtpParameters(parameters).ok());
  ASSERT_EQ(attached + 1, last()->source_changes.size());
  EXPECT_EQ(vrtc::DegradationPreference::DISABLED, last()->source_changes.back());
  EXPECT_EQ(0, last()->reconfigurations);
}

// Swapping track sources keeps the holder as the call stream's source; a null source clears it,
// and a recreated call stream gets the holder again.
TEST_F(VrtcVideoSendStreamTest, ReplacingTheSourceDetachesTheOldOne) {
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  RecordingSource first;
  RecordingSource second;
  stream->SetVideoSend(nullptr, &first);
  stream->SetVideoSend(nullptr, &second);
  ASSERT_EQ(3u, last()->source_changes.size());
  EXPECT_EQ(stream.get(), last()->source);
  stream->SetVideoSend(nullptr, nullptr);
  EXPECT_EQ(nullptr, last()->source);
  // The new stream after a recreation gets the source again.
  stream->SetVideoSend(nullptr, &second);
  stream->RecreateVrtcStream();
  EXPECT_EQ(stream.get(), last()->source);
}

// The steps run in order on one stream; reconfigurations are checked only when no new stream was
// made, because last() then points at a new fake stream with its own count.
TEST_F(VrtcVideoSendStreamTest, SendParameterChangesRecreateOrReconfigure) {
  // Each step with the creations and reconfigurations the trigger lists
  // give: recreation on RTCP mode, extmap-allow-mixed, header extensions,
  // MID, codec and conference mode; reconfiguration on the bandwidth.
  struct Step {
    const char* name;
    SendParameterChanges changes;
    int creations;
    int reconfigurations;
  };
  // Value-initialisation zeroes each step's counts, so a step sets only the one it expects.
  std::vector<Step> steps(8);
  steps[0].name = "rtcp mode";
  steps[0].changes.rtcp_mode = vrtc::RtcpMode::kReducedSize;
  steps[0].creations = 1;
  steps[1].name = "bandwidth";
  steps[1].changes.max_bandwidth_bps = 1000000;
  steps[1].reconfigurations = 1;
  steps[2].name = "mid";
  steps[2].changes.mid = "v1";
  steps[2].creations = 1;
  steps[3].name = "extensions";
  steps[3].changes.rtp_header_extensions = std::vector<vrtc::RtpExtension>{
      vrtc::RtpExtension(vrtc::RtpExtension::kMidUri, 4)};
  steps[3].creations = 1;
  steps[4].name = "extmap-allow-mixed";
  steps[4].changes.extmap_allow_mixed = true;
  steps[4].creations = 1;
  steps[5].name = "conference";
  steps[5].changes.conference_mode = true;
  steps[5].creations = 1;
  steps[6].name = "codec and mid";
  steps[6].changes.send_codec = MakeCodec("H264");
  steps[6].changes.mid = "v2";
  steps[6].creations = 1;
  steps[7].name = "nothing";
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int created = call_.send_streams_created;
    const FakeVideoSendStream* before = last();
    const int reconfigured = before->reconfigurations;
    stream->SetSendParameters(step.changes);
    EXPECT_EQ(created + step.creations, call_.send_streams_created);
    if (step.creations == 0) {
      EXPECT_EQ(reconfigured + step.reconfigurations, last()->reconfigurations);
    }
  }
  // Each earlier change persists through the later recreations: RTCP mode, MID, codec, conference
  // mode, extmap-allow-mixed, bandwidth and extensions.
  EXPECT_EQ(vrtc::RtcpMode::kReducedSize, last()->config.rtp.rtcp_mode);
  EXPECT_TRUE(stream->rtp_parameters().rtcp.reduced_size);
  EXPECT_EQ("v2", last()->config.rtp.mid);
  EXPECT_EQ("H264", last()->config.rtp.payload_name);
  EXPECT_TRUE(last()->encoder_config.legacy_conference_mode);
  EXPECT_TRUE(last()->config.rtp.extmap_allow_mixed);
  EXPECT_EQ(1000000, last()->encoder_config.max_bitrate_bps);
  EXPECT_EQ(1u, last()->config.rtp.extensions.size());
}

// A new call stream that is not sending is stopped once at construction; SetSend(true) marks both
// layers active and SetSend(false) stops it again.
TEST_F(VrtcVideoSendStreamTest, SendStateStartsAndStopsTheCallStream) {
  auto stream = Create(MakeStreamParams(2), MakeCodec("VP8"));
  // A new stream that is not sending is stopped at once.
  EXPECT_EQ(1, last()->stops);
  stream->SetSend(true);
  EXPECT_EQ(std::vector<bool>({true, true}), last()->active_layer_updates.back());
  stream->SetSend(false);
  EXPECT_EQ(2, last()->stops);
  // A new stream takes over the send state.
  stream->SetSend(true);
  // The recreated call stream inherits the sending state, so both layers are reported active at
  // once.
  stream->RecreateVrtcStream();
  EXPECT_EQ(std::vector<bool>({true, true}), last()->active_layer_updates.back());
}

// Deactivating one of three layers before any codec is kept; when the codec arrives the new call
// stream gets not_all_layers_active and the holder as its pause-status observer.
TEST_F(VrtcVideoSendStreamTest, NotAllLayersActiveReachesTheCallStream) {
  auto stream = Create(MakeStreamParams(3), absl::nullopt);
  vrtc::RtpParameters parameters = stream->rtp_parameters();
  parameters.encodings[2].active = false;
  ASSERT_TRUE(stream->ApplyRtpParameters(parameters).ok());
  stream->SetCodec(MakeCodec("VP8"));
  EXPECT_TRUE(stream->not_all_layers_active());
  EXPECT_TRUE(last()->extras.not_all_layers_active);
  EXPECT_EQ(stream.get(), last()->extras.pause_status_observer);
}

// Without a source a disabled report does not pause; once a source is attached the earlier
// disabled report pauses it, and an enabled report resumes.
TEST_F(VrtcVideoSendStreamTest, PauseStatus) {
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  EXPECT_FALSE(stream->IsPaused());
  stream->OnPauseStatusChanged(nullptr, false);
  EXPECT_FALSE(stream->IsPaused());  // no source
  RecordingSource source;
  vrtc::VideoPauseStatusObserver* observer = stream->SetVideoSend(nullptr, &source);
  EXPECT_EQ(stream.get(), observer);
  EXPECT_TRUE(observer->IsPaused());
  observer->OnPauseStatusChanged(&source, true);
  EXPECT_FALSE(observer->IsPaused());
}

// The encoder-specific settings are handed to the call stream and the holder's copy is cleared
// afterwards; the AV1X codec gets none.
TEST_F(VrtcVideoSendStreamTest, EncoderSpecificSettingsAreReleasedAfterUse) {
  auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
  EXPECT_NE(nullptr, last()->encoder_config.encoder_specific_settings);
  EXPECT_EQ(nullptr, stream->encoder_config().encoder_specific_settings);
  auto other = Create(MakeStreamParams(1), MakeCodec("AV1X"));
  EXPECT_EQ(nullptr, last()->encoder_config.encoder_specific_settings);
}

// Destroying the holder destroys its call stream, so the fake call's created and destroyed counts
// match and its stream list is empty.
TEST_F(VrtcVideoSendStreamTest, DestructionDestroysTheCallStream) {
  {
    auto stream = Create(MakeStreamParams(1), MakeCodec("VP8"));
    stream->SetVideoSend(nullptr, nullptr);
  }
  EXPECT_EQ(call_.send_streams_created, call_.send_streams_destroyed);
  EXPECT_TRUE(call_.send_streams.empty());
}

}  // namespace
}  // namespace rtcmedia
