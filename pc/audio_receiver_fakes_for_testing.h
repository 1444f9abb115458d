// A voice media channel for the receiver-side tests: it keeps the raw audio
// sinks it is given (and can feed audio into them as the audio thread
// would), records every per-stream call the receivers and their companions
// make, and answers audio-level and end-to-end-delay queries as told.
//
//   rtcmedia::RecordingVoiceMediaChannel channel;
//   source->Start(&channel, 1234);
//   channel.DeliverAudio(1234, samples, 480, 48000, 1);  // the track's sinks hear it
//   EXPECT_THAT(channel.calls(), ElementsAre("SetRawAudioSink 1234 sink"));
//
// Calls may come from any thread; the records are guarded by a mutex.
#ifndef PC_AUDIO_RECEIVER_FAKES_FOR_TESTING_H_
#define PC_AUDIO_RECEIVER_FAKES_FOR_TESTING_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/call/audio_sink.h"
#include "api/rtp_receiver_interface.h"
#include "pc/channel_fakes_for_testing.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

class RecordingVoiceMediaChannel : public FakeVoiceMediaChannel {
 public:
  // Every call in order, as "Name ssrc [argument]".
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    calls_.clear();
    call_threads_.clear();
  }
  // The threads the calls ran on, in order.
  std::vector<rtc::Thread*> call_threads() const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return call_threads_;
  }
  bool HasRawSink(uint32_t ssrc) const {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    return raw_sinks_.count(ssrc) != 0;
  }

  // Feeds one block to the raw sink of `ssrc`, as the receive stream does
  // on its audio thread; false when that stream has none.
  bool DeliverAudio(uint32_t ssrc, const int16_t* samples, size_t samples_per_channel,
                    int sample_rate, size_t channels) {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    auto it = raw_sinks_.find(ssrc);
    if (it == raw_sinks_.end()) return false;
    it->second->OnData(vrtc::AudioSinkInterface::Data(samples, samples_per_channel, sample_rate,
                                                      channels, 0));
    return true;
  }
  // Drops every raw sink, as a channel going away does.
  void DropRawSinks() {
    std::map<uint32_t, std::unique_ptr<vrtc::AudioSinkInterface>> dropped;
    {
      std::lock_guard<std::mutex> lock(sinks_mutex_);
      dropped.swap(raw_sinks_);
    }
  }

  void set_audio_level(vrtc::VEXOAudioLevel level) { audio_level_ = level; }
  void set_e2e_delay(vrtc::E2eDelayInfo delay) { e2e_delay_ = std::move(delay); }

  void SetRawAudioSink(uint32_t ssrc, std::unique_ptr<vrtc::AudioSinkInterface> sink) override {
    Record("SetRawAudioSink " + std::to_string(ssrc) + (sink ? " sink" : " none"));
    std::unique_ptr<vrtc::AudioSinkInterface> replaced;
    {
      std::lock_guard<std::mutex> lock(sinks_mutex_);
      auto it = raw_sinks_.find(ssrc);
      if (it != raw_sinks_.end()) {
        replaced = std::move(it->second);
        raw_sinks_.erase(it);
      }
      if (sink) raw_sinks_[ssrc] = std::move(sink);
    }
  }
  bool SetOutputVolume(uint32_t ssrc, double volume) override {
    Record("SetOutputVolume " + std::to_string(ssrc) + " " + FormatDouble(volume));
    return true;
  }
  bool SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) override {
    Record("SetBaseMinimumPlayoutDelayMs " + std::to_string(ssrc) + " " + std::to_string(delay_ms));
    return true;
  }
  void SetFrameDecryptor(uint32_t ssrc,
                         rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override {
    Record("SetFrameDecryptor " + std::to_string(ssrc) + (decryptor ? " decryptor" : " none"));
  }
  vrtc::VEXOAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) override {
    Record("GetAudioLevelBySSrc " + std::to_string(ssrc) + (is_send ? " send" : " receive"));
    return audio_level_;
  }
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override {
    Record("GetE2EDelay " + std::to_string(ssrc));
    return e2e_delay_;
  }
  void SetStreamId(uint32_t ssrc, const std::string& stream_id) override {
    Record("SetStreamId " + std::to_string(ssrc) + " " + stream_id);
  }
  std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const override {
    Record("GetSources " + std::to_string(ssrc));
    vrtc::RtpSource source;
    source.source_id = ssrc;
    return {source};
  }
  vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override {
    Record("GetRtpReceiveParameters " + std::to_string(ssrc));
    vrtc::RtpParameters parameters;
    parameters.transaction_id = "receive-" + std::to_string(ssrc);
    return parameters;
  }
  bool SetRtpReceiveParameters(uint32_t ssrc, const vrtc::RtpParameters&) override {
    Record("SetRtpReceiveParameters " + std::to_string(ssrc));
    return true;
  }

 private:
  static std::string FormatDouble(double value) {
    std::string text = std::to_string(value);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }
  void Record(std::string call) const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    calls_.push_back(std::move(call));
    call_threads_.push_back(rtc::Thread::Current());
  }

  mutable std::mutex records_mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<rtc::Thread*> call_threads_;
  mutable std::mutex sinks_mutex_;
  std::map<uint32_t, std::unique_ptr<vrtc::AudioSinkInterface>> raw_sinks_;
  vrtc::VEXOAudioLevel audio_level_;
  vrtc::E2eDelayInfo e2e_delay_;
};

}  // namespace rtcmedia

#endif  // PC_AUDIO_RECEIVER_FAKES_FOR_TESTING_H_
