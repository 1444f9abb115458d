/*
 * Checks the video channel statistics against a fake call. Cases cover FEC scheme naming, sender
 * sums, ratios and layers, receiver FEC figures, paused-consumer stall figures, log gating by a
 * manual clock, and the codec maps. The fixture owns the fake call, a test configuration, a manual
 * clock starting at 100000 ms and one gate. It registers each holder it creates in sources_, so
 * Fill() reads holders in creation order. Tests change the fake call streams' statistics after
 * creating a holder and before calling Fill.
 */
#include "media/engine/vrtc_video_channel_stats.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/test/fake_video_call.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// The remote SSRC of every receive holder. FecConfig protects it, and the receiver record's ssrc()
// reports it.
constexpr uint32_t kRemoteVideoSsrc = 500;

// VP8 on payload type 96 with RTX on 97.
CodecSettings Vp8() {
  CodecSettings settings;
  settings.codec = VideoCodec(96, "VP8");
  settings.rtx_payload_type = 97;
  return settings;
}

// Pass -1, empty lists or lists of unequal length to build a section that SenderFecScheme treats
// as not in use.
vrtc::RtpConfig::Flexfec Section(int payload_type, std::vector<uint32_t> ssrcs,
                                 std::vector<uint32_t> protected_ssrcs) {
  vrtc::RtpConfig::Flexfec section;
  section.payload_type = payload_type;
  section.ssrcs = std::move(ssrcs);
  section.protected_media_ssrcs = std::move(protected_ssrcs);
  return section;
}

// A FEC SSRC of 0 leaves the protected list empty. FecConfig(-1, 0) is how tests give a holder no
// FEC stream; FecConfig(111, 600) gives it an RQ FEC stream.
vrtc::FlexfecReceiveStream::Config FecConfig(int payload_type, uint32_t fec_ssrc) {
  vrtc::FlexfecReceiveStream::Config config;
  config.payload_type = payload_type;
  config.remote_ssrc = fec_ssrc;
  if (fec_ssrc != 0) config.protected_media_ssrcs = {kRemoteVideoSsrc};
  return config;
}

class VideoChannelStatsTest : public ::testing::Test {
 protected:
  // A configuration of the test's own, so EnableVideoRqfec can be toggled without touching the
  // process-wide one.
  VideoChannelStatsTest() : global_(VexoGlobalConfig::CreateForTesting()) {
    sources_.global_config = global_.get();
    sources_.clock = &clock_;
  }

  // Two simulcast SSRCs, 1 and 2. Without codec settings,
  // SenderWithoutCallStreamHasOnlyHolderFields expects a record with holder fields only.
  VrtcVideoSendStream* AddSendStream(bool with_codec = true) {
    StreamParams params;
    params.add_ssrc(1);
    params.add_ssrc(2);
    params.ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, {1, 2}));
    send_.push_back(std::make_unique<VrtcVideoSendStream>(
        &call_, params, vrtc::VideoSendStream::Config(nullptr), VideoOptions(), true, -1,
        with_codec ? absl::optional<CodecSettings>(Vp8()) : absl::nullopt, absl::nullopt,
        VideoSendParameters(), global_.get()));
    sources_.send_streams.push_back(send_.back().get());
    return send_.back().get();
  }

  // The given config is the RQ FEC one; the two configs before it are built from FecConfig(-1, 0).
  VrtcVideoReceiveStream* AddReceiveStream(const vrtc::FlexfecReceiveStream::Config& rqfec) {
    StreamParams params;
    params.add_ssrc(kRemoteVideoSsrc);
    vrtc::VideoReceiveStream::Config config(nullptr);
    config.rtp.remote_ssrc = kRemoteVideoSsrc;
    receive_.push_back(std::make_unique<VrtcVideoReceiveStream>(
        &call_, params, std::move(config), nullptr, false, std::vector<CodecSettings>{Vp8()},
        FecConfig(-1, 0), FecConfig(-1, 0), rqfec));
    sources_.receive_streams.push_back(receive_.back().get());
    return receive_.back().get();
  }

  // All fills share gate_, so whether a fill logs depends on how far clock_ moved since the last
  // logging fill.
  VideoMediaInfo Fill() {
    VideoMediaInfo info;
    EXPECT_TRUE(FillVideoMediaInfo(sources_, &call_, &gate_, &info));
    return info;
  }

  FakeVideoCall call_;
  std::unique_ptr<VexoGlobalConfig> global_;
  rtc::ManualMonotonicClock clock_{100000};
  VideoStatsLogGate gate_;
  VideoChannelStatsSources sources_;
  std::vector<std::unique_ptr<VrtcVideoSendStream>> send_;
  std::vector<std::unique_ptr<VrtcVideoReceiveStream>> receive_;
};

