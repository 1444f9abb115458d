// vrtc::ovelo::AudioFrame: the unit in which the audio engine library moves
// audio, usually 10 ms of interleaved 16-bit samples with its rate, channel
// count, RTP timestamp and classification.
//
// A muted frame carries no samples of its own and reads as silence through
// data() without touching its buffer, which keeps silent paths cheap.
//
//   vrtc::ovelo::AudioFrame frame;                  // muted
//   frame.UpdateFrame(rtp_timestamp, pcm, 480, 48000,
//                     vrtc::ovelo::AudioFrame::kNormalSpeech,
//                     vrtc::ovelo::AudioFrame::kVadActive, 2);
//   int16_t* samples = frame.mutable_data();        // unmutes
//
// A frame belongs to one thread at a time.
#ifndef SDK_OVELO_API_AUDIO_AUDIO_FRAME_H_
#define SDK_OVELO_API_AUDIO_AUDIO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/audio/channel_layout.h"
#include "api/rtp_packet_info.h"

namespace vrtc {
namespace ovelo {

class AudioFrame {
 public:
  // Every frame carries this many samples of room.
  static constexpr size_t kMaxDataSizeSamples = 7680;

  enum SpeechType : int {
    kNormalSpeech = 0,
    kPLC = 1,
    kCNG = 2,
    kPLCCNG = 3,
    kUndefined = 4,
    kCodecPLC = 5,
  };
  enum VADActivity : int {
    kVadActive = 0,
    kVadPassive = 1,
    kVadUnknown = 2,
  };

  AudioFrame() = default;
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Every field at its default (no packets, no capture time), muted.
  void Reset();
  // The same, leaving the muted flag and the samples as they are.
  void ResetWithoutMuting();

  // Stores the values; with `data`, copies samples_per_channel × num_channels
  // samples and unmutes, without, mutes. More than kMaxDataSizeSamples is a
  // fatal error.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel,
                   int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
                   size_t num_channels = 1);

  // While muted, a shared block of zeros.
  const int16_t* data() const;
  // The frame's own samples, zeroed first if the frame was muted; unmutes.
  int16_t* mutable_data();
  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }

  uint32_t timestamp_ = 0;
  int64_t elapsed_time_ms_ = -1;
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  ChannelLayout channel_layout_ = CHANNEL_LAYOUT_NONE;
  SpeechType speech_type_ = kUndefined;
  VADActivity vad_activity_ = kVadUnknown;
  int64_t profile_timestamp_ms_ = 0;
  RtpPacketInfos packet_infos_;

  const absl::optional<int64_t>& absolute_capture_timestamp_ms() const {
    return absolute_capture_timestamp_ms_;
  }
  void set_absolute_capture_timestamp_ms(int64_t capture_time_ms) {
    absolute_capture_timestamp_ms_ = capture_time_ms;
  }

 private:
  int16_t data_[kMaxDataSizeSamples];
  bool muted_ = true;
  absl::optional<int64_t> absolute_capture_timestamp_ms_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_AUDIO_FRAME_H_
