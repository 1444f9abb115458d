// The factory with a media engine and a call factory: what each call is made
// from, the objects the factory shares between calls, the capabilities it
// answers, and the multi-stream subscription calls with the peer priorities.
#include <dirent.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/peer_connection_factory_proxy.h"
#include "gtest/gtest.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/peer_connection_factory.h"
#include "pc/peer_connection_factory_fakes_for_testing.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Reduces the capabilities to their codec names in the order they come, so the comparisons below
// also check the order.
std::vector<std::string> CodecNames(const RtpCapabilities& capabilities) {
  std::vector<std::string> names;
  for (const RtpCodecCapability& codec : capabilities.codecs) names.push_back(codec.name);
  return names;
}

// Each test gets three threads of its own as the factory's network, worker and signaling threads,
// so it can check which thread a call, an engine or a manager was made or destroyed on.
class PeerConnectionFactoryCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* t : {&network_, &worker_, &signaling_}) {
      *t = rtc::Thread::Create();
      // An ASSERT inside SetUp stops the test before any factory is made over a thread that did
      // not start.
      ASSERT_TRUE((*t)->Start());
    }
    // MakeFactory writes this process-wide switch, so its value before the test is kept and
    // TearDown puts it back.
    saved_mas_ = VexoGlobalConfig::GetInstance()->EnableMas.load();
  }
  void TearDown() override {
    // The factory is released first, while the three threads it runs on are still alive; only then
    // are the trial string and the switch reset.
    factory_ = nullptr;
    ReplaceFieldTrials("");
    VexoGlobalConfig::GetInstance()->EnableMas = saved_mas_;
  }

  // A factory over the three test threads with a fake media engine and a
  // recording call factory; "enable_mas" as given.
  void MakeFactory(bool mas_enabled, bool engine_init_result = true) {
    // The switch is written before the factory is built, so the factory made here sees the value
    // this test asked for.
    VexoGlobalConfig::GetInstance()->EnableMas = mas_enabled;
    PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = network_.get();
    dependencies.worker_thread = worker_.get();
    dependencies.signaling_thread = signaling_.get();
    auto engine = std::make_unique<rtcmedia::FakeMediaEngine>();
    // With false, initialisation fails and MakeFactory leaves `factory_` null, as the first test
    // checks.
    engine->set_init_result(engine_init_result);
    // The fake engine stores the thread it is destroyed on in `engine_destroyed_on_`.
    engine->set_destroyed_flag(&engine_destroyed_on_);
    dependencies.media_engine = std::move(engine);
    // The recording call factory appends each call it makes, and counts each one destroyed, in
    // `calls_`.
    dependencies.call_factory = std::make_unique<RecordingCallFactory>(&calls_);
    // `made_` receives the AV-sync controller and the multi-stream manager the factory makes, with
    // how many of each, as the tests below read them.
    factory_ = CreateRecordingFactory(std::move(dependencies), &made_);
  }

  // Runs CreatePeerConnection, which makes a call and then fails for want
  // of a connection.
  void MakeOneCall() {
    // No observer is given; the result must be null because the factory has no connection to
    // return, but the call it made on the way is still recorded.
    EXPECT_FALSE(factory_->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(),
                                                PeerConnectionDependencies(nullptr)));
  }

  std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
  bool saved_mas_ = false;
  // Atomic because the engine's destructor writes it on the worker thread while the test thread
  // reads it.
  std::atomic<const void*> engine_destroyed_on_{nullptr};
  RecordingCallLog calls_;
  MadeByFactory made_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

TEST_F(PeerConnectionFactoryCallTest, EngineThatFailsToStartLeavesNoFactory) {
  MakeFactory(/*mas_enabled=*/false, /*engine_init_result=*/false);
  EXPECT_FALSE(factory_);
  // The flag holds the `rtc::Thread` pointer, so it is compared with the worker thread's pointer.
  EXPECT_EQ(engine_destroyed_on_.load(), worker_.get()) << "the engine is stopped on the worker thread";
}

