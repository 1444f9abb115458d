// vrtc::RtpTransportControllerSendInterface: what the call and its streams see
// of the send side of a call's transport: the pacer and router they send
// through, the observers RTCP feeds, and the network events the transport
// reports.
//
//   controller->RegisterTargetTransferRateObserver(call);
//   controller->OnNetworkAvailability(true);
//   rtp_config.paced_sender = controller->packet_sender();
//   rtcp_config.bandwidth_callback = controller->GetBandwidthObserver();
#ifndef CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
#define CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "api/transport/bitrate_settings.h"
#include "api/transport/network_types.h"
#include "rtc_base/network_route.h"

namespace rtc {
class TaskQueue;
struct SentPacket;
}  // namespace rtc

namespace vrtc {

class NetworkStateEstimateObserver;
class PacketFeedbackObserver;
class PacketRouter;
class PeerNetworkFeedback;
class RtcpBandwidthObserver;
class RtpPacketSender;
class RtpVideoSender;
struct RtpVideoSenderConfig;
class TransportFeedbackObserver;

// Implemented by the call: told every new target rate, and the start rate
// once, on the controller's task queue.
class TargetTransferRateObserver {
 public:
  virtual ~TargetTransferRateObserver() = default;
  virtual void OnTargetTransferRate(TargetTransferRate rate) = 0;
  virtual void OnStartRateUpdate(DataRate /*start_rate*/) {}
};

// Implemented by the call statistics: the packets expected and lost between
// two RTCP receiver reports.
class RtpSendLossRateObserver {
 public:
  virtual ~RtpSendLossRateObserver() = default;
  virtual void OnSendLossRateUpdate(int32_t packets_expected_delta,
                                    int32_t packets_lost_delta) = 0;
};

class RtpTransportControllerSendInterface {
 public:
  virtual ~RtpTransportControllerSendInterface() = default;

  virtual rtc::TaskQueue* GetWorkerQueue() = 0;
  virtual PacketRouter* packet_router() = 0;
  virtual PeerNetworkFeedback* peer_network_feedback() = 0;
  // Makes and keeps a video sender for a stream; the controller fills in
  // itself, its event log and its retransmission limiter.
  virtual RtpVideoSender* CreateRtpVideoSender(RtpVideoSenderConfig config) = 0;
  // An unknown sender is left alone.
  virtual void DestroyRtpVideoSender(RtpVideoSender* sender) = 0;
  virtual NetworkStateEstimateObserver* network_state_estimate_observer() = 0;
  virtual TransportFeedbackObserver* transport_feedback_observer() = 0;
  virtual RtpPacketSender* packet_sender() = 0;

  virtual void SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                             int max_total_bitrate_bps) = 0;
  virtual void SetPacingFactor(float pacing_factor) = 0;
  virtual void SetQueueTimeLimit(int limit_ms) = 0;

  virtual void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) = 0;
  virtual void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) = 0;
  virtual void SetRtpSendLossRateObserver(RtpSendLossRateObserver* observer) = 0;
  virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;

  virtual void OnNetworkRouteChanged(const std::string& transport_name,
                                     const rtc::NetworkRoute& network_route) = 0;
  // `adapter_type` is an rtc::AdapterType value.
  virtual void OnAdapterType(int adapter_type) = 0;
  virtual void OnNetworkAvailability(bool network_available) = 0;
  virtual RtcpBandwidthObserver* GetBandwidthObserver() = 0;
  virtual int64_t GetPacerQueuingDelayMs() const = 0;
  virtual void GetPacerSendRates(int64_t* total_bps, int64_t* padding_bps) const = 0;
  virtual absl::optional<Timestamp> GetFirstPacketTime() const = 0;
  virtual void EnablePeriodicAlrProbing(bool enable) = 0;
  virtual void OnSentPacket(const rtc::SentPacket& sent_packet) = 0;
  virtual void OnReceivedPacket(const ReceivedPacket& packet_msg) = 0;

  virtual void SetSdpBitrateParameters(const BitrateConstraints& constraints,
                                       bool skip_when_video) = 0;
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
  virtual void OnTransportOverheadChanged(size_t transport_overhead_bytes_per_packet) = 0;
  virtual void AccountForAudioPacketsInPacedSender(bool account_for_audio) = 0;
  virtual void OnStreamProbe(const StreamProbeRequest& request) = 0;
  // The mean pacer delay of the last seconds in ms, at most 65535.
  virtual int64_t GetAveragePacerDelayMs() const = 0;
  // The same request under the name the video streams use.
  void RequestStreamProbe(const StreamProbeRequest& request) { OnStreamProbe(request); }
  int64_t GetPacingStatsFeedback() const { return GetAveragePacerDelayMs(); }
};

}  // namespace vrtc

#endif  // CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
