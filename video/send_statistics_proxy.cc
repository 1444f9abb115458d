/*
 * Collects send-side video statistics from encoder, adaptation, bitrate-allocation and RTP/RTCP
 * callbacks into one VideoSendStream::Stats snapshot (stats_) and a per-content-type sample
 * container. Each public callback takes mutex_ before touching that shared state. Per-SSRC entries
 * are created lazily, and only for SSRCs listed in the RTP config. GetStats and TraceText run
 * RefreshStats, which turns accumulated sums into averages and then zeroes them. When the content
 * type changes, and again in the destructor, the container's histograms are reported and the
 * resulting report is passed to the observer after the lock is released.
 */
#include "video/send_statistics_proxy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

constexpr char kRealtimePrefix[] = "VRTC.Video.";
constexpr char kScreenPrefix[] = "VRTC.Video.Screenshare.";
// Encoded frames of one timestamp are complete this long after the first.
constexpr int64_t kEncodedFrameMaxAgeMs = 800;
// Upper bound on pending entries in the encoded-frame window; OnSendEncodedImage drops the whole
// window once it holds more than this.
constexpr size_t kMaxEncodedFrameMapSize = 150;
// Span between the newest unwrapped timestamp and the oldest pending one beyond which the window
// is discarded without being sampled.
constexpr int64_t kMaxEncodedFrameTimestampDiff = 900000;  // 10 s at 90 kHz
// A VP8 temporal index with this value is treated like the base layer when deciding whether forced
// fallback applies.
constexpr uint8_t kNoTemporalIdx = 0xFF;
// The destructor records the codec-type histogram only for streams that lived at least this long.
constexpr int kMinLifetimeForCodecTypeMs = 10000;
// A suspended stream's counters do not count empty intervals for this long.
constexpr int64_t kMinSuspendPauseMs = 500;

// Any content type other than screen gets the realtime prefix.
const char* PrefixFor(VideoEncoderConfig::ContentType content_type) {
  return content_type == VideoEncoderConfig::ContentType::kScreen ? kScreenPrefix : kRealtimePrefix;
}

// Codecs other than VP8, VP9 and H264, including unrecognised payload names, report 0.
int CodecTypeHistogramValue(const std::string& payload_name) {
  switch (CodecTypeFromName(payload_name)) {
    case kVideoCodecVP8:
      return 1;
    case kVideoCodecVP9:
      return 2;
    case kVideoCodecH264:
      return 3;
    default:
      return 0;
  }
}

// Only VP8 frames on the first simulcast stream count as fallback candidates, and only if they are
// in the base temporal layer or carry no temporal index.
bool IsForcedFallbackPossible(const CodecSpecificInfo& codec_info, int simulcast_index) {
  return codec_info.codecType == kVideoCodecVP8 && simulcast_index == 0 &&
         (codec_info.codecSpecific.VP8.temporalIdx == 0 ||
          codec_info.codecSpecific.VP8.temporalIdx == kNoTemporalIdx);
}

std::string TrialText(const char* name) { return FindFieldTrial(name); }

bool Contains(const std::vector<uint32_t>& ssrcs, uint32_t ssrc) {
  return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

}  // namespace

// Expects the group name followed by "-min,max,bps". For example, "Enabled-1,76800,150000" with
// group "Enabled" leaves "-1,76800,150000" and returns 76800. A prefix mismatch, fewer than three
// integers, a non-positive bound or max below min all give nullopt. The third value must be
// present, but only the two pixel bounds are validated.
absl::optional<int> ParseForcedFallbackMaxPixels(absl::string_view trial_text,
                                                 absl::string_view group) {
  if (trial_text.substr(0, group.size()) != group) return absl::nullopt;
  const std::string rest(trial_text.substr(group.size()));
  int min_pixels = 0;
  int max_pixels = 0;
  int min_bps = 0;
  if (std::sscanf(rest.c_str(), "-%d,%d,%d", &min_pixels, &max_pixels, &min_bps) != 3) {
    return absl::nullopt;
  }
  // Rejecting these here means every engaged optional the constructor stores holds a positive
  // maximum.
  if (min_pixels <= 0 || max_pixels <= 0 || max_pixels < min_pixels) return absl::nullopt;
  return max_pixels;
}

// The map is pre-seeded with keys 0 to 3, so DurationsMs reports all four reasons even when a
// reason has never been active.
LimitationReasonDurationTracker::LimitationReasonDurationTracker(Clock* clock)
    : clock_(clock),
      current_reason_set_ms_(clock->NowMs()),
      durations_ms_{{0, 0}, {1, 0}, {2, 0}, {3, 0}} {}

// Adds the time spent in the outgoing reason before switching. Setting the reason it already has
// changes nothing, so its start time is kept. Example: reason 0 from 0 ms, then SetReason(2) at
// 3000 ms adds 3000 to key 0 and starts timing key 2.
void LimitationReasonDurationTracker::SetReason(int reason) {
  if (reason == current_reason_) return;
  const int64_t now = clock_->NowMs();
  durations_ms_[current_reason_] += now - current_reason_set_ms_;
  current_reason_ = reason;
  current_reason_set_ms_ = now;
}

// Returns a copy that includes the still-running interval of the current reason, without changing
// the stored totals.
std::map<int, int64_t> LimitationReasonDurationTracker::DurationsMs() const {
  std::map<int, int64_t> durations = durations_ms_;
  durations[current_reason_] += clock_->NowMs() - current_reason_set_ms_;
  return durations;
}

// Reads the forced-fallback field trial and delegates to the constructor that takes its text.
SendStatisticsProxy::SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                                         VideoEncoderConfig::ContentType content_type)
    : SendStatisticsProxy(clock, config, content_type, TrialText(kFallbackTrial)) {}

// The same trial text is parsed twice, once for the "Enabled" group and once for the "Disabled"
// group; at most one of them can match a given prefix.
SendStatisticsProxy::SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                                         VideoEncoderConfig::ContentType content_type,
                                         const std::string& fallback_trial_text)
    : clock_(clock),
      payload_name_(config.rtp.payload_name),
      rtp_config_(config.rtp),
      fallback_max_pixels_(ParseForcedFallbackMaxPixels(fallback_trial_text, "Enabled")),
      fallback_max_pixels_disabled_(ParseForcedFallbackMaxPixels(fallback_trial_text, "Disabled")),
      content_type_(content_type),
      start_ms_(clock->NowMs()),
      limitation_tracker_(clock),
      media_byte_rate_tracker_(clock),
      media_sent_tracker_(clock),
      fec_sent_tracker_(clock),
      rtx_sent_tracker_(clock),
      total_sent_tracker_(clock),
      encoded_frame_rate_tracker_(clock),
      uma_container_(
          std::make_unique<SendStatsSamplesContainer>(PrefixFor(content_type), stats_, clock)) {
  // Created last, because its callback captures this and calls TraceText, which locks mutex_ and
  // reads every member.
  qoe_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kMedia, [this] { return TraceText(); }, rtc::Thread::Current());
}

