// Doubles of the room's neighbours for tests of the room and the room context:
// a room context, local and remote users and a room observer that write every
// call as one line into a shared journal (so tests can check the order across
// objects), a room-client port that records the requests, and a context with
// fixed device facts and a context wrapper over the peer-connection test
// double.
//
//   test::RoomJournal journal;
//   auto roomContext = std::make_shared<test::RecordingRoomContext>(&journal);
//   VexoEngine::VexoRoomImp room(nullptr, roomContext, test::RecordingUserMakers(&journal),
//                                clock.AsFunction());
//   room.joinRoom(params);
//   EXPECT_THAT(journal.lines(), Contains("context.joinRoom"));
#ifndef VEXO_NATIVE_VEXOENGINE_TEST_ROOM_TEST_DOUBLES_H_
#define VEXO_NATIVE_VEXOENGINE_TEST_ROOM_TEST_DOUBLES_H_

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/rtp_parameters.h"
#include "rtc_base/thread.h"
#include "test/pc/fake_peer_connection.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/internal/room_client_port.h"
#include "vexo_native/VexoEngine/VRoom/IRtcLocalUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRemoteUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoom.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"
#include "vexo_native/VexoEngine/VRoom/RoomParams.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

namespace test {

// Lines from any thread, in the order they were written.
class RoomJournal {
 public:
  // Locked so that lines written from several threads keep one total order. The string is moved
  // in.
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, so the test can inspect it while other threads keep adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Matches whole lines only: "remote.delete u1" does not count "remote.delete u10".
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Index of the first line equal to `line`, or -1.
  int indexOf(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The position is the iterator's distance from the start. Comparing two results gives the
    // order of two events, e.g. indexOf("local.reset") < indexOf("port.leaveRoom"). Check both for
    // -1 first, because a missing line would compare as earliest.
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
  }
  // Lets a test drop the lines written during setup before the step it checks.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A monotonic clock the test moves.
class ManualClock {
 public:
  int64_t now() const { return nanos_.load(); }
  // Atomic, so the test may advance the clock while the code under test reads it on another
  // thread.
  void advanceNs(int64_t ns) { nanos_ += ns; }
  // The lambda captures this, so the clock must outlive whatever holds the returned function, e.g.
  // the room given it.
  std::function<int64_t()> AsFunction() {
    return [this] { return now(); };
  }

 private:
  // Starts at 1'000'000'000 ns and moves only through advanceNs. advanceNs(500'000'000) makes
  // now() return 1'500'000'000.
  std::atomic<int64_t> nanos_{1'000'000'000};
};

// A room context whose join and leave results the test scripts through joinResult and leaveResult.
// Only joinRoom, leaveRoom, stopPublishMixStream, getSDKStats and onTimerTick are journaled; every
// other request returns 0 silently.
class RecordingRoomContext : public VexoEngine::IRtcRoomContext {
 public:
  explicit RecordingRoomContext(RoomJournal* journal) : journal_(journal) {}
  int32_t joinResult = 0;
  int32_t leaveResult = 0;
  std::string lastJoinJson;
  // Whatever the room registers through setObserver. Nothing here calls it; a test can call it
  // directly to play context events into the room.
  VexoEngine::IRtcRoomContextObserver* observer = nullptr;

