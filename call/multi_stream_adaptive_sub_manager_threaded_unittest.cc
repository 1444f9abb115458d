// The adaptive subscription manager on a manual clock: its registries,
// notifications, activation and performance profile, and the decision pass
// it runs over fake streams. The test thread is the worker; observer calls
// arrive on a real signaling thread.
#include "call/multi_stream_adaptive_sub_manager.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "call/test/fake_mas_streams.h"
#include "call/test/mas_manager_harness.h"
#include "gtest/gtest.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using test::FakeMASAudio;
using test::FakeMASVideo;
using test::MASCall;
using test::MASManagerHarness;

// Records() lists the records least important first, so the ssrcs come out in that order and the
// tests compare whole orderings at once.
std::vector<uint32_t> OrderOf(MultiStreamAdaptiveSubManager* manager) {
  std::vector<uint32_t> ssrcs;
  for (const MASDecisionBasis& basis : manager->Records()) ssrcs.push_back(basis.ssrc);
  return ssrcs;
}

// Returns a copy, so a record read before a pass does not show what the pass changes; a missing
// ssrc adds a non-fatal failure and yields a default record so the test can continue.
const MASDecisionBasis RecordOf(MultiStreamAdaptiveSubManager* manager, uint32_t ssrc) {
  for (const MASDecisionBasis& basis : manager->Records()) {
    if (basis.ssrc == ssrc) return basis;
  }
  ADD_FAILURE() << "no record for " << ssrc;
  return MASDecisionBasis();
}

// Layer changes the observer was told of, as spatial layers, for one stream.
std::vector<int> LayersOf(const std::vector<MASCall>& calls, const std::string& id) {
  std::vector<int> layers;
  for (const MASCall& call : calls) {
    // Layer changes reach the observer as 10 plus the spatial layer (13 is layer 3, 11 is layer
    // 1), so subtracting 10 gives the layer; only kPreferLayer calls for the given stream id
    // count.
    if (call.kind == MASCall::kPreferLayer && call.stream_id == id) layers.push_back(call.multi_stream_type - 10);
  }
  return layers;
}

// ---------------------------------------------------------------------------
// Configuration and performance profile.

TEST(MASManagerSettingsTest, DefaultProfileCapsViewsFromLevelSevenAndMutesAllButScreenAtTen) {
  // Levels 0 to 6 cap nothing (spatial and temporal 3, no mute); level 7 drops side views to
  // spatial 0 and equal views to spatial 1; level 10 mutes every kind of view except screens.
  MASManagerHarness h;
  const MASPerfProfileTable& p = h.manager()->settings().perf_profile;
  for (int level = 0; level <= 6; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(p[level].main_spatial, 3);
    EXPECT_EQ(p[level].side_temporal, 3);
    EXPECT_FALSE(p[level].main_mute || p[level].side_mute || p[level].equal_mute || p[level].screen_mute);
  }
  EXPECT_EQ((std::vector<int>{p[7].main_spatial, p[7].main_temporal, p[7].side_spatial, p[7].side_temporal,
                              p[7].equal_spatial, p[7].equal_temporal}),
            (std::vector<int>{3, 2, 0, 2, 1, 3}));
  EXPECT_FALSE(p[7].main_mute || p[7].side_mute || p[7].equal_mute || p[7].screen_mute);
  EXPECT_EQ((std::vector<int>{p[10].main_spatial, p[10].main_temporal, p[10].side_spatial, p[10].side_temporal,
                              p[10].equal_spatial, p[10].equal_temporal}),
            (std::vector<int>{0, 1, 0, 1, 0, 1}));
  EXPECT_TRUE(p[10].main_mute && p[10].side_mute && p[10].equal_mute);
  EXPECT_FALSE(p[10].screen_mute);
}

