// The room client object: construction and its settings, the signalling
// bindings and connection-state callbacks, the encoder decisions, the room
// user count, the RTP-loss upload and the event reports.
#include "vexo_native/vexo/client/room/room-client.h"

#include <time.h>

#include <utility>

#include "rtc_base/dump_file_write.h"
#include "rtc_base/event.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/room/internal/room_client_transport_listeners.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;

// Process-wide: the thresholds every room client scores samples against,
// and the consumer counters the subscription code logs.
std::mutex g_thresholds_mutex;
std::vector<int32_t>& Thresholds() {
  // The vector is allocated once and never deleted, so it stays usable during process exit. It
  // starts with four ascending defaults, and ReadStatsSettings replaces it whole under
  // g_thresholds_mutex, so the last client to read a valid configuration sets it for every client.
  static std::vector<int32_t>* thresholds = new std::vector<int32_t>{71, 143, 500, 1068};
  return *thresholds;
}
std::atomic<int64_t> g_consumers_created{0};
std::atomic<int64_t> g_consumers_deleted{0};

// Forwards every call to the process-wide EventReport. The constructor makes one only when the
// Environment gives no sink, and Events() falls back to it.
class ProcessEventSink : public RoomEventSink {
 public:
  void reportWithRoomInfo(const std::string& type, int32_t code, const report::EventReport::RoomInfo& info,
                          const std::vector<std::string>& fields) override {
    report::EventReport::instance().reportWithRoomInfo(type, code, info, fields);
  }
  void startTimeSendServer() override { report::EventReport::instance().startTimeSendServer(); }
  void stopTimeSendServer() override { report::EventReport::instance().stopTimeSendServer(); }
  int64_t getLocalLogFileSize() override { return report::EventReport::instance().getLocalLogFileSize(); }
  void updateNetworkInfo(int32_t avgRttMs, float lossRatePercent) override {
    report::EventReport::instance().updateNetworkInfo(avgRttMs, lossRatePercent);
  }
};

// Used only for the log line in OnSignalState. State 1 and any unlisted value print as "OnStats",
// matching the default branch there.
const char* StateName(int32_t state) {
  switch (state) {
    case 0:
      return "kOpen";
    case 2:
      return "kClose";
    case 3:
      return "kCloseByServer";
    case 4:
      return "kFail";
    case 5:
      return "kSession";
    default:
      return "OnStats";
  }
}

// A close reason: a decimal integer with nothing after it.
bool ParseCloseReason(const std::string& text, int64_t* reason) {
  // strtoll skips leading whitespace and accepts a sign, so " 7" and "-3" parse. "", "10x" and "x"
  // are rejected: no digits leaves end at the start, and trailing text leaves *end non-zero. errno
  // is cleared first so an out-of-range value (ERANGE) can be told from a real result.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *reason = value;
  return true;
}

}  // namespace

RoomClient::RoomClient() : RoomClient(Environment()) {}

