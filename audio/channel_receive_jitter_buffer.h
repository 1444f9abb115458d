// What the receive channel needs of the audio coding module's receiver and
// its jitter buffer: insert parsed packets, pull decoded 10 ms frames, and
// steer delays and retransmission lists. The channel owns one.
//
//   std::unique_ptr<vrtc::voe::ChannelJitterBuffer> buffer = ...;
//   buffer->InsertPacket(header, payload, length);
//   bool muted = false;
//   buffer->GetAudio(48000, &frame, &muted);
#ifndef AUDIO_CHANNEL_RECEIVE_JITTER_BUFFER_H_
#define AUDIO_CHANNEL_RECEIVE_JITTER_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"
#include "api/rtp_headers.h"

#include "modules/audio_coding/neteq/neteq_statistics.h"

namespace vrtc {

class AudioFrame;

namespace voe {

// The decoding-call counters of a jitter buffer.
struct DecodingCallStats {
  int calls_to_silence_generator = 0;
  int calls_to_neteq = 0;
  int decoded_normal = 0;
  int decoded_neteq_plc = 0;
  int decoded_codec_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
  int decoded_muted_output = 0;
};

// The jitter buffer's figures as the receive stream reports them.
struct ChannelNetworkStatistics {
  NetEqNetworkStatistics network;
  NetEqLifetimeStatistics lifetime;
  uint64_t packet_buffer_flushes = 0;
};

class ChannelJitterBuffer {
 public:
  virtual ~ChannelJitterBuffer() = default;

  // 0 on success. `payload` is null when `length` is 0.
  virtual int InsertPacket(const ParsedRtpHeader& header, const uint8_t* payload,
                           size_t length) = 0;
  // -1 on failure.
  virtual int GetAudio(int sample_rate_hz, AudioFrame* frame, bool* muted) = 0;
  virtual void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) = 0;
  virtual absl::optional<std::pair<int, SdpAudioFormat>> LastDecoder() const = 0;
  virtual absl::optional<int> LastPacketSampleRate() const = 0;
  virtual int LastOutputSampleRate() const = 0;
  virtual absl::optional<uint32_t> PlayoutTimestamp() const = 0;
  virtual int FilteredCurrentDelayMs() const = 0;
  virtual int TargetDelayMs() const = 0;
  virtual void SetMinimumDelay(int delay_ms) = 0;
  virtual void SetMaximumDelay(int delay_ms) = 0;
  virtual void ResetInitialDelay() = 0;
  virtual void FlushBuffers() = 0;
  virtual bool SetBaseMinimumDelayMs(int delay_ms) = 0;
  virtual int GetBaseMinimumDelayMs() const = 0;
  virtual void EnableNack(size_t max_packets) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int64_t rtt_ms) const = 0;
  virtual DecodingCallStats GetDecodingCallStatistics() const = 0;
  virtual ChannelNetworkStatistics GetNetworkStatistics() const = 0;
  // The network as the receive side sees it, for the buffer's delay target.
  virtual void UpdateNetworkInfo(int delay_ms, int64_t jitter_ms, int64_t rtt_ms,
                                 float fraction_lost) = 0;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_CHANNEL_RECEIVE_JITTER_BUFFER_H_
