// The statistics tick of a joined room client on the stand-in services. The
// timer's own interval is set far away and ticks are made by hand, so the
// counting is exact; the report thread is either "RoomClientThread" or
// "SDKReportThread".
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/vexo_event_monitor.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/room/room-client-stats_test_support.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;
using room_test::RoomClientBench;

struct TickParam {
  const char* name;
  const char* reportOnRoomThread;
};

void PrintTo(const TickParam& param, std::ostream* os) { *os << param.name; }

class RoomClientStatsTickTest : public ::testing::TestWithParam<TickParam> {
 protected:
  void Start(std::map<std::string, std::string> settings) {
    settings["report_on_room_client_thread"] = GetParam().reportOnRoomThread;
    bench_ = std::make_unique<RoomClientBench>(settings, false, "");
    ASSERT_TRUE(bench_->started());
    client_ = bench_->MakeClient();
    RoomClient::StatsHooks hooks;
    hooks.tickIntervalMs = 3600 * 1000;  // never by itself within a test
    hooks.eventReport = &report_;
    hooks.reporterStarted = [this] {
      ++ticks_;
      return true;
    };
    hooks.deviceInfo = [this](const std::string& key) -> std::string {
      if (key == "cpuTemperature") ++temperatureReads_;
      if (key == "cpuSystem" && throwOnce_.exchange(false)) throw std::runtime_error("device gone");
      if (key == "cpuCurFreq") return "1800";
      if (key == "cpuBaseFreq") return "2000";
      return "1";
    };
    client_->setStatsHooksForTesting(hooks);
    client_->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), bench_->NewFactory());
    ASSERT_TRUE(bench_->listener(client_).WaitForEvent(34));
    // The join's own tick has run before the join succeeded.
    ASSERT_TRUE(test::WaitUntil([this] { return ticks_.load() >= 1; }, 10000));
    // The success report, made just after the join event, resets the tick
    // count on the report thread: counting starts once that reset has run
    // (on a loaded machine a first tick could land before it).
    ASSERT_TRUE(test::WaitUntil([this] { return !bench_->events().Reports("joinRoomSuccess").empty(); }, 10000));
    client_->RunOnRoomThreadForTesting([] {});
    client_->reportThread()->Invoke<void>(RTC_FROM_HERE, [] {});
  }

  // `count` ticks, each run to its end.
  void Tick(int count) {
    for (int i = 0; i < count; ++i) {
      const int before = ticks_.load();
      client_->onTimerTick();
      ASSERT_TRUE(test::WaitUntil([&] { return ticks_.load() > before; }, 10000));
    }
    // Whatever the last tick started on the report thread has finished.
    client_->reportThread()->Invoke<void>(RTC_FROM_HERE, [] {});
    client_->RunOnRoomThreadForTesting([] {});
  }

  void TearDown() override {
    if (client_) client_->leaveRoom(0, 0, true);
  }

  std::unique_ptr<RoomClientBench> bench_;
  std::shared_ptr<RoomClient> client_;
  test_support::RecordingEventReport report_;
  std::atomic<int> ticks_{0};
  std::atomic<int> temperatureReads_{0};
  std::atomic<bool> throwOnce_{false};
};

TEST_P(RoomClientStatsTickTest, CyclesFollowTheJoinAfterFiveTicksThenEveryInterval) {
  Start({});
  if (std::string(GetParam().reportOnRoomThread) == "true") {
    EXPECT_EQ(client_->reportThread(), client_->roomClientThread());
  } else {
    EXPECT_NE(client_->reportThread(), client_->roomClientThread());
  }
  Tick(4);
  EXPECT_EQ(client_->statsCyclesForTesting(), 0);
  Tick(1);
  EXPECT_EQ(client_->statsCyclesForTesting(), 1);
  EXPECT_EQ(::VexoGlobalEventMonitor::GetInstance()->GetEventCaptureInterval(), 10000);
  Tick(14);
  EXPECT_EQ(client_->statsCyclesForTesting(), 1);
  Tick(1);
  EXPECT_EQ(client_->statsCyclesForTesting(), 2);
  EXPECT_EQ(temperatureReads_.load(), 0);
  Tick(30);
  EXPECT_EQ(client_->statsCyclesForTesting(), 4);
  EXPECT_EQ(temperatureReads_.load(), 1) << "temperatures in every fourth cycle";
  // No audio stream has a level: no audio-level message at all.
  EXPECT_TRUE(bench_->listener(client_).EventsOf(15).empty());
}

