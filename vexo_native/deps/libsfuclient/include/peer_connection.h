// One peer connection of the media stack, wrapped for the SFU client layer:
// it creates the connection (and, without a shared factory, its own three
// threads and factory), turns the asynchronous offer/answer, description and
// statistics operations into blocking calls that return SDP text, JSON or a
// report and fail by raising SfuClientError, and forwards the rest.
//
//   class Listener : public sfuclient::PeerConnection::PrivateListener { ... };
//   sfuclient::PeerConnection::Options options;
//   options.factory = room_factory;            // null: own threads and factory
//   sfuclient::PeerConnection pc(&listener, &options);
//   std::string offer = pc.CreateOffer({});
//   pc.SetLocalDescription(sfuclient::PeerConnection::SdpType::OFFER, offer);
//
// The blocking calls must not run on the peer connection's signaling thread
// (they raise SfuClientError there instead of deadlocking) and wait at most
// BlockingWaitTimeout() (30 s unless changed) for the connection's answer.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PEER_CONNECTION_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PEER_CONNECTION_H_

#include <stdint.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/media_types.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_init.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "nlohmann/json.hpp"
#include "rtc_base/thread.h"

namespace sfuclient {

class PeerConnection {
 public:
  enum class SdpType : uint8_t { OFFER = 0, PRANSWER = 1, ANSWER = 2 };

  static const std::map<SdpType, std::string> SdpTypeNames;
  static const std::map<int32_t, std::string> IceConnectionStateNames;
  static const std::map<int32_t, std::string> IceGatheringStateNames;
  static const std::map<int32_t, std::string> SignalingStateNames;

  // The state's name, or an empty text for a value outside 0..6.
  static const std::string& GetIceConnectionStateName(int32_t state);

  // How long a blocking call waits for the peer connection's answer.
  static void SetBlockingWaitTimeout(std::chrono::milliseconds timeout);
  static std::chrono::milliseconds BlockingWaitTimeout();

  // The observer base of the wrapper's users: logs every event.
  class PrivateListener : public vrtc::PeerConnectionObserver {
   public:
    ~PrivateListener() override = default;
    void OnSignalingChange(vrtc::PeerConnectionInterface::SignalingState new_state) override;
    void OnAddStream(rtc::scoped_refptr<vrtc::MediaStreamInterface> stream) override;
    void OnRemoveStream(rtc::scoped_refptr<vrtc::MediaStreamInterface> stream) override;
    void OnDataChannel(rtc::scoped_refptr<vrtc::DataChannelInterface> data_channel) override;
    void OnRenegotiationNeeded() override;
    void OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState new_state) override;
    void OnIceGatheringChange(vrtc::PeerConnectionInterface::IceGatheringState new_state) override;
    void OnIceCandidate(const vrtc::IceCandidateInterface* candidate) override;
    void OnMediaNetWorkChange(bool available) override;
    void OnSelectAdapterChange(const rtc::AdapterInfo& adapter) override;
    void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& adapters) override;
    void OnIceCandidatesRemoved(const std::vector<rtcmedia::Candidate>& candidates) override;
    void OnIceConnectionReceivingChange(bool receiving) override;
    void OnAddTrack(rtc::scoped_refptr<vrtc::RtpReceiverInterface> receiver,
                    const std::vector<rtc::scoped_refptr<vrtc::MediaStreamInterface>>& streams) override;
    void OnTrack(rtc::scoped_refptr<vrtc::RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(rtc::scoped_refptr<vrtc::RtpReceiverInterface> receiver) override;
    void OnInterestingUsage(int usage_pattern) override;
    void OnRtpReceiveTimeOut() override;
  };

  class SetSessionDescriptionObserver : public vrtc::SetSessionDescriptionObserver {
   public:
    std::future<void> GetFuture();
    void Reject(const std::string& message);
    void OnSuccess() override;
    void OnFailure(vrtc::RTCError error) override;

   private:
    std::promise<void> promise_;
  };

  class CreateSessionDescriptionObserver : public vrtc::CreateSessionDescriptionObserver {
   public:
    std::future<std::string> GetFuture();
    void Reject(const std::string& message);
    void OnSuccess(vrtc::SessionDescriptionInterface* desc) override;
    void OnFailure(vrtc::RTCError error) override;

   private:
    std::promise<std::string> promise_;
  };

  class RTCStatsCollectorCallback : public vrtc::RTCStatsCollectorCallback {
   public:
    explicit RTCStatsCollectorCallback(bool use_json) : use_json_(use_json) {}
    std::future<nlohmann::json> GetFuture();
    std::future<rtc::scoped_refptr<const vrtc::RTCStatsReport>> GetObjFuture();
    void OnStatsDelivered(const rtc::scoped_refptr<const vrtc::RTCStatsReport>& report) override;

   private:
    std::promise<nlohmann::json> json_promise_;
    std::promise<rtc::scoped_refptr<const vrtc::RTCStatsReport>> report_promise_;
    const bool use_json_;
  };

  struct Options {
    vrtc::PeerConnectionInterface::RTCConfiguration config;
    vrtc::PeerConnectionFactoryInterface* factory = nullptr;
    // Read by the device when it loads; the wrapper ignores it.
    uint16_t fecSwitch = 0;
  };

  PeerConnection(PrivateListener* listener, const Options* options);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void Close();
  bool IsConnected() const;
  void SetDefalutSctpTypeAsQzSctp();
  std::string CreateOffer(const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  std::string CreateAnswer(const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  void SetLocalDescription(SdpType type, const std::string& sdp);
  void SetRemoteDescription(SdpType type, const std::string& sdp, bool syncEnabled);
  std::string GetLocalDescription();
  std::vector<rtc::scoped_refptr<vrtc::RtpTransceiverInterface>> GetTransceivers() const;
  rtc::scoped_refptr<vrtc::RtpTransceiverInterface> AddTransceiver(rtcmedia::MediaType type);
  rtc::scoped_refptr<vrtc::RtpTransceiverInterface> AddTransceiver(
      rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track, vrtc::RtpTransceiverInit init);
  bool RemoveTrack(vrtc::RtpSenderInterface* sender);
  nlohmann::json GetStats();
  nlohmann::json GetStats(rtc::scoped_refptr<vrtc::RtpSenderInterface> selector);
  nlohmann::json GetStats(rtc::scoped_refptr<vrtc::RtpReceiverInterface> selector);
  rtc::scoped_refptr<const vrtc::RTCStatsReport> GetStatsEx();
  rtc::scoped_refptr<vrtc::DataChannelInterface> CreateDataChannel(const std::string& label,
                                                                  const vrtc::DataChannelInit* config);
  void StartRtcEventLog(const std::string& file_path);
  void NotifyRoomUserChange(uint64_t user_count);

 private:
  // Raises SfuClientError when called on the connection's signaling thread,
  // where the answer could never arrive.
  void RefuseOnSignalingThread(const char* operation) const;
  template <typename T>
  T Wait(std::future<T>& future, const char* operation) const;

  std::unique_ptr<rtc::Thread> networkThread;
  std::unique_ptr<rtc::Thread> signalingThread;
  std::unique_ptr<rtc::Thread> workerThread;
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> peerConnectionFactory;
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> pc;
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PEER_CONNECTION_H_