  // Code under test gets a null engine context from this double.
  VexoEngine::IRtcContext* getContext() override { return nullptr; }
  // Keeps the body before journaling, so a test can parse the last join request after the call.
  int32_t joinRoom(const std::string& joinJson) override {
    lastJoinJson = joinJson;
    journal_->add("context.joinRoom");
    return joinResult;
  }
  int32_t leaveRoom() override {
    journal_->add("context.leaveRoom");
    return leaveResult;
  }
  void setObserver(VexoEngine::IRtcRoomContextObserver* o) override { observer = o; }
  int32_t startPublishVideoStream(int32_t, const VexoEngine::VideoEncoderConfiguration&,
                                  VexoEngine::IRtcLocalUser*) override {
    return 0;
  }
  int32_t publishLocalAudio() override { return 0; }
  int32_t unPublishStream(const std::string&) override { return 0; }
  int32_t subscribeStream(const std::string&) override { return 0; }
  int32_t unSubscribeStream(const std::string&) override { return 0; }
  int32_t subscribeStreamByInfo(const std::string&, int32_t, int32_t) override { return 0; }
  int32_t renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface>,
                            VexoEngine::JavaViewRef, const std::string&) override {
    return 0;
  }
  int32_t renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface>,
                            VexoEngine::JavaViewRef, const std::string&) override {
    return 0;
  }
  int32_t startPublishMixStream(const std::string&) override { return 0; }
  int32_t stopPublishMixStream() override {
    journal_->add("context.stopPublishMixStream");
    return 0;
  }
  int32_t sendSEIMsg(const std::string&, const std::string&) override { return 0; }
  int32_t sendCustomRoomMessage(const std::string&, const std::string&) override { return 0; }
  int32_t sendCustomMessage(int32_t, const std::string&, const std::string&) override {
    return 0;
  }
  int32_t pushEncodedVideoFrame(const std::string&, const VexoEngine::EncodedVideoFrame&) override {
    return 0;
  }
  int32_t setAudioCaptureVolume(int32_t, int32_t) override { return 0; }
  int32_t enableInEarMonitoring(bool) override { return 0; }
  int32_t connectOtherRoom(const std::string&) override { return 0; }
  int32_t disconnectOtherRoom(const std::string&) override { return 0; }
  int32_t subscribeMillionAudio() override { return 0; }
  int32_t unSubscribeMillionAudio() override { return 0; }
  void changeSubscribeVideoStream(const std::string&, int32_t, int32_t) override {}
  int32_t mixExternalAudioData(const VexoEngine::AudioFrame&) override { return 0; }
  int32_t mixExternalAudioDataForType1(const VexoEngine::AudioFrame&) override { return 0; }
  int32_t setVideoEncoderConfiguration(const VexoEngine::VideoEncoderConfiguration&,
                                       const std::string&) override {
    return 0;
  }
  int32_t getSDKStats() override {
    journal_->add("context.getSDKStats");
    return 0;
  }
  void onTimerTick() override { journal_->add("context.onTimerTick"); }
  void reportEvent(const std::string&, int32_t, const std::vector<std::string>&) override {}

 private:
  RoomJournal* journal_;
};

// A local user that journals only timer ticks, video-track changes, reset and the peer id. Every
// other call returns 0, and every stream id is empty.
class RecordingLocalUser : public VexoEngine::IRtcLocalUser {
 public:
  explicit RecordingLocalUser(RoomJournal* journal) : journal_(journal) {}
  void setObserver(VexoEngine::IRtcLocalUserObserver*) override {}
  int32_t setupLocalVideo(const VexoEngine::VideoCanvas&) override { return 0; }
  int32_t muteLocalVideoStream(bool, VexoEngine::VideoSourceType) override { return 0; }
  int32_t muteLocalScreenStream(bool, VexoEngine::VideoSourceType) override { return 0; }
  int32_t muteLocalAudioStream(bool) override { return 0; }
  int32_t setVideoEncoderConfiguration(const VexoEngine::VideoEncoderConfiguration&) override {
    return 0;
  }
  int32_t setScreenEncoderConfiguration(const VexoEngine::VideoEncoderConfiguration&) override {
    return 0;
  }
  void onPublishStreamSuccess(const nlohmann::json&) override {}
  void onTimerTick() override { journal_->add("local.onTimerTick"); }
  void setVideoTrack(vrtc::VideoTrackInterface* track) override {
    // Writes the track's id, or "null" when the room clears the track, so both setting and
    // clearing show in the journal.
    journal_->add(std::string("local.setVideoTrack ") + (track ? track->id() : "null"));
  }
  int32_t startPreview(VexoEngine::VideoSourceType) override { return 0; }
  int32_t stopPreview(VexoEngine::VideoSourceType) override { return 0; }
  int32_t pushEncodedVideoFrame(const VexoEngine::EncodedVideoFrame&) override { return 0; }
  void reset() override { journal_->add("local.reset"); }
  void setPeerId(const std::string& peerId) override { journal_->add("local.setPeerId " + peerId); }
  std::string getCameraStreamId() override { return ""; }
  std::string getScreenStreamId() override { return ""; }
  std::string getAudioStreamId() override { return ""; }

