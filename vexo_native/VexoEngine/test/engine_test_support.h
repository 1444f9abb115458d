// Test doubles for the engine core: fixed device facts, a recording
// configuration store and report services, a media platform whose views are
// plain objects, video tracks that record their sinks, a recording
// application handler and a recording room. The factory double and the
// complete context dependencies are in engine_factory_double.h.
//
//   engine_test::FixedDeviceFacts facts;
//   facts.values["getOsVersion"] = "13";
//   VexoEngine::VDeviceInfoImp info(&facts);
#ifndef VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_TEST_SUPPORT_H_
#define VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_TEST_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/video/video_frame.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/ref_counted_object.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoom.h"

namespace engine_test {

// Texts a test sets before the code under test reads them.
class FixedDeviceFacts : public VexoEngine::DeviceFacts {
 public:
  // Keyed by the Java getter name each override reads, e.g. values["getOsVersion"] for
  // OsVersion(). Nothing is locked, so set keys before the code under test reads them.
  std::map<std::string, std::string> values;
  std::string Get(const std::string& key) {
    auto it = values.find(key);
    // A key never set answers with the empty string, which is what every override returns for a
    // fact the test left out.
    return it == values.end() ? std::string() : it->second;
  }
  std::string DeviceType() override { return Get("getDeviceType"); }
  std::string SdkVersion() override { return Get("getSdkVersion"); }
  std::string UniqueDeviceId() override { return Get("getUniqueDeviceId"); }
  std::string DeviceMode() override { return Get("getDeviceMode"); }
  std::string OsType() override { return Get("getOsType"); }
  std::string OsVersion() override { return Get("getOsVersion"); }
  std::string SdkType() override { return Get("getSdkType"); }
  std::string CpuMaxFreq() override { return Get("getCpuMaxFreq"); }
  std::string CpuCoreCount() override { return Get("getCpuCoreCount"); }
  std::string CpuName() override { return Get("getCpuName"); }
  std::string TotalMemory() override { return Get("getTotalMemory"); }
  std::string DataDirectory() override { return Get("getDataDirectory"); }
};

// Records every call in order ("setBaseInfo sdkver=1.2", "init /d", ...).
class RecordingConfigStore : public VexoEngine::ConfigStore {
 public:
  // Both records the call, as "setBaseInfo key=value", and keeps the value so GetBaseInfo can read
  // it back; setting the same key twice overwrites the value but leaves two call lines.
  void SetBaseInfo(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("setBaseInfo " + key + "=" + value);
    base_info[key] = value;
  }
  // Reads are not recorded; an unknown key yields the empty string.
  std::string GetBaseInfo(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = base_info.find(key);
    return it == base_info.end() ? std::string() : it->second;
  }
  // Init and SetDispatchConfigDir only record, e.g. Init("/d") appends "init /d"; they change no
  // answer.
  void Init(const std::string& dir) override { Record("init " + dir); }
  void SetDispatchConfigDir(const std::string& dir) override { Record("setConfigDir " + dir); }
  // Answers come from `answers`, which the test fills; nothing the code under test calls writes to
  // it.
  std::string GetConfigString(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(key);
    return it == answers.end() ? std::string() : it->second;
  }
  int64_t GetConfigInt(const std::string& key, int64_t default_value) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(key);
    // The stored text is parsed with std::stoll: answers["k"] = "30" gives 30, a missing key gives
    // default_value, and a text with no leading number throws std::invalid_argument out of the
    // store.
    return it == answers.end() ? default_value : std::stoll(it->second);
  }
  // Takes the lock itself, so it must not be called while `mutex` is held; Init and
  // SetDispatchConfigDir call it without holding it.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // Returns a copy so the test can inspect the calls while other threads keep recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  // Public so a test can preload `answers` or `base_info`; touching the containers directly while
  // the code under test runs needs this lock.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, std::string> base_info;
  std::map<std::string, std::string> answers;
};

// Atomic counters, so the context's threads can increment them while the test reads them without a
// lock.
struct ReportCounts {
  std::atomic<int> event_report_starts{0};
  std::atomic<int> event_report_stops{0};
  std::atomic<int> dump_starts{0};
  std::atomic<int> event_callbacks_set{0};
};

