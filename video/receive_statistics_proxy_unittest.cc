/*
 * Unit tests that drive one ReceiveStatisticsProxy by hand through its feeds on a simulated clock.
 * They check three outputs: the Stats record from GetStats, warning and info lines counted by a
 * log capture, and the Summary from UpdateHistograms, both its samples map and its text. The
 * fixture builds the proxy on a config whose only set field is the remote SSRC. Tests that need a
 * fresh proxy per case build a local one on the fixture's config and clock, so the clock keeps
 * running from case to case. Text checks look for whole "name value\n" lines.
 */
#include "video/receive_statistics_proxy.h"

#include <string>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// The SSRC put into the fixture's config; the RTCP test uses kRemoteSsrc + 1 as a stream that must
// be ignored.
constexpr uint32_t kRemoteSsrc = 456;

// render_time_ms becomes the frame's timestamp, which the tests set relative to the clock:
// clock_.NowMs() - 30 makes a frame 30 ms late, and + 10 makes one on time.
VideoFrame MakeFrame(int width, int height, int64_t render_time_ms = 0, int64_t ntp_ms = 0) {
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(I420Buffer::Create(width, height))
                         .set_timestamp_ms(render_time_ms)
                         .set_ntp_time_ms(ntp_ms)
                         .Build();
  return frame;
}

// Counts matches, overlaps included, because each search restarts one character after the last
// hit: "aaa" holds "aa" twice. The tests use it to demand that a line appears exactly once or not
// at all.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class ReceiveStatisticsProxyTest : public ::testing::Test {
 protected:
  // The config is built with a null transport. Only the remote SSRC is set, which is the only
  // field the proxy's constructor reads.
  ReceiveStatisticsProxyTest() : clock_(1234000), config_(nullptr) {
    config_.rtp.remote_ssrc = kRemoteSsrc;
    proxy_.reset(new ReceiveStatisticsProxy(&config_, &clock_));
  }

  // One frame through the whole path: completed, decoded, rendered on time.
  void DecodeAndRender(uint8_t content_type, absl::optional<uint8_t> qp, int width = 640,
                       int height = 360, bool key = false, int decode_ms = 5) {
    proxy_->OnCompleteFrame(key, 1000, content_type);
    const VideoFrame frame = MakeFrame(width, height, clock_.NowMs() + 10);
    proxy_->OnDecodedFrame(frame, qp, decode_ms, content_type);
    proxy_->OnRenderedFrame(frame);
  }

  // Passes no RTX counters; by default there is no fraction lost and the RTP counters are empty.
  ReceiveStatisticsProxy::Summary Summarize(absl::optional<int> fraction_lost = absl::nullopt,
                                            const StreamDataCounters& rtp = StreamDataCounters()) {
    return proxy_->UpdateHistograms(fraction_lost, rtp, nullptr);
  }

  test::SimulatedClock clock_;
  VideoReceiveStream::Config config_;
  std::unique_ptr<ReceiveStatisticsProxy> proxy_;
};

TEST_F(ReceiveStatisticsProxyTest, ScreenKeyFrameKeepsItsDeltaFrames) {
  proxy_->OnCompleteFrame(true, 1000, 0x01);
  proxy_->OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 1, 0x01);
  // One key frame and 199 deltas make 200 completed frames, so 1000 / 200 = 5 permille. The
  // screenshare figure reaches 5 only if the deltas count in the key frame's screenshare record.
  for (int i = 0; i < 199; ++i) {
    proxy_->OnCompleteFrame(false, 1000, 0x00);  // deltas carry no content type
    clock_.AdvanceMs(1);
  }
  // The summary is taken at 199 ms of clock, so any figure that needs a longer stream is absent.
  const std::string text = Summarize().text;
  EXPECT_NE(text.find("VRTC.Video.Screenshare.KeyFramesReceivedInPermille 5\n"), std::string::npos)
      << text;
  // The stream-wide figure, and no camera record.
  EXPECT_EQ(CountOf(text, "VRTC.Video.KeyFramesReceivedInPermille 5\n"), 1u);
}

