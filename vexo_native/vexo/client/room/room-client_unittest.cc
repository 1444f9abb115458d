// The room client object: its settings, threads, signalling bindings and
// connection-state callbacks, the H.265 and H.264-SVC decisions, the room
// user count and the RTP-loss upload.
#include "vexo_native/vexo/client/room/room-client.h"

#include <dirent.h>

#include <fstream>
#include <regex>

#include "gtest/gtest.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/thread_dispatch_flags.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;
using room_test::RoomClientBench;

// Names of this process's threads, as the kernel knows them (15 bytes).
std::vector<std::string> ThreadNames() {
  // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
  // thread's name. If /proc cannot be opened, the list is empty and every count below reads zero.
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // Skips the . and .. entries, which are not threads.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // getline drops comm's trailing newline, so the name compares equal to a plain literal such as
    // "RoomClientThrea".
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Counts exact matches only, so callers must pass the name already cut to the kernel's 15 bytes.
size_t CountThreads(const std::string& name) {
  size_t n = 0;
  for (const std::string& t : ThreadNames()) n += t == name ? 1 : 0;
  return n;
}

// Joins `client` as peer `peer` of room 7 and waits for the join event.
void JoinAndWait(RoomClientBench& bench, const std::shared_ptr<RoomClient>& client, int peer,
                 rtc::scoped_refptr<vexo_test::RecordingPeerConnectionFactory> factory) {
  client->joinRoom(RoomClientBench::JoinRecord(7, peer, "u" + std::to_string(peer)), factory);
  // Event 34 is taken as the join event here. Status 1 is required, and on failure the event's
  // text is printed.
  ASSERT_TRUE(bench.listener(client).WaitForEvent(34)) << "no join event";
  ASSERT_EQ(bench.listener(client).EventsOf(34)[0].status, 1) << bench.listener(client).EventsOf(34)[0].text;
}

// Each row builds a fresh bench and client and checks what the client derived from its settings.
// An empty map gives 15, 15, 5 and 60, and a non-numeric value falls back to those same defaults.
// Only the exact lowercase "false" turns local audio volumes off; "FALSE" leaves them on.
TEST(RoomClientSettings, ConstructionTable) {
  struct Case {
    std::map<std::string, std::string> settings;
    bool testAb;
    int64_t interval, normal, small, temperature;
    bool volumes;
  };
  const Case cases[] = {
      {{}, false, 15, 15, 5, 60, true},
      {{{"interval_getStats", "1"}, {"interval_getStats_small", "1"}, {"interval_getTemperature", "1"}},
       false, 2, 1, 1, 2, true},
      {{{"interval_getStats", "30"}, {"interval_getStats_ex", "5"}}, true, 5, 5, 5, 60, true},
      {{{"get_audio_volumes_on_local", "FALSE"}}, false, 15, 15, 5, 60, true},
      {{{"get_audio_volumes_on_local", "false"}}, false, 15, 15, 5, 60, false},
      {{{"interval_getStats", "abc"}}, false, 15, 15, 5, 60, true},
  };
  for (const Case& c : cases) {
    RoomClientBench bench(c.settings, false, "");
    // This is set on the global configuration before MakeClient, since the row expects it to shape
    // the new client. With it on, the row with interval_getStats_ex 5 expects 5 for all three
    // stats intervals.
    bench.global()->GetStatIntervalTestAb = c.testAb;
    auto client = bench.MakeClient();
    EXPECT_EQ(client->statsInterval(), c.interval);
    EXPECT_EQ(client->statsIntervalNormal(), c.normal);
    EXPECT_EQ(client->statsIntervalSmall(), c.small);
    EXPECT_EQ(client->temperatureInterval(), c.temperature);
    EXPECT_EQ(client->getAudioVolumesOnLocal(), c.volumes);
  }
}

// The thresholds are static, so the blocks run in order and each sees what the one before left.
// With five values, the expectation equals the first four (3000, 10, 500, 143) sorted ascending;
// the trailing 9 is absent.
TEST(RoomClientSettings, NetworkScoreThresholdsAreProcessWide) {
  {
    RoomClientBench bench({{"network_signal_score", "3000,10,500,143,9"}});
    auto client = bench.MakeClient();
    EXPECT_EQ(RoomClient::NetworkScoreThresholds(), (std::vector<int32_t>{10, 143, 500, 3000}));
  }
  {
    test::ScopedLogCapture log;
    // Three values are too few: the client logs this and keeps the thresholds the first block set,
    // which is why the expectation is unchanged.
    RoomClientBench bench({{"network_signal_score", "1,2,3"}});
    auto client = bench.MakeClient();
    EXPECT_TRUE(log.Contains("network_score.size() < 4 "));
    EXPECT_EQ(RoomClient::NetworkScoreThresholds(), (std::vector<int32_t>{10, 143, 500, 3000}));
  }
  RoomClientBench bench({{"network_signal_score", "143,500,1068,3000"}});
  auto client = bench.MakeClient();
  EXPECT_EQ(RoomClient::NetworkScoreThresholds(), (std::vector<int32_t>{143, 500, 1068, 3000}));
}

TEST(RoomClientSettings, ForcedH265NeedsAnEncoder) {
  // The force switch alone is not enough. It only takes effect when the global configuration JSON
  // reports encoderH265Supported.
  RoomClientBench without({{"rtc_force_h265", "true"}});
  EXPECT_FALSE(without.MakeClient()->rtcForceH265());
  RoomClientBench with({{"rtc_force_h265", "true"}}, false, R"({"encoderH265Supported":true})");
  EXPECT_TRUE(with.MakeClient()->rtcForceH265());
}

TEST(RoomClientThreads, ReportThreadOnlyWhenConfigured) {
  const size_t before = CountThreads("SDKReportThread");
  {
    RoomClientBench bench;
    auto client = bench.MakeClient();
    // By default, reports share the room thread and no SDKReportThread is started. The count is
    // compared with the one taken before, so threads left by other tests do not matter.
    EXPECT_EQ(client->reportThread(), client->roomClientThread());
    // The kernel keeps 15 bytes; a thread names itself once it runs.
    EXPECT_TRUE(test::WaitUntil([] { return CountThreads("RoomClientThrea") >= 1; }, 10000));
    EXPECT_EQ(CountThreads("SDKReportThread"), before);
  }
  // With this setting off, the client gets its own report thread, which must appear once and go
  // away when the client is destroyed.
  RoomClientBench bench({{"report_on_room_client_thread", "false"}});
  auto client = bench.MakeClient();
  EXPECT_NE(client->reportThread(), client->roomClientThread());
  EXPECT_TRUE(test::WaitUntil([&] { return CountThreads("SDKReportThread") == before + 1; }, 10000));
  client.reset();
  // Polls rather than checking at once, because the thread's exit is not taken to be complete when
  // reset returns.
  EXPECT_TRUE(test::WaitUntil([&] { return CountThreads("SDKReportThread") == before; }, 10000));
}

TEST(RoomClientThreads, RoomThreadAloneIsDispatchMonitoredWithTheProcessSwitchOff) {
  RoomClientBench bench({{"report_on_room_client_thread", "false"}});
  // The bench's global configuration switched every queue on; this client's
  // threads are made with the switch off.
  const bool process_switch = rtc::AllPostsTimeStamped();
  // The switch is cleared only around MakeClient and restored right after, so later tests see it
  // unchanged. The room thread must still be monitored, while the report thread follows the
  // switch.
  rtc::SetAllPostsTimeStamped(false);
  auto client = bench.MakeClient();
  rtc::SetAllPostsTimeStamped(process_switch);
  EXPECT_TRUE(client->roomClientThread()->IsDispatchMonitorEnabled());
  ASSERT_NE(client->reportThread(), client->roomClientThread());
  EXPECT_FALSE(client->reportThread()->IsDispatchMonitorEnabled());
}

TEST(RoomClientSignalling, RegistersEveryMessageName) {
  RoomClientBench bench;
  auto client = bench.MakeClient();
  // One handler per signalling message name; this count must change with that list.
  EXPECT_EQ(client->registeredHandlerCount(), 38u);
}

TEST(RoomClientSignalling, ConnectionStateTable) {
  RoomClientBench bench;
  auto client = bench.MakeClient();
  auto& listener = bench.listener(client);
  struct Step {
    int32_t state;
    std::string text;
    std::vector<room_test::RoomEvent> raised;
    bool reconnecting_after;
  };
  // Steps share state: the first close with a nonzero reason puts the manager into reconnecting,
  // and it stays true to the end. Each raised event is {status, code, text}. A "0" close raises
  // -1508 only while not reconnecting, and nothing after that. The server close carries "{}"
  // instead of its text.
  const std::vector<Step> steps = {
      {0, "open", {{1, 71, "open"}}, false},
      {2, "0", {{-1508, 74, "0"}}, false},
      {2, "abc", {}, false},  // not a close reason: dropped
      {2, "5", {{1, 73, "5"}}, true},
      {2, "0", {}, true},
      {2, "7", {{-1011, 73, "7"}}, true},
      {4, "fail", {{-1011, 73, "fail"}}, true},
      {5, "session", {{1, 76, "session"}}, true},
      {1, "stats", {}, true},
      {3, "server", {{-1402, 78, "{}"}}, true},
  };
  for (const Step& step : steps) {
    const size_t before = listener.Events().size();
    // Events are read as soon as this returns, so each step relies on the callback having already
    // run on the room thread.
    client->RunOnRoomThreadForTesting([&] { client->OnSignalState(step.state, step.text); });
    const std::vector<room_test::RoomEvent> events = listener.Events();
    ASSERT_EQ(events.size() - before, step.raised.size()) << step.state << " " << step.text;
    for (size_t i = 0; i < step.raised.size(); ++i) {
      EXPECT_EQ(events[before + i].status, step.raised[i].status) << step.state;
      EXPECT_EQ(events[before + i].code, step.raised[i].code) << step.state;
      EXPECT_EQ(events[before + i].text, step.raised[i].text) << step.state;
    }
    client->RunOnRoomThreadForTesting(
        [&] { EXPECT_EQ(client->roomManagerForTesting()->isReconnecting(), step.reconnecting_after) << step.text; });
  }
  // Reports are counted apart from events. The second "0" close raised no event but is still one
  // of the five closes, while the dropped "abc" is not.
  EXPECT_EQ(bench.events().Reports("SignalSocketOpen").size(), 1u);
  EXPECT_EQ(bench.events().Reports("SignalSocketFail").size(), 1u);
  // Four closes with a reason and the close by the server.
  EXPECT_EQ(bench.events().Reports("SignalSocketClose").size(), 5u);
}

TEST(RoomClientSignalling, CertificationError) {
  RoomClientBench bench;
  auto client = bench.MakeClient();
  auto& listener = bench.listener(client);
  test::ScopedLogCapture log;
  // Four malformed payloads: not JSON, not an object, a non-string msg, and no msg at all. Each
  // must log once and raise nothing.
  for (const char* bad : {"not json", "[1]", R"({"msg":5})", R"({"other":"x"})"}) {
    client->RunOnRoomThreadForTesting([&] { client->OnSignalError("cert", 0, bad); });
  }
  // An error named other than cert is ignored without a log line, so the malformed count stays at
  // four.
  client->RunOnRoomThreadForTesting([&] { client->OnSignalError("other", 9, R"({"msg":"not a cert"})"); });
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_EQ(log.Count("OnSignalError malformed: "), 4u);
  // A well-formed cert error raises event 32, with status -1010 and the msg text.
  client->RunOnRoomThreadForTesting([&] { client->OnSignalError("cert", 0, R"({"msg":"bad certificate"})"); });
  ASSERT_EQ(listener.EventsOf(32).size(), 1u);
  EXPECT_EQ(listener.EventsOf(32)[0].status, -1010);
  EXPECT_EQ(listener.EventsOf(32)[0].text, "bad certificate");
}

TEST(RoomClientDecisions, H265DowngradeWhenTheRoomGrows) {
  // With a limit of two users, the join answer lists peers 11 and 12 and capability key 3 holding
  // level 0, which SDKCapabilities::Supports counts as supported. H.265 encoding must come on at a
  // user count of 2.
  RoomClientBench bench({{"rtc_force_h265", "true"}, {"max_user_count_for_h265", "2"}}, false,
                        R"({"encoderH265Supported":true})");
  ASSERT_TRUE(bench.started());
  room_test::RtcEventRecorder rtc_events;
  bench.service().SetJoinAnswer("3", {{"peers", {{{"peerId", "11"}}, {{"peerId", "12"}}}},
                                      {"sdkCapabilities", {{"v", "1"}, {"cs", {{"3", {0}}}}}}});
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3, bench.NewFactory());
  ASSERT_TRUE(test::WaitUntil([&] { return client->isH265EncoderEnabled(); }, 10000));
  EXPECT_EQ(client->roomUsersCount(), 2);
  client->RunOnRoomThreadForTesting([&] {
    // Two video producers are added, so the later downgrade must reach each one, giving two
    // downgrades and two 320016 RTC events.
    for (const char* id : {"v1", "v2"}) {
      auto record = std::make_unique<StreamProducerInfo>(std::string("s.") + id, id,
                                                         std::make_unique<stream::ProducerWrapper>());
      record->kind = stream::kKindVideo;
      client->roomManagerForTesting()->addProducer(std::move(record));
    }
  });
  // A third peer joining raises event 2 and lifts the count to 3, over the limit of 2, which must
  // switch H.265 encoding off.
  bench.service().PushEvent("3", signal::kClientUserJoinRoom, {{"peerId", "13"}, {"userId", "u13"}});
  ASSERT_TRUE(bench.listener(client).WaitForEvent(2));
  ASSERT_TRUE(test::WaitUntil([&] { return !client->isH265EncoderEnabled(); }, 10000));
  EXPECT_EQ(client->roomUsersCount(), 3);
  EXPECT_TRUE(test::WaitUntil([&] { return bench.listener(client).h265_downgrades() == 2; }, 10000));
  EXPECT_EQ(rtc_events.Count("320016"), 2u);
  client->leaveRoom(0, 0, true);
}