SendStatisticsProxy::~SendStatisticsProxy() {
  // Released first, before the final report is assembled, since its callback refers back to this
  // object.
  qoe_trace_.reset();
  SendStatsReport report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Final histogram report for the current container. Stream lifetime is always appended; codec
    // type is appended only after kMinLifetimeForCodecTypeMs. Example: 9999 ms gives lifetime 9 s
    // and no codec sample.
    report = uma_container_->UpdateHistograms(rtp_config_, stats_);
    const int64_t lifetime_ms = clock_->NowMs() - start_ms_;
    const int lifetime_s = static_cast<int>(lifetime_ms / 1000);
    if (MetricsHistogram* histogram =
            GetCountsHistogram("VRTC.Video.SendStreamLifetimeInSeconds", 1, 100000, 50)) {
      histogram->Add(lifetime_s);
    }
    report.samples.push_back({"VRTC.Video.SendStreamLifetimeInSeconds", lifetime_s, false});
    if (lifetime_ms >= kMinLifetimeForCodecTypeMs) {
      const int codec_type = CodecTypeHistogramValue(payload_name_);
      if (MetricsHistogram* histogram =
              GetEnumerationHistogram("VRTC.Video.Encoder.CodecType", 64)) {
        histogram->Add(codec_type);
      }
      report.samples.push_back({"VRTC.Video.Encoder.CodecType", codec_type, false});
    }
  }
  // Called after the lock is released, so the observer may call back into this object's locking
  // methods.
  if (report_observer_) report_observer_(report);
}