RoomClient::RoomClient(Environment environment) : environment_(std::move(environment)) {
  // Events() relies on this: with no sink given, ownEvents_ must exist before any report is made.
  if (environment_.events == nullptr) ownEvents_ = std::make_unique<ProcessEventSink>();
  // Step 2 to 7: the statistics builder comes with the statistics tick; the
  // encoder flags start false.
  ReadEncoderSettings();
  roomManager_ = std::make_unique<RoomManager>();
  isCloseBySignalServer = false;

  roomClientThread_ = rtc::Thread::Create();
  roomClientThread_->SetName("RoomClientThread", nullptr);
  // Room work queues up behind blocking requests: this thread's dispatch
  // delay is measured and published even with the process-wide dispatch
  // monitor off.
  roomClientThread_->EnableDispatchMonitor();
  // Post and RunOnRoomThreadForTesting check this flag, so a failed start makes all room work a
  // logged no-op.
  roomThreadRunning_ = roomClientThread_->Start();
  if (!roomThreadRunning_) RTC_LOG(LS_ERROR) << "RoomClient: RoomClientThread did not start; room work is dropped";
  // Only the exact text "true" shares the room thread for reports. Any other value gets a
  // dedicated "SDKReportThread". reportThread_ points at that thread even if it failed to start.
  if (Config().getConfigString("report_on_room_client_thread") == "true") {
    reportThread_ = roomClientThread_.get();
  } else {
    ownReportThread_ = rtc::Thread::Create();
    ownReportThread_->SetName("SDKReportThread", nullptr);
    if (!ownReportThread_->Start()) RTC_LOG(LS_ERROR) << "RoomClient: SDKReportThread did not start";
    reportThread_ = ownReportThread_.get();
  }
  getStatsWithJson_ = Config().getConfigString("get_stats_with_json") == "true";

  // The signal manager gets its own environment, but a null config or global falls back to the
  // client's, so both layers read the same services.
  signal::SignalManagerNew::Environment signal_environment = environment_.signal;
  if (signal_environment.config == nullptr) signal_environment.config = environment_.config;
  if (signal_environment.global == nullptr) signal_environment.global = environment_.global;
  // Handing over invoker_ lets the destructor cancel the manager's posted work with
  // invoker_.Clear().
  signalManager_ = std::make_unique<signal::SignalManagerNew>(roomClientThread_.get(), &invoker_,
                                                              std::move(signal_environment));
  InitSignalManager();

  streamTransportListener_ = std::make_unique<StreamTransportListener>(this);
  recvTransportListener_ = std::make_unique<RecvTransportListener>(this);
  {
    std::lock_guard<std::recursive_mutex> guard(consumersLock_);
    RTC_LOG(LS_INFO) << "RoomClient::RoomClient " << static_cast<const void*>(this);
    userInfo_.sid = "";
  }
  statsTickCount_ = 0;
  // These counters are process-wide, so constructing any client zeroes them for all.
  g_consumers_created = 0;
  g_consumers_deleted = 0;
  rtc::VexoPerfMonitor::GetInstance()->reset();
  ReadStatsSettings();

  if (environment_.register_rtp_loss_callback) {
    // The lambda holds its own shared_ptr to the hook, so the data-dump manager can call it after
    // the client is gone. It then finds client null under the hook's mutex and does nothing.
    std::shared_ptr<RtpLossHook> hook = rtpLossHook_;
    rtc::VexoDataDumpManage::GetInstance()->setRtpLostInfoCallback([hook](uint32_t ssrc, const std::string& text) {
      std::lock_guard<std::mutex> guard(hook->mutex);
      if (hook->client != nullptr) hook->client->OnRtpLossReport(ssrc, text);
    });
  }
}

RoomClient::~RoomClient() {
  RTC_LOG(LS_INFO) << "RoomClient::~RoomClient";
  {
    // A report the data-dump manager is handing over finishes first; later
    // ones find no client.
    std::lock_guard<std::mutex> guard(rtpLossHook_->mutex);
    // Cleared under the same mutex the callback locks, so a report in flight completes before the
    // client is torn down.
    rtpLossHook_->client = nullptr;
  }
  if (environment_.register_rtp_loss_callback) rtc::VexoDataDumpManage::GetInstance()->setRtpLostInfoCallback(nullptr);
  // Cancels pending timer tasks before the report thread they target is joined.
  timerInvoker_.Clear();
  ownReportThread_.reset();
  // The signal manager goes first: its clients post through invoker_ to a
  // thread that must still run.
  signalManager_.reset();
  invoker_.Clear();
  // Stopped before the records and transports are deleted, so no room task can still touch them.
  roomClientThread_->Stop();
  // A client destroyed without leaving still holds its records and
  // transports; the records close their SFU objects, so they go first.
  roomManager_.reset();
  delete sendTransport_;
  sendTransport_ = nullptr;
  delete recvTransport_;
  recvTransport_ = nullptr;
  device_.reset();
}

// --- Settings.

config_manager::SDKConfigManager& RoomClient::Config() {
  // A null environment member selects the process-wide singleton; the same pattern holds for
  // Global() and WallClockMs().
  return environment_.config ? *environment_.config : config_manager::SDKConfigManager::instance();
}

VexoGlobalConfig& RoomClient::Global() {
  return environment_.global ? *environment_.global : *VexoGlobalConfig::GetInstance();
}