class RecordingReportServices : public VexoEngine::ReportServices {
 public:
  explicit RecordingReportServices(std::shared_ptr<ReportCounts> counts) : counts_(std::move(counts)) {}
  void StartEventReport() override { ++counts_->event_report_starts; }
  void StopEventReport() override { ++counts_->event_report_stops; }
  void StartDumpFileManage() override { ++counts_->dump_starts; }
  // The callback is dropped, not stored, so no event ever reaches it; only the number of
  // SetEventCallback calls is kept.
  void SetEventCallback(std::function<void(const std::string&)>) override {
    ++counts_->event_callbacks_set;
  }

 private:
  // Shared with the test, so the counts outlive the services once the context that owns them is
  // destroyed.
  std::shared_ptr<ReportCounts> counts_;
};

// An audio device module that records what is pushed into it.
class RecordingAudioDeviceModule : public vrtc::AudioDeviceModule {
 public:
  // Keeps only each push's byte count, in order; the audio bytes are neither read nor copied.
  void PushExternalAudioData(const void*, size_t size_bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.push_back(size_bytes);
  }
  // A copy taken under the lock, so the test can read it while audio threads keep pushing.
  std::vector<size_t> pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> pushes_;
};

// A sink that counts frames.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  // Atomic because frames may arrive on a thread other than the test's.
  void OnFrame(const vrtc::VideoFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

// A view: the object a global reference stands for. Each render call brings
// a reference of its own (ViewRef), as the Java bridge does.
struct FakeView {
  // Reported into deleted_view_ids when a reference to this view is deleted.
  int id;
};
// The handle behind a JavaViewRef in tests: the platform casts the opaque ref to this type, so
// every ref handed to FakeMediaPlatform must be a FakeViewRef made with new, because DeleteViewRef
// deletes it.
struct FakeViewRef {
  // Not owned: several refs may point at one FakeView, which must outlive them all.
  FakeView* view;
};

struct MediaRecord {
  std::mutex mutex;
  // One entry per deleted reference, so deleting two refs to one view gives that view's id twice.
  std::vector<int> deleted_view_ids;  // views of the references deleted
  int sinks_made = 0;
  // When set, CreateRenderSink answers nullptr and sinks_made stays unchanged, to drive the path
  // where a view gets no sink.
  bool fail_sinks = false;
  int platform_adms_made = 0;
  int encoder_factories_made = 0;
  int decoder_factories_made = 0;
  // The module made last; each CreatePlatformAudioDeviceModule replaces it, so only the latest
  // module's pushes stay reachable here.
  rtc::scoped_refptr<RecordingAudioDeviceModule> platform_adm;
};

class FakeMediaPlatform : public VexoEngine::MediaPlatform {
 public:
  explicit FakeMediaPlatform(std::shared_ptr<MediaRecord> record) : record_(std::move(record)) {}
  void SetApplicationContext(void*) override {}
  // Counts the call and keeps the new module in the record, so the test can still inspect what was
  // pushed into it after the caller takes its reference.
  rtc::scoped_refptr<vrtc::AudioDeviceModule> CreatePlatformAudioDeviceModule() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->platform_adms_made;
    record_->platform_adm = new rtc::RefCountedObject<RecordingAudioDeviceModule>();
    return record_->platform_adm;
  }
  // Counts the call and always returns no factory; CreateVideoDecoderFactory does the same.
  std::unique_ptr<vrtc::VideoEncoderFactory> CreateVideoEncoderFactory(vexo::PlatformContext*) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->encoder_factories_made;
    return nullptr;
  }
  std::unique_ptr<vrtc::VideoDecoderFactory> CreateVideoDecoderFactory(vexo::PlatformContext*) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->decoder_factories_made;
    return nullptr;
  }
  bool IsSameView(VexoEngine::JavaViewRef a, VexoEngine::JavaViewRef b) override {
    // Compares the views the refs point to, not the ref pointers, so two refs to one FakeView
    // match.
    return static_cast<FakeViewRef*>(a)->view == static_cast<FakeViewRef*>(b)->view;
  }
  void DeleteViewRef(VexoEngine::JavaViewRef view) override {
    auto* ref = static_cast<FakeViewRef*>(view);
    std::lock_guard<std::mutex> lock(record_->mutex);
    // The view's id is read before `ref` is deleted; each ref may come here only once, since a
    // second call would delete it again.
    record_->deleted_view_ids.push_back(ref->view->id);
    delete ref;
  }
  std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> CreateRenderSink(
      VexoEngine::JavaViewRef) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    if (record_->fail_sinks) return nullptr;
    // Counted only when a sink is actually returned; the caller receives ownership of the
    // CountingSink.
    ++record_->sinks_made;
    return std::make_unique<CountingSink>();
  }

 private:
  std::shared_ptr<MediaRecord> record_;
};