 private:
  RoomJournal* journal_;
};

// A remote user whose constructor and destructor journal creation and deletion by userId. Tests
// can see exactly when the room makes and destroys each remote user.
class RecordingRemoteUser : public VexoEngine::IRtcRemoteUser {
 public:
  RecordingRemoteUser(RoomJournal* journal, std::string userId, std::string peerId)
      : journal_(journal), userId_(std::move(userId)), peerId_(std::move(peerId)) {
    journal_->add("remote.new " + userId_ + " " + peerId_);
  }
  ~RecordingRemoteUser() override { journal_->add("remote.delete " + userId_); }
  void setObserver(VexoEngine::IRtcRemoteUserObserver*) override {}
  int32_t setupRemoteVideo(const VexoEngine::VideoCanvas&) override { return 0; }
  int32_t muteRemoteAudioStream(bool) override { return 0; }
  int32_t muteRemoteVideoStream(bool) override { return 0; }
  void onPublishStreamSuccess(const nlohmann::json&) override {}
  void onTimerTick() override { journal_->add("remote.onTimerTick " + userId_); }
  void setAudioFrameCallback(VexoEngine::RemoteAudioFrameCallback) override {}
  std::string getPeerId() override { return peerId_; }
  // Journals, then stores. The getters return the last id set, empty until one is set.
  void setVideoStreamId(const std::string& id) override {
    journal_->add("remote.setVideoStreamId " + userId_ + " " + id);
    video_ = id;
  }
  void setAudioStreamId(const std::string& id) override {
    journal_->add("remote.setAudioStreamId " + userId_ + " " + id);
    audio_ = id;
  }
  std::string getVideoStreamId() override { return video_; }
  std::string getAudioStreamId() override { return audio_; }