// The observer set here receives the reports built in the destructor and on content-type changes.
void SendStatisticsProxy::SetReportObserver(std::function<void(const SendStatsReport&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  report_observer_ = std::move(observer);
}

// Caller must hold mutex_. Returns the existing entry for a known SSRC. Otherwise it creates one
// only if the SSRC is in the media, RTX or an enabled FEC list; a FEC list counts only when its
// payload type is not -1. Unknown SSRCs give nullptr, and every caller then drops the update.
VideoSendStream::StreamStats* SendStatisticsProxy::GetStatsEntry(uint32_t ssrc) {
  auto it = stats_.substreams.find(ssrc);
  if (it != stats_.substreams.end()) return &it->second;
  const bool is_media = Contains(rtp_config_.ssrcs, ssrc);
  const bool is_rtx = Contains(rtp_config_.rtx.ssrcs, ssrc);
  const bool is_flexfec =
      rtp_config_.flexfec.payload_type != -1 && Contains(rtp_config_.flexfec.ssrcs, ssrc);
  const bool is_rsfec =
      rtp_config_.RSfec.payload_type != -1 && Contains(rtp_config_.RSfec.ssrcs, ssrc);
  const bool is_rqfec =
      rtp_config_.rqfec.payload_type != -1 && Contains(rtp_config_.rqfec.ssrcs, ssrc);
  if (!is_media && !is_rtx && !is_flexfec && !is_rsfec && !is_rqfec) return nullptr;
  // A new entry records its kind once; later calls find it and never reclassify it.
  VideoSendStream::StreamStats& entry = stats_.substreams[ssrc];
  entry.is_rtx = is_rtx;
  entry.is_flexfec = is_flexfec;
  entry.is_rsfec = is_rsfec;
  entry.is_rqfec = is_rqfec;
  return &entry;
}

// Feeds the encode-time histogram counter and the cumulative total; the usage percent is only the
// latest value.
void SendStatisticsProxy::OnEncodedFrameTimeMeasured(int encode_time_ms, int encode_usage_percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  uma_container_->encode_time_counter.Add(encode_time_ms);
  stats_.encode_usage_percent = encode_usage_percent;
  stats_.total_encode_time_ms += static_cast<uint64_t>(encode_time_ms);
}

// Each input frame adds one sample to the rate tracker and the counters, together with its size.
void SendStatisticsProxy::OnIncomingFrame(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  uma_container_->input_frame_rate_tracker.AddSamples(1);
  uma_container_->input_fps_counter.Add(1);
  uma_container_->input_width_counter.Add(width);
  uma_container_->input_height_counter.Add(height);
  // The CPU-limited sample is taken only once OnAdaptationChanged has reported a CPU resolution
  // count; an absent count is stored as -1.
  if (cpu_downscales_ >= 0) {
    uma_container_->cpu_limited_frame_counter.Add(stats_.cpu_limited_resolution);
  }
  // Without this zero sample the encoded rate would be measured from the first encoded frame, not
  // from the first input frame.
  if (!encoded_frame_rate_tracker_started_) {
    // Starts the tracker's window at the first input frame.
    encoded_frame_rate_tracker_.AddSamples(0);
    encoded_frame_rate_tracker_started_ = true;
  }
}

// Tracks whether the stream would have entered low resolution if forced fallback were enabled. It
// stops doing work once that flag is set or the fallback is ruled out.
void SendStatisticsProxy::UpdateFallbackDisabledStats(const CodecSpecificInfo& codec_info,
                                                      int pixels, int simulcast_index) {
  if (!fallback_max_pixels_disabled_ || !uma_container_->fallback_info_disabled.is_possible ||
      stats_.has_entered_low_resolution) {
    return;
  }
  // A non-candidate frame, or an encoder already named "libvpx", permanently rules the fallback
  // out for this container.
  if (!IsForcedFallbackPossible(codec_info, simulcast_index) ||
      stats_.encoder_implementation_name == "libvpx") {
    uma_container_->fallback_info_disabled.is_possible = false;
    return;
  }
  // Either a frame at or below the "Disabled" pixel limit or an earlier minimum-pixel-limit signal
  // marks low resolution.
  if (pixels <= *fallback_max_pixels_disabled_ ||
      uma_container_->fallback_info_disabled.min_pixel_limit_reached) {
    stats_.has_entered_low_resolution = true;
  }
}

// Measures how long forced fallback is active, using the time between successive candidate frames.
// An encoder change is consumed once, by the next candidate frame.
void SendStatisticsProxy::UpdateFallbackStats(const CodecSpecificInfo& codec_info, int pixels,
                                              int simulcast_index) {
  SendStatsSamplesContainer::FallbackEncoderInfo& info = uma_container_->fallback_info;
  if (!fallback_max_pixels_ || !info.is_possible) return;
  if (!IsForcedFallbackPossible(codec_info, simulcast_index)) {
    info.is_possible = false;
    return;
  }
  const int64_t now_ms = clock_->NowMs();
  bool is_active = info.is_active;
  if (encoder_changed_) {
    const EncoderChange change = *encoder_changed_;
    encoder_changed_.reset();
    // A change in which neither side is "libvpx" is ignored. In that case the timestamp is not
    // advanced either, so the next interval also spans this frame.
    if (change.previous != "libvpx" && change.current != "libvpx") return;
    if (change.current == "libvpx" && *fallback_max_pixels_ < pixels) {
      // Back to the software encoder at a size the fallback never uses.
      info.is_possible = false;
      return;
    }
    stats_.has_entered_low_resolution = true;
    ++info.on_off_events;
    // The new state applies only from this frame on; the interval just ending is still credited to
    // the previous info.is_active at 238.
    is_active = change.current == "libvpx";
  }
  if (info.last_update_ms) {
    const int64_t diff_ms = now_ms - *info.last_update_ms;
    // Gaps of max_frame_diff_ms or more are left out of the active-time counter, but the timestamp
    // still moves to now. Example: updates at 1000 and 1040 ms add 40 ms.
    if (diff_ms < info.max_frame_diff_ms) {
      uma_container_->fallback_active_counter.Add(info.is_active, diff_ms);
      info.elapsed_ms += diff_ms;
    }
  }
  info.is_active = is_active;
  info.last_update_ms = now_ms;
}

void SendStatisticsProxy::OnSendEncodedImage(const EncodedImage& encoded_image,
                                             const CodecSpecificInfo* codec_info) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  int simulcast_index = 0;
  // Only these codecs take the image's spatial index as a simulcast index; VP9 frames and frames
  // without codec info map to the first SSRC.
  if (codec_info != nullptr &&
      (codec_info->codecType == kVideoCodecGeneric || codec_info->codecType == kVideoCodecVP8 ||
       codec_info->codecType == kVideoCodecH264)) {
    simulcast_index = encoded_image.SpatialIndex().value_or(0);
  }

  ++stats_.frames_encoded;
  // Clamped to at least 1 fps so the division below cannot be by zero. Example: 800000 bps at 25
  // fps adds 800000 / 200 = 4000 target bytes.
  const double encoded_fps = std::max(encoded_frame_rate_tracker_.Rate(), 1.0);
  stats_.total_encoded_bytes_target += static_cast<uint64_t>(
      std::llround(static_cast<double>(stats_.target_media_bitrate_bps) / (encoded_fps * 8.0)));

  // Fallback stats are updated before the range check, so they also see frames whose index has no
  // SSRC.
  if (codec_info != nullptr) {
    const int pixels = static_cast<int>(encoded_image._encodedWidth * encoded_image._encodedHeight);
    UpdateFallbackDisabledStats(*codec_info, pixels, simulcast_index);
    UpdateFallbackStats(*codec_info, pixels, simulcast_index);
  }

  // An out-of-range index stops processing here; frames_encoded and the byte target have already
  // been counted.
  if (simulcast_index < 0 || static_cast<size_t>(simulcast_index) >= rtp_config_.ssrcs.size()) {
    RTC_LOG(LS_ERROR) << "Encoded image outside simulcast range (" << simulcast_index
                      << " >= " << rtp_config_.ssrcs.size() << ").";
    return;
  }
  const uint32_t ssrc = rtp_config_.ssrcs[static_cast<size_t>(simulcast_index)];
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;

  // The per-simulcast tracker is created on that index's first frame. Its rate is read before this
  // frame's sample is added further down.
  auto tracker = encoded_frame_rate_by_simulcast_.find(simulcast_index);
  if (tracker == encoded_frame_rate_by_simulcast_.end()) {
    tracker = encoded_frame_rate_by_simulcast_
                  .emplace(simulcast_index, internal::ClockRateTracker(clock_))
                  .first;
  }
  stats->encode_frame_rate = tracker->second.Rate();

  const bool is_vp9 = codec_info != nullptr && codec_info->codecType == kVideoCodecVP9;
  // For VP9, once a size is known, it is replaced only on end_of_picture frames. Other codecs
  // overwrite it on every frame. The timestamp stored here lets RefreshStats blank sizes that go
  // stale.
  if (stats->width == 0 || stats->height == 0 || !is_vp9 ||
      codec_info->codecSpecific.VP9.end_of_picture) {
    stats->width = static_cast<int>(encoded_image._encodedWidth);
    stats->height = static_cast<int>(encoded_image._encodedHeight);
    resolution_update_ms_[ssrc] = now_ms;
  }

  uma_container_->key_frame_counter.Add(encoded_image._frameType == VideoFrameType::kVideoFrameKey);

  // A qp_ of -1 means the image carries no QP. Per-key QP counters exist only for VP8, H264 and
  // VP9. A single-SSRC VP8 or H264 stream uses key -1, multiple streams key by simulcast index,
  // and VP9 keys by spatial index, or -1 when there is none.
  if (encoded_image.qp_ != -1) {
    stats_.qp_sum = stats_.qp_sum.value_or(0) + static_cast<uint64_t>(encoded_image.qp_);
    if (codec_info != nullptr) {
      const VideoCodecType type = codec_info->codecType;
      absl::optional<int> key;
      if (type == kVideoCodecVP8 || type == kVideoCodecH264) {
        key = rtp_config_.ssrcs.size() == 1 ? -1 : simulcast_index;
      } else if (type == kVideoCodecVP9) {
        key = encoded_image.SpatialIndex().value_or(-1);
      }
      if (key) {
        SendStatsSamplesContainer::QpCounters& qp = uma_container_->qp_counters[*key];
        // Only VP8, H264 and VP9 produce a key, so the final branch of each selection serves H264.
        SendStatsSampleCounter& counter = type == kVideoCodecVP9   ? qp.vp9
                                          : type == kVideoCodecVP8 ? qp.vp8
                                                                   : qp.h264;
        rtc::MovingAverage& average = type == kVideoCodecVP9   ? qp.vp9_average
                                      : type == kVideoCodecVP8 ? qp.vp8_average
                                                               : qp.h264_average;
        counter.Add(encoded_image.qp_);
        average.AddSample(encoded_image.qp_);
        // An empty moving average reports 0.
        stats->qp_avg = average.GetAverage().value_or(0);
      }
    }
  }

  // Example for the sum below: a start stamp of 4294967290 and a finish stamp of 4 give a
  // difference of 10 ms.
  ++stats->encode_cost_count;
  // In 32 bits, as the encoder's millisecond stamps wrap.
  stats->encode_cost_sum_ms +=
      static_cast<int32_t>(static_cast<uint32_t>(encoded_image.timing_.encode_finish_ms) -
                           static_cast<uint32_t>(encoded_image.timing_.encode_start_ms));

  // An image without timing has every flag bit set; it is no oversized one.
  if (encoded_image.timing_.flags != VideoTimingFlags::kInvalid &&
      (encoded_image.timing_.flags & VideoTimingFlags::kTriggeredBySize) &&
      (!last_outlier_capture_ms_ || encoded_image.capture_time_ms_ > *last_outlier_capture_ms_)) {
    // Counted once per capture time; further layers with the same capture time are not counted
    // again, because a strictly newer capture time is required.
    ++stats_.oversized_frames_sent;
    last_outlier_capture_ms_ = encoded_image.capture_time_ms_;
  }

  // Feeds both the stream-wide tracker and a per-SSRC tracker. The per-SSRC rate, in bits, is
  // summed per frame, and RefreshStats divides the sum by the count.
  media_byte_rate_tracker_.AddSamples(encoded_image.size());
  auto media = media_byte_rate_by_ssrc_.find(ssrc);
  if (media == media_byte_rate_by_ssrc_.end()) {
    media = media_byte_rate_by_ssrc_.emplace(ssrc, internal::ClockRateTracker(clock_)).first;
  }
  media->second.AddSamples(encoded_image.size());
  stats->media_bitrate_sum += static_cast<uint64_t>(media->second.Rate() * 8);
  ++stats->media_bitrate_count;

  // Encoded-frame window: frames of one timestamp (the simulcast layers of
  // one picture) are evaluated together once they are old enough.
  SendStatsSamplesContainer& uma = *uma_container_;
  // Holds the result for the newest frame evaluated in this call. If none is evaluated,
  // bw_limited_resolution keeps its earlier value at 400.
  absl::optional<bool> last_limited;
  while (!uma.encoded_frames.empty()) {
    auto oldest = uma.encoded_frames.begin();
    // begin() is taken as the oldest entry. The loop stops at the first entry younger than
    // kEncodedFrameMaxAgeMs, so only completed timestamps are sampled.
    if (now_ms - oldest->second.send_ms < kEncodedFrameMaxAgeMs) break;
    const SendStatsSamplesContainer::EncodedFrame& frame = oldest->second;
    uma.sent_width_counter.Add(frame.max_width);
    uma.sent_height_counter.Add(frame.max_height);
    // Frames whose highest simulcast index is at or beyond the configured stream count are sampled
    // for size only. Example: with 3 streams and a highest index of 0, disabled is 2. A 320x180
    // picture (57600 px) below a 1280x720 top stream (921600 px) records limited with 2 disabled
    // streams.
    if (frame.max_simulcast_idx < uma.num_streams) {
      bool limited = false;
      if (uma.num_streams >= 2) {
        const int disabled =
            static_cast<int>(uma.num_streams) - 1 - static_cast<int>(frame.max_simulcast_idx);
        limited = disabled > 0 &&
                  static_cast<size_t>(frame.max_width) * static_cast<size_t>(frame.max_height) <
                      uma.num_pixels_highest_stream;
        if (limited) {
          uma.bw_limited_frame_counter.Add(true);
          uma.bw_resolutions_disabled_counter.Add(disabled);
        } else {
          uma.bw_limited_frame_counter.Add(false);
        }
      }
      last_limited = limited;
    }
    uma.encoded_frames.erase(oldest);
  }
  // Timestamps are unwrapped so the window can compare them across RTP timestamp wraparound.
  const int64_t timestamp = uma.UnwrapTimestamp(encoded_image.Timestamp());
  // An oversized window, or a jump too far ahead of the oldest entry, drops all pending frames
  // unsampled.
  if (uma.encoded_frames.size() > kMaxEncodedFrameMapSize ||
      (!uma.encoded_frames.empty() &&
       timestamp - uma.encoded_frames.begin()->first > kMaxEncodedFrameTimestampDiff)) {
    uma.encoded_frames.clear();
  }
  auto& simulcast_tracker = tracker->second;
  auto existing = uma.encoded_frames.find(timestamp);
  // A repeated timestamp is another layer of the same picture, so only its maxima grow. The
  // sent-fps counter and the stream-wide encoded rate count each timestamp once, while the
  // per-simulcast tracker counts every layer.
  if (existing != uma.encoded_frames.end()) {
    SendStatsSamplesContainer::EncodedFrame& frame = existing->second;
    frame.max_width = std::max(frame.max_width, static_cast<int>(encoded_image._encodedWidth));
    frame.max_height = std::max(frame.max_height, static_cast<int>(encoded_image._encodedHeight));
    frame.max_simulcast_idx =
        std::max(frame.max_simulcast_idx, static_cast<size_t>(simulcast_index));
    simulcast_tracker.AddSamples(1);
  } else {
    SendStatsSamplesContainer::EncodedFrame frame;
    frame.send_ms = now_ms;
    frame.max_width = static_cast<int>(encoded_image._encodedWidth);
    frame.max_height = static_cast<int>(encoded_image._encodedHeight);
    frame.max_simulcast_idx = static_cast<size_t>(simulcast_index);
    uma.encoded_frames.emplace(timestamp, frame);
    uma.sent_fps_counter.Add(1);
    simulcast_tracker.AddSamples(1);
    encoded_frame_rate_tracker_.AddSamples(1);
    encoded_frame_rate_tracker_started_ = true;
  }

  // Any quality resolution step forces the flag; otherwise the latest window result is used.
  stats_.bw_limited_resolution =
      quality_downscales_ > 0 || last_limited.value_or(stats_.bw_limited_resolution);

  // -1 means no quality resolution count has been reported, so no samples are taken until one has.
  if (quality_downscales_ != -1) {
    uma.quality_limited_frame_counter.Add(quality_downscales_ > 0);
    if (quality_downscales_ > 0) uma.quality_downscales_counter.Add(quality_downscales_);
  }
}