RoomEventSink& RoomClient::Events() { return environment_.events ? *environment_.events : *ownEvents_; }

int64_t RoomClient::WallClockMs() {
  return environment_.wall_clock_ms ? environment_.wall_clock_ms() : rtc::WallClockMillis();
}

void RoomClient::ReadEncoderSettings() {
  max_user_count_for_h265_ = static_cast<int32_t>(Config().getConfigInt("max_user_count_for_h265", 2));
  video_temporal_layer_ = static_cast<int32_t>(Config().getConfigInt("video_temporal_layer", 1));
  const bool can_encode_h265 = Config().getDevCapability("encoder_h265");
  const bool can_decode_h265 = Config().getDevCapability("decoder_h265");
  // H265 forcing needs both the device's encoder capability and the config text "true". Either one
  // alone leaves it false.
  rtc_force_h265_ = can_encode_h265 && Config().getConfigString("rtc_force_h265") == "true";
  const bool local_h265_dec = can_decode_h265 && Config().getConfigString("is_local_h265_dec_support") == "true";

  sdkCapabilities_ = std::make_unique<SDKCapabilities>();
  if (Config().getConfigString("is_local_h264_svc_support") == "true") sdkCapabilities_->addLocalH264Svc();
  // SVC starts on only with at least two temporal layers and a remote side that supports it. With
  // video_temporal_layer 1 it stays off whatever the remote reports.
  is_h264_encoder_svc_enable_ = video_temporal_layer_ >= 2 && sdkCapabilities_->isRemoteH264Svc();
  RTC_LOG(LS_INFO) << "init is_h264_encoder_svc_enable_:" << is_h264_encoder_svc_enable_.load();
  sdkCapabilities_->setRemoteH264SvcCallback([this](bool supported) { OnRemoteH264SvcChanged(supported); });

  if (local_h265_dec) sdkCapabilities_->addLocalH265Dec();
  is_remote_h265_dec_support_ = sdkCapabilities_->isRemoteH265Dec();
  RTC_LOG(LS_INFO) << "init is_h265_encoder_enable_:" << is_h265_encoder_enable_.load()
                   << " is_remote_h265_dec_support_:" << is_remote_h265_dec_support_.load()
                   << " rtc_force_h265_:" << rtc_force_h265_ << " room_users_count_:" << room_users_count_.load();
  // Only the atomic flag changes here. The encoder decision is posted to "RoomClientThread"
  // through onH265EncoderEnableChanged.
  sdkCapabilities_->setRemoteH265DecCallback([this](bool supported) {
    is_remote_h265_dec_support_ = supported;
    onH265EncoderEnableChanged();
  });
}

