// What the room client's tests share: a listener and an event sink that
// record, the "rtcEvent" hook, and a bench that builds room clients over a
// test configuration and the stand-in room services.
//
//   RoomClientBench bench({{"rtc_udp_signal", "1"}});
//   auto client = bench.MakeClient();
//   client->joinRoom(RoomClientBench::JoinRecord(7, 3, "u3"), bench.NewFactory());
//   ASSERT_TRUE(bench.listener(client).WaitForEvent(34));
#ifndef VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_TEST_SUPPORT_H_
#define VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/temp_dir.h"
#include "test/vexo_services/fake_room_service.h"
#include "test/vexo_services/fake_room_service_subscribe.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace vexo {
namespace client {
namespace room {
namespace room_test {

// The arguments of one onRoomEvent call, stored unchanged in events_ in the order the calls
// arrive.
struct RoomEvent {
  int32_t status;
  int32_t code;
  std::string text;
};

// Stores what the room client reports so that a test thread can read it later. Every recording
// callback and every reader takes mutex_, and every reader returns a copy, so a test may poll
// while the client's threads keep calling in. Callbacks with empty bodies only satisfy the
// interface and record nothing; a derived listener can override them to keep tracks, consumers or
// removals.
class RecordingListener : public RoomClient::Listener {
 public:
  // Answers every caller with the same fixed address string, so code asking for the local address
  // always sees one constant value.
  std::string getSelectedLocalAddress() override { return "10.0.0.9"; }
  // Each call appends one whole vector, so scores() keeps call boundaries: two calls with 3 and 0
  // entries give two elements, the second empty.
  void onNetworkScores(const std::vector<NetworkScoreInfo>& scores) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scores_.push_back(scores);
  }
  void onNetworkQuality(const std::string& json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    quality_.push_back(json);
  }
  // Only counts calls; weak() reads the count.
  void onNetworkWeak() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++weak_;
  }
  void onRoomEvent(int32_t status, int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({status, code, text});
  }
  void onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>, const std::string&, const std::string&,
                     bool) override {}
  void onDataConsumer(const std::string&, const std::string&) override {}
  // "<streamId>|<label>|<bytes>" per message.
  void onDataMessage(const std::string& streamId, const std::string& label, const uint8_t* data, size_t size,
                     bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The string is built from pointer and size, so zero bytes inside the message survive. The
    // binary flag is not kept, so a text and a binary message with equal bytes record alike.
    data_messages_.push_back(streamId + "|" + label + "|" + std::string(reinterpret_cast<const char*>(data), size));
  }
  void onLocalStreamUnpublished(const std::string&, const std::string&) override {}
  void onRemoteStreamRemoved(const std::string&, const std::string&, const std::string&) override {}
  void onRemoteDataStreamRemoved(const std::string&, const std::string&) override {}
  void onNetworkAdapterChange(const rtc::AdapterInfo& adapter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    adapters_.push_back(adapter);
  }
  void onKeyFrameRequested(const std::string&) override {}
  void onTargetBitrateUpdated(const std::string&, uint32_t) override {}
  void onMediaNetworkChange(bool available) override {
    std::lock_guard<std::mutex> lock(mutex_);
    media_changes_.push_back(available);
  }
  void onSEIMessage(const std::string&, const std::string&) override {}
  // Only counts calls; h265_downgrades() reads the count.
  void onH265Downgrade() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++h265_downgrades_;
  }

  std::vector<RoomEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Filters one snapshot from Events(), so the lock is taken once. Events with codes 34, 12, 34
  // give EventsOf(34) two entries, in arrival order.
  std::vector<RoomEvent> EventsOf(int32_t code) const {
    std::vector<RoomEvent> found;
    for (const RoomEvent& e : Events()) {
      if (e.code == code) found.push_back(e);
    }
    return found;
  }
  // The default bound only stops a hang: a join over HTTPS and DTLS under a
  // sanitizer on a loaded machine takes well over ten seconds.
  bool WaitForEvent(int32_t code, size_t count = 1, int timeout_ms = ::test::kLongWaitMs) const {
    // Polls until at least `count` events of the code have arrived; events from before the call
    // count too, so waiting for a second occurrence needs count 2. Returns false when the time-out
    // passes first.
    return ::test::WaitUntil([&] { return EventsOf(code).size() >= count; }, timeout_ms);
  }
  int h265_downgrades() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return h265_downgrades_;
  }
  std::vector<std::string> quality() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quality_;
  }
  std::vector<std::vector<NetworkScoreInfo>> scores() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scores_;
  }
  int weak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return weak_;
  }
  std::vector<rtc::AdapterInfo> adapters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapters_;
  }
  std::vector<bool> media_changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return media_changes_;
  }
  std::vector<std::string> data_messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_messages_;
  }

 private:
  // Mutable so the const readers can lock it; it guards every recorded field below.
  mutable std::mutex mutex_;
  std::vector<RoomEvent> events_;
  std::vector<std::string> quality_;
  std::vector<std::vector<NetworkScoreInfo>> scores_;
  std::vector<rtc::AdapterInfo> adapters_;
  std::vector<bool> media_changes_;
  std::vector<std::string> data_messages_;
  int weak_ = 0;
  int h265_downgrades_ = 0;
};