// Each case builds complete sections for the flagged schemes and checks which name wins, with and
// without the RQ FEC preference.
TEST(SenderFecSchemeTest, NamesTheSectionInUse) {
  struct Case {
    bool rsfec;
    bool rqfec;
    bool flexfec;
    bool prefer_rqfec;
    const char* expected;
  } cases[] = {
      {true, true, false, true, "rqfec"},   {true, true, false, false, "rsfec"},
      {false, true, false, false, "rqfec"}, {true, false, true, true, "rsfec"},
      {false, false, true, false, "flexfec"}, {false, false, false, true, "nofec"},
  };
  for (const Case& c : cases) {
    vrtc::RtpConfig rtp;
    // Two RS FEC SSRCs protecting media SSRCs 1 and 2, one to one.
    if (c.rsfec) rtp.RSfec = Section(110, {21, 22}, {1, 2});
    if (c.rqfec) rtp.rqfec = Section(111, {31}, {1});
    if (c.flexfec) rtp.flexfec = Section(112, {41}, {1});
    EXPECT_EQ(c.expected, SenderFecScheme(rtp, c.prefer_rqfec))
        << c.rsfec << c.rqfec << c.flexfec << c.prefer_rqfec;
  }
  // A section is in use only when complete and paired one to one.
  vrtc::RtpConfig rtp;
  // Three incomplete sections: no payload type, no SSRCs, and two FEC SSRCs against one protected
  // SSRC.
  rtp.RSfec = Section(-1, {21}, {1});
  EXPECT_EQ("nofec", SenderFecScheme(rtp, false));
  rtp.RSfec = Section(110, {}, {});
  EXPECT_EQ("nofec", SenderFecScheme(rtp, false));
  rtp.RSfec = Section(110, {21, 22}, {1});
  EXPECT_EQ("nofec", SenderFecScheme(rtp, false));
}

TEST_F(VideoChannelStatsTest, SenderSchemeFollowsTheRqfecSetting) {
  // The trials are enabled only while the holder is built, so its configuration carries both RS
  // and RQ sections; they are then cleared so later tests don't see them.
  vrtc::ReplaceFieldTrials("VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/");
  StreamParams params;
  params.add_ssrc(1);
  params.AddFecRsSsrc(1, 21);
  params.AddFecRqSsrc(1, 31);
  CodecSettings codec = Vp8();
  codec.rsfec_payload_type = 110;
  codec.rqfec_payload_type = 111;
  VrtcVideoSendStream stream(&call_, params, vrtc::VideoSendStream::Config(nullptr), VideoOptions(),
                             true, -1, codec, absl::nullopt, VideoSendParameters(), global_.get());
  vrtc::ReplaceFieldTrials("");
  sources_.send_streams = {&stream};
  global_->EnableVideoRqfec.store(true);
  EXPECT_EQ("rqfec", Fill().senders[0].fec_type);
  global_->EnableVideoRqfec.store(false);
  EXPECT_EQ("rsfec", Fill().senders[0].fec_type);
}

