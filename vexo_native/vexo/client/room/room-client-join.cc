// Joining: the join entry, the connection to the room service, the connect
// answer, the join step (capabilities, device, transports, join request) and
// the join answer, with the user join and leave notifications that keep the
// peer set current.
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/room/internal/room_client_transport_listeners.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;

// Every Trace call in this file records its code and message under this one key, so each call
// takes the place of the record left by the one before.
constexpr char kTraceKey[] = "join-room";

void Trace(int32_t code, const std::string& message) {
  rtc::LastTraceRegistry::Record(kTraceKey, code, message, __FILE__, __LINE__);
}

// Only these two exact, case-sensitive names count as secrets. Both names matter because connect
// renames "token" to "vexoToken" on the UDP signalling path.
bool IsSecretName(const std::string& key) { return key == "token" || key == "vexoToken"; }

// "key=value&" per entry, secrets shown as "***".
std::string QueryText(const std::map<std::string, std::string>& parameters) {
  // The result feeds only logs and reports. The signalling call gets the map itself. std::map
  // walks its keys in sorted order, so {"token":"t1","roomId":"7"} gives "roomId=7&token=***&",
  // with the trailing "&" kept.
  std::string text;
  for (const auto& entry : parameters) {
    text += entry.first + "=" + (IsSecretName(entry.first) ? std::string("***") : entry.second) + "&";
  }
  return text;
}

// A copy of `value` with the members "token" and "vexoToken" at any depth
// reading "***".
json MaskTokens(json value) {
  // Works on a copy taken by value and recurses into objects and arrays. A secret member is
  // replaced whole, whatever its type, so an object held under "token" also becomes "***". Scalars
  // at the top level come back unchanged.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (IsSecretName(it.key())) {
        it.value() = "***";
      } else {
        it.value() = MaskTokens(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) element = MaskTokens(element);
  }
  return value;
}

// A number read as a 32-bit integer (truncated toward zero, saturated).
int32_t ToInt32(const json& value) {
  // Callers check is_number first, because get<double> on a string or null would throw. Integers
  // are clamped in 64 bits, e.g. 5000000000 gives INT32_MAX.
  double number = 0;
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  }
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    return static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, v));
  }
  // Only floating values reach this point. Casting truncates toward zero, e.g. -2.7 gives -2 and
  // 7.9 gives 7. The bounds are checked first because casting an out-of-range double is undefined.
  // NaN gives 0.
  number = value.get<double>();
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);
}

// The leading decimal integer of a text (blanks and a sign allowed), 0 when
// it starts with none.
int32_t LeadingInt(const std::string& text) {
  // strtoll skips leading blanks, reads an optional sign and stops at the first non-digit, so
  // "42abc" gives 42, "  -5" gives -5 and "abc" gives 0. When it overflows it returns LLONG_MAX or
  // LLONG_MIN, which the clamp then turns into INT32_MAX or INT32_MIN.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value)));
}

// A text for a member that is a string or an integer; false for other types.
bool TextOf(const json& value, std::string* text) {
  // The caller's text is written only on success. Floats, booleans, null, arrays and objects are
  // refused, so OnResponseConnect treats a member of those types as malformed.
  if (value.is_string()) {
    *text = value.get<std::string>();
    return true;
  }
  // dump() of an integer gives its plain decimal form, e.g. 123 gives "123", which LeadingInt
  // later reads back as the same value.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    *text = value.dump();
    return true;
  }
  return false;
}

// The text form of a priority value: a string unchanged, an integer in
// decimal, a floating value with six decimals, nothing for other types.
std::string FlexibleText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  // A fixed six decimals keeps LeadingInt working on the result, e.g. 2.5 gives "2.500000" and
  // then priority 2. The 64-byte buffer holds %.6f of any double that can be a priority.
  if (value.is_number_float()) {
    char text[64];
    snprintf(text, sizeof(text), "%.6f", value.get<double>());
    return text;
  }
  // An empty result makes NotifyPeerPriority keep its default, the same as an absent member.
  return "";
}