// Keeps only the latest previous/current pair; if the encoder changes several times before a
// candidate frame, UpdateFallbackStats sees only the last change.
void SendStatisticsProxy::OnEncoderImplementationChanged(const std::string& implementation_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoder_changed_ = EncoderChange{stats_.encoder_implementation_name, implementation_name};
  stats_.encoder_implementation_name = implementation_name;
}

// Each known reason bumps a cumulative count and a windowed rate. The current rate is then added
// to an average that RefreshStats reads and resets. RefreshStats reads indices 0 to 3 in the order
// capture, encoder queue, encoder, rate limiter, so the enum's integer value indexes drop_rates_
// directly. Other reasons are ignored.
void SendStatisticsProxy::OnFrameDropped(DropReason reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  uint32_t* count;
  RateStatistics* window;
  switch (reason) {
    case DropReason::kSource:
      count = &stats_.frames_dropped_by_capturer;
      window = &stats_.capture_drop_counter;
      break;
    case DropReason::kEncoderQueue:
      count = &stats_.frames_dropped_by_encoder_queue;
      window = &stats_.encoder_queue_drop_counter;
      break;
    case DropReason::kEncoder:
      count = &stats_.frames_dropped_by_encoder;
      window = &stats_.encoder_drop_counter;
      break;
    case DropReason::kMediaOptimization:
      count = &stats_.frames_dropped_by_rate_limiter;
      window = &stats_.rate_limiter_drop_counter;
      break;
    default:
      return;
  }
  ++*count;
  window->Update(1, now_ms);
  DropRateAverage& average = drop_rates_[static_cast<int>(reason)];
  // An empty windowed rate adds 0 to the sum but still counts as a sample.
  average.sum += window->Rate(now_ms).value_or(0);
  ++average.count;
}

