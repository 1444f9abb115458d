// What the tests of the local user, the remote users and the room's media
// operations share: a room context that records every request as one text
// line, test video sources and tracks, a provider of test capture sources,
// and observers that record their calls as text lines.
//
//   auto context = std::make_shared<RecordingRoomContext>();
//   VexoEngine::VexoLocalUserImp user(context, "r", "me");
//   user.muteLocalAudioStream(false);
//   EXPECT_EQ(context->calls(), std::vector<std::string>({"publishLocalAudio"}));
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_TEST_ROOM_MEDIA_TEST_SUPPORT_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_TEST_ROOM_MEDIA_TEST_SUPPORT_H_

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "rtc_base/ref_counted_object.h"
#include "vexo_native/VexoEngine/VRoom/IRtcLocalUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRemoteUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoom.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"
#include "vexo_native/VexoEngine/VRoom/RoomParams.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"

namespace room_media_test {

// Lines are appended under a lock: the threaded tests read them from
// another thread.
class Lines {
 public:
  // Appends under the lock so test threads can record while another thread reads.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Swaps the lines out, so each line is returned once and the buffer is left empty.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  // Copies without draining, so later Take calls still see these lines.
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so the const Get can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The formatting helpers for recorded lines: B gives "1" or "0", N gives a decimal number, and P
// gives only "ptr" or "null", so lines never depend on addresses.
inline std::string B(bool value) { return value ? "1" : "0"; }
inline std::string N(long long value) { return std::to_string(value); }
inline std::string P(const void* pointer) { return pointer ? "ptr" : "null"; }

// Always live, local and not a screencast. Observers and sinks are ignored, so it never delivers
// frames.
class TestVideoSource : public vrtc::VideoTrackSourceInterface {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>*, const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>*) override {}
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  bool GetStats(Stats*) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<vrtc::RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<vrtc::RecordableEncodedFrame>*) override {}
};

// Always enabled and live. set_enabled reports true but changes nothing, and GetSource returns
// null.
class TestVideoTrack : public vrtc::VideoTrackInterface {
 public:
  explicit TestVideoTrack(std::string id) : id_(std::move(id)) {}
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
  void set_track_status_observer(vrtc::VideoPauseStatusObserver*) override {}
  vrtc::VideoTrackSourceInterface* GetSource() const override { return nullptr; }

 private:
  const std::string id_;
};

// Records sink attachments in sinkChanges as "add" or "remove". Tests can check the attach and
// detach order.
class TestAudioTrack : public vrtc::AudioTrackInterface {
 public:
  explicit TestAudioTrack(std::string id) : id_(std::move(id)) {}
  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
  vrtc::AudioSourceInterface* GetSource() const override { return nullptr; }
  void AddSink(vrtc::AudioTrackSinkInterface*) override { sinkChanges.Add("add"); }
  void RemoveSink(vrtc::AudioTrackSinkInterface*) override { sinkChanges.Add("remove"); }
  Lines sinkChanges;

 private:
  const std::string id_;
};

// The capture manager's stand-in: test sources and recorded capture starts.
class TestSources : public VexoEngine::VideoSourceProvider {
 public:
  // Returns the same public members on every call. A test can replace either one, for example with
  // null.
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> cameraVideoSource() override { return camera; }
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screenVideoSource() override { return screen; }
  // True only after startCapture for that type. Nothing ever removes a type from running.
  bool isCaptureRunning(VexoEngine::VideoSourceType type) override { return running.count(type) > 0; }
  // Always succeeds and records the arguments in order. For example, type 0, level 3, 15 fps,
  // bitrate 1200 and reserved 0 give "startCapture 0 3 15 1200 0".
  int32_t startCapture(VexoEngine::VideoSourceType type, int32_t level, int32_t frameRate,
                       int32_t maxBitrate, int32_t reserved) override {
    running.insert(type);
    starts.Add("startCapture " + N(type) + " " + N(level) + " " + N(frameRate) + " " + N(maxBitrate) +
               " " + N(reserved));
    return 0;
  }
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> camera = rtc::make_ref_counted<TestVideoSource>();
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screen = rtc::make_ref_counted<TestVideoSource>();
  std::set<VexoEngine::VideoSourceType> running;
  Lines starts;
};