TEST(MASManagerSettingsTest, ProfileItemsThatDoNotParseLeaveTheirLevel) {
  struct Case {
    const char* text;
    int level;            // the level to look at
    int main_spatial;     // its main spatial cap afterwards
    const char* log;      // the error expected
  };
  // Each item is an index, a colon and ten comma-separated values; a wrong count, a negative
  // value, an index above 10 or a non-numeric index each log the expected error, and an empty
  // index lands on level 0, whose first value 2 becomes its main spatial cap.
  const Case cases[] = {
      {"8:2,2,0,1,0,2,0,0,0", 8, 3, "expected 10, got 9"},
      {"8:2,-2,2,1,0,2,0,0,0,0", 8, 3, "Invalid value format: -2"},
      {"11:1,1,1,1,1,1,0,0,0,0", 10, 3, "Invalid performance profile index: 11"},
      {"x:1,1,1,1,1,1,0,0,0,0", 0, 3, "Invalid index format: x"},
      {":2,3,3,3,3,3,1,1,1,1", 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    // The callback edits the global configuration before the manager reads it into its settings.
    MASManagerHarness h([&](VexoGlobalConfig* config) { config->PerfBasedMasLayersProfile = c.text; });
    EXPECT_EQ(h.manager()->settings().perf_profile[c.level].main_spatial, c.main_spatial);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }
}

TEST(MASManagerSettingsTest, ListsAndBoundsFromTheConfiguration) {
  // The expectations show the parsing rules: the layer list "3,1,1,0" is sorted and deduplicated
  // to {0,1,3}, the unparsable "x" is dropped from the bitrate profile, an interval of 0 is raised
  // to 100 ms and an activate level of 15 is cut to 10.
  MASManagerHarness h([](VexoGlobalConfig* config) {
    config->MasValidLayers = "3,1,1,0";
    config->MasSpatialBitrateProfile = "100000,x,300000";
    config->MasMonitorInterval = 0;
    config->PerfBasedMasActivateLevel = 15;
  });
  const MASSettings& s = h.manager()->settings();
  EXPECT_EQ(s.layers.valid_layers, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(s.layers.lowest_valid_layer, 0);
  EXPECT_EQ(s.layers.bitrate_profile, (std::vector<int32_t>{100000, 300000}));
  EXPECT_EQ(s.layers.max_down_layers, 4);
  EXPECT_EQ(s.monitor_interval_ms, 100);
  EXPECT_EQ(s.perf_activate_level, 10);
}

// ---------------------------------------------------------------------------
// Registries and notifications.

TEST(MASManagerRegistryTest, CamerasSortBeforeScreensAndNotificationsReorder) {
  MASManagerHarness h;
  FakeMASVideo screen(1, /*screen=*/true), high(2), low(3);
  h.AddVideo(&screen);
  h.AddVideo(&high);
  h.AddVideo(&low);
  // Stream type 10 asks for layer 0 and type 1 for layer 3; the screen is given view priority 9.
  h.Notify(screen, 10);  // layer 0, view priority 9 as a screen share
  h.Notify(high, 1);     // layer 3
  h.Notify(low, 10);     // layer 0
  // The camera at layer 0 is least important, then the camera at layer 3, and the screen comes
  // last even though its layer is lowest.
  EXPECT_EQ(OrderOf(h.manager()), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(screen.view_priority_value, 9);

  // The user raises `low` above `high`: the record moves.
  h.manager()->OnUserPreferredLayersChanged(3, MASManagerHarness::Info(low, 13));
  // Now `low` asks for layer 3 (type 13) and `high` for layer 1 (type 11), so `high` becomes the
  // least important record.
  h.manager()->OnUserPreferredLayersChanged(2, MASManagerHarness::Info(high, 11));
  EXPECT_EQ(OrderOf(h.manager()), (std::vector<uint32_t>{2, 3, 1}));
  // A view priority from the application, even above a screen's, keeps
  // cameras first.
  h.manager()->OnUpdateViewPriority("s2", 20);
  EXPECT_EQ(OrderOf(h.manager()), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(high.view_priority_value, 20);
}

TEST(MASManagerRegistryTest, UnknownStreamTypeGivesLayerThreeWithItsError) {
  MASManagerHarness h;
  FakeMASVideo video(7);
  h.AddVideo(&video);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // Type 5 is not a known type: the record falls back to layer 3 for the user, decided and current
  // layers alike, and logs the error.
  h.Notify(video, 5);
  EXPECT_TRUE(log.Contains("[MAS] Unknown sdk stream type: 5"));
  const MASDecisionBasis basis = RecordOf(h.manager(), 7);
  EXPECT_EQ(basis.user_spatial, 3);
  EXPECT_EQ(basis.decided_spatial, 3);
  EXPECT_EQ(basis.current_layer, 3);
}

TEST(MASManagerRegistryTest, ControllerAndStreamErrorsChangeNothing) {
  MASManagerHarness h;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  ReceiveSideCongestionController* cc = h.figures().Controller(0);
  // The duplicate, the null and the unknown controller only log; the registered count stays at 1
  // until the real unregistration brings it to 0.
  h.manager()->RegisterReceiveSideCongestionController(cc);
  h.manager()->RegisterReceiveSideCongestionController(cc);
  h.manager()->RegisterReceiveSideCongestionController(nullptr);
  h.manager()->UnregisterReceiveSideCongestionController(h.figures().Controller(1));
  h.manager()->UnregisterReceiveSideCongestionController(cc);
  EXPECT_TRUE(log.Contains("[MAS] Add receive_side_cc, receive_side_cc_set_ size now :1"));
  EXPECT_TRUE(log.Contains("tried adding duplicate receive_side_cc to receive_side_cc_set_, size now :1"));
  EXPECT_TRUE(log.Contains("tried adding nullptr to receive_side_cc_set_, size now :1"));
  EXPECT_TRUE(log.Contains("tried removing non-existing receive_side_cc to receive_side_cc_set_, size now :1"));
  EXPECT_TRUE(log.Contains("[MAS] Remove receive_side_cc, receive_side_cc_set_ size now :0"));

  // Neither call finds a record for ssrc 99, so both only log, and an is_rtl notification without
  // a record does not activate the manager.
  h.manager()->OnVideoSsrc2StreamIdNotify(99, MultiStreamInfo(), true);
  h.manager()->OnUserPauseRemoteStream(99);
  EXPECT_TRUE(log.Contains("notified on uninited stream with ssrc: 99, isRTL: true"));
  EXPECT_TRUE(log.Contains("OnUserPauseRemoteStream | notified on uninited stream with ssrc: 99"));
  EXPECT_FALSE(h.manager()->active());
}

TEST(MASManagerRegistryTest, ReplacementWithTheSameSsrcSurvivesTheOldStreamsRemoval) {
  MASManagerHarness h;
  FakeMASVideo old_stream(5), replacement(5);
  h.AddVideo(&old_stream);
  h.Notify(old_stream, 1);
  ASSERT_TRUE(h.manager()->active());
  // Records are keyed by stream object, so the replacement takes over ssrc 5 and the old stream no
  // longer has a record.
  h.AddVideo(&replacement);  // replaces the record
  h.Notify(replacement, 1);
  h.manager()->OnMultiStreamSourceBrUpdate(0, 10, {{5, {{100000}, {200000}}}});

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // Removing the old object finds no record for it and only logs; the replacement's record, the
  // active state and the rtt of 10 ms from the bitrate update are all kept.
  h.manager()->OnRemoveVideoReceiveStream(&old_stream);
  EXPECT_TRUE(log.Contains("erase on uninited stream with ssrc: 5"));
  ASSERT_EQ(h.manager()->Records().size(), 1u);
  EXPECT_EQ(h.manager()->Records()[0].figures, &replacement);
  EXPECT_TRUE(h.manager()->active());
  EXPECT_EQ(h.manager()->Records()[0].send_side_rtt_ms, 10);
}

TEST(MASManagerRegistryTest, ResumeKeepsTheStreamMutedUntilAPassResubscribesIt) {
  MASManagerHarness h;
  // With 10 Mbps reported and the stream needing 0.5 Mbps, nothing holds the stream back once the
  // user resumes it.
  h.figures().Of(0).send_side_bps = 10000000;
  h.manager()->RegisterReceiveSideCongestionController(h.figures().Controller(0));
  FakeMASVideo video(4);
  video.avg_bps = video.max_bps = 500000;
  h.AddVideo(&video);
  h.Notify(video, 1);
  h.manager()->OnUserPauseRemoteStream(4);
  // Resume clears the pause and bandwidth reasons but leaves `muted` set; the unsubscribed state
  // ends only when a pass issues the unmute.
  h.manager()->OnUserResumeRemoteStream(4);
  MASDecisionBasis basis = RecordOf(h.manager(), 4);
  EXPECT_TRUE(basis.muted);
  EXPECT_FALSE(basis.user_paused || basis.muted_by_bandwidth);

  h.Pass();
  EXPECT_FALSE(RecordOf(h.manager(), 4).muted);
  const std::vector<MASCall> calls = h.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, MASCall::kUnmute);
  EXPECT_TRUE(calls[0].on_signaling_thread);
}

TEST(MASManagerRegistryTest, RemovingTheLastLiveStreamDeactivatesAndBacksEveryRecordUp) {
  MASManagerHarness h;
  FakeMASVideo live(1), plain(2);
  h.AddVideo(&live);
  h.AddVideo(&plain);
  // A stream notified without is_rtl leaves the manager inactive; the later live stream activates
  // it and marks every record as managed, `plain` included.
  h.Notify(plain, 1, /*rtl=*/false);
  EXPECT_FALSE(h.manager()->active());
  h.Notify(live, 1, /*rtl=*/true);
  EXPECT_TRUE(h.manager()->active());
  EXPECT_TRUE(plain.mas_managed);
  h.manager()->OnUserPauseRemoteStream(2);  // muted, layer kept

  // With no live record left, the manager deactivates, resets the strategy and gives every record
  // back its user state: unmute first, then layer 3 (type 13).
  h.manager()->OnRemoveVideoReceiveStream(&live);
  EXPECT_FALSE(h.manager()->active());
  EXPECT_EQ(h.manager()->strategy(), MASStrategy::INACTIVE);
  EXPECT_FALSE(plain.mas_managed);
  const MASDecisionBasis basis = RecordOf(h.manager(), 2);
  EXPECT_FALSE(basis.muted);
  EXPECT_EQ(basis.decided_spatial, 3);
  EXPECT_EQ(basis.bwe_spatial, 3);
  const std::vector<MASCall> calls = h.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, MASCall::kUnmute);
  EXPECT_EQ(calls[1].kind, MASCall::kPreferLayer);
  EXPECT_EQ(calls[1].multi_stream_type, 13);
}

TEST(MASManagerRegistryTest, LevelChangesPostedFromAnotherThreadReachTheWorker) {
  MASManagerHarness h;
  // The level change is posted to the worker, so it takes effect only once the test drains the
  // worker's queue.
  std::thread monitor([&] { h.manager()->onPerfLevelChanged(8); });
  monitor.join();
  h.DrainWorker();
  EXPECT_EQ(h.manager()->current_perf_level(), 8);
}

TEST(MASManagerRegistryTest, ALevelChangeQueuedBehindTheDestructorIsDropped) {
  auto h = std::make_unique<MASManagerHarness>();
  // Called on the worker, the change is still posted, not applied, so it waits in the queue while
  // the harness and its manager are destroyed.
  h->manager()->onPerfLevelChanged(9);  // queued on the worker, not run
  h.reset();
  // The queued change runs now and must find the manager gone.
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  rtc::Message message;
  while (rtc::Thread::Current()->Get(&message, 0)) rtc::Thread::Current()->Dispatch(&message);
  // No "[MAS_PERF] | " log shows the queued change ran without touching the destroyed manager.
  EXPECT_FALSE(log.Contains("[MAS_PERF] | "));
}

using MASManagerDeathTest = ::testing::Test;

TEST_F(MASManagerDeathTest, CallsOffTheWorkerThreadAreFatal) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        MASManagerHarness h;
        std::thread other([&] { h.manager()->OnUserPauseRemoteStream(1); });
        other.join();
      },
      "worker_thread_->IsCurrent\\(\\)");
}

