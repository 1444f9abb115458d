// The room client: the SDK's one presence in a room. The room context builds
// it once per engine, sets itself as its listener, and calls its public
// operations on "sdk_thread"; the client moves the work to its own
// "RoomClientThread", talks to the room service through its signal manager,
// drives the SFU device and transports, and reports back through the
// listener.
//
//   auto client = std::make_shared<vexo::client::room::RoomClient>();
//   client->setListener(&room_context);
//   client->joinRoom(join_record_text, factory);   // returns at once
//   ...                                            // onRoomEvent(1, 34, ...) on "RoomClientThread"
//   client->leaveRoom(0, 0, /*sendLeave=*/true);   // blocks until torn down
//
// Threads: the listener is called on the thread of the code that raises the
// event, "RoomClientThread" for nearly everything. Server answers and
// notifications reach their handlers on "RoomClientThread", one at a time.
// Members other than the four atomics are used only on "RoomClientThread" or
// before a join posts there.
//
// Data from the room service is checked before it changes any state: a
// malformed connect or join answer, "c2pData" text, close reason or
// certification text is logged as "<handler> malformed: <what>" and dropped.
#ifndef VEXO_CLIENT_ROOM_ROOM_CLIENT_H_
#define VEXO_CLIENT_ROOM_ROOM_CLIENT_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/call/multi_stream_adaptive_sub.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "p2p/base/adapter_info.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/thread.h"
#include "rtc_base/timestamp_aligner.h"
#include "vexo_native/deps/libsfuclient/include/device.h"
#include "vexo_native/deps/libsfuclient/include/producer.h"
#include "vexo_native/deps/libsfuclient/include/transport.h"
#include "vexo_native/vexo/client/report/event-report.h"
#include "vexo_native/vexo/client/room/encoded-video-frame.h"
#include "vexo_native/vexo/client/room/room-client-network.h"
#include "vexo_native/vexo/client/room/room-client-stats.h"
#include "vexo_native/vexo/client/room/room-manager.h"
#include "vexo_native/vexo/client/signal/signal_manager.h"

class VexoGlobalConfig;

namespace vexo {
namespace client {
namespace config_manager {
class SDKConfigManager;
}  // namespace config_manager
namespace widget {
class HowlingController;
}  // namespace widget

namespace room {

// The identity of the local participant; it heads every event report.
struct RoomUserInfo {
  std::string appId;
  int32_t roomId = 0;
  int32_t peerId = 0;
  std::string nickName;
  std::string userId;
  std::string userRoomId;
  std::string roomIdText;
  std::string peerIdText;
  int32_t roomTemplate = 2;
  std::string joinTime;
  std::string joinUuid;
  std::string sid;
};

// Where the room client's event reports go: the process-wide reporter unless
// a test gives another.
class RoomEventSink {
 public:
  virtual ~RoomEventSink() = default;
  virtual void reportWithRoomInfo(const std::string& type, int32_t code, const report::EventReport::RoomInfo& info,
                                  const std::vector<std::string>& fields) = 0;
  virtual void startTimeSendServer() = 0;
  virtual void stopTimeSendServer() = 0;
  virtual int64_t getLocalLogFileSize() = 0;
  virtual void updateNetworkInfo(int32_t avgRttMs, float lossRatePercent) = 0;
};

class RoomClient : public std::enable_shared_from_this<RoomClient>,
                   public sfuclient::Producer::Listener,
                   public sfuclient::DataProducer::Listener,
                   public sfuclient::Consumer::Listener,
                   public sfuclient::DataConsumer::Listener,
                   public signal::PeerConnectionAdpterObserver,
                   public vrtc::MultiStreamAdaptiveSubObserver {
 public:
  class Listener {
   public:
    virtual std::string getSelectedLocalAddress() = 0;
    virtual void onNetworkScores(const std::vector<NetworkScoreInfo>& scores) = 0;
    virtual void onNetworkQuality(const std::string& json) = 0;
    virtual void onNetworkWeak() = 0;
    virtual void onRoomEvent(int32_t status, int32_t code, const std::string& text) = 0;
    virtual void onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track, const std::string& peerId,
                               const std::string& streamId, bool producerPaused) = 0;
    virtual void onDataConsumer(const std::string& peerId, const std::string& streamId) = 0;
    virtual void onDataMessage(const std::string& streamId, const std::string& label, const uint8_t* data,
                               size_t size, bool binary) = 0;
    virtual void onLocalStreamUnpublished(const std::string& kind, const std::string& streamId) = 0;
    virtual void onRemoteStreamRemoved(const std::string& kind, const std::string& peerId,
                                       const std::string& streamId) = 0;
    virtual void onRemoteDataStreamRemoved(const std::string& peerId, const std::string& streamId) = 0;
    virtual void onNetworkAdapterChange(const rtc::AdapterInfo& adapter) = 0;
    virtual void onKeyFrameRequested(const std::string& streamId) = 0;
    virtual void onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrate) = 0;
    virtual void onMediaNetworkChange(bool available) = 0;
    virtual void onSEIMessage(const std::string& streamId, const std::string& sei) = 0;
    virtual void onH265Downgrade() = 0;