TEST(RoomClientDecisions, UserCountOffNeverBlocksH265) {
  // With user-change notification off, the count stays 0 even though the answer lists three peers,
  // so the user limit is never reached.
  RoomClientBench bench({{"notify_room_user_change", "false"}});
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("3", {{"peers", {{{"peerId", "11"}}, {{"peerId", "12"}}, {{"peerId", "14"}}}}});
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3, bench.NewFactory());
  EXPECT_EQ(client->roomUsersCount(), 0);
  client->leaveRoom(0, 0, true);
}

TEST(RoomClientDecisions, SvcOffUpdatesTemporalLayers) {
  RoomClientBench bench({{"video_temporal_layer", "2"}});
  ASSERT_TRUE(bench.started());
  room_test::RtcEventRecorder rtc_events;
  // Capability key 5 at level 0 turns H.264 SVC on after the join.
  bench.service().SetJoinAnswer("3", {{"sdkCapabilities", {{"v", "1"}, {"cs", {{"5", {0}}}}}}});
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3, bench.NewFactory());
  EXPECT_TRUE(client->isH264EncoderSvcEnabled());
  test::ScopedLogCapture log;
  client->RunOnRoomThreadForTesting(
      [&] { client->sdkCapabilitiesForTesting()->setRemoteCapabilities({{"v", "1"}, {"cs", json::object()}}); });
  EXPECT_FALSE(client->isH264EncoderSvcEnabled());
  EXPECT_TRUE(log.Contains("RoomClient::UpdateTemporalLayersNumber 1"));
  EXPECT_EQ(rtc_events.Count("320014"), 1u);
  // Off again while already off: nothing.
  client->RunOnRoomThreadForTesting(
      [&] { client->sdkCapabilitiesForTesting()->setRemoteCapabilities({{"v", "2"}, {"cs", {{"5", {1}}}}}); });
  EXPECT_EQ(rtc_events.Count("320014"), 1u);
  EXPECT_EQ(log.Count("RoomClient::UpdateTemporalLayersNumber"), 1u);
  client->leaveRoom(0, 0, true);
}