// ---------------------------------------------------------------------------
// The decision pass.

class MASPassTest : public ::testing::Test {
 protected:
  explicit MASPassTest(const MASManagerHarness::Configure& configure = nullptr) : h_(configure) {
    // Controller 0 reports 20 Mbps, far above what any fixture stream needs, so nothing is cut
    // until Congest lowers it.
    h_.figures().Of(0).send_side_bps = 20000000;
    manager()->RegisterReceiveSideCongestionController(h_.figures().Controller(0));
  }

  MultiStreamAdaptiveSubManager* manager() { return h_.manager(); }

  // A camera (or screen) at `type`, receiving `bps`.
  std::unique_ptr<FakeMASVideo> Video(uint32_t ssrc, int type, uint32_t bps, bool screen = false,
                                      int downgrade_indication = 3) {
    auto video = std::make_unique<FakeMASVideo>(ssrc, screen);
    video->avg_bps = video->max_bps = bps;
    h_.AddVideo(video.get());
    // Every stream is notified as live, so the first one added activates the manager.
    h_.Notify(*video, type, true, downgrade_indication);
    return video;
  }

  // Damaged audio and a downlink below what the streams need.
  void Congest(uint32_t bandwidth_bps) {
    // A block ratio of 2.0 is above the default audio block threshold of 0.5, so each pass finds
    // the audio damaged.
    audio_.block_ratio = 2.0f;
    h_.AddAudio(&audio_);
    h_.figures().Of(0).send_side_bps = bandwidth_bps;
  }
  void Relieve() {
    audio_.block_ratio = 0.0f;
    h_.figures().Of(0).send_side_bps = 20000000;
  }

