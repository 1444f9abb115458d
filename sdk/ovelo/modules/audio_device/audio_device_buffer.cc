/*
 * Sits between a platform audio device and a registered AudioTransport. Capture threads copy
 * blocks into per-direction buffers (recording or share) through SetCaptureBuffer, which also
 * aligns capture times and samples peak levels. Deliver*Data then hands that buffer and the summed
 * delays to the transport. The playout thread calls RequestPlayoutData to fill play_buffer_ and
 * GetPlayoutData to copy it out. Counters go into stats_ under lock_. A self-reposting task on the
 * timer queue reads them every kTimerIntervalMs to log rates and record histograms. Start and Stop
 * post counter resets and start or stop that loop.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/event_tracer.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// Peak levels are measured on one call in this many (twice a second).
constexpr int kLevelMeasureInterval = 50;
// A statistics line needs more than this much time since the previous run.
constexpr int64_t kMinStatsLineIntervalMs = 5000;
// Only recordings longer than this report whether they were all silence.
constexpr int64_t kRecordedOnlyZerosMinMs = 10000;
// The aligner's offset is reused for captures this close to its last update.
constexpr int64_t kAlignerResyncIntervalUs = 1000;

// Sets `buffer` to `count` samples, growing its room by at least half of the
// old room so a changing block size does not reallocate every call.
void ResizeGrowing(std::vector<int16_t>& buffer, size_t count) {
  // Example: capacity 480 and count 500 reserve max(500, 720) = 720, so later sizes up to 720 need
  // no new allocation.
  if (count > buffer.capacity()) {
    buffer.reserve(std::max(count, buffer.capacity() + buffer.capacity() / 2));
  }
  buffer.resize(count);
}

int16_t PeakLevel(const std::vector<int16_t>& samples) {
  int peak = 0;
  // The absolute value is taken as int because -32768 has no positive int16 counterpart; the
  // result is then clamped.
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // -32768 counts as full scale.
  return static_cast<int16_t>(std::min(peak, 32767));
}

// An instant trace event with the block size, when a tracer is installed.
void TraceRequestPlayoutData(size_t samples_per_channel) {
  // The category pointer is looked up once, on the first call; the byte it points to is checked on
  // every call.
  static const unsigned char* const category = vrtc::EventTracer::GetCategoryEnabled("vrtc");
  if (category == nullptr || *category == 0) return;
  const char* names[1] = {"samples_per_channel"};
  const unsigned char types[1] = {2};  // unsigned integer
  const unsigned long long values[1] = {samples_per_channel};
  vrtc::EventTracer::AddTraceEvent('I', category, "AudioDeviceBuffer::RequestPlayoutData", 0, 1,
                                   names, types, values, 0);
}

void AddBooleanSample(const char* name, bool value) {
  // Two buckets hold false and true; when the factory returns null the sample is dropped.
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 2);
  if (histogram) histogram->Add(value ? 1 : 0);
}

void AddPercentageSample(const char* name, int value) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 101);
  if (histogram) histogram->Add(value);
}

}  // namespace

// The queue runs the statistics loop and the counter resets posted by StartPlayout and
// StartRecording.
AudioDeviceBuffer::AudioDeviceBuffer(TaskQueueFactory* task_queue_factory, Clock* clock)
    : clock_(clock),
      task_queue_(task_queue_factory->CreateTaskQueue("AudioDeviceBufferTimer",
                                                      TaskQueueFactory::Priority::NORMAL)) {
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::ctor";
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::~dtor";
  // The queue's tasks touch this object: they end before the buffers go. A
  // task still running may post again, so the queue stays reachable until
  // Delete has joined its thread (a plain reset would clear it first).
  TaskQueueBase* queue = task_queue_.get();
  queue->Delete();
  (void)task_queue_.release();
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audio_callback) {
  // The audio threads read audio_transport_ without a lock, so it may only change while every
  // direction is idle.
  if (AnyActive()) {
    RTC_LOG(LS_ERROR) << "Failed to set audio transport since media was active";
    return -1;
  }
  audio_transport_ = audio_callback;
  return 0;
}

void AudioDeviceBuffer::StartPlayout() {
  if (playing_) return;
  // Posted, because last_stats_ belongs to the timer queue; the reset runs in order with the
  // statistics tasks.
  task_queue_->PostTask([this] { ResetPlayStats(); });
  // The logging loop starts only when this is the first active direction, and stops only when the
  // last one ends.
  if (!recording_ && !sharing_) StartPeriodicLogging();
  play_start_time_ms_ = clock_->TimeInMilliseconds();
  playing_ = true;
}

void AudioDeviceBuffer::StartRecording() {
  if (recording_) return;
  task_queue_->PostTask([this] { ResetRecStats(); });
  if (!playing_ && !sharing_) StartPeriodicLogging();
  rec_start_time_ms_ = clock_->TimeInMilliseconds();
  recording_ = true;
  // Each recording session starts as all silence; SetCaptureBuffer clears this when a measured
  // peak is above zero, and only one block in kLevelMeasureInterval is measured.
  rec_.only_silence = true;
}

void AudioDeviceBuffer::StopPlayout() {
  if (!playing_) return;
  playing_ = false;
  if (!recording_ && !sharing_) StopPeriodicLogging();
  RTC_LOG(LS_INFO) << "total playout time: "
                   << clock_->TimeInMilliseconds() - play_start_time_ms_;
}

void AudioDeviceBuffer::StopRecording() {
  if (!recording_) return;
  recording_ = false;
  if (!playing_ && !sharing_) StopPeriodicLogging();
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - rec_start_time_ms_;
  // Example: a 12000 ms session reports its verdict, a 9000 ms session does not.
  if (elapsed_ms > kRecordedOnlyZerosMinMs) {
    const bool only_zeros = rec_.only_silence.load();
    AddBooleanSample("VRTC.Audio.RecordedOnlyZeros", only_zeros);
    RTC_LOG(LS_INFO) << "HISTOGRAM(VRTC.Audio.RecordedOnlyZeros): " << only_zeros;
  }
  RTC_LOG(LS_INFO) << "total recording time: " << elapsed_ms;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << fsHz << ")";
  rec_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << fsHz << ")";
  play_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetShareSampleRate(uint32_t fsHz) {
  RTC_LOG(LS_INFO) << "SetShareSampleRate(" << fsHz << ")";
  share_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(size_t channels) {
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  rec_channels_ = channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(size_t channels) {
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  play_channels_ = channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetShareChannels(size_t channels) {
  RTC_LOG(LS_INFO) << "SetShareChannels(" << channels << ")";
  share_channels_ = channels;
  return 0;
}

void AudioDeviceBuffer::SetCaptureBuffer(CaptureSide& side, size_t channels, const void* audio,
                                         size_t samples_per_channel,
                                         absl::optional<int64_t> capture_time_ns,
                                         const char* size_text, bool share) {
  // `audio` must hold samples_per_channel * channels int16 values. A count of 0 copies nothing and
  // empties the buffer. The size is logged only when it changes.
  const size_t old_size = side.buffer.size();
  const size_t count = samples_per_channel * channels;
  ResizeGrowing(side.buffer, count);
  if (count > 0) memcpy(side.buffer.data(), audio, count * sizeof(int16_t));
  if (old_size != side.buffer.size()) RTC_LOG(LS_INFO) << size_text << side.buffer.size();

  if (capture_time_ns) {
    const int64_t now_us = clock_->TimeInMicroseconds();
    const int64_t capture_us = *capture_time_ns / 1000;
    int64_t aligned_us;
    // The aligner is synced again on the first capture and whenever more than 1000 µs have passed
    // since the last sync. For example, blocks arriving 10 ms apart are 10000 µs apart, so each
    // one syncs again.
    if (side.aligner_synced && now_us - side.last_sync_time_us <= kAlignerResyncIntervalUs) {
      aligned_us = side.aligner.TranslateTimestamp(capture_us);
    } else {
      side.last_sync_time_us = now_us;
      side.aligner_synced = true;
      aligned_us = side.aligner.TranslateTimestamp(capture_us, now_us);
    }
    // Converted back to ns at µs precision, because the division by 1000 dropped anything below
    // one microsecond.
    side.capture_time_ns = aligned_us * 1000;
  } else {
    side.capture_time_ns = absl::nullopt;
  }

  int16_t level = 0;
  // Blocks that are not measured give level 0, which leaves the max unchanged.
  if (++side.level_count >= kLevelMeasureInterval) {
    level = PeakLevel(side.buffer);
    side.level_count = 0;
    if (level > 0) side.only_silence = false;
  }
  // stats_ is the only state shared with the timer queue, so the lock covers just the counter
  // updates.
  vrtc::ovelo::MutexLock scope(&lock_);
  if (share) {
    ++stats_.share_callbacks;
    // The counters add frames (samples per channel), not interleaved samples.
    stats_.share_samples += samples_per_channel;
    stats_.max_share_level = std::max(stats_.max_share_level, level);
  } else {
    ++stats_.rec_callbacks;
    stats_.rec_samples += samples_per_channel;
    stats_.max_rec_level = std::max(stats_.max_rec_level, level);
  }
}

void AudioDeviceBuffer::SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel) {
  SetRecordedBuffer(audio_buffer, samples_per_channel, absl::nullopt);
}

void AudioDeviceBuffer::SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel,
                                          absl::optional<int64_t> capture_time_ns) {
  SetCaptureBuffer(rec_, RecordingChannels(), audio_buffer, samples_per_channel, capture_time_ns,
                   "Size of recording buffer: ", false);
}

void AudioDeviceBuffer::SetShareRecordedBuffer(const void* audio_buffer,
                                               size_t samples_per_channel) {
  SetShareRecordedBuffer(audio_buffer, samples_per_channel, absl::nullopt);
}

void AudioDeviceBuffer::SetShareRecordedBuffer(const void* audio_buffer,
                                               size_t samples_per_channel,
                                               absl::optional<int64_t> capture_time_ns) {
  SetCaptureBuffer(share_, ShareChannels(), audio_buffer, samples_per_channel, capture_time_ns,
                   "Size of sharing buffer: ", true);
}

// The delays are plain values passed from the audio threads to their own
// deliveries; no ordering with other data is needed.
void AudioDeviceBuffer::SetVQEData(int play_delay_ms, int rec_delay_ms) {
  playout_delay_ms_.store(play_delay_ms, std::memory_order_relaxed);
  rec_.delay_ms.store(rec_delay_ms, std::memory_order_relaxed);
}

void AudioDeviceBuffer::SetShareVQEData(int share_delay_ms) {
  share_.delay_ms.store(share_delay_ms, std::memory_order_relaxed);
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  const size_t channels = RecordingChannels();
  // Example: 960 interleaved samples in stereo give 480 frames. A channel count of 0 gives 0
  // frames instead of dividing by zero.
  const size_t frames = channels == 0 ? 0 : rec_.buffer.size() / channels;
  const uint32_t total_delay_ms =
      static_cast<uint32_t>(playout_delay_ms_.load(std::memory_order_relaxed) +
                            rec_.delay_ms.load(std::memory_order_relaxed));
  uint32_t new_mic_level = 0;
  // Bytes per frame are 2 * channels for int16 samples. The mic level the transport writes back is
  // not used, and the function returns 0 even when the transport fails.
  const int32_t result = audio_transport_->RecordedDataIsAvailable(
      rec_.buffer.data(), frames, 2 * channels, channels, RecordingSampleRate(), total_delay_ms,
      0, 0, typing_status_, new_mic_level, rec_.capture_time_ns);
  if (result == -1) RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable() failed";
  return 0;
}

int32_t AudioDeviceBuffer::DeliverShareData() {
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  const size_t channels = ShareChannels();
  const size_t frames = channels == 0 ? 0 : share_.buffer.size() / channels;
  const uint32_t total_delay_ms =
      static_cast<uint32_t>(playout_delay_ms_.load(std::memory_order_relaxed) +
                            share_.delay_ms.load(std::memory_order_relaxed));
  // Unlike the recording path, the share path passes no capture time, but it still adds the
  // playout delay to its own delay.
  const int32_t result = audio_transport_->ShareDataIsAvailable(
      share_.buffer.data(), frames, 2 * channels, channels, ShareSampleRate(), total_delay_ms);
  if (result == -1) RTC_LOG(LS_ERROR) << "ShareDataIsAvailable() failed";
  return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(size_t samples_per_channel) {
  TraceRequestPlayoutData(samples_per_channel);
  const size_t channels = PlayoutChannels();
  const size_t needed = channels * samples_per_channel;
  // The buffer is resized before the transport check, so GetPlayoutData hands out a block of the
  // requested size even when no transport is registered.
  if (play_buffer_.size() != needed) {
    ResizeGrowing(play_buffer_, needed);
    RTC_LOG(LS_INFO) << "Size of playout buffer: " << play_buffer_.size();
  }
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  size_t samples_out = 0;
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  const int32_t result = audio_transport_->NeedMorePlayData(
      samples_per_channel, 2 * channels, channels, PlayoutSampleRate(), play_buffer_.data(),
      samples_out, &elapsed_time_ms, &ntp_time_ms);
  if (result != 0) RTC_LOG(LS_ERROR) << "NeedMorePlayData() failed";
  // A transport may not claim more samples than it was given room for.
  samples_out = std::min(samples_out, needed);

  int16_t level = 0;
  if (++play_level_count_ >= kLevelMeasureInterval) {
    // The peak covers the whole buffer, not only the samples_out the transport produced.
    level = PeakLevel(play_buffer_);
    play_level_count_ = 0;
  }
  // Example: samples_out 960 in stereo gives 480 frames, which are both counted and returned.
  const size_t frames_out = channels == 0 ? 0 : samples_out / channels;
  {
    vrtc::ovelo::MutexLock scope(&lock_);
    ++stats_.play_callbacks;
    stats_.play_samples += frames_out;
    stats_.max_play_level = std::max(stats_.max_play_level, level);
  }
  return static_cast<int32_t>(frames_out);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audio_buffer) {
  if (!play_buffer_.empty()) {
    // The caller's buffer must hold play_buffer_.size() int16 values, that is, the frames of the
    // last request times its channel count.
    memcpy(audio_buffer, play_buffer_.data(), play_buffer_.size() * sizeof(int16_t));
  }
  const size_t channels = PlayoutChannels();
  return channels == 0 ? 0 : static_cast<int32_t>(play_buffer_.size() / channels);
}

void AudioDeviceBuffer::StartPeriodicLogging() {
  // Start and stop run on the same queue as the periodic tasks. After kLogStop clears log_stats_,
  // a pending kLogActive task returns -1 and does not post again.
  task_queue_->PostTask([this] { LogStatistics(kLogStart); });
}

void AudioDeviceBuffer::StopPeriodicLogging() {
  task_queue_->PostTask([this] { LogStatistics(kLogStop); });
}

void AudioDeviceBuffer::LogStatistics(LogState state) {
  const int64_t delay_ms = LogStatisticsRun(state);
  if (delay_ms < 0) return;
  // The loop keeps itself alive by reposting with the delay the run returned; -1 ends it.
  task_queue_->PostDelayedTask([this] { LogStatistics(kLogActive); }, delay_ms * 1000);
}

int64_t AudioDeviceBuffer::LogStatisticsRun(LogState state) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Read before last_timer_task_time_ms_ is overwritten, so elapsed_ms covers the time since the
  // previous run.
  int64_t previous_run_ms = last_timer_task_time_ms_;
  if (state == kLogStop) {
    log_stats_ = false;
    return -1;
  }
  if (state == kLogStart) {
    num_stat_reports_ = 0;
    log_stats_ = true;
    // On start, elapsed_ms is 0, so the first run never writes a line.
    previous_run_ms = now_ms;
  } else if (!log_stats_) {
    return -1;
  }
  const int64_t next_run_ms = now_ms + kTimerIntervalMs;
  const int64_t elapsed_ms = now_ms - previous_run_ms;
  last_timer_task_time_ms_ = now_ms;

  Stats stats;
  {
    vrtc::ovelo::MutexLock scope(&lock_);
    // Counters keep accumulating and are differenced against last_stats_. The max levels are
    // cleared, so each line shows the peak within its own interval.
    stats = stats_;
    stats_.max_rec_level = 0;
    stats_.max_play_level = 0;
    stats_.max_share_level = 0;
  }
  ++num_stat_reports_;
  // Example: runs at 0 s, 10 s and 20 s are reports 1, 2 and 3, so the first line is written at 20
  // s. Share statistics never appear in these lines.
  if (num_stat_reports_ > 2 && elapsed_ms > kMinStatsLineIntervalMs) {
    struct Direction {
      const char* label;
      const char* histogram;
      uint32_t sample_rate;
      uint64_t callbacks;
      uint64_t samples;
      uint64_t last_callbacks;
      uint64_t last_samples;
      int16_t level;
    };
    const Direction directions[] = {
        {"[REC : ", "VRTC.Audio.RecordSampleRateOffsetInPercent", RecordingSampleRate(),
         stats.rec_callbacks, stats.rec_samples, last_stats_.rec_callbacks,
         last_stats_.rec_samples, stats.max_rec_level},
        {"[PLAY: ", "VRTC.Audio.PlayoutSampleRateOffsetInPercent", PlayoutSampleRate(),
         stats.play_callbacks, stats.play_samples, last_stats_.play_callbacks,
         last_stats_.play_samples, stats.max_play_level},
    };
    for (const Direction& d : directions) {
      if (d.sample_rate == 0) continue;
      const uint64_t new_samples = d.samples - d.last_samples;
      // Example: 470400 new frames over 10000 ms give 47040 per second. At 48000 Hz the offset is
      // 960 * 100 / 48000 = 2, plus 0.5 for rounding, so 2%.
      const double rate = new_samples / (elapsed_ms / 1000.0);
      // A direction with no new samples in the interval writes no line and no histogram sample.
      if (rate <= 0) continue;
      const int offset_percent =
          static_cast<int>(std::fabs(rate - d.sample_rate) * 100 / d.sample_rate + 0.5);
      AddPercentageSample(d.histogram, offset_percent);
      RTC_LOG(LS_INFO) << d.label << elapsed_ms << "msec, " << d.sample_rate / 1000
                       << "kHz] callbacks: " << d.callbacks - d.last_callbacks
                       << ", samples: " << new_samples
                       << ", rate: " << static_cast<int>(rate + 0.5)
                       << ", rate diff: " << offset_percent << "%, level: " << d.level;
    }
  }
  // Updated on every run, including runs that log nothing, so the next differences cover one
  // interval only.
  last_stats_ = stats;
  // The wait is measured against now_ms taken at the start, so time spent logging shortens it; it
  // is clamped at 0.
  return std::max<int64_t>(0, next_run_ms - clock_->TimeInMilliseconds());
}

void AudioDeviceBuffer::ResetRecStats() {
  // This runs on the timer queue, which owns last_stats_; only the stats_ part needs the lock.
  last_stats_.rec_callbacks = 0;
  last_stats_.rec_samples = 0;
  last_stats_.max_rec_level = 0;
  vrtc::ovelo::MutexLock scope(&lock_);
  stats_.rec_callbacks = 0;
  stats_.rec_samples = 0;
  stats_.max_rec_level = 0;
}

void AudioDeviceBuffer::ResetPlayStats() {
  last_stats_.play_callbacks = 0;
  last_stats_.play_samples = 0;
  last_stats_.max_play_level = 0;
  vrtc::ovelo::MutexLock scope(&lock_);
  stats_.play_callbacks = 0;
  stats_.play_samples = 0;
  stats_.max_play_level = 0;
}

AudioDeviceBuffer::Stats AudioDeviceBuffer::GetStatsForTesting() {
  // Returns a copy taken under the lock, so the audio threads cannot change it halfway through.
  vrtc::ovelo::MutexLock scope(&lock_);
  return stats_;
}

}  // namespace ovelo
}  // namespace vrtc