 private:
  RoomJournal* journal_;
  std::string userId_;
  std::string peerId_;
  std::string video_;
  std::string audio_;
};

// Both makers ignore the context and the first string argument, and make a new object on each
// call, owned by the returned unique_ptr. The journal is captured as a raw pointer, so it must
// outlive every user made.
inline VexoEngine::RoomUserMakers RecordingUserMakers(RoomJournal* journal) {
  VexoEngine::RoomUserMakers makers;
  makers.localUser = [journal](std::shared_ptr<VexoEngine::IRtcRoomContext>, const std::string&,
                               const std::string&) {
    return std::unique_ptr<VexoEngine::IRtcLocalUser>(new RecordingLocalUser(journal));
  };
  makers.remoteUser = [journal](std::shared_ptr<VexoEngine::IRtcRoomContext>, const std::string&,
                                const std::string& userId, const std::string& peerId) {
    return std::unique_ptr<VexoEngine::IRtcRemoteUser>(
        new RecordingRemoteUser(journal, userId, peerId));
  };
  return makers;
}

// Journals the observer calls of the room, with the room's ids at the time.
class RecordingRoomObserver : public VexoEngine::IRtcRoomObserver {
 public:
  explicit RecordingRoomObserver(RoomJournal* journal) : journal_(journal) {}
  // Reads the room id from the room at callback time, so the room must be non-null here and in
  // onLeaveRoom.
  void onJoinRoomSuccess(VexoEngine::IRtcRoom* room, int32_t elapsed) override {
    journal_->add("observer.onJoinRoomSuccess " + room->getRoomId() + " " +
                  std::to_string(elapsed));
  }
  void onRejoinRoomSuccess(VexoEngine::IRtcRoom*, int32_t) override {}
  void onUserJoined(VexoEngine::IRtcRoom*, const std::string& userId,
                    const std::string& nickName, int32_t) override {
    journal_->add("observer.onUserJoined " + userId + " " + nickName);
  }
  void onUserOffline(VexoEngine::IRtcRoom*, const std::string& userId) override {
    journal_->add("observer.onUserOffline " + userId);
  }
  void onUserReserved(VexoEngine::IRtcRoom*) override {}
  void onLeaveRoom(VexoEngine::IRtcRoom* room) override {
    journal_->add("observer.onLeaveRoom " + room->getRoomId() + " " + room->getUserId());
  }
  void onSEIMessageReceived(VexoEngine::IRtcRoom*, const std::string&, const std::string&) override {}
  void onCustomRoomMessage(VexoEngine::IRtcRoom*, const std::string& sender,
                           const std::string& nickName, const std::string& eventName,
                           const std::string& data) override {
    // Fields are joined with '|', so empty fields keep their positions, e.g.
    // "observer.onCustomRoomMessage a||ev|".
    journal_->add("observer.onCustomRoomMessage " + sender + "|" + nickName + "|" + eventName +
                  "|" + data);
  }
  void onCustomMessage(VexoEngine::IRtcRoom*, const std::string& sender,
                       const std::string& nickName, const std::string& eventName,
                       const std::string& data) override {
    journal_->add("observer.onCustomMessage " + sender + "|" + nickName + "|" + eventName + "|" +
                  data);
  }
  void onAudioStreamPublishStateChanged(VexoEngine::IRtcRoom*, int32_t, int32_t, int32_t) override {}
  void onVideoStreamPublishStateChanged(VexoEngine::IRtcRoom*, VexoEngine::VideoSourceType,
                                        int32_t, int32_t, int32_t) override {}
  void onConnectOtherRoom(VexoEngine::IRtcRoom*, const std::string&, int32_t,
                          const std::string&) override {}
  void onDisconnectOtherRoom(VexoEngine::IRtcRoom*, const std::string&, int32_t,
                             const std::string&) override {}
  void onError(VexoEngine::IRtcRoom*, int32_t code, const std::string& message) override {
    // The code and the message are separated by one space; an empty message leaves a trailing
    // space.
    journal_->add("observer.onError " + std::to_string(code) + " " + message);
  }
  void onWarning(VexoEngine::IRtcRoom*, int32_t code, const std::string& message) override {
    journal_->add("observer.onWarning " + std::to_string(code) + " " + message);
  }
  void onVideoSubscribeStateChanged(VexoEngine::IRtcRoom*, const std::string&, int32_t, int32_t,
                                    int32_t) override {}
  void onAudioSubscribeStateChanged(VexoEngine::IRtcRoom*, const std::string&, int32_t, int32_t,
                                    int32_t) override {}
  void onUserMuteAudio(VexoEngine::IRtcRoom*, const std::string&, bool) override {}
  void onUserMuteVideo(VexoEngine::IRtcRoom*, const std::string&, bool) override {}
  void onSDKStatsReceived(VexoEngine::IRtcRoom*, const std::string& json) override {
    journal_->add("observer.onSDKStatsReceived " + json);
  }
  void onRemoteAudioFrame(VexoEngine::IRtcRoom*, const std::string&,
                          const VexoEngine::AudioFrame&) override {}
  void onKeyFrameRequested(VexoEngine::IRtcRoom*, const std::string& streamId) override {
    journal_->add("observer.onKeyFrameRequested " + streamId);
  }
  void onTargetBitrateUpdated(VexoEngine::IRtcRoom*, const std::string& streamId,
                              uint32_t bitrate) override {
    journal_->add("observer.onTargetBitrateUpdated " + streamId + " " + std::to_string(bitrate));
  }

 private:
  RoomJournal* journal_;
};

// The requests as the room client would get them, one line each.
class RecordingRoomClientPort : public VexoEngine::internal::RoomClientPort {
 public:
  // One entry per publishStream call. hasEncodings tells a null encodings pointer apart from an
  // empty vector.
  struct Publish {
    std::string trackKind;
    std::string trackId;
    bool hasEncodings = false;
    std::vector<vrtc::RtpEncodingParameters> encodings;
    std::string appData;
  };

