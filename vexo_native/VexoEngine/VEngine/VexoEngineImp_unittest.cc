/*
 * Tests the process-wide engine through the public engine calls and its room-observer callbacks,
 * with a room maker that hands out recording rooms sharing one record and a context maker that
 * builds the real context over test doubles. Each test gets its engine from getInstance, and
 * TearDown destroys it and resets both makers and the event hook, so the next test starts with a
 * new engine and a new "sdk_thread". initialize only posts its work, so tests wait on the record,
 * on captured log text or on Sync before they check anything. Thread counts are read from /proc,
 * so these tests depend on Linux.
 */
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineEventHandlerImp.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/vexo/client/http/http-manager.h"

namespace VexoEngine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Threads of this process whose name is `name`.
int CountThreadsNamed(const std::string& name) {
  // Counts entries of /proc/self/task whose comm line equals `name`; returns -1 when the directory
  // cannot be opened. Linux caps comm at 15 characters, so a longer name could never match;
  // "sdk_thread" and "upload_rtp_info" both fit.
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  closedir(dir);
  return count;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_record_ = std::make_shared<engine_test::RecordingRoom::Record>();
    // The record is captured by value, so every room the maker makes shares it and keeps it alive
    // even after the fixture is gone; rooms_made and rooms_alive therefore count across all rooms.
    auto room_record = room_record_;
    SetRtcRoomMaker([room_record](IRtcContext*) {
      return std::make_unique<engine_test::RecordingRoom>(room_record);
    });
    auto doubles = doubles_;
    // The doubles are captured by value for the same reason; the CPU fact set here is the appCpu
    // value of 1800 that StatisticsReachTheHandler expects.
    SetRtcContextMaker([doubles]() -> std::unique_ptr<IRtcContext> {
      auto context = std::make_unique<VexoContextImp>(doubles->Dependencies());
      doubles->facts->values["getCpuMaxFreq"] = "1800";
      return context;
    });
  }
  void TearDown() override {
    // The engine is destroyed before the makers are reset, and the event hook is cleared last so
    // that no later event reaches a room of this test; a null context maker restores the default.
    VexoEngineImp::destroyInstance();
    SetRtcRoomMaker(nullptr);
    SetRtcContextMaker(nullptr);
    SetRtcEventHook(nullptr);
  }

  // Initialises and waits until the room is registered.
  VexoEngineImp* InitializedEngine() {
    VexoEngineImp* engine = VexoEngineImp::getInstance();
    EngineContext context;
    // initialize returns before any work is done, so the helper waits until the initialisation
    // task has set the room's observer, which shows that the room exists.
    engine->initialize(context);
    EXPECT_TRUE(test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(room_record_->mutex);
      return room_record_->observer != nullptr;
    }));
    return engine;
  }

  // Returns after everything posted to "sdk_thread" before it has run (a
  // posted task queues behind them; an invoked one would not).
  static void Sync(VexoEngineImp* engine) {
    std::atomic<bool> ran{false};
    engine->sdkThread()->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return ran.load(); }));
  }

  std::vector<std::string> RoomCalls() {
    std::lock_guard<std::mutex> lock(room_record_->mutex);
    return room_record_->calls;
  }

  std::shared_ptr<engine_test::RecordingRoom::Record> room_record_;
  std::shared_ptr<engine_test::ContextDoubles> doubles_ = std::make_shared<engine_test::ContextDoubles>();
};