TEST(RoomClientRtpLoss, FileNameCarriesRoomPeerAndSsrc) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  {
    test::ScopedLogCapture log;
    // Before any join, the room and peer ids are not set, so the report is logged and dropped.
    client->OnRtpLossReport(5, "early");
    // An empty task on the room thread lets the posted report be handled before the checks run.
    client->RunOnRoomThreadForTesting([] {});
    EXPECT_TRUE(log.Contains("setRtpLostInfoCallback (userInfo_.roomId <= 0) || (userInfo_.peerId <= 0)"));
    EXPECT_TRUE(bench.uploads().empty());
  }
  client->joinRoom(RoomClientBench::JoinRecord(12, 34, "u"), bench.NewFactory());
  bench.service().SetConnectData("34", {{"sRoomId", "12"}});
  // Room 12, peer 34 and SSRC 5 end the file name after a millisecond timestamp, and the text is
  // uploaded exactly as given.
  client->OnRtpLossReport(5, "1000:7,");
  ASSERT_TRUE(test::WaitUntil([&] { return !bench.uploads().empty(); }, 10000));
  const auto upload = bench.uploads()[0];
  EXPECT_TRUE(std::regex_match(upload.first,
                               std::regex(R"(rtpInfo_\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}__12_34_5\.txt)")))
      << upload.first;
  EXPECT_EQ(upload.second, "1000:7,");
  client->leaveRoom(0, 0, true);
}