void RoomClient::ReadStatsSettings() {
  configVer_ = Config().getConfigVersion();
  statsIntervalNormal_ = Config().getConfigInt("interval_getStats", 15);
  statsInterval_ = statsIntervalNormal_;
  statsIntervalSmall_ = Config().getConfigInt("interval_getStats_small", 5);
  // The A/B switch overrides all three intervals with interval_getStats_ex.
  if (Global().GetStatIntervalTestAb.load()) {
    const int64_t ex = Config().getConfigInt("interval_getStats_ex", 5);
    statsIntervalNormal_ = statsIntervalSmall_ = statsInterval_ = ex;
  }
  statsTimeout_ = Config().getConfigInt("interval_getStats_timeout", 60);
  temperatureInterval_ = Config().getConfigInt("interval_getTemperature", 60);
  qzaiAecVer_ = Config().getConfigString("qzai_aec_ver");
  qzaiAnsAecVer_ = Config().getConfigString("qzai_ans_aec_ver");
  const std::string volumes = Config().getConfigString("get_audio_volumes_on_local");
  // Any text other than exactly "false" turns local volume collection on.
  getAudioVolumesOnLocal_ = volumes != "false";
  enableMas_ = Global().EnableMas.load();
  defaultRemoteDowngradeIndication_ =
      static_cast<int32_t>(Config().getConfigInt("default_remote_downgrade_indication", 3));
  defaultRemotePeerPriority_ = static_cast<int32_t>(Config().getConfigInt("default_remote_peer_priority", 0));
  enablePerfStat_ = Config().getConfigString("enable_perf_stat") == "true";
  videoMaxDownLayer_ = static_cast<int32_t>(Config().getConfigInt("video_max_down_layer", -1));
  subMaxTemporalLayer_ = static_cast<int32_t>(Config().getConfigInt("sub_max_temporal_layer", -1));
  // Only statsInterval_ is clamped to 2 s, not statsIntervalNormal_ or statsIntervalSmall_. For
  // example, interval_getStats 1 gives statsInterval_ 2 but statsIntervalNormal_ 1. The same clamp
  // applies to the temperature interval.
  if (statsInterval_ < 2) statsInterval_ = 2;
  if (temperatureInterval_ < 2) temperatureInterval_ = 2;
  networkSelect_ = Config().getConfigInt("network_select", 0);

  const std::string score_text = Config().getConfigString("network_signal_score");
  std::vector<int32_t> thresholds;
  std::string why;
  // On a parse failure the previous thresholds stay in place and only the reason is logged.
  if (ParseNetworkScoreThresholds(score_text, &thresholds, &why)) {
    std::lock_guard<std::mutex> guard(g_thresholds_mutex);
    Thresholds() = thresholds;
  } else {
    RTC_LOG(LS_INFO) << why;
  }
  RTC_LOG(LS_INFO) << "get_audio_volumes_on_local : " << volumes;
  RTC_LOG(LS_INFO) << "vexo network select open: " << networkSelect_;
  RTC_LOG(LS_INFO) << "time_interval_getStats:" << statsInterval_;
  RTC_LOG(LS_INFO) << "time_interval_getTemperature:" << temperatureInterval_;
}

std::vector<int32_t> RoomClient::NetworkScoreThresholds() {
  std::lock_guard<std::mutex> guard(g_thresholds_mutex);
  // Returns a copy made under the lock, so callers never see a half-replaced vector.
  return Thresholds();
}

std::string RoomClient::TimePrefix() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  // The format produces 19 characters, well inside the 32-byte buffer.
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return std::string("[") + text + "] ";
}

// --- Threads.

void RoomClient::Post(const rtc::Location& from, std::function<void()> task) {
  // Drops the task rather than queuing it on a thread that will never run it. The log names the
  // caller from `from`.
  if (!roomThreadRunning_) {
    RTC_LOG(LS_ERROR) << "RoomClient: dropped " << from.function_name() << ": RoomClientThread is not running";
    return;
  }
  invoker_.AsyncInvoke<void>(from, roomClientThread_.get(), std::move(task));
}

void RoomClient::RunOnRoomThreadForTesting(std::function<void()> task) {
  if (!roomThreadRunning_) return;
  // Running inline avoids waiting on an event that only this thread could set.
  if (roomClientThread_->IsCurrent()) {
    task();
    return;
  }
  // Posted, not invoked: it runs after everything posted before it.
  auto done = std::make_shared<rtc::Event>();
  // The lambda captures task by reference. The event is shared so the lambda can still set it
  // after this frame has waited.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, roomClientThread_.get(), [&task, done] {
    task();
    done->Set();
  });
  // Waits at most 60 s, then logs and returns.
  if (!done->Wait(60000)) RTC_LOG(LS_ERROR) << "RunOnRoomThreadForTesting: the task did not run";
}

// --- Signalling bindings.

void RoomClient::InitSignalManager() {
  signalManager_->RegisterStatsListener(
      [this](signal::SignalStats state, const std::string& text) { OnSignalState(state, text); });
  signalManager_->RegisterErrorListener(
      [this](const std::string& name, int32_t code, const std::string& text) { OnSignalError(name, code, text); });
  // Each bind registers one response handler on the signal manager and adds one to
  // registeredHandlers_, which registeredHandlerCount() exposes.
  auto bind = [this](const char* name, void (RoomClient::*handler)(const std::string&)) {
    signalManager_->RegisterResponse(name, [this, handler](const std::string& data) { (this->*handler)(data); });
    ++registeredHandlers_;
  };
  bind(signal::kClientConnect, &RoomClient::OnResponseConnect);
  bind(signal::kSignalJoinRoom, &RoomClient::OnResponseJoinRooms);
  bind(signal::kSignalGetChannelConsumers, &RoomClient::OnResponseGetChannelConsumers);
  bind(signal::kClientUserJoinRoom, &RoomClient::__OnResponseUserJoinRoom);
  bind(signal::kClientUserLeaveRoom, &RoomClient::__OnResponseUserLeaveRoom);
  BindSubscribeHandlers();
}