void SendStatisticsProxy::OnEncoderReconfigured(const VideoEncoderConfig& encoder_config,
                                                const std::vector<VideoStream>& streams) {
  SendStatsReport report;
  bool reported = false;
  std::function<void(const SendStatsReport&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_ = streams;
    // A content-type change closes the current container's histograms and starts a fresh container
    // under the new prefix. The observer is copied so it can be called after the lock is released.
    if (encoder_config.content_type != content_type_) {
      report = uma_container_->UpdateHistograms(rtp_config_, stats_);
      reported = true;
      observer = report_observer_;
      uma_container_ = std::make_unique<SendStatsSamplesContainer>(
          PrefixFor(encoder_config.content_type), stats_, clock_);
      content_type_ = encoder_config.content_type;
    }
    // Always done, even when the content type stays the same: frames pending from the old stream
    // layout would be evaluated against the new stream count.
    uma_container_->ClearEncodedFrames();
    uma_container_->num_streams = streams.size();
    // The last stream is taken as the highest one. With no streams the pixel threshold is 0, so
    // the window never marks a frame limited.
    uma_container_->num_pixels_highest_stream =
        streams.empty() ? 0 : streams.back().width * streams.back().height;
  }
  if (reported && observer) observer(report);
}

void SendStatisticsProxy::OnAdaptationChanged(AdaptationReason reason,
                                              const AdaptationSteps& cpu_steps,
                                              const AdaptationSteps& quality_steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  switch (reason) {
    // kNone only starts or stops adaptation timers: a timer starts when any resolution or
    // framerate step is present and the stream is not suspended, and stops when no step is
    // present.
    case AdaptationReason::kNone: {
      struct Timer {
        const AdaptationSteps& steps;
        SendStatsSamplesContainer::AdaptationTimer& timer;
      };
      const Timer timers[] = {{cpu_steps, uma_container_->cpu_adapt_timer},
                              {quality_steps, uma_container_->quality_adapt_timer}};
      for (const Timer& t : timers) {
        const bool adapting = t.steps.num_resolution_reductions || t.steps.num_framerate_reductions;
        if (adapting && t.timer.start_ms == -1 && !stats_.suspended) t.timer.Start(now_ms);
        if (!adapting && t.timer.start_ms != -1) t.timer.Stop(now_ms);
      }
      break;
    }
    case AdaptationReason::kCpu:
      ++stats_.number_of_cpu_adapt_changes;
      break;
    case AdaptationReason::kQuality: {
      SendStatsSamplesContainer::InitialQualityChanges& initial =
          uma_container_->initial_quality_changes;
      if (initial.down > 0 && quality_downscales_ > 0 &&
          quality_steps.num_resolution_reductions.value_or(-1) < quality_downscales_ &&
          initial.up < initial.down) {
        ++initial.up;
      }
      ++stats_.number_of_quality_adapt_changes;
      break;
    }
  }
  // Absent resolution counts are stored as -1. OnIncomingFrame, OnSendEncodedImage and
  // OnSuspendChange read -1 as "not reported".
  cpu_downscales_ = cpu_steps.num_resolution_reductions.value_or(-1);
  quality_downscales_ = quality_steps.num_resolution_reductions.value_or(-1);
  cpu_steps_ = cpu_steps;
  quality_steps_ = quality_steps;
  UpdateAdaptationStats();
}

// Recomputes the limitation flags from the latest CPU and quality steps. Bandwidth-limited layers
// set the resolution flag for realtime video and the framerate flag for other content. The reason
// is 2 when any quality step or bandwidth limit is present, otherwise 1 when any CPU step is
// present, otherwise 0, so quality takes precedence over CPU.
void SendStatisticsProxy::UpdateAdaptationStats() {
  auto above_zero = [](const absl::optional<int>& steps) { return steps.value_or(0) > 0; };
  stats_.cpu_limited_resolution = above_zero(cpu_steps_.num_resolution_reductions);
  stats_.cpu_limited_framerate = above_zero(cpu_steps_.num_framerate_reductions);
  stats_.bw_limited_resolution = above_zero(quality_steps_.num_resolution_reductions);
  stats_.bw_limited_framerate = above_zero(quality_steps_.num_framerate_reductions);
  if (bw_limited_layers_) {
    if (content_type_ == VideoEncoderConfig::ContentType::kRealtimeVideo) {
      stats_.bw_limited_resolution = true;
    } else {
      stats_.bw_limited_framerate = true;
    }
  }
  int reason = 0;
  if (above_zero(quality_steps_.num_resolution_reductions) ||
      above_zero(quality_steps_.num_framerate_reductions) || bw_limited_layers_) {
    reason = 2;
  } else if (above_zero(cpu_steps_.num_resolution_reductions) ||
             above_zero(cpu_steps_.num_framerate_reductions)) {
    reason = 1;
  }
  limitation_tracker_.SetReason(reason);
  stats_.quality_limitation_reason = limitation_tracker_.current_reason();
}

