// vrtc::ovelo::AudioEncoder: the interface of the engine's audio encoders.
// Callers feed exactly 10 ms of interleaved audio per Encode() call; an
// encoder appends a packet to the output once it has gathered a whole one.
//
//   rtc::ovelo::Buffer packet;
//   auto info = encoder->Encode(rtp_timestamp, ten_ms_of_audio, &packet);
//   if (info.encoded_bytes > 0 || info.send_even_if_empty) Send(packet);
//
// The optional controls keep the base behaviour unless a codec supports
// them: FEC and DTX can only be turned off, everything else is ignored.
#ifndef SDK_OVELO_API_AUDIO_CODECS_AUDIO_ENCODER_H_
#define SDK_OVELO_API_AUDIO_CODECS_AUDIO_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace ovelo {

class RtcEventLog;

// Counters of the audio network adaptor's decisions; all absent when the
// encoder has no adaptor.
struct ANAStats {
  absl::optional<uint32_t> bitrate_action_counter;
  absl::optional<uint32_t> channel_action_counter;
  absl::optional<uint32_t> dtx_action_counter;
  absl::optional<uint32_t> fec_action_counter;
  absl::optional<uint32_t> frame_length_increase_counter;
  absl::optional<uint32_t> frame_length_decrease_counter;
  absl::optional<float> uplink_packet_loss_fraction;
};

// What the bandwidth allocator tells an encoder.
struct BitrateAllocationUpdate {
  int64_t target_bitrate_bps = 0;
  int64_t stable_target_bitrate_bps = 0;
  // The bandwidth estimator's period, in microseconds.
  int64_t bwe_period_us = 0;
};

class AudioEncoder {
 public:
  enum class CodecType {
    kOther = 0,  // L16, multi-channel Opus
    kOpus = 1,
    kPcmA = 3,
    kPcmU = 4,
    kG722 = 5,
    kIlbc = 6,
  };

  struct EncodedInfo {
    EncodedInfo();
    EncodedInfo(const EncodedInfo&);
    EncodedInfo(EncodedInfo&&);
    ~EncodedInfo();
    EncodedInfo& operator=(const EncodedInfo&);
    EncodedInfo& operator=(EncodedInfo&&);

    // 0 while the encoder is still gathering a packet.
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    bool speech = true;
    CodecType encoder_type = CodecType::kOther;
    std::vector<EncodedInfo> redundant;
  };

  enum class Application { kSpeech = 0, kAudio = 1 };

  // The sample codecs accept at most this many channels.
  static constexpr size_t kMaxNumberOfChannels = 24;

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  virtual int RtpTimestampRateHz() const;
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;

  // Encodes 10 ms (channels × rate / 100 samples); any other block size, or
  // an encoder that misreports its bytes, is a fatal error.
  EncodedInfo Encode(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                     rtc::ovelo::Buffer* encoded);

  virtual void Reset() = 0;
  virtual bool SetFec(bool enable);
  virtual bool SetDtx(bool enable);
  virtual bool GetDtx() const;
  virtual bool SetApplication(Application application);
  virtual void SetMaxPlaybackRate(int frequency_hz);
  virtual void SetTargetBitrate(int target_bps);
  virtual std::vector<AudioEncoder*> ReclaimContainedEncoders();
  virtual bool EnableAudioNetworkAdaptor(const std::string& config_string,
                                         RtcEventLog* event_log);
  virtual void DisableAudioNetworkAdaptor();
  virtual void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction);
  virtual void OnReceivedUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction);
  virtual void OnReceivedTargetAudioBitrate(int target_bps);
  virtual void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                         absl::optional<int64_t> bwe_period_ms);
  virtual void OnReceivedUplinkAllocation(BitrateAllocationUpdate update);
  virtual void OnReceivedRtt(int rtt_ms);
  virtual void OnReceivedOverhead(size_t overhead_bytes_per_packet);
  virtual void SetReceiverFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms);
  virtual ANAStats GetANAStats() const;
  // Shortest and longest packet duration, in ms.
  virtual absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const = 0;
  // Lowest and highest bitrate, in bps.
  virtual absl::optional<std::pair<int, int>> GetBitrateRange() const;

 protected:
  // Appends at most what it reserved to `encoded` (see AppendEncoded).
  virtual EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                                 rtc::ovelo::Buffer* encoded) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_AUDIO_ENCODER_H_
