// The stream records' texts as the log vocabulary has them, their defaults,
// and the few operations they carry. Expected texts are written out from the
// records' text rules, FEC braces and missing separators included.
#include <string>
#include <vector>

#include "call/audio_receive_stream.h"
#include "call/audio_send_stream.h"
#include "call/rtp_config.h"
#include "call/sample_counter.h"
#include "call/video_receive_stream.h"
#include "call/video_send_stream.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// The default RtpConfig text is also embedded in the VideoSendStream config expectation, so a
// change to RtpConfig's text must update both.
const char kDefaultRtpConfigText[] =
    "{ssrcs: [], rtcp_mode: RtcpMode::kCompound, max_packet_size: 1460, extmap-allow-mixed: "
    "false, extensions: [], lntf: {enabled: false}, nack: {rtp_history_ms: 0}, ulpfec: "
    "{ulpfec_payload_type: -1, red_payload_type: -1, red_rtx_payload_type: -1}, payload_name: , "
    "payload_type: -1, raw_payload: false, Flexfec: {payload_type: -1, ssrc: []}, "
    "protected_media_ssrcs: []}, RSfec: {payload_type: -1, ssrc: []}, protected_media_ssrcs: []}, "
    "rqfec: {payload_type: -1, ssrc: []}, protected_media_ssrcs: []}, rtx: {ssrcs: [], "
    "payload_type: -1}, c_name:  rids:{ }}";

TEST(RtpConfigTest, DefaultText) { EXPECT_EQ(kDefaultRtpConfigText, RtpConfig().ToString()); }

// Each field gets a non-default value, so every one appears in the text; lists are joined with ",
// " and extensions print as {uri, id}.
TEST(RtpConfigTest, FilledText) {
  RtpConfig config;
  config.ssrcs = {1, 2};
  config.rids = {"h", "l"};
  config.rtcp_mode = RtcpMode::kOff;
  config.extmap_allow_mixed = true;
  config.extensions = {RtpExtension("urn:ietf:params:rtp-hdrext:toffset", 2)};
  config.payload_name = "VP8";
  config.payload_type = 96;
  config.lntf.enabled = true;
  config.nack.rtp_history_ms = 1000;
  // The brace list fills ulpfec_payload_type, red_payload_type and red_rtx_payload_type in that
  // order, as the expected 102, 100, 101 show.
  config.ulpfec = {102, 100, 101};
  config.RSfec.payload_type = 120;
  config.RSfec.ssrcs = {5};
  config.RSfec.protected_media_ssrcs = {1};
  config.rtx.ssrcs = {11, 12};
  config.rtx.payload_type = 97;
  config.c_name = "cn";
  EXPECT_EQ(
      "{ssrcs: [1, 2], rtcp_mode: RtcpMode::kReducedSize, max_packet_size: 1460, "
      "extmap-allow-mixed: true, extensions: [{uri: urn:ietf:params:rtp-hdrext:toffset, id: 2}], "
      "lntf: {enabled: true}, nack: {rtp_history_ms: 1000}, ulpfec: {ulpfec_payload_type: 102, "
      "red_payload_type: 100, red_rtx_payload_type: 101}, payload_name: VP8, payload_type: 96, "
      "raw_payload: false, Flexfec: {payload_type: -1, ssrc: []}, protected_media_ssrcs: []}, "
      "RSfec: {payload_type: 120, ssrc: [5]}, protected_media_ssrcs: [1]}, rqfec: {payload_type: "
      "-1, ssrc: []}, protected_media_ssrcs: []}, rtx: {ssrcs: [11, 12], payload_type: 97}, "
      "c_name: cn rids:{h, l }}",
      config.ToString());
}

TEST(RtpConfigTest, LongTextIsCutAtTheBuffer) {
  RtpConfig config;
  // 1000 ten-digit SSRCs produce far more text than the buffer holds.
  for (uint32_t i = 0; i < 1000; ++i) config.ssrcs.push_back(1000000000u + i);
  const std::string text = config.ToString();
  // The result is one character shorter than kTextCapacity, and the next check shows that the cut
  // keeps the start of the text.
  EXPECT_EQ(RtpConfig::kTextCapacity - 1, text.size());
  EXPECT_EQ(0u, text.find("{ssrcs: [1000000000, 1000000001"));
}

