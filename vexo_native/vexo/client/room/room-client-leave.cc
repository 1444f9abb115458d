// Leaving and teardown, the reaction to a failed media transport, and the
// network adapter changes and quality samples.
#include <time.h>

#include <cmath>

#include "rtc_base/dump_file_write.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_event_monitor.h"
#include "vexo_native/vexo/client/room/internal/room_client_transport_listeners.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;

// Processor CPU time of the whole process in microseconds, not wall-clock time; used only when the
// environment supplies no clock.
int64_t ProcessTimeUs() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

bool RoomClient::leaveRoom(uint32_t roomId, uint32_t peerId, bool sendLeave) {
  RTC_LOG(LS_INFO) << "leaveRoom RoomId:" << roomId << " peerId" << peerId;
  auto* monitor = ::VexoGlobalEventMonitor::GetInstance();
  monitor->GetFrameMonitor(::VexoGlobalEventMonitor::kAudioCapture)->stopMonitor();
  monitor->GetFrameMonitor(::VexoGlobalEventMonitor::kAudioPlayout)->stopMonitor();
  // An injected clock takes precedence over the process CPU clock.
  auto cpu = environment_.processor_time_us ? environment_.processor_time_us : ProcessTimeUs;
  const int64_t t0 = cpu();
  // Pending timers and posted tasks are dropped before teardown, so none of them runs against a
  // room being released.
  timerInvoker_.Clear();
  Report("profileEvent", {"1004", "leaveRoom", std::to_string(Events().getLocalLogFileSize()), sendLeave ? "1" : "0"});
  invoker_.Clear();
  Events().stopTimeSendServer();
  if (roomThreadRunning_) {
    // Runs the teardown synchronously on the room thread; capturing by reference works because
    // Invoke waits for the result.
    roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] { leaveRoom_w(roomId, peerId, sendLeave); });
  } else {
    RTC_LOG(LS_ERROR) << "leaveRoom: RoomClientThread is not running; nothing to tear down there";
  }
  const int64_t t1 = cpu();
  char duration[64];
  // Converts CPU microseconds to milliseconds: 2500 us gives "2.500000".
  snprintf(duration, sizeof(duration), "%.6f", static_cast<double>(t1 - t0) / 1000000.0 * 1000.0);
  Report("profileEvent", {"1004", "dur_leaveRoom", duration, ""});
  return true;
}

bool RoomClient::leaveRoom_w(uint32_t roomId, uint32_t peerId, bool sendLeave) {
  // Recursive, so a caller already holding lock_ on this thread does not deadlock.
  rtc::RecursiveLockScope scope(&lock_);
  RTC_LOG(LS_INFO) << "leaveRoom_w RoomId:" << roomId << " peerId" << peerId;
  roomManager_->setMillionAudioSubscribed(false);
  rtc::VexoDataDumpManage::GetInstance()->clearRtpLossInfo();
  // The leave message is sent synchronously, and only when asked for, when the server has not
  // closed the room itself, and when the signalling network state is 1.
  if (sendLeave && !isCloseBySignalServer && signalManager_->GetNetworkStat() == 1) {
    signalManager_->RequestSync(signal::kSignalLeaveRoom,
                                signal::BuildRoomPeerBody(static_cast<int32_t>(roomId), static_cast<int32_t>(peerId)),
                                nullptr, nullptr);
  }
  roomManager_->SetRoomState(0);
  roomManager_->setReconnectState(0);
  // releaseRoom disconnects the signalling with the same sendLeave flag.
  releaseRoom(sendLeave);
  sendTransportListener_.reset();
  invoker_.Clear();
  // With factory_ null, the manager notifications in the layer code no longer reach the factory.
  factory_ = nullptr;
  return true;
}