// Traced: key frames 2 + 1 = 3 and NACKs 5 + 1 = 6. FEC ratio 200000 / 800000 = 0.25 and RTX ratio
// 40000 / 800000 = 0.05. fraction_lost 64 / 256 = 0.25 and loss_avg 0.5 / 2 = 0.25. Only SSRC 1
// has a size, so there is one layer. The bandwidth record's transmit rate is 700000 + 100000.
TEST_F(VideoChannelStatsTest, SenderFieldsRatiosAndLayers) {
  VrtcVideoSendStream* stream = AddSendStream();
  vrtc::VideoSendStream::Stats& stats = call_.send_streams.back()->stats;
  stats.input_frame_rate = 30;
  stats.encode_frame_rate = 29;
  stats.media_bitrate_bps = 900000;
  stats.media_payload_bitrate_bps = 800000;
  stats.fec_bitrate_bps = 200000;
  stats.rtx_bitrate_bps = 40000;
  stats.set_encoder_bitrate_bps = 850000;
  stats.cpu_limited_resolution = true;
  stats.bw_limited_resolution = true;
  stats.number_of_cpu_adapt_changes = 3;
  stats.substreams[1].width = 640;
  stats.substreams[1].height = 360;
  stats.substreams[1].key_frames = 2;
  stats.substreams[1].total_bitrate_bps = 700000;
  stats.substreams[1].notified_bitrate_2_bps = 600000;  // media
  stats.substreams[1].notified_bitrate_3_bps = 60000;   // FEC
  stats.substreams[1].last_fraction_lost = 64;
  stats.substreams[1].loss_sum = 0.5f;
  stats.substreams[1].loss_count = 2;
  stats.substreams[1].nack_packets = 5;
  stats.substreams[2].width = 0;
  stats.substreams[2].height = 0;
  stats.substreams[2].key_frames = 1;
  stats.substreams[2].total_bitrate_bps = 100000;
  stats.substreams[2].nack_packets = 1;
  call_.call_stats.rtt_ms = 42;

  VideoMediaInfo info = Fill();
  ASSERT_EQ(1u, info.senders.size());
  const VideoSendStreamInfo& sender = info.senders[0];
  EXPECT_EQ(std::vector<uint32_t>({1, 2}), sender.local_ssrcs);
  EXPECT_EQ("VP8", sender.codec_name);
  EXPECT_EQ(96, sender.codec_payload_type);
  EXPECT_EQ("nofec", sender.fec_type);
  EXPECT_EQ(3, sender.adapt_reason);
  EXPECT_EQ(3, sender.adapt_changes);
  EXPECT_EQ(30, sender.framerate_input);
  // Reading the statistics also recorded the input rate on the holder.
  EXPECT_EQ(30, stream->last_input_frame_rate());
  EXPECT_DOUBLE_EQ(0.25, sender.fec_redundancy_ratio);
  EXPECT_DOUBLE_EQ(0.05, sender.rtx_redundancy_ratio);
  EXPECT_EQ(800000u, sender.source_bitrate_bps);
  EXPECT_EQ(3u, sender.key_frames_encoded);
  EXPECT_EQ(6u, sender.nacks_rcvd);
  EXPECT_EQ(640u, sender.send_frame_width);
  EXPECT_FLOAT_EQ(0.25f, sender.fraction_lost);
  ASSERT_EQ(1u, sender.substreams.size());
  EXPECT_EQ(1u, sender.substreams[0].ssrc);
  EXPECT_EQ(360u, sender.substreams[0].height);
  EXPECT_FLOAT_EQ(0.25f, sender.substreams[0].loss_avg);
  // The layer's FEC rate is the one its RTP sender reported.
  EXPECT_EQ(60000u, sender.substreams[0].fec_bitrate_bps);
  EXPECT_EQ(700000u, sender.substreams[0].total_sent_bitrate_bps);
  EXPECT_EQ(42, sender.rtt_ms);

  BandwidthEstimationInfo bwe;
  FillVideoBitrateInfo(sources_.send_streams, &bwe);
  EXPECT_EQ(800000, bwe.transmit_bitrate);
  EXPECT_EQ(850000, bwe.target_enc_bitrate);
  EXPECT_EQ(900000, bwe.actual_enc_bitrate);
}