  explicit RecordingRoomClientPort(RoomJournal* journal) : journal_(journal) {}
  // Set by setListener and null until then. Tests call listener->onRoomEvent to play service
  // events into the room context.
  Listener* listener = nullptr;
  std::vector<Publish> publishes;
  // One entry per setVideoEncodeParams call. A null pointer is stored as an empty vector, so,
  // unlike Publish, null and empty look the same here.
  std::vector<std::vector<vrtc::RtpEncodingParameters>> encodeParams;
  // Answer of getRTCSDKStats, given at once on the caller's thread.
  std::string statsAnswer = "{\"send\":[]}";

  void setListener(Listener* l) override { listener = l; }
  void joinRoom(const std::string& joinJson,
                rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory) override {
    // Only whether a factory was passed is journaled, not which one.
    journal_->add(std::string("port.joinRoom factory=") + (factory ? "yes" : "no") + " " +
                  joinJson);
  }
  void leaveRoom() override { journal_->add("port.leaveRoom"); }
  // A null track gives an empty kind and id. The encodings are copied, so later changes by the
  // caller do not show in publishes.
  void publishStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                     const std::vector<vrtc::RtpEncodingParameters>* encodings,
                     const std::string& appData) override {
    Publish p;
    p.trackKind = track ? track->kind() : "";
    p.trackId = track ? track->id() : "";
    p.hasEncodings = encodings != nullptr;
    if (encodings) p.encodings = *encodings;
    p.appData = appData;
    publishes.push_back(p);
    journal_->add("port.publishStream " + p.trackKind + " " + p.trackId + " " + appData);
  }
  void unPublishStreams(const std::string& body) override { add("unPublishStreams", body); }
  void subscribeStreams(const std::string& body) override { add("subscribeStreams", body); }
  void subscribeStreamsByInfo(const std::string& body) override {
    add("subscribeStreamsByInfo", body);
  }
  void unSubscribeStreams(const std::string& body) override { add("unSubscribeStreams", body); }
  void customSignalToRoom(const std::string& eventName, const std::string& data) override {
    add("customSignalToRoom", eventName + " " + data);
  }
  void customSignalToPeer(int32_t peerId, const std::string& eventName,
                          const std::string& data) override {
    add("customSignalToPeer", std::to_string(peerId) + " " + eventName + " " + data);
  }
  void changeStreamLayer(const std::string& streamId, int32_t subModel,
                         int32_t spatialLayer) override {
    add("changeStreamLayer",
        streamId + " " + std::to_string(subModel) + " " + std::to_string(spatialLayer));
  }
  void sendSEIMessage(const std::string& message, const std::string& streamId) override {
    add("sendSEIMessage", message + " " + streamId);
  }
  void pushEncodedVideoFrame(const std::string& streamId,
                             const VEXOEncodedVideoFrame& frame) override {
    add("pushEncodedVideoFrame",
        streamId + " size=" + std::to_string(frame.size) + " t=" +
            std::to_string(frame.captureTimeNs) + " r0=" + std::to_string(frame.reserved0) +
            " r1=" + std::to_string(frame.reserved1) + " e64=" + std::to_string(frame.extra64) +
            " e32=" + std::to_string(frame.extra32));
  }
  void setVideoEncodeParams(const std::string& streamId,
                            const std::vector<vrtc::RtpEncodingParameters>* encodings) override {
    encodeParams.push_back(encodings ? *encodings : std::vector<vrtc::RtpEncodingParameters>());
    add("setVideoEncodeParams", streamId);
  }
  void subscribeMillionAudio() override { add("subscribeMillionAudio", ""); }
  void unSubscribeMillionAudio() override { add("unSubscribeMillionAudio", ""); }
  // These journal lines use capitalised op names, e.g. "port.StartLiveConnectMcu ...", unlike the
  // method names.
  void startLiveConnectMcu(const std::string& body) override { add("StartLiveConnectMcu", body); }
  void stopLiveConnectMcu(const std::string& body) override { add("StopLiveConnectMcu", body); }
  void startUserStreamForwarding(const std::string& body) override {
    add("StartUserStreamForwarding", body);
  }
  void stopUserStreamForwarding(const std::string& body) override {
    add("StopUserStreamForwarding", body);
  }
  void exitRoomsUserStreamForwarding(const std::string& body) override {
    add("ExitRoomsUserStreamForwarding", body);
  }
  void getRTCSDKStats(std::function<void(const std::string& json)> callback) override {
    // Journals before the callback runs, so "port.getRTCSDKStats" precedes any line the callback
    // writes.
    add("getRTCSDKStats", "");
    callback(statsAnswer);
  }
  void reportEvent(const std::string& name, int32_t code,
                   const std::vector<std::string>& fields) override {
    // Fields are appended space-separated: name "join", code 3 and fields {"a","b"} give
    // "port.reportEvent join 3 a b".
    std::string line = name + " " + std::to_string(code);
    for (const std::string& f : fields) line += " " + f;
    add("reportEvent", line);
  }
  void reportRoomError(int32_t code, const std::string& text) override {
    add("reportRoomError", std::to_string(code) + " " + text);
  }