TEST(RtpConfigTest, FecCompleteness) {
  struct Case {
    int payload_type;
    std::vector<uint32_t> ssrcs;
    std::vector<uint32_t> protected_ssrcs;
    bool complete;
  };
  // Per the cases, the configuration counts as complete only with a payload type other than -1,
  // exactly one FEC SSRC and at least one protected SSRC.
  for (const Case& c : {Case{120, {5}, {}, false}, Case{120, {5}, {7}, true},
                        Case{-1, {5}, {7}, false}, Case{120, {}, {}, false},
                        Case{120, {5, 6}, {7}, false}}) {
    RtpConfig::Flexfec fec;
    fec.payload_type = c.payload_type;
    fec.ssrcs = c.ssrcs;
    fec.protected_media_ssrcs = c.protected_ssrcs;
    EXPECT_EQ(c.complete, fec.IsCompleteAndEnabled());
  }
  EXPECT_EQ("{rtp_history_ms: 250}", NackConfig{250}.ToString());
  UlpfecConfig a, b;
  // Two default UlpfecConfigs compare equal; changing only red_rtx_payload_type makes them differ,
  // so equality includes that field.
  EXPECT_EQ(a, b);
  b.red_rtx_payload_type = 99;
  EXPECT_NE(a, b);
}

TEST(AudioSendStreamConfigTest, Texts) {
  AudioSendStream::Config config(nullptr);
  // A null transport prints as "null" and an unset send_codec_spec as "<unset>".
  EXPECT_EQ(
      "{rtp: {ssrc: 0, rtx: 0, extmap-allow-mixed: false, extensions: [], c_name: }, "
      "rtcp_report_interval_ms: 1000, send_transport: null, media_transport_config: "
      "{media_transport: null}, min_bitrate_bps: -1, max_bitrate_bps: -1, send_codec_spec: "
      "<unset>}",
      config.ToString());
  // rsfec_ssrc defaults to 0 and bitrate_priority to 1.0.
  EXPECT_EQ(0u, config.rsfec_ssrc);
  EXPECT_EQ(1.0, config.bitrate_priority);

  config.rtp.ssrc = 1234;
  config.rtp.rtx_ssrc = 5678;
  config.rtp.c_name = "me";
  config.rsfec_ssrc = 99;  // not printed
  const SdpAudioFormat opus("opus", 48000, 2);
  // Once a codec spec is set, its fields replace "<unset>", with the format's own ToString text
  // embedded.
  config.send_codec_spec = AudioSendStream::Config::SendCodecSpec(111, opus);
  config.send_codec_spec->nack_enabled = true;
  config.send_codec_spec->cng_payload_type = 105;
  EXPECT_EQ("{rtp: {ssrc: 1234, rtx: 5678, extmap-allow-mixed: false, extensions: [], c_name: "
            "me}, rtcp_report_interval_ms: 1000, send_transport: null, media_transport_config: "
            "{media_transport: null}, min_bitrate_bps: -1, max_bitrate_bps: -1, send_codec_spec: "
            "{nack_enabled: true, transport_cc_enabled: false, cng_payload_type: 105, "
            "payload_type: 111, format: " +
                opus.ToString() + "}}",
            config.ToString());
}

TEST(AudioSendStreamConfigTest, LongTextIsCutAtTheBuffer) {
  AudioSendStream::Config config(nullptr);
  // A 3000-character c_name pushes the text past the buffer, and the text is cut after the leading
  // fields.
  config.rtp.c_name = std::string(3000, 'c');
  const std::string text = config.ToString();
  EXPECT_EQ(AudioSendStream::Config::kTextCapacity - 1, text.size());
  EXPECT_EQ(0u, text.find("{rtp: {ssrc: 0, rtx: 0, extmap-allow-mixed: false, extensions: [], "
                          "c_name: cccc"));
}