void RoomClient::OnSignalState(int32_t state, const std::string& text) {
  // Every report made here carries the state text, the connection id and "1004" in that order.
  const std::vector<std::string> fields = {text, connectionId_, "1004"};
  RTC_LOG(LS_INFO) << "SignalManager " << StateName(state) << ": " << text;
  switch (state) {
    case 0:
      Report("SignalSocketOpen", fields);
      raiseSignalOpenEvent(1, text);
      return;
    case 2: {
      int64_t reason = 0;
      // A malformed reason is dropped before any report or event.
      if (!ParseCloseReason(text, &reason)) {
        RTC_LOG(LS_ERROR) << "OnSignalState malformed: close reason \"" << text << "\" is not a decimal number";
        return;
      }
      Report("SignalSocketClose", fields);
      // Reason 0 is a normal close. Its event (-1508, 74) is raised only when no reconnect is
      // under way.
      if (reason == 0) {
        if (!roomManager_->isReconnecting()) raiseSignalNormalCloseEvent(text);
        return;
      }
      // A non-zero reason during a reconnect raises -1011. Otherwise the reconnect state is set to
      // 2 and status 1 is raised, both with code 73.
      if (roomManager_->isReconnecting()) {
        raiseSignalCloseEvent(-1011, text);
      } else {
        roomManager_->setReconnectState(2);
        raiseSignalCloseEvent(1, text);
      }
      return;
    }
    case 3:
      Report("SignalSocketClose", fields);
      // Set before the event so the listener already sees the flag.
      isCloseBySignalServer = true;
      RaiseEvent(-1402, 78, "{}");
      return;
    case 4:
      Report("SignalSocketFail", fields);
      // A socket failure always moves to reconnect state 2 and raises -1011, unlike a close, which
      // checks whether a reconnect is running.
      roomManager_->setReconnectState(2);
      raiseSignalCloseEvent(-1011, text);
      return;
    case 5:
      RaiseEvent(1, 76, text);
      return;
    default:
      RTC_LOG(LS_INFO) << "SignalManager OnStats " << state << " " << text;
      return;
  }
}

void RoomClient::OnSignalError(const std::string& name, int32_t code, const std::string& text) {
  // Only code 0 is the certification error. Other codes are logged with secrets masked and go no
  // further.
  if (code != 0) {
    RTC_LOG(LS_ERROR) << "SignalManager OnError " << name << " " << code << " " << common::MaskSecrets(text);
    return;
  }
  RTC_LOG(LS_ERROR) << "SignalManager kErrorCertification: " << common::MaskSecrets(text);
  std::string message;
  try {
    // find on a non-object returns end(), so the check below rejects arrays and scalars as well as
    // objects lacking a string "msg".
    const json parsed = json::parse(text);
    const auto msg = parsed.find("msg");
    if (!parsed.is_object() || msg == parsed.end() || !msg->is_string()) {
      RTC_LOG(LS_ERROR) << "OnSignalError malformed: certification text without a string \"msg\"";
      return;
    }
    message = msg->get<std::string>();
  } catch (const json::exception& error) {
    RTC_LOG(LS_ERROR) << "OnSignalError malformed: " << error.what();
    return;
  }
  // The listener gets only the "msg" value; for example, {"msg":"expired"} yields text "expired".
  // The signal connection is then dropped.
  RaiseEvent(-1010, 32, message);
  DisconnectSignal();
}

// The first argument is true only when udpSignal_ is 0; its default of 1 passes false.
void RoomClient::DisconnectSignal() { signalManager_->DisConnect(udpSignal_ == 0, true); }