// A video track (or, with kind "audio", a track of another kind) that keeps
// its sinks.
class RecordingVideoTrack : public vrtc::VideoTrackInterface {
 public:
  // kind is returned as given, so a track made with "audio" lets tests hand a non-video track to
  // code that checks kind().
  RecordingVideoTrack(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}
  std::string kind() const override { return kind_; }
  std::string id() const override { return id_; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a sink already present changes nothing and the wants are ignored, so sink_count
    // counts distinct sinks.
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  }
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes every entry equal to `sink`; an unknown sink is a no-op.
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }
  void set_track_status_observer(vrtc::VideoPauseStatusObserver*) override {}
  vrtc::VideoTrackSourceInterface* GetSource() const override { return nullptr; }
  size_t sink_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.size();
  }
  // Hands `frame` to every sink, as the track's source would.
  void Deliver(const vrtc::VideoFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held while each OnFrame runs, and std::mutex is not recursive, so a sink that
    // calls back into this track from OnFrame would deadlock.
    for (auto* sink : sinks_) sink->OnFrame(frame);
  }

 private:
  const std::string kind_;
  const std::string id_;
  std::mutex mutex_;
  // Borrowed pointers; the track never deletes them, so each sink must outlive its registration or
  // be removed first.
  std::vector<rtc::VideoSinkInterface<vrtc::VideoFrame>*> sinks_;
};