// Read by UpdateFallbackDisabledStats to mark low resolution on the next candidate frame.
void SendStatisticsProxy::OnMinPixelLimitReached() {
  std::lock_guard<std::mutex> lock(mutex_);
  uma_container_->fallback_info_disabled.min_pixel_limit_reached = true;
}

// Each initial down-adaptation raises the bound on upward steps that OnAdaptationChanged will
// count.
void SendStatisticsProxy::OnInitialQualityResolutionAdaptDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++uma_container_->initial_quality_changes.down;
}

// On suspend, the rate and byte counters are processed and paused for at least kMinSuspendPauseMs,
// and both adaptation timers stop. On resume, a timer restarts only if its resolution count has
// been reported, and four byte counters end their pause.
void SendStatisticsProxy::OnSuspendChange(bool is_suspended) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  stats_.suspended = is_suspended;
  SendStatsSamplesContainer& uma = *uma_container_;
  if (is_suspended) {
    StatsCounter* counters[] = {&uma.input_fps_counter,       &uma.sent_fps_counter,
                                &uma.total_byte_counter,      &uma.media_byte_counter,
                                &uma.rtx_byte_counter,        &uma.padding_byte_counter,
                                &uma.retransmit_byte_counter, &uma.fec_byte_counter};
    for (StatsCounter* counter : counters) counter->ProcessAndPauseForDuration(kMinSuspendPauseMs);
    uma.cpu_adapt_timer.Stop(now_ms);
    uma.quality_adapt_timer.Stop(now_ms);
  } else {
    if (cpu_downscales_ >= 0) uma.cpu_adapt_timer.Start(now_ms);
    if (quality_downscales_ >= 0) uma.quality_adapt_timer.Start(now_ms);
    StatsCounter* counters[] = {&uma.rtx_byte_counter, &uma.padding_byte_counter,
                                &uma.retransmit_byte_counter, &uma.fec_byte_counter};
    for (StatsCounter* counter : counters) counter->ProcessAndStopPause();
  }
}

// Matches each substream to a simulcast stream by its exact current size, so a substream whose
// size is zero or matches no stream keeps its old allocation values. A match stops the search at
// the first equal stream.
void SendStatisticsProxy::OnBitrateAllocationUpdated(const VideoCodec& codec,
                                                     const VideoBitrateAllocation& allocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  int num_spatial_layers = 0;
  for (size_t i = 0; i < kMaxSpatialLayers; ++i) {
    if (codec.spatialLayers[i].active) ++num_spatial_layers;
  }
  int num_simulcast_streams = 0;
  for (size_t i = 0; i < kMaxSimulcastStreams; ++i) {
    if (codec.simulcastStream[i].active) ++num_simulcast_streams;
  }
  int streams_with_bitrate = 0;
  for (size_t i = 0; i < kMaxSimulcastStreams; ++i) {
    if (allocation.HasBitrate(i, 0)) ++streams_with_bitrate;
  }
  bool spatial_layer_use[kMaxSpatialLayers] = {};
  for (size_t i = 0; i < kMaxSpatialLayers; ++i) {
    spatial_layer_use[i] = allocation.GetSpatialLayerSum(i) > 0;
  }

  for (auto& entry : stats_.substreams) {
    VideoSendStream::StreamStats& stream = entry.second;
    for (size_t i = 0; i < kMaxSimulcastStreams; ++i) {
      const SimulcastStream& simulcast = codec.simulcastStream[i];
      if (simulcast.width == 0 || simulcast.height == 0 || simulcast.width != stream.width ||
          simulcast.height != stream.height) {
        continue;
      }
      // Reads the spatial-layer sum at the matched simulcast index as that substream's allocation.
      const uint32_t layer_sum = allocation.GetSpatialLayerSum(i);
      stream.allocated_bitrate_bps = layer_sum;
      // With one stream carrying bitrate, or one active simulcast stream, the whole media target
      // is used. Otherwise the layer sum is divided by media_share; for example, 300000 bps at a
      // share of 0.75 gives 400000.
      if (streams_with_bitrate == 1 || num_simulcast_streams == 1) {
        stream.target_bitrate_bps = stats_.target_media_bitrate_bps;
      } else if (stats_.media_share > 0) {
        stream.target_bitrate_bps =
            static_cast<uint32_t>(static_cast<double>(layer_sum) / stats_.media_share);
      }
      // The configured bitrates are copied from the stream config at the same index, when one
      // exists.
      if (!streams_.empty() && i < streams_.size()) {
        stream.init_target_bps = streams_[i].target_bitrate_bps;
        stream.init_min_bps = streams_[i].min_bitrate_bps;
        stream.init_max_bps = streams_[i].max_bitrate_bps;
      }
      break;
    }
  }

  // Must come before the comparison below; UpdateAdaptationStats folds the new bandwidth-limited
  // state into the flags and the limitation reason.
  bw_limited_layers_ = allocation.is_bw_limited();
  UpdateAdaptationStats();

  // A change in which spatial layers carry bitrate counts as a resolution change only if the
  // number of active layers and streams is unchanged since the last call. The new pattern is
  // stored either way.
  if (!std::equal(spatial_layer_use, spatial_layer_use + kMaxSpatialLayers,
                  last_spatial_layer_use_)) {
    if (num_spatial_layers == last_num_spatial_layers_ &&
        num_simulcast_streams == last_num_simulcast_streams_) {
      ++stats_.quality_limitation_resolution_changes;
    }
    std::copy(spatial_layer_use, spatial_layer_use + kMaxSpatialLayers, last_spatial_layer_use_);
  }
  last_num_spatial_layers_ = num_spatial_layers;
  last_num_simulcast_streams_ = num_simulcast_streams;
}

// Rounded to the nearest whole frame per second.
int SendStatisticsProxy::GetInputFrameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::round(uma_container_->input_frame_rate_tracker.Rate()));
}

