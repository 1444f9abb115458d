/*
 * Sits between the platform audio devices and the registered AudioTransport. For capture, a device
 * thread stores a frame with SetRecordedFrame, may set delays, and then calls DeliverRecordedData.
 * For playout, it calls RequestPlayoutData to fill play_buffer_ and then CopyPlayoutData to copy
 * the samples out. Rates, channel counts and delays are atomics set by the device side, while
 * callback counts, sample counts and sampled peak levels go into stats_ under lock_. A task queue
 * owns last_stats_ and runs a self-rescheduling statistics timer that starts with the first active
 * direction and stops with the last.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <stdlib.h>

#include <string.h>

#include <algorithm>
#include <cmath>

#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/include/audio_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_event_monitor.h"

namespace vrtc {
namespace {

// Peak levels are measured on one call in this many (twice a second).
constexpr int16_t kLevelMeasureInterval = 50;
// A statistics line needs more than this much time since the last tick.
constexpr int64_t kMinStatsLineIntervalMs = 5000;
// A recording lasting this long or less reports nothing about whether only silence was captured.
constexpr int64_t kRecordedOnlyZerosMinMs = 10000;

}  // namespace

// The clock is used without a null check, so one must be supplied. The task queue runs the
// statistics timer and the stat resets.
AudioDeviceBuffer::AudioDeviceBuffer(TaskQueueFactory* task_queue_factory,
                                     const rtc::MonotonicClock* clock)
    : clock_(clock),
      task_queue_(task_queue_factory->CreateTaskQueue("AudioDeviceBufferTimer",
                                                      TaskQueueFactory::Priority::NORMAL)) {
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::ctor";
}

AudioDeviceBuffer::~AudioDeviceBuffer() { RTC_LOG(LS_INFO) << "AudioDeviceBuffer::~dtor"; }

// Refused with -1 while either direction is active, so the transport never changes under a running
// audio callback.
int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* transport) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  if (playing_ || recording_) {
    RTC_LOG(LS_ERROR) << "Failed to set audio transport since media was active";
    return -1;
  }
  RTC_LOG(LS_ERROR) << "RegisterAudioCallback audio_callback:" << static_cast<void*>(transport)
                    << " this:" << static_cast<void*>(this);
  audio_transport_ = transport;
  return 0;
}

void AudioDeviceBuffer::StartPlayout() {
  if (playing_) return;
  RTC_LOG(LS_INFO) << "StartPlayout";
  // The reset runs on the task queue, where last_stats_ is used, instead of on the caller's
  // thread.
  task_queue_.PostTask([this] { ResetPlayStats(); });
  // Logging runs while either direction is active. It starts with the first direction to start,
  // and StopPlayout or StopRecording stops it only when the other direction is idle too.
  if (!recording_) StartPeriodicLogging();
  play_start_time_ = clock_->NowMillis();
  playing_ = true;
}

void AudioDeviceBuffer::StartRecording() {
  if (recording_) return;
  RTC_LOG(LS_INFO) << "StartRecording";
  task_queue_.PostTask([this] { ResetRecStats(); });
  if (!playing_) StartPeriodicLogging();
  rec_start_time_ = clock_->NowMillis();
  recording_ = true;
  // The recording is assumed silent until SetRecordedFrame measures a peak of at least 1.
  only_silence_recorded_ = true;
}

void AudioDeviceBuffer::StopPlayout() {
  if (!playing_) return;
  RTC_LOG(LS_INFO) << "StopPlayout";
  playing_ = false;
  if (!recording_) StopPeriodicLogging();
  RTC_LOG(LS_INFO) << "total playout time: " << clock_->NowMillis() - play_start_time_;
}

void AudioDeviceBuffer::StopRecording() {
  if (!recording_) return;
  RTC_LOG(LS_INFO) << "StopRecording";
  recording_ = false;
  if (!playing_) StopPeriodicLogging();
  const int64_t elapsed_ms = clock_->NowMillis() - rec_start_time_;
  // For example, a recording stopped after 12000 ms reports the flag, while one stopped after 9000
  // ms logs nothing here.
  if (elapsed_ms > kRecordedOnlyZerosMinMs) {
    // Metrics are never enabled, so the histogram itself is not kept; the
    // log line carries the value.
    RTC_LOG(LS_INFO) << "HISTOGRAM(VRTC.Audio.RecordedOnlyZeros): "
                     << only_silence_recorded_.load();
  }
  RTC_LOG(LS_INFO) << "total recording time: " << elapsed_ms;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << fsHz << ")";
  // Stored atomically, so device and transport threads can read it without lock_.
  rec_sample_rate_.store(fsHz, std::memory_order_release);
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << fsHz << ")";
  play_sample_rate_.store(fsHz, std::memory_order_release);
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(size_t channels) {
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  rec_channels_.store(channels, std::memory_order_release);
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(size_t channels) {
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  play_channels_.store(channels, std::memory_order_release);
  return 0;
}

// Passes background-music data straight to the transport. Without a transport the data is dropped
// with a warning.
void AudioDeviceBuffer::PushBGMData(const int16_t* data, int64_t size, int64_t samples,
                                    uint32_t sample_rate) {
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return;
  }
  audio_transport_->PushBGMData(data, size, samples, sample_rate);
}

int16_t AudioDeviceBuffer::PeakLevel(const rtc::BufferT<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) {
    // Computed in int, so -32768 becomes 32768 before the clamp below.
    const int magnitude = std::abs(static_cast<int>(s));
    if (magnitude > peak) peak = magnitude;
  }
  // -32768 counts as full scale.
  return static_cast<int16_t>(peak > 32767 ? 32767 : peak);
}

// Copies one recorded frame in, sized by the current channel count. For example, 2 channels and
// 480 samples per channel store 960 samples.
int32_t AudioDeviceBuffer::SetRecordedFrame(const int16_t* audio_buffer,
                                            size_t samples_per_channel) {
  const size_t old_size = rec_buffer_.size();
  rec_buffer_.SetData(audio_buffer, RecordingChannels() * samples_per_channel);
  if (old_size != rec_buffer_.size()) {
    RTC_LOG(LS_INFO) << "Size of recording buffer: " << rec_buffer_.size();
  }
  int16_t peak = 0;
  // The peak is measured only on every 50th call. Other calls pass 0, which never raises the
  // stored maximum, so silence is judged only on the measured frames.
  if (++rec_stat_count_ >= kLevelMeasureInterval) {
    peak = PeakLevel(rec_buffer_);
    rec_stat_count_ = 0;
    if (peak >= 1) only_silence_recorded_ = false;
  }
  UpdateRecStats(peak, samples_per_channel);
  return 0;
}

void AudioDeviceBuffer::SetDelays(int playout_delay_ms, int recording_delay_ms) {
  playout_delay_ms_.store(playout_delay_ms, std::memory_order_relaxed);
  recording_delay_ms_.store(recording_delay_ms, std::memory_order_relaxed);
}

void AudioDeviceBuffer::SetPlayoutDelay(int playout_delay_ms) {
  playout_delay_ms_.store(playout_delay_ms, std::memory_order_relaxed);
}

// Hands the frame stored by SetRecordedFrame to the transport. A set global capture error or a
// missing transport skips the hand-off; 0 is returned in every case, and a transport failure is
// only logged.
int32_t AudioDeviceBuffer::DeliverRecordedData() {
  if (rtc::VexoDeviceErrorMoc::GetInstance()->capture_error.load(std::memory_order_acquire)) {
    return 0;
  }
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  const size_t channels = RecordingChannels();
  // Zero channels gives zero frames instead of a division by zero.
  const size_t frames = channels == 0 ? 0 : rec_buffer_.size() / channels;
  const size_t bytes_per_frame = 2 * channels;
  const int playout_delay = playout_delay_ms_.load(std::memory_order_relaxed);
  // For example, SetDelays(50, 20) reports 70 ms as the total, while OnPlayoutDelay receives 50.
  const int total_delay = playout_delay + recording_delay_ms_.load(std::memory_order_relaxed);
  audio_transport_->OnPlayoutDelay(playout_delay);
  uint32_t new_mic_level = 0;
  const int32_t result = audio_transport_->RecordedDataIsAvailable(
      rec_buffer_.data(), frames, bytes_per_frame, channels, RecordingSampleRate(),
      static_cast<uint32_t>(total_delay), 0, 0, typing_status_, new_mic_level);
  if (result == -1) RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable() failed";
  return 0;
}

// Pulls samples_per_channel frames from the transport into play_buffer_ and returns the number of
// frames written. It returns 0 when there is no transport or a global playout error is set.
int32_t AudioDeviceBuffer::RequestPlayoutData(size_t samples_per_channel) {
  const size_t channels = PlayoutChannels();
  const size_t needed = channels * samples_per_channel;
  // Resized before the early returns, so CopyPlayoutData always copies the size last requested,
  // even when the transport was skipped.
  if (play_buffer_.size() != needed) {
    play_buffer_.SetSize(needed);
    RTC_LOG(LS_INFO) << "Size of playout buffer: " << play_buffer_.size();
  }
  if (!audio_transport_) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  if (rtc::VexoDeviceErrorMoc::GetInstance()->playout_error.load(std::memory_order_acquire)) {
    return 0;
  }
  size_t samples_written = 0;
  // -1 marks both times as not provided; whatever the transport writes into them is not used here.
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  const int32_t result = audio_transport_->NeedMorePlayData(
      samples_per_channel, 2 * channels, channels, PlayoutSampleRate(), play_buffer_.data(),
      samples_written, &elapsed_time_ms, &ntp_time_ms);
  if (result != 0) RTC_LOG(LS_ERROR) << "NeedMorePlayData() failed";
  // The transport reports all channels' samples; it must not claim more
  // than it was given room for.
  if (samples_written > needed) samples_written = needed;
  int16_t peak = 0;
  // The peak covers the whole buffer, whatever count the transport reported writing.
  if (++play_stat_count_ >= kLevelMeasureInterval) {
    peak = PeakLevel(play_buffer_);
    play_stat_count_ = 0;
  }
  // For example, with 2 channels and 480 frames requested, needed is 960. A claim of 1000 is
  // capped at 960, and 480 frames are returned.
  const size_t frames_written = channels == 0 ? 0 : samples_written / channels;
  UpdatePlayStats(peak, frames_written);
  return static_cast<int32_t>(frames_written);
}

// Copies the whole play_buffer_, so audio_buffer must hold as many int16_t samples as the last
// RequestPlayoutData asked for. The return value is that count divided by the channel count.
int32_t AudioDeviceBuffer::CopyPlayoutData(void* audio_buffer) {
  if (play_buffer_.size() > 0) {
    memcpy(audio_buffer, play_buffer_.data(), play_buffer_.size() * sizeof(int16_t));
  }
  const size_t channels = PlayoutChannels();
  return channels == 0 ? 0 : static_cast<int32_t>(play_buffer_.size() / channels);
}

void AudioDeviceBuffer::StartPeriodicLogging() {
  task_queue_.PostTask([this] { LogStatistics(kLogStart); });
}

void AudioDeviceBuffer::StopPeriodicLogging() {
  task_queue_.PostTask([this] { LogStatistics(kLogStop); });
}

// Each tick reschedules itself after the delay it returns. A negative delay ends the chain, which
// is how stopping takes effect.
void AudioDeviceBuffer::LogStatistics(LogState state) {
  const int64_t delay_ms = LogStatisticsTick(state);
  if (delay_ms < 0) return;
  task_queue_.PostDelayedTask([this] { LogStatistics(kLogActive); },
                              static_cast<uint32_t>(delay_ms));
}

int64_t AudioDeviceBuffer::LogStatisticsTick(LogState state) {
  const int64_t now = clock_->NowMillis();
  int64_t previous_tick = last_timer_task_time_;
  // Clearing log_stats_ also ends a delayed kLogActive tick that is already queued, because that
  // tick returns -1 at the check below.
  if (state == kLogStop) {
    log_stats_ = false;
    return -1;
  }
  if (state == kLogStart) {
    num_stat_reports_ = 0;
    log_stats_ = true;
    // Setting the previous tick to now makes the start tick's interval 0, so the start tick never
    // prints.
    previous_tick = now;
  } else if (!log_stats_) {
    return -1;
  }
  const int64_t next_tick = now + kTimerIntervalMs;
  const int64_t time_since_last = now - previous_tick;
  last_timer_task_time_ = now;

  // Snapshot taken under lock_ because audio threads update stats_. Peak levels are reset so each
  // line shows the maximum since the previous tick, while the counts keep growing.
  Stats stats;
  {
    rtc::RecursiveLockScope scope(&lock_);
    stats = stats_;
    stats_.max_rec_level = 0;
    stats_.max_play_level = 0;
  }
  const uint32_t rec_rate = RecordingSampleRate();
  const uint32_t play_rate = PlayoutSampleRate();
  ++num_stat_reports_;

  // A line is printed only when more than 5000 ms have passed since the last tick, and only from
  // the third report on.
  if (time_since_last > kMinStatsLineIntervalMs && num_stat_reports_ > 2) {
    struct Direction {
      const char* label;
      uint32_t sample_rate;
      uint64_t callbacks;
      uint64_t samples;
      uint64_t last_callbacks;
      uint64_t last_samples;
      int16_t level;
    };
    const Direction directions[] = {
        {"[REC : ", rec_rate, stats.rec_callbacks, stats.rec_samples, last_stats_.rec_callbacks,
         last_stats_.rec_samples, stats.max_rec_level},
        {"[PLAY: ", play_rate, stats.play_callbacks, stats.play_samples,
         last_stats_.play_callbacks, last_stats_.play_samples, stats.max_play_level},
    };
    for (const Direction& d : directions) {
      // A direction whose sample rate was never set is skipped.
      if (d.sample_rate == 0) continue;
      const uint32_t new_samples = static_cast<uint32_t>(d.samples - d.last_samples);
      const float rate = static_cast<float>(new_samples / (time_since_last / 1000.0));
      // No new samples means that direction did no work in this interval, so it gets no line.
      if (rate <= 0) continue;
      // For example, 470400 new samples over 10000 ms give a rate of 47040. At 48000 Hz the offset
      // is 100 * 960 / 48000 = 2.0, which rounds to 2%.
      const uint32_t offset_percent = static_cast<uint32_t>(
          0.5 + 100.0 * std::fabs(rate - static_cast<float>(d.sample_rate)) / d.sample_rate);
      RTC_LOG(LS_SENSITIVE) << d.label << time_since_last << "msec, " << d.sample_rate / 1000
                            << "kHz] callbacks: " << d.callbacks - d.last_callbacks << ", "
                            << "samples: " << new_samples << ", "
                            << "rate: " << static_cast<int>(rate + 0.5) << ", "
                            << "rate diff: " << offset_percent << "%, "
                            << "level: " << d.level;
    }
  }
  // Kept as the baseline for the next tick's differences; it is touched only from the task queue.
  last_stats_ = stats;
  // The delay until the planned next tick, measured after the logging work and never negative.
  return std::max<int64_t>(0, next_tick - clock_->NowMillis());
}

// last_stats_ is reset without the lock because only task-queue code uses it, whereas stats_ is
// shared with audio threads and needs lock_.
void AudioDeviceBuffer::ResetRecStats() {
  last_stats_.rec_callbacks = 0;
  last_stats_.rec_samples = 0;
  last_stats_.max_rec_level = 0;
  rtc::RecursiveLockScope scope(&lock_);
  stats_.rec_callbacks = 0;
  stats_.rec_samples = 0;
  stats_.max_rec_level = 0;
}

void AudioDeviceBuffer::ResetPlayStats() {
  last_stats_.play_callbacks = 0;
  last_stats_.play_samples = 0;
  last_stats_.max_play_level = 0;
  rtc::RecursiveLockScope scope(&lock_);
  stats_.play_callbacks = 0;
  stats_.play_samples = 0;
  stats_.max_play_level = 0;
}

// Called from the audio path on every frame. level is 0 except on the calls where the peak was
// measured.
void AudioDeviceBuffer::UpdateRecStats(int16_t level, size_t samples_per_channel) {
  rtc::RecursiveLockScope scope(&lock_);
  ++stats_.rec_callbacks;
  stats_.rec_samples += samples_per_channel;
  if (level > stats_.max_rec_level) stats_.max_rec_level = level;
}

void AudioDeviceBuffer::UpdatePlayStats(int16_t level, size_t samples_per_channel) {
  rtc::RecursiveLockScope scope(&lock_);
  ++stats_.play_callbacks;
  stats_.play_samples += samples_per_channel;
  if (level > stats_.max_play_level) stats_.max_play_level = level;
}

// Returns a copy taken under lock_, so a test reads counters that are consistent with each other.
AudioDeviceBuffer::Stats AudioDeviceBuffer::GetStatsForTesting() {
  rtc::RecursiveLockScope scope(&lock_);
  return stats_;
}

}  // namespace vrtc