bool RoomClient::exit() {
  RTC_LOG(LS_INFO) << "RoomClient::exit";
  DisconnectSignal();
  // Always reports success, whatever the disconnect did.
  return true;
}

void RoomClient::RaiseEvent(int32_t status, int32_t code, const std::string& text) {
  // With no listener set, the event is silently dropped.
  if (listener_ != nullptr) listener_->onRoomEvent(status, code, text);
}

void RoomClient::raiseSignalOpenEvent(int32_t status, const std::string& text) { RaiseEvent(status, 71, text); }
void RoomClient::raiseSignalCloseEvent(int32_t status, const std::string& text) { RaiseEvent(status, 73, text); }
void RoomClient::raiseSignalNormalCloseEvent(const std::string& text) { RaiseEvent(-1508, 74, text); }

// --- Reports.

report::EventReport::RoomInfo RoomClient::ReportIdentity() const {
  // Reports go out from the application's thread (leaveRoom) while the
  // room thread updates the ids from the connect answer.
  std::lock_guard<std::mutex> lock(user_info_mutex_);
  // Copies the identity fields under the lock, so a report never mixes ids from before and after a
  // connect answer.
  report::EventReport::RoomInfo info;
  info.appId = userInfo_.appId;
  info.roomId = userInfo_.roomId;
  info.peerId = userInfo_.peerId;
  info.userId = userInfo_.userId;
  info.userRoomId = userInfo_.userRoomId;
  info.joinId = userInfo_.joinUuid;
  return info;
}

void RoomClient::Report(const std::string& type, const std::vector<std::string>& fields) {
  Events().reportWithRoomInfo(type, 0, ReportIdentity(), fields);
}

void RoomClient::reportRoomEvent(const std::string& level, int32_t code, const std::vector<std::string>& fields) {
  Events().reportWithRoomInfo(level, code, ReportIdentity(), fields);
}

void RoomClient::reportRoomError(int32_t code, const std::string& text) {
  // Fields are: the code as decimal text, the message, the join uuid and "1004".
  Report("roomError", {std::to_string(code), text, ReportIdentity().joinId, "1004"});
}

// --- Encoder decisions and the room user count.

void RoomClient::OnRemoteH264SvcChanged(bool supported) {
  if (supported) {
    // Turning SVC on needs more than one temporal layer and only logs. Turning it off below also
    // cuts every video producer to one layer and reports 320014.
    if (!is_h264_encoder_svc_enable_ && video_temporal_layer_ > 1) {
      is_h264_encoder_svc_enable_ = true;
      RTC_LOG(LS_INFO) << "change is_h264_encoder_svc_enable_:" << true;
    }
    return;
  }
  if (!is_h264_encoder_svc_enable_) return;
  is_h264_encoder_svc_enable_ = false;
  RTC_LOG(LS_INFO) << "change is_h264_encoder_svc_enable_:" << false;
  UpdateTemporalLayersNumber(1);
  std::vector<std::string> fields = {"320014", "H264-svc-downgrade", "", "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
}

void RoomClient::UpdateTemporalLayersNumber(int layers) {
  RTC_LOG(LS_INFO) << "RoomClient::UpdateTemporalLayersNumber " << layers;
  roomManager_->forEachProducerOfKind(stream::kKindVideo, [layers](StreamProducerInfo* record) {
    // Records without a wrapper, or whose producer object is not an sfuclient Producer, are
    // skipped.
    if (record->wrapper() == nullptr) return;
    if (auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer)) {
      producer->UpdateTemporalLayersNumber(layers);
    }
  });
}

void RoomClient::onH265EncoderEnableChanged() {
  // Posting moves the decision onto "RoomClientThread". It reads the user count when it runs, not
  // when it is posted.
  Post(RTC_FROM_HERE, [this] { DecideH265Encoder(); });
}

