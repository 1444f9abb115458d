// vrtc::ovelo::AudioDeviceBuffer: where the engine's platform audio device
// meets the registered vrtc::ovelo::AudioTransport. The device copies each
// captured 10 ms block in and asks for it to be delivered; for playout it
// asks for a block to be requested and then copies it out. Besides the
// microphone and the speaker there is a third direction, "share" (audio of
// another source sent beside the microphone), with its own buffer, format,
// delay, capture-time alignment and statistics. Every 10 s one statistics
// line per active direction is logged from the "AudioDeviceBufferTimer"
// queue.
//
//   vrtc::ovelo::AudioDeviceBuffer buffer(task_queue_factory);
//   buffer.SetRecordingSampleRate(48000);
//   buffer.SetRecordingChannels(1);
//   buffer.RegisterAudioCallback(&transport);
//   buffer.StartRecording();
//   // on the capture thread, every 10 ms:
//   buffer.SetRecordedBuffer(samples, 480, capture_time_ns);
//   buffer.SetVQEData(150, 0);
//   buffer.DeliverRecordedData();
//
// Start, stop and registration come from the module's control thread; one
// capture thread (and one share thread) and one playout thread call the data
// operations. Rates and channel counts are atomics because the audio threads
// read them.
#ifndef SDK_OVELO_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
#define SDK_OVELO_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/timestamp_aligner.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {

class AudioTransport;

class AudioDeviceBuffer {
 public:
  enum LogState { kLogStart = 0, kLogStop = 1, kLogActive = 2 };

  // Counts since the last reset of each direction; samples per channel.
  struct Stats {
    uint64_t rec_callbacks = 0;
    uint64_t play_callbacks = 0;
    uint64_t share_callbacks = 0;
    uint64_t rec_samples = 0;
    uint64_t play_samples = 0;
    uint64_t share_samples = 0;
    int16_t max_rec_level = 0;
    int16_t max_play_level = 0;
    int16_t max_share_level = 0;
  };

  static constexpr int64_t kTimerIntervalMs = 10000;

  // `clock` times the statistics, the start and stop of each direction and
  // the capture-time alignment; tests pass a simulated one.
  explicit AudioDeviceBuffer(TaskQueueFactory* task_queue_factory,
                             Clock* clock = Clock::SystemInstance());
  virtual ~AudioDeviceBuffer();
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  virtual void SetShareRecordedBuffer(const void* audio_buffer, size_t samples_per_channel);
  virtual void SetShareRecordedBuffer(const void* audio_buffer, size_t samples_per_channel,
                                      absl::optional<int64_t> capture_time_ns);
  virtual void SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel);
  virtual void SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel,
                                 absl::optional<int64_t> capture_time_ns);
  virtual void SetVQEData(int play_delay_ms, int rec_delay_ms);
  virtual void SetShareVQEData(int share_delay_ms);
  virtual int32_t DeliverRecordedData();
  virtual int32_t DeliverShareData();
  // Asks the transport for `samples_per_channel` frames; returns the frames
  // it produced.
  virtual int32_t RequestPlayoutData(size_t samples_per_channel);
  // Copies the requested block out; returns its frames.
  virtual int32_t GetPlayoutData(void* audio_buffer);

  // Refused with -1 while any direction runs; null is accepted.
  int32_t RegisterAudioCallback(AudioTransport* audio_callback);

  void StartPlayout();
  void StopPlayout();
  void StartRecording();
  void StopRecording();

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  int32_t SetShareSampleRate(uint32_t fsHz);
  uint32_t RecordingSampleRate() const { return rec_sample_rate_.load(); }
  uint32_t PlayoutSampleRate() const { return play_sample_rate_.load(); }
  uint32_t ShareSampleRate() const { return share_sample_rate_.load(); }
  int32_t SetRecordingChannels(size_t channels);
  int32_t SetPlayoutChannels(size_t channels);
  int32_t SetShareChannels(size_t channels);
  size_t RecordingChannels() const { return rec_channels_.load(); }
  size_t PlayoutChannels() const { return play_channels_.load(); }
  size_t ShareChannels() const { return share_channels_.load(); }

  Stats GetStatsForTesting();
  size_t RecordingBufferSizeForTesting() const { return rec_.buffer.size(); }
  // One statistics run as the timer queue makes it, on the caller's thread
  // and without posting the next one; returns the delay to the next run, or
  // -1 when logging is off.
  int64_t LogStatisticsForTesting(LogState state) { return LogStatisticsRun(state); }

 private:
  // One direction's capture side: samples, delay and capture time.
  struct CaptureSide {
    std::vector<int16_t> buffer;
    std::atomic<int> delay_ms{0};
    absl::optional<int64_t> capture_time_ns;
    int64_t last_sync_time_us = 0;
    bool aligner_synced = false;
    rtc::ovelo::TimestampAligner aligner;
    int level_count = 0;
    std::atomic<bool> only_silence{true};
  };

  void SetCaptureBuffer(CaptureSide& side, size_t channels, const void* audio,
                        size_t samples_per_channel, absl::optional<int64_t> capture_time_ns,
                        const char* size_text, bool share);
  bool AnyActive() const { return playing_ || recording_ || sharing_; }
  void StartPeriodicLogging();
  void StopPeriodicLogging();
  void LogStatistics(LogState state);
  int64_t LogStatisticsRun(LogState state);
  void ResetRecStats();
  void ResetPlayStats();

  Clock* const clock_;
  vrtc::ovelo::Mutex lock_;  // guards stats_ only
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> task_queue_;
  AudioTransport* audio_transport_ = nullptr;

  std::atomic<uint32_t> share_sample_rate_{0};
  std::atomic<uint32_t> rec_sample_rate_{0};
  std::atomic<uint32_t> play_sample_rate_{0};
  std::atomic<size_t> share_channels_{0};
  std::atomic<size_t> rec_channels_{0};
  std::atomic<size_t> play_channels_{0};

  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  // No platform feeds a share session yet: nothing starts one.
  const bool sharing_ = false;

  std::vector<int16_t> play_buffer_;
  CaptureSide rec_;
  CaptureSide share_;
  std::atomic<int> playout_delay_ms_{0};
  const bool typing_status_ = false;

  int play_level_count_ = 0;
  int64_t play_start_time_ms_ = 0;
  int64_t rec_start_time_ms_ = 0;

  Stats stats_;  // under lock_

  // Touched on the timer queue only.
  Stats last_stats_;
  int64_t last_timer_task_time_ms_ = 0;
  int64_t num_stat_reports_ = 0;
  bool log_stats_ = false;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