// Records each application callback as one text line.
class RecordingHandler : public VexoEngine::IRtcEngineEventHandler {
 public:
  using Conn = VexoEngine::RtcConnection;
  // Each event is one line "name[room/user](args)": a join with roomId "r1", userId "u1" and code
  // 0 reads "join[r1/u1](0)".
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Counts only application events; log messages go to logs() and are not counted.
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  VexoEngine::RtcStats last_stats_totals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }
  std::vector<VexoEngine::RtcLocalStats> last_local() {
    std::lock_guard<std::mutex> lock(mutex_);
    return local_;
  }
  std::vector<VexoEngine::RtcRemoteStats> last_remote() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_;
  }
  std::vector<std::string> last_remote_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_ids_;
  }

  void onJoinRoomSuccess(const Conn& c, int32_t e) override { Add("join", c, std::to_string(e)); }
  void onLeaveRoom(const Conn& c) override { Add("leave", c, ""); }
  void onUserJoined(const Conn& c, const char* u, const char* n, int32_t e) override {
    // Null texts are written as "null", so user "u2" with a null name and 0 gives "u2,null,0".
    Add("userJoined", c, S(u) + "," + S(n) + "," + std::to_string(e));
  }
  void onUserOffline(const Conn& c, const char* u) override { Add("userOffline", c, S(u)); }
  void onAudioStreamPublishStateChanged(const Conn& c, int32_t o, int32_t n, int32_t e) override {
    Add("audioPublish", c, Ints({o, n, e}));
  }
  void onVideoStreamPublishStateChanged(const Conn& c, int32_t s, int32_t o, int32_t n,
                                        int32_t e) override {
    Add("videoPublish", c, Ints({s, o, n, e}));
  }
  void onUserMuteAudio(const Conn& c, const char* u, bool m) override {
    Add("muteAudio", c, S(u) + "," + std::to_string(m));
  }
  void onUserMuteVideo(const Conn& c, const char* u, int32_t s, bool m) override {
    // The bool joins the list as 0 or 1, so stream 1 muted by user "u" reads "u,1,1".
    Add("muteVideo", c, S(u) + "," + Ints({s, m}));
  }
  void onAudioSubscribeStateChanged(const Conn& c, const char* u, int32_t o, int32_t n,
                                    int32_t e) override {
    Add("audioSubscribe", c, S(u) + "," + Ints({o, n, e}));
  }
  void onVideoSubscribeStateChanged(const Conn& c, const char* u, int32_t s, int32_t o, int32_t n,
                                    int32_t e) override {
    Add("videoSubscribe", c, S(u) + "," + Ints({s, o, n, e}));
  }
  void onAudioVolumeIndication(const Conn& c, const VexoEngine::AudioVolumeInfo*, int32_t,
                               int32_t) override {
    Add("volume", c, "");
  }
  void onVideoSizeChanged(const Conn& c, int32_t, const char*, int32_t, int32_t, int32_t) override {
    Add("videoSize", c, "");
  }
  void onKeyFrameRequested(const Conn& c, int32_t s, const char* t) override {
    Add("keyFrame", c, std::to_string(s) + "," + S(t));
  }
  void onTargetBitrateUpdated(const Conn& c, int32_t s, uint32_t k) override {
    Add("bitrate", c, std::to_string(s) + "," + std::to_string(k));
  }
  void onConnectOtherRoom(const Conn& c, const char* u, int32_t code, const char* m) override {
    Add("connectOther", c, S(u) + "," + std::to_string(code) + "," + S(m));
  }
  void onDisconnectOtherRoom(const Conn& c, const char* u, int32_t code, const char* m) override {
    Add("disconnectOther", c, S(u) + "," + std::to_string(code) + "," + S(m));
  }
  void onEventReportCallback(const char* i) override { Add("eventReport", Conn(), S(i)); }
  void onLogMessage(const char* m, int32_t s, const std::string& t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(S(m) + "|" + std::to_string(s) + "|" + t);
  }
  void onSEIMessageReceived(const Conn& c, const char* u, const char* m) override {
    Add("sei", c, S(u) + "," + S(m));
  }
  void onCustomRoomMessage(const Conn& c, const char* u, const char* n, const char* e,
                           const char* d) override {
    Add("customRoom", c, S(u) + "," + S(n) + "," + S(e) + "," + S(d));
  }
  void onCustomMessage(const Conn& c, const char* u, const char* n, const char* e,
                       const char* d) override {
    Add("custom", c, S(u) + "," + S(n) + "," + S(e) + "," + S(d));
  }
  void onFirstRemoteVideoFrameReceived(const Conn& c, const char* u, int32_t s, int32_t w,
                                       int32_t h, int32_t e) override {
    Add("firstFrame", c, S(u) + "," + Ints({s, w, h, e}));
  }
  void onError(const Conn& c, int32_t code, const char* m) override {
    Add("error", c, std::to_string(code) + "," + S(m));
  }
  void onWarning(const Conn& c, int32_t code, const char* m) override {
    Add("warning", c, std::to_string(code) + "," + S(m));
  }
  void onNetworkTypeChanged(const Conn& c, int32_t) override { Add("netType", c, ""); }
  void onConnectionLost(const Conn& c) override { Add("lost", c, ""); }
  void onConnectionStateChanged(const Conn& c, int32_t, int32_t) override { Add("state", c, ""); }
  void onRtcStats(const Conn& c, const VexoEngine::RtcStats& stats) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stats_ = stats;
      // The caller's local and remote arrays are copied into vectors, so the test can read them
      // after the callback returns without depending on the caller's storage.
      local_.assign(stats.localStats, stats.localStats + stats.localStatsCount);
      remote_.assign(stats.remoteStats, stats.remoteStats + stats.remoteStatsCount);
      remote_ids_.clear();
      for (int i = 0; i < stats.remoteStatsCount; ++i) remote_ids_.push_back(stats.remoteStats[i].userId);
      // The stored totals have their array pointers cleared so last_stats_totals never returns
      // pointers into the caller's arrays; use last_local and last_remote instead.
      stats_.localStats = nullptr;
      stats_.remoteStats = nullptr;
    }
    // Add takes mutex_ itself, so the block above must release it first; with one local and two
    // remote entries the event ends in "(1,2)".
    Add("stats", c, std::to_string(stats.localStatsCount) + "," + std::to_string(stats.remoteStatsCount));
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }

 private:
  // Used for every text, including the connection's room and user ids, so a null never reaches
  // std::string's constructor.
  static std::string S(const char* text) { return text ? text : "null"; }
  static std::string Ints(std::initializer_list<int64_t> values) {
    std::string out;
    // Comma-joins the values with none leading: {3, 0, 2} gives "3,0,2", and an empty list gives
    // "".
    for (int64_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
  }
  void Add(const std::string& name, const Conn& c, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(name + "[" + S(c.roomId) + "/" + S(c.userId) + "](" + args + ")");
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> logs_;
  VexoEngine::RtcStats stats_;
  std::vector<VexoEngine::RtcLocalStats> local_;
  std::vector<VexoEngine::RtcRemoteStats> remote_;
  std::vector<std::string> remote_ids_;
};

// A room that records its calls and reports under fixed ids.
class RecordingRoom : public VexoEngine::IRtcRoom {
 public:
  // Shared between the test and every room made with it, so the counts and calls outlive each room
  // and rooms_alive shows how many remain.
  struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> ticks{0};
    std::atomic<int> rooms_made{0};
    std::atomic<int> rooms_alive{0};
    std::atomic<bool> throw_on_tick{false};
    // Not owned; holds the last observer set, and nullptr after setObserver(nullptr).
    VexoEngine::IRtcRoomObserver* observer = nullptr;
  };
  explicit RecordingRoom(std::shared_ptr<Record> record) : record_(std::move(record)) {
    ++record_->rooms_made;
    ++record_->rooms_alive;
  }
  ~RecordingRoom() override { --record_->rooms_alive; }

  // Only setObserver, leaveRoom and reportEvent record into calls; the other methods return fixed
  // answers without recording.
  void Call(const std::string& name) {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->calls.push_back(name);
  }
  int32_t joinRoom(const VexoEngine::RoomJoinParams&) override { return 0; }
  void setObserver(VexoEngine::IRtcRoomObserver* observer) override {
    // Call takes record_->mutex itself, so it runs before the lock below rather than inside it.
    Call(observer ? "setObserver" : "setObserver(null)");
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->observer = observer;
  }
  int32_t leaveRoom() override {
    Call("leaveRoom");
    return 0;
  }
  int32_t setupRemoteVideo(const std::string&, const VexoEngine::VideoCanvas&) override { return 0; }
  int32_t setupLocalVideo(const VexoEngine::VideoCanvas&) override { return 0; }
  int32_t muteLocalAudioStream(bool) override { return 0; }
  int32_t muteLocalVideoStream(bool, int32_t) override { return 0; }
  int32_t muteRemoteAudioStream(const std::string&, bool) override { return 0; }
  int32_t muteRemoteVideoStream(const std::string&, int32_t, bool) override { return 0; }
  int32_t muteAllRemoteAudioStreams(bool) override { return 0; }
  int32_t muteAllRemoteVideoStreams(bool) override { return 0; }
  int32_t subscribeMillionAudio() override { return 0; }
  int32_t unSubscribeMillionAudio() override { return 0; }
  int32_t enableInEarMonitoring(bool) override { return 0; }
  std::string getRoomId() override { return "room1"; }
  std::string getUserId() override { return "user1"; }
  int32_t startPublishMixStream(const VexoEngine::MixStreamParams&) override { return 0; }
  int32_t stopPublishMixStream() override { return 0; }
  bool sendSEIMsg(const std::string&) override { return true; }
  int32_t sendCustomRoomMessage(const std::string&, const std::string&) override { return 0; }
  bool sendCustomMessage(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  int32_t setAudioCaptureVolume(int32_t, int32_t) override { return 0; }
  int32_t connectOtherRoom(const VexoEngine::OtherRoomLink&) override { return 0; }
  int32_t disconnectOtherRoom(const VexoEngine::OtherRoomLink&) override { return 0; }
  int32_t changeSubscribeVideoStream(const std::string&, int32_t, int32_t, int32_t) override {
    return 0;
  }
  void mixExternalAudioData(const VexoEngine::AudioFrame&) override {}
  void mixExternalAudioDataForType1(const VexoEngine::AudioFrame&) override {}
  int32_t setVideoEncoderConfiguration(const VexoEngine::VideoEncoderConfiguration&) override {
    return 0;
  }
  void onTimerTick() override {
    ++record_->ticks;
    // ticks is incremented before any throw, so a tick that throws still counts; the
    // std::runtime_error then propagates out of onTimerTick to its caller.
    if (record_->throw_on_tick) throw std::runtime_error("tick failed");
  }
  std::string getStreamIdByUserId(const std::string&) override { return ""; }
  int32_t startPreview(int32_t) override { return 0; }
  int32_t stopPreview(int32_t) override { return 0; }
  int32_t pushEncodedVideoFrame(const VexoEngine::EncodedVideoFrame&) override { return 0; }
  int32_t reportEvent(const std::string& type, int32_t code, std::vector<std::string>& fields) override {
    // Only the first field is recorded and the list is left unchanged: reportEvent("join", 3,
    // {"a","b"}) records "reportEvent join 3 a", and an empty list leaves a trailing space.
    Call("reportEvent " + type + " " + std::to_string(code) + " " +
         (fields.empty() ? std::string() : fields[0]));
    return 0;
  }

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace engine_test

#endif  // VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_TEST_SUPPORT_H_
