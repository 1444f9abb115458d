// Event-log records of the media and transport paths: remote network
// estimates, audio network adaptation and playout, audio and video stream
// configurations, DTLS state, ICE candidate pairs and RTP/RTCP packets.
//
//   event_log->Log(std::make_unique<vrtc::RtcEventRtpPacketOutgoing>(packet, probe_cluster_id));
//   event_log->Log(std::make_unique<vrtc::RtcEventRtcpPacketIncoming>(data, size));
#ifndef MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_EVENTS_H_
#define MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_EVENTS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event.h"
#include "api/units/data_rate.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace vrtc {

// What the audio network adaptor decided; each setting optional.
struct AudioEncoderRuntimeConfig {
  absl::optional<int> bitrate_bps;
  absl::optional<int> frame_length_ms;
  absl::optional<float> uplink_packet_loss_fraction;
  absl::optional<bool> enable_fec;
  absl::optional<bool> enable_dtx;
  absl::optional<size_t> num_channels;
};

namespace rtclog {

// A stream's configuration as the event log records it.
struct StreamConfig {
  // One header extension in use: its URI and the id that stands for it in the stream's packets.
  struct HeaderExtension {
    std::string uri;
    int id = 0;
  };
  // payload_type is the media payload type and rtx_payload_type the one paired with it for RTX;
  // both default to 0.
  struct Codec {
    std::string payload_name;
    int payload_type = 0;
    int rtx_payload_type = 0;
  };
  // SSRCs of the stream's local and remote ends and of its RTX stream; each defaults to 0.
  uint32_t local_ssrc = 0;
  uint32_t remote_ssrc = 0;
  uint32_t rtx_ssrc = 0;
  // Defaults to compound RTCP unless the stream sets otherwise.
  RtcpMode rtcp_mode = RtcpMode::kCompound;
  // The header extensions in use, each with its id; empty when there are none.
  std::vector<HeaderExtension> rtp_extensions;
  std::vector<Codec> codecs;
};

}  // namespace rtclog

// Lower and upper bounds of the link capacity as the remote side estimated it. Both are DataRate
// values, so the units travel with them.
class RtcEventRemoteEstimate final : public RtcEvent {
 public:
  RtcEventRemoteEstimate(DataRate link_capacity_lower, DataRate link_capacity_upper)
      : link_capacity_lower_(link_capacity_lower), link_capacity_upper_(link_capacity_upper) {}
  Type GetType() const override { return Type::RemoteEstimateEvent; }
  bool IsConfigEvent() const override { return false; }
  DataRate link_capacity_lower() const { return link_capacity_lower_; }
  DataRate link_capacity_upper() const { return link_capacity_upper_; }

 private:
  const DataRate link_capacity_lower_;
  const DataRate link_capacity_upper_;
};

// Takes sole ownership of the adaptor's decision. config() dereferences it with no check, so the
// constructor requires it to be non-null.
class RtcEventAudioNetworkAdaptation final : public RtcEvent {
 public:
  explicit RtcEventAudioNetworkAdaptation(std::unique_ptr<AudioEncoderRuntimeConfig> config);
  ~RtcEventAudioNetworkAdaptation() override;
  Type GetType() const override { return Type::AudioNetworkAdaptation; }
  bool IsConfigEvent() const override { return false; }
  // Returns a reference into the owned config, valid as long as this event lives.
  const AudioEncoderRuntimeConfig& config() const { return *config_; }

 private:
  // A const unique_ptr to a const config: the config can be neither swapped nor edited after
  // construction. A const unique_ptr cannot be moved from, so this event is neither copyable nor
  // movable; the same holds for the other owning config events below.
  const std::unique_ptr<const AudioEncoderRuntimeConfig> config_;
};

class RtcEventAudioPlayout final : public RtcEvent {
 public:
  // Records that audio of this SSRC was played out.
  explicit RtcEventAudioPlayout(uint32_t ssrc) : ssrc_(ssrc) {}
  Type GetType() const override { return Type::AudioPlayout; }
  bool IsConfigEvent() const override { return false; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  const uint32_t ssrc_;
};

class RtcEventAudioReceiveStreamConfig final : public RtcEvent {
 public:
  explicit RtcEventAudioReceiveStreamConfig(std::unique_ptr<rtclog::StreamConfig> config);
  ~RtcEventAudioReceiveStreamConfig() override;
  Type GetType() const override { return Type::AudioReceiveStreamConfig; }
  // Returns true, like the other three stream-config events. Every other event in this file and in
  // the congestion-control events returns false.
  bool IsConfigEvent() const override { return true; }
  const rtclog::StreamConfig& config() const { return *config_; }

