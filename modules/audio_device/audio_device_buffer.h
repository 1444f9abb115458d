// vrtc::AudioDeviceBuffer: the meeting point of a device back end and the
// audio pipeline. Recorders hand it 10 ms frames, which it forwards to the
// registered vrtc::AudioTransport with the delays; players ask it for 10 ms
// frames, which it asks of the transport. It measures peak levels twice a
// second, counts callbacks and samples, and logs one statistics line per
// direction every 10 s from a timer queue of its own.
//
//   vrtc::AudioDeviceBuffer buffer(task_queue_factory);
//   buffer.SetRecordingSampleRate(16000);
//   buffer.SetRecordingChannels(1);
//   buffer.RegisterAudioCallback(&transport);
//   buffer.StartRecording();
//   // on the recording thread, every 10 ms:
//   buffer.SetRecordedFrame(samples, 160);
//   buffer.SetDelays(playout_delay_ms, record_delay_ms);
//   buffer.DeliverRecordedData();
//
// Control operations come from the owner's control thread; one recording
// thread and one playout thread call the data operations.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "rtc_base/buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/task_queue.h"

namespace vrtc {

class AudioTransport;
class TaskQueueFactory;

class AudioDeviceBuffer {
 public:
  enum LogState { kLogStart = 0, kLogStop = 1, kLogActive = 2 };

  // Counts since the statistics timer started; samples per channel.
  struct Stats {
    uint64_t rec_callbacks = 0;
    uint64_t play_callbacks = 0;
    uint64_t rec_samples = 0;
    uint64_t play_samples = 0;
    int16_t max_rec_level = 0;
    int16_t max_play_level = 0;
  };

  static constexpr int64_t kTimerIntervalMs = 10000;

  // `clock` is read for the statistics and the start times; tests pass a
  // manual one.
  explicit AudioDeviceBuffer(TaskQueueFactory* task_queue_factory,
                             const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  virtual ~AudioDeviceBuffer();
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  // Refused with -1 while either direction runs; null is accepted.
  int32_t RegisterAudioCallback(AudioTransport* transport);
  AudioTransport* audio_transport() const { return audio_transport_; }

  void StartPlayout();
  void StartRecording();
  void StopPlayout();
  void StopRecording();
  bool playing() const { return playing_; }
  bool recording() const { return recording_; }

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  uint32_t RecordingSampleRate() const { return rec_sample_rate_.load(std::memory_order_acquire); }
  uint32_t PlayoutSampleRate() const { return play_sample_rate_.load(std::memory_order_acquire); }
  int32_t SetRecordingChannels(size_t channels);
  int32_t SetPlayoutChannels(size_t channels);
  size_t RecordingChannels() const { return rec_channels_.load(std::memory_order_acquire); }
  size_t PlayoutChannels() const { return play_channels_.load(std::memory_order_acquire); }

  void PushBGMData(const int16_t* data, int64_t size, int64_t samples, uint32_t sample_rate);

  // Data path.
  virtual int32_t SetRecordedFrame(const int16_t* audio_buffer, size_t samples_per_channel);
  virtual void SetDelays(int playout_delay_ms, int recording_delay_ms);
  virtual int32_t DeliverRecordedData();
  virtual int32_t RequestPlayoutData(size_t samples_per_channel);
  virtual int32_t CopyPlayoutData(void* audio_buffer);
  virtual void SetPlayoutDelay(int playout_delay_ms);

  Stats GetStatsForTesting();
  // One statistics tick as the timer queue runs it, on the caller's thread
  // and without posting the next one; returns the delay to the next tick.
  // For tests that step a manual clock instead of waiting 10 s a tick.
  int64_t LogStatisticsForTesting(LogState state) { return LogStatisticsTick(state); }

 private:
  void StartPeriodicLogging();
  void StopPeriodicLogging();
  void LogStatistics(LogState state);
  int64_t LogStatisticsTick(LogState state);
  void ResetRecStats();
  void ResetPlayStats();
  void UpdateRecStats(int16_t level, size_t samples_per_channel);
  void UpdatePlayStats(int16_t level, size_t samples_per_channel);
  static int16_t PeakLevel(const rtc::BufferT<int16_t>& samples);

  const rtc::MonotonicClock* const clock_;
  rtc::RecursiveLock lock_;  // guards stats_ only
  rtc::TaskQueue task_queue_;
  AudioTransport* audio_transport_ = nullptr;

  std::atomic<uint32_t> rec_sample_rate_{0};
  std::atomic<uint32_t> play_sample_rate_{0};
  std::atomic<size_t> rec_channels_{0};
  std::atomic<size_t> play_channels_{0};

  // Written on the control thread; read on the audio threads.
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};

  rtc::BufferT<int16_t> play_buffer_;
  rtc::BufferT<int16_t> rec_buffer_;
  const bool typing_status_ = false;
  std::atomic<int32_t> playout_delay_ms_{0};
  std::atomic<int32_t> recording_delay_ms_{0};

  // Touched on the timer queue only.
  int64_t num_stat_reports_ = 0;
  int64_t last_timer_task_time_ = 0;
  Stats last_stats_;
  bool log_stats_ = false;

  int16_t rec_stat_count_ = 0;
  int16_t play_stat_count_ = 0;
  int64_t play_start_time_ = 0;
  int64_t rec_start_time_ = 0;
  Stats stats_;
  std::atomic<bool> only_silence_recorded_{true};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
