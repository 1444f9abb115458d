/*
 * Feeds fuzzer bytes to ReceiveStatisticsProxy and StreamSynchronization and checks that their
 * outputs stay in range. Each runner reads fixed-size records through Reader: an opcode byte
 * selects an action, and the following bytes are its arguments. Whatever part of a record the
 * action leaves unread is skipped, so the next record starts on its boundary. Reader returns zeros
 * past the end rather than failing, and any broken bound stops the run through RTC_CHECK.
 */
#include "video/test/receive_side_fuzz_targets.h"

#include "api/video/i420_buffer.h"
#include "call/video_receive_stream.h"
#include "rtc_base/checks.h"
#include "test/simulated_clock.h"
#include "video/receive_statistics_proxy.h"
#include "video/stream_synchronization.h"

namespace test {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end it returns 0 without advancing, so a short tail reads as zeros.
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() << 8 | U8()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) << 16 | U16(); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // pos_ never passes size_, so the subtraction cannot wrap.
  bool Left(size_t bytes) const { return size_ - pos_ >= bytes; }
  // Compared with the remaining count so pos_ + bytes cannot overflow; a skip beyond the end stops
  // at size_.
  void Skip(size_t bytes) { pos_ = bytes < size_ - pos_ ? pos_ + bytes : size_; }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;
};

// Frames share a few buffers: the figures depend on the size only, and a
// 4k buffer per record would make the run's cost the allocator's.
vrtc::VideoFrame FrameOfSize(uint8_t choice, uint32_t rtp_timestamp, int64_t render_ms,
                             int64_t ntp_ms) {
  // Built once and shared by all later calls; choice % 4 maps any byte to a size, so 5 picks
  // 640x360.
  static const rtc::scoped_refptr<vrtc::I420Buffer> buffers[] = {
      vrtc::I420Buffer::Create(2, 2), vrtc::I420Buffer::Create(640, 360),
      vrtc::I420Buffer::Create(1280, 720), vrtc::I420Buffer::Create(1920, 1080)};
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffers[choice % 4])
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_ms(render_ms)
      .set_ntp_time_ms(ntp_ms)
      .Build();
}

}  // namespace