TEST_F(EngineTest, RacingGetInstanceMakesOneEngineAndOneSdkThread) {
  // Counted first because "sdk_thread" threads may already be present; the checks below look only
  // at the difference.
  const int before = CountThreadsNamed("sdk_thread");
  std::vector<std::thread> threads;
  std::vector<VexoEngineImp*> seen(8, nullptr);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot, so the vector needs no lock.
    threads.emplace_back([&seen, i] { seen[i] = VexoEngineImp::getInstance(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (VexoEngineImp* engine : seen) EXPECT_EQ(engine, seen[0]);
  // The thread names itself once it runs, which a loaded machine may delay
  // past getInstance's return; a second thread would show up by then too.
  EXPECT_TRUE(test::WaitUntil([&] { return CountThreadsNamed("sdk_thread") >= before + 1; }));
  // Exactly one new thread after eight racing calls shows that only one engine was built.
  EXPECT_EQ(CountThreadsNamed("sdk_thread"), before + 1);
  EXPECT_EQ(seen[0]->sdkThread()->name(), "sdk_thread");
}

TEST_F(EngineTest, SecondInitializeChangesNothing) {
  VexoEngineImp* engine = InitializedEngine();
  // The second initialize is posted, so Sync lets it run before the counts are checked.
  engine->initialize(EngineContext());
  Sync(engine);
  EXPECT_EQ(room_record_->rooms_made.load(), 1);
  int inits = 0;
  // rfind with position 0 tests for the prefix "init ", so only the store's init calls are
  // counted.
  for (const std::string& call : doubles_->config->Calls()) inits += call.rfind("init ", 0) == 0;
  EXPECT_EQ(inits, 1);
}

TEST_F(EngineTest, NullPlatformContextIsLoggedAndInitialisationGoesOn) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A default EngineContext carries no platform context, which the engine logs as an error while
  // it goes on with the initialisation.
  InitializedEngine();
  EXPECT_TRUE(log.Contains("VexoEngineImp::initialize [ENGINE] context is null", rtc::LS_ERROR));
  // Waited for because the completion line can be logged after the room is already registered.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("VexoEngineImp::initialize [ENGINE] completed"); }));
}

TEST_F(EngineTest, MediaStackEventsReachTheRoomUntilItIsGone) {
  InitializedEngine();
  std::vector<std::string> fields = {"100013"};
  // The expected record entry is the event's name, its number and its fields, joined by spaces,
  // and it is checked at once with no wait.
  PostRtcEvent("rtcEvent", 5, fields);
  EXPECT_THAT(RoomCalls(), Contains("reportEvent rtcEvent 5 100013"));
  VexoEngineImp::destroyInstance();
  // After the destroy the event target no longer holds the room, so this event must not be
  // recorded.
  PostRtcEvent("rtcEvent", 6, fields);  // reaches nothing, and safely
  EXPECT_THAT(RoomCalls(), ::testing::Not(Contains("reportEvent rtcEvent 6 100013")));
}

TEST_F(EngineTest, TimerTexts) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoEngineImp* engine = InitializedEngine();
  // The first tick proves that the initialisation started the chain.
  ASSERT_TRUE(test::WaitUntil([&] { return room_record_->ticks.load() >= 1; }));
  EXPECT_TRUE(log.Contains("VexoEngineImp::startTimerService [ENGINE] success"));
  // A start while running only warns; the first stop succeeds and the second only warns, and Sync
  // lets these calls finish before the log is checked.
  engine->startTimerService();
  engine->stopTimerService();
  engine->stopTimerService();
  Sync(engine);
  EXPECT_TRUE(log.Contains("VexoEngineImp::startTimerService [ENGINE] already running", rtc::LS_WARNING));
  EXPECT_TRUE(log.Contains("VexoEngineImp::stopTimerService [ENGINE] success", rtc::LS_INFO)) << log.text();
  EXPECT_TRUE(log.Contains("VexoEngineImp::stopTimerService [ENGINE] already stopped", rtc::LS_WARNING));
  // The tick already scheduled by the stopped chain logs "stopped" when it fires and does not
  // reschedule itself.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("VexoEngineImp::onTimerTick [ENGINE] stopped"); }));
  const int ticks = room_record_->ticks.load();
  // A restart begins one chain; the stopped one does not come back.
  engine->startTimerService();
  // With one chain the count rises by about one a second: from 4 ticks the test waits for 6 and
  // accepts at most 7, so a second live chain would show up as extra ticks.
  ASSERT_TRUE(test::WaitUntil([&] { return room_record_->ticks.load() >= ticks + 2; }, 5000));
  EXPECT_LE(room_record_->ticks.load(), ticks + 3);
}

TEST_F(EngineTest, ExceptionInATickIsLoggedAndTheTimerGoesOn) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Every tick then throws "tick failed"; reaching two ticks shows that the exception was logged
  // and the chain kept going.
  room_record_->throw_on_tick = true;
  InitializedEngine();
  ASSERT_TRUE(test::WaitUntil([&] { return room_record_->ticks.load() >= 2; }));
  EXPECT_TRUE(log.Contains("VexoEngineImp::onTimerTick [ENGINE] exception: tick failed", rtc::LS_ERROR));
}