// Records every request; results come from `results` by operation name
// (0 when not given). Render calls record the track or source as "track",
// "source" or "null", the view and the JSON text.
class RecordingRoomContext : public VexoEngine::IRtcRoomContext {
 public:
  // Keyed by the first word of a line. For example, results["publishLocalAudio"] = -1 makes
  // publishLocalAudio return -1. The call is still recorded.
  std::map<std::string, int32_t> results;
  Lines lines;
  // calls() leaves the recorded lines in place, while take() drains them.
  std::vector<std::string> calls() const { return lines.Get(); }
  std::vector<std::string> take() { return lines.Take(); }

  // Returns null, so code under test gets no engine context from this fake.
  VexoEngine::IRtcContext* getContext() override { return nullptr; }
  int32_t joinRoom(const std::string& json) override { return Record("joinRoom " + json); }
  int32_t leaveRoom() override { return Record("leaveRoom"); }
  // Stores the observer without recording a line.
  void setObserver(VexoEngine::IRtcRoomContextObserver* observer) override { observer_ = observer; }
  // For example, index 0, source 0, level 3 and a user give "startPublishVideoStream 0 source=0
  // level=3 user=ptr".
  int32_t startPublishVideoStream(int32_t index, const VexoEngine::VideoEncoderConfiguration& config,
                                  VexoEngine::IRtcLocalUser* localUser) override {
    return Record("startPublishVideoStream " + N(index) + " source=" + N(config.sourceType) +
                  " level=" + N(config.resolutionLevel) + " user=" + P(localUser));
  }
  int32_t publishLocalAudio() override { return Record("publishLocalAudio"); }
  int32_t unPublishStream(const std::string& id) override { return Record("unPublishStream " + id); }
  int32_t subscribeStream(const std::string& id) override { return Record("subscribeStream " + id); }
  int32_t unSubscribeStream(const std::string& id) override { return Record("unSubscribeStream " + id); }
  int32_t subscribeStreamByInfo(const std::string& id, int32_t layer, int32_t model) override {
    return Record("subscribeStreamByInfo " + id + " " + N(layer) + " " + N(model));
  }
  // For example, a track, View(1) and "{}" give "renderVideoStream track view1 {}".
  int32_t renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track, VexoEngine::JavaViewRef view,
                            const std::string& json) override {
    return Record(std::string("renderVideoStream ") + (track ? "track" : "null") + " " + ViewName(view) + " " +
                  json);
  }
  int32_t renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source,
                            VexoEngine::JavaViewRef view, const std::string& json) override {
    return Record(std::string("renderVideoSource ") + (source ? "source" : "null") + " " + ViewName(view) +
                  " " + json);
  }
  int32_t startPublishMixStream(const std::string& json) override { return Record("startPublishMixStream " + json); }
  int32_t stopPublishMixStream() override { return Record("stopPublishMixStream"); }
  int32_t sendSEIMsg(const std::string& message, const std::string& id) override {
    // The message sends default to 1 rather than 0 when results has no entry.
    return Record("sendSEIMsg " + message + " " + id, 1);
  }
  int32_t sendCustomRoomMessage(const std::string& event, const std::string& data) override {
    return Record("sendCustomRoomMessage " + event + " " + data, 1);
  }
  int32_t sendCustomMessage(int32_t peer, const std::string& event, const std::string& data) override {
    return Record("sendCustomMessage " + N(peer) + " " + event + " " + data, 1);
  }
  int32_t pushEncodedVideoFrame(const std::string& id, const VexoEngine::EncodedVideoFrame& frame) override {
    // Records only the stream id and the frame's byte count, not the data.
    return Record("pushEncodedVideoFrame " + id + " " + N(static_cast<long long>(frame.dataSize)));
  }
  int32_t setAudioCaptureVolume(int32_t first, int32_t volume) override {
    return Record("setAudioCaptureVolume " + N(first) + " " + N(volume));
  }
  int32_t enableInEarMonitoring(bool enabled) override { return Record("enableInEarMonitoring " + B(enabled)); }
  int32_t connectOtherRoom(const std::string& json) override { return Record("connectOtherRoom " + json); }
  int32_t disconnectOtherRoom(const std::string& json) override { return Record("disconnectOtherRoom " + json); }
  int32_t subscribeMillionAudio() override { return Record("subscribeMillionAudio"); }
  int32_t unSubscribeMillionAudio() override { return Record("unSubscribeMillionAudio"); }
  // Records model before layer, the reverse of the subscribeStreamByInfo line. The result is not
  // returned.
  void changeSubscribeVideoStream(const std::string& id, int32_t model, int32_t layer) override {
    Record("changeSubscribeVideoStream " + id + " " + N(model) + " " + N(layer));
  }
  int32_t mixExternalAudioData(const VexoEngine::AudioFrame&) override { return Record("mixExternalAudioData"); }
  int32_t mixExternalAudioDataForType1(const VexoEngine::AudioFrame&) override {
    return Record("mixExternalAudioDataForType1");
  }
  int32_t setVideoEncoderConfiguration(const VexoEngine::VideoEncoderConfiguration& config,
                                       const std::string& id) override {
    return Record("setVideoEncoderConfiguration " + id + " level=" + N(config.resolutionLevel));
  }
  int32_t getSDKStats() override { return Record("getSDKStats"); }
  // Neither recorded nor forwarded.
  void onTimerTick() override {}
  void reportEvent(const std::string& name, int32_t code, const std::vector<std::string>& fields) override {
    // Records the number of fields, not their contents.
    Record("reportEvent " + name + " " + N(code) + " " + N(static_cast<long long>(fields.size())));
  }

  // Views are named by the test: view pointers into `viewNames`.
  static std::string ViewName(VexoEngine::JavaViewRef view) {
    // Names a view by the low byte of its address. View(n) is 0x1000 + n, so it gives "view<n>"
    // for n up to 255. Beyond that the names repeat, for example View(256) gives "view0".
    if (!view) return "noview";
    return "view" + std::to_string(reinterpret_cast<uintptr_t>(view) & 0xff);
  }

  // Public so a test can reach the observer that the code under test registered, and fire room
  // context callbacks through it.
  VexoEngine::IRtcRoomContextObserver* observer_ = nullptr;

 private:
  // The name is the text before the first space, or the whole line when there is no space. For
  // example, "unPublishStream a.1" looks up "unPublishStream".
  int32_t Record(const std::string& line, int32_t fallback = 0) {
    lines.Add(line);
    const std::string name = line.substr(0, line.find(' '));
    auto it = results.find(name);
    return it == results.end() ? fallback : it->second;
  }
};