// One reportWithRoomInfo call; the int32_t argument is not kept.
struct ReportRecord {
  std::string type;
  report::EventReport::RoomInfo info;
  std::vector<std::string> fields;
};

// Records reports and network updates under its own mutex. The time-send-server calls do nothing,
// and the log file size is the constant 4096 for any call.
class RecordingEventSink : public RoomEventSink {
 public:
  void reportWithRoomInfo(const std::string& type, int32_t, const report::EventReport::RoomInfo& info,
                          const std::vector<std::string>& fields) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({type, info, fields});
  }
  void startTimeSendServer() override {}
  void stopTimeSendServer() override {}
  int64_t getLocalLogFileSize() override { return 4096; }
  void updateNetworkInfo(int32_t avgRttMs, float lossRatePercent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    network_.emplace_back(avgRttMs, lossRatePercent);
  }
  // Matches the type exactly and returns copies in the order the reports arrived.
  std::vector<ReportRecord> Reports(const std::string& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ReportRecord> found;
    for (const ReportRecord& r : reports_) {
      if (r.type == type) found.push_back(r);
    }
    return found;
  }
  std::vector<std::pair<int32_t, float>> network() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return network_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReportRecord> reports_;
  std::vector<std::pair<int32_t, float>> network_;
};

// Records the "rtcEvent" rows raised through the process-wide event hook.
class RtcEventRecorder {
 public:
  // Installs a process-wide hook that captures this, so the recorder must outlive every call
  // through the hook; the destructor sets it back to null. Only rows of type "rtcEvent" with at
  // least one field are kept, and of those only the first field.
  RtcEventRecorder() {
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == "rtcEvent" && !fields.empty()) codes_.push_back(fields[0]);
    });
  }
  ~RtcEventRecorder() { SetRtcEventHook(nullptr); }
  // Counts exact matches: recorded codes "a", "b", "a" give Count("a") == 2 and Count("c") == 0.
  size_t Count(const std::string& code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& c : codes_) n += c == code ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> codes_;
};

// A copy of the client's identity record, taken on "RoomClientThread" where
// the connect answer writes it.
inline RoomUserInfo UserInfoOf(const std::shared_ptr<RoomClient>& client) {
  // The copy is taken inside RunOnRoomThreadForTesting, so it is complete when the call returns.
  RoomUserInfo info;
  client->RunOnRoomThreadForTesting([&] { info = client->userInfo(); });
  return info;
}

// One room client per MakeClient, all over one configuration and one
// stand-in of the room services.
class RoomClientBench {
 public:
  using Settings = std::initializer_list<std::pair<const std::string, std::string>>;
  // Turns the initializer list into a std::map, where the first of two equal keys wins: {{"k",
  // "1"}, {"k", "2"}} installs "1".
  explicit RoomClientBench(Settings settings = {}, bool https = false, const std::string& devCap = "")
      : RoomClientBench(std::map<std::string, std::string>(settings), https, devCap) {}
  // `realMedia`: the service's media transports are real peer connections
  // (clients join with service().media_relay()->WrapClientFactory(...)).
  RoomClientBench(const std::map<std::string, std::string>& settings, bool https, const std::string& devCap,
                  bool realMedia = false)
      : service_(vexo_test::FakeRoomService::Options{https, realMedia}) {
    // The thread starts before any factory is made; NewFactory and NewMasFactory hand it to every
    // connection the bench builds.
    signaling_ = rtc::Thread::Create();
    signaling_->SetName("signaling_thread", nullptr);
    signaling_->Start();
    // Clears the process-wide config value hook before the configuration below is built.
    SetConfigValueHook(nullptr);
    global_ = VexoGlobalConfig::CreateForTesting();
    config_ = config_manager::SDKConfigManager::CreateForTesting();
    // A capability file is written and read only when devCap is non-empty. The capability delay
    // check is replaced by one answering false for every value before init reads the directory.
    if (!devCap.empty()) {
      dir_.WriteFile("dev_cap.json", devCap);
      config_->setCapabilityDelayForTesting([](int64_t) { return false; });
      config_->init(dir_.path());
    }
    // Each setting becomes a string member of "default": {"rtc_udp_signal", "1"} installs
    // {"configVer": "cv9", "default": {"rtc_udp_signal": "1"}}. Values stay strings, so a flag
    // read as "true" must be given as "true".
    nlohmann::json defaults = nlohmann::json::object();
    for (const auto& kv : settings) defaults[kv.first] = kv.second;
    config_->installConfigDocument({{"configVer", "cv9"}, {"default", defaults}});
    config_->loadConfig();
    // Tests can check started() before relying on the service.
    started_ = service_.Start();
  }
  // The signaling thread is stopped in the body, so it is joined before any member is destroyed.
  ~RoomClientBench() { signaling_->Stop(); }