  MASManagerHarness h_;
  FakeMASAudio audio_{900};
};

TEST_F(MASPassTest, AllStreamsIdealizedStayInactiveWithoutPassLog) {
  auto a = Video(1, 1, 900000);
  auto b = Video(2, 0, 200000);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // The two streams need 1.1 Mbps of the 20 Mbps available, so no pass logs, changes a stream or
  // leaves the INACTIVE strategy.
  for (int i = 0; i < 4; ++i) h_.Pass();
  EXPECT_EQ(manager()->strategy(), MASStrategy::INACTIVE);
  EXPECT_FALSE(log.Contains("[MAS][MAS_MAIN][MAS_PERF]"));
  EXPECT_TRUE(h_.Calls().empty());
}

TEST_F(MASPassTest, DamagedAudioHoldsTwiceThenBacksOff) {
  auto a = Video(1, 1, 1000000);
  auto b = Video(2, 1, 1000000);
  Congest(1000000);
  std::vector<MASStrategy> strategies;
  for (int i = 0; i < 3; ++i) {
    // Damaged audio under 1 Mbps makes two passes hold, and only the third backs off.
    h_.Pass();
    strategies.push_back(manager()->strategy());
  }
  EXPECT_EQ(strategies, (std::vector<MASStrategy>{MASStrategy::HOLD, MASStrategy::HOLD, MASStrategy::BACKOFF}));
  // The least important stream (equal priorities: identity order) gives back.
  const std::vector<MASCall> calls = h_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Type 11 means layer 3 is cut to layer 1; with equal priorities the first record in Records()
  // is the one chosen.
  EXPECT_EQ(calls[0].multi_stream_type, 11);
  EXPECT_EQ(calls[0].stream_id, "s" + std::to_string(manager()->Records()[0].ssrc));
}