TEST_F(ReceiveStatisticsProxyTest, FramesCompletedInOneMillisecondCountOnce) {
  proxy_->OnCompleteFrame(true, 100, 0);
  proxy_->OnCompleteFrame(false, 100, 0);
  // Both frames share one completion time, so the window keyed by that time keeps a single entry
  // and the rate reads 1.
  EXPECT_EQ(proxy_->GetStats().network_frame_rate, 1);
  clock_.AdvanceMs(1);
  proxy_->OnCompleteFrame(false, 100, 0);
  EXPECT_EQ(proxy_->GetStats().network_frame_rate, 2);
  clock_.AdvanceMs(1000);  // the first entry is now 1001 ms old
  // The entry from 1000 ms ago still counts while the one from 1001 ms ago is gone.
  EXPECT_EQ(proxy_->GetStats().network_frame_rate, 1);
}

TEST_F(ReceiveStatisticsProxyTest, IntervalAveragesRestartAtEachRead) {
  proxy_->OnRttUpdate(100, 500);
  proxy_->OnFrameBufferTimingsUpdated(10, 50, 60, 40, 0, 10, 3);
  // Each sample adds the current round-trip time and jitter-buffer delay once. RTT 100 and then
  // 200 average to 150, and jitter 40 twice averages to 40. The maximum RTT of 500 plays no part.
  proxy_->SampleIntervalAverages(clock_.NowMs());
  proxy_->OnRttUpdate(200, 500);
  proxy_->SampleIntervalAverages(clock_.NowMs());
  VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.rtt_avg_ms, 150);
  EXPECT_EQ(stats.jitter_buffer_avg_ms, 40);
  // The first read took the averages, so this read finds all six at 0.
  stats = proxy_->GetStats();
  EXPECT_EQ(stats.rtt_avg_ms, 0);
  EXPECT_EQ(stats.jitter_buffer_avg_ms, 0);
  EXPECT_EQ(stats.network_avg_frame_rate, 0);
  EXPECT_EQ(stats.decode_avg_frame_rate, 0);
  EXPECT_EQ(stats.render_avg_frame_rate, 0);
  EXPECT_EQ(stats.decode_to_render_avg_ms, 0);
  // The frame buffer's timing lands in the record and the cumulative delay.
  EXPECT_EQ(stats.current_delay_ms, 50);
  EXPECT_EQ(stats.target_delay_ms, 60);
  EXPECT_EQ(stats.jb_decodable_frames, 3u);
  EXPECT_EQ(stats.jitter_buffer_emitted_count, 1u);
  // One timings update adds current_delay_ms (50 ms, not jitter_buffer_ms 40) as 0.05 s.
  EXPECT_DOUBLE_EQ(stats.jitter_buffer_delay_seconds, 0.05);
}

TEST_F(ReceiveStatisticsProxyTest, DropsCountByReason) {
  struct Case {
    uint32_t reason;
    uint32_t jb, before_decoding, failed;
  };
  // Reasons 0, 1 and 2 each feed one cause counter. Reason 3 feeds none of the three, yet every
  // case counts in frames_dropped and rejected_frames.
  for (const Case& c : {Case{0, 3, 0, 0}, Case{1, 0, 3, 0}, Case{2, 0, 0, 3}, Case{3, 0, 0, 0}}) {
    // A fresh proxy per case, so counts from earlier cases cannot leak in.
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    proxy.OnDroppedFrames(3, c.reason);
    VideoReceiveStream::Stats stats = proxy.GetStats();
    EXPECT_EQ(stats.frames_dropped, 3u) << c.reason;
    EXPECT_EQ(stats.rejected_frames, 3u) << c.reason;
    EXPECT_EQ(stats.jb_dropped_frames, c.jb) << c.reason;
    EXPECT_EQ(stats.decode_dropped_frames, c.before_decoding) << c.reason;
    EXPECT_EQ(stats.decode_failed_frames, c.failed) << c.reason;
    // Per read interval, except the lifetime total.
    proxy.ResetFrameDropCounters();
    stats = proxy.GetStats();
    EXPECT_EQ(stats.frames_dropped, 3u);
    EXPECT_EQ(stats.rejected_frames + stats.jb_dropped_frames + stats.decode_dropped_frames +
                  stats.decode_failed_frames,
              0u);
  }
}