 private:
  void add(const std::string& op, const std::string& what) {
    // An empty detail adds no trailing space, e.g. "port.subscribeMillionAudio".
    journal_->add("port." + op + (what.empty() ? "" : " " + what));
  }
  RoomJournal* journal_;
};

// Device facts the test sets through the public fields. setDeviceId writes id, so getDeviceId
// returns it afterwards. The SDK version is always "0", and the data directory is empty.
class FixedDeviceInfo : public VexoEngine::IDeviceInfo {
 public:
  std::string type, id, model, os;
  std::string getDeviceType() override { return type; }
  std::string getSdkVersion() override { return "0"; }
  std::string getDeviceId() override { return id; }
  void setDeviceId(const std::string& v) override { id = v; }
  std::string getDeviceModel() override { return model; }
  std::string getOsVersion() override { return os; }
  std::string getDataDirectory() override { return ""; }
  int32_t getCpuUtilization() override { return 0; }
  int32_t getCpuSystem() override { return 0; }
};

// Integer settings come from ints, and a missing key returns the caller's default. String settings
// are always empty.
class FixedConfig : public VexoEngine::IRtcConfigManage {
 public:
  std::map<std::string, int32_t> ints;
  bool initialize() override { return true; }
  std::string getConfigString(const std::string&) override { return ""; }
  int32_t getConfigInt(const std::string& key, int32_t defaultValue) override {
    auto it = ints.find(key);
    return it == ints.end() ? defaultValue : it->second;
  }
};

// A context wrapper over the peer-connection test double; journals the
// switches, the factory and its release.
class RecordingContextWrapper : public VexoEngine::IRtcContextWrapper {
 public:
  // The test-double factory is made once here and kept for the wrapper's lifetime.
  explicit RecordingContextWrapper(RoomJournal* journal)
      : journal_(journal), factory_(vrtc::test::FakePeerConnectionFactory::Create(nullptr)) {}
  bool initialize() override { return true; }
  // Makes the factory each join asks for (a factory per join, as the real
  // wrapper makes one after each release); empty: one test-double factory.
  std::function<rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface>()> factoryMaker;

