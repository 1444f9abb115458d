// Recording doubles of what a peer-connection factory hands its work to, for
// tests that watch the factory rather than run a call: a call factory that
// keeps every configuration, calls that remember what the factory told them,
// an AV-sync controller, and a multi-stream manager that records each
// operation with its thread. `CreateRecordingFactory` builds a factory that makes those two
// objects and returns it behind its proxy, as CreateModularPeerConnectionFactory
// would.
//
//   vrtc::RecordingCallLog calls;
//   dependencies.call_factory = std::make_unique<vrtc::RecordingCallFactory>(&calls);
//   auto factory = vrtc::CreateRecordingFactory(std::move(dependencies), &made);
//   factory->OnUserPauseRemoteStream(5);  // made.mas->events() == {"pause 5"}
#ifndef PC_PEER_CONNECTION_FACTORY_FAKES_FOR_TESTING_H_
#define PC_PEER_CONNECTION_FACTORY_FAKES_FOR_TESTING_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/peer_connection_factory_proxy.h"
#include "call/test/fake_call.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/location.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {

class RecordingMASManager : public MultiStreamAdaptiveSubInterface {
 public:
  struct Event {
    std::string what;
    uint32_t ssrc = 0;
    MultiStreamInfo info;
    rtc::Thread* thread = nullptr;
  };

  RecordingMASManager(rtc::Thread* worker, rtc::Thread* signaling) : worker(worker), signaling(signaling) {}

  void SetObserver(MultiStreamAdaptiveSubObserver* o) override {
    Record("observer", 0, MultiStreamInfo());
    std::lock_guard<std::mutex> lock(mutex_);
    observer = o;
  }
  void RegisterReceiveSideCongestionController(ReceiveSideCongestionController* controller) override {
    Record("register", 0, MultiStreamInfo());
    std::lock_guard<std::mutex> lock(mutex_);
    controllers.push_back(controller);
  }
  void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) override { Record("layers", ssrc, info); }
  void OnUserPauseRemoteStream(uint32_t ssrc) override { Record("pause", ssrc, MultiStreamInfo()); }
  void OnUserResumeRemoteStream(uint32_t ssrc) override { Record("resume", ssrc, MultiStreamInfo()); }
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) override {
    Record(is_rtl ? "notify rtl" : "notify", ssrc, info);
  }
  void OnUpdateViewPriority(const std::string& stream_id, int view_priority) override {
    MultiStreamInfo info;
    info.stream_id = stream_id;
    info.peer_priority = view_priority;
    Record("view", 0, info);
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  rtc::Thread* const worker;
  rtc::Thread* const signaling;
  MultiStreamAdaptiveSubObserver* observer = nullptr;
  std::vector<ReceiveSideCongestionController*> controllers;

 private:
  void Record(const char* what, uint32_t ssrc, const MultiStreamInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{what, ssrc, info, rtc::Thread::Current()});
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingAVSync : public AVSyncControllerInterface {
 public:
  explicit RecordingAVSync(rtc::Thread* worker) : worker(worker) {}
  rtc::Thread* const worker;
};

// What every call the factory made was configured with and told.
struct RecordingCallLog {
  struct Made {
    CallConfig config{nullptr};
    rtc::Thread* thread = nullptr;
    MultiStreamSourceBrObserver* source_bitrate_observer = nullptr;
    // What the connection handed the call, with the thread it did so on.
    std::vector<int> adapter_types;
    std::vector<size_t> rtcp_packet_sizes;
    rtc::Thread* adapter_type_thread = nullptr;
    std::vector<BitrateSettings> bitrate_preferences;
    // The last media-network observer the connection registered (null once
    // it unregistered), and the thread it did so on.
    MediaNetworkObserver* media_network_observer = nullptr;
    rtc::Thread* media_network_observer_thread = nullptr;
  };
  std::mutex mutex;
  std::vector<Made> made;
  int destroyed = 0;
};

class RecordingCall : public call_test::FakeCall {
 public:
  RecordingCall(RecordingCallLog* log, size_t index) : log_(log), index_(index) {}
  ~RecordingCall() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->destroyed;
  }
  ReceiveSideCongestionController* GetReceiveSideCongestionController() override {
    // Never dereferenced: the manager only keeps it.
    return reinterpret_cast<ReceiveSideCongestionController*>(this);
  }
  void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* observer) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made[index_].source_bitrate_observer = observer;
  }
  void DeliverRtcpPacket(rtc::CopyOnWriteBuffer packet, int64_t) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made[index_].rtcp_packet_sizes.push_back(packet.size());
  }
  void SetAdapterType(int adapter_type) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made[index_].adapter_types.push_back(adapter_type);
    log_->made[index_].adapter_type_thread = rtc::Thread::Current();
  }
  void SetClientBitratePreferences(const BitrateSettings& preferences) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made[index_].bitrate_preferences.push_back(preferences);
  }
  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made[index_].media_network_observer = observer;
    log_->made[index_].media_network_observer_thread = rtc::Thread::Current();
  }

 private:
  RecordingCallLog* const log_;
  const size_t index_;
};

class RecordingCallFactory : public CallFactoryInterface {
 public:
  explicit RecordingCallFactory(RecordingCallLog* log) : log_(log) {}
  Call* CreateCall(const CallConfig& config) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->made.push_back(RecordingCallLog::Made{config, rtc::Thread::Current(), nullptr, {}, {}, nullptr, {}});
    return new RecordingCall(log_, log_->made.size() - 1);
  }

 private:
  RecordingCallLog* const log_;
};

// The objects the factory made through its makers, each counted.
struct MadeByFactory {
  rtc::scoped_refptr<rtc::RefCountedObject<RecordingMASManager>> mas;
  rtc::scoped_refptr<RecordingAVSync> av_sync;
  int mas_made = 0;
  int av_sync_made = 0;
};

class RecordingPeerConnectionFactory : public PeerConnectionFactory {
 public:
  RecordingPeerConnectionFactory(PeerConnectionFactoryDependencies dependencies, MadeByFactory* made)
      : PeerConnectionFactory(std::move(dependencies)), made_(made) {}

 protected:
  rtc::scoped_refptr<AVSyncControllerInterface> NewAVSyncController(rtc::Thread* worker) override {
    ++made_->av_sync_made;
    made_->av_sync = new rtc::RefCountedObject<RecordingAVSync>(worker);
    return made_->av_sync;
  }
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> NewMASManager(rtc::Thread* worker,
                                                                    rtc::Thread* signaling) override {
    ++made_->mas_made;
    made_->mas = new rtc::RefCountedObject<RecordingMASManager>(worker, signaling);
    return made_->mas;
  }

 private:
  MadeByFactory* const made_;
};

// The factory behind its proxy; null when its Initialize failed.
inline rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateRecordingFactory(
    PeerConnectionFactoryDependencies dependencies, MadeByFactory* made) {
  rtc::scoped_refptr<RecordingPeerConnectionFactory> factory(
      new rtc::RefCountedObject<RecordingPeerConnectionFactory>(std::move(dependencies), made));
  rtc::Thread* signaling = factory->signaling_thread();
  if (!signaling->Invoke<bool>(RTC_FROM_HERE, [&] { return factory->Initialize(); })) return nullptr;
  return PeerConnectionFactoryProxy::Create(signaling, factory.get());
}

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_FACTORY_FAKES_FOR_TESTING_H_