   protected:
    virtual ~Listener() = default;
  };

  // What the client reads from outside; tests replace parts of it. Empty or
  // null members select the process-wide services.
  struct Environment {
    config_manager::SDKConfigManager* config = nullptr;
    VexoGlobalConfig* global = nullptr;
    RoomEventSink* events = nullptr;
    // Handed to the signal manager (its client factory, configuration).
    signal::SignalManagerNew::Environment signal;
    // Wall clock in milliseconds since the epoch.
    std::function<int64_t()> wall_clock_ms;
    // Processor time of the process in microseconds.
    std::function<int64_t()> processor_time_us;
    // Uploads one RTP-loss report under a file name.
    std::function<void(const std::string& fileName, const std::string& text)> upload_rtp_loss;
    // Host of the signalling connection in mode 1 (the HTTP API host).
    std::function<std::string()> http_host;
    // Registers the RTP-loss callback with the process-wide data-dump manager.
    bool register_rtp_loss_callback = true;
  };

  RoomClient();
  explicit RoomClient(Environment environment);
  ~RoomClient() override;
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  void setListener(Listener* listener) { listener_ = listener; }
  virtual bool exit();

  // --- Joining (caller's thread, then "RoomClientThread").
  bool joinRoom(const std::string& joinRecord, rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory);
  void connect(nlohmann::json authInfo, bool reconnect);
  void OnResponseConnect(const std::string& data);
  void joinRoom_w(const std::string& connectAnswer);
  void OnResponseJoinRooms(const std::string& data);
  void OnResponseGetChannelConsumers(const std::string& data);
  void reportJoinRoomSuccess();
  void reportRoomError(int32_t code, const std::string& text);
  void reportRoomEvent(const std::string& level, int32_t code, const std::vector<std::string>& fields);

  // --- Leaving, connection state and network changes.
  bool leaveRoom(uint32_t roomId, uint32_t peerId, bool sendLeave);
  bool leaveRoom_w(uint32_t roomId, uint32_t peerId, bool sendLeave);
  void releaseRoom(bool disconnect);
  void Reset();
  void checkConnectionState();
  void onNetWorkChange(const rtc::AdapterInfo& adapter);
  void OnMediaNetWorkChange(bool available);
  // A send or receive transport reported "failed" (any thread).
  void OnTransportFailed();

  // --- Room users, encoder decisions.
  void NotifyRoomUserChange();
  void onH265EncoderEnableChanged();
  void UpdateTemporalLayersNumber(int layers);