// The engine's destroy is the SDK's shutdown: the RTP-loss upload thread
// the room started is joined there, not left for process exit.
TEST_F(EngineTest, DestroyEndsTheRtpLossUploadThread) {
  InitializedEngine();
  // Nothing listens on port 9 here: the upload fails at once and the thread
  // stays, idle, as after any upload.
  const std::string upload_url = vexo::client::http::GetRtpLossUploadUrl();
  vexo::client::http::SetRtpLossUploadUrl("http://127.0.0.1:9/vexo-upload/mgmt/upload");
  test::ScopedLogCapture log(rtc::LS_INFO);
  vexo::client::http::HttpManager::upload_rtp_loss_info("rtpInfo_shutdown.txt", "loss");
  // The upload starts one thread named upload_rtp_info, and the test waits until it shows up in
  // /proc.
  ASSERT_TRUE(test::WaitUntil([&] { return CountThreadsNamed("upload_rtp_info") == 1; }));
  VexoEngineImp::destroyInstance();
  // A joined thread's entry under /proc can outlive the join for a moment
  // (the kernel wakes the joiner before it releases the task), longer on a
  // loaded machine; a thread left running stays there for good.
  EXPECT_TRUE(test::WaitUntil([] { return CountThreadsNamed("upload_rtp_info") == 0; }, 2000))
      << "the upload thread outlived the destroy";
  // This log line shows that the destroy stopped the thread itself.
  EXPECT_TRUE(log.Contains("upload_rtp_loss_info: stopping the upload thread"));
  vexo::client::http::SetRtpLossUploadUrl(upload_url);
}

TEST_F(EngineTest, DestroyLeavesTheRoomAndAFreshEngineFollows) {
  VexoEngineImp* engine = InitializedEngine();
  // The thread id is taken on "sdk_thread" through a synchronous Invoke, so it can be compared
  // with the id of the fresh engine's thread.
  const long first_tid = engine->sdkThread()->Invoke<long>(RTC_FROM_HERE, [] { return syscall(SYS_gettid); });
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    VexoEngineImp::destroyInstance();
    EXPECT_TRUE(log.Contains("VexoEngineImp::destroyInstance [ENGINE]"));
    EXPECT_TRUE(log.Contains("VexoEngineImp::destroy [ENGINE] start"));
    EXPECT_TRUE(log.Contains("VexoEngineImp::destroy [ENGINE] done"));
  }
  // The destroy has the room leave and drops the engine as its observer, and both calls appear in
  // the record.
  EXPECT_THAT(RoomCalls(), ::testing::IsSupersetOf({std::string("leaveRoom"), std::string("setObserver(null)")}));
  EXPECT_EQ(room_record_->rooms_alive.load(), 0);
  // One event-report stop shows that the context was destroyed together with the engine.
  EXPECT_EQ(doubles_->reports->event_report_stops.load(), 1) << "the context went";
  VexoEngineImp::destroyInstance();  // nothing left: no effect

  VexoEngineImp* fresh = VexoEngineImp::getInstance();
  const long second_tid = fresh->sdkThread()->Invoke<long>(RTC_FROM_HERE, [] { return syscall(SYS_gettid); });
  EXPECT_NE(first_tid, second_tid);
}