// With RTX every retransmission leaves on the RTX SSRC and is counted there;
// without it, on the media SSRC. Either way the sender's sums hold it once;
// FlexFEC's own counters stay out, and only media substreams add report
// blocks.
TEST_F(VideoChannelStatsTest, RetransmissionsCountOnTheSubstreamThatCarriedThem) {
  AddSendStream();
  vrtc::VideoSendStream::Stats& stats = call_.send_streams.back()->stats;
  auto retransmitted = [&](uint32_t ssrc, uint32_t packets) {
    vrtc::StreamDataCounters& counters = stats.substreams[ssrc].rtp_stats;
    counters.retransmitted.packets = packets;
    counters.retransmitted.payload_bytes = packets * 1000;
    return &stats.substreams[ssrc];
  };
  retransmitted(1, 2)->report_block_data.emplace();
  vrtc::VideoSendStream::StreamStats* rtx = retransmitted(3, 7);
  rtx->is_rtx = true;
  rtx->report_block_data.emplace();
  retransmitted(4, 100)->is_flexfec = true;

  const VideoSendStreamInfo sender = Fill().senders[0];
  EXPECT_EQ(9, sender.retransmitted_packets_sent);
  EXPECT_EQ(9000, sender.retransmitted_bytes_sent);
  EXPECT_EQ(1u, sender.report_block_datas.size());
}

// No payload rate gives zero ratios. An RTT of -1 leaves the sender's RTT at its default 0.
TEST_F(VideoChannelStatsTest, SenderRatiosAreZeroWithoutMediaPayload) {
  AddSendStream();
  vrtc::VideoSendStream::Stats& stats = call_.send_streams.back()->stats;
  stats.media_payload_bitrate_bps = 0;
  stats.fec_bitrate_bps = 200000;
  stats.rtx_bitrate_bps = 40000;
  call_.call_stats.rtt_ms = -1;
  VideoMediaInfo info = Fill();
  EXPECT_EQ(0.0, info.senders[0].fec_redundancy_ratio);
  EXPECT_EQ(0.0, info.senders[0].rtx_redundancy_ratio);
  EXPECT_EQ(0, info.senders[0].rtt_ms);
}

TEST_F(VideoChannelStatsTest, SenderWithoutCallStreamHasOnlyHolderFields) {
  AddSendStream(/*with_codec=*/false);
  VideoMediaInfo info = Fill();
  ASSERT_EQ(1u, info.senders.size());
  EXPECT_EQ(2u, info.senders[0].local_ssrcs.size());
  EXPECT_TRUE(info.senders[0].codec_name.empty());
  EXPECT_EQ(0u, info.senders[0].frames_encoded);
  BandwidthEstimationInfo bwe;
  FillVideoBitrateInfo(sources_.send_streams, &bwe);
  EXPECT_EQ(0, bwe.transmit_bitrate);
}