  // --- The signal manager's connection-state and error listeners (on
  // "RoomClientThread", where the manager delivers them).
  void OnSignalState(int32_t state, const std::string& text);
  void OnSignalError(const std::string& name, int32_t code, const std::string& text);

  // --- Signalling-state notifications.
  void raiseSignalOpenEvent(int32_t status, const std::string& text);
  void raiseSignalCloseEvent(int32_t status, const std::string& text);
  void raiseSignalNormalCloseEvent(const std::string& text);

  // --- Listeners of the SFU layer (their work comes with publishing and
  // subscribing).
  void OnTransportClose(sfuclient::Producer* producer) override;
  void OnTransportClose(sfuclient::Consumer* consumer) override;
  void OnTransportClose(sfuclient::DataProducer* dataProducer) override;
  void OnMessage(sfuclient::DataConsumer* dataConsumer, const vrtc::DataBuffer& buffer) override;
  void OnTransportClose(sfuclient::DataConsumer* dataConsumer) override;

  // --- What the signalling connection reports about its network.
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& info) override { UpdateNetworkInfo(info); }
  void OnSelectAdapterChange(const rtc::AdapterInfo& info) override { OnSelectAdapter(info); }
  virtual void UpdateNetworkInfo(const std::vector<rtc::NetWorkInfo>& samples);
  virtual void OnSelectAdapter(rtc::AdapterInfo adapter);