TEST_P(RoomClientStatsTickTest, IntervalOfOneSecond) {
  Start({{"interval_getStats", "1"}});
  // The construction keeps at least 2; the join sets the counter to 0.
  Tick(1);
  EXPECT_EQ(client_->statsCyclesForTesting(), 0);
  Tick(1);
  EXPECT_EQ(client_->statsCyclesForTesting(), 1);
  Tick(3);
  EXPECT_EQ(client_->statsCyclesForTesting(), 4);
  EXPECT_EQ(::VexoGlobalEventMonitor::GetInstance()->GetEventCaptureInterval(), 666);
}

TEST_P(RoomClientStatsTickTest, ShortTestIntervalSetsTheCaptureInterval) {
  Start({{"interval_getStats", "5"}});
  Tick(5);
  EXPECT_EQ(client_->statsCyclesForTesting(), 1);
  EXPECT_EQ(::VexoGlobalEventMonitor::GetInstance()->GetEventCaptureInterval(), 3333);
}

TEST_P(RoomClientStatsTickTest, AnExceptionEndsOnlyItsCycle) {
  test::ScopedLogCapture log;
  Start({});
  throwOnce_ = true;
  Tick(5);
  EXPECT_EQ(client_->statsCyclesForTesting(), 0);
  EXPECT_TRUE(log.Contains("[exception caught]:device gone"));
  Tick(15);
  EXPECT_EQ(client_->statsCyclesForTesting(), 1);
}

TEST_P(RoomClientStatsTickTest, AudioLevelsAndSsrcMap) {
  Start({});
  room_test::RecordingListener& listener = bench_->listener(client_);
  auto mic = vrtc::test::FakeMediaStreamTrack::Create("audio", "mic");
  ASSERT_TRUE(client_->publishStream(mic, nullptr, "{}"));
  ASSERT_TRUE(listener.WaitForEvent(4));
  vrtc::test::FakeRtpSender* sender = nullptr;
  std::string streamId;
  client_->RunOnRoomThreadForTesting([&] {
    client_->roomManagerForTesting()->forEachProducerOfKind(stream::kKindAudio, [&](StreamProducerInfo* record) {
      auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
      sender = dynamic_cast<vrtc::test::FakeRtpSender*>(producer->GetRtpSender());
      streamId = record->streamId;
    });
  });
  ASSERT_NE(sender, nullptr);
  sender->set_audio_level({77, 9});
  Tick(1);
  ASSERT_TRUE(listener.WaitForEvent(15));
  const json message = json::parse(listener.EventsOf(15)[0].text);
  EXPECT_EQ(message["roomId"], 7);
  ASSERT_EQ(message["volumeInfos"].size(), 1u);
  EXPECT_EQ(message["volumeInfos"][0]["peerId"], "1") << "the own peer id replaces the sender's";

  vrtc::RtpParameters parameters = sender->GetParameters();
  if (parameters.encodings.empty()) parameters.encodings.emplace_back();
  parameters.encodings[0].ssrc = 4242;
  parameters.encodings.emplace_back();  // no SSRC: nothing
  sender->SetParameters(parameters);
  SsrcStreamMap ssrcs = {{1, "kept"}};
  client_->reportRTCReadSSRCStreamId(kStatsDirectionSend, &ssrcs);
  client_->reportRTCReadSSRCStreamId(kStatsDirectionRecv, &ssrcs);
  client_->reportRTCReadSSRCStreamId(7, &ssrcs);
  EXPECT_EQ(ssrcs, (SsrcStreamMap{{1, "kept"}, {4242, streamId}}));
}

INSTANTIATE_TEST_SUITE_P(ReportThreads, RoomClientStatsTickTest,
                         ::testing::Values(TickParam{"RoomClientThread", "true"},
                                           TickParam{"SDKReportThread", "false"}),
                         [](const ::testing::TestParamInfo<TickParam>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
