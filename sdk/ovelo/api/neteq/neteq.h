// vrtc::ovelo::NetEq: the engine's jitter buffer as its receiver sees it.
// Received RTP audio packets go in through InsertPacket; every 10 ms the
// playout side pulls one frame with GetAudio. The configuration record, the
// core factory and the controller factory live here too.
//
//   vrtc::ovelo::NetEq::Config config;                 // 48 kHz, 2000 packets
//   vrtc::ovelo::DefaultNetEqFactory factory;
//   std::unique_ptr<vrtc::ovelo::NetEq> neteq =
//       factory.CreateNetEq(config, decoder_factory, clock);
//   neteq->RegisterPayloadType(111, {"opus", 48000, 2});
//   neteq->InsertPacket(header, payload);                // network thread
//   bool muted = false;
//   neteq->GetAudio(&frame, &muted);                     // playout thread
//
// Every operation takes the object's lock, so insertion and the pull may run
// on different threads.
#ifndef SDK_OVELO_API_NETEQ_NETEQ_H_
#define SDK_OVELO_API_NETEQ_NETEQ_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/audio_codecs/audio_codec_factories.h"
#include "api/audio_codecs/audio_format.h"
#include "api/neteq/neteq_controller.h"
#include "api/rtp_packet_info.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"

namespace vrtc {
namespace ovelo {

class AudioFrame;
class Clock;

// The parts of a received packet's RTP header the jitter buffer reads.
struct RTPHeader {
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> arrOfCSRCs;
  // Header extensions.
  absl::optional<uint8_t> audio_level;
  absl::optional<AbsoluteCaptureTime> absolute_capture_time;
};

class NetEq {
 public:
  struct Config {
    Config() = default;
    Config(const Config&) = default;
    Config& operator=(const Config&) = default;

    // The form the core logs at construction. The maximum delay, the codec
    // pair and the stretching switch are left out of it.
    std::string ToString() const;

    int sample_rate_hz = 48000;
    size_t max_packets_in_buffer = 2000;
    int max_delay_ms = 300;
    int min_delay_ms = 100;
    bool enable_fast_accelerate = false;
    bool enable_muted_state = true;
    bool enable_rtx_handling = true;
    absl::optional<AudioCodecPairId> codec_pair_id;
    bool no_time_stretching = false;
  };

  struct DecoderFormat {
    DecoderFormat(int sample_rate_hz, int num_channels, SdpAudioFormat sdp_format)
        : sample_rate_hz(sample_rate_hz),
          num_channels(num_channels),
          sdp_format(std::move(sdp_format)) {}
    int sample_rate_hz;
    int num_channels;
    SdpAudioFormat sdp_format;
  };

  virtual ~NetEq() = default;

  // 0, or -1 when the packet was refused.
  virtual int InsertPacket(const RTPHeader& rtp_header, absl::Span<const uint8_t> payload) = 0;
  // `side_info` is carried unread to the packet infos of the frames decoded
  // from the packet.
  virtual int InsertPacket(const RTPHeader& rtp_header,
                           const absl::optional<PacketSideInfo>& side_info,
                           absl::Span<const uint8_t> payload) = 0;
  virtual void InsertEmptyPacket(const RTPHeader& rtp_header) = 0;

  // One 10 ms frame. 0, or -1 (the frame may then be muted or partial).
  virtual int GetAudio(AudioFrame* audio_frame, bool* muted, int* current_sample_rate_hz = nullptr,
                       absl::optional<Operation> action_override = absl::nullopt) = 0;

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
  virtual NetEqNetworkStatistics CurrentNetworkStatistics() const = 0;
  virtual NetEqLifetimeStatistics GetLifetimeStatistics() const = 0;
  virtual NetEqOperationsAndState GetOperationsAndState() const = 0;

  virtual absl::optional<uint32_t> GetPlayoutTimestamp() const = 0;
  virtual int last_output_sample_rate_hz() const = 0;
  virtual absl::optional<DecoderFormat> GetDecoderFormat(int payload_type) const = 0;

  virtual void FlushBuffers() = 0;

  virtual void EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const = 0;

  virtual int SyncBufferSizeMs() const = 0;
};

// Makes the controller each new core decides with.
class NetEqControllerFactory {
 public:
  virtual ~NetEqControllerFactory() = default;
  virtual std::unique_ptr<NetEqController> CreateNetEqController(
      const NetEqController::Config& config) const = 0;
};

// Makes cores; the caller owns each one.
class NetEqFactory {
 public:
  virtual ~NetEqFactory() = default;
  virtual std::unique_ptr<NetEq> CreateNetEq(
      const NetEq::Config& config,
      const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoder_factory,
      Clock* clock) const = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_NETEQ_NETEQ_H_