TEST_F(ReceiveStatisticsProxyTest, QpSumStartsLateWithAWarningAndStopsWithoutQp) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  proxy_->OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 1, 0);
  EXPECT_FALSE(proxy_->GetStats().qp_sum);
  proxy_->OnDecodedFrame(MakeFrame(4, 4), 30, 1, 0);
  // The warning fires because one frame had already been decoded without QP when the first QP
  // arrived.
  EXPECT_EQ(log.Count("Frames decoded was not 1 when first qp value was received."), 1u);
  EXPECT_EQ(proxy_->GetStats().qp_sum, absl::optional<uint64_t>(30));
  proxy_->OnDecodedFrame(MakeFrame(4, 4), 12, 1, 0);
  EXPECT_EQ(proxy_->GetStats().qp_sum, absl::optional<uint64_t>(42));
  // The rolling average holds only the QP-bearing frames: (30 + 12) / 2 = 21.
  EXPECT_EQ(proxy_->GetStats().qp_avg, 21);
  proxy_->OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 1, 0);
  EXPECT_EQ(log.Count("QP sum was already set and no QP was given for a frame."), 1u);
  // A frame without QP after the sum exists clears qp_sum rather than keeping 42.
  EXPECT_FALSE(proxy_->GetStats().qp_sum);
}

TEST(ReceiveStatisticsNamesTest, DecodeTimeHistogramByCodecResolutionAndDecoder) {
  using receive_statistics_internal::DecodeTimeHistogramName;
  struct Case {
    VideoCodecType codec;
    int width, height;
    const char* decoder;
    const char* expected;  // null: none
  };
  // Sw or Hw follows the codec and the decoder name together: FFmpeg gives Sw for H264 1080p but
  // Hw for VP9 1080p. A 720p H264 frame and VP8 get no name.
  const Case cases[] = {
      {kVideoCodecH264, 1920, 1080, "FFmpeg", "VRTC.Video.DecodeTimePerFrameInMs.H264.Hd.Sw"},
      {kVideoCodecH264, 1920, 1080, "MediaCodec", "VRTC.Video.DecodeTimePerFrameInMs.H264.Hd.Hw"},
      {kVideoCodecH264, 1280, 720, "FFmpeg", nullptr},
      {kVideoCodecH264, 3840, 2160, "FFmpeg (libavcodec)", "VRTC.Video.DecodeTimePerFrameInMs.H264.4k.Sw"},
      {kVideoCodecVP9, 4096, 2160, "libvpx", "VRTC.Video.DecodeTimePerFrameInMs.Vp9.4k.Sw"},
      {kVideoCodecVP9, 1920, 1080, "FFmpeg", "VRTC.Video.DecodeTimePerFrameInMs.Vp9.Hd.Hw"},
      {kVideoCodecVP8, 1920, 1080, "libvpx", nullptr},
  };
  for (const Case& c : cases) {
    const absl::optional<std::string> name =
        DecodeTimeHistogramName(c.codec, c.width, c.height, c.decoder);
    if (c.expected == nullptr) {
      // gtest streams the message only when the expectation fails, that is when name holds a
      // value, so *name is read only then.
      EXPECT_FALSE(name) << *name;
    } else {
      // value_or("") turns a missing name into a plain mismatch instead of an exception.
      EXPECT_EQ(name.value_or(""), c.expected);
    }
  }
}

TEST_F(ReceiveStatisticsProxyTest, LateRendersAddTheirLateness) {
  const int64_t start = clock_.NowMs();
  proxy_->OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 1, 0);
  proxy_->OnRenderedFrame(MakeFrame(4, 4, clock_.NowMs() - 30));  // 30 ms late
  proxy_->OnRenderedFrame(MakeFrame(4, 4, clock_.NowMs() + 30));  // early: nothing
  clock_.AdvanceMs(10000);
  // Pins the proxy's age on the clock at 10000 ms for the summary below.
  ASSERT_EQ(clock_.NowMs() - start, 10000);
  const ReceiveStatisticsProxy::Summary summary = Summarize();
  EXPECT_EQ(summary.samples.at("VRTC.Video.DelayedFramesToRenderer_AvgDelayInMs"), 30);
  // One of the two rendered frames was late, which reads as 50. The early frame adds nothing to
  // the 30 ms average.
  EXPECT_EQ(summary.samples.at("VRTC.Video.DelayedFramesToRenderer"), 50);
}