TEST(CallBitratesFromTrialTest, DefaultsAndSaturation) {
  struct Case {
    const char* value;
    int32_t min, start, max;
  };
  // "" and "Enabled" carry no keys, so all three defaults stay. 3000000000bps is above 2147483647
  // and saturates to it; -3000000000bps saturates to the lowest int32, written as -2147483647 - 1
  // because 2147483648 alone does not fit in an int.
  const Case cases[] = {
      {"", 30000, 300000, 2000000},
      {"Enabled", 30000, 300000, 2000000},
      {"min:10kbps,start:500kbps,max:3000000000bps", 10000, 500000, 2147483647},
      {"start:80kbps", 30000, 80000, 2000000},
      {"min:-3000000000bps", -2147483647 - 1, 300000, 2000000},
  };
  for (const Case& c : cases) {
    // Names the failing case by its trial text.
    SCOPED_TRACE(c.value);
    const BitrateConstraints bitrates = CallBitratesFromTrial(c.value);
    EXPECT_EQ(bitrates.min_bitrate_bps, c.min);
    EXPECT_EQ(bitrates.start_bitrate_bps, c.start);
    EXPECT_EQ(bitrates.max_bitrate_bps, c.max);
  }
}

TEST_F(PeerConnectionFactoryCallTest, EachCallStartsFromTheDefaultBitratesAndSharesOneAVSync) {
  MakeFactory(/*mas_enabled=*/false);
  ASSERT_TRUE(factory_);
  // The trial store keeps only "Enabled" or "Disabled": the defaults hold.
  for (const char* trials : {"", "VRTC-PcFactoryDefaultBitrates/Enabled/", ""}) {
    // The trial text changes before each call, so each of the three calls is made under its own
    // trial state.
    ReplaceFieldTrials(trials);
    MakeOneCall();
  }
  // The lock is taken because the call factory writes this log on the worker thread.
  std::lock_guard<std::mutex> lock(calls_.mutex);
  ASSERT_EQ(calls_.made.size(), 3u);
  // Each of the three calls is destroyed once its connection fails.
  EXPECT_EQ(calls_.destroyed, 3) << "a call whose connection failed is released";
  for (const RecordingCallLog::Made& made : calls_.made) {
    EXPECT_EQ(made.config.bitrate_config.min_bitrate_bps, 30000);
    EXPECT_EQ(made.config.bitrate_config.start_bitrate_bps, 300000);
    EXPECT_EQ(made.config.bitrate_config.max_bitrate_bps, 2000000);
    EXPECT_EQ(made.thread, worker_.get());
    EXPECT_NE(made.config.event_log, nullptr);
    // Without the injected-controller trial the call's config carries no network controller
    // factory.
    EXPECT_EQ(made.config.network_controller_factory, nullptr);
    // Every call holds the same controller object that `made_` recorded.
    EXPECT_EQ(made.config.av_sync.get(), made_.av_sync.get());
    EXPECT_FALSE(made.config.mas_manager) << "switch off: no manager in the call";
    EXPECT_EQ(made.source_bitrate_observer, nullptr);
  }
  // Three calls, yet the controller was made only once, on the worker thread.
  EXPECT_EQ(made_.av_sync_made, 1) << "one AV-sync controller for every call";
  EXPECT_EQ(made_.mas_made, 0);
  EXPECT_EQ(made_.av_sync->worker, worker_.get());
}