// Gives null both for a non-object and for a missing key, so callers can probe any parsed value
// without checking its type first. The pointer lives only as long as `object` does.
const json* Member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and a non-string member both read as an empty string, e.g. {"deviceType":3}
// gives "", not "3".
std::string StringMember(const json& object, const char* key) {
  const json* value = Member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// --- joinRoom, on the caller's thread.

bool RoomClient::joinRoom(const std::string& joinRecord,
                          rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory) {
  // Runs on the caller's thread. It only stores settings and posts connect, so success and failure
  // of the actual join arrive later as events, never as this return value.
  Trace(101, "roomclient joinRoom");
  rtc::VexoPerfMonitor::GetInstance()->reset();
  {
    std::lock_guard<std::mutex> lock(user_info_mutex_);
    // A fresh join UUID each call ties together the joinRoom, signalStartConnect and
    // joinRoomSuccess reports of one attempt.
    userInfo_.joinTime = std::to_string(WallClockMs());
    userInfo_.joinUuid = rtc::CreateRandomUuid();
  }
  isCloseBySignalServer = false;
  rtlDirectSrtp_ = Config().getConfigString("rtl_direct_srtp") == "true";
  rtcDirectSrtp_ = Config().getConfigString("rtc_direct_srtp") == "true";
  enableSrtpAesGcm_ = Global().EnableSrtpAesGcm;

  json record;
  // A record that is unreadable or not an object is replaced by an empty object, so the join goes
  // on with defaults (room 0, peer 0, controlVersion 1) rather than stopping.
  if (!common::ReadBoundedJson(joinRecord, &record) || !record.is_object()) {
    RTC_LOG(LS_ERROR) << "joinRoom malformed: the join record is not a JSON object";
    record = json::object();
  }
  // authInfo is a copy. Members added below (deviceType, userRoomId) go into what connect sends,
  // not into the record that is logged.
  json authInfo = record.contains("authInfo") && record["authInfo"].is_object() ? record["authInfo"] : json::object();
  deviceInfo_ = record.contains("deviceInfo") ? record["deviceInfo"] : json();
  // The device type is copied into the auth parameters so that connect sends it as a query
  // parameter. Only a string or number survives connect's filter.
  if (deviceInfo_.is_object() && deviceInfo_.contains("deviceType")) authInfo["deviceType"] = deviceInfo_["deviceType"];
  deviceType_ = StringMember(deviceInfo_, "deviceType");
  osVersion_ = StringMember(deviceInfo_, "osVersion");
  const json* control = Member(authInfo, "controlVersion");
  // The default is 1 when the member is absent or not a number. A float such as 2.9 truncates to
  // 2.
  controlVersion_ = control != nullptr && control->is_number() ? static_cast<uint32_t>(ToInt32(*control)) : 1;
  appData_ = record.contains("appData") ? record["appData"] : json();
  recordFileName_ = StringMember(record, "recordFileName");
  liveStreamName_ = StringMember(record, "liveStreamName");
  {
    std::lock_guard<std::mutex> lock(user_info_mutex_);
    userInfo_.appId = StringMember(authInfo, "appId");
  }
  Config().setBaseInfo("appid", userInfo_.appId);
  signal::SetAppId(userInfo_.appId);
  Config().setBaseInfo("ostype", signal::GetDeviceInfoValue("osType"));
  const std::string deviceId = StringMember(deviceInfo_, "deviceId");
  if (!deviceId.empty()) Config().setBaseInfo("deviceid", deviceId);
  const std::string token = StringMember(authInfo, "token");
  if (!token.empty()) signal::SetAppToken(token);
  const json* roomId = Member(authInfo, "roomId");
  {
    std::lock_guard<std::mutex> lock(user_info_mutex_);
    // A non-numeric roomId, e.g. the string "7", is stored as 0.
    userInfo_.roomId = roomId != nullptr && roomId->is_number() ? ToInt32(*roomId) : 0;
    if (authInfo.contains("userRoomId")) {
      userInfo_.userRoomId = StringMember(authInfo, "userRoomId");
    } else {
      // With no userRoomId given, the decimal room id is put into the auth parameters, e.g. roomId
      // 7 gives "userRoomId":"7", and connect then sends it.
      authInfo["userRoomId"] = std::to_string(userInfo_.roomId);
    }
  }
  Config().setBaseInfo("userRoomId", userInfo_.userRoomId);
  const json* peerId = Member(authInfo, "peerId");
  {
    std::lock_guard<std::mutex> lock(user_info_mutex_);
    userInfo_.peerId = peerId != nullptr && peerId->is_number() ? ToInt32(*peerId) : 0;
    userInfo_.userId = StringMember(authInfo, "userId");
  }
  userInfo_.nickName = StringMember(authInfo, "nickName");

  // A client that is not joined yet reloads its config and switches before the settings below are
  // read. A rejoin keeps the values already loaded.
  const bool wasJoined = roomManager_->isRoomJoined();
  if (!wasJoined) {
    Config().reloadConfig();
    Global().ReloadDynamicSwitches();
  }
  joinStartMs_ = static_cast<uint64_t>(WallClockMs());

  // The masked record is dumped compactly. The replace handler puts a substitute for invalid UTF-8
  // rather than throwing. Commas become semicolons in the reported text.
  std::string recordText = MaskTokens(record).dump(-1, ' ', false, json::error_handler_t::replace);
  for (char& c : recordText) {
    if (c == ',') c = ';';
  }
  for (char& c : recordText) {
    if (c == '\n') c = ' ';
  }
  const std::string appType = signal::GetSdkGlobalValue("appType");
  RTC_LOG(LS_INFO) << "appType: " << appType;
  Report("joinRoom", {recordText, userInfo_.joinUuid, "1004", "", "", "", wasJoined ? "1" : "0",
                      Config().getConfigVersion(), std::to_string(Config().getConfigSource()),
                      std::to_string(Config().getAbBucket()), appType, "", Global().HttplibVersion});
  if (!wasJoined) Events().startTimeSendServer();

  // These two switches are read after any reload above. They are pushed to the device globally and
  // later sent in BuildRoomOptionsBody.
  audioFec_ = Config().getConfigString("audio_fec") == "true";
  audioRtx_ = Config().getConfigString("audio_retrans_on_rtx") == "true";
  sfuclient::Device::SetAudioFecRtxSwitches(audioFec_, audioRtx_);

  factory_ = factory;
  joinParams_ = authInfo;
  // The MAS observer is registered only when the feature flag is on and a factory was given. A
  // null factory still lets the join go ahead.
  if (enableMas_ && factory_) factory_->SetMASObserver(this);
  RTC_LOG(LS_INFO) << "VEXO join auth info: " << MaskTokens(authInfo).dump(-1, ' ', false, json::error_handler_t::replace);

  currentAdapter_ = rtc::AdapterInfo();
  udpSignal_ = static_cast<int32_t>(Config().getConfigInt("rtc_udp_signal", 1));
  // authInfo is captured by value, so the posted connect does not depend on this call's locals.
  // The non-reconnect path in connect resets client state first.
  Post(RTC_FROM_HERE_WITH_FUNCTION("joinRoom"), [this, authInfo] { connect(authInfo, false); });
  // The timer is cleared and then ticked once at once, so a rejoin restarts the periodic work
  // rather than adding a second schedule.
  timerInvoker_.Clear();
  onTimerTick();
  if (!wasJoined && Config().getConfigString("check_update_vexo_config") == "true") {
    Config().checkAndUpdateVexoConfig();
  }
  ::VexoGlobalEventMonitor::GetInstance()->GetFrameMonitor(::VexoGlobalEventMonitor::kAudioPlayout)->startMonitor();
  return true;
}

// --- connect, on "RoomClientThread".

void RoomClient::connect(json authInfo, bool reconnect) {
  Trace(102, "roomclient connect");
  // A reconnect needs the sid from the previous connect answer. Without one the client cannot ask
  // to resume, so it marks reconnect state 2, raises a close event and drops the signal link.
  if (reconnect) {
    if (userInfo_.sid.empty()) {
      Trace(103, "error sid is empty");
      roomManager_->setReconnectState(2);
      raiseSignalCloseEvent(-1011, "Worker Error, Please RejoinRoom!");
      DisconnectSignal();
      return;
    }
    DisconnectSignal();
  } else {
    // A fresh join resets client state before it builds a new connection.
    Reset();
  }

  std::map<std::string, std::string> parameters;
  if (authInfo.is_object()) {
    for (auto it = authInfo.begin(); it != authInfo.end(); ++it) {
      // roomTemplate is kept locally and never sent. It later picks the transport path in
      // createVrtcTransports and is echoed in the join answer.
      if (it.key() == "roomTemplate") {
        if (it.value().is_number()) userInfo_.roomTemplate = ToInt32(it.value());
        continue;
      }
      // Numbers are sent as truncated 32-bit decimals, e.g. 7.9 gives "7". Booleans, null, arrays
      // and objects are dropped from the query.
      if (it.value().is_number()) {
        parameters.emplace(it.key(), std::to_string(ToInt32(it.value())));
      } else if (it.value().is_string()) {
        parameters.emplace(it.key(), it.value().get<std::string>());
      }
    }
  }
  // emplace never overwrites, so a "forceTcp" already present in authInfo keeps its own value over
  // this one. The same holds for the other parameters added below.
  if (Config().getConfigString("rtc_force_tcp") == "true") parameters.emplace("forceTcp", "true");
  if (rtc_force_h265_) {
    parameters.emplace("forceH264", "true");
    parameters.emplace("forceH265", "true");
  }
  RTC_LOG(LS_INFO) << "RoomClient::connect reconnect " << reconnect << " sid " << userInfo_.sid;
  // The sid is sent as "hsid" and then cleared. OnResponseConnect then finds it empty and lets the
  // answer's isReconnected decide whether the join step runs again.
  if (reconnect) {
    parameters.emplace("reconn", "1");
    parameters.emplace("hsid", userInfo_.sid);
    userInfo_.sid.clear();
  }

  std::string host;
  // Any non-zero udpSignal_ uses the HTTP host and renames token to vexoToken. Zero goes through
  // the dispatch service for a socket host.
  if (udpSignal_ != 0) {
    auto token = parameters.find("token");
    if (token != parameters.end()) {
      // The value is copied before erase, because erase invalidates the iterator that refers to
      // it.
      const std::string value = token->second;
      parameters.erase(token);
      parameters.emplace("vexoToken", value);
    }
    host = environment_.http_host ? environment_.http_host() : signal::getHttpHost();
    RTC_LOG(LS_INFO) << "http host: " << host;
  } else {
    config_manager::DispatchConfig& dispatch = config_manager::DispatchConfig::instance();
    const std::string appId = userInfo_.appId, userId = userInfo_.userId, userRoomId = userInfo_.userRoomId;
    const int32_t roomId = userInfo_.roomId, peerId = userInfo_.peerId;
    // With no cached access URL yet, dispatch info is fetched here, blocking this thread, so the
    // host and extranet IP read below can use it. Otherwise it is refreshed on a detached thread
    // and the cached values are used now.
    if (dispatch.getAccessUrl().empty()) {
      http::getDespatchInfo(appId, userId, userRoomId, roomId, peerId, false, 0, 2);
    } else {
      // The thread captures copies taken above, not `this` or userInfo_, because it can outlive
      // this call and the client.
      std::thread([appId, userId, userRoomId, roomId, peerId] {
        http::getDespatchInfo(appId, userId, userRoomId, roomId, peerId, false, 0, 2);
      }).detach();
    }
    const std::string extranetIp = dispatch.getExtranetIp();
    if (!extranetIp.empty()) {
      RTC_LOG(LS_INFO) << "extranetIp:" << extranetIp;
      parameters.emplace("extranetIp", extranetIp);
    }
    const std::string cityCode = dispatch.getCityCode();
    if (!cityCode.empty()) parameters.emplace("cityCode", cityCode);
    host = dispatch.getAccessUrl();
    if (!host.empty()) {
      RTC_LOG(LS_INFO) << "dispatch host:" << host;
    } else {
      // Falls back to the built-in signal server host when dispatch yields no access URL.
      host = signal::GetSignalServerHost();
      RTC_LOG(LS_INFO) << "socket host:" << host;
    }
  }

  // Each connect attempt gets a new connection id, so reports of a reconnect are kept apart from
  // those of the first connection.
  connectionId_ = rtc::CreateRandomUuid();
  const std::string query = QueryText(parameters);
  RTC_LOG(LS_INFO) << "signalStartConnect query_str:" << query;
  Report("signalStartConnect", {host, reconnect ? "1" : "0", connectionId_, query, "1004"});
  // A bind address is asked for only in network-select mode 1 with a listener present. Otherwise
  // it is empty.
  const std::string bindAddress =
      networkSelect_ == 1 && listener_ != nullptr ? listener_->getSelectedLocalAddress() : std::string();
  signalManager_->Connect(udpSignal_, host, parameters, bindAddress, osVersion_, deviceType_, this, factory_,
                          enableGMSecurity_);
}

// Arrives on the room thread as the answer to connect. Every member is checked before any state
// changes, so a malformed answer leaves the client as it was.
void RoomClient::OnResponseConnect(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_Connect " << common::MaskSecrets(data);
  json answer;
  common::JsonReadError error;
  if (!common::ReadBoundedJson(data, &answer, &error) || !answer.is_object()) {
    RTC_LOG(LS_ERROR) << "OnResponseConnect malformed: not a JSON object";
    return;
  }
  std::string roomText, peerText, sid;
  const json* roomMember = Member(answer, "sRoomId");
  const json* peerMember = Member(answer, "peerId");
  const json* sidMember = Member(answer, "sid");
  // Each of the three may be absent, but a present one of the wrong type rejects the whole answer.
  // For example, "sRoomId": 1.5 or "sid": 3 returns here.
  if ((roomMember != nullptr && !TextOf(*roomMember, &roomText)) ||
      (peerMember != nullptr && !TextOf(*peerMember, &peerText)) ||
      (sidMember != nullptr && !sidMember->is_string())) {
    RTC_LOG(LS_ERROR) << "OnResponseConnect malformed: \"sRoomId\", \"peerId\" or \"sid\" of another type";
    return;
  }
  const json* result = Member(answer, "connectResult");
  // Only an explicit null or false fails the connection. When connectResult is absent, the code
  // goes on.
  if (result != nullptr && (result->is_null() || (result->is_boolean() && !result->get<bool>()))) {
    Trace(111, "OnResponseConnect connect_result == false");
    RaiseEvent(-1009, 32, "sio connect failed by connectResult = false, please rejoinroom !");
    return;
  }
  Trace(112, "OnResponseConnect");
  const json* reconnected = Member(answer, "isReconnected");
  const bool isReconnected = reconnected != nullptr && reconnected->is_boolean() && reconnected->get<bool>();
  const json* caps = Member(answer, "rtpCapabilities");
  // Cached capabilities let getRouterRtpCapabilities skip its own blocking request during the join
  // step.
  if (caps != nullptr && caps->is_object()) connectRtpCapabilities_ = *caps;
  if (roomMember != nullptr) {
    userInfo_.roomIdText = roomText;
    if (!roomText.empty()) {
      std::lock_guard<std::mutex> lock(user_info_mutex_);
      // The numeric id comes from the leading digits of the text, e.g. "123abc" gives 123. The
      // full text is still kept and echoed in the join answer.
      userInfo_.roomId = LeadingInt(roomText);
      Config().setBaseInfo("roomid", roomText);
    }
  }
  if (peerMember != nullptr) {
    userInfo_.peerIdText = peerText;
    if (!peerText.empty()) {
      std::lock_guard<std::mutex> lock(user_info_mutex_);
      userInfo_.peerId = LeadingInt(peerText);
      Config().setBaseInfo("peerid", peerText);
    }
  }
  if (sidMember != nullptr) sid = sidMember->get<std::string>();
  // Runs the join step only on a first connect. A reconnect answer, or a second answer while a sid
  // is held, just stores the new sid.
  if (!userInfo_.sid.empty() || isReconnected) {
    userInfo_.sid = sid;
    return;
  }
  userInfo_.sid = sid;
  joinRoom_w(data);
}

// --- The join step.

json RoomClient::getRouterRtpCapabilities(const std::string&) {
  // Given a non-null cached value, nothing is sent, and the value is returned even when it is not
  // an object.
  if (!connectRtpCapabilities_.is_null()) return connectRtpCapabilities_;
  const std::string body = json{{"deviceType", deviceType_}, {"sdkVersion", osVersion_}}.dump();
  RTC_LOG(LS_INFO) << "getRouterRtpCapabilities start: " << body;
  json result;
  // RequestSync blocks the room thread until one of the two callbacks has run. That is why the
  // lambdas may write to the local `result` by reference.
  signalManager_->RequestSync(
      signal::kSignalGetRtpCapabilities, body,
      [&result](const std::string& text) {
        if (!common::ReadBoundedJson(text, &result)) {
          RTC_LOG(LS_ERROR) << "getRouterRtpCapabilities malformed: the answer is not JSON";
          result = json::object();
        }
      },
      [&result](const std::string&, int32_t, const std::string&) { result = json::object(); });
  RTC_LOG(LS_INFO) << "getRouterRtpCapabilities: " << result.dump(-1, ' ', false, json::error_handler_t::replace);
  const json* caps = Member(result, "rtpCapabilities");
  return caps != nullptr ? *caps : json();
}

void RoomClient::joinRoom_w(const std::string& connectAnswer) {
  Trace(113, "start joinRoom_w");
  // The peer set is rebuilt from the join answer's peers. Clearing it here keeps peers of an
  // earlier session out.
  roomPeers_.clear();
  const json caps = getRouterRtpCapabilities(connectAnswer);
  if (factory_) {
    peerConnectionOptions_ = std::make_shared<sfuclient::PeerConnection::Options>();
    peerConnectionOptions_->factory = factory_.get();
    // The FEC bits start from config, default 7. With video_rsfec "true" the result is 7|2 = 7.
    // Otherwise 7&1 = 1, and a "true" enable_video_rqfec makes that 1|4 = 5.
    int64_t fec = Config().getConfigInt("fec_type", 7);
    if (Config().getConfigString("video_rsfec") == "true") {
      fec |= 2;
    } else {
      fec &= 1;
    }
    if (Config().getConfigString("enable_video_rqfec") == "true") fec |= 4;
    peerConnectionOptions_->fecSwitch = static_cast<uint16_t>(fec);
    // The default options keep AES-GCM suites available, while NoGcm() leaves them out when the
    // global switch is off. The GM security flag is set on either choice.
    vrtc::CryptoOptions crypto = enableSrtpAesGcm_ ? vrtc::CryptoOptions() : vrtc::CryptoOptions::NoGcm();
    RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client before set gm: enable_srtp_aes_gcm:" << enableSrtpAesGcm_
                     << " enableGMSecurity_:" << enableGMSecurity_
                     << " crypto_options.enable_gm_security=" << crypto.srtp.enable_gm_security;
    crypto.srtp.enable_gm_security = enableGMSecurity_;
    RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client after set gm: crypto_options.enable_gm_security="
                     << crypto.srtp.enable_gm_security;
    peerConnectionOptions_->config.crypto_options = crypto;
    // In direct-SRTP mode DTLS-SRTP is turned off only while the transports are created. It is put
    // back to unset after createVrtcTransports, so later users of the shared options get the
    // default again.
    if (rtcDirectSrtp_) {
      peerConnectionOptions_->config.enable_dtls_srtp = false;
      peerConnectionOptions_->config.crypto_options->srtp.enable_gcm_crypto_suites = enableSrtpAesGcm_;
    }
  }
  // An already loaded device also stops the join here. The same event is raised as for null
  // capabilities, an absent device or absent options (no factory).
  if (caps.is_null() || !device_ || device_->IsLoaded() || !peerConnectionOptions_) {
    Trace(114, "Device not Loaded");
    RaiseEvent(-1000, 34, "Device not Loaded!");
    return;
  }
  peerConnectionOptions_->config.adapter_callback_mode = 0;
  const bool useRegex = Config().getConfigString("parse_sdp_use_regex") != "false";
  // A refused capability set throws. The error is only logged, and the IsLoaded check below turns
  // it into the failure event.
  try {
    device_->Load(caps, *peerConnectionOptions_, useRegex);
  } catch (const std::exception& error) {
    RTC_LOG(LS_ERROR) << TimePrefix() << "joinRoom_w malformed: router capabilities refused: " << error.what();
  }
  if (!device_->IsLoaded()) {
    Trace(114, "Device not Loaded");
    RaiseEvent(-1000, 34, "Device not Loaded!");
    return;
  }
  const uint16_t local = device_->GetLocalFecBits(), remote = device_->GetRemoteVideoFecBits();
  // The video FEC in use is the highest bit both sides share. For example, local 3 and remote 2
  // give 2, local 1 and remote 3 give 1, and local 2 and remote 1 give 0.
  const int using_fec = (local & remote & 2) ? 2 : ((local & remote & 1) ? 1 : 0);
  RTC_LOG(LS_INFO) << "device load successfully localFEC:" << local << " RemoteFEC:" << remote
                   << " UsingFEC:" << using_fec;
  // The send listener is made once and kept across rejoins. Transports hold its raw pointer, so it
  // must outlive them.
  if (!sendTransportListener_) sendTransportListener_ = std::make_unique<SendTransportListener>(this);
  const bool ok = createVrtcTransports();
  // Runs whether or not transport creation succeeded, so the DTLS-SRTP override never stays in
  // effect.
  if (rtcDirectSrtp_) peerConnectionOptions_->config.enable_dtls_srtp = absl::nullopt;
  if (!ok) {
    Trace(114, "CreateVRTCTransports failed");
    return;
  }
  Trace(115, "VEXO_Signal_NEW_JoinRoom request");
  json sctp = device_->GetSctpCapabilities();
  // The receive transport's local DTLS and SRTP parameters go into the join request. On the local
  // path the receive transport exists before any server information.
  const json dtls = recvTransport_ ? recvTransport_->GetLocalDtlsParameters() : json();
  const json srtp = recvTransport_ ? recvTransport_->GetLocalSrtpParameters() : json();
  const std::string body = signal::BuildJoinRoomBody(
      Global(), Config(), deviceInfo_, static_cast<int32_t>(controlVersion_), recordFileName_, liveStreamName_,
      device_->GetRtpCapabilities(), sctp, appData_, sdkCapabilities_->toLocalJson(), dtls, srtp);
  // Asynchronous: the success callback only records a trace, and a failure raises the join failure
  // event with the error code appended to its message.
  signalManager_->Request(
      signal::kSignalJoinRoom, body,
      [](const std::string&) { Trace(116, "VEXO_Signal_NEW_JoinRoom response success"); },
      [this](const std::string& name, int32_t code, const std::string& text) {
        Trace(117, "VEXO_Signal_NEW_JoinRoom response failed" + std::to_string(code));
        RTC_LOG(LS_ERROR) << TimePrefix() << "send " << signal::kSignalJoinRoom << " failed: " << name << " " << code
                          << " " << text;
        RaiseEvent(-1000, 34, "signal join room failed!!!" + std::to_string(code));
      });
}

bool RoomClient::UseStandardSctp(bool send) {
  // Both the global switch and the per-direction config must enable the non-standard SCTP. For
  // example, EnableQzsctp true with enable_send_transport_qzsctp "true" returns false for send.
  // Either one off returns true.
  const bool qz = Global().EnableQzsctp &&
                  Config().getConfigString(send ? "enable_send_transport_qzsctp" : "enable_recv_transport_qzsctp") ==
                      "true";
  return !qz;
}

bool RoomClient::createVrtcTransports() {
  // On the UDP signalling path without template 1, only a local receive transport is created now.
  // The send transport comes later from the join answer's sendTransportInfo.
  if (udpSignal_ != 0 && userInfo_.roomTemplate != 1) {
    peerConnectionOptions_->config.adapter_callback_mode = 3;
    createLocalTransport(false);
    return recvTransport_ != nullptr;
  }
  // Both blocking requests finish before either transport is built, so a failure of either leaves
  // no transport half made.
  const std::string sendInfo = requestCreateVRTCTransport(true, json());
  const std::string recvInfo = requestCreateVRTCTransport(false, json());
  if (sendInfo.empty() || recvInfo.empty()) {
    RTC_LOG(LS_ERROR) << TimePrefix() << "requestCreateVRTCTransport failed!!!";
    RaiseEvent(-1000, 34, "requestCreateVRTCTransport failed!!!");
    return false;
  }
  // Both transports share one options object. The SCTP flag and callback mode are therefore set
  // just before each creation, and the order of each pair with its create call matters.
  peerConnectionOptions_->config.disable_qz_sctp = UseStandardSctp(true);
  peerConnectionOptions_->config.adapter_callback_mode = 2;
  createTransportFromServerInfo(sendInfo, true);
  peerConnectionOptions_->config.disable_qz_sctp = UseStandardSctp(false);
  peerConnectionOptions_->config.adapter_callback_mode = 3;
  createTransportFromServerInfo(recvInfo, false);
  return true;
}

// An empty result means failure. createVrtcTransports relies on that, and the failure callback
// only logs.
std::string RoomClient::requestCreateVRTCTransport(bool producing, const json& dtlsParameters) {
  RTC_LOG(LS_INFO) << (producing ? "createSendVRTCTransport" : "createRecvVRTCTransport");
  std::string result;
  signalManager_->RequestSync(
      signal::kSignalCreateVrtcTransport,
      signal::getCreateVrtcTransport(false, device_->GetSctpCapabilities(), producing, dtlsParameters),
      [&result](const std::string& text) {
        RTC_LOG(LS_INFO) << "requestCreateVRTCTransport success " << common::MaskSecrets(text);
        result = text;
      },
      [](const std::string& name, int32_t code, const std::string& text) {
        RTC_LOG(LS_ERROR) << TimePrefix() << "requestCreateVRTCTransport failed " << name << " " << code << " "
                          << text;
      });
  return result;
}

// Builds a transport with no server information. The remote side is filled in later by
// SetRemoteParameters from the join answer.
void RoomClient::createLocalTransport(bool send) {
  peerConnectionOptions_->config.adapter_callback_mode = send ? 2 : 3;
  peerConnectionOptions_->config.disable_qz_sctp = UseStandardSctp(send);
  if (send) {
    sendTransport_ = device_->CreateSendTransportV2(sendTransportListener_.get(), peerConnectionOptions_.get(),
                                                    json::object());
    // A new send transport triggers a room-user notification, the same as the server-described
    // path does.
    NotifyRoomUserChange();
  } else {
    recvTransport_ = device_->CreateRecvTransportV2(recvTransportListener_.get(), peerConnectionOptions_.get(),
                                                    json::object());
  }
}

void RoomClient::createTransportFromServerInfo(const std::string& description, bool send) {
  json info;
  // An unreadable description returns with no transport assigned and no event raised.
  if (!common::ReadBoundedJson(description, &info) || !info.is_object()) {
    RTC_LOG(LS_ERROR) << TimePrefix() << "createTransportFromServerInfo malformed: not a JSON object";
    return;
  }
  const std::string id = StringMember(info, "id");
  const json ice = info.value("iceParameters", json());
  const json candidates = info.value("iceCandidates", json());
  const json* dtlsMember = Member(info, "dtlsParameters");
  const json* srtpMember = Member(info, "srtpParameters");
  // DTLS parameters are passed on only as an object and SRTP parameters only as an array. Any
  // other type becomes null.
  const json dtls = dtlsMember != nullptr && dtlsMember->is_object() ? *dtlsMember : json();
  const json srtp = srtpMember != nullptr && srtpMember->is_array() ? *srtpMember : json();
  const json sctp = info.value("sctpParameters", json());
  sfuclient::Transport* created = nullptr;
  if (send) {
    sendTransport_ = device_->CreateSendTransport(sendTransportListener_.get(), id, ice, candidates, dtls, srtp, sctp,
                                                  peerConnectionOptions_.get(), json::object());
    created = sendTransport_;
  } else {
    recvTransport_ = device_->CreateRecvTransport(recvTransportListener_.get(), id, ice, candidates, dtls, srtp, sctp,
                                                  peerConnectionOptions_.get(), json::object());
    created = recvTransport_;
  }
  // Event logging to a file is chosen per direction by config and is started only when the device
  // returned a transport.
  if (created != nullptr && Config().getConfigString(send ? "rtc_event_send_dump" : "rtc_event_recv_dump") == "true") {
    created->StartEventLogToFile(signal::GetDumpFilePath(send ? "rtc_event_send.log" : "rtc_event_recv.log"));
  }
  if (send) NotifyRoomUserChange();
}

// --- The join answer.

void RoomClient::NotifyPeerPriority(const std::string& peerId, const json* c2pData, const char* handler) {
  // The defaults apply when c2pData is absent, unreadable or has neither member. They are still
  // sent to the factory for a valid peer id.
  int32_t priority = defaultRemotePeerPriority_;
  int32_t downgrade = defaultRemoteDowngradeIndication_;
  if (c2pData != nullptr) {
    RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData found: "
                     << c2pData->dump(-1, ' ', false, json::error_handler_t::replace);
    json parsed;
    // c2pData may be a JSON string holding JSON or an inline value. Either form is parsed from
    // text, so both go through the same size-bounded reader.
    const std::string text = c2pData->is_string() ? c2pData->get<std::string>() : c2pData->dump();
    if (!common::ReadBoundedJson(text, &parsed) || !parsed.is_object()) {
      RTC_LOG(LS_ERROR) << handler << " malformed: c2pData of peer " << peerId << " is not a JSON object";
    } else {
      const std::string p = parsed.contains("peerPriority") ? FlexibleText(parsed["peerPriority"]) : "";
      if (!p.empty()) {
        // Priority may be written as "5", 5 or 5.7, and each gives 5 through FlexibleText and
        // LeadingInt.
        priority = LeadingInt(p);
        RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << ", peerPriority: " << priority;
      }
      const std::string d = parsed.contains("downgradeIndication") ? FlexibleText(parsed["downgradeIndication"]) : "";
      if (!d.empty()) {
        downgrade = LeadingInt(d);
        RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << ", downgradeIndication: " << downgrade;
      }
    }
  } else {
    RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData not found: ";
  }
  char* end = nullptr;
  // The peer id must be digits only and fit 32 bits. "12" passes, but "12a", "" and "5000000000"
  // are logged and get no priority notice.
  const unsigned long long number = strtoull(peerId.c_str(), &end, 10);
  if (peerId.empty() || *end != '\0' || number > UINT32_MAX) {
    RTC_LOG(LS_ERROR) << handler << " malformed: peer id \"" << peerId << "\" is not a decimal number";
    return;
  }
  if (factory_) factory_->OnNotifyPeerPriority(static_cast<uint32_t>(number), priority, downgrade);
}

void RoomClient::JoinDataStreams(const json& dataStreamInfos) {
  json streamIds = json::array();
  json subInfos = json::array();
  // Elements without a string streamId are skipped.
  for (const json& element : dataStreamInfos) {
    const std::string streamId = StringMember(element, "streamId");
    if (streamId.empty()) continue;
    StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
    if (record != nullptr) {
      RTC_LOG(LS_INFO) << "VEXO_Signal_JoinRoom: consumerInfo state:" << record->getConsumeState()
                       << " streamId:" << streamId;
      // Only a stream in state 1 or 2 is closed, unsubscribed and collected for subscribing again,
      // and then it is marked state 1 and needed. Other states are left untouched.
      if (record->getConsumeState() == 1 || record->getConsumeState() == 2) {
        RTC_LOG(LS_INFO) << "VEXO_Signal_JoinRoom resub data stream streamId:" << streamId;
        record->close();
        signalManager_->Request(signal::kSignalUnsubscribeStreams, json{{"streamIds", {streamId}}}.dump(), nullptr,
                                nullptr);
        streamIds.push_back(streamId);
        subInfos.push_back({{"streamId", streamId}});
        record->setConsumeState(1);
        record->isNeed = true;
      }
    } else {
      // An unknown stream only gets a data-kind record here. It is not part of the subscribe
      // request below.
      RTC_LOG(LS_INFO) << "VEXO_Signal_JoinRoom: addDataConsumer:: streamId:" << streamId;
      auto added = std::make_unique<StreamConsumerInfo>(streamId, std::make_unique<stream::ConsumerWrapper>());
      added->kind = stream::kKindData;
      roomManager_->addStream(std::move(added));
    }
  }
  // One request with every stream collected (sending it per element would
  // repeat the early ones).
  if (!streamIds.empty()) {
    const std::string body = json{{"streamIds", streamIds}, {"subInfos", subInfos}}.dump();
    RTC_LOG(LS_INFO) << "VEXO_Signal_JoinRoom SubscribeDataStreamsByInfo: " << body;
    signalManager_->Request(signal::kSignalSubscribeDataStreamsByInfo, body, nullptr, nullptr);
  }
}

void RoomClient::JoinPeers(const json& peers) {
  for (const json& element : peers) {
    // An empty peer id is not added to the set, but it is still passed on, so NotifyPeerPriority
    // logs it as malformed.
    const std::string peerId = StringMember(element, "peerId");
    if (!peerId.empty()) roomPeers_.insert(peerId);
    NotifyPeerPriority(peerId, Member(element, "c2pData"), "OnResponseJoinRooms");
  }
  // One notification for the whole list, sent only when the set is non-empty afterward.
  if (!roomPeers_.empty()) NotifyRoomUserChange();
}

// Takes the join answer on the room thread. Every member is optional, and the answer, enriched
// below, is raised to the application at the end.
void RoomClient::OnResponseJoinRooms(const std::string& data) {
  Trace(118, "OnResponseJoinRooms");
  RTC_LOG(LS_INFO) << "OnSignalResponse:: VEXO_Signal_JoinRoom:" << common::MaskSecrets(data);
  json answer;
  if (!common::ReadBoundedJson(data, &answer) || !answer.is_object()) {
    RTC_LOG(LS_ERROR) << "OnResponseJoinRooms malformed: not a JSON object";
    return;
  }
  const json* mode = Member(answer, "videoSubMode");
  const json* limit = Member(answer, "videoSubModePeerLimit");
  // A missing or non-integer mode gives mode 1, and the peer limit falls back to -1.
  roomManager_->setVideoSubMode(mode != nullptr && mode->is_number_integer() ? ToInt32(*mode) : 1,
                                limit != nullptr && limit->is_number_integer() ? ToInt32(*limit) : -1);
  if (const json* caps = Member(answer, "sdkCapabilities")) sdkCapabilities_->setRemoteCapabilities(*caps);

  // The audio publisher map is rebuilt from scratch. Every peer with an audio stream maps to "1",
  // so a duplicate entry is harmless.
  audioPublishers_.clear();
  if (const json* streams = Member(answer, "streamInfos")) {
    if (streams->is_array()) {
      for (const json& element : *streams) {
        const std::string kind = StringMember(element, "kind");
        const std::string peer = StringMember(element, "peerId");
        if (kind == "audio" && !peer.empty()) audioPublishers_[peer] = "1";
      }
    }
  }
  const json* dataStreams = Member(answer, "dataStreamInfos");
  if (dataStreams == nullptr) {
    RTC_LOG(LS_INFO) << " not find dataStreamInfos:";
  } else if (dataStreams->is_array()) {
    JoinDataStreams(*dataStreams);
  }
  if (const json* peers = Member(answer, "peers")) {
    if (peers->is_array()) JoinPeers(*peers);
  }

  // The text ids from the connect answer and the room template are written into the answer before
  // it is raised, so the application sees them alongside the server's members.
  answer["sRoomId"] = userInfo_.roomIdText;
  answer["sPeerId"] = userInfo_.peerIdText;
  answer["roomTemplate"] = userInfo_.roomTemplate;
  // Reconnect state and room state are set before transports and consumers are handled below, so
  // these steps already see the room as joined.
  roomManager_->setReconnectState(0);
  roomManager_->SetRoomState(1);

  const json* sendInfo = Member(answer, "sendTransportInfo");
  // This applies when the device is loaded and a send transport description is present. On the
  // local path, where no send transport exists yet, one is created from it.
  if (sendInfo != nullptr && sendInfo->is_object() && device_ && device_->IsLoaded() && peerConnectionOptions_) {
    RTC_LOG(LS_INFO) << "sendTransportInfo " << common::MaskSecrets(sendInfo->dump());
    const bool direct = rtcDirectSrtp_;
    // Direct-SRTP mode disables DTLS-SRTP around the send creation, mirroring joinRoom_w, and puts
    // it back to unset afterward.
    if (direct) {
      peerConnectionOptions_->config.enable_dtls_srtp = false;
      if (peerConnectionOptions_->config.crypto_options) {
        peerConnectionOptions_->config.crypto_options->srtp.enable_gcm_crypto_suites = enableSrtpAesGcm_;
      }
      RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client sendTransport path: enable_gm_security="
                       << (peerConnectionOptions_->config.crypto_options
                               ? static_cast<int>(peerConnectionOptions_->config.crypto_options->srtp.enable_gm_security)
                               : -1);
    }
    peerConnectionOptions_->config.adapter_callback_mode = 2;
    if (sendTransport_ == nullptr) createTransportFromServerInfo(sendInfo->dump(), true);
    if (direct) peerConnectionOptions_->config.enable_dtls_srtp = absl::nullopt;
  }

  const json* recvInfo = Member(answer, "recvTransportInfo");
  const json* fixList = Member(answer, "fixAudioConsumerList");
  // The receive side is finished only when a fix audio list comes with the description. Then the
  // local receive transport gets its remote parameters.
  if (recvInfo != nullptr && recvInfo->is_object() && fixList != nullptr && fixList->is_array()) {
    if (recvTransport_ != nullptr) {
      const json* dtls = Member(*recvInfo, "dtlsParameters");
      const json* srtp = Member(*recvInfo, "srtpParameters");
      recvTransport_->SetRemoteParameters(StringMember(*recvInfo, "id"), recvInfo->value("iceParameters", json()),
                                          recvInfo->value("iceCandidates", json()),
                                          dtls != nullptr && dtls->is_object() ? *dtls : json(),
                                          srtp != nullptr && srtp->is_array() ? *srtp : json(),
                                          recvInfo->value("sctpParameters", json()));
    } else {
      RTC_LOG(LS_INFO) << "__OnResponseJoinRoom recvTransport_ == null";
    }
    fixAudioConsumerList_ = *fixList;
  }

  // Template 2 with million-audio subscription uses the stored fix list if one exists. Otherwise
  // it requests the channel consumer list, which OnResponseGetChannelConsumers below passes to the
  // same creator.
  if (userInfo_.roomTemplate == 2 && roomManager_->isMillionAudioSubscribed()) {
    if (!fixAudioConsumerList_.is_null()) {
      RTC_LOG(LS_INFO) << "RoomClient::signal_joinroom::subscribeMillionAudioNEW";
      __CreateAudioConsumers(fixAudioConsumerList_);
    } else {
      RTC_LOG(LS_INFO) << "RoomClient::signal_joinroom::subscribeMillionAudio";
      signalManager_->Request(signal::kSignalGetChannelConsumers,
                              signal::BuildRoomOptionsBody(userInfo_.roomId, audioFec_, audioRtx_, 0), nullptr,
                              nullptr);
    }
  }
  // The success event carries the enriched answer. The replace handler keeps invalid UTF-8 from
  // throwing.
  RaiseEvent(1, 34, answer.dump(-1, ' ', false, json::error_handler_t::replace));
  reportJoinRoomSuccess();
  signalManager_->SetOnline(true);
  RTC_LOG(LS_INFO) << "OnSignalResponse:: VEXO_Signal_JoinRoom End";
}

void RoomClient::OnResponseGetChannelConsumers(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Signal_GetChannelConsumers:" << data;
  json answer;
  // An unreadable answer or a missing or non-array consumerList passes null to
  // __CreateAudioConsumers.
  if (!common::ReadBoundedJson(data, &answer)) answer = json();
  const json* list = Member(answer, "consumerList");
  __CreateAudioConsumers(list != nullptr && list->is_array() ? *list : json());
}

void RoomClient::reportJoinRoomSuccess() {
  // The elapsed field is now minus joinStartMs_ from joinRoom, e.g. 1000 and 2500 give "1500".
  // Signed subtraction gives a negative value, not a wrap, if the wall clock steps back.
  Report("joinRoomSuccess",
         {userInfo_.joinUuid, std::to_string(static_cast<int64_t>(WallClockMs()) - static_cast<int64_t>(joinStartMs_)),
          "1004", std::to_string(roomManager_->getVideoSubMode()), std::to_string(udpSignal_),
          roomManager_->isRoomJoined() ? "1" : "0", signal::GetSdkGlobalValue("appType"),
          std::to_string(currentAdapter_.network_type), Global().HttplibVersion});
  ResetStatsTickAfterJoin();
}

// --- Users joining and leaving.

void RoomClient::__OnResponseUserJoinRoom(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_UserJoinRoom " << common::MaskSecrets(data);
  json message;
  if (!common::ReadBoundedJson(data, &message) || !message.is_object()) {
    // The event is still raised after a malformed message, so the application sees every
    // notification.
    RTC_LOG(LS_ERROR) << "__OnResponseUserJoinRoom malformed: not a JSON object";
  } else if (message.contains("peerId")) {
    const std::string peerId = StringMember(message, "peerId");
    if (message.contains("userId")) {
      const std::string userId = StringMember(message, "userId");
      // A notice carrying this client's own user id updates the stored peer id. For another user,
      // consumers recorded under that peer id are removed.
      if (!userInfo_.userId.empty() && userInfo_.userId == userId) {
        std::lock_guard<std::mutex> lock(user_info_mutex_);
        userInfo_.peerId = LeadingInt(peerId);
      } else {
        roomManager_->removeConsumerByPeerId(peerId);
      }
    }
    if (!peerId.empty()) {
      const size_t before = roomPeers_.size();
      roomPeers_.insert(peerId);
      // The notification is sent only when the peer is new, so a duplicate join notice sends none.
      if (roomPeers_.size() != before) NotifyRoomUserChange();
    }
    NotifyPeerPriority(peerId, Member(message, "c2pData"), "__OnResponseUserJoinRoom");
  }
  RaiseEvent(1, 2, data);
}

void RoomClient::__OnResponseUserLeaveRoom(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_UserLeaveRoom " << common::MaskSecrets(data);
  json message;
  if (!common::ReadBoundedJson(data, &message) || !message.is_object()) {
    RTC_LOG(LS_ERROR) << "__OnResponseUserLeaveRoom malformed: not a JSON object";
  } else if (message.contains("peerId")) {
    const std::string peerId = StringMember(message, "peerId");
    if (!peerId.empty()) {
      const size_t before = roomPeers_.size();
      roomPeers_.erase(peerId);
      // The notification is sent only when the peer was actually in the set.
      if (roomPeers_.size() != before) NotifyRoomUserChange();
      char* end = nullptr;
      const unsigned long long number = strtoull(peerId.c_str(), &end, 10);
      // A numeric peer id that fits 32 bits gets priority and downgrade -1 at the factory. Other
      // ids are skipped silently here.
      if (*end == '\0' && number <= UINT32_MAX && factory_) {
        factory_->OnNotifyPeerPriority(static_cast<uint32_t>(number), -1, -1);
      }
    }
  }
  RaiseEvent(1, 3, data);
}

}  // namespace room
}  // namespace client
}  // namespace vexo