void RoomClient::releaseRoom(bool disconnect) {
  RTC_LOG(LS_INFO) << "----releaseRoom";
  RTC_LOG(LS_INFO) << "----releaseRoom signal_manager_->DisConnect()";
  // The first argument is true only when udpSignal_ is 0.
  signalManager_->DisConnect(udpSignal_ == 0, disconnect);
  // The records close producers and consumers that belong to the transports,
  // so they go before the transports.
  RTC_LOG(LS_INFO) << "----releaseRoom roomManager_ clean";
  // A joined room is trimmed kind by kind, keyed on the data kind, and its common audio consumers
  // are released. A room that is not joined has its manager released whole.
  if (roomManager_->isRoomJoined()) {
    roomManager_->removeConsumerUnType(stream::kKindData);
    roomManager_->removeProducerUnType(stream::kKindData);
    roomManager_->closeConsumerByType(stream::kKindData);
    roomManager_->closeProducerByType(stream::kKindData);
    roomManager_->releaseCommonAudioConsumers();
  } else {
    roomManager_->release();
  }
  // The pushed-frame state and the producer lookup of the encoder threads go
  // with the media producers.
  pushedStreams_.clear();
  {
    std::lock_guard<std::mutex> guard(producerStreamsMutex_);
    producerStreams_.clear();
  }
  // Each transport is closed if still open, deleted, and its pointer nulled, so a later
  // releaseRoom (Reset after leaving) passes over it.
  if (sendTransport_ != nullptr) {
    if (!sendTransport_->IsClosed()) sendTransport_->Close();
    delete sendTransport_;
    sendTransport_ = nullptr;
    RTC_LOG(LS_INFO) << "----releaseRoom sendTransport_ delete";
  }
  if (recvTransport_ != nullptr) {
    if (!recvTransport_->IsClosed()) recvTransport_->Close();
    delete recvTransport_;
    recvTransport_ = nullptr;
    RTC_LOG(LS_INFO) << "----releaseRoom recvTransport_ delete";
  }
  device_.reset();
  RTC_LOG(LS_INFO) << "----releaseRoom device_ reset";
  userInfo_.sid.clear();
  userInfo_.roomTemplate = 2;
  // Assigning json() leaves null values, not empty objects.
  connectRtpCapabilities_ = json();
  fixAudioConsumerList_ = json();
}

void RoomClient::Reset() {
  rtc::RecursiveLockScope scope(&lock_);
  // releaseRoom always resets device_, so a fresh device is made and sfuclient::Initialize runs on
  // every Reset.
  releaseRoom(true);
  RTC_LOG(LS_INFO) << "----Reset";
  if (!device_) {
    device_ = std::make_unique<sfuclient::Device>();
    sfuclient::Initialize();
  }
  DisconnectSignal();
}

void RoomClient::OnTransportFailed() {
  // The interrupt may be made from any thread, and must be: posted, it would
  // wait behind the very request that blocks "RoomClientThread".
  if (signalManager_) signalManager_->InterruptSyncRequest();
  // The state check itself runs posted, on the client's thread.
  Post(RTC_FROM_HERE_WITH_FUNCTION("OnConnectionStateChange"), [this] { checkConnectionState(); });
}

void RoomClient::checkConnectionState() {
  RTC_LOG(LS_ERROR) << "----rtc checkConnectionState isReconnecting: " << roomManager_->isReconnecting();
  // Only a joined room that is not already reconnecting is reported; the reconnect state is set to
  // 2 before the event is raised.
  if (roomManager_->isRoomJoined() && !roomManager_->isReconnecting()) {
    RTC_LOG(LS_ERROR) << "----rtc checkConnectionState:failed tell top level";
    roomManager_->setReconnectState(2);
    RaiseEvent(1, 73, "{}");
  }
}

void RoomClient::OnSelectAdapter(rtc::AdapterInfo adapter) {
  RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnSelectAdapterChange:" << adapter.network_type << " Ip:" << adapter.ip;
  Post(RTC_FROM_HERE, [this, adapter] { onNetWorkChange(adapter); });
}