// Through the process-wide data-dump manager: a log grown past its chunk
// size reaches the client's upload with its SSRC.
TEST(RoomClientRtpLoss, ReportsFromTheDataDumpManager) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient([](RoomClient::Environment* environment) {
    // Only with this flag does the client take loss reports from the process-wide dump manager.
    environment->register_rtp_loss_callback = true;
  });
  client->joinRoom(RoomClientBench::JoinRecord(12, 34, "u"), bench.NewFactory());
  ASSERT_TRUE(bench.listener(client).WaitForEvent(34));
  auto* dump = rtc::VexoDataDumpManage::GetInstance();
  // Feeds SSRC 77 until the first upload appears. A 1 ms wait every 500 calls lets the loop stop
  // early instead of always running all 5000.
  for (int i = 0; i < 5000 && bench.uploads().empty(); ++i) {
    dump->calcRtpLoss(77, static_cast<uint16_t>(i), 1000000 + i);
    if (i % 500 == 0) test::WaitUntil([&] { return !bench.uploads().empty(); }, 1);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return !bench.uploads().empty(); }, 10000));
  EXPECT_TRUE(std::regex_search(bench.uploads()[0].first, std::regex(R"(__12_34_77\.txt$)")))
      << bench.uploads()[0].first;
  // rfind at position 0 tests that the upload starts with the first call's entry.
  EXPECT_EQ(bench.uploads()[0].second.rfind("1000000:0,", 0), 0u);
  client->leaveRoom(0, 0, true);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
