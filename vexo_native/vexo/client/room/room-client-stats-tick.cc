// The one-second tick of a joined room: audio levels, the frame monitors'
// no-frame check and, every few ticks, the statistics cycle that turns the
// transports' statistics into event-report rows. Also the SSRC-to-stream map
// and the on-demand statistics query.
#include <stdio.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/report/event-report.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;

namespace {

// Writes the JSON on one line with no indentation and leaves non-ASCII text as it is. Invalid
// UTF-8 is replaced rather than thrown, so a bad string in the statistics cannot abort a log line
// or a listener message.
std::string CompactText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The stream transports of the video records that run over their own
// transport and are connected.
template <typename F>
void ForEachConnectedStreamTransport(RoomManager* manager, F&& visit) {
  // Visits only video consumer records whose transport is a StreamTransport and reports itself
  // connected; other records are skipped. The room manager has no lock, so callers run this on
  // "RoomClientThread".
  manager->forEachConsumerOfKind(stream::kKindStreamVideo, [&](StreamConsumerInfo* record) {
    auto* transport = dynamic_cast<sfuclient::StreamTransport*>(record->streamTransport.get());
    if (transport != nullptr && transport->IsConnected()) visit(transport);
  });
}

// Copies the elements of `from` onto the end of `into`. If either value is not an array, nothing
// happens. For example, a null result from a transport leaves the collected statistics unchanged.
void AppendElements(json* into, const json& from) {
  if (!into->is_array() || !from.is_array()) return;
  for (const json& element : from) into->push_back(element);
}

}  // namespace

// Replaces all hooks at once. Stats() reads the event-report hook only when it first builds its
// object, so that hook must be set before the first cycle.
void RoomClient::setStatsHooksForTesting(StatsHooks hooks) { statsHooks_ = std::move(hooks); }

// Builds the statistics builder on first use, either with the test's event report or with the
// global one, and reuses it afterwards.
RoomClentStats& RoomClient::Stats() {
  if (!stats_) {
    RoomClentStats::Dependencies dependencies;
    dependencies.eventReport =
        statsHooks_.eventReport != nullptr ? statsHooks_.eventReport : &report::EventReport::instance();
    dependencies.eventMonitor = &report::EventMonitor::instance();
    stats_ = std::make_unique<RoomClentStats>(std::move(dependencies));
  }
  return *stats_;
}

// Runs only on the report thread: a call from any other thread re-posts itself there and returns.
// Once the room thread stops, the next tick ends the chain because it is not rescheduled.
void RoomClient::onTimerTick() {
  if (reportThread_ == nullptr || !roomThreadRunning_) return;
  if (!reportThread_->IsCurrent()) {
    timerInvoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("onTimerTick"), reportThread_,
                                    [this] { onTimerTick(); });
    return;
  }
  // The next tick first: a failing cycle must not stop the timer.
  timerInvoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE_WITH_FUNCTION("onTimerTick"), reportThread_,
                                         [this] { onTimerTick(); }, static_cast<uint32_t>(statsHooks_.tickIntervalMs));
  // When the report thread is the room thread, room state is read directly. Otherwise each read
  // blocks on a synchronous Invoke to "RoomClientThread".
  const bool onRoomThread = reportThread_ == roomClientThread_.get();
  // The room manager has no lock: its state is read on "RoomClientThread".
  const bool joined = onRoomThread ? roomManager_->isRoomJoined()
                                   : roomClientThread_->Invoke<bool>(RTC_FROM_HERE, [this] {
                                       return roomManager_->isRoomJoined();
                                     });
  // Audio levels are gathered only while joined and only when local volume reporting is switched
  // on.
  if (joined && getAudioVolumesOnLocal_) {
    if (onRoomThread) {
      VEXOGetAudioLevel();
    } else {
      roomClientThread_->Invoke<void>(RTC_FROM_HERE, [this] { VEXOGetAudioLevel(); });
    }
  }
  // Each joined tick advances the no-frame check of all four capture and playout frame monitors.
  if (joined) {
    for (auto source : {::VexoGlobalEventMonitor::kAudioCapture, ::VexoGlobalEventMonitor::kAudioPlayout,
                        ::VexoGlobalEventMonitor::kCameraCapture, ::VexoGlobalEventMonitor::kDesktopCapture}) {
      ::VexoGlobalEventMonitor::GetInstance()->GetFrameMonitor(source)->OnTick();
    }
  }
  // While the event reporter is not started, the tick counter does not advance, so no cycle can
  // come due.
  const bool started =
      statsHooks_.reporterStarted ? statsHooks_.reporterStarted() : report::EventReport::instance().isStarted();
  if (!started) return;
  // The counter also grows while not joined, so a cycle may run on the first joined tick. With an
  // interval of 15, a cycle runs when the count reaches 15, and the count then starts again from
  // 0.
  ++statsTickCount_;
  if (!joined || statsTickCount_ < statsInterval_) return;
  statsTickCount_ = 0;
  RunStatsCycle();
}