void RoomClient::DecideH265Encoder() {
  const uint64_t users = static_cast<uint64_t>(room_users_count_.load());
  // The limit goes through int64_t first so a negative setting keeps its sign before the unsigned
  // cast. A limit of -1 becomes the largest uint64_t, so any user count passes. For example, limit
  // 2 with 3 users disables the encoder.
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(max_user_count_for_h265_));
  const bool enable = rtc_force_h265_ && is_remote_h265_dec_support_ && users <= limit;
  RTC_LOG(LS_INFO) << "chang is_remote_h265_dec_support_:" << is_remote_h265_dec_support_.load()
                   << " rtc_force_h265_:" << rtc_force_h265_ << " room_users_count_:" << room_users_count_.load();
  // Only transitions act. Enabling just sets the flag; disabling also notifies.
  if (enable && !is_h265_encoder_enable_) {
    is_h265_encoder_enable_ = true;
    RTC_LOG(LS_INFO) << "change is_h265_encoder_enable_:" << true;
    return;
  }
  if (!enable && is_h265_encoder_enable_) {
    is_h265_encoder_enable_ = false;
    RTC_LOG(LS_INFO) << "change is_h265_encoder_enable_:" << false;
    // The downgrade event and the onH265Downgrade call go out once per video record that has a
    // producer. Two video producers give two events and two calls.
    roomManager_->forEachProducerOfKind(stream::kKindVideo, [this](StreamProducerInfo* record) {
      if (!record->hasProducer()) return;
      std::vector<std::string> fields = {"320016", "H265-downgrade", "", "1004"};
      PostRtcEvent("rtcEvent", 0, fields);
      if (listener_ != nullptr) listener_->onH265Downgrade();
    });
  }
}

void RoomClient::NotifyRoomUserChange() {
  // Needs the config text "true" and an existing send transport. Without them the count stays
  // unchanged.
  if (Config().getConfigString("notify_room_user_change") != "true" || sendTransport_ == nullptr) return;
  // The count comes from the set of room peers, so a duplicate peer id is counted once.
  room_users_count_ = static_cast<int64_t>(roomPeers_.size());
  std::string peers;
  for (const std::string& peer : roomPeers_) peers += peer + ",";
  RTC_LOG(LS_VERBOSE) << "RoomClient::NotifyRoomUserChange: " << peers << " size:" << room_users_count_.load();
  onH265EncoderEnableChanged();
  // The transport gets the count set here; the H265 decision reads it later, once its post runs.
  sendTransport_->NotifyRoomUserChange(static_cast<uint64_t>(room_users_count_.load()));
}

// --- RTP-loss upload.

void RoomClient::OnRtpLossReport(uint32_t ssrc, const std::string& text) {
  // Posted so userInfo_ is read on "RoomClientThread". The task is cancelled if the destructor
  // clears invoker_ first.
  Post(RTC_FROM_HERE, [this, ssrc, text] {
    // Nothing is uploaded before both ids are positive, that is, before a join has set them.
    if (userInfo_.roomId <= 0 || userInfo_.peerId <= 0) {
      RTC_LOG(LS_INFO) << "setRtpLostInfoCallback (userInfo_.roomId <= 0) || (userInfo_.peerId <= 0)";
      return;
    }
    const int64_t now_ms = WallClockMs();
    const time_t seconds = static_cast<time_t>(now_ms / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d-%02d-%02d-%02d-%03d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now_ms % 1000));
    // The name joins the local time with milliseconds, then the room id, peer id and SSRC. For
    // example, room 12, peer 7 and SSRC 1234 end in "__12_7_1234.txt".
    const std::string name = std::string("rtpInfo_") + stamp + "__" + std::to_string(userInfo_.roomId) + "_" +
                             std::to_string(userInfo_.peerId) + "_" + std::to_string(ssrc) + ".txt";
    // A test hook in the Environment takes priority over the HTTP upload.
    if (environment_.upload_rtp_loss) {
      environment_.upload_rtp_loss(name, text);
    } else {
      http::HttpManager::upload_rtp_loss_info(name, text);
    }
  });
}

// --- Listeners of the SFU layer.

void RoomClient::OnTransportClose(sfuclient::Producer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(producer)"; }
// Only logs; nothing is released here.
void RoomClient::OnTransportClose(sfuclient::Consumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(consumer)"; }

}  // namespace room
}  // namespace client
}  // namespace vexo