// A fake Java view: distinct small pointers named "view<n>".
inline VexoEngine::JavaViewRef View(int n) { return reinterpret_cast<VexoEngine::JavaViewRef>(uintptr_t{0x1000} + n); }

// Keeps the elapsed time. For example, a move from 0 to 1 after 0 ms records "audio 0->1 0".
class RecordingLocalObserver : public VexoEngine::IRtcLocalUserObserver {
 public:
  void onVideoStreamPublishStateChanged(VexoEngine::VideoSourceType type, int32_t from, int32_t to,
                                        int32_t elapsed) override {
    lines.Add("video " + N(type) + " " + N(from) + "->" + N(to) + " " + N(elapsed));
  }
  void onScreenStreamPublishStateChanged(int32_t from, int32_t to, int32_t elapsed) override {
    lines.Add("screen " + N(from) + "->" + N(to) + " " + N(elapsed));
  }
  void onAudioStreamPublishStateChanged(int32_t from, int32_t to, int32_t elapsed) override {
    lines.Add("audio " + N(from) + "->" + N(to) + " " + N(elapsed));
  }
  Lines lines;
};

// Drops the elapsed time from subscribe changes. An audio frame is recorded by its shape, for
// example "audioFrame bob 480x2 48000 1920".
class RecordingRemoteObserver : public VexoEngine::IRtcRemoteUserObserver {
 public:
  void onVideoSubscribeStateChanged(const std::string& user, int32_t from, int32_t to, int32_t) override {
    lines.Add("videoSub " + user + " " + N(from) + "->" + N(to));
  }
  void onAudioSubscribeStateChanged(const std::string& user, int32_t from, int32_t to, int32_t) override {
    lines.Add("audioSub " + user + " " + N(from) + "->" + N(to));
  }
  void onUserMuteAudio(const std::string& user, bool muted) override { lines.Add("muteAudio " + user + " " + B(muted)); }
  void onUserMuteVideo(const std::string& user, bool muted) override { lines.Add("muteVideo " + user + " " + B(muted)); }
  void onRemoteAudioFrame(const std::string& user, const VexoEngine::AudioFrame& frame) override {
    lines.Add("audioFrame " + user + " " + N(frame.samples) + "x" + N(frame.channels) + " " + N(frame.sampleRate) +
              " " + N(frame.dataSize));
  }
  Lines lines;
};