TEST_F(ReceiveStatisticsProxyTest, FrequencyOffsetOutsideTheRangeIsTenThousand) {
  struct Case {
    double freq_khz;
    int expected;
  };
  // Inside the accepted range the sample is |freq - 90| rounded: 95.6 gives 6, 48.0 gives 42 and
  // 9999.0 gives 9909. 0, -3 and 10000 kHz give 10000.
  for (const Case& c : {Case{0.0, 10000}, Case{10000.0, 10000}, Case{-3.0, 10000}, Case{90.4, 0},
                        Case{95.6, 6}, Case{48.0, 42}, Case{9999.0, 9909}}) {
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    proxy.OnSyncOffsetUpdated(-40, c.freq_khz);
    // 40 s of clock gives the summary its single periodic sample.
    clock_.AdvanceMs(40000);
    const ReceiveStatisticsProxy::Summary summary =
        proxy.UpdateHistograms(absl::nullopt, StreamDataCounters(), nullptr);
    EXPECT_EQ(summary.samples.at("VRTC.Video.RtpToNtpFreqOffsetInKhz"), c.expected) << c.freq_khz;
    const std::string expected_line = "VRTC.Video.RtpToNtpFreqOffsetInKhz periodic_samples:1, {min:" +
                                      std::to_string(c.expected) + ", avg:";
    EXPECT_NE(summary.text.find(expected_line), std::string::npos) << summary.text;
    // The sync offset is stored even when the frequency is out of range.
    EXPECT_EQ(proxy.GetStats().sync_offset_ms, -40);
  }
}

TEST_F(ReceiveStatisticsProxyTest, InactiveStreamSpansNoIntervalAndRestartsTheQpAverage) {
  for (int i = 0; i < 5; ++i) {
    proxy_->OnDecodedFrame(MakeFrame(4, 4), 50, 1, 0);
    clock_.AdvanceMs(33);
  }
  EXPECT_EQ(proxy_->GetStats().qp_avg, 50);
  // Five frames 33 ms apart leave four gaps of 33 ms.
  EXPECT_EQ(proxy_->GetStats().interframe_delay_max_ms, 33);
  proxy_->OnStreamInactive();
  clock_.AdvanceMs(5000);
  proxy_->OnDecodedFrame(MakeFrame(4, 4), 20, 1, 0);
  VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.qp_avg, 20);
  // After inactivity, one frame has no predecessor to span a gap, so the maximum reads -1. The QP
  // average restarts at 20, and qp_sum keeps 5 × 50 + 20 = 270.
  EXPECT_EQ(stats.interframe_delay_max_ms, -1);
  EXPECT_EQ(stats.qp_sum, absl::optional<uint64_t>(5 * 50 + 20));
}

TEST_F(ReceiveStatisticsProxyTest, BadFrameRateStartsAndEndsABadCall) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // 5 fps for 12 s: the fps threshold goes low once 8 of 10 samples agree.
  for (int i = 0; i < 60; ++i) {
    clock_.AdvanceMs(200);
    // Only renders are fed, with no QP, so neither the QP nor the variance threshold gets samples;
    // "Bad call (qp)" below stays at 0.
    proxy_->OnRenderedFrame(MakeFrame(4, 4));
  }
  EXPECT_EQ(log.Count("Bad call (fps) start: "), 1u);
  EXPECT_EQ(log.Count("Bad call (any) start: "), 1u);
  EXPECT_EQ(log.Count("Bad call (fps) end: "), 0u);
  // 30 fps for 12 s: high again.
  for (int i = 0; i < 360; ++i) {
    clock_.AdvanceMs(33);
    proxy_->OnRenderedFrame(MakeFrame(4, 4));
  }
  EXPECT_EQ(log.Count("Bad call (fps) end: "), 1u);
  EXPECT_EQ(log.Count("Bad call (qp)"), 0u);
  const ReceiveStatisticsProxy::Summary summary = Summarize();
  ASSERT_EQ(summary.samples.count("VRTC.Video.BadCall.FrameRate"), 1u);
  EXPECT_GT(summary.samples.at("VRTC.Video.BadCall.FrameRate"), 0);
  EXPECT_GT(summary.samples.at("VRTC.Video.BadCall.Any"), 0);
}

TEST_F(ReceiveStatisticsProxyTest, RtcpFeedsCountForTheRemoteSsrcOnly) {
  RtcpPacketTypeCounter counter;
  counter.nack_packets = 7;
  counter.pli_packets = 2;
  // Both feeds for another SSRC change nothing in the record.
  proxy_->RtcpPacketTypesCounterUpdated(kRemoteSsrc + 1, counter);
  proxy_->OnCname(kRemoteSsrc + 1, "other");
  EXPECT_EQ(proxy_->GetStats().nack_packets, 0u);
  proxy_->RtcpPacketTypesCounterUpdated(kRemoteSsrc, counter);
  proxy_->OnCname(kRemoteSsrc, "mine");
  const VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.nack_packets, 7u);
  EXPECT_EQ(stats.pli_packets, 2u);
  EXPECT_EQ(stats.c_name, "mine");
  // The record's SSRC comes from the config, not from the RTCP feeds.
  EXPECT_EQ(stats.ssrc, kRemoteSsrc);
}