TEST(AudioSendStreamConfigTest, SendCodecSpecEquality) {
  using Spec = AudioSendStream::Config::SendCodecSpec;
  const Spec base(111, SdpAudioFormat("opus", 48000, 2));
  Spec cn = base;
  cn.cng_payload_type = 13;
  // Inequality is checked in both argument orders, so the comparison of the optional cng payload
  // type must agree either way round.
  EXPECT_NE(base, cn);
  EXPECT_NE(cn, base);
  Spec same_cn = cn;
  EXPECT_EQ(cn, same_cn);
  Spec target = base;
  target.target_bitrate_bps = 32000;
  // A change to only the target bitrate, or only a format parameter, must also break equality.
  EXPECT_NE(base, target);
  Spec format = base;
  format.format.parameters["stereo"] = "1";
  EXPECT_NE(base, format);
  // An unset cng_payload_type prints as "<unset>".
  EXPECT_EQ("{nack_enabled: false, transport_cc_enabled: false, cng_payload_type: <unset>, "
            "payload_type: 111, format: " + base.format.ToString() + "}",
            base.ToString());
}

TEST(AudioStatsTest, Defaults) {
  AudioReceiveStream::Stats receive;
  // Unknown values start at -1 and optional or list fields start empty.
  EXPECT_EQ(-1, receive.audio_level);
  EXPECT_FALSE(receive.codec_payload_type);
  EXPECT_FALSE(receive.E2E);
  EXPECT_TRUE(receive.codec_name.empty());
  EXPECT_TRUE(receive.fec_type.empty());
  EXPECT_TRUE(receive.audio_frame_block_info.empty());
  EXPECT_EQ(0u, receive.remotePeerId);

  AudioSendStream::Stats send;
  EXPECT_EQ(-1, send.packets_lost);
  EXPECT_EQ(-1, send.jitter_ms);
  EXPECT_EQ(-1, send.remote_min_bitrate_bps);
  EXPECT_EQ(-1, send.send_delay.min_ms);
  EXPECT_EQ(0, send.send_delay.samples);

  AudioReceiveStream::Config config;
  EXPECT_EQ(200, config.jitter_buffer_max_packets);
  EXPECT_EQ(0u, config.rtp.fec_ssrc);
}

TEST(SampleCounterTest, TracksLastMinMaxTotal) {
  SampleCounterWithMinMax counter;
  for (int64_t value : {5, 3, 9}) counter.Add(value);
  EXPECT_EQ(9, counter.last);
  EXPECT_EQ(3, counter.min);
  EXPECT_EQ(9, counter.max);
  // 5 + 3 + 9 = 17, with min and max tracked across all three samples.
  EXPECT_EQ(17, counter.total);
  EXPECT_EQ(3, counter.count);
}

// Default receive RTP text, reused as the rtp part of the full receive config text.
const char kDefaultReceiveRtpText[] =
    "{remote_ssrc: 0, local_ssrc: 0, rtcp_mode: RtcpMode::kCompound, rtcp_xr: "
    "{receiver_reference_time_report: on}, transport_cc: off, lntf: {enabled: false}, nack: "
    "{rtp_history_ms: 0}, ulpfec_payload_type: -1, red_type: -1, rtx_ssrc: 0, rtx_payload_types: "
    "{}, raw_payload_types: {}, extensions: []}";

