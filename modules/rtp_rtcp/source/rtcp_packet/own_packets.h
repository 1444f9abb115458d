// The system's own RTCP messages exchanged with the media server: the remote
// simulcast control (packet type 220), user requests and their
// acknowledgement (type 221), and the application messages told apart by
// their APP sub-type: remote network estimate (13, name "vrtc"), reliable
// packet and acknowledgement (15, 16), send-side bandwidth feedback (18),
// recent RTP quality (19), burst-loss length (20) and video pacing (21).
//
//   vrtc::rtcp::UserPauseOrResume pause(/*pause=*/true, /*sequence_number=*/7);
//   pause.AddSsrc(remote_ssrc);
//   compound.Append(&pause);
//
//   vrtc::rtcp::RTCPReliablePacket reliable(
//       vrtc::rtcp::RTCPReliableType::kVideoStreamLayout, seq, ssrc, content);
//   std::unique_ptr<vrtc::rtcp::RTCPReliablePacket> got =
//       vrtc::rtcp::RTCPReliablePacket::Parse(received_app);  // null when malformed
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_OWN_PACKETS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_OWN_PACKETS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/include/network_state_estimate.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {
namespace rtcp {

// The name the system writes into its own APP messages.
constexpr uint32_t kVexoAppName = App::NameFromText("vexo");
// The name of the remote network estimate.
constexpr uint32_t kRemoteEstimateAppName = App::NameFromText("vrtc");

// ---- Type 220: which simulcast layers of a publisher's streams are wanted.
class RemoteSimulcastControl : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 220;
  struct Entry {
    uint32_t ssrc;
    uint8_t layer_mask;  // bit i: simulcast layer i wanted
    bool flag;
  };

  bool Parse(const CommonHeader& packet);
  const std::vector<Entry>& entries() const { return entries_; }

  // The client writes only its own SSRC.
  size_t BlockLength() const override { return kHeaderLength + 4; }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<Entry> entries_;
};

// ---- Type 221: a subscriber's request about a subscribed stream.
class UserRequest : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 221;
  static constexpr size_t kRequestHeaderLength = 4;
  enum RequestType : uint8_t {
    kUnknown = 0,
    kAck = 1,
    kVersion = 2,
    kSetLayer = 3,
    kPause = 4,
    kResume = 5,
  };
  // The request type's name for logs; "unkown" past the table.
  static const char* RequestTypeName(uint8_t request_type);

  UserRequest() = default;
  UserRequest(uint8_t request_type, uint16_t sequence_number)
      : request_type_(request_type), request_sequence_number_(sequence_number) {}

  bool Parse(const CommonHeader& packet);
  uint8_t request_type() const { return request_type_; }
  uint16_t request_sequence_number() const { return request_sequence_number_; }

  size_t BlockLength() const override { return kHeaderLength + kRequestHeaderLength + EntriesLength(); }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 protected:
  virtual size_t EntriesLength() const { return 0; }
  virtual void WriteEntries(uint8_t* /*buffer*/) const {}

 private:
  uint8_t request_type_ = kUnknown;
  uint16_t request_sequence_number_ = 0;
};

class UserRequestLayer : public UserRequest {
 public:
  struct Entry {
    uint32_t ssrc;
    uint16_t layer;
    uint16_t second_value;  // written 0
  };
  explicit UserRequestLayer(uint16_t sequence_number) : UserRequest(kSetLayer, sequence_number) {}
  void AddEntry(uint32_t ssrc, uint16_t layer) { entries_.push_back(Entry{ssrc, layer, 0}); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  size_t EntriesLength() const override { return 8 * entries_.size(); }
  void WriteEntries(uint8_t* buffer) const override;
  std::vector<Entry> entries_;
};

class UserPauseOrResume : public UserRequest {
 public:
  UserPauseOrResume(bool pause, uint16_t sequence_number)
      : UserRequest(pause ? kPause : kResume, sequence_number) {}
  void AddSsrc(uint32_t ssrc) { ssrcs_.push_back(ssrc); }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

 private:
  size_t EntriesLength() const override { return 4 * ssrcs_.size(); }
  void WriteEntries(uint8_t* buffer) const override;
  std::vector<uint32_t> ssrcs_;
};

// The server's acknowledgement (request type 1).
class UserRequestAck : public UserRequest {
 public:
  UserRequestAck() : UserRequest(kAck, 0) {}
  // `data` are the bytes after the 4-byte request header.
  bool Parse(const uint8_t* data, size_t size);
  uint16_t acked_sequence_number() const { return acked_sequence_number_; }

 private:
  size_t EntriesLength() const override { return 4; }
  void WriteEntries(uint8_t* buffer) const override;
  uint16_t acked_sequence_number_ = 0;
};

// ---- APP 15 and 16: reliable delivery.
enum class RTCPReliableType : uint8_t {
  kAudioChannelContent = 1,       // media server to the audio receive channel
  kRemoteNetworkFeedback = 2,     // media server: the remote consumers' network
  kVideoStreamLayout = 3,         // to the media server
};

class RTCPReliablePacket : public App {
 public:
  static constexpr uint8_t kSubType = 15;
  RTCPReliablePacket(RTCPReliableType type, uint32_t sequence_number, uint32_t ssrc,
                     rtc::CopyOnWriteBuffer content);
  // Null when the data are shorter than 8 bytes.
  static std::unique_ptr<RTCPReliablePacket> Parse(const App& app);