TEST_F(ReceiveStatisticsProxyTest, TimingFramesGiveTheLongestOfTheLastSecond) {
  TimingFrameInfo info;
  info.capture_time_ms = 100;
  info.decode_finish_ms = 300;
  info.receive_finish_ms = 250;
  info.flags = 0;
  proxy_->OnTimingFrameInfoUpdated(info);
  TimingFrameInfo longer = info;
  longer.decode_finish_ms = 400;
  longer.flags = 255;  // invalid: not a candidate, still the last one
  proxy_->OnTimingFrameInfoUpdated(longer);
  ASSERT_TRUE(proxy_->GetStats().timing_frame_info);
  // The frame flagged 255 is no candidate, so the longest valid one stays the first, with decode
  // finish 300.
  EXPECT_EQ(proxy_->GetStats().timing_frame_info->decode_finish_ms, 300);
  clock_.AdvanceMs(1000);
  // Unlike the network frame window, a timing record exactly 1000 ms old is already gone.
  EXPECT_FALSE(proxy_->GetStats().timing_frame_info);
  // Decode-to-render from the last record, valid or not.
  const int64_t now = clock_.NowMs();
  longer.decode_finish_ms = now - 12;
  proxy_->OnTimingFrameInfoUpdated(longer);
  proxy_->AddDecodeToRenderSample();
  // The sample is now minus the last record's decode finish: 12 ms, though that record is flagged
  // invalid.
  EXPECT_EQ(proxy_->GetStats().decode_to_render_avg_ms, 12);
}

// End-of-stream summary.

TEST_F(ReceiveStatisticsProxyTest, SummaryWithoutFramesLogsFramesDecodedOnly) {
  const ReceiveStatisticsProxy::Summary summary = Summarize();
  // With no frame at all, the text is this single line and no sample exists.
  EXPECT_EQ(summary.text, "Frames decoded 0\n");
  EXPECT_EQ(summary.samples.count("VRTC.Video.ReceiveStreamLifetimeInSeconds"), 0u);
}

TEST_F(ReceiveStatisticsProxyTest, NineSecondStreamReportsNoLossRateOrBitrate) {
  // Each run gets its own proxy and counters, both starting at the current clock.
  for (int64_t run_ms : {9000, 10000}) {
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    StreamDataCounters rtp;
    rtp.first_packet_time_ms = clock_.NowMs();
    rtp.transmitted.payload_bytes = 125000;
    proxy.OnCompleteFrame(true, 1000, 0);
    proxy.OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 1, 0);
    clock_.AdvanceMs(run_ms);
    proxy.OnUniqueFramesCounted(3);
    const ReceiveStatisticsProxy::Summary summary = proxy.UpdateHistograms(5, rtp, nullptr);
    const bool long_enough = run_ms >= 10000;
    EXPECT_EQ(summary.samples.count("VRTC.Video.ReceivedPacketsLostInPercent"), long_enough ? 1u : 0u);
    EXPECT_EQ(summary.samples.count("VRTC.Video.DecodedFramesPerSecond"), long_enough ? 1u : 0u);
    EXPECT_EQ(summary.samples.count("VRTC.Video.BitrateReceivedInKbps"), long_enough ? 1u : 0u);
    EXPECT_EQ(summary.samples.count("VRTC.Video.MediaBitrateReceivedInKbps"), long_enough ? 1u : 0u);
    EXPECT_EQ(summary.samples.at("VRTC.Video.ReceiveStreamLifetimeInSeconds"), run_ms / 1000);
    // Three unique frames were counted and one was decoded, leaving 2 dropped.
    EXPECT_EQ(summary.samples.at("VRTC.Video.DroppedFrames.Receiver"), 2);
    if (long_enough) {
      // 125000 bytes × 8 over 10 s is 1,000,000 bits / 10 s = 100 kbps.
      EXPECT_EQ(summary.samples.at("VRTC.Video.MediaBitrateReceivedInKbps"), 100);
      // The fraction lost passed in (5) appears unchanged, and only for the 10 s run.
      EXPECT_NE(summary.text.find("VRTC.Video.ReceivedPacketsLostInPercent 5\n"), std::string::npos);
    }
  }
}

