// vrtc::AudioFrame: one block (normally 10 ms) of interleaved 16-bit PCM with
// its timing, voice-activity and source-packet information.
//
// Frames travel through capture, processing, encoding, the jitter buffer,
// mixing and playout. A frame is "muted" while it holds no samples of its
// own: it then reads as silence through data() without ever touching its
// 15 KB sample buffer, which keeps silent paths cheap.
//
//   vrtc::AudioFrame frame;                         // muted
//   frame.UpdateFrame(rtp_timestamp, samples, 480, 48000,
//                     vrtc::AudioFrame::kNormalSpeech,
//                     vrtc::AudioFrame::kVadActive, 2);
//   const int16_t* pcm = frame.data();
//   int16_t* writable = frame.mutable_data();       // unmutes
//
// A frame belongs to one thread at a time; it is not copyable (use
// CopyFrom, which shares the packet list and skips muted samples).
#ifndef API_AUDIO_AUDIO_FRAME_H_
#define API_AUDIO_AUDIO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include "api/audio/channel_layout.h"
#include "api/rtp_packet_infos.h"

namespace vrtc {

class AudioFrame {
 public:
  // 60 ms of 8 channels at 16 kHz, or 20 ms of 8 channels at 48 kHz.
  static constexpr size_t kMaxDataSizeSamples = 7680;
  static constexpr size_t kMaxDataSizeBytes = kMaxDataSizeSamples * sizeof(int16_t);

  // Codes beyond these defaults belong to the audio subsystems.
  enum SpeechType : int32_t {
    kNormalSpeech = 0,
    kPLC = 1,
    kCNG = 2,
    kPLCCNG = 3,
    kUndefined = 4,
    kCodecPLC = 5,
    // Audio the jitter buffer merged, stretched longer or generated (DTMF).
    kStretchedOrGenerated = 6,
  };

  enum VADActivity : int32_t {
    kVadActive = 0,
    kVadPassive = 1,
    kVadUnknown = 2,
  };

  // Timestamp 0, times -1, no samples, no layout, undefined speech type,
  // unknown VAD activity, no packets; muted.
  AudioFrame();

  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Resets every field but the samples and the playout mode, then mutes.
  void Reset();
  // The same without touching the muted state.
  void ResetWithoutMuting();

  // Stores the values and, when `data` is given, copies
  // samples_per_channel * num_channels samples and unmutes; a null `data`
  // mutes the frame. A total above kMaxDataSizeSamples is a fatal error.
  // The NTP and elapsed times and the packet list stay as they were.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel,
                   int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
                   size_t num_channels = 1);

  // Copies everything but the profile time stamp and the playout mode; the
  // packet list is shared and samples are copied only from an unmuted source.
  void CopyFrom(const AudioFrame& src);

  // Starts measuring processing delay from now.
  void UpdateProfileTimeStamp();
  // Milliseconds since UpdateProfileTimeStamp, or -1 when it was never called.
  int64_t ElapsedProfileTimeMs() const;

  // The samples: a shared block of zeros while muted.
  const int16_t* data() const;
  // The frame's own buffer, zeroed first when the frame was muted; unmutes.
  int16_t* mutable_data();

  bool muted() const { return muted_; }

  // RTP timestamp of the first sample.
  uint32_t timestamp_ = 0;
  // Time since the first frame of the stream, -1 when unknown.
  int64_t elapsed_time_ms_ = -1;
  // Capture time on the NTP clock, -1 when unknown.
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  ChannelLayout channel_layout_ = CHANNEL_LAYOUT_NONE;
  SpeechType speech_type_ = kUndefined;
  // The jitter buffer's last playout mode; written and read by the audio
  // receive path only.
  int32_t playout_mode_ = -1;
  VADActivity vad_activity_ = kVadUnknown;
  // Monotonic ms when processing started; 0 means unset.
  int64_t profile_timestamp_ms_ = 0;
  // The RTP packets this frame was made from (shared between copies).
  RtpPacketInfos packet_infos_;

 private:
  int16_t data_[kMaxDataSizeSamples];
  bool muted_ = true;
};

}  // namespace vrtc

#endif  // API_AUDIO_AUDIO_FRAME_H_