TEST_F(PeerConnectionFactoryCallTest, WithTheSwitchOnEveryCallSharesOneRegisteredManager) {
  MakeFactory(/*mas_enabled=*/true);
  ASSERT_TRUE(factory_);
  MakeOneCall();
  MakeOneCall();
  // Two calls share a single manager, made with the worker and then the signaling thread.
  ASSERT_EQ(made_.mas_made, 1);
  EXPECT_EQ(made_.mas->worker, worker_.get());
  EXPECT_EQ(made_.mas->signaling, signaling_.get());
  std::lock_guard<std::mutex> lock(calls_.mutex);
  ASSERT_EQ(calls_.made.size(), 2u);
  for (const RecordingCallLog::Made& made : calls_.made) {
    EXPECT_EQ(made.config.mas_manager.get(), made_.mas.get());
    // The manager also serves each call as its source bitrate observer.
    EXPECT_EQ(made.source_bitrate_observer, static_cast<MultiStreamSourceBrObserver*>(made_.mas.get()));
  }
  // Two controllers: one registration with the manager per call.
  EXPECT_EQ(made_.mas->controllers.size(), 2u);
  // Asking the factory directly returns the shared objects and makes no new ones, so both counts
  // stay at 1.
  EXPECT_EQ(factory_->CreateMASManager().get(), made_.mas.get());
  EXPECT_EQ(factory_->CreateMASManager().get(), factory_->CreateMASManager().get());
  EXPECT_EQ(factory_->CreateAVSync().get(), factory_->CreateAVSync().get());
  EXPECT_EQ(made_.mas_made, 1);
  EXPECT_EQ(made_.av_sync_made, 1);
}

TEST_F(PeerConnectionFactoryCallTest, InjectedCongestionControllerOnlyUnderItsTrial) {
  MakeFactory(/*mas_enabled=*/false);
  ASSERT_TRUE(factory_);
  // The choice of controller factory is seen only through these log lines, captured from INFO up.
  test::ScopedLogCapture log(rtc::LS_INFO);
  ReplaceFieldTrials("VRTC-Bwe-InjectedCongestionController/Enabled/");
  MakeOneCall();
  // The capture keeps all text since it began, so the second check looks for the
  // default-controller line made after the trial was cleared.
  EXPECT_NE(log.text().find("Using injected network controller factory"), std::string::npos) << log.text();
  ReplaceFieldTrials("");
  MakeOneCall();
  EXPECT_NE(log.text().find("Using default network controller factory"), std::string::npos) << log.text();
}

TEST_F(PeerConnectionFactoryCallTest, CapabilitiesComeFromTheChannelManagersLists) {
  MakeFactory(/*mas_enabled=*/false);
  ASSERT_TRUE(factory_);
  // The fake engine's audio codecs, opus before PCMU, for sending and receiving alike.
  const std::vector<std::string> audio = {"opus", "PCMU"};
  EXPECT_EQ(CodecNames(factory_->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_AUDIO)), audio);
  EXPECT_EQ(CodecNames(factory_->GetRtpReceiverCapabilities(rtcmedia::MEDIA_TYPE_AUDIO)), audio);
  const RtpCapabilities video = factory_->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_VIDEO);
  EXPECT_FALSE(video.codecs.empty());
  EXPECT_EQ(CodecNames(video), CodecNames(factory_->GetRtpReceiverCapabilities(rtcmedia::MEDIA_TYPE_VIDEO)));
  // Data media has neither codecs nor header extensions, sender or receiver.
  for (auto capabilities : {factory_->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_DATA),
                            factory_->GetRtpReceiverCapabilities(rtcmedia::MEDIA_TYPE_DATA)}) {
    EXPECT_TRUE(capabilities.codecs.empty());
    EXPECT_TRUE(capabilities.header_extensions.empty());
  }
}

TEST_F(PeerConnectionFactoryCallTest, DestructionStopsTheEngineOnTheWorkerThreadFirst) {
  MakeFactory(/*mas_enabled=*/true);
  ASSERT_TRUE(factory_);
  // Setting the observer is what makes the manager here.
  factory_->SetMASObserver(nullptr);
  rtc::scoped_refptr<rtc::RefCountedObject<RecordingMASManager>> manager = made_.mas;
  // After this the factory and `manager` hold the only references, so HasOneRef tells whether the
  // factory still holds one.
  made_.mas = nullptr;
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->HasOneRef());
  // Dropping the proxy's reference destroys the factory; the engine must be gone on the worker
  // thread, and the factory's reference to the manager with it.
  factory_ = nullptr;
  EXPECT_EQ(engine_destroyed_on_.load(), worker_.get());
  EXPECT_TRUE(manager->HasOneRef()) << "the factory released its manager";
}