void RunReceiveStatisticsProxy(const uint8_t* data, size_t size) {
  // Every action must fit in 11 bytes after the opcode; case 2, the largest, reads four U16 and
  // three U8, so 8 + 3 = 11.
  constexpr size_t kRecordSize = 12;
  SimulatedClock clock(1000000);
  vrtc::VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = 1;
  vrtc::ReceiveStatisticsProxy proxy(&config, &clock);
  Reader reader(data, size);
  static const char* const kDecoderNames[] = {"FFmpeg", "libvpx", "MediaCodec", ""};
  // A trailing part shorter than a record is never run: 30 bytes give two records and six ignored
  // bytes.
  while (reader.Left(kRecordSize)) {
    const size_t record_end = reader.pos() + kRecordSize;
    const uint8_t opcode = reader.U8();
    switch (opcode % 13) {
      case 0: {
        const uint8_t flags = reader.U8();
        proxy.OnCompleteFrame(flags & 1, reader.U32(), reader.U8());
        break;
      }
      case 1:
        proxy.OnDroppedFrames(reader.U16(), reader.U8());
        break;
      case 2:
        proxy.OnFrameBufferTimingsUpdated(static_cast<int16_t>(reader.U16()),
                                          static_cast<int16_t>(reader.U16()),
                                          static_cast<int16_t>(reader.U16()),
                                          static_cast<int16_t>(reader.U16()),
                                          static_cast<int8_t>(reader.U8()),
                                          static_cast<int8_t>(reader.U8()), reader.U8());
        break;
      case 3: {
        vrtc::TimingFrameInfo info;
        const int64_t now = clock.NowMs();
        info.rtp_timestamp = reader.U16();
        // A zero third byte subtracts twice now as well, putting the capture time at minus now
        // minus the value read.
        info.capture_time_ms = now - reader.U16() + (reader.U8() == 0 ? -now * 2 : 0);
        info.receive_finish_ms = now - reader.U8();
        // The signed cast lets decode finish fall up to 128 ms after now as well as before.
        info.decode_finish_ms = now - static_cast<int8_t>(reader.U8());
        info.flags = reader.U8();
        proxy.OnTimingFrameInfoUpdated(info);
        break;
      }
      case 4: {
        const uint8_t codec = reader.U8() % 7;
        const int qp = static_cast<int16_t>(reader.U16());
        proxy.OnPreDecode(static_cast<vrtc::VideoCodecType>(codec), qp);
        break;
      }
      case 5: {
        const uint8_t size_choice = reader.U8();
        const uint8_t qp_flags = reader.U8();
        const uint8_t qp = reader.U8();
        const int32_t decode_ms = static_cast<int16_t>(reader.U16());
        const uint8_t content_type = reader.U8();
        const uint32_t rtp = reader.U16();
        // Bit 0 of qp_flags supplies the qp, bit 1 adds a decode-to-render sample, and bit 2 sets
        // a decoder name chosen by bits 3 and 4; 0x0D gives a qp and the name libvpx.
        proxy.OnDecodedFrame(FrameOfSize(size_choice, rtp, 0, 0),
                             (qp_flags & 1) ? absl::optional<uint8_t>(qp) : absl::nullopt,
                             decode_ms, content_type);
        if (qp_flags & 2) proxy.AddDecodeToRenderSample();
        if (qp_flags & 4) proxy.OnDecoderImplementationName(kDecoderNames[(qp_flags >> 3) % 4]);
        break;
      }
      case 6: {
        const uint8_t size_choice = reader.U8();
        const uint32_t rtp = reader.U16();
        const int64_t render_ms = clock.NowMs() + static_cast<int16_t>(reader.U16());
        const int64_t ntp_ms = static_cast<int64_t>(reader.U32()) * 1000;
        proxy.OnRenderedFrame(FrameOfSize(size_choice, rtp, render_ms, ntp_ms));
        break;
      }
      case 7: {
        // Widened to 64 bits before multiplying so the product, up to about 2^31 times 255, cannot
        // overflow.
        const int64_t offset = static_cast<int64_t>(reader.I32()) * reader.U8();
        const double freq_khz = static_cast<double>(reader.I32()) / 1000.0;
        proxy.OnSyncOffsetUpdated(offset, freq_khz);
        break;
      }
      case 8:
        proxy.SampleIntervalAverages(clock.NowMs());
        break;
      case 9:
        proxy.OnStreamInactive();
        break;
      case 10: {
        const vrtc::VideoReceiveStream::Stats stats = proxy.GetStats();
        // The stats are read at arbitrary points in the sequence, so these bounds must hold after
        // any mix of earlier records.
        RTC_CHECK_LE(stats.network_frame_rate, 1001);
        RTC_CHECK_GE(stats.interframe_delay_max_ms, -1);
        RTC_CHECK(stats.qp_avg >= 0 && stats.qp_avg <= 255);
        if (reader.U8() & 1) proxy.ResetFrameDropCounters();
        break;
      }
      case 11: {
        vrtc::RtcpPacketTypeCounter counter;
        counter.nack_packets = reader.U16();
        counter.nack_requests = reader.U16();
        counter.unique_nack_requests = reader.U16();
        proxy.RtcpPacketTypesCounterUpdated(reader.U8() & 1, counter);
        proxy.OnRttUpdate(reader.U16(), 0);
        break;
      }
      case 12:
        clock.AdvanceMs(reader.U16());
        break;
    }
    RTC_CHECK_LE(reader.pos(), record_end);  // a record never reads into the next
    // The check above makes this difference non-negative; it skips the bytes the action left
    // unread.
    reader.Skip(record_end - reader.pos());
  }
  vrtc::StreamDataCounters rtp;
  rtp.first_packet_time_ms = 1000000;
  rtp.transmitted.payload_bytes = reader.pos();
  rtp.retransmitted.payload_bytes = size;  // more than transmitted: no wrap
  // Equals the number of records run, since the loop runs exactly size / 12 of them.
  proxy.OnUniqueFramesCounted(static_cast<int>(size / kRecordSize));
  const vrtc::ReceiveStatisticsProxy::Summary summary =
      proxy.UpdateHistograms(static_cast<int>(size % 101), rtp, &rtp);
  RTC_CHECK_LT(summary.text.size(), 8192u);
}

