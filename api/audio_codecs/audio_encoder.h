// vrtc::AudioEncoder: the interface every audio encoder implements. Callers
// use Encode(), which checks the block size and the bytes the encoder
// reports; encoders implement EncodeImpl() and override the optional
// operations they support (the defaults refuse or ignore).
//
//   rtc::Buffer packet;
//   vrtc::AudioEncoder::EncodedInfo info =
//       encoder->Encode(rtp_timestamp, ten_ms_of_audio, &packet);
//   if (info.encoded_bytes > 0) Send(packet);
#ifndef API_AUDIO_CODECS_AUDIO_ENCODER_H_
#define API_AUDIO_CODECS_AUDIO_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/call/bitrate_allocation.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class RtcEventLog;

// Counters of the audio network adaptor's decisions; empty when the encoder
// has none.
struct ANAStats {
  absl::optional<uint32_t> bitrate_action_counter;
  absl::optional<uint32_t> channel_action_counter;
  absl::optional<uint32_t> dtx_action_counter;
  absl::optional<uint32_t> fec_action_counter;
  absl::optional<uint32_t> frame_length_increase_counter;
  absl::optional<uint32_t> frame_length_decrease_counter;
  absl::optional<float> uplink_packet_loss_fraction;
  // Encoded audio time over encoding time since the last query: how many
  // times faster than real time the encoder runs (the coding module fills it).
  absl::optional<double> encode_speed;
};

class AudioEncoder {
 public:
  // Codes recorded with every encoded packet.
  enum class CodecType {
    kOther = 0,
    kOpus = 1,
    kIsac = 2,
    kPcmA = 3,
    kPcmU = 4,
    kG722 = 5,
    kIlbc = 6,
    kMaxLoggedAudioCodecTypes
  };

  struct EncodedInfoLeaf {
    // 0 while the encoder is still collecting blocks of a packet.
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    bool speech = true;
    CodecType encoder_type = CodecType::kOther;
    // For audio the application encoded itself: the samples per channel of
    // the frame and their rate (0 when not given).
    size_t encoded_samples = 0;
    int encoded_sample_rate_hz = 0;
  };

  // One packet, with the redundant encodings it carries, if any.
  struct EncodedInfo : public EncodedInfoLeaf {
    EncodedInfo();
    EncodedInfo(const EncodedInfo&);
    EncodedInfo(EncodedInfo&&);
    ~EncodedInfo();
    EncodedInfo& operator=(const EncodedInfo&);
    EncodedInfo& operator=(EncodedInfo&&);

    std::vector<EncodedInfoLeaf> redundant;
    // The encoder's frame index within its stream; -1 when not tracked.
    int32_t frame_index = -1;
  };

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  virtual int RtpTimestampRateHz() const;
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;

  // Encodes exactly 10 ms of interleaved audio (channels * rate / 100
  // samples), appending any finished packet to `encoded`. A wrong block size
  // or an encoder that misreports its bytes stops the program.
  EncodedInfo Encode(uint32_t rtp_timestamp,
                     absl::Span<const int16_t> audio,
                     rtc::Buffer* encoded);

  virtual void Reset() = 0;

  // The defaults succeed only in turning the feature off.
  virtual bool SetFec(bool enable);
  virtual bool SetDtx(bool enable);
  virtual bool GetDtx() const;

  enum class Application { kSpeech, kAudio };
  virtual bool SetApplication(Application application);
  virtual void SetMaxPlaybackRate(int frequency_hz);
  virtual void SetProjectedPacketLossRate(double fraction);

  // Encoders that wrap others (RED, comfort noise) list them.
  virtual std::vector<AudioEncoder*> ReclaimContainedEncoders();

  virtual bool EnableAudioNetworkAdaptor(const std::string& config_string,
                                         RtcEventLog* event_log);
  virtual void DisableAudioNetworkAdaptor();
  virtual void OnReceivedUplinkPacketLossFraction(
      float uplink_packet_loss_fraction);
  virtual void OnReceivedUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction);
  virtual void OnReceivedTargetAudioBitrate(int target_bps);
  virtual void OnReceivedUplinkBandwidth(
      int target_audio_bitrate_bps,
      absl::optional<int64_t> bwe_period_ms);
  virtual void OnReceivedUplinkAllocation(BitrateAllocationUpdate update);
  virtual void OnReceivedRtt(int rtt_ms);
  virtual void OnReceivedOverhead(size_t overhead_bytes_per_packet);
  virtual void SetReceiverFrameLengthRange(int min_frame_length_ms,
                                           int max_frame_length_ms);
  virtual ANAStats GetANAStats() const;
  // Shortest and longest frame the encoder can produce, when it varies.
  virtual absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange()
      const;

 protected:
  virtual EncodedInfo EncodeImpl(uint32_t rtp_timestamp,
                                 absl::Span<const int16_t> audio,
                                 rtc::Buffer* encoded) = 0;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_ENCODER_H_