TEST_F(PeerConnectionFactoryCallTest, AecDumpGoesToItsOwnFileUnderTheDataDirectory) {
  MakeFactory(/*mas_enabled=*/false);
  ASSERT_TRUE(factory_);
  test::TempDir data;
  ASSERT_TRUE(data.ok());
  // The proxy is bypassed through its wrapped object so StartAecDump and StopAecDump can run on
  // the signaling thread, since through the proxy StartAecDump only answers false.
  PeerConnectionFactory* impl =
      static_cast<PeerConnectionFactory*>(static_cast<PeerConnectionFactoryProxy*>(factory_.get())->wrapped_object());
  rtcmedia::FakeVoiceEngine* voice =
      static_cast<rtcmedia::FakeMediaEngine*>(impl->media_engine())->fake_voice();
  EXPECT_FALSE(factory_->StartAecDump(nullptr, 5)) << "the proxy does not forward it";

  // A provider that gives an empty directory makes StartAecDump fail.
  rtc::PcmDump::SetDataDirectoryProvider([] { return std::string(); });
  EXPECT_FALSE(signaling_->Invoke<bool>(RTC_FROM_HERE, [impl] { return impl->StartAecDump(nullptr, 5); }))
      << "no data directory, no file";
  const std::string directory = data.path();
  rtc::PcmDump::SetDataDirectoryProvider([directory] { return directory; });
  FILE* handed_in = tmpfile();
  // The file handed in is not where the dump goes: one file appears under "dump_data" in the data
  // directory.
  EXPECT_TRUE(signaling_->Invoke<bool>(RTC_FROM_HERE, [impl, handed_in] { return impl->StartAecDump(handed_in, 5); }));
  // The provider is cleared so no later test sees this temporary directory.
  rtc::PcmDump::SetDataDirectoryProvider(nullptr);
  EXPECT_TRUE(voice->aec_dump_running());
  // The engine gets 16777215 as its size limit, not the 5 passed in.
  EXPECT_EQ(voice->aec_dump_max_size(), 16777215);
  std::vector<std::string> names;
  if (DIR* dir = opendir((directory + "/dump_data").c_str())) {
    while (dirent* entry = readdir(dir)) {
      // Skips ".", ".." and any other dot-named entry, so only the dump file is counted.
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  ASSERT_EQ(names.size(), 1u);
  // rfind from position 0 tests that the name starts with "dump_".
  EXPECT_EQ(names[0].rfind("dump_", 0), 0u) << names[0];
  EXPECT_NE(names[0].find("_audio.aecdump"), std::string::npos) << names[0];
  signaling_->Invoke<void>(RTC_FROM_HERE, [impl] { impl->StopAecDump(); });
  EXPECT_FALSE(voice->aec_dump_running());
}

// The subscription calls with the peer-priority map.

MultiStreamInfo InfoForPeer(uint32_t peer_id, const std::string& stream_id) {
  // sub_model 2 and multi_stream_type 1 are set so tests can check both pass through unchanged and
  // appear in the log lines.
  MultiStreamInfo info;
  info.peer_id = peer_id;
  info.stream_id = stream_id;
  info.sub_model = 2;
  info.multi_stream_type = 1;
  return info;
}

TEST_F(PeerConnectionFactoryCallTest, PeerPrioritiesAreStampedReplacedAndRemoved) {
  MakeFactory(/*mas_enabled=*/true);
  ASSERT_TRUE(factory_);
  // The manager's first event is the observer being set; the stream calls follow as events 1 to 3.
  factory_->SetMASObserver(nullptr);
  ASSERT_TRUE(made_.mas);
  test::ScopedLogCapture log(rtc::LS_INFO);

  // Trace: peer 7 gets (3, 1), stamped into ssrc 100; then (5, 0), stamped into ssrc 101; peer 0
  // is refused with "empty peer_id!"; (0, -1) removes peer 7, so ssrc 102 keeps its own 2 and 4;
  // peer 8 has no entry, so nothing is logged for it.
  factory_->OnNotifyPeerPriority(7, 3, 1);
  factory_->OnVideoSsrc2StreamIdNotify(100, InfoForPeer(7, "cam"), false);
  factory_->OnNotifyPeerPriority(7, 5, 0);
  factory_->OnUserPreferredLayersChanged(101, InfoForPeer(7, "cam"));
  factory_->OnNotifyPeerPriority(0, 9, 9);
  factory_->OnNotifyPeerPriority(7, 0, -1);
  MultiStreamInfo own = InfoForPeer(7, "screen");
  own.peer_priority = 2;
  own.downgrade_indication = 4;
  factory_->OnVideoSsrc2StreamIdNotify(102, own, true);
  factory_->OnNotifyPeerPriority(8, 0, -1);  // no entry: silent

  std::vector<RecordingMASManager::Event> events = made_.mas->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "observer");
  struct Expected {
    const char* what;
    uint32_t ssrc;
    int priority, indication;
  };
  const Expected expected[] = {{"notify", 100, 3, 1}, {"layers", 101, 5, 0}, {"notify rtl", 102, 2, 4}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].what);
    const RecordingMASManager::Event& e = events[i + 1];
    EXPECT_EQ(e.what, expected[i].what);
    EXPECT_EQ(e.ssrc, expected[i].ssrc);
    EXPECT_EQ(e.info.peer_priority, expected[i].priority);
    EXPECT_EQ(e.info.downgrade_indication, expected[i].indication);
    EXPECT_EQ(e.info.sub_model, 2);
    EXPECT_EQ(e.thread, worker_.get());
  }
  const std::string text = log.text();
  for (const char* line :
       {"[MAS] add remote peer_priority | remote peer_id:7, remote peer_priority: 3, remote downgrade_indication: 1",
        "[MAS] empty peer_id!", "[MAS] remove peer_priority: 7",
        "[MAS_CALL] OnVideoSsrc2StreamIdNotify | ssrc: 100, peer_id: 7, peer_periority: 3, downgrade_indication_: 1, "
        "stream_id: cam, subModel: 2, multi_stream_type: 1",
        "[MAS_CALL] OnUserPreferredLayersChanged | ssrc: 101, stream_id: cam, peer_id: 7, subModel: 2, "
        "multi_stream_type: 1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Removing a peer with no entry logs no removal line.
  EXPECT_EQ(text.find("remove peer_priority: 8"), std::string::npos);
}

TEST_F(PeerConnectionFactoryCallTest, StreamCallsReachTheManagerOnTheWorkerThread) {
  MakeFactory(/*mas_enabled=*/true);
  ASSERT_TRUE(factory_);
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Before SetMASObserver there is no manager; these calls reach nothing and, as the final check
  // shows, log nothing either.
  factory_->OnUpdateViewPriority("cam", 3);  // no manager yet: nothing
  factory_->OnUserPauseRemoteStream(5);      // likewise
  EXPECT_FALSE(made_.mas);
  factory_->SetMASObserver(nullptr);
  ASSERT_TRUE(made_.mas);
  factory_->OnUserPauseRemoteStream(5);
  factory_->OnUserResumeRemoteStream(6);
  factory_->OnUpdateViewPriority("cam", 3);
  std::vector<RecordingMASManager::Event> events = made_.mas->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].what, "pause");
  EXPECT_EQ(events[1].ssrc, 5u);
  EXPECT_EQ(events[2].what, "resume");
  EXPECT_EQ(events[3].what, "view");
  EXPECT_EQ(events[3].info.stream_id, "cam");
  // The view priority travels to the manager in the record's peer_priority field, next to the
  // stream id.
  EXPECT_EQ(events[3].info.peer_priority, 3);
  for (const RecordingMASManager::Event& e : events) EXPECT_EQ(e.thread, worker_.get()) << e.what;
  const std::string text = log.text();
  EXPECT_NE(text.find("[MAS_CALL] OnUserPauseRemoteStream | ssrc: 5"), std::string::npos) << text;
  EXPECT_NE(text.find("[MAS_CALL] OnUserResumeRemoteStream | ssrc: 6"), std::string::npos) << text;
  EXPECT_NE(text.find("[MAS_CALL] OnUpdateViewPriority | stream_id: cam, view_priority: 3"), std::string::npos);
  // find equal to rfind means only one pause line was logged, the one made after the manager
  // existed.
  EXPECT_EQ(text.find("[MAS_CALL] OnUserPauseRemoteStream"), text.rfind("[MAS_CALL] OnUserPauseRemoteStream"))
      << "the call before the manager existed said nothing";
}