// The destroy's synchronous task runs ahead of tasks already posted: an
// `initialize` queued just before a destroy then ran on a torn-down engine
// and stopped the process on its released context.
TEST_F(EngineTest, InitializeQueuedBeforeADestroyFindsTheEngineGone) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  std::atomic<bool> blocked{false};
  std::atomic<bool> release{false};
  // A task that spins on "sdk_thread" keeps it busy, so the initialize below can only queue.
  engine->sdkThread()->PostTask(RTC_FROM_HERE, [&] {
    blocked = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(test::WaitUntil([&] { return blocked.load(); }));
  engine->initialize(EngineContext());  // queued behind the blocking task
  std::thread releaser([&] {
    // Lets the thread go once the destroy is under way (its synchronous task
    // is then queued, or about to be).
    EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("VexoEngineImp::destroy [ENGINE] start"); }));
    // The short sleep gives the destroy time to queue its synchronous task behind the posted
    // initialisation.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  VexoEngineImp::destroyInstance();
  releaser.join();
  // The process is still here, and no room outlived the engine: either the
  // destroy overtook the queued initialisation (which then did nothing or was
  // dropped with the queue), or the initialisation ran first and its room was
  // left and released by the destroy.
  EXPECT_EQ(room_record_->rooms_alive.load(), 0);
  // At most one room: either the initialisation ran and made it, or it made none.
  EXPECT_LE(room_record_->rooms_made.load(), 1);
}