  RTCPReliableType type() const { return type_; }
  uint32_t sequence_number() const { return sequence_number_; }
  uint32_t ssrc() const { return sender_ssrc(); }
  // Includes the zero padding the sender added.
  const rtc::CopyOnWriteBuffer& content() const { return content_; }

 private:
  RTCPReliableType type_;
  uint32_t sequence_number_;
  rtc::CopyOnWriteBuffer content_;
};

class RTCPReliableAck : public App {
 public:
  static constexpr uint8_t kSubType = 16;
  RTCPReliableAck(RTCPReliableType type, uint32_t sequence_number, uint32_t ssrc);
  // Null unless the data are exactly 8 bytes.
  static std::unique_ptr<RTCPReliableAck> Parse(const App& app);

  RTCPReliableType type() const { return type_; }
  uint32_t sequence_number() const { return sequence_number_; }
  uint32_t ssrc() const { return sender_ssrc(); }

 private:
  RTCPReliableType type_;
  uint32_t sequence_number_;
};

// ---- APP 13: the receiver's estimate of the link capacity bounds.
class RemoteEstimateSerializer {
 public:
  virtual ~RemoteEstimateSerializer() = default;
  // Fields with a known id set `target`; false when the size is not a
  // multiple of 4.
  virtual bool Parse(absl::Span<const uint8_t> src, NetworkStateEstimate* target) const = 0;
  virtual std::vector<uint8_t> Serialize(const NetworkStateEstimate& src) const = 0;
};

// Process-wide, created on first use, never destroyed.
const RemoteEstimateSerializer* GetRemoteEstimateSerializer();

class RemoteEstimate : public App {
 public:
  static constexpr uint8_t kSubType = 13;
  RemoteEstimate();
  explicit RemoteEstimate(App&& app);

  bool ParseData();
  void SetEstimate(NetworkStateEstimate estimate);
  const NetworkStateEstimate& estimate() const { return estimate_; }

 private:
  NetworkStateEstimate estimate_;
};

// ---- APP 18: the server's view of its sending towards this client.
struct SendSideBweRecord {
  uint8_t leading_byte = 1;
  uint16_t feedback_sequence_number = 0;
  int32_t bitrate_bps = 0;
  uint16_t rtt_ms = 0;
  uint8_t fraction_loss = 0;
  // Media SSRC -> [spatial layer][temporal layer] -> bits per second.
  std::map<uint32_t, std::vector<std::vector<int32_t>>> layer_bitrates;
};

class SendSideBweFeedback : public App {
 public:
  static constexpr uint8_t kSubType = 18;
  using SendSideBwe = std::shared_ptr<const SendSideBweRecord>;

  SendSideBweFeedback() = default;
  explicit SendSideBweFeedback(App&& app) : App(std::move(app)) {}

  bool Parse();
  const SendSideBwe& send_side_bwe() const { return record_; }

 private:
  SendSideBwe record_;
};

// ---- APP 19, 20 and 21: 8-byte reports.
struct RecentRtpQualityStats {
  uint32_t value1 = 0;
  uint16_t value2 = 0;
  uint16_t value3 = 0;
};

class RemoteRecentRtpQualityStats : public App {
 public:
  static constexpr uint8_t kSubType = 19;
  RemoteRecentRtpQualityStats();
  explicit RemoteRecentRtpQualityStats(App&& app) : App(std::move(app)) {}
  void SetStats(const RecentRtpQualityStats& stats);
  bool Parse();
  const RecentRtpQualityStats& stats() const { return stats_; }

 private:
  RecentRtpQualityStats stats_;
};

struct BurstLossLengthEstimate {
  uint32_t media_ssrc = 0;
  uint8_t burst_loss_length_before_recovery = 0;  // packets
  uint8_t burst_loss_length_after_recovery = 0;   // packets
  uint16_t report_id = 0;
};

class RemoteBurstLossLengthEstimate : public App {
 public:
  static constexpr uint8_t kSubType = 20;
  RemoteBurstLossLengthEstimate();
  explicit RemoteBurstLossLengthEstimate(App&& app) : App(std::move(app)) {}
  void SetEstimate(const BurstLossLengthEstimate& estimate);
  bool Parse();
  const BurstLossLengthEstimate& estimate() const { return estimate_; }

 private:
  BurstLossLengthEstimate estimate_;
};

struct VideoRtpPacingStats {
  uint32_t media_ssrc = 0;
  uint16_t report_id = 0;
  uint16_t pacing_time_ms = 0;
};

class RemoteVideoRtpPacingStats : public App {
 public:
  static constexpr uint8_t kSubType = 21;
  RemoteVideoRtpPacingStats();
  void SetStats(const VideoRtpPacingStats& stats);
  const VideoRtpPacingStats& stats() const { return stats_; }

 private:
  VideoRtpPacingStats stats_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_OWN_PACKETS_H_