// Sets the count five ticks short of a cycle, so the first statistics arrive about five ticks
// after the join. For example, 15 becomes 10, while 2 is clamped to 0 and still needs two ticks.
// The reset runs on the report thread, which owns the counter.
void RoomClient::ResetStatsTickAfterJoin() {
  auto reset = [this] { statsTickCount_ = std::max<int64_t>(0, statsInterval_ - 5); };
  if (reportThread_ == nullptr || reportThread_->IsCurrent()) {
    reset();
  } else {
    timerInvoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("ResetStatsTickAfterJoin"), reportThread_, reset);
  }
}

// One cycle: gather state on the room thread, build and send the report rows, then feed the
// performance monitor. Any std::exception ends only this cycle without counting it. The next tick
// was already scheduled.
void RoomClient::RunStatsCycle() {
  const int64_t t0 = rtc::MonotonicMillis();
  json sendStats = json::array();
  json recvStats = json::array();
  rtc::scoped_refptr<const vrtc::RTCStatsReport> sendReport;
  std::vector<rtc::scoped_refptr<const vrtc::RTCStatsReport>> recvReports;
  try {
    int64_t workerDispatch = 0;
    int64_t networkDispatch = 0;
    int32_t videoSubMode = 0;
    int32_t networkType = 0;
    std::set<std::string> peers;
    // Copies everything the report needs while on "RoomClientThread", so the rest of the cycle
    // reads only locals. In JSON mode the stream transports' rows are appended to the receive
    // array; otherwise each transport contributes a separate receive report.
    auto gather = [&] {
      peers = roomPeers_;
      networkType = currentAdapter_.network_type;
      if (factory_) {
        workerDispatch = factory_->GetWorkerThreadDispathcTime();
        networkDispatch = factory_->GetNetworkThreadDispathcTime();
      }
      videoSubMode = roomManager_->getVideoSubMode();
      if (getStatsWithJson_) {
        if (sendTransport_ != nullptr) sendStats = sendTransport_->GetStats();
        if (recvTransport_ != nullptr) recvStats = recvTransport_->GetStats();
        ForEachConnectedStreamTransport(roomManager_.get(), [&](sfuclient::StreamTransport* transport) {
          AppendElements(&recvStats, transport->GetStats());
        });
      } else {
        if (sendTransport_ != nullptr) sendReport = sendTransport_->GetStatsEx();
        if (recvTransport_ != nullptr) recvReports.push_back(recvTransport_->GetStatsEx());
        ForEachConnectedStreamTransport(roomManager_.get(), [&](sfuclient::StreamTransport* transport) {
          recvReports.push_back(transport->GetStatsEx());
        });
      }
    };
    if (reportThread_ == roomClientThread_.get()) {
      gather();
    } else {
      roomClientThread_->Invoke<void>(RTC_FROM_HERE, gather);
    }
    const int64_t t1 = rtc::MonotonicMillis();
    // JSON mode goes on only if at least one side returned an array. Report mode always goes on,
    // even when both reports are empty.
    if (!getStatsWithJson_ || sendStats.is_array() || recvStats.is_array()) {
      auto device = [this](const std::string& key) {
        return statsHooks_.deviceInfo ? statsHooks_.deviceInfo(key) : signal::GetDeviceInfoValue(key);
      };
      StatsReportContext context;
      ++temperatureCount_;
      // Temperatures are read once every temperatureInterval_/statsInterval_ cycles. For example,
      // 60/15 gives 4, so cycles 1 to 3 skip the reads and the fourth performs them. An interval
      // of 0 gives a threshold of 0, which means every cycle.
      const int64_t threshold = statsInterval_ == 0 ? 0 : temperatureInterval_ / statsInterval_;
      if (temperatureCount_ >= threshold) {
        temperatureCount_ = 0;
        context.cpuTemperature = device("cpuTemperature");
        context.batteryTemperature = device("batteryTemperature");
      }
      {
        // User info is written from other threads, so it is copied under its mutex.
        std::lock_guard<std::mutex> guard(user_info_mutex_);
        context.appId = userInfo_.appId;
        context.roomId = userInfo_.roomId;
        context.peerId = userInfo_.peerId;
        context.userId = userInfo_.userId;
        context.userRoomId = userInfo_.userRoomId;
        context.joinTime = userInfo_.joinTime;
        context.sessionId = userInfo_.joinUuid;
      }
      context.cpuUtilization = device("cpuUtilization");
      context.cpuCoreCount = device("cpuCoreCount");
      context.cpuSystem = device("cpuSystem");
      context.memMB = device("memMB");
      context.usedSysMem = device("usedSysMem");
      context.osType = device("osType");
      context.disableGPU = device("disableGPU");
      context.GMSSLEnabled = device("GMSSLEnabled");
      context.appType = signal::GetSdkGlobalValue("appType");
      const std::string curFreq = device("cpuCurFreq");
      const std::string baseFreq = device("cpuBaseFreq");
      float current = 0;
      float base = 0;
      // The ratio is computed only when both frequencies parse and are positive. For example, 1800
      // and 2000 give (1800-2000)/2000, which formats as "-0.100000". Otherwise cpuFreqRatio stays
      // empty.
      if (!curFreq.empty() && !baseFreq.empty() && vexo_config::ParseFloat(curFreq, &current) &&
          vexo_config::ParseFloat(baseFreq, &base) && current > 0 && base > 0) {
        char ratio[64];
        snprintf(ratio, sizeof(ratio), "%f", (current - base) / base);
        context.cpuFreqRatio = ratio;
      }
      // This thread library keeps no dispatch delay of its own; 0 until it does.
      context.roomThreadDispatchTime = 0;
      context.workerThreadDispatchTime = workerDispatch;
      // Called on every cycle; it can replace statsInterval_, so later cycles may need a different
      // number of ticks than the first.
      ChangeInterval(context.roomThreadDispatchTime);
      context.networkType = networkType;
      context.videoSubMode = videoSubMode;
      context.qz264Flag = Global().RtcUseQz264 ? "1" : "0";
      context.echoDetectorVersion = Global().ResidualEchoDetectorV2 ? "2" : "1";
      context.aecVersion = qzaiAecVer_;
      context.ansAecVersion = qzaiAnsAecVer_;
      context.configVersion = configVer_;
      RTC_LOG(LS_INFO) << "onTimerTick cpuapp:" << context.cpuUtilization << " cpuCoreC:" << context.cpuCoreCount
                       << " memMB:" << context.memMB << " cpuSys:" << context.cpuSystem
                       << " tDispT:" << context.roomThreadDispatchTime << " ccfr:" << context.cpuFreqRatio
                       << " ccf:" << curFreq << " cbf:" << baseFreq;
      RTC_LOG(LS_VERBOSE) << "onTimerTick statsSend:" << CompactText(sendStats);
      RTC_LOG(LS_VERBOSE) << "onTimerTick statsRecv:" << CompactText(recvStats);
      // Peer membership is answered from the copy taken on the room thread, not from live state.
      PeerLookup lookup = [&peers](const std::string& id) { return peers.count(id) > 0; };
      PerfStatCounts counts;
      // Per-cycle counts are collected and reported only when performance statistics are enabled.
      PerfStatCounts* countsIfOn = enablePerfStat_ ? &counts : nullptr;
      // The map is never cleared within a cycle. Receive rows can therefore also resolve SSRCs
      // added for the send side, and the map is refilled before each receive report.
      SsrcStreamMap ssrcs;
      if (getStatsWithJson_) {
        reportRTCReadSSRCStreamId(kStatsDirectionSend, &ssrcs);
        Stats().buildPerfStatLogged(context, sendStats, kStatsDirectionSend, ssrcs, lookup, countsIfOn);
        reportRTCReadSSRCStreamId(kStatsDirectionRecv, &ssrcs);
        Stats().buildPerfStatLogged(context, recvStats, kStatsDirectionRecv, ssrcs, lookup, countsIfOn);
      } else {
        if (sendReport) {
          reportRTCReadSSRCStreamId(kStatsDirectionSend, &ssrcs);
          Stats().buildPerfStat(context, sendReport, kStatsDirectionSend, ssrcs, lookup, countsIfOn);
        }
        for (const auto& report : recvReports) {
          reportRTCReadSSRCStreamId(kStatsDirectionRecv, &ssrcs);
          Stats().buildPerfStat(context, report, kStatsDirectionRecv, ssrcs, lookup, countsIfOn);
        }
      }
      if (enablePerfStat_) Stats().reportPerfStat(context, counts);
      rtc::VexoPerfMonitor* monitor = rtc::VexoPerfMonitor::GetInstance();
      float value = 0;
      if (!context.cpuSystem.empty() && vexo_config::ParseFloat(context.cpuSystem, &value)) monitor->updateSysCpu(value);
      if (!context.cpuFreqRatio.empty() && vexo_config::ParseFloat(context.cpuFreqRatio, &value)) {
        // The sign is flipped: the -0.1 from the example above is passed to the monitor as 0.1.
        monitor->updateCPUFDR(0 - value);
      }
      // The network thread's dispatch time goes to the monitor, while the worker thread's goes
      // into the report context.
      monitor->updateThreadDispatchTimeMs(static_cast<float>(networkDispatch));
      monitor->execute();
      ++statsCycles_;
    }
    const int64_t t2 = rtc::MonotonicMillis();
    RTC_LOG(LS_INFO) << "onTimerTick GetStats Over read use:" << t1 - t0 << " ms report use:" << t2 - t1;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "[exception caught]:" << e.what();
  }
}