TEST_F(EngineTest, ErrorWithoutHandlerOnlyLogs) {
  VexoEngineImp* engine = InitializedEngine();
  // A local recording room stands in for the room that raises the event; it shares the record but
  // is not the engine's room.
  engine_test::RecordingRoom room(room_record_);
  test::ScopedLogCapture log(rtc::LS_INFO);
  // With no handler set, the error produces an info line from the engine and an error line from
  // the event handler, and the warning produces a warning line.
  engine->onError(&room, -111, "Join room timeout");
  EXPECT_TRUE(log.Contains("VexoEngineImp::onError [NETWORK] err=-111, msg=Join room timeout", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("Engine error: err=-111, msg=Join room timeout", rtc::LS_ERROR));
  engine->onWarning(&room, -1, "not joined");
  EXPECT_TRUE(log.Contains("Engine warning: warn=-1, msg=not joined", rtc::LS_WARNING));
}

// A handler whose log callback waits until the test lets it go.
class BlockingLogHandler : public engine_test::RecordingHandler {
 public:
  // Marks entry, then spins until the test releases it, so the callback is still running while the
  // test tries to replace the handler.
  void onLogMessage(const char*, int32_t, const std::string&) override {
    entered = true;
    while (!release) std::this_thread::yield();
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

TEST(EngineEventHandlerTest, ReplacingTheHandlerWaitsForItsRunningCallbacks) {
  // Uses the event handler on its own, with no engine and no "sdk_thread".
  VexoEngine::VexoEngineEventHandlerImp events;
  BlockingLogHandler first;
  events.setHandler(&first);
  std::thread caller([&] { events.onLogMessage("line", 1, "tag"); });
  ASSERT_TRUE(test::WaitUntil([&] { return first.entered.load(); }));

  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    events.setHandler(nullptr);
    replaced = true;
  });
  // The first handler is still inside its callback, so it may not go yet.
  EXPECT_FALSE(test::WaitUntil([&] { return replaced.load(); }, 200));
  first.release = true;
  EXPECT_TRUE(test::WaitUntil([&] { return replaced.load(); }));
  caller.join();
  replacer.join();
}

TEST_F(EngineTest, RoomEventsBecomeApplicationCallbacks) {
  VexoEngineImp* engine = InitializedEngine();
  engine_test::RecordingHandler handler;
  engine->setEventHandler(&handler);
  engine_test::RecordingRoom room(room_record_);
  // Each call runs on the test thread; the handler has already been stored on "sdk_thread" by the
  // blocking setEventHandler.
  engine->onJoinRoomSuccess(&room, 0);
  engine->onUserJoined(&room, "u2", "nick", 0);
  engine->onUserOffline(nullptr, "u2");
  engine->onLeaveRoom(&room);
  engine->onSEIMessageReceived(&room, "u2", "sei");
  engine->onCustomRoomMessage(&room, "u2", "n", "e", "d");
  engine->onCustomMessage(&room, "u2", "n", "e", "d");
  engine->onAudioStreamPublishStateChanged(&room, 1, 2, 0);
  engine->onVideoStreamPublishStateChanged(&room, 2, 1, 2, 0);
  engine->onConnectOtherRoom(&room, "u3", 0, "ok");
  engine->onDisconnectOtherRoom(nullptr, "u3", 0, "ok");
  engine->onError(&room, -111, "Join room timeout");
  engine->onWarning(&room, -1, "w");
  engine->onVideoSubscribeStateChanged(&room, "u2", 1, 2, 0);
  engine->onAudioSubscribeStateChanged(&room, "u2", 1, 2, 0);
  engine->onUserMuteAudio(&room, "u2", true);
  engine->onUserMuteVideo(&room, "u2", true);
  engine->onKeyFrameRequested(&room, "peer1-screen");
  engine->onKeyFrameRequested(&room, "peer1-camera");
  engine->onTargetBitrateUpdated(&room, "xscreen", 1999);
  engine->onTargetBitrateUpdated(&room, "camera", 2500000);
  engine->onFirstVideoFrameReceived("u2", "unused", "room9", 640.9f, 360.2f);
  // The expected list shows how events are turned into callbacks: a null room gives empty room and
  // user ids ("[/]"), onDisconnectOtherRoom with a null room gives no callback at all, stream ids
  // containing "screen" give source 2 and others 0, and bitrates turn into whole kbps (1999 gives
  // 1, 2500000 gives 2500). Frame sizes lose their fractions (640.9 by 360.2 gives 640 by 360).
  EXPECT_THAT(handler.events(),
              ElementsAre("join[room1/user1](0)", "userJoined[room1/user1](u2,nick,0)",
                          "userOffline[/](u2)", "leave[room1/user1]()",
                          "sei[room1/user1](u2,sei)", "customRoom[room1/user1](u2,n,e,d)",
                          "custom[room1/user1](u2,n,e,d)", "audioPublish[room1/user1](1,2,0)",
                          "videoPublish[room1/user1](2,1,2,0)",
                          "connectOther[room1/user1](u3,0,ok)",
                          "error[room1/user1](-111,Join room timeout)", "warning[room1/user1](-1,w)",
                          "videoSubscribe[room1/user1](u2,0,1,2,0)",
                          "audioSubscribe[room1/user1](u2,1,2,0)", "muteAudio[room1/user1](u2,1)",
                          "muteVideo[room1/user1](u2,0,1)", "keyFrame[room1/user1](2,)",
                          "keyFrame[room1/user1](0,)", "bitrate[room1/user1](2,1)",
                          "bitrate[room1/user1](0,2500)", "firstFrame[room9/u2](u2,0,640,360,0)"));
  // The handler is cleared before the local handler goes out of scope.
  engine->setEventHandler(nullptr);
}

TEST_F(EngineTest, StatisticsReachTheHandler) {
  VexoEngineImp* engine = InitializedEngine();
  engine_test::RecordingRoom room(room_record_);
  // With no handler set, the statistics produce no callback.
  engine->onSDKStatsReceived(&room, "{}");  // no application handler: nothing
  engine_test::RecordingHandler handler;
  engine->setEventHandler(&handler);
  engine->onSDKStatsReceived(
      &room, R"({"recv":[{"type":"inbound-rtp","kind":"audio","remotePeerId":30},
                         {"type":"inbound-rtp","kind":"audio","remotePeerId":"7"}]})");
  // Both the numeric peer id 30 and the string "7" are accepted, giving two remote audio streams;
  // the ids are expected in the order "7", "30".
  EXPECT_THAT(handler.events(), ElementsAre("stats[room1/user1](0,2)"));
  EXPECT_THAT(handler.last_remote_ids(), ElementsAre("7", "30"));
  EXPECT_EQ(handler.last_stats_totals().appCpu, 1800);
  engine->setEventHandler(nullptr);
}