// Traced: the FEC stream's 50000 bps replace the 999 and lift the total from 525000 to 575000.
// Packets are 40 + 9 = 49, and the ratios are 50000 and 25000 over 500000 media bps. Frames
// received are 1 + 9 = 10.
TEST_F(VideoChannelStatsTest, ReceiverWithRqfecReportsItsBitrateAsFec) {
  VrtcVideoReceiveStream* stream = AddReceiveStream(FecConfig(111, 600));
  ASSERT_NE(nullptr, stream->rqfec_stream());
  call_.fec_streams.back()->bitrate_bps = 50000;
  call_.fec_streams.back()->packets_received = 40;
  vrtc::VideoReceiveStream::Stats& stats = call_.receive_streams.back()->stats;
  stats.media_bitrate_bps = 500000;
  stats.rtx_bitrate_bps = 25000;
  stats.fec_bitrate_bps = 999;  // replaced by what the FEC stream measured
  stats.total_bitrate_bps = 525000;
  stats.remote = 77;
  stats.current_payload_type = 96;
  stats.key_frames = 1;
  stats.delta_frames = 9;
  stats.packets_received = 412;
  stats.total_bytes_received = 380000;
  stats.header_and_padding_bytes_received = 4944;
  stats.ulpfec_packets_received = 9;  // inside RED on the media SSRC

  VideoMediaInfo info = Fill();
  ASSERT_EQ(1u, info.receivers.size());
  const VideoReceiveStreamInfo& receiver = info.receivers[0];
  // The receive statistics were read with the log_and_reset argument set.
  EXPECT_TRUE(call_.receive_streams.back()->last_stats_flag);
  EXPECT_EQ(kRemoteVideoSsrc, receiver.ssrc());
  EXPECT_EQ("rqfec", receiver.fec_type);
  EXPECT_EQ(50000u, receiver.fec_bitrate_bps);
  // The FEC stream's packets and the ULPFEC packets of the media SSRC.
  EXPECT_EQ(49u, receiver.fec_packets_received);
  EXPECT_EQ(575000u, receiver.total_bitrate_bps);
  EXPECT_FLOAT_EQ(0.1f, receiver.fec_redundancy_ratio);
  EXPECT_FLOAT_EQ(0.05f, receiver.rtx_redundancy_ratio);
  EXPECT_EQ(77u, receiver.remote_peer_id);
  EXPECT_EQ(96, receiver.codec_payload_type);
  EXPECT_EQ(10u, receiver.frames_received);
  EXPECT_EQ(412, receiver.packets_rcvd);
  EXPECT_EQ(380000, receiver.payload_bytes_rcvd);
  EXPECT_EQ(4944, receiver.header_and_padding_bytes_rcvd);
}

// With no media bitrate the ratios are not recomputed, so the stream's own 0.3 and 0.2 remain.
TEST_F(VideoChannelStatsTest, ReceiverWithoutMediaKeepsTheStreamsRedundancy) {
  AddReceiveStream(FecConfig(-1, 0));
  vrtc::VideoReceiveStream::Stats& stats = call_.receive_streams.back()->stats;
  stats.media_bitrate_bps = 0;
  stats.fec_red_ratio = 0.3f;
  stats.rtx_red_ratio = 0.2f;
  stats.ulpfec_packets_received = 6;
  VideoMediaInfo info = Fill();
  EXPECT_EQ("nofec", info.receivers[0].fec_type);
  EXPECT_EQ(0u, info.receivers[0].fec_bitrate_bps);
  // No FEC stream: only the ULPFEC that came inside RED.
  EXPECT_EQ(6u, info.receivers[0].fec_packets_received);
  EXPECT_FLOAT_EQ(0.3f, info.receivers[0].fec_redundancy_ratio);
  EXPECT_FLOAT_EQ(0.2f, info.receivers[0].rtx_redundancy_ratio);
}

// Resumed: 500 of 10000 ms gives 5% and 800 of 8000 ms gives 10%. Paused: the stall figures and
// ratios are 0 while the render durations and threshold are still copied, and the [Stat] line says
// so.
TEST_F(VideoChannelStatsTest, PausedConsumerReportsNoBlocking) {
  VrtcVideoReceiveStream* stream = AddReceiveStream(FecConfig(-1, 0));
  vrtc::VideoReceiveStream::Stats& stats = call_.receive_streams.back()->stats;
  stats.render_duration_ms = 10000;
  stats.block_duration_ms = 500;
  stats.render_duration_ex_ms = 8000;
  stats.block_duration_ex_ms = 800;
  stats.block_threshold_ms = 200;
  stats.block_revised_ms = 300;

  VideoReceiveStreamInfo resumed = Fill().receivers[0];
  EXPECT_FALSE(resumed.consumer_paused);
  EXPECT_EQ(500u, resumed.block_render_duration_ms);
  EXPECT_FLOAT_EQ(5.0f, resumed.block_ratio);
  EXPECT_FLOAT_EQ(10.0f, resumed.block_ratio_ex);
  EXPECT_EQ(300u, resumed.block_revised_ms);

  stream->set_consumer_paused(true);
  test::ScopedLogCapture log(rtc::LS_INFO);
  VideoReceiveStreamInfo paused = Fill().receivers[0];
  EXPECT_TRUE(paused.consumer_paused);
  EXPECT_EQ(0u, paused.block_render_duration_ms);
  EXPECT_EQ(0u, paused.block_duration_ex_ms);
  EXPECT_EQ(0u, paused.block_revised_ms);
  EXPECT_EQ(0.0f, paused.block_ratio);
  EXPECT_EQ(0.0f, paused.block_ratio_ex);
  EXPECT_EQ(10000u, paused.render_duration_ms);
  EXPECT_EQ(8000u, paused.render_duration_ex_ms);
  EXPECT_EQ(200u, paused.block_ex_threshold);
  EXPECT_TRUE(log.Contains("[Stat] Video BlockRatio:0 BlockCount:0 BlockDuration:0 RDEx:8000 "
                           "Consumer Pause SSRC:500"));
}