void RoomClient::onNetWorkChange(const rtc::AdapterInfo& adapter) {
  // When not joined, there is no reconnection and currentAdapter_ is kept, but the listener is
  // still told below.
  if (!roomManager_->isRoomJoined()) {
    RTC_LOG(LS_INFO) << "onNetWorkChange connect error: already leave room";
  } else {
    const bool forced = adapter.exit_address_changed;
    RTC_LOG(LS_ERROR) << "[NetWork] RoomClient::onNetWorkChange  " << currentAdapter_.network_type << ":"
                      << currentAdapter_.ip << " => " << adapter.network_type << ":" << adapter.ip
                      << (forced ? "Force" : "Willingness");
    // Example: type 1 at "a" moving to type 1 at "b", unforced, with udpSignal_ 0, reconnects;
    // with udpSignal_ 1 it never does.
    if (ReconnectsOnAdapterChange(currentAdapter_.network_type, currentAdapter_.ip, adapter.network_type, adapter.ip,
                                  forced, udpSignal_)) {
      // joinParams_ is copied, so the posted connect uses the parameters as they are now.
      json params = joinParams_;
      Post(RTC_FROM_HERE_WITH_FUNCTION("onNetWorkChange"), [this, params] { connect(params, true); });
    }
    // Updated after the decision, so the rule always compares against the previous adapter.
    currentAdapter_ = adapter;
  }
  if (listener_ != nullptr) listener_->onNetworkAdapterChange(adapter);
}

void RoomClient::OnMediaNetWorkChange(bool available) {
  RTC_LOG(LS_INFO) << "OnMediaNetWorkChange: " << available;
  if (listener_ != nullptr) listener_->onMediaNetworkChange(available);
}

void RoomClient::UpdateNetworkInfo(const std::vector<rtc::NetWorkInfo>& samples) {
  // The samples are copied by value so that the posted task owns them.
  std::vector<rtc::NetWorkInfo> copy = samples;
  for (auto& sample : copy) sample.port = nullptr;  // not ours to keep
  Post(RTC_FROM_HERE, [this, copy] {
    std::vector<NetworkScoreInfo> scores;
    std::vector<signal::NetworkPathRecord> paths;
    for (const rtc::NetWorkInfo& sample : copy) {
      NetworkScoreInfo info;
      info.address = sample.local_ip;
      info.networkType = sample.adapter_type;
      info.avgRtt = static_cast<uint32_t>(sample.rtt);
      info.gatewayRtt = sample.path_rtt;
      info.lossRate = static_cast<float>(sample.loss);
      // For example, 120 ms at 10 % loss scores 480.
      info.score = ScoreNetworkSample(info.avgRtt, info.lossRate);
      info.selected = sample.selected;
      scores.push_back(info);
      paths.push_back({info.score, info.selected});
      RTC_LOG(LS_INFO) << "[NetWork] type = " << info.networkType << " ip:" << info.address
                       << " avgRtt:" << info.avgRtt << " lossRate:" << info.lossRate << " score: " << info.score
                       << " isSelect: " << info.selected << " gatewayRtt: " << info.gatewayRtt;
      // Only a selected sample updates the event statistics.
      if (info.selected) Events().updateNetworkInfo(static_cast<int32_t>(info.avgRtt), info.lossRate);
    }
    // A result of 0 from CheckNetworkInfo counts as a weak network.
    if (signalManager_ && signalManager_->CheckNetworkInfo(paths) == 0) {
      RTC_LOG(LS_INFO) << "vexo network signal weak";
      if (listener_ != nullptr) listener_->onNetworkWeak();
    }
    if (listener_ != nullptr) listener_->onNetworkScores(scores);
    json quality;
    const std::vector<int32_t> thresholds = NetworkScoreThresholds();
    // With fewer than four thresholds, or with no selected sample, quality stays null and the
    // listener receives "null".
    if (thresholds.size() >= 4) {
      for (const NetworkScoreInfo& info : scores) {
        if (!info.selected) continue;
        quality = json::object();
        const int strength = SignalStrength(info.score, thresholds);
        // Strength 0, from a NaN score, leaves the field out.
        if (strength != 0) quality["signalStrength"] = strength;
        quality["avgRtt"] = info.avgRtt;
        // Percent becomes a fraction, so 10 becomes 0.1; the one loss figure serves both
        // directions.
        quality["networkLossUp"] = info.lossRate / 100.0;
        quality["networkLossDown"] = info.lossRate / 100.0;
        quality["gatewayRtt"] = info.gatewayRtt;
        // Only the first selected sample is reported.
        break;
      }
    }
    if (listener_ != nullptr) listener_->onNetworkQuality(quality.dump());
  });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
