// vrtc::NetEq: one received audio stream's jitter buffer. It takes RTP audio
// payloads as they arrive and hands out exactly 10 ms of decoded,
// time-stretched or concealed audio each time it is asked.
//
//   vrtc::NetEq::Config config;
//   config.sample_rate_hz = 48000;
//   std::unique_ptr<vrtc::NetEq> neteq(
//       vrtc::NetEq::Create(config, clock, decoder_factory));
//   neteq->RegisterPayloadType(0, vrtc::SdpAudioFormat("pcmu", 8000, 1));
//   neteq->InsertPacket(header, absl::nullopt, payload, payload_size);
//   vrtc::AudioFrame frame;
//   bool muted = false;
//   neteq->GetAudio(&frame, &muted);   // every 10 ms
//
// Every operation may be called from any thread; each implementation
// serialises them with a lock of its own.
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_info.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/neteq_statistics.h"

namespace vrtc {

class Clock;

struct DecoderFormatInfo {
  int sample_rate_hz = 0;
  int num_channels = 0;
  SdpAudioFormat sdp_format;
};

class NetEq {
 public:
  struct Config {
    Config();
    Config(const Config&);
    Config(Config&&);
    ~Config();
    Config& operator=(const Config&);
    Config& operator=(Config&&);

    // "sample_rate_hz=16000, enable_post_decode_vad=false, ..." for logs.
    std::string ToString() const;

    int sample_rate_hz = 16000;
    bool enable_post_decode_vad = false;
    size_t max_packets_in_buffer = 200;
    int max_delay_ms = 0;
    int min_delay_ms = 0;
    bool enable_fast_accelerate = false;
    bool enable_muted_state = false;
    bool enable_rtx_handling = false;
    absl::optional<AudioCodecPairId> codec_pair_id;
    bool for_test_no_time_stretching = false;
    // Carried and printed only.
    bool enable_neteq_qz = false;
    bool enable_neteq_v2 = false;
    // Name of a dump the receive channel asks for; no jitter buffer writes one.
    std::string dump_file_name;
  };

  // The built-in jitter buffer, or null when it cannot be built.
  static NetEq* Create(const Config& config, Clock* clock,
                       const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory);

  virtual ~NetEq() = default;

  // 0 accepted, -1 refused.
  virtual int InsertPacket(const ParsedRtpHeader& rtp_header,
                           const absl::optional<RtpPacketSideInfo>& side_info,
                           const uint8_t* payload, size_t payload_length) = 0;
  // A packet that carried no payload (keeps the arrival statistics in step).
  virtual void InsertEmptyPacket(const ParsedRtpHeader& rtp_header) = 0;
  // Exactly 10 ms into `audio_frame`; 0 or -1.
  virtual int GetAudio(AudioFrame* audio_frame, bool* muted,
                       absl::optional<NetEqOperation> action_override = absl::nullopt) = 0;

  virtual void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) = 0;
  virtual bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  virtual void RemoveAllPayloadTypes() = 0;

  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetBaseMinimumDelayMs(int delay_ms) = 0;
  virtual int GetBaseMinimumDelayMs() const = 0;
  virtual int TargetDelayMs() const = 0;
  virtual int FilteredCurrentDelayMs() const = 0;

  virtual int NetworkStatistics(NetEqNetworkStatistics* stats) = 0;
  virtual NetEqLifetimeStatistics GetLifetimeStatistics() const = 0;
  virtual NetEqOperationsAndState GetOperationsAndState() const = 0;

  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;

  virtual absl::optional<uint32_t> GetPlayoutTimestamp() const = 0;
  virtual int last_output_sample_rate_hz() const = 0;
  virtual absl::optional<DecoderFormatInfo> GetDecoderFormat(int payload_type) const = 0;

  virtual void FlushBuffers() = 0;

  virtual void EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const = 0;
  // Loss-aware list: no jitter buffer of this system builds one; always empty.
  virtual std::vector<uint16_t> GetNackListWithLossInfo(int64_t round_trip_time_ms,
                                                        uint64_t channel_loss_count,
                                                        int reserved, bool flag) const;

  virtual std::vector<uint32_t> LastDecodedTimestamps() const = 0;
  virtual int SyncBufferSizeMs() const = 0;
  // Network quality is not used by these jitter buffers: -1.0, no change.
  virtual double UpdateNetworkQuality(uint32_t delay_estimate_ms, int64_t channel_figure_a,
                                      int64_t channel_figure_b, float fraction_lost);
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