// A render duration of 0 gives a ratio of 0, not a division by zero.
TEST_F(VideoChannelStatsTest, ZeroRenderDurationGivesZeroRatio) {
  AddReceiveStream(FecConfig(-1, 0));
  call_.receive_streams.back()->stats.block_duration_ms = 100;
  EXPECT_EQ(0.0f, Fill().receivers[0].block_ratio);
}

// The gate logs the first fill at 100000 ms. The fill 5000 ms later stays quiet, and the one 11000
// ms after the first logs, since 11000 > 10000. All three periodic lines follow the same gate.
TEST_F(VideoChannelStatsTest, PeriodicLinesAtMostOncePerTenSeconds) {
  AddSendStream();
  AddReceiveStream(FecConfig(-1, 0));
  call_.send_streams.back()->stats.substreams[1].width = 320;
  call_.send_streams.back()->stats.substreams[1].height = 180;
  call_.send_streams.back()->stats.substreams[1].loss_sum = 1.0f;
  call_.send_streams.back()->stats.substreams[1].loss_count = 4;
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  auto count = [&log] {
    return std::vector<size_t>{log.Count("VideoSendStream stats:"), log.Count("VideoReceiveStream stats:"),
                               log.Count("[QOE] Video Recv PeerId:")};
  };
  VideoMediaInfo first = Fill();  // t = 0: logs
  EXPECT_EQ(std::vector<size_t>({1, 1, 1}), count());
  clock_.AdvanceMs(5000);
  VideoMediaInfo second = Fill();  // 5 s: quiet
  EXPECT_EQ(std::vector<size_t>({1, 1, 1}), count());
  clock_.AdvanceMs(6000);
  Fill();  // 11 s after the first: logs again
  EXPECT_EQ(std::vector<size_t>({2, 2, 2}), count());
  // Logging took the averages from its own copy: the records still have them.
  EXPECT_FLOAT_EQ(0.25f, first.senders[0].substreams[0].loss_avg);
  EXPECT_FLOAT_EQ(0.25f, second.senders[0].substreams[0].loss_avg);
}

// Codecs are keyed by payload type, and each fill starts from an empty record.
TEST_F(VideoChannelStatsTest, CodecsByPayloadType) {
  sources_.send_codecs = {VideoCodec(96, "VP8"), VideoCodec(98, "H264")};
  sources_.receive_codecs = {VideoCodec(100, "VP9")};
  VideoMediaInfo info = Fill();
  ASSERT_EQ(2u, info.send_codecs.size());
  EXPECT_EQ("H264", info.send_codecs[98].name);
  ASSERT_EQ(1u, info.receive_codecs.size());
  EXPECT_EQ("VP9", info.receive_codecs[100].name);
  // Filling again starts from an empty record.
  sources_.send_codecs.clear();
  EXPECT_TRUE(Fill().send_codecs.empty());
}

}  // namespace
}  // namespace rtcmedia