  // Journals every request before choosing. When factoryMaker is set, its result is returned
  // instead of factory_, but the track and source methods below still use factory_.
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override {
    journal_->add("wrapper.getPeerConnectionFactory");
    if (factoryMaker) return factoryMaker();
    return factory_;
  }
  void renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface>, VexoEngine::JavaViewRef,
                         const std::string& d) override {
    journal_->add("wrapper.renderVideoStream " + d);
  }
  void renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface>,
                         VexoEngine::JavaViewRef, const std::string& d) override {
    journal_->add("wrapper.renderVideoSource " + d);
  }
  void setFirstVideoFrameCallback(VexoEngine::FirstVideoFrameCallback) override {}
  rtc::scoped_refptr<vrtc::AudioDeviceModule> getAudioDeviceModule() override { return nullptr; }
  void cleanSendBuffer(float) override {}
  VexoEngine::IRoomAudioFrameForwarder* getAudioFrameObserver() override { return nullptr; }
  void setPlatformContext(std::shared_ptr<vexo::PlatformContext>) override {}
  void setPublishEncodedVideo(bool enabled) override {
    journal_->add(std::string("wrapper.setPublishEncodedVideo ") + (enabled ? "1" : "0"));
  }
  void setEnableCustomAudioCapture(bool enabled) override {
    journal_->add(std::string("wrapper.setEnableCustomAudioCapture ") + (enabled ? "1" : "0"));
  }
  rtc::scoped_refptr<vrtc::VideoTrackInterface> createVideoTrack(
      const std::string& label, vrtc::VideoTrackSourceInterface* source) override {
    return factory_->CreateVideoTrack(label, source);
  }
  rtc::scoped_refptr<vrtc::AudioSourceInterface> createAudioSource() override {
    return factory_->CreateAudioSource(rtcmedia::AudioOptions());
  }
  rtc::scoped_refptr<vrtc::AudioTrackInterface> createAudioTrack(
      const std::string& label, vrtc::AudioSourceInterface* source) override {
    return factory_->CreateAudioTrack(label, source);
  }
  // Only journals; factory_ is kept, so later getPeerConnectionFactory calls return the same one
  // when no factoryMaker is set.
  void releasePeerConnectionFactory() override {
    journal_->add("wrapper.releasePeerConnectionFactory");
  }

 private:
  RoomJournal* journal_;
  rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory_;
};

// An audio engine that journals the volume, in-ear monitoring and external-mix calls with their
// numbers. pushExternalAudioFrame is not journaled.
class RecordingAudioEngine : public VexoEngine::IRtcAudioEngine {
 public:
  explicit RecordingAudioEngine(RoomJournal* journal) : journal_(journal) {}
  bool initialize(const void*) override { return true; }
  void setAudioCaptureVolume(int32_t first, int32_t volume) override {
    journal_->add("audio.setAudioCaptureVolume " + std::to_string(first) + " " +
                  std::to_string(volume));
  }
  void enableInEarMonitoring(bool enabled, int32_t a, int32_t b, int32_t c) override {
    // std::to_string of the bool writes "1" or "0".
    journal_->add("audio.enableInEarMonitoring " + std::to_string(enabled) + " " +
                  std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
  }
  void mixExternalAudioData(const void*, int64_t samples, int64_t channels,
                            int32_t rate) override {
    journal_->add("audio.mixExternalAudioData " + std::to_string(samples) + " " +
                  std::to_string(channels) + " " + std::to_string(rate));
  }
  void mixExternalAudioDataForType1(const void*, int64_t samples, int64_t channels,
                                    int32_t rate) override {
    journal_->add("audio.mixExternalAudioDataForType1 " + std::to_string(samples) + " " +
                  std::to_string(channels) + " " + std::to_string(rate));
  }
  void pushExternalAudioFrame(const void*, int64_t, int64_t, int32_t) override {}

 private:
  RoomJournal* journal_;
};

// Owns all its parts by value, and the getters return pointers into this object, so they stay
// valid only while it lives. The log manager is null. The wrapper and the audio engine write to
// the journal given here.
class FakeRoomEngineContext : public VexoEngine::IRtcContext {
 public:
  explicit FakeRoomEngineContext(RoomJournal* journal) : wrapper(journal), audio(journal) {}
  FixedDeviceInfo device;
  FixedConfig config;
  RecordingContextWrapper wrapper;
  RecordingAudioEngine audio;
  bool initialize(const void*) override { return true; }
  VexoEngine::IDeviceInfo* getDeviceInfo() override { return &device; }
  VexoEngine::IRtcLogManage* getLogManage() override { return nullptr; }
  VexoEngine::IRtcConfigManage* getConfigManage() override { return &config; }
  VexoEngine::IRtcContextWrapper* getContextWrapper() override { return &wrapper; }
  VexoEngine::IRtcAudioEngine* getAudioEngine() override { return &audio; }
};

}  // namespace test

#endif  // VEXO_NATIVE_VEXOENGINE_TEST_ROOM_TEST_DOUBLES_H_