TEST_F(ReceiveStatisticsProxyTest, SimulcastScreenContentReportsPerLayerAndAggregate) {
  struct Case {
    uint8_t content_type;
    const char* layer_line;
    const char* aggregate_line;
  };
  // Each content-type byte is paired with the per-layer line and the aggregate line it must
  // produce, each exactly once.
  const Case cases[] = {
      {0x05, "VRTC.Video.Screenshare.ReceivedWidthInPixels.S1 640\n",
       "VRTC.Video.Screenshare.ReceivedWidthInPixels 640\n"},
      {0x03, "VRTC.Video.Screenshare.ReceivedWidthInPixels.S0 640\n",
       "VRTC.Video.Screenshare.ReceivedWidthInPixels 640\n"},
      {0x02, "VRTC.Video.ReceivedWidthInPixels.S0 640\n", "VRTC.Video.ReceivedWidthInPixels 640\n"},
      {0x10, "VRTC.Video.ReceivedWidthInPixels.ExperimentGroup1 640\n",
       "VRTC.Video.ReceivedWidthInPixels 640\n"},
  };
  for (const Case& c : cases) {
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    // Renders land 10 ms ahead of the clock, so none counts as late.
    for (int i = 0; i < 200; ++i) {
      const VideoFrame frame = MakeFrame(640, 360, clock_.NowMs() + 10);
      proxy.OnDecodedFrame(frame, absl::nullopt, 1, c.content_type);
      proxy.OnRenderedFrame(frame);
      clock_.AdvanceMs(33);
    }
    const std::string text = proxy.UpdateHistograms(absl::nullopt, StreamDataCounters(), nullptr).text;
    EXPECT_EQ(CountOf(text, c.layer_line), 1u) << text;
    EXPECT_EQ(CountOf(text, c.aggregate_line), 1u) << text;
  }
}

TEST_F(ReceiveStatisticsProxyTest, PlainCameraAggregateHasNoBitrateKeyFrameOrQpFigures) {
  // 0x00 and 0x02 both count as camera content here. Only 0x02 adds the per-layer ".S0" lines, and
  // neither adds aggregate bitrate or QP lines.
  for (uint8_t content_type : {uint8_t{0x00}, uint8_t{0x02}}) {
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    for (int i = 0; i < 400; ++i) {
      // One key frame in ten gives 100 permille.
      proxy.OnCompleteFrame(i % 10 == 0, 1000, content_type);
      proxy.OnDecodedFrame(MakeFrame(4, 4), 30, 1, content_type);
      clock_.AdvanceMs(33);
    }
    const std::string text = proxy.UpdateHistograms(absl::nullopt, StreamDataCounters(), nullptr).text;
    // The stream-wide key-frame line only; per layer under ".S0".
    EXPECT_EQ(CountOf(text, "VRTC.Video.KeyFramesReceivedInPermille "), 1u) << text;
    EXPECT_EQ(CountOf(text, "VRTC.Video.MediaBitrateReceivedInKbps "), 0u) << text;
    EXPECT_EQ(CountOf(text, "VRTC.Video.Decoded.Vp8.Qp "), 0u) << text;
    const size_t layer_lines = content_type == 0 ? 0u : 1u;
    EXPECT_EQ(CountOf(text, "VRTC.Video.KeyFramesReceivedInPermille.S0 100\n"), layer_lines) << text;
    EXPECT_EQ(CountOf(text, "VRTC.Video.MediaBitrateReceivedInKbps.S0 "), layer_lines) << text;
    EXPECT_EQ(CountOf(text, "VRTC.Video.Decoded.Vp8.Qp.S0 30\n"), layer_lines) << text;
  }
}

TEST_F(ReceiveStatisticsProxyTest, DecodeTimeNeedsTwoHundredSamples) {
  // 199 and 200 samples straddle kMinRequiredSamples (200), so only the second run logs the 7 ms
  // decode time.
  for (int samples : {199, 200}) {
    ReceiveStatisticsProxy proxy(&config_, &clock_);
    for (int i = 0; i < samples; ++i) proxy.OnDecodedFrame(MakeFrame(4, 4), absl::nullopt, 7, 0);
    const std::string text = proxy.UpdateHistograms(absl::nullopt, StreamDataCounters(), nullptr).text;
    EXPECT_EQ(CountOf(text, "VRTC.Video.DecodeTimeInMs 7\n"), samples == 200 ? 1u : 0u) << samples;
  }
}

}  // namespace
}  // namespace vrtc
