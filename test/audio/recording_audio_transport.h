// test::RecordingAudioTransport: a vrtc::AudioTransport that keeps every
// recorded frame it is handed and plays out a scripted signal, for tests of
// device modules and device buffers. Safe to call from a recording thread, a
// playout thread and the test thread at once.
//
//   test::RecordingAudioTransport transport;
//   transport.SetPlayoutSource([](size_t index) { return int16_t(index % 100); });
//   buffer.RegisterAudioCallback(&transport);
//   ...
//   EXPECT_EQ(transport.recorded_calls(), 3u);
//   std::vector<int16_t> captured = transport.recorded_samples();
#ifndef TEST_AUDIO_RECORDING_AUDIO_TRANSPORT_H_
#define TEST_AUDIO_RECORDING_AUDIO_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

#include "modules/audio_device/include/audio_transport.h"

namespace test {

class RecordingAudioTransport : public vrtc::AudioTransport {
 public:
  struct RecordedCall {
    size_t samples_per_channel;
    size_t bytes_per_sample;
    size_t channels;
    uint32_t sample_rate;
    uint32_t total_delay_ms;
  };

  ~RecordingAudioTransport() override = default;

  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels,
                                  uint32_t sample_rate, uint32_t total_delay_ms,
                                  int32_t /*clock_drift*/, uint32_t /*current_mic_level*/,
                                  bool /*key_pressed*/, uint32_t& new_mic_level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({samples_per_channel, bytes_per_sample, channels, sample_rate,
                      total_delay_ms});
    const int16_t* in = static_cast<const int16_t*>(samples);
    recorded_.insert(recorded_.end(), in, in + samples_per_channel * channels);
    new_mic_level = 0;
    return record_result_;
  }

  int32_t NeedMorePlayData(size_t samples_per_channel, size_t /*bytes_per_sample*/,
                           size_t channels, uint32_t /*sample_rate*/, void* destination,
                           size_t& samples_written, int64_t* /*elapsed_time_ms*/,
                           int64_t* /*ntp_time_ms*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++playout_requests_;
    const size_t total = samples_per_channel * channels;
    const size_t to_write = play_short_ ? 0 : total;
    int16_t* out = static_cast<int16_t*>(destination);
    for (size_t i = 0; i < to_write; ++i) {
      out[i] = source_ ? source_(played_++) : 0;
    }
    samples_written = to_write;
    return play_result_;
  }

  void OnPlayoutDelay(int playout_delay_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    playout_delays_.push_back(playout_delay_ms);
  }

  void PushBGMData(const int16_t* /*data*/, int64_t size, int64_t /*samples*/,
                   uint32_t /*sample_rate*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bgm_bytes_ += size;
  }

  // Sample `index` of the playout signal (counted over all channels).
  void SetPlayoutSource(std::function<int16_t(size_t)> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
  }
  // Makes NeedMorePlayData write nothing (and answer `result`).
  void SetPlayoutShort(bool short_frames, int32_t result = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    play_short_ = short_frames;
    play_result_ = result;
  }
  void SetRecordResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_result_ = result;
  }

  size_t recorded_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<int16_t> recorded_samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  std::vector<int> playout_delays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playout_delays_;
  }
  size_t playout_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playout_requests_;
  }
  int64_t bgm_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bgm_bytes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::vector<int16_t> recorded_;
  std::vector<int> playout_delays_;
  std::function<int16_t(size_t)> source_;
  size_t played_ = 0;
  size_t playout_requests_ = 0;
  int64_t bgm_bytes_ = 0;
  bool play_short_ = false;
  int32_t play_result_ = 0;
  int32_t record_result_ = 0;
};

}  // namespace test

#endif  // TEST_AUDIO_RECORDING_AUDIO_TRANSPORT_H_