// RefreshStats averages these and resets them, so each value covers only the time since the
// previous refresh.
void SendStatisticsProxy::OnPreProcessingCost(int64_t cost_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  pre_processing_cost_sum_ms_ += cost_ms;
  ++pre_processing_cost_count_;
}

// Caller must hold mutex_. Byte rates are multiplied by 8 to give bits per second. The windowed
// sums are averaged and zeroed here, and both GetStats and TraceText call this, so each average
// covers only the time since the last call from either one.
void SendStatisticsProxy::RefreshStats(int64_t now_ms) {
  for (auto& entry : stats_.substreams) {
    auto updated = resolution_update_ms_.find(entry.first);
    // Sizes not updated within kStatsTimeoutMs are zeroed; exactly the timeout already counts as
    // stale.
    if (updated != resolution_update_ms_.end() && updated->second <= now_ms - kStatsTimeoutMs) {
      entry.second.width = 0;
      entry.second.height = 0;
    }
  }
  stats_.input_frame_rate =
      static_cast<int>(std::round(uma_container_->input_frame_rate_tracker.Rate()));
  // Any content type other than realtime video reports as screen.
  stats_.content_type_screen = content_type_ != VideoEncoderConfig::ContentType::kRealtimeVideo;
  stats_.encode_frame_rate = static_cast<int>(std::round(encoded_frame_rate_tracker_.Rate()));
  stats_.media_bitrate_bps = static_cast<int>(media_byte_rate_tracker_.Rate() * 8);
  stats_.media_sent_bitrate_bps = static_cast<int>(media_sent_tracker_.Rate() * 8);
  stats_.fec_bitrate_bps = static_cast<int>(fec_sent_tracker_.Rate() * 8);
  stats_.rtx_bitrate_bps = static_cast<int>(rtx_sent_tracker_.Rate() * 8);
  stats_.total_sent_bitrate_bps = static_cast<uint32_t>(total_sent_tracker_.Rate() * 8);
  stats_.quality_limitation_durations_ms = limitation_tracker_.DurationsMs();

  int* const per_second[] = {&stats_.frame_dropped_by_capture_per_second,
                             &stats_.frame_dropped_by_encoder_queue_per_second,
                             &stats_.frame_dropped_by_encoder_per_second,
                             &stats_.frame_dropped_by_rate_limiter_per_second};
  // Rounds each average rate, for example a sum of 7.0 over 2 samples gives 4, and then clears
  // that slot.
  for (int i = 0; i < 4; ++i) {
    DropRateAverage& average = drop_rates_[i];
    *per_second[i] =
        average.count == 0 ? 0 : static_cast<int>(std::round(average.sum / average.count));
    average = DropRateAverage();
  }
  // Integer division truncates: for example, 25 ms over 2 calls reports 12.
  stats_.video_pre_processing_cost_value_ms =
      pre_processing_cost_count_ == 0
          ? 0
          : static_cast<int>(pre_processing_cost_sum_ms_ / pre_processing_cost_count_);
  pre_processing_cost_sum_ms_ = 0;
  pre_processing_cost_count_ = 0;

  // Each average is computed from its sum and count and both are then cleared; an empty count
  // reports 0.
  for (auto& entry : stats_.substreams) {
    VideoSendStream::StreamStats& s = entry.second;
    s.avg_loss = s.loss_count > 0 ? s.loss_sum / static_cast<float>(s.loss_count) : 0.0f;
    s.loss_sum = 0.0f;
    s.loss_count = 0;
    // Jitter is averaged with integer division.
    s.avg_jitter = s.jitter_count > 0 ? s.jitter_sum / static_cast<int32_t>(s.jitter_count) : 0;
    s.jitter_sum = 0;
    s.jitter_count = 0;
    s.avg_encode_fps =
        s.encode_fps_count > 0 ? s.encode_fps_sum / static_cast<float>(s.encode_fps_count) : 0.0f;
    s.encode_fps_sum = 0.0f;
    s.encode_fps_count = 0;
    s.avg_encode_cost_ms =
        s.encode_cost_count > 0
            ? static_cast<int>(s.encode_cost_sum_ms / static_cast<int64_t>(s.encode_cost_count))
            : 0;
    s.encode_cost_sum_ms = 0;
    s.encode_cost_count = 0;
    s.avg_media_bitrate =
        s.media_bitrate_count > 0 ? s.media_bitrate_sum / s.media_bitrate_count : 0;
    s.media_bitrate_sum = 0;
    s.media_bitrate_count = 0;
  }
}

// Refreshes the derived fields, which also clears the windowed sums, and returns a copy of the
// whole snapshot.
VideoSendStream::Stats SendStatisticsProxy::GetStats() {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshStats(clock_->NowMs());
  return stats_;
}

// Called by the QoE trace; it refreshes and clears the same windowed sums that GetStats relies on.
std::string SendStatisticsProxy::TraceText() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  RefreshStats(now_ms);
  return "VideoSend:" + stats_.ToString(now_ms);
}

// Reads the stream-wide encoded rate, which counts each RTP timestamp once.
int SendStatisticsProxy::GetSendFrameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::round(encoded_frame_rate_tracker_.Rate()));
}

void SendStatisticsProxy::OnSetEncoderTargetRate(uint32_t target_bps, uint32_t set_encoder_bps,
                                                 int remote_feedback_min_bps,
                                                 int remote_feedback_max_bps, double media_share) {
  std::lock_guard<std::mutex> lock(mutex_);
  SendStatsSamplesContainer::TargetRateUpdates& updates = uma_container_->target_rate_updates;
  // Zero-rate updates are ignored until the first non-zero encoder rate arrives, so time before
  // the stream first starts never counts as paused.
  if (updates.last_ms == -1 && set_encoder_bps == 0) return;
  const int64_t now_ms = clock_->NowMs();
  if (updates.last_ms != -1) {
    // The interval since the last update counts as paused when the previous target was 0. A state
    // change is flagged on one update and counted on the next. Example: updates at 0 ms (1000
    // bps), 500 ms (0) and 900 ms (1000): at 500 ms 500 ms counts as unpaused and the flag is set;
    // at 900 ms 400 ms counts as paused and one event is counted.
    const bool was_paused = stats_.target_media_bitrate_bps == 0;
    uma_container_->paused_time_counter.Add(was_paused, now_ms - updates.last_ms);
    if (updates.pause_resume_state_changed) ++updates.pause_resume_events;
    updates.pause_resume_state_changed = was_paused != (set_encoder_bps == 0);
  }
  updates.last_ms = now_ms;
  stats_.target_media_bitrate_bps = target_bps;
  stats_.set_encoder_bitrate_bps = set_encoder_bps;
  stats_.media_share = media_share;
  stats_.remote_feedback_min_bps = remote_feedback_min_bps;
  stats_.remote_feedback_max_bps = remote_feedback_max_bps;
}