  bool started() const { return started_; }
  vexo_test::FakeRoomService& service() { return service_; }
  VexoGlobalConfig* global() { return global_.get(); }
  config_manager::SDKConfigManager* config() { return config_.get(); }
  RecordingEventSink& events() { return events_; }
  std::vector<std::pair<std::string, std::string>> uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
  }

  // Every environment points at this bench's config, global and event sink, so the bench must
  // outlive each client built from it. The loss uploads are recorded into uploads_ under mutex_
  // instead of being sent.
  RoomClient::Environment Environment() {
    RoomClient::Environment environment;
    environment.config = config_.get();
    environment.global = global_.get();
    environment.events = &events_;
    environment.signal = service_.SignalEnvironment(config_.get(), global_.get());
    environment.http_host = [] { return std::string("vexo.test"); };
    environment.register_rtp_loss_callback = false;
    environment.upload_rtp_loss = [this](const std::string& name, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      uploads_.emplace_back(name, text);
    };
    return environment;
  }

  // `adjust` runs after the defaults are filled in and may change any field. The recording
  // listener is owned by listeners_ and mapped by raw client pointer; a later setListener on the
  // client replaces it there, but listener(client) still returns the recording one.
  std::shared_ptr<RoomClient> MakeClient(std::function<void(RoomClient::Environment*)> adjust = nullptr) {
    RoomClient::Environment environment = Environment();
    if (adjust) adjust(&environment);
    auto client = std::make_shared<RoomClient>(environment);
    listeners_.push_back(std::make_unique<RecordingListener>());
    client->setListener(listeners_.back().get());
    listenerOf_[client.get()] = listeners_.back().get();
    return client;
  }
  // Looks up, by raw pointer, the listener MakeClient installed for this client.
  RecordingListener& listener(const std::shared_ptr<RoomClient>& client) { return *listenerOf_[client.get()]; }

  // Returns once every task posted to the connections' signaling thread so
  // far has run.
  void FlushSignalingThread() { signaling_->Invoke<void>(RTC_FROM_HERE, [] {}); }

  // Both factories run their connections on the bench's one signaling thread.
  rtc::scoped_refptr<vexo_test::RecordingPeerConnectionFactory> NewFactory() {
    return vexo_test::RecordingPeerConnectionFactory::Create(signaling_.get());
  }
  rtc::scoped_refptr<vexo_test::MasRecordingPeerConnectionFactory> NewMasFactory() {
    return vexo_test::MasRecordingPeerConnectionFactory::Create(signaling_.get());
  }

  // Members of authExtra overwrite or add to the auth object: {"roomTemplate": 1} adds a member,
  // {"peerId": 9} replaces the peer id. The record is returned as compact JSON text.
  static std::string JoinRecord(int roomId, int peerId, const std::string& userId,
                                const nlohmann::json& authExtra = nlohmann::json::object()) {
    nlohmann::json auth = {{"appId", "app1"}, {"token", "secret-token"}, {"roomId", roomId},
                           {"peerId", peerId}, {"userId", userId},       {"nickName", "n" + userId}};
    for (auto it = authExtra.begin(); it != authExtra.end(); ++it) auth[it.key()] = it.value();
    return nlohmann::json{{"authInfo", auth},
                          {"deviceInfo", {{"deviceType", "d"}, {"osVersion", "os13"}, {"deviceId", "dev1"}}},
                          {"appData", {{"a", 1}}}}
        .dump();
  }

  // A selected path good enough for the signal manager's verdict 1.
  static std::vector<rtc::NetWorkInfo> GoodSample() {
    // One entry with selected set, so a search for the selected path stops at it.
    rtc::NetWorkInfo sample;
    sample.adapter_type = 1;
    sample.local_ip = "10.0.0.2";
    sample.rtt = 40;
    sample.loss = 0;
    sample.selected = true;
    return {sample};
  }

 private:
  ::test::TempDir dir_;
  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<config_manager::SDKConfigManager> config_;
  vexo_test::FakeRoomService service_;
  bool started_ = false;
  RecordingEventSink events_;
  std::vector<std::unique_ptr<RecordingListener>> listeners_;
  // Entries are never removed; they stay valid because listeners_ owns the listeners for the
  // bench's lifetime.
  std::map<RoomClient*, RecordingListener*> listenerOf_;
  // Guards uploads_ only; the recorders have their own mutexes.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> uploads_;
};

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_TEST_SUPPORT_H_