// The first byte sets the variant flags and the next seven the settings, so records begin at byte
// 8. Each record then either feeds a sender report to one stream or asks for new target delays.
void RunStreamSynchronization(const uint8_t* data, size_t size) {
  constexpr size_t kRecordSize = 16;
  Reader reader(data, size);
  vrtc::StreamSynchronization::Settings settings;
  const uint8_t variant = reader.U8();
  // Variant 5 sets limited and relative_upperbound, leaving trendline off.
  settings.limited = variant & 1;
  settings.trendline = variant & 2;
  settings.relative_upperbound = variant & 4;
  // Configuration values: any sign, bounded so a run's cost stays linear.
  settings.smooth_filter_length = static_cast<int8_t>(reader.U8());
  // Signed bytes are scaled: max_change_diff_ms spans -1024..1016, the window spans -63..63
  // because % keeps the sign, and the slope threshold spans -8..7.9375.
  settings.max_change_diff_ms = static_cast<int8_t>(reader.U8()) * 8;
  settings.trend_window_size = static_cast<int8_t>(reader.U8()) % 64;
  settings.trend_slope_threshold = static_cast<int8_t>(reader.U8()) / 16.0;
  settings.trend_confidence_count = static_cast<int8_t>(reader.U8());
  settings.max_sync_drag_down_ms = static_cast<int8_t>(reader.U8()) * 40;
  settings.limited_max_extra_delay_ms = static_cast<int8_t>(reader.U8()) * 100;
  vrtc::StreamSynchronization sync(1, 2, settings);
  vrtc::StreamSynchronization::Measurements audio;
  vrtc::StreamSynchronization::Measurements video;

  // The report branch reads 15 bytes including the opcode and the delay branch reads 13, both
  // within 16.
  while (reader.Left(kRecordSize)) {
    const size_t record_end = reader.pos() + kRecordSize;
    const uint8_t opcode = reader.U8();
    if (opcode & 1) {
      // A sender report and the latest capture of one stream.
      vrtc::StreamSynchronization::Measurements* measurements = (opcode & 2) ? &video : &audio;
      const uint32_t ntp_secs = reader.U32();
      const uint32_t ntp_frac = reader.U16() << 16;
      const uint32_t sr_rtp = reader.U32();
      bool new_report = false;
      measurements->rtp_to_ntp.UpdateMeasurements(ntp_secs, ntp_frac, sr_rtp, &new_report, 0);
      measurements->latest_timestamp = sr_rtp + reader.U16();
      measurements->latest_receive_time_ms = reader.U16();
      int relative_ms = 0;
      // Recomputed whenever either stream gets a report; the bound is checked only when the
      // computation succeeds.
      if (vrtc::StreamSynchronization::ComputeRelativeDelay(audio, video, &relative_ms)) {
        RTC_CHECK_LE(relative_ms, 10000);
        RTC_CHECK_GE(relative_ms, -10000);
      }
    } else {
      const int relative_ms = reader.I32();
      const int audio_current_ms = reader.I32();
      int audio_target_ms = 0;
      // video_target_ms enters with a fuzzed value and audio_target_ms with 0; both are passed by
      // pointer and checked as outputs.
      int video_target_ms = reader.I32();
      const bool changed = settings.limited
                               ? sync.ComputeDelaysLimited(relative_ms, audio_current_ms,
                                                           &audio_target_ms, &video_target_ms)
                               : sync.ComputeDelays(relative_ms, audio_current_ms,
                                                    &audio_target_ms, &video_target_ms);
      // The limited variant must report a change on every call; the other may return false.
      RTC_CHECK(changed || !settings.limited);
      // Targets must lie in 0..10000 ms after any reported change, whatever the input delays.
      if (changed) {
        RTC_CHECK_GE(audio_target_ms, 0);
        RTC_CHECK_LE(audio_target_ms, 10000);
        RTC_CHECK_GE(video_target_ms, 0);
        RTC_CHECK_LE(video_target_ms, 10000);
      }
    }
    RTC_CHECK_LE(reader.pos(), record_end);  // a record never reads into the next
    reader.Skip(record_end - reader.pos());
  }
}

}  // namespace test
