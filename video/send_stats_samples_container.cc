/*
 * Turns the counters one video send stream has gathered into end-of-stream histogram samples and a
 * text summary. The constructor seeds each byte-rate counter with the bytes each SSRC had already
 * sent, so only later traffic counts. UpdateHistograms runs once per container and reads every
 * public counter. It gates each value on a minimum sample count or run time, then hands it to a
 * Reporter. The Reporter adds it to the metrics facility and records it in the returned
 * SendStatsReport, while the summary text builds up in a fixed stack buffer. CachedHistogram's
 * handle map is shared by all containers in the process behind one mutex.
 */
#include "video/send_stats_samples_container.h"

#include <algorithm>
#include <mutex>

#include "rtc_base/logging.h"
#include "rtc_base/strings/string_builder.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Frame-rate gates test "> 5", so they need at least 6 periodic samples. The byte-rate gates, and
// the input side of the fps ratio, test "> 6", so they need at least 7.
constexpr int64_t kMinRequiredPeriodicSamples = 6;
// Ten seconds also keeps the per-minute divisions below from dividing by zero: their seconds value
// is then at least 10.
constexpr int64_t kMinRunTimeMs = 10000;
// Compared with the paused counter's total weight, not with a sample count.
constexpr int64_t kMinPausedTimeWeightMs = 10000;
// Gating on this keeps fallback_info.elapsed_ms / 1000 at 20 or more, so the changes-per-minute
// division is never by zero.
constexpr int64_t kMinFallbackTimeWeightMs = 20000;
// Size of the stack buffer that the whole summary text is written into.
constexpr size_t kSummaryCapacity = 8192;

// kCounts maps to a ranged counts histogram with 50 buckets; kEnumeration maps to an enumeration
// histogram whose boundary is `max`.
enum class Kind { kCounts, kEnumeration };

// Histogram handles looked up once per process and name (so a real-time and
// a screen stream each have their own); a lookup that found nothing is
// repeated next time, as collection may be switched on later.
MetricsHistogram* CachedHistogram(const std::string& name, Kind kind, int min, int max) {
  // The mutex and map are allocated once and never deleted, so they stay usable for lookups made
  // while the process shuts down.
  static std::mutex* const mutex = new std::mutex;
  static std::map<std::string, MetricsHistogram*>* const handles =
      new std::map<std::string, MetricsHistogram*>;
  std::lock_guard<std::mutex> lock(*mutex);
  // operator[] inserts a null entry for a new name. The handle from the first successful lookup is
  // then kept, so later calls with other min/max/kind values for that name reuse it.
  MetricsHistogram*& handle = (*handles)[name];
  if (handle == nullptr) {
    handle = kind == Kind::kCounts ? GetCountsHistogram(name, min, max, 50)
                                   : GetEnumerationHistogram(name, max);
  }
  return handle;
}

// Collects the samples of one report and hands them to the metrics facility.
class Reporter {
 public:
  // Keeps only a reference to `prefix` and a non-owning report pointer, so both must outlive the
  // Reporter; UpdateHistograms passes the member uma_prefix and a local report.
  Reporter(const std::string& prefix, SendStatsReport* report) : prefix_(prefix), report_(report) {}

  void Counts(const char* metric, int min, int max, int value, bool cached) {
    Add(metric, Kind::kCounts, min, max, value, cached);
  }
  // Enumeration samples are never cached and always use 1 as their minimum.
  void Enumeration(const char* metric, int boundary, int value) {
    Add(metric, Kind::kEnumeration, 1, boundary, value, false);
  }
  // A boundary of 101 gives each value from 0 to 100 its own bucket.
  void Percent(const char* metric, int value) { Enumeration(metric, 101, value); }

 private:
  void Add(const char* metric, Kind kind, int min, int max, int value, bool cached) {
    const std::string name = prefix_ + metric;
    MetricsHistogram* histogram =
        cached ? CachedHistogram(name, kind, min, max)
               : (kind == Kind::kCounts ? GetCountsHistogram(name, min, max, 50)
                                        : GetEnumerationHistogram(name, max));
    // A null histogram means nothing reaches the metrics facility. The sample is still recorded
    // below, so the report lists every computed value either way.
    if (histogram) histogram->Add(value);
    report_->samples.push_back({name, value, cached});
  }