TEST_F(MASPassTest, BackoffWaitsForAStreamOperatedRecentlyAndForScreensBehindIt) {
  // `low` asks for layer 2 (type 12) and is the first to give back, going to layer 1.
  auto low = Video(1, 12, 800000);
  auto screen = Video(3, 1, 800000, /*screen=*/true, /*downgrade_indication=*/1);
  Congest(500000);
  for (int i = 0; i < 3; ++i) h_.Pass();
  ASSERT_EQ(LayersOf(h_.Calls(), "s1"), (std::vector<int>{1}));
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // 1 s is less than the default 2500 ms between downgrades, so `low` is still protected, and the
  // screen, marked with downgrade indication 1, is not tried before it.
  h_.Pass(1000);  // `low` was operated 1 s ago: it waits and so does the screen
  EXPECT_FALSE(log.Contains("[MAS][MAS_MAIN][MAS_PERF]"));

  auto high = Video(2, 1, 800000);  // another camera may still give back
  ::test::ScopedLogCapture log2(rtc::LS_INFO);
  // The new camera has not been operated yet, so the pass can pick it as the next downgrade.
  h_.Pass(500);
  EXPECT_TRUE(log2.Contains("new decision: kDonwgradeLayer, candicate_stream ssrc: 2"));
}

TEST_F(MASPassTest, DowngradesThreeToOneToZeroAndUpgradesOneToThree) {
  auto video = Video(1, 1, 1000000);
  Congest(200000);
  // Under 200 kbps the stream steps 3 to 1 to 0 and stops at layer 0 rather than being muted.
  for (int i = 0; i < 12; ++i) h_.Pass();  // two backoffs, 2.5 s apart, then the floor
  EXPECT_EQ(LayersOf(h_.Calls(), "s1"), (std::vector<int>{1, 0}));
  EXPECT_FALSE(RecordOf(manager(), 1).muted);

  Relieve();
  // At 150 kbps the stream fits the restored 20 Mbps easily, so it climbs back 0 to 1 to 3.
  video->avg_bps = video->max_bps = 150000;
  for (int i = 0; i < 16; ++i) h_.Pass();
  EXPECT_EQ(LayersOf(h_.Calls(), "s1"), (std::vector<int>{1, 3}));
  EXPECT_EQ(RecordOf(manager(), 1).decided_spatial, 3);
}