  // --- Publishing: local streams, pushed encoded frames, the statistics
  // tick and audio levels.
  //
  // Caller's thread ("sdk_thread"); the work runs on "RoomClientThread" in
  // call order. `appData` is the JSON object the room context builds
  // ("deviceType", "stereo", "resolution", "preferCodec"); `encodings` may be
  // null and is copied. Results come back through `onRoomEvent` (4 or 38).
  bool publishStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                     const std::vector<vrtc::RtpEncodingParameters>* encodings, const std::string& appData);
  // {"streamIds": ["<stream id>", ...]}; `onLocalStreamUnpublished` follows
  // for every id, known or not.
  bool unPublishStreams(const std::string& streamIds);
  void sendSEIMessage(const std::string& message, const std::string& streamId);
  // Copies the frame's bytes before returning; an empty frame is dropped.
  void pushEncodedVideoFrame(const std::string& streamId, const VEXOEncodedVideoFrame& frame);
  void setVideoEncodeParams(const std::string& streamId, const std::vector<vrtc::RtpEncodingParameters>* encodings);
  // Producer events. `OnKeyFrameRequested` and `OnTargetBitrateUpdated` come
  // on the encoder's thread and call the listener there.
  void OnSceneChanged(sfuclient::Producer* producer, int scene, bool changed) override;
  void OnKeyFrameRequested(sfuclient::Producer* producer) override;
  void OnTargetBitrateUpdated(sfuclient::Producer* producer, uint32_t bitrate) override;

  // The one-second tick (any thread; moves to the report thread). The join
  // starts it, the leave and the destructor stop it.
  void onTimerTick();
  // Audio levels of the room's streams as one `onRoomEvent`(1, 15, ...)
  // ("RoomClientThread").
  void VEXOGetAudioLevel();
  // Fills `ssrcs` with the SSRCs of the local (direction 0) or remote (1)
  // streams; any thread, runs on "RoomClientThread".
  void reportRTCReadSSRCStreamId(int32_t direction, SsrcStreamMap* ssrcs);
  // Resets the statistics interval to the configured one (report thread).
  void ChangeInterval(int64_t dispatchDelayMs);
  // {"send": [...], "recv": [...], "recv2": [...]} to `callback`, later, on
  // "RoomClientThread".
  void getRTCSDKStats(std::function<void(const std::string&)> callback);
  // What the tick and the statistics cycle use from outside; tests replace
  // parts of it before joining.
  struct StatsHooks {
    // Milliseconds between ticks.
    int64_t tickIntervalMs = 1000;
    // Where rows go; null: the process-wide event reporter.
    report::EventReportInterface* eventReport = nullptr;
    // Whether the event reporter runs; empty: the process-wide reporter's.
    std::function<bool()> reporterStarted;
    // Device information lookup; empty: the signal layer's.
    std::function<std::string(const std::string&)> deviceInfo;
  };
  void setStatsHooksForTesting(StatsHooks hooks);
  int64_t statsTickCountForTesting() const { return statsTickCount_; }
  int64_t statsCyclesForTesting() const { return statsCycles_.load(); }

  // --- Subscribing: remote streams, server notifications, layer control,
  // custom signals and data channels.
  // Subscriptions (JSON texts as the room context builds them); posted to
  // "RoomClientThread", each returns true at once.
  bool subscribeStreams(std::string json);
  bool subscribeStreamsByInfo(std::string json);
  bool unSubscribeStreams(std::string json);
  void subscribeMillionAudio();
  // Blocks until the room-wide audio consumers are paused.
  void unSubscribeMillionAudio();
  // Posted; applied when the stream's consumer exists.
  void changeStreamLayer(std::string streamId, int subModel, int spatialLayer);
  // Block until the request is handed to the signal manager; always true.
  bool customSignalToRoom(const std::string& eventName, const std::string& data);
  bool customSignalToPeer(int32_t peerId, const std::string& eventName, const std::string& data);
  // Sent unchanged as the bodies of their requests (posted).
  void StartLiveConnectMcu(const std::string& json);
  void StopLiveConnectMcu(const std::string& json);
  void StartUserStreamForwarding(const std::string& json);
  void StopUserStreamForwarding(const std::string& json);
  void ExitRoomsUserStreamForwarding(const std::string& json);
  // A stream transport reported "failed" (its thread): the stream is
  // announced again 1 s later so the application subscribes it anew.
  void onConsumerClose(sfuclient::Transport* transport);
  // Consumer and data-channel events (media and network threads).
  void OnFirstPacketReceived(sfuclient::Consumer* consumer) override;
  void OnFirstFrameDecoded(sfuclient::Consumer* consumer) override;
  void OnSEIMessageReceived(sfuclient::Consumer* consumer, const std::string& message) override;
  void OnOpen(sfuclient::DataProducer* dataProducer) override;
  void OnClose(sfuclient::DataProducer* dataProducer) override;
  void OnBufferedAmountChange(sfuclient::DataProducer* dataProducer, uint64_t sentDataSize) override;
  void OnConnecting(sfuclient::DataConsumer* dataConsumer) override;
  void OnOpen(sfuclient::DataConsumer* dataConsumer) override;
  void OnClosing(sfuclient::DataConsumer* dataConsumer) override;
  void OnClose(sfuclient::DataConsumer* dataConsumer) override;
  // The adaptive subscription manager's decisions (its worker thread).
  void OnMASPreferLayerChange(const std::string& streamId, int subModel, int multiStreamType, int temporalLayerIndex,
                              bool byPerf) override;
  void OnMASMuteVideoStream(const std::string& streamId, bool byPerf) override;
  void OnMASUnmuteVideoStream(const std::string& streamId) override;
  // The wait before a failed stream transport's stream is announced again.
  void setReSubscribeDelayMsForTesting(int delayMs) { reSubscribeDelayMs_ = delayMs; }
  // The monotonic clock of the data-message counter, in ms.
  void setMonotonicMsForTesting(std::function<int64_t()> clock) { monotonicMs_ = std::move(clock); }
  // Peer id → "1" for the peers publishing audio.
  const std::unordered_map<std::string, std::string>& audioPublishersForTesting() const { return audioPublishers_; }
  // Runs the handler registered for `event` as the signal manager would
  // (on the calling thread); false when none is registered.
  bool DispatchNotificationForTesting(const std::string& event, const std::string& data);
  // The event names of that table, in order.
  std::vector<std::string> NotificationNamesForTesting() const;

  // --- Howling control (room-client-howling.cc). Nothing in the SDK makes a
  // controller, so the step stays dormant unless one is given.
  void setHowlingController(std::shared_ptr<widget::HowlingController> controller);
  void setHowlingCallback(std::function<void(bool howling)> callback);
  // The microphone-publish step on "RoomClientThread": with a controller,
  // hands it the factory's audio processing module and the howling callback,
  // then switches detection on. False when there is no controller or module.
  bool StartHowlingControl();

  // --- Read-only views for tests and the room context.
  const RoomUserInfo& userInfo() const { return userInfo_; }
  bool isH264EncoderSvcEnabled() const { return is_h264_encoder_svc_enable_.load(); }
  bool isH265EncoderEnabled() const { return is_h265_encoder_enable_.load(); }
  int64_t roomUsersCount() const { return room_users_count_.load(); }
  int64_t statsInterval() const { return statsInterval_; }
  int64_t statsIntervalNormal() const { return statsIntervalNormal_; }
  int64_t statsIntervalSmall() const { return statsIntervalSmall_; }
  int64_t temperatureInterval() const { return temperatureInterval_; }
  bool getAudioVolumesOnLocal() const { return getAudioVolumesOnLocal_; }
  bool rtcForceH265() const { return rtc_force_h265_; }
  rtc::Thread* roomClientThread() const { return roomClientThread_.get(); }
  rtc::Thread* reportThread() const { return reportThread_; }
  size_t registeredHandlerCount() const { return registeredHandlers_; }
  // Runs `task` on "RoomClientThread" after the work posted so far and waits
  // for it (tests).
  void RunOnRoomThreadForTesting(std::function<void()> task);
  RoomManager* roomManagerForTesting() { return roomManager_.get(); }
  SDKCapabilities* sdkCapabilitiesForTesting() { return sdkCapabilities_.get(); }
  signal::SignalManagerNew* signalManagerForTesting() { return signalManager_.get(); }
  sfuclient::SendTransport* sendTransportForTesting() const { return sendTransport_; }
  sfuclient::RecvTransport* recvTransportForTesting() const { return recvTransport_; }
  const sfuclient::PeerConnection::Options* peerConnectionOptionsForTesting() const {
    return peerConnectionOptions_.get();
  }
  const std::set<std::string>& roomPeersForTesting() const { return roomPeers_; }
  // Handles an RTP-loss report as the data-dump manager's callback does.
  void OnRtpLossReport(uint32_t ssrc, const std::string& text);

  // The process-wide score thresholds (ascending).
  static std::vector<int32_t> NetworkScoreThresholds();
  // "[<local time %Y-%m-%d %H:%M:%S>] ".
  static std::string TimePrefix();

 private:
  class SendTransportListener;
  class RecvTransportListener;
  class StreamTransportListener;

  // Construction pieces.
  void ReadEncoderSettings();
  void ReadStatsSettings();
  void InitSignalManager();
  void OnRemoteH264SvcChanged(bool supported);
  void DecideH265Encoder();

  // Join pieces.
  nlohmann::json getRouterRtpCapabilities(const std::string& connectAnswer);
  bool createVrtcTransports();
  std::string requestCreateVRTCTransport(bool producing, const nlohmann::json& dtlsParameters);
  void createTransportFromServerInfo(const std::string& description, bool send);
  void createLocalTransport(bool send);
  bool UseStandardSctp(bool send);
  void JoinPeers(const nlohmann::json& peers);
  void JoinDataStreams(const nlohmann::json& dataStreamInfos);
  void NotifyPeerPriority(const std::string& peerId, const nlohmann::json* c2pData, const char* handler);
  void __OnResponseUserJoinRoom(const std::string& data);
  void __OnResponseUserLeaveRoom(const std::string& data);

  // Posts `task` to "RoomClientThread"; dropped when the thread never started.
  void Post(const rtc::Location& from, std::function<void()> task);
  void DisconnectSignal();
  report::EventReport::RoomInfo ReportIdentity() const;
  void Report(const std::string& type, const std::vector<std::string>& fields);
  config_manager::SDKConfigManager& Config();
  VexoGlobalConfig& Global();
  RoomEventSink& Events();
  int64_t WallClockMs();
  void RaiseEvent(int32_t status, int32_t code, const std::string& text);

  // Publishing state.
  struct PublishTask;
  struct PushedStreamState {
    std::vector<uint8_t> lastSps;  // with its start code
    std::vector<uint8_t> lastPps;
    rtc::TimestampAligner timestampAligner;
    int64_t lastCaptureTimeMs = 0;
  };
  void PublishStream_w(const std::shared_ptr<PublishTask>& task);
  void UnPublishStreams_w(const std::string& streamIds);
  void PushEncodedVideoFrame_w(const std::string& streamId, const std::vector<uint8_t>& data, int64_t captureTimeNs);
  std::vector<vrtc::RtpEncodingParameters> BuildVideoEncodings(int32_t deviceType);
  nlohmann::json BuildAnnouncement(const StreamProducerInfo& record) const;
  void RememberProducerStream(const std::string& producerId, const std::string& streamId);
  void ForgetStreamProducers(const std::string& streamId);
  std::string StreamIdOfProducer(const std::string& producerId) const;
  // The transport listeners' requests ("RoomClientThread", blocking).
  bool ConnectTransport(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                        const nlohmann::json& srtpParameters, bool send);
  std::string ProduceOnServer(sfuclient::SendTransport* transport, const std::string& kind,
                              const nlohmann::json& rtpParameters, const nlohmann::json& appData);
  std::string ProduceDataOnServer(sfuclient::SendTransport* transport, const nlohmann::json& sctpStreamParameters,
                                  const std::string& label, const std::string& protocol,
                                  const nlohmann::json& appData);
  // The statistics cycle (report thread).
  void RunStatsCycle();
  // The first cycle comes five ticks after the join; the counter belongs to
  // the report thread.
  void ResetStatsTickAfterJoin();
  RoomClentStats& Stats();
  std::unique_ptr<RoomClentStats> stats_;
  StatsHooks statsHooks_;
  int64_t temperatureCount_ = 0;
  std::atomic<int64_t> statsCycles_{0};
  // Copies of the room manager's joined state and video subscription mode
  // for a report thread of its own (the manager has no lock).
  std::atomic<bool> roomJoinedForReport_{false};
  std::atomic<int32_t> videoSubModeForReport_{0};
  int64_t delta_ntp_internal_ms_ = 0;
  // SPS, PPS, aligner and last capture time of each pushed stream: shared,
  // one stream's parameter sets would go in front of another's IDR frames.
  std::map<std::string, std::unique_ptr<PushedStreamState>> pushedStreams_;
  // The producers this client made; it deletes each once no record refers
  // to it ("RoomClientThread").
  void DeleteUnreferencedProducers();
  std::vector<std::unique_ptr<sfuclient::Producer>> ownedProducers_;
  // Producer id -> stream id for the encoder-thread producer events; the
  // registry itself belongs to "RoomClientThread".
  mutable std::mutex producerStreamsMutex_;
  std::map<std::string, std::string> producerStreams_;

  // Subscribing state.
  void BindSubscribeHandlers();
  bool SubscribeStreamsByIdTask(const std::string& json);
  void SubscribeStreamsByInfoTask(const std::string& json);
  void UnSubscribeStreamsTask(const std::string& json);
  void subscribeMillionAudio_w();
  void unSubscribeMillionAudio_w();
  bool __CreateCommonConsumer(StreamConsumerInfo* record, const nlohmann::json& consumer);
  void __CreateAudioConsumers(const nlohmann::json& consumerList);
  void __ReSubScribeStreams(const std::string& streamId, int subModel, int spatialLayer);
  // A stream transport for `entry`, its local parameters written into it.
  std::shared_ptr<sfuclient::StreamTransport> NewStreamTransport(nlohmann::json* entry, bool prepareDirectSrtp);
  void AddLayerLimits(nlohmann::json* body) const;
  void __ChangeStreamLayer(const std::string& streamId, int subModel, int spatialLayer);
  void __NotifyMASConsumer(StreamConsumerInfo* record, const std::string& peerId, bool isRTL);
  void ReportLayerEvent(const std::string& code, const std::string& what, const std::string& text);
  void ConsumerEvent(sfuclient::Consumer* consumer, int which, std::string sei);
  void OnDataMessage_w(const std::string& consumerId, const std::string& label, const std::vector<uint8_t>& bytes,
                       bool binary);
  void SendPassThrough(const char* request, const std::string& json);
  // Server notifications.
  void __OnResponseStreamPublished(const std::string& data);
  void __OnResponseDataStreamPublished(const std::string& data);
  void __OnResponseStreamUnPublish(const std::string& data);
  void __OnResponseConsumers(const std::string& data);
  void __OnResponseConsumerSdp(const std::string& data);
  void __OnResponseConsumerClosed(const std::string& data);
  void __OnResponseDataStreamUnPublish(const std::string& data);
  void __OnResponseDataConsumers(const std::string& data);
  void __OnResponseDataConsumerClosed(const std::string& data);
  void __OnResponsePauseConsumer(const std::string& data);
  void __OnResponseResumeConsumer(const std::string& data);
  void PauseOrResumeConsumer(const std::string& data, bool pause);
  void __OnResponseAudioVolumes(const std::string& data);
  void __OnResponseVideoConsumeDowngrade(const std::string& data);
  void __OnResponseAudioMuteToRoom(const std::string& data);
  void __OnResponseVideoCloseToRoom(const std::string& data);
  void ModerateRoom(const std::string& data, int32_t kind, const char* handler, int32_t code);
  void __OnResponseAudioMuteToPeer(const std::string& data);
  void __OnResponseVideoCloseToPeer(const std::string& data);
  void RemoveLocalProducers(int32_t kind);
  void __OnResponseCloseProducer(const std::string& data);
  void __OnResponseCloseProducerBySsrc(const std::string& data);
  void __OnResponseUpdateSdkCapabilities(const std::string& data);
  void __OnResponseRemoved(const std::string& data);
  void __OnResponseReconnection(const std::string& data);
  void __OnResponseReSubStream(const std::string& data);
  // Running numbers of the "new consumer " and "delete consumer " lines.
  int64_t newConsumerCount_ = 0;
  int64_t deleteConsumerCount_ = 0;
  int64_t dataMessageCount_ = 0;
  int64_t dataMessageLogTimeMs_ = 0;
  int reSubscribeDelayMs_ = 1000;
  std::function<int64_t()> monotonicMs_;
  // The consumers this client made: the transports never delete them and
  // records only close them, so they live until the client goes (after its
  // transports, which may still reach them until closed).
  std::vector<std::unique_ptr<sfuclient::Consumer>> ownedConsumers_;
  std::vector<std::unique_ptr<sfuclient::DataConsumer>> ownedDataConsumers_;
  // Handlers by event name, for the fuzzer and the tests.
  std::map<std::string, std::function<void(const std::string&)>> notificationHandlers_;

  Environment environment_;
  std::unique_ptr<RoomEventSink> ownEvents_;

  std::unique_ptr<sfuclient::Device> device_;
  std::unique_ptr<rtc::Thread> roomClientThread_;
  bool roomThreadRunning_ = false;
  std::unique_ptr<rtc::Thread> ownReportThread_;
  rtc::Thread* reportThread_ = nullptr;
  rtc::AsyncInvoker invoker_;
  rtc::AsyncInvoker timerInvoker_;
  bool getStatsWithJson_ = true;
  int64_t statsTickCount_ = 0;
  int64_t statsInterval_ = 15;
  int64_t statsIntervalNormal_ = 15;
  int64_t statsIntervalSmall_ = 5;
  int64_t statsTimeout_ = 60;
  int64_t temperatureInterval_ = 60;
  std::string configVer_;
  std::string qzaiAnsAecVer_;
  int32_t videoMaxDownLayer_ = -1;
  int32_t subMaxTemporalLayer_ = -1;
  std::string qzaiAecVer_;
  int64_t networkSelect_ = 0;
  std::recursive_mutex consumersLock_;
  rtc::RecursiveLock lock_;
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory_;
  std::shared_ptr<sfuclient::PeerConnection::Options> peerConnectionOptions_;
  bool enableGMSecurity_ = false;
  sfuclient::SendTransport* sendTransport_ = nullptr;
  sfuclient::RecvTransport* recvTransport_ = nullptr;
  std::unique_ptr<SendTransportListener> sendTransportListener_;
  std::unique_ptr<RecvTransportListener> recvTransportListener_;
  std::unique_ptr<StreamTransportListener> streamTransportListener_;
  std::unordered_map<std::string, std::string> audioPublishers_;
  Listener* listener_ = nullptr;
  uint32_t controlVersion_ = 1;
  std::string recordFileName_;
  std::string liveStreamName_;
  std::string osVersion_;
  std::string deviceType_;
  nlohmann::json deviceInfo_;
  nlohmann::json joinParams_;
  nlohmann::json appData_;
  RoomUserInfo userInfo_;
  // Guards the ids reports carry (app, room, peer, user, user-room, join
  // uuid): reports are made on several threads.
  mutable std::mutex user_info_mutex_;
  std::unique_ptr<RoomManager> roomManager_;
  rtc::AdapterInfo currentAdapter_;
  std::atomic<bool> isCloseBySignalServer{false};
  uint64_t joinStartMs_ = 0;
  std::string connectionId_;
  std::unique_ptr<SDKCapabilities> sdkCapabilities_;
  std::unique_ptr<signal::SignalManagerNew> signalManager_;
  size_t registeredHandlers_ = 0;
  nlohmann::json connectRtpCapabilities_;
  nlohmann::json fixAudioConsumerList_;
  int32_t udpSignal_ = 1;
  bool rtlDirectSrtp_ = false;
  bool rtcDirectSrtp_ = false;
  bool enableSrtpAesGcm_ = false;
  bool getAudioVolumesOnLocal_ = true;
  bool enablePerfStat_ = false;
  bool audioFec_ = true;
  bool audioRtx_ = true;
  int32_t video_temporal_layer_ = 1;
  bool rtc_force_h265_ = false;
  int32_t max_user_count_for_h265_ = 2;
  std::atomic<bool> is_h264_encoder_svc_enable_{false};
  std::atomic<bool> is_h265_encoder_enable_{false};
  std::atomic<bool> is_remote_h265_dec_support_{false};
  std::atomic<int64_t> room_users_count_{0};
  std::set<std::string> roomPeers_;
  bool enableMas_ = false;
  int32_t defaultRemotePeerPriority_ = 0;
  int32_t defaultRemoteDowngradeIndication_ = 3;
  // What the process-wide data-dump manager's callback reaches the client
  // through; the destructor empties it.
  struct RtpLossHook {
    std::mutex mutex;
    RoomClient* client;
  };
  std::shared_ptr<RtpLossHook> rtpLossHook_{new RtpLossHook{{}, this}};
  // Howling control: the one optional controller and the application's
  // callback. Declared last, so the controller goes first, while the threads
  // it may post to still exist.
  std::function<void(bool howling)> howlingCallback_;
  std::shared_ptr<widget::HowlingController> howlingController_;
};

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_ROOM_CLIENT_H_