  const std::string& prefix_;
  SendStatsReport* const report_;
};

}  // namespace

// Linear scan that returns the first sample with the exact full name, prefix included.
absl::optional<int> SendStatsReport::Find(const std::string& name) const {
  for (const SendStatsHistogramSample& sample : samples) {
    if (sample.name == name) return sample.value;
  }
  return absl::nullopt;
}

int SendStatsSampleCounter::Avg(int64_t min_required) const {
  // The count_ == 0 test also covers min_required of 0, which avoids a division by zero.
  if (count_ < min_required || count_ == 0) return -1;
  // Adding half the count rounds to nearest: a sum of 7 over 2 samples gives (7 + 1) / 2 = 4.
  return static_cast<int>((sum_ + count_ / 2) / count_);
}

int SendStatsBoolCounter::Fraction(int64_t min_required_total, float multiplier) const {
  // A zero total weight always gives -1, whatever the threshold.
  if (total_weight_ < min_required_total || total_weight_ == 0) return -1;
  // Rounded to nearest: 1 true out of 3 gives 33.8 → 33 as a percent, and 333.8 → 333 as a
  // permille.
  return static_cast<int>(
      static_cast<float>(true_weight_) * multiplier / static_cast<float>(total_weight_) + 0.5f);
}

SendStatsSamplesContainer::SendStatsSamplesContainer(const std::string& prefix,
                                                     const VideoSendStream::Stats& start_stats,
                                                     Clock* clock)
    : uma_prefix(prefix),
      clock(clock),
      input_frame_rate_tracker(clock),
      input_fps_counter(clock, nullptr, true),
      sent_fps_counter(clock, nullptr, true),
      total_byte_counter(clock, nullptr, true),
      media_byte_counter(clock, nullptr, true),
      rtx_byte_counter(clock, nullptr, true),
      padding_byte_counter(clock, nullptr, true),
      retransmit_byte_counter(clock, nullptr, true),
      fec_byte_counter(clock, nullptr, true),
      start_stats(start_stats) {
  // Bytes sent before this container do not count.
  for (const auto& entry : start_stats.substreams) {
    // Each SetLast below records this SSRC's counter value at start, so later updates are measured
    // from it.
    const uint32_t ssrc = entry.first;
    const StreamDataCounters& counters = entry.second.rtp_stats;
    total_byte_counter.SetLast(static_cast<int64_t>(counters.transmitted.TotalBytes()), ssrc);
    // RTX substreams feed the RTX counter and not the media counter.
    if (entry.second.is_rtx) {
      rtx_byte_counter.SetLast(static_cast<int64_t>(counters.transmitted.TotalBytes()), ssrc);
    } else {
      // Media bytes are transmitted payload minus retransmitted and FEC payload. The signed 64-bit
      // casts keep the subtraction from wrapping.
      media_byte_counter.SetLast(static_cast<int64_t>(counters.transmitted.payload_bytes) -
                                     static_cast<int64_t>(counters.retransmitted.payload_bytes) -
                                     static_cast<int64_t>(counters.fec.payload_bytes),
                                 ssrc);
    }
    // Padding, retransmission and FEC baselines are set for every substream, RTX ones included.
    padding_byte_counter.SetLast(static_cast<int64_t>(counters.transmitted.padding_bytes), ssrc);
    retransmit_byte_counter.SetLast(static_cast<int64_t>(counters.retransmitted.TotalBytes()),
                                    ssrc);
    fec_byte_counter.SetLast(static_cast<int64_t>(counters.fec.TotalBytes()), ssrc);
  }
}

SendStatsSamplesContainer::~SendStatsSamplesContainer() = default;

int64_t SendStatsSamplesContainer::UnwrapTimestamp(uint32_t timestamp) {
  // The new timestamp's difference from the low 32 bits of the previous result is read as int32.
  // Steps under 2^31 move forward; larger ones count as backward. Example: previous 4294967280 and
  // new 0x10 give a difference of 32, so the result is 4294967312. The first call returns the
  // timestamp unchanged.
  const int64_t unwrapped =
      last_unwrapped_timestamp_
          ? *last_unwrapped_timestamp_ +
                static_cast<int32_t>(timestamp - static_cast<uint32_t>(*last_unwrapped_timestamp_))
          : static_cast<int64_t>(timestamp);
  last_unwrapped_timestamp_ = unwrapped;
  return unwrapped;
}

