// A multi-stream adaptive subscription manager on a manual clock, with the
// test's own thread as its worker (ticks run only when the test drives them)
// and a real signaling thread whose observer calls are recorded.
//
//   vrtc::test::MASManagerHarness h([](VexoGlobalConfig* c) { c->EnablePerfBasedMas = true; });
//   h.AddVideo(&video, 0);
//   h.Notify(video, /*type=*/1);   // activates
//   h.Pass();                      // one tick, 500 ms later
//   h.Flush();                     // observer calls delivered
#ifndef CALL_TEST_MAS_MANAGER_HARNESS_H_
#define CALL_TEST_MAS_MANAGER_HARNESS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call/multi_stream_adaptive_sub_manager.h"
#include "call/test/fake_mas_streams.h"
#include "rtc_base/location.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "test/wait_until.h"

namespace vrtc {
namespace test {

// One observer call as the signaling thread saw it.
struct MASCall {
  enum Kind { kPreferLayer, kMute, kUnmute } kind;
  std::string stream_id;
  int multi_stream_type = 0;
  int temporal_layer = 0;
  bool flag = false;
  bool on_signaling_thread = false;
  // Read from the manual clock when the call is recorded, not when it was posted.
  int64_t time_ms = 0;
};

// Keeps every observer call along with the thread it ran on and the clock time. The mutex is there
// because the signaling thread records while the test thread takes.
class RecordingMASObserver : public MultiStreamAdaptiveSubObserver {
 public:
  RecordingMASObserver(rtc::Thread* signaling, const rtc::MonotonicClock* clock)
      : signaling_(signaling), clock_(clock) {}

  // The unnamed int is dropped and not recorded.
  void OnMASPreferLayerChange(const std::string& id, int, int type, int temporal, bool perf) override {
    Record({MASCall::kPreferLayer, id, type, temporal, perf});
  }
  void OnMASMuteVideoStream(const std::string& id, bool perf) override {
    Record({MASCall::kMute, id, 0, 0, perf});
  }
  void OnMASUnmuteVideoStream(const std::string& id) override { Record({MASCall::kUnmute, id}); }

  // Swapping the vector out returns each call once; a later Take sees only calls recorded after
  // this one.
  std::vector<MASCall> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MASCall> calls;
    calls.swap(calls_);
    return calls;
  }

 private:
  void Record(MASCall call) {
    // Worked out on the calling thread, before the lock, so it shows where the manager delivered
    // the call.
    call.on_signaling_thread = signaling_->IsCurrent();
    call.time_ms = clock_->NowMillis();
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  rtc::Thread* const signaling_;
  const rtc::MonotonicClock* const clock_;
  std::mutex mutex_;
  std::vector<MASCall> calls_;
};

class MASManagerHarness {
 public:
  using Configure = std::function<void(VexoGlobalConfig*)>;

  // The clock starts at 100000 ms. Defaults are set first, then `configure` runs, then the manager
  // is built, so overrides are in place before the manager reads the config.
  explicit MASManagerHarness(const Configure& configure = nullptr)
      : config_(VexoGlobalConfig::CreateForTesting()),
        clock_(100000),
        signaling_(rtc::Thread::Create()),
        observer_(signaling_.get(), &clock_) {
    // Every key the manager reads, at the values the defaults list.
    config_->MasMode = 1;
    config_->EnableMasFastDegration = false;
    config_->DowngradeCapability = 1;
    config_->SsbweEffectiveThreshold = 3000;
    config_->SsbweRttThreshold = 5000;
    config_->MasMonitorInterval = 500;
    config_->MasBweOverusingThreshold = 2;
    config_->MasDowngradeMinInterval = 2500;
    config_->MasUpgradeMinInterval = 300;
    config_->MasMinValidSsbweBps = 300000;
    config_->MasMinReupgradeIntervalMs = 3500;
    config_->MasMaxReupgradeIntervalMs = 30000;
    config_->MasReupgradeGrowthFactor = 2.0;
    config_->MasAudioBlockThreshold = 0.5;
    config_->MasAudioExpandThreshold = 6.0;
    config_->MasScreenBlockThreshold = 0.0;
    config_->MasFinalBweScale = 1.0;
    config_->MasRecvBaseBweScale = 0.8;
    config_->MasScreenBitrateProfile = 500000;
    config_->MasActiveRecoverConfidenceThreshold = 4;
    config_->MasActiveRecoverRttThreshold = 500;
    config_->MasActiveRecoverLossThreshold = 0.0;
    config_->VideoMaxDownLayer = -1;
    config_->MasValidLayers = "0,1,3";
    config_->MasSpatialBitrateProfile = "100000, 200000, 550000, 1100000";
    config_->EnablePerfBasedMas = false;
    config_->PerfBasedMasActivateLevel = 7;
    config_->PerfBasedMasLayersProfile =
        "7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0";
    if (configure) configure(config_.get());
    signaling_->SetName("signaling", nullptr);
    signaling_->Start();
    MultiStreamAdaptiveSubManager::Dependencies deps;
    deps.global_config = config_.get();
    deps.perf_monitor = &perf_monitor_;
    deps.clock = &clock_;
    deps.congestion_figures = &figures_;
    // The worker is whichever thread builds the harness. Every later call must come from that same
    // thread, because Pass and DrainWorker act on the current thread.
    manager_ = new rtc::RefCountedObject<MultiStreamAdaptiveSubManager>(worker(), signaling_.get(), deps);
    manager_->SetObserver(&observer_);
    // Runs whatever construction posted to the worker, other than the manager's own messages.
    DrainWorker();
  }