 private:
  const std::unique_ptr<const rtclog::StreamConfig> config_;
};

class RtcEventAudioSendStreamConfig final : public RtcEvent {
 public:
  explicit RtcEventAudioSendStreamConfig(std::unique_ptr<rtclog::StreamConfig> config);
  ~RtcEventAudioSendStreamConfig() override;
  Type GetType() const override { return Type::AudioSendStreamConfig; }
  bool IsConfigEvent() const override { return true; }
  const rtclog::StreamConfig& config() const { return *config_; }

 private:
  const std::unique_ptr<const rtclog::StreamConfig> config_;
};

class RtcEventVideoReceiveStreamConfig final : public RtcEvent {
 public:
  explicit RtcEventVideoReceiveStreamConfig(std::unique_ptr<rtclog::StreamConfig> config);
  ~RtcEventVideoReceiveStreamConfig() override;
  Type GetType() const override { return Type::VideoReceiveStreamConfig; }
  bool IsConfigEvent() const override { return true; }
  const rtclog::StreamConfig& config() const { return *config_; }

 private:
  const std::unique_ptr<const rtclog::StreamConfig> config_;
};

class RtcEventVideoSendStreamConfig final : public RtcEvent {
 public:
  explicit RtcEventVideoSendStreamConfig(std::unique_ptr<rtclog::StreamConfig> config);
  ~RtcEventVideoSendStreamConfig() override;
  Type GetType() const override { return Type::VideoSendStreamConfig; }
  bool IsConfigEvent() const override { return true; }
  const rtclog::StreamConfig& config() const { return *config_; }

 private:
  const std::unique_ptr<const rtclog::StreamConfig> config_;
};

// The DTLS transport state as a plain integer; this record gives its values no meaning.
class RtcEventDtlsTransportState final : public RtcEvent {
 public:
  explicit RtcEventDtlsTransportState(int32_t state) : dtls_transport_state_(state) {}
  Type GetType() const override { return Type::DtlsTransportState; }
  bool IsConfigEvent() const override { return false; }
  int32_t dtls_transport_state() const { return dtls_transport_state_; }

 private:
  const int32_t dtls_transport_state_;
};

class RtcEventDtlsWritableState final : public RtcEvent {
 public:
  // Logs whether the DTLS transport can be written to.
  explicit RtcEventDtlsWritableState(bool writable) : writable_(writable) {}
  Type GetType() const override { return Type::DtlsWritableState; }
  bool IsConfigEvent() const override { return false; }
  bool writable() const { return writable_; }

 private:
  const bool writable_;
};

// The change that a RtcEventIceCandidatePairConfig records. IceEventLog's dump replays every
// stored pair with kUpdated, whatever type it was first logged with.
enum class IceCandidatePairConfigType : int32_t {
  kAdded = 0,
  kUpdated = 1,
  kDestroyed = 2,
  kSelected = 3,
};

// The steps of a connectivity check, logged by RtcEventIceCandidatePair with the pair id and a
// transaction id.
enum class IceCandidatePairEventType : int32_t {
  kCheckSent = 0,
  kCheckReceived = 1,
  kCheckResponseSent = 2,
  kCheckResponseReceived = 3,
};

// Seven 32-bit values describing a candidate pair: candidate types,
// protocols, address families and network types of both ends.
struct IceCandidatePairDescription {
  int32_t local_candidate_type = 0;
  int32_t local_relay_protocol = 0;
  int32_t local_network_type = 0;
  int32_t local_address_family = 0;
  int32_t remote_candidate_type = 0;
  int32_t remote_address_family = 0;
  int32_t candidate_pair_protocol = 0;

  // Compares all seven fields. A field added to the struct must also be added here, or two
  // descriptions that differ only in it would compare equal.
  bool operator==(const IceCandidatePairDescription& o) const {
    return local_candidate_type == o.local_candidate_type &&
           local_relay_protocol == o.local_relay_protocol &&
           local_network_type == o.local_network_type &&
           local_address_family == o.local_address_family &&
           remote_candidate_type == o.remote_candidate_type &&
           remote_address_family == o.remote_address_family &&
           candidate_pair_protocol == o.candidate_pair_protocol;
  }
};

// Holds its own copy of the description, so later changes to the caller's struct do not alter the
// logged event.
class RtcEventIceCandidatePairConfig final : public RtcEvent {
 public:
  RtcEventIceCandidatePairConfig(IceCandidatePairConfigType type, uint32_t candidate_pair_id,
                                 const IceCandidatePairDescription& description)
      : type_(type), candidate_pair_id_(candidate_pair_id), description_(description) {}
  Type GetType() const override { return Type::IceCandidatePairConfig; }
  // Returns false although it records a configuration, so it is logged as an ordinary event.
  bool IsConfigEvent() const override { return false; }
  IceCandidatePairConfigType type() const { return type_; }
  uint32_t candidate_pair_id() const { return candidate_pair_id_; }
  const IceCandidatePairDescription& candidate_pair_desc() const { return description_; }