// Ignores the room pointer and every elapsed value. Rejoin and reserved-user callbacks record
// nothing.
class RecordingRoomObserver : public VexoEngine::IRtcRoomObserver {
 public:
  using Room = VexoEngine::IRtcRoom;
  void onJoinRoomSuccess(Room*, int32_t) override { lines.Add("onJoinRoomSuccess"); }
  void onRejoinRoomSuccess(Room*, int32_t) override {}
  void onUserJoined(Room*, const std::string& user, const std::string& nick, int32_t e) override {
    lines.Add("onUserJoined " + user + " " + nick + " " + N(e));
  }
  void onUserOffline(Room*, const std::string& user) override { lines.Add("onUserOffline " + user); }
  void onUserReserved(Room*) override {}
  void onLeaveRoom(Room*) override { lines.Add("onLeaveRoom"); }
  void onSEIMessageReceived(Room*, const std::string& user, const std::string& message) override {
    lines.Add("onSEIMessageReceived " + user + " " + message);
  }
  void onCustomRoomMessage(Room*, const std::string& u, const std::string& n, const std::string& e,
                           const std::string& d) override {
    lines.Add("onCustomRoomMessage " + u + " " + n + " " + e + " " + d);
  }
  void onCustomMessage(Room*, const std::string& u, const std::string& n, const std::string& e,
                       const std::string& d) override {
    lines.Add("onCustomMessage " + u + " " + n + " " + e + " " + d);
  }
  void onAudioStreamPublishStateChanged(Room*, int32_t from, int32_t to, int32_t) override {
    lines.Add("audioPublish " + N(from) + "->" + N(to));
  }
  void onVideoStreamPublishStateChanged(Room*, VexoEngine::VideoSourceType type, int32_t from, int32_t to,
                                        int32_t) override {
    lines.Add("videoPublish " + N(type) + " " + N(from) + "->" + N(to));
  }
  void onConnectOtherRoom(Room*, const std::string& user, int32_t code, const std::string& m) override {
    lines.Add("onConnectOtherRoom " + user + " " + N(code) + " " + m);
  }
  void onDisconnectOtherRoom(Room*, const std::string& user, int32_t code, const std::string& m) override {
    lines.Add("onDisconnectOtherRoom " + user + " " + N(code) + " " + m);
  }
  void onError(Room*, int32_t code, const std::string& m) override { lines.Add("onError " + N(code) + " " + m); }
  void onWarning(Room*, int32_t code, const std::string& m) override { lines.Add("onWarning " + N(code) + " " + m); }
  void onVideoSubscribeStateChanged(Room*, const std::string& user, int32_t from, int32_t to, int32_t) override {
    lines.Add("videoSub " + user + " " + N(from) + "->" + N(to));
  }
  void onAudioSubscribeStateChanged(Room*, const std::string& user, int32_t from, int32_t to, int32_t) override {
    lines.Add("audioSub " + user + " " + N(from) + "->" + N(to));
  }
  void onUserMuteAudio(Room*, const std::string& user, bool muted) override {
    lines.Add("muteAudio " + user + " " + B(muted));
  }
  void onUserMuteVideo(Room*, const std::string& user, bool muted) override {
    lines.Add("muteVideo " + user + " " + B(muted));
  }
  void onSDKStatsReceived(Room*, const std::string& json) override { lines.Add("onSDKStatsReceived " + json); }
  void onRemoteAudioFrame(Room*, const std::string& user, const VexoEngine::AudioFrame&) override {
    // Records only the user, not the frame's shape.
    lines.Add("onRemoteAudioFrame " + user);
  }
  void onKeyFrameRequested(Room*, const std::string& id) override { lines.Add("onKeyFrameRequested " + id); }
  void onTargetBitrateUpdated(Room*, const std::string& id, uint32_t bps) override {
    lines.Add("onTargetBitrateUpdated " + id + " " + N(bps));
  }
  Lines lines;
};

}  // namespace room_media_test

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_TEST_ROOM_MEDIA_TEST_SUPPORT_H_