// The capture interval is statsInterval_*10000/15 in integer arithmetic. An interval of 15 gives
// 10000, 5 gives 3333 and 1 gives 666. The logged mCount is always 0.
void RoomClient::ChangeInterval(int64_t dispatchDelayMs) {
  statsInterval_ = statsIntervalNormal_;
  ::VexoGlobalEventMonitor* monitor = ::VexoGlobalEventMonitor::GetInstance();
  monitor->SetEventCaptureInterval(static_cast<int32_t>(statsInterval_ * 10000 / 15));
  RTC_LOG(LS_INFO) << "ChangeInterval mCount:" << 0 << " tint:" << statsInterval_ << " tDispT:" << dispatchDelayMs
                   << " ECI:" << monitor->GetEventCaptureInterval();
}

// Runs on "RoomClientThread". volumeInfos starts as null and becomes an array only when the first
// level is pushed. When no stream has a level it stays null, and no event 15 is sent.
void RoomClient::VEXOGetAudioLevel() {
  json message = json::object();
  message["volumeInfos"] = nullptr;
  message["roomId"] = userInfo_.roomId;
  auto addConsumer = [&message](StreamConsumerInfo* record) {
    if (!record->hasConsumer() || record->wrapper() == nullptr) return;
    auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer);
    if (consumer == nullptr) return;
    json level = consumer->GetAudioLevel();
    if (!level.is_null() && !level.empty()) message["volumeInfos"].push_back(level);
  };
  roomManager_->forEachCommonAudioConsumer(addConsumer);
  roomManager_->forEachConsumerOfKind(stream::kKindAudio, addConsumer);
  roomManager_->forEachProducerOfKind(stream::kKindAudio, [&](StreamProducerInfo* record) {
    if (record->wrapper() == nullptr) return;
    auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
    if (producer == nullptr) return;
    json level = producer->GetAudioLevel();
    if (level.is_null() || level.empty()) return;
    // Producer levels describe this client, so their peerId is overwritten with the own peer id as
    // a string.
    if (level.is_object()) level["peerId"] = std::to_string(userInfo_.peerId);
    message["volumeInfos"].push_back(level);
  });
  const std::string text = CompactText(message);
  RTC_LOG(LS_VERBOSE) << "VEXOGetAudioLevel New:" << text;
  if (message["volumeInfos"].is_array() && !message["volumeInfos"].empty() && listener_ != nullptr) {
    listener_->onRoomEvent(1, 15, text);
  }
}