  // Drops the harness's reference to the manager before the signaling thread stops.
  ~MASManagerHarness() {
    manager_ = nullptr;
    signaling_->Stop();
  }

  static rtc::Thread* worker() { return rtc::Thread::Current(); }

  MultiStreamAdaptiveSubManager* manager() { return manager_.get(); }
  rtc::ManualMonotonicClock& clock() { return clock_; }
  FakeCongestionFigures& figures() { return figures_; }
  RecordingMASObserver& observer() { return observer_; }

  void AddVideo(FakeMASVideo* video, int controller = 0) {
    manager_->OnAddVideoReceiveStream(video, figures_.Controller(controller));
  }
  void AddAudio(FakeMASAudio* audio, int controller = 0) {
    manager_->AddAudioStream(audio, figures_.Controller(controller));
  }
  // The stream id is "s" followed by the SSRC: SSRC 1001 gives "s1001". That is the id the
  // recorded calls carry.
  static MultiStreamInfo Info(const FakeMASVideo& video, int type, int downgrade_indication = 3) {
    MultiStreamInfo info;
    info.peer_id = video.ssrc;
    info.downgrade_indication = downgrade_indication;
    info.stream_id = "s" + std::to_string(video.ssrc);
    info.multi_stream_type = type;
    return info;
  }
  void Notify(const FakeMASVideo& video, int type, bool rtl = true, int downgrade_indication = 3) {
    manager_->OnVideoSsrc2StreamIdNotify(video.ssrc, Info(video, type, downgrade_indication), rtl);
  }

  // One tick, `step_ms` after the last.
  void Pass(int64_t step_ms = 500) {
    // The clock moves before the tick, so the manager sees the new time. With the default step,
    // the first tick runs at 100500 ms. The message goes straight to OnMessage and never passes
    // through the worker's queue.
    clock_.AdvanceMs(step_ms);
    rtc::Message tick;
    tick.message_id = 0;
    manager_->OnMessage(&tick);
  }

  // Runs what other threads posted to the worker (level changes).
  void DrainWorker() {
    rtc::Thread* thread = worker();
    rtc::Message message;
    // A zero wait makes Get return false once the queue is empty, so this never blocks.
    while (thread->Get(&message, 0)) {
      if (message.phandler == manager_.get()) {
        // Ticks are driven by Pass on the manual clock.
        delete message.pdata;
        continue;
      }
      thread->Dispatch(&message);
    }
  }

  // Waits until the signaling thread has delivered everything posted so far.
  void Flush() {
    std::atomic<bool> done{false};
    // The task is queued behind every observer call posted before it, so once it sets `done`,
    // those calls have already run.
    signaling_->PostTask(RTC_FROM_HERE, [&done] { done = true; });
    ::test::WaitUntil([&done] { return done.load(); });
  }

  std::vector<MASCall> Calls() {
    // Flushes first, so calls the manager has already posted show up in this result.
    Flush();
    return observer_.Take();
  }

  void SetLevel(int level) {
    // The level change reaches the worker as a posted message, so the queue is drained to apply it
    // before returning.
    manager_->onPerfLevelChanged(level);
    DrainWorker();
  }

  rtc::VexoPerfMonitor& perf_monitor() { return perf_monitor_; }

 private:
  std::unique_ptr<VexoGlobalConfig> config_;
  // Declared ahead of observer_ and manager_, because observer_ is built from signaling_ and
  // clock_, and the manager is given pointers to all of these.
  rtc::ManualMonotonicClock clock_;
  rtc::VexoPerfMonitor perf_monitor_;
  FakeCongestionFigures figures_;
  std::unique_ptr<rtc::Thread> signaling_;
  RecordingMASObserver observer_;
  rtc::scoped_refptr<MultiStreamAdaptiveSubManager> manager_;
};

}  // namespace test
}  // namespace vrtc

#endif  // CALL_TEST_MAS_MANAGER_HARNESS_H_