class MASMaxDownLayerTest : public MASPassTest {
 protected:
  MASMaxDownLayerTest()
      : MASPassTest([](VexoGlobalConfig* config) { config->VideoMaxDownLayer = 1; }) {}
};

TEST_F(MASMaxDownLayerTest, OneLayerDownBlocksTheDropFromThreeToOne) {
  auto video = Video(1, 1, 1000000);
  Congest(200000);
  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  // With a maximum of one layer down, the step from 3 to 1 is refused: the strategy stays BACKOFF
  // and the observer hears nothing.
  for (int i = 0; i < 6; ++i) h_.Pass();
  EXPECT_EQ(manager()->strategy(), MASStrategy::BACKOFF);
  EXPECT_TRUE(log.Contains("[MAS_PROCESS] MAX_DOWN_LAYER: 1 not allow further layer degradation"));
  EXPECT_TRUE(h_.Calls().empty());
}

TEST_F(MASPassTest, OscillationGrowsTheReupgradeIntervalAndQuietPeriodsHalveIt) {
  auto video = Video(1, 1, 1000000);
  std::vector<int64_t> intervals;
  // Each cycle: congest until a downgrade lands, relieve until the upgrade
  // lands; a downgrade soon after an upgrade counts as oscillation. (The
  // sequence up to the 30 s cap is the pacer's own test.)
  for (int cycle = 0; cycle < 3; ++cycle) {
    Congest(200000);
    // Each cycle passes until the first layer change arrives, at most 40 passes, then records the
    // re-upgrade interval that the downgrade left.
    for (int i = 0; i < 40 && LayersOf(h_.Calls(), "s1").empty(); ++i) h_.Pass();
    intervals.push_back(manager()->pacer().reupgrade_interval_ms());
    const int64_t degraded_at = manager()->pacer().last_degradation_ms();
    Relieve();
    std::vector<int> layers;
    for (int i = 0; i < 200 && layers.empty(); ++i) {
      h_.Pass();
      layers = LayersOf(h_.Calls(), "s1");
    }
    ASSERT_EQ(layers, (std::vector<int>{3}));
    // The upgrade must land no sooner than the current re-upgrade interval after the last
    // degradation.
    EXPECT_GE(h_.clock().NowMillis() - degraded_at, intervals.back()) << "upgraded inside the re-upgrade interval";
  }
  // Each downgrade soon after an upgrade doubles the interval: 3500, then 7000, then 14000 ms.
  EXPECT_EQ(intervals, (std::vector<int64_t>{3500, 7000, 14000}));
  EXPECT_TRUE(manager()->pacer().oscillation_detected());
  // Quiet: the interval halves after each stable period of twice its length.
  std::vector<int64_t> decayed = {manager()->pacer().reupgrade_interval_ms()};
  for (int i = 0; i < 400; ++i) {
    h_.Pass();
    if (decayed.back() != manager()->pacer().reupgrade_interval_ms()) {
      decayed.push_back(manager()->pacer().reupgrade_interval_ms());
    }
  }
  // Each halving stops at the 3500 ms floor, for example 14000 to 7000 to 3500.
  for (size_t i = 1; i < decayed.size(); ++i) EXPECT_EQ(decayed[i], std::max<int64_t>(decayed[i - 1] / 2, 3500));
  EXPECT_EQ(decayed.back(), 3500);
  EXPECT_FALSE(manager()->pacer().oscillation_detected());
}