// Only existing entries are cleared; an unknown SSRC does not create one.
void SendStatisticsProxy::OnInactiveSsrc(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stats_.substreams.find(ssrc);
  if (it == stats_.substreams.end()) return;
  it->second.width = 0;
  it->second.height = 0;
  it->second.total_bitrate_bps = 0;
  it->second.retransmit_bitrate_bps = 0;
}

// Each sent-bytes callback feeds its own tracker and the shared total, so the total bitrate is the
// sum of media, FEC and retransmission bytes.
void SendStatisticsProxy::OnMediaBytesSent(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  media_sent_tracker_.AddSamples(bytes);
  total_sent_tracker_.AddSamples(bytes);
}

void SendStatisticsProxy::OnFecBytesSent(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  fec_sent_tracker_.AddSamples(bytes);
  total_sent_tracker_.AddSamples(bytes);
}

void SendStatisticsProxy::OnRetransmissionBytesSent(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtx_sent_tracker_.AddSamples(bytes);
  total_sent_tracker_.AddSamples(bytes);
}

// Stores the latest RTCP values, updates the entry's averages at the current time and keeps the
// block for the container's report statistics.
void SendStatisticsProxy::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->cumulative_lost = statistics.packets_lost;
  stats->extended_highest_sequence_number = statistics.extended_highest_sequence_number;
  stats->last_fraction_lost = statistics.fraction_lost;
  stats->last_jitter = statistics.jitter;
  stats->UpdateAverages(clock_->NowMs());
  uma_container_->report_block_stats.Store(ssrc, statistics);
}

void SendStatisticsProxy::OnReportBlockDataUpdated(const ReportBlockData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by the report block's source SSRC, so a report block for an unconfigured SSRC is
  // dropped.
  VideoSendStream::StreamStats* stats = GetStatsEntry(data.report_block.source_ssrc);
  if (stats == nullptr) return;
  stats->report_block_data = data;
}

void SendStatisticsProxy::RtcpPacketTypesCounterUpdated(
    uint32_t ssrc, const RtcpPacketTypeCounter& packet_counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->rtcp_packet_type_counts = packet_counter;
  stats->nack_packets = packet_counter.nack_packets;
  stats->fir_packets = packet_counter.fir_packets;
  stats->pli_packets = packet_counter.pli_packets;
  // Recorded once per container; a content-type change starts a new container and records it
  // again.
  if (uma_container_->first_rtcp_stats_time_ms == -1) {
    uma_container_->first_rtcp_stats_time_ms = clock_->NowMs();
  }
}

void SendStatisticsProxy::DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  // FlexFEC entries are skipped entirely and keep no RTP counters.
  if (stats == nullptr || stats->is_flexfec) return;
  stats->rtp_stats = counters;
  SendStatsSamplesContainer& uma = *uma_container_;
  // The first RTP counters restart both adaptation timers, so adaptation time is measured from
  // when data first flows.
  if (uma.first_rtp_stats_time_ms == -1) {
    const int64_t now_ms = clock_->NowMs();
    uma.first_rtp_stats_time_ms = now_ms;
    uma.cpu_adapt_timer = SendStatsSamplesContainer::AdaptationTimer();
    uma.quality_adapt_timer = SendStatsSamplesContainer::AdaptationTimer();
    uma.cpu_adapt_timer.Start(now_ms);
    uma.quality_adapt_timer.Start(now_ms);
  }
  // Counters are cumulative per SSRC and are set, not added to, so repeated callbacks do not
  // double count.
  uma.total_byte_counter.Set(static_cast<int64_t>(counters.transmitted.TotalBytes()), ssrc);
  uma.padding_byte_counter.Set(static_cast<int64_t>(counters.transmitted.padding_bytes), ssrc);
  uma.retransmit_byte_counter.Set(static_cast<int64_t>(counters.retransmitted.TotalBytes()), ssrc);
  uma.fec_byte_counter.Set(static_cast<int64_t>(counters.fec.TotalBytes()), ssrc);
  if (stats->is_rtx) {
    uma.rtx_byte_counter.Set(static_cast<int64_t>(counters.transmitted.TotalBytes()), ssrc);
  } else {
    // Media bytes exclude retransmitted and FEC payload. Example: 10000 payload bytes with 1500
    // retransmitted and 500 FEC gives 8000.
    uma.media_byte_counter.Set(static_cast<int64_t>(counters.transmitted.payload_bytes) -
                                   static_cast<int64_t>(counters.retransmitted.payload_bytes) -
                                   static_cast<int64_t>(counters.fec.payload_bytes),
                               ssrc);
  }
}

void SendStatisticsProxy::Notify(uint32_t total_bitrate_bps, uint32_t notified_bitrate_2_bps,
                                 uint32_t notified_bitrate_3_bps, uint32_t retransmit_bitrate_bps,
                                 uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  // Values are overwritten with the latest report.
  stats->total_bitrate_bps = total_bitrate_bps;
  stats->notified_bitrate_2_bps = notified_bitrate_2_bps;
  stats->notified_bitrate_3_bps = notified_bitrate_3_bps;
  stats->retransmit_bitrate_bps = retransmit_bitrate_bps;
}

void SendStatisticsProxy::FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  const int64_t now_ms = clock_->NowMs();
  stats->key_frames = frame_counts.key_frames;
  stats->delta_frames = frame_counts.delta_frames;
  // Each callback adds one sample to the entry's encode-rate counter, whatever frame counts it
  // carries.
  stats->encode_frame_rate_counter.Update(1, now_ms);
  stats->UpdateAverages(now_ms);
}

void SendStatisticsProxy::SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms,
                                               uint64_t total_delay_ms, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSendStream::StreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->avg_delay_ms = avg_delay_ms;
  stats->max_delay_ms = max_delay_ms;
  stats->total_packet_send_delay_ms = total_delay_ms;
  // Histogram counters take every callback's average and maximum delay, while the entry keeps only
  // the latest values.
  uma_container_->delay_counter.Add(avg_delay_ms);
  uma_container_->max_delay_counter.Add(max_delay_ms);
}

}  // namespace vrtc