TEST(VideoReceiveStreamRecordsTest, DecoderTexts) {
  VideoReceiveStream::Decoder decoder;
  // A decoder with no format prints its payload name as "Unset".
  EXPECT_EQ("{payload_type: 0, payload_name: Unset, codec_params: {}}", decoder.ToString());
  decoder.payload_type = 98;
  decoder.video_format =
      SdpVideoFormat("H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}});
  // Codec parameters print as "key: value" pairs written one straight after another.
  EXPECT_EQ(
      "{payload_type: 98, payload_name: H264, codec_params: {packetization-mode: "
      "1profile-level-id: 42e01f}}",
      decoder.ToString());
}

TEST(VideoReceiveStreamRecordsTest, RtpSettingsTexts) {
  VideoReceiveStream::Config::Rtp rtp;
  EXPECT_EQ(kDefaultReceiveRtpText, rtp.ToString());
  rtp.remote_ssrc = 7;
  rtp.rtcp_mode = RtcpMode::kOff;
  rtp.rtcp_xr.receiver_reference_time_report = false;
  rtp.transport_cc = true;
  rtp.rtx_associated_payload_types = {{97, 96}, {99, 98}};
  rtp.raw_payload_types = {100, 101};
  // Each rtx mapping prints as "pt (pt) -> apt (apt), " and each raw payload type is followed by
  // ", ", the last entry included; booleans print as on or off.
  EXPECT_EQ(
      "{remote_ssrc: 7, local_ssrc: 0, rtcp_mode: RtcpMode::kReducedSize, rtcp_xr: "
      "{receiver_reference_time_report: off}, transport_cc: on, lntf: {enabled: false}, nack: "
      "{rtp_history_ms: 0}, ulpfec_payload_type: -1, red_type: -1, rtx_ssrc: 0, "
      "rtx_payload_types: {97 (pt) -> 96 (apt), 99 (pt) -> 98 (apt), }, raw_payload_types: {100, "
      "101, }, extensions: []}",
      rtp.ToString());
}

TEST(VideoReceiveStreamRecordsTest, ConfigTextWithAndWithoutSyncGroup) {
  VideoReceiveStream::Config config(nullptr);
  config.decoders.emplace_back();
  // Shared start of both expectations; the default decoder and RTP texts are embedded verbatim.
  const std::string prefix = std::string("{decoders: [{payload_type: 0, payload_name: Unset, "
                                         "codec_params: {}}], rtp: ") +
                             kDefaultReceiveRtpText + ", renderer: nullptr, render_delay_ms: 10";
  // With an empty sync_group no sync_group field appears, and is_need_sync defaults to true,
  // printed as 1.
  EXPECT_EQ(prefix + ", target_delay_ms: 0, is_need_sync: 1}", config.ToString());
  config.sync_group = "peer-1";
  config.is_need_sync = false;
  // A non-empty sync_group is inserted before target_delay_ms.
  EXPECT_EQ(prefix + ", sync_group: peer-1, target_delay_ms: 0, is_need_sync: 0}",
            config.ToString());

  // A move takes the lists and leaves the source's empty.
  VideoReceiveStream::Config moved(std::move(config));
  // The moved-to config holds the decoder list and the sync group.
  EXPECT_EQ(1u, moved.decoders.size());
  EXPECT_EQ("peer-1", moved.sync_group);
}

TEST(VideoReceiveStreamRecordsTest, StatsText) {
  VideoReceiveStream::Stats stats;
  // ToString's argument appears right after "stats: ". sync_offset_ms defaults to 2147483647,
  // first_frame_received_to_decoded_ms to -1, and an unset E2E prints as null.
  EXPECT_EQ(
      "VideoReceiveStream stats: 1234 remote:0, {ssrc: 0, total_bps: 0, media_bps: 0, rtx_bps: "
      "0, fec_bps: 0, width: 0, height: 0, qp_avg: 0, key: 0, delta: 0, frames_dropped: 0, "
      "network_fps: 0, decode_fps: 0, render_fps: 0, decode_ms: 0, max_decode_ms: 0, "
      "first_frame_received_to_decoded_ms: -1, cur_delay_ms: 0, targ_delay_ms: 0, jb_delay_ms: "
      "0, jb_cumulative_delay_seconds: 0, jb_emitted_count: 0, min_playout_delay_ms: 0, "
      "sync_offset_ms: 2147483647, cum_loss: 0, nack: 0, fir: 0, pli: 0, rtt: 0, "
      "network_avg_frame_rate: 0, decode_avg_frame_rate: 0, render_avg_frame_rate: 0, "
      "smoothRenderFps: 0, smoothRenderCostMs: 0, smoothRenderDropFrames: 0, "
      "jb_decodable_frames: 0, rejected_frames: 0, jb_dropped_frames: 0, "
      "decode_dropped_frames: 0, decode_failed_frames: 0, rttAvgMs: 0, jitterBufferAvgMs: 0, "
      "jitterAvgMs: 0, lossAvg: 0, E2E: null, rtp:{ Expect:0 Loss(before:after):0-0 "
      "Recover(recover:red:effect) Fec:0:0:0 Rtx:0:0:0}}",
      stats.ToString(1234));
  stats.loss_avg = 0.5f;
  stats.loss_before_recovery = 0.25f;
  stats.e2e = E2eDelayInfo();
  stats.e2e->e2e_delay_ms = 180;
  const std::string text = stats.ToString(1);
  // Setting e2e replaces "null" with "e2e:" followed by the delay in milliseconds.
  EXPECT_NE(std::string::npos, text.find("lossAvg: 0.5, E2E: e2e:180ms"));
  EXPECT_NE(std::string::npos, text.find("Loss(before:after):0.25-0 "));
}

const char kDefaultSendStatsPrefix[] =
    "VideoSendStream stats: 1234, {input_fps: 0, encode_fps: 0, frames_encoded: 0, "
    "frame_dropped_by_capture_per_second: 0, frame_dropped_by_encoder_queue_per_second: 0, "
    "frame_dropped_by_encoder_per_second: 0, frame_dropped_by_rate_limiter_per_second: 0, "
    "video_pre_processing_cost_value_ms: 0, encode_usage_perc: 0, target_bps: 0, "
    "remote_feedback_min_bps: -1, remote_feedback_max_bps: -1, set_encoder_bps: 0, media_bps: "
    "0, fec_bps: 0, rtx_bps: 0, total_sent_bps: 0, suspended: false, bw_adapted_res: false, "
    "cpu_adapted_res: false, bw_adapted_fps: false, cpu_adapted_fps: false, #cpu_adaptations: "
    "0, #quality_adaptations: 0}";

TEST(VideoSendStreamRecordsTest, StatsTextConsumesAverages) {
  VideoSendStream::Stats stats;
  // With no substreams the text is just the stream-level fields.
  EXPECT_EQ(kDefaultSendStatsPrefix, stats.ToString(1234));

  VideoSendStream::StreamStats& media = stats.substreams[1];
  media.width = 640;
  media.height = 360;
  media.key_frames = 1;
  media.delta_frames = 2;
  media.qp_avg = 30;
  media.last_fraction_lost = 64;
  media.last_jitter = 5;
  // UpdateAverages takes loss and jitter samples at 2000 and 3001, each more than a second after
  // the previous one.
  media.UpdateAverages(2000);
  media.UpdateAverages(2500);  // within a second of the last sample: ignored
  media.last_fraction_lost = 128;
  media.last_jitter = 8;
  media.UpdateAverages(3001);
  // A sum of 300001 over 2 samples prints as 150000, the whole-number quotient.
  media.media_bitrate_sum = 300001;
  media.media_bitrate_count = 2;
  stats.substreams[2].is_rtx = true;
  // Substreams 2 and 3, flagged RTX and RSFEC, do not appear in the expected text; only ssrc 1 is
  // printed.
  stats.substreams[3].is_rsfec = true;

  const std::string substream_prefix =
      " {ssrc: 1, width: 640, height: 360, key: 1, delta: 2, total_bps: 0, retransmit_bps: 0, "
      "avg_delay_ms: 0, max_delay_ms: 0, cum_loss: 0, max_ext_seq: 0, nack: 0, fir: 0, pli: 0, "
      "screen: 0, init_target_bps: 0, init_min_bps: 0, init_max_bps: 0, encode_fps: 0qp_avg:30";
  // avg_loss 0.375 equals the mean of 64/256 and 128/256, and avg_jitter shows (5 + 8) / 2 as 6.
  EXPECT_EQ(std::string(kDefaultSendStatsPrefix) + substream_prefix +
                "avg_loss: 0.375, avg_jitter: 6, avg_encode_fps: 0, avg_encode_cost_ms: 0, "
                "avg_media_bitrate: 150000}",
            stats.ToString(1234));
  // Without new samples the next text shows zero averages.
  EXPECT_EQ(std::string(kDefaultSendStatsPrefix) + substream_prefix +
                "avg_loss: 0, avg_jitter: 0, avg_encode_fps: 0, avg_encode_cost_ms: 0, "
                "avg_media_bitrate: 0}",
            stats.ToString(1234));
}

TEST(VideoSendStreamRecordsTest, ConfigText) {
  VideoSendStream::Config config(nullptr);
  // The default video send config embeds the default RtpConfig text verbatim, between its encoder
  // settings and its transport fields.
  EXPECT_EQ(std::string("{encoder_settings: { experiment_cpu_load_estimator: off}}, rtp: ") +
                kDefaultRtpConfigText +
                ", rtcp_report_interval_ms: 1000, send_transport: nullptr, media_transport: "
                "nullptr, render_delay_ms: 0, target_delay_ms: 0, suspend_below_min_bitrate: off}",
            config.ToString());
  config.rtp.ssrcs = {1};
  VideoSendStream::Config moved(std::move(config));
  // After a move the new config holds the SSRC list.
  EXPECT_EQ(std::vector<uint32_t>{1}, moved.rtp.ssrcs);
}

}  // namespace
}  // namespace vrtc