 private:
  const IceCandidatePairConfigType type_;
  const uint32_t candidate_pair_id_;
  const IceCandidatePairDescription description_;
};

// Logs one step of a connectivity check on a pair, keyed by the same candidate_pair_id as that
// pair's config events.
class RtcEventIceCandidatePair final : public RtcEvent {
 public:
  RtcEventIceCandidatePair(IceCandidatePairEventType type, uint32_t candidate_pair_id,
                           uint32_t transaction_id)
      : type_(type), candidate_pair_id_(candidate_pair_id), transaction_id_(transaction_id) {}
  Type GetType() const override { return Type::IceCandidatePairEvent; }
  bool IsConfigEvent() const override { return false; }
  IceCandidatePairEventType type() const { return type_; }
  uint32_t candidate_pair_id() const { return candidate_pair_id_; }
  uint32_t transaction_id() const { return transaction_id_; }

 private:
  const IceCandidatePairEventType type_;
  const uint32_t candidate_pair_id_;
  const uint32_t transaction_id_;
};

// An RTCP packet as it crossed the wire, copied whole.
class RtcEventRtcpPacketIncoming final : public RtcEvent {
 public:
  // Copies the size bytes starting at data into packet_, so the caller's buffer can be freed once
  // this returns. data must hold at least size bytes, and a size of 0 yields an empty packet.
  RtcEventRtcpPacketIncoming(const uint8_t* data, size_t size) : packet_(data, data + size) {}
  Type GetType() const override { return Type::RtcpPacketIncoming; }
  bool IsConfigEvent() const override { return false; }
  // A reference to the stored bytes, valid while the event lives.
  const std::vector<uint8_t>& packet() const { return packet_; }

 private:
  const std::vector<uint8_t> packet_;
};

class RtcEventRtcpPacketOutgoing final : public RtcEvent {
 public:
  // The same copy as in the incoming record; only the Type differs.
  RtcEventRtcpPacketOutgoing(const uint8_t* data, size_t size) : packet_(data, data + size) {}
  Type GetType() const override { return Type::RtcpPacketOutgoing; }
  bool IsConfigEvent() const override { return false; }
  const std::vector<uint8_t>& packet() const { return packet_; }

 private:
  const std::vector<uint8_t> packet_;
};

// An RTP packet's header (a copy of the header bytes only) and its sizes.
class RtcEventRtpPacketIncoming final : public RtcEvent {
 public:
  explicit RtcEventRtpPacketIncoming(const RtpPacket& packet);
  ~RtcEventRtpPacketIncoming() override;
  Type GetType() const override { return Type::RtpPacketIncoming; }
  bool IsConfigEvent() const override { return false; }
  // The header-only copy: it has no payload or padding, so their sizes must be read from
  // payload_length() and padding_length().
  const RtpPacket& header() const { return header_; }
  size_t payload_length() const { return payload_length_; }
  size_t header_length() const { return header_length_; }
  // One byte, matching RTP's single-byte padding count; the constructor truncates larger inputs.
  uint8_t padding_length() const { return padding_length_; }

 private:
  RtpPacket header_;
  const size_t payload_length_;
  const size_t header_length_;
  const uint8_t padding_length_;
};

class RtcEventRtpPacketOutgoing final : public RtcEvent {
 public:
  // Besides the sizes, records the probe cluster id passed in for the packet.
  RtcEventRtpPacketOutgoing(const RtpPacket& packet, int32_t probe_cluster_id);
  ~RtcEventRtpPacketOutgoing() override;
  Type GetType() const override { return Type::RtpPacketOutgoing; }
  bool IsConfigEvent() const override { return false; }
  const RtpPacket& header() const { return header_; }
  size_t payload_length() const { return payload_length_; }
  size_t header_length() const { return header_length_; }
  uint8_t padding_length() const { return padding_length_; }
  int32_t probe_cluster_id() const { return probe_cluster_id_; }

 private:
  RtpPacket header_;
  const size_t payload_length_;
  const size_t header_length_;
  const uint8_t padding_length_;
  // Stored as given; this record does not check it.
  const int32_t probe_cluster_id_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_EVENTS_H_