// Adds an SSRC-to-stream entry for every encoding that has an SSRC, and overwrites an entry with
// the same SSRC. Other entries are kept. A direction that is neither send nor receive changes
// nothing. A call from another thread blocks until the room thread has filled the map.
void RoomClient::reportRTCReadSSRCStreamId(int32_t direction, SsrcStreamMap* ssrcs) {
  if (!roomThreadRunning_) return;
  if (!roomClientThread_->IsCurrent()) {
    roomClientThread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("reportRTCReadSSRCStreamId"),
                                    [&] { reportRTCReadSSRCStreamId(direction, ssrcs); });
    return;
  }
  auto addEncodings = [ssrcs](const std::vector<vrtc::RtpEncodingParameters>& encodings,
                              const std::string& streamId) {
    for (const vrtc::RtpEncodingParameters& encoding : encodings) {
      // Encodings without an SSRC are skipped.
      if (encoding.ssrc) (*ssrcs)[*encoding.ssrc] = streamId;
    }
  };
  if (direction == kStatsDirectionSend) {
    roomManager_->forEachProducerNotOfKind(stream::kKindData, [&](StreamProducerInfo* record) {
      if (record->wrapper() == nullptr) return;
      auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
      if (producer == nullptr || producer->GetRtpSender() == nullptr) return;
      addEncodings(producer->GetRtpSender()->GetParameters().encodings, record->streamId);
    });
  } else if (direction == kStatsDirectionRecv) {
    roomManager_->forEachConsumerNotOfKind(stream::kKindData, [&](StreamConsumerInfo* record) {
      if (!record->hasConsumer() || record->wrapper() == nullptr) return;
      auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer);
      if (consumer == nullptr || consumer->GetRtpReceiver() == nullptr) return;
      addEncodings(consumer->GetRtpReceiver()->GetParameters().encodings, record->streamId);
    });
  }
}

// Queries statistics asynchronously on the room thread and passes one JSON text to the callback.
// "recv" holds only the main receive transport; "recv2" holds the same rows plus those of
// connected stream transports. If the room thread is not running, the callback is never called.
void RoomClient::getRTCSDKStats(std::function<void(const std::string&)> callback) {
  if (!roomThreadRunning_) return;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("getRTCSDKStats"), roomClientThread_.get(),
                             [this, callback] {
                               json send = json::array();
                               json recv = json::array();
                               json recv2 = json::array();
                               if (sendTransport_ != nullptr) send = sendTransport_->GetStats();
                               if (recvTransport_ != nullptr) {
                                 recv = recvTransport_->GetStats();
                                 // Copied before appending, so the stream transports' rows go only
                                 // into recv2.
                                 recv2 = recv;
                               }
                               if (recv2.is_array()) {
                                 ForEachConnectedStreamTransport(
                                     roomManager_.get(), [&](sfuclient::StreamTransport* transport) {
                                       AppendElements(&recv2, transport->GetStats());
                                     });
                               }
                               json message = {{"send", send}, {"recv", recv}, {"recv2", recv2}};
                               if (callback) callback(CompactText(message));
                             });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