TEST_F(EngineTest, LogLinesReachTheApplicationHandler) {
  VexoEngineImp* engine = InitializedEngine();
  engine_test::RecordingHandler handler;
  engine->setEventHandler(&handler);
  RTC_LOG_TAG(LS_WARNING, "T") << "engine-log-line-5";
  ASSERT_TRUE(test::WaitUntil([&] {
    for (const std::string& line : handler.logs()) {
      // The line the handler receives for a warning tagged "T" carries "|3|T".
      if (line.find("engine-log-line-5") != std::string::npos && line.find("|3|T") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  engine->setEventHandler(nullptr);
}

class DiscardingRoomAudioObserver : public IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const AudioFrame&) override {}
};

TEST_F(EngineTest, RoomAudioObserverIsSetOnTheWrapperAgainAtJoin) {
  VexoEngineImp* engine = InitializedEngine();
  DiscardingRoomAudioObserver recorder;
  // At this point the wrapper has no peer-connection factory, so the observer cannot reach its
  // audio frame observer yet.
  engine->registerRoomAudioFrameObserver(&recorder);  // no factory yet
  IRtcContextWrapper* wrapper = engine->context()->getContextWrapper();
  wrapper->setEnableCustomAudioCapture(true);
  // Enabling custom audio capture and then asking for the factory makes the wrapper's audio frame
  // observer, which still lacks the room observer until a join.
  wrapper->getPeerConnectionFactory();
  ASSERT_NE(wrapper->getAudioFrameObserver(), nullptr);
  EXPECT_EQ(wrapper->getAudioFrameObserver()->roomAudioFrameObserver(), nullptr);
  engine_test::RecordingRoom room(room_record_);
  // The join success sets the stored room observer on the wrapper again, and registering null
  // afterwards clears it at once.
  engine->onJoinRoomSuccess(&room, 0);
  EXPECT_EQ(wrapper->getAudioFrameObserver()->roomAudioFrameObserver(), &recorder);
  engine->registerRoomAudioFrameObserver(nullptr);
  EXPECT_EQ(wrapper->getAudioFrameObserver()->roomAudioFrameObserver(), nullptr);
}

// The application replaces its handler on "sdk_thread" while the room's
// threads raise events.
TEST_F(EngineTest, HandlerReplacedWhileEventsFlow) {
  VexoEngineImp* engine = InitializedEngine();
  engine_test::RecordingHandler first;
  engine_test::RecordingHandler second;
  engine_test::RecordingRoom room(room_record_);
  std::atomic<bool> stop{false};
  std::vector<std::thread> raisers;
  for (int t = 0; t < 2; ++t) {
    // Two threads raise events nonstop while the main thread swaps the handler, so the swaps
    // overlap callbacks that are still running.
    raisers.emplace_back([&] {
      while (!stop) {
        engine->onUserJoined(&room, "u", "n", 0);
        engine->onTargetBitrateUpdated(&room, "screen", 8000);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    engine->setEventHandler(i % 2 ? &first : &second);
    engine->setEventHandler(nullptr);
  }
  // After 100 swaps the first handler is set again, and more than 100 further events must reach
  // it, which shows that delivery still works after all the replacements.
  engine->setEventHandler(&first);
  const size_t before = first.count();
  ASSERT_TRUE(test::WaitUntil([&] { return first.count() > before + 100; }));
  stop = true;
  for (std::thread& raiser : raisers) raiser.join();
  engine->setEventHandler(nullptr);
}

}  // namespace
}  // namespace VexoEngine