class MASPerfTest : public MASPassTest {
 protected:
  MASPerfTest() : MASPassTest([](VexoGlobalConfig* config) { config->EnablePerfBasedMas = true; }) {}
};

TEST_F(MASPerfTest, LevelNineMutesSideViewsAndLowersTheMainViewOneStreamPerPass) {
  auto side1 = Video(1, 0, 300000);
  auto side2 = Video(2, 0, 300000);
  auto main = Video(3, 1, 300000);
  auto screen = Video(4, 1, 300000, /*screen=*/true);
  manager()->OnUpdateViewPriority("s3", 9);  // the main view
  // Level 7 caps side views at spatial layer 0 but leaves the main view at layer 3.
  h_.SetLevel(7);
  for (int i = 0; i < 20; ++i) h_.Pass();  // level 7 caps side views at layer 0
  EXPECT_EQ(LayersOf(h_.Calls(), "s1"), (std::vector<int>{0}));
  EXPECT_EQ(RecordOf(manager(), 1).decided_spatial, 0);
  EXPECT_EQ(RecordOf(manager(), 3).decided_spatial, 3);

  // At level 9 each pass changes at most one stream, and changes are at least 2500 ms apart.
  h_.SetLevel(9);
  std::vector<MASCall> calls;
  for (int i = 0; i < 20; ++i) {
    h_.Pass();
    std::vector<MASCall> pass_calls = h_.Calls();
    EXPECT_LE(pass_calls.size(), 1u);
    calls.insert(calls.end(), pass_calls.begin(), pass_calls.end());
  }
  int mutes = 0;
  int64_t last_ms = -10000;
  for (const MASCall& call : calls) {
    // The screen share is never touched, while both side views are muted for performance (the
    // call's flag set).
    EXPECT_NE(call.stream_id, "s4");
    EXPECT_GE(call.time_ms - last_ms, 2500) << call.stream_id;
    last_ms = call.time_ms;
    if (call.kind == MASCall::kMute) {
      ++mutes;
      EXPECT_TRUE(call.flag);  // for performance
    }
  }
  EXPECT_EQ(mutes, 2);
  // The main view is lowered only to layer 1, and the stream is marked as limited by performance.
  EXPECT_EQ(LayersOf(calls, "s3"), (std::vector<int>{1}));
  EXPECT_TRUE(main->mas_perf_limited);

  // Back at level 7, both side views are unmuted within four passes, one per pass.
  h_.SetLevel(7);
  calls.clear();
  for (int i = 0; i < 4; ++i) {
    h_.Pass();
    std::vector<MASCall> pass_calls = h_.Calls();
    EXPECT_LE(pass_calls.size(), 1u);
    calls.insert(calls.end(), pass_calls.begin(), pass_calls.end());
  }
  int unmutes = 0;
  for (const MASCall& call : calls) unmutes += call.kind == MASCall::kUnmute;
  EXPECT_EQ(unmutes, 2);
  EXPECT_FALSE(RecordOf(manager(), 1).muted || RecordOf(manager(), 2).muted);
}

}  // namespace
}  // namespace vrtc