SendStatsReport SendStatsSamplesContainer::UpdateHistograms(
    const RtpConfig& rtp_config, const VideoSendStream::Stats& current_stats) {
  SendStatsReport report;
  // A second call returns an empty report and adds nothing to any histogram.
  if (histograms_reported_) return report;
  histograms_reported_ = true;
  Reporter add(uma_prefix, &report);
  char buffer[kSummaryCapacity];
  rtc::FixedStringBuilder log(buffer);
  const char* const prefix = uma_prefix.c_str();
  // One time point is used for every elapsed-time check and timer stop below.
  const int64_t now_ms = clock->NowMs();

  const int in_width = input_width_counter.Avg(kMinRequiredMetricsSamples);
  const int in_height = input_height_counter.Avg(kMinRequiredMetricsSamples);
  // Only the width count gates this block; the height gets its own Avg result.
  if (in_width != -1) {
    add.Counts("InputWidthInPixels", 1, 10000, in_width, true);
    add.Counts("InputHeightInPixels", 1, 10000, in_height, true);
    log << prefix << "InputWidthInPixels " << in_width << "\n";
    log << prefix << "InputHeightInPixels " << in_height << "\n";
  }
  const AggregatedStats in_fps = input_fps_counter.ProcessAndGetStats();
  if (in_fps.num_samples > kMinRequiredPeriodicSamples - 1) {
    add.Counts("InputFramesPerSecond", 1, 100, in_fps.average, true);
    log << prefix << "InputFramesPerSecond " << in_fps.ToString() << "\n";
  }
  const int sent_width = sent_width_counter.Avg(kMinRequiredMetricsSamples);
  const int sent_height = sent_height_counter.Avg(kMinRequiredMetricsSamples);
  if (sent_width != -1) {
    add.Counts("SentWidthInPixels", 1, 10000, sent_width, true);
    add.Counts("SentHeightInPixels", 1, 10000, sent_height, true);
    log << prefix << "SentWidthInPixels " << sent_width << "\n";
    log << prefix << "SentHeightInPixels " << sent_height << "\n";
  }
  const AggregatedStats sent_fps = sent_fps_counter.ProcessAndGetStats();
  if (sent_fps.num_samples > kMinRequiredPeriodicSamples - 1) {
    add.Counts("SentFramesPerSecond", 1, 100, sent_fps.average, true);
    log << prefix << "SentFramesPerSecond " << sent_fps.ToString() << "\n";
  }
  // Example: sent 29 fps and input 30 fps give (2900 + 15) / 30 = 97. The result is capped at 100
  // when more frames are sent than come in.
  if (sent_fps.num_samples > kMinRequiredPeriodicSamples - 1 &&
      in_fps.num_samples > kMinRequiredPeriodicSamples && in_fps.average > 0) {
    const int ratio = std::min(100, (sent_fps.average * 100 + in_fps.average / 2) / in_fps.average);
    add.Percent("SentToInputFpsRatioPercent", ratio);
    log << prefix << "SentToInputFpsRatioPercent " << ratio << "\n";
  }
  const int encode_ms = encode_time_counter.Avg(kMinRequiredMetricsSamples);
  if (encode_ms != -1) {
    add.Counts("EncodeTimeInMs", 1, 1000, encode_ms, true);
    log << prefix << "EncodeTimeInMs " << encode_ms << "\n";
  }
  const int key_frames_permille = key_frame_counter.Permille(kMinRequiredMetricsSamples);
  if (key_frames_permille != -1) {
    add.Counts("KeyFramesSentInPermille", 1, 1000, key_frames_permille, true);
    log << prefix << "KeyFramesSentInPermille " << key_frames_permille << "\n";
  }
  const int quality_limited = quality_limited_frame_counter.Percent(kMinRequiredMetricsSamples);
  if (quality_limited != -1) {
    add.Percent("QualityLimitedResolutionInPercent", quality_limited);
    log << prefix << "QualityLimitedResolutionInPercent " << quality_limited << "\n";
  }
  const int downscales = quality_downscales_counter.Avg(kMinRequiredMetricsSamples);
  // Downscale counts, and the disabled-resolution counts below, go to enumeration histograms with
  // boundaries 20 and 10.
  if (downscales != -1) add.Enumeration("QualityLimitedResolutionDownscales", 20, downscales);
  const int cpu_limited = cpu_limited_frame_counter.Percent(kMinRequiredMetricsSamples);
  if (cpu_limited != -1) add.Percent("CpuLimitedResolutionInPercent", cpu_limited);
  const int bw_limited = bw_limited_frame_counter.Percent(kMinRequiredMetricsSamples);
  if (bw_limited != -1) add.Percent("BandwidthLimitedResolutionInPercent", bw_limited);
  const int disabled = bw_resolutions_disabled_counter.Avg(kMinRequiredMetricsSamples);
  if (disabled != -1) add.Enumeration("BandwidthLimitedResolutionsDisabled", 10, disabled);
  const int delay_ms = delay_counter.Avg(kMinRequiredMetricsSamples);
  if (delay_ms != -1) add.Counts("SendSideDelayInMs", 1, 100000, delay_ms, true);
  const int max_delay_ms = max_delay_counter.Avg(kMinRequiredMetricsSamples);
  if (max_delay_ms != -1) add.Counts("SendSideDelayMaxInMs", 1, 100000, max_delay_ms, true);

  // Keys are spatial indices, where -1 means no spatial layer and so no suffix. For keys outside
  // -1..2, each codec with enough samples logs a warning and is skipped.
  for (const auto& entry : qp_counters) {
    const int key = entry.first;
    const char* suffix = key == -1  ? ""
                         : key == 0 ? ".S0"
                         : key == 1 ? ".S1"
                         : key == 2 ? ".S2"
                                    : nullptr;
    struct Codec {
      const SendStatsSampleCounter& counter;
      const char* metric;
      int max;
      const char* warning;
    };
    const Codec codecs[] = {
        {entry.second.vp8, "Encoded.Qp.Vp8", 200, "QP stats not recorded for VP8 spatial idx "},
        {entry.second.vp9, "Encoded.Qp.Vp9", 500, "QP stats not recorded for VP9 spatial layer "},
        {entry.second.h264, "Encoded.Qp.H264", 200, "QP stats not recorded for H264 spatial idx "},
    };
    for (const Codec& codec : codecs) {
      const int qp = codec.counter.Avg(kMinRequiredMetricsSamples);
      if (qp == -1) continue;
      if (suffix == nullptr) {
        RTC_LOG(LS_WARNING) << codec.warning << key;
        continue;
      }
      // The temporary string lives until the end of this full expression, so its c_str() is still
      // valid inside Add.
      add.Counts((std::string(codec.metric) + suffix).c_str(), 1, codec.max, qp, true);
    }
  }

  if (first_rtp_stats_time_ms != -1) {
    // Stop adds any running interval to total_ms. Within this method it is called only here,
    // before total_ms is read.
    quality_adapt_timer.Stop(now_ms);
    const int64_t quality_ms = quality_adapt_timer.total_ms;
    if (quality_ms >= kMinRunTimeMs) {
      int quality_changes = current_stats.number_of_quality_adapt_changes -
                            start_stats.number_of_quality_adapt_changes;
      // Changes of the initial ramp-down and its recovery are not counted.
      const int initial_changes = initial_quality_changes.down + initial_quality_changes.up;
      // Example: 5 changes with an initial 2 down and 1 up leaves 2. If the initial changes exceed
      // the total, the total is kept as it is.
      if (initial_changes <= quality_changes) quality_changes -= initial_changes;
      const int seconds = static_cast<int>(quality_ms / 1000);
      // Example: 2 changes over 90 s gives 2 * 60 / 90 = 1 per minute.
      add.Counts("AdaptChangesPerMinute.Quality", 1, 100,
                 seconds == 0 ? 0 : quality_changes * 60 / seconds, true);
    }
    cpu_adapt_timer.Stop(now_ms);
    const int64_t cpu_ms = cpu_adapt_timer.total_ms;
    if (cpu_ms >= kMinRunTimeMs) {
      const int cpu_changes =
          current_stats.number_of_cpu_adapt_changes - start_stats.number_of_cpu_adapt_changes;
      const int seconds = static_cast<int>(cpu_ms / 1000);
      add.Counts("AdaptChangesPerMinute.Cpu", 1, 100, seconds == 0 ? 0 : cpu_changes * 60 / seconds,
                 true);
    }
  }

  if (first_rtcp_stats_time_ms != -1) {
    const int64_t elapsed_ms = now_ms - first_rtcp_stats_time_ms;
    if (elapsed_ms >= kMinRunTimeMs) {
      const int lost_percent = report_block_stats.FractionLostInPercent();
      if (lost_percent != -1) {
        add.Percent("SentPacketsLostInPercent", lost_percent);
        log << prefix << "SentPacketsLostInPercent " << lost_percent << "\n";
      }
      RtcpPacketTypeCounter counters;
      // Only the configured SSRCs in rtp_config.ssrcs are summed. An SSRC missing at start
      // contributes its full counts.
      for (uint32_t ssrc : rtp_config.ssrcs) {
        auto it = current_stats.substreams.find(ssrc);
        if (it == current_stats.substreams.end()) continue;
        RtcpPacketTypeCounter delta = it->second.rtcp_packet_type_counts;
        auto start = start_stats.substreams.find(ssrc);
        if (start != start_stats.substreams.end()) {
          const RtcpPacketTypeCounter& before = start->second.rtcp_packet_type_counts;
          delta.nack_packets -= before.nack_packets;
          delta.fir_packets -= before.fir_packets;
          delta.pli_packets -= before.pli_packets;
          delta.nack_requests -= before.nack_requests;
          delta.unique_nack_requests -= before.unique_nack_requests;
        }
        counters.nack_packets += delta.nack_packets;
        counters.fir_packets += delta.fir_packets;
        counters.pli_packets += delta.pli_packets;
        counters.nack_requests += delta.nack_requests;
        counters.unique_nack_requests += delta.unique_nack_requests;
      }
      // seconds is at least 10 here because of the kMinRunTimeMs gate. Example: 30 NACK packets
      // over 120 s gives 15 per minute.
      const int64_t seconds = elapsed_ms / 1000;
      add.Counts("NackPacketsReceivedPerMinute", 1, 10000,
                 static_cast<int>(counters.nack_packets * 60 / seconds), true);
      add.Counts("FirPacketsReceivedPerMinute", 1, 10000,
                 static_cast<int>(counters.fir_packets * 60 / seconds), true);
      add.Counts("PliPacketsReceivedPerMinute", 1, 10000,
                 static_cast<int>(counters.pli_packets * 60 / seconds), true);
      // Skipped with no NACK requests, which also prevents a division by zero.
      if (counters.nack_requests > 0) {
        add.Percent("UniqueNackRequestsReceivedInPercent",
                    static_cast<int>(static_cast<float>(counters.unique_nack_requests) * 100.0f /
                                         static_cast<float>(counters.nack_requests) +
                                     0.5f));
      }
    }
  }

  if (first_rtp_stats_time_ms != -1 && now_ms - first_rtp_stats_time_ms >= kMinRunTimeMs) {
    // The pause count is reported even when it is zero.
    add.Counts("NumberOfPauseEvents", 1, 100, target_rate_updates.pause_resume_events, true);
    log << prefix << "NumberOfPauseEvents " << target_rate_updates.pause_resume_events << "\n";
    const int paused_percent = paused_time_counter.Percent(kMinPausedTimeWeightMs);
    if (paused_percent != -1) {
      add.Percent("PausedTimeInPercent", paused_percent);
      log << prefix << "PausedTimeInPercent " << paused_percent << "\n";
    }
  }

  // Only enters when fallback_info.is_possible is set.
  if (fallback_info.is_possible && fallback_info.elapsed_ms >= kMinFallbackTimeWeightMs) {
    const int fallback_percent = fallback_active_counter.Percent(kMinFallbackTimeWeightMs);
    if (fallback_percent != -1) {
      add.Percent("Encoder.ForcedSwFallbackTimeInPercent.Vp8", fallback_percent);
      add.Counts(
          "Encoder.ForcedSwFallbackChangesPerMinute.Vp8", 1, 100,
          static_cast<int>(fallback_info.on_off_events * 60 / (fallback_info.elapsed_ms / 1000)),
          true);
    }
  }

  struct ByteRate {
    RateAccCounter* counter;
    const char* metric;
    const char* log_name;
  };
  // Each counter's average is divided by 125, i.e. times 8 / 1000. Example: 250000 gives 2000
  // kbps. The log shows the same average times 8 under a Bps name.
  const ByteRate byte_rates[] = {
      {&total_byte_counter, "BitrateSentInKbps", "BitrateSentInBps "},
      {&media_byte_counter, "MediaBitrateSentInKbps", "MediaBitrateSentInBps "},
      {&padding_byte_counter, "PaddingBitrateSentInKbps", "PaddingBitrateSentInBps "},
      {&retransmit_byte_counter, "RetransmittedBitrateSentInKbps",
       "RetransmittedBitrateSentInBps "},
  };
  AggregatedStats total_bytes;
  for (const ByteRate& rate : byte_rates) {
    const AggregatedStats stats = rate.counter->ProcessAndGetStats();
    // The total's stats are kept even below the sample threshold, because the RTX branch checks
    // them.
    if (rate.counter == &total_byte_counter) total_bytes = stats;
    if (stats.num_samples <= kMinRequiredPeriodicSamples) continue;
    add.Counts(rate.metric, 1, 10000, stats.average / 125, true);
    log << prefix << rate.log_name << stats.ToStringWithMultiplier(8) << "\n";
  }
  // RTX is reported only when RTX SSRCs are configured. If the stream sent enough samples overall
  // but too few RTX ones, a zero is reported instead.
  if (!rtp_config.rtx.ssrcs.empty()) {
    const AggregatedStats rtx = rtx_byte_counter.ProcessAndGetStats();
    if (rtx.num_samples > kMinRequiredPeriodicSamples) {
      add.Counts("RtxBitrateSentInKbps", 1, 10000, rtx.average / 125, true);
      log << prefix << "RtxBitrateSentInBps " << rtx.ToStringWithMultiplier(8) << "\n";
    } else if (total_bytes.num_samples > kMinRequiredPeriodicSamples) {
      // A sending stream that sent no RTX.
      add.Counts("RtxBitrateSentInKbps", 1, 10000, 0, true);
    }
  }
  // FEC is reported when any FlexFEC, RSfec, rqfec or RED payload type is configured.
  if (rtp_config.flexfec.payload_type != -1 || rtp_config.RSfec.payload_type != -1 ||
      rtp_config.rqfec.payload_type != -1 || rtp_config.ulpfec.red_payload_type != -1) {
    const AggregatedStats fec = fec_byte_counter.ProcessAndGetStats();
    if (fec.num_samples > kMinRequiredPeriodicSamples) {
      add.Counts("FecBitrateSentInKbps", 1, 10000, fec.average / 125, true);
      log << prefix << "FecBitrateSentInBps " << fec.ToStringWithMultiplier(8) << "\n";
    }
  }

  // Frame and drop counts are totals from current_stats and are not reduced by start_stats. Drop
  // counts are reported with no sample or run-time gate.
  log << "Frames encoded " << current_stats.frames_encoded << "\n";
  struct Dropped {
    const char* metric;
    uint32_t count;
  };
  const Dropped dropped[] = {
      {"DroppedFrames.Capturer", current_stats.frames_dropped_by_capturer},
      {"DroppedFrames.EncoderQueue", current_stats.frames_dropped_by_encoder_queue},
      {"DroppedFrames.Encoder", current_stats.frames_dropped_by_encoder},
      {"DroppedFrames.Ratelimiter", current_stats.frames_dropped_by_rate_limiter},
  };
  for (size_t i = 0; i < sizeof(dropped) / sizeof(dropped[0]); ++i) {
    add.Counts(dropped[i].metric, 1, 1000, static_cast<int>(dropped[i].count), true);
    log << prefix << dropped[i].metric << " " << dropped[i].count;
    // A newline goes between entries but not after the last, so the summary does not end with one.
    if (i + 1 < sizeof(dropped) / sizeof(dropped[0])) log << "\n";
  }
  // Copies the text out of the stack buffer before the buffer goes out of scope.
  report.summary = std::string(log.view());
  RTC_LOG(LS_INFO) << report.summary;
  return report;
}

}  // namespace vrtc