TEST_F(PeerConnectionFactoryCallTest, WithTheSwitchOffOnlyTheObserverAndPrioritiesAct) {
  MakeFactory(/*mas_enabled=*/false);
  ASSERT_TRUE(factory_);
  factory_->SetMASObserver(nullptr);
  // Even with the switch off, the observer call makes the manager, on the worker thread.
  ASSERT_TRUE(made_.mas) << "the observer creates the manager whatever the switch";
  test::ScopedLogCapture log(rtc::LS_INFO);
  factory_->OnNotifyPeerPriority(7, 3, 1);
  factory_->OnUserPreferredLayersChanged(1, InfoForPeer(7, "cam"));
  factory_->OnUserPauseRemoteStream(1);
  factory_->OnUserResumeRemoteStream(1);
  factory_->OnVideoSsrc2StreamIdNotify(1, InfoForPeer(7, "cam"), false);
  factory_->OnUpdateViewPriority("cam", 1);
  ASSERT_EQ(made_.mas->events().size(), 1u);
  EXPECT_EQ(made_.mas->events()[0].what, "observer");
  EXPECT_EQ(made_.mas->events()[0].thread, worker_.get());
  // No stream call reaches the manager or logs a [MAS_CALL] line, while the peer priority is still
  // recorded and logged.
  EXPECT_EQ(log.text().find("[MAS_CALL]"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[MAS] add remote peer_priority | remote peer_id:7"), std::string::npos);
}

// Four threads use one factory through its proxy at once: connections made
// and released, options set, subscription calls and priorities.
TEST_F(PeerConnectionFactoryCallTest, FourThreadsShareTheFactoryThroughItsProxy) {
  MakeFactory(/*mas_enabled=*/true);
  ASSERT_TRUE(factory_);
  factory_->SetMASObserver(nullptr);
  std::vector<std::thread> users;
  for (uint32_t n = 1; n <= 4; ++n) {
    users.emplace_back([this, n] {
      for (int round = 0; round < 5; ++round) {
        PeerConnectionFactoryInterface::Options options;
        // Each thread sets its own mask, so the four threads' SetOptions calls differ; which value
        // remains is not checked.
        options.network_ignore_mask = static_cast<int32_t>(n);
        factory_->SetOptions(options);
        EXPECT_FALSE(factory_->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(),
                                                    PeerConnectionDependencies(nullptr)));
        // Odd rounds send an indication of -1 and even rounds send 1, so the priority records
        // change between the four threads' calls.
        factory_->OnNotifyPeerPriority(n, round, round % 2 ? -1 : 1);
        factory_->OnVideoSsrc2StreamIdNotify(n * 100 + round, InfoForPeer(n, "s"), false);
        factory_->OnUserPreferredLayersChanged(n * 100 + round, InfoForPeer(n, "s"));
        factory_->OnUpdateViewPriority("s", round);
      }
    });
  }
  // All users are joined before the call log and the manager's events are read.
  for (std::thread& t : users) t.join();
  std::lock_guard<std::mutex> lock(calls_.mutex);
  EXPECT_EQ(calls_.made.size(), 20u);
  EXPECT_EQ(calls_.destroyed, 20);
  // 1 observer event + 20 registrations (4 threads × 5 rounds, one call each) + 60 stream events
  // (notify, layers and view per round) = 81; priority notices add no event.
  EXPECT_EQ(made_.mas->events().size(), 1u + 20 + 4 * 5 * 3) << "observer, one registration per call, three calls per round";
}

}  // namespace
}  // namespace vrtc
