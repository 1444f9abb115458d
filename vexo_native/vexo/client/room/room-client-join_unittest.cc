// Connecting, joining and leaving against the stand-in room services, the
// join-road traces, and the reactions to failed transports, adapter changes
// and network samples.
#include <regex>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;
using room_test::RoomClientBench;

int32_t LastTrace() {
  int32_t code = 0;
  std::string text;
  rtc::LastTraceRegistry::GetLast("join-room", &code, &text);
  return code;
}

// Shared join helpers; factory_ always holds the factory handed to the most recent join, so tests
// can inspect that join's connections, observers and peer priorities.
class RoomClientJoinTest : public ::testing::Test {
 protected:
  // Turns the last-trace registry on before every test, since LastTrace and the trace-code
  // expectations read from it.
  void SetUp() override { rtc::LastTraceRegistry::SetEnabled(true); }

  // Starts a join without waiting: a new recording factory replaces factory_, and the record
  // always names room 7, the given peer and nickname "u"+peer, with authExtra merged into the auth
  // info.
  void Join(RoomClientBench& bench, const std::shared_ptr<RoomClient>& client, int peer,
            const json& authExtra = json::object()) {
    factory_ = bench.NewFactory();
    client->joinRoom(RoomClientBench::JoinRecord(7, peer, "u" + std::to_string(peer), authExtra), factory_);
  }
  void JoinAndWait(RoomClientBench& bench, const std::shared_ptr<RoomClient>& client, int peer,
                   const json& authExtra = json::object()) {
    // Counts success reports made before this join, so the final wait detects a new one rather
    // than an earlier report.
    const size_t reported = bench.events().Reports("joinRoomSuccess").size();
    Join(bench, client, peer, authExtra);
    // Only the first event 34 is checked, so this helper fits a client's first join; a status
    // other than 1 fails with the event's text.
    ASSERT_TRUE(bench.listener(client).WaitForEvent(34)) << "no join event";
    ASSERT_EQ(bench.listener(client).EventsOf(34)[0].status, 1) << bench.listener(client).EventsOf(34)[0].text;
    // The success report is made just after the join event.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return bench.events().Reports("joinRoomSuccess").size() > reported; }, 10000));
  }

  // Samples until the signal manager's verdict is 1 (it may ignore the
  // first few, "ignore_network_info_times").
  static void FeedUntilGood(const std::shared_ptr<RoomClient>& client) {
    // Each poll feeds one more good sample, then reads the verdict on the room thread, so the loop
    // keeps feeding until the verdict turns 1 or 10 s pass.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          client->UpdateNetworkInfo(RoomClientBench::GoodSample());
          int32_t status = 0;
          client->RunOnRoomThreadForTesting([&] { status = client->signalManagerForTesting()->GetNetworkStat(); });
          return status == 1;
        },
        10000));
  }

  // Replaced on every Join call; tests that read it after JoinAndWait see the factory of that
  // join.
  rtc::scoped_refptr<vexo_test::RecordingPeerConnectionFactory> factory_;
};

// Checks how auth fields become connect parameters and how the token is masked in reports and
// logs.
TEST_F(RoomClientJoinTest, ConnectParametersAndMaskedReports) {
  RoomClientBench bench({{"rtc_force_tcp", "false"}});
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  test::ScopedLogCapture log;
  // Each extra type is handled differently: the string appId is kept, the boolean flag is dropped
  // and the double 3.9 is sent as "3".
  JoinAndWait(bench, client, 3, {{"appId", "a"}, {"flag", true}, {"level", 3.9}, {"userId", "u"}});
  const auto parameters = bench.service().LastAccessParameters("3");
  EXPECT_EQ(parameters.at("vexoToken"), "secret-token");  // sent unchanged
  EXPECT_EQ(parameters.count("token"), 0u);
  EXPECT_EQ(parameters.count("flag"), 0u);
  EXPECT_EQ(parameters.at("level"), "3");
  // No userRoomId was given, so the parameters carry the room id 7 while the report's info keeps
  // it empty.
  EXPECT_EQ(parameters.at("userRoomId"), "7");
  const auto connect = bench.events().Reports("signalStartConnect");
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(connect[0].fields[0], "vexo.test");
  EXPECT_EQ(connect[0].fields[1], "0");
  // The query string lists keys in alphabetical order, ends every pair with '&' and shows the
  // token only as ***.
  EXPECT_EQ(connect[0].fields[3],
            "appId=a&deviceType=d&level=3&nickName=nu3&peerId=3&roomId=7&userId=u&userRoomId=7&vexoToken=***&");
  EXPECT_EQ(connect[0].fields[4], "1004");
  const auto join = bench.events().Reports("joinRoom");
  ASSERT_EQ(join.size(), 1u);
  EXPECT_EQ(join[0].fields.size(), 13u);
  // The auth JSON in the first field has its token masked and holds no comma.
  EXPECT_NE(join[0].fields[0].find("\"token\":\"***\""), std::string::npos) << join[0].fields[0];
  EXPECT_EQ(join[0].fields[0].find(','), std::string::npos);
  EXPECT_EQ(join[0].fields[1], client->userInfo().joinUuid);
  EXPECT_EQ(join[0].info.roomId, 7);
  // Without "userRoomId" in the record only the parameters get the default.
  EXPECT_EQ(join[0].info.userRoomId, "");
  const auto success = bench.events().Reports("joinRoomSuccess");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0].fields[0], client->userInfo().joinUuid);
  EXPECT_EQ(success[0].fields[2], "1004");
  EXPECT_EQ(success[0].fields[5], "1");
  // The raw token must appear nowhere in the captured log.
  EXPECT_EQ(log.Count("secret-token"), 0u);
  EXPECT_TRUE(log.Contains("signalStartConnect query_str:"));
  EXPECT_TRUE(log.Contains("VEXO join auth info: "));
  client->leaveRoom(0, 0, true);
}

// Each case gives the roomTemplate put in auth, the udp-signal setting, the template expected in
// the join event and the transport-create request count.
TEST_F(RoomClientJoinTest, RoomTemplateDecidesHowTransportsAreMade) {
  struct Case {
    json roomTemplate;
    std::string udpSignal;
    int32_t stored;
    size_t createRequests;
  };
  // Traced: integer 1 is stored as 1 and makes two create requests; the string "1" and an absent
  // template are both stored as 2 and make none.
  for (const Case& c : {Case{1, "1", 1, 2}, Case{"1", "1", 2, 0}, Case{json(), "1", 2, 0}}) {
    RoomClientBench bench({{"rtc_udp_signal", c.udpSignal}});
    ASSERT_TRUE(bench.started());
    auto client = bench.MakeClient();
    json extra = json::object();
    if (!c.roomTemplate.is_null()) extra["roomTemplate"] = c.roomTemplate;
    JoinAndWait(bench, client, 3, extra);
    // The template is consumed locally and never forwarded as an access parameter.
    EXPECT_EQ(bench.service().LastAccessParameters("3").count("roomTemplate"), 0u);
    EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalCreateVrtcTransport), c.createRequests);
    if (c.createRequests == 2) {
      json first, second;
      // The two create requests come in order: the producing (send) one first, then the receiving
      // one.
      ASSERT_TRUE(bench.service().WaitForRequest("3", signal::kSignalCreateVrtcTransport, &first, 0));
      ASSERT_TRUE(bench.service().WaitForRequest("3", signal::kSignalCreateVrtcTransport, &second, 1));
      EXPECT_EQ(first["eventData"]["producing"], true);
      EXPECT_EQ(second["eventData"]["producing"], false);
    }
    // Both transports exist whether or not the service was asked to create them.
    EXPECT_NE(client->sendTransportForTesting(), nullptr);
    EXPECT_NE(client->recvTransportForTesting(), nullptr);
    // The event carries the room client's own ids and template.
    const json answer = json::parse(bench.listener(client).EventsOf(34)[0].text);
    EXPECT_EQ(answer["roomTemplate"], c.stored);
    client->leaveRoom(0, 0, true);
  }
}

// Values in the server's join answer are overridden: sRoomId comes from the connect data, sPeerId
// is the joining peer and the template stays 2.
TEST_F(RoomClientJoinTest, JoinEventCarriesTheClientsIds) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("3", {{"sRoomId", "other"}, {"sPeerId", "other"}, {"roomTemplate", 9}});
  bench.service().SetConnectData("3", {{"sRoomId", "0007"}});
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3);
  const json answer = json::parse(bench.listener(client).EventsOf(34)[0].text);
  EXPECT_EQ(answer["sRoomId"], "0007");
  EXPECT_EQ(answer["sPeerId"], "3");
  EXPECT_EQ(answer["roomTemplate"], 2);
  // The numeric room id stays 7 even though the connect data spells it "0007".
  EXPECT_EQ(room_test::UserInfoOf(client).roomId, 7);
  client->leaveRoom(0, 0, true);
}

// Capabilities in the connect answer make the GetRtpCapabilities request unnecessary; without them
// exactly one request is made.
TEST_F(RoomClientJoinTest, CapabilitiesInTheConnectAnswerSkipTheRequest) {
  for (bool inConnect : {true, false}) {
    RoomClientBench bench;
    ASSERT_TRUE(bench.started());
    if (inConnect) {
      bench.service().SetConnectData("3", {{"rtpCapabilities", vexo_test::FakeRoomService::RouterRtpCapabilities()}});
    }
    auto client = bench.MakeClient();
    JoinAndWait(bench, client, 3);
    EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalGetRtpCapabilities), inConnect ? 0u : 1u);
    client->leaveRoom(0, 0, true);
  }
}

TEST_F(RoomClientJoinTest, FecTypeAndCryptoOptions) {
  struct Case {
    std::map<std::string, std::string> settings;
    bool gcmSwitch;
    uint16_t fec;
    bool gcm;
  };
  // Traced cases: fec_type 7 with only rqfec on gives 5; with rsfec on and the GCM switch set it
  // gives 7 with GCM suites; fec_type 3 with both off gives 1.
  for (const Case& c :
       {Case{{{"fec_type", "7"}, {"video_rsfec", "false"}, {"enable_video_rqfec", "true"}}, false, 5, false},
        Case{{{"fec_type", "7"}, {"video_rsfec", "true"}, {"enable_video_rqfec", "true"}}, true, 7, true},
        Case{{{"fec_type", "3"}, {"video_rsfec", "false"}, {"enable_video_rqfec", "false"}}, false, 1, false}}) {
    RoomClientBench bench(c.settings, false, "");
    ASSERT_TRUE(bench.started());
    // Set on the bench's global before MakeClient, so the client built next sees it.
    bench.global()->EnableSrtpAesGcm = c.gcmSwitch;
    auto client = bench.MakeClient();
    JoinAndWait(bench, client, 3);
    client->RunOnRoomThreadForTesting([&] {
      const auto* options = client->peerConnectionOptionsForTesting();
      ASSERT_NE(options, nullptr);
      EXPECT_EQ(options->fecSwitch, c.fec);
      ASSERT_TRUE(options->config.crypto_options.has_value());
      EXPECT_EQ(options->config.crypto_options->srtp.enable_gcm_crypto_suites, c.gcm);
      // GM security stays off in every case.
      EXPECT_FALSE(options->config.crypto_options->srtp.enable_gm_security);
    });
    client->leaveRoom(0, 0, true);
  }
}

TEST_F(RoomClientJoinTest, PeersAndPriorities) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  // The peers test each parse path: valid c2pData, unparsable c2pData, a numeric peer id and no
  // c2pData at all.
  bench.service().SetJoinAnswer(
      "3", {{"peers",
             {{{"peerId", "11"}, {"c2pData", R"({"peerPriority":2.5,"downgradeIndication":"1x"})"}},
              {{"peerId", "12"}, {"c2pData", "not json"}},
              {{"peerId", 13}},
              {{"peerId", "14"}}}}});
  // Enabled before the client is made, so the join registers the client as the factory's
  // adaptive-subscription observer.
  bench.global()->EnableMas = true;
  auto client = bench.MakeClient();
  test::ScopedLogCapture log;
  JoinAndWait(bench, client, 3);
  // With adaptive subscription on, the client watches the factory's layer
  // decisions.
  ASSERT_EQ(factory_->mas_observers().size(), 1u);
  EXPECT_EQ(factory_->mas_observers()[0], static_cast<vrtc::MultiStreamAdaptiveSubObserver*>(client.get()));
  const auto priorities = factory_->peer_priorities();
  ASSERT_EQ(priorities.size(), 3u);
  EXPECT_EQ(priorities[0].peer_id, 11u);
  // Peer 11's priority 2.5 is stored as 2, and "1x" becomes downgrade indication 1.
  EXPECT_EQ(priorities[0].priority, 2);
  EXPECT_EQ(priorities[0].downgrade_indication, 1);
  EXPECT_EQ(priorities[1].peer_id, 12u);
  // Peer 12's unparsable c2pData leaves priority 0 and downgrade indication 3, and is logged as
  // malformed.
  EXPECT_EQ(priorities[1].priority, 0);
  EXPECT_EQ(priorities[1].downgrade_indication, 3);
  // Peer 13 has a numeric id, so it is logged with an empty id and dropped; peer 14, lacking
  // c2pData, is kept.
  EXPECT_EQ(priorities[2].peer_id, 14u);
  EXPECT_TRUE(log.Contains("OnResponseJoinRooms malformed: c2pData of peer 12"));
  EXPECT_TRUE(log.Contains("OnResponseJoinRooms malformed: peer id \"\""));
  client->RunOnRoomThreadForTesting(
      [&] { EXPECT_EQ(client->roomPeersForTesting(), (std::set<std::string>{"11", "12", "14"})); });
  EXPECT_EQ(client->roomUsersCount(), 3);
  client->leaveRoom(0, 0, true);
}

// Two data consumers in consume state 2 are preloaded, so the join must handle existing records.
TEST_F(RoomClientJoinTest, DataStreamsResubscribedInOneRequest) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  client->RunOnRoomThreadForTesting([&] {
    for (const char* id : {"d.5.data.1", "d.5.data.2"}) {
      auto record = std::make_unique<StreamConsumerInfo>(id, std::make_unique<stream::ConsumerWrapper>());
      record->kind = stream::kKindData;
      record->setConsumeState(2);
      client->roomManagerForTesting()->addStream(std::move(record));
    }
  });
  // A join with the room already marked joined keeps the records.
  client->RunOnRoomThreadForTesting([&] { client->roomManagerForTesting()->SetRoomState(1); });
  bench.service().SetJoinAnswer(
      "3", {{"dataStreamInfos", {{{"streamId", "d.5.data.1"}}, {{"streamId", "d.5.data.2"}}, {{"streamId", 4}}}}});
  JoinAndWait(bench, client, 3);
  json request;
  ASSERT_TRUE(bench.service().WaitForRequest("3", signal::kSignalSubscribeDataStreamsByInfo, &request));
  EXPECT_EQ(request["eventData"]["streamIds"], json({"d.5.data.1", "d.5.data.2"}));
  EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalSubscribeDataStreamsByInfo), 1u);
  // The two preloaded records each produce one unsubscribe request.
  EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalUnsubscribeStreams), 2u);
  client->leaveRoom(0, 0, true);
  // Leaving removes every consumer of every kind.
  client->RunOnRoomThreadForTesting(
      [&] { EXPECT_EQ(client->roomManagerForTesting()->countConsumers(stream::kKindAll), 0); });
}

// A false connectResult ends the road at trace 111 with event 32 (-1009); neither the capability
// request nor the join request is sent.
TEST_F(RoomClientJoinTest, ConnectResultFalseStartsNoJoin) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetConnectData("3", {{"connectResult", false}});
  auto client = bench.MakeClient();
  Join(bench, client, 3);
  ASSERT_TRUE(bench.listener(client).WaitForEvent(32));
  EXPECT_EQ(bench.listener(client).EventsOf(32)[0].status, -1009);
  EXPECT_EQ(bench.listener(client).EventsOf(32)[0].text,
            "sio connect failed by connectResult = false, please rejoinroom !");
  EXPECT_EQ(LastTrace(), 111);
  EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalGetRtpCapabilities), 0u);
  EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalJoinRoom), 0u);
  // A null result counts as false; answers of other forms are dropped.
  test::ScopedLogCapture log;
  // Fed directly: the null result counts as false and adds a second event 32; the other four
  // answers are only logged as malformed.
  for (const char* answer : {R"({"connectResult":null,"sid":"s"})", "[]", "{", R"({"sid":5})", R"({"peerId":[1]})"}) {
    client->RunOnRoomThreadForTesting([&] { client->OnResponseConnect(answer); });
  }
  EXPECT_EQ(bench.listener(client).EventsOf(32).size(), 2u);
  EXPECT_EQ(log.Count("OnResponseConnect malformed: "), 4u);
  // Even the answer with "sid":"s" leaves the sid unset, because its result was null.
  EXPECT_TRUE(room_test::UserInfoOf(client).sid.empty());
  client->leaveRoom(0, 0, true);
}

TEST_F(RoomClientJoinTest, ClocksAndConfigurationFactsInReports) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  int64_t cpu_us = 1000000;
  // The wall clock is fixed, and each processor-time read adds 1,250,000 µs to the counter.
  auto client = bench.MakeClient([&cpu_us](RoomClient::Environment* environment) {
    environment->wall_clock_ms = [] { return int64_t{1700000000123}; };
    environment->processor_time_us = [&cpu_us] { return cpu_us += 1250000; };
  });
  JoinAndWait(bench, client, 3);
  // The join time is the fixed wall-clock milliseconds, written as a string.
  EXPECT_EQ(client->userInfo().joinTime, "1700000000123");
  const auto join = bench.events().Reports("joinRoom");
  ASSERT_EQ(join.size(), 1u);
  EXPECT_EQ(join[0].fields[7], "cv9");
  // The join event goes out just before the success report is made.
  ASSERT_TRUE(test::WaitUntil([&] { return !bench.events().Reports("joinRoomSuccess").empty(); }, 10000));
  EXPECT_EQ(bench.events().Reports("joinRoomSuccess")[0].fields[1], "0");
  client->leaveRoom(0, 0, true);
  const auto profile = bench.events().Reports("profileEvent");
  ASSERT_EQ(profile.size(), 2u);
  // Leaving reads processor time twice, one step apart: 1,250,000 µs is 1250 ms, printed with six
  // decimals.
  EXPECT_EQ(profile[1].fields, (std::vector<std::string>{"1004", "dur_leaveRoom", "1250.000000", ""}));
}

TEST_F(RoomClientJoinTest, TracesOfTheJoinRoad) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  test::ScopedLogCapture log;
  JoinAndWait(bench, client, 3);
  std::vector<int> seen;
  // Collects every join-room trace code in log order.
  const std::regex code(R"(VEXO_TRACE join-room .* code:(\d+))");
  for (const std::string& line : log.texts()) {
    std::smatch m;
    if (std::regex_search(line, m, code)) seen.push_back(std::stoi(m[1]));
  }
  std::vector<int> road;
  for (int c : seen) {
    // Keeps codes 101–118 apart from 105–110, leaving the main road of a successful join.
    if (c >= 101 && c <= 118 && (c < 105 || c > 110)) road.push_back(c);
  }
  EXPECT_EQ(road, (std::vector<int>{101, 102, 104, 112, 113, 115, 116, 118}));
  EXPECT_EQ(LastTrace(), 118);
  client->leaveRoom(0, 0, true);

  // A failing join request: 117 and the failure event.
  RoomClientBench failing;
  ASSERT_TRUE(failing.started());
  // A join ack with status 3 turns into event 34 with -1000 and trace 117.
  failing.service().SetAck(signal::kSignalJoinRoom, {{"status", 3}, {"msg", "busy"}});
  auto second = failing.MakeClient();
  Join(failing, second, 3);
  ASSERT_TRUE(failing.listener(second).WaitForEvent(34));
  EXPECT_EQ(failing.listener(second).EventsOf(34)[0].status, -1000);
  // rfind at position 0 checks that the text starts with the prefix.
  EXPECT_EQ(failing.listener(second).EventsOf(34)[0].text.rfind("signal join room failed!!!", 0), 0u);
  EXPECT_EQ(LastTrace(), 117);
  second->leaveRoom(0, 0, true);

  // Server mode with a failing transport request: 114.
  RoomClientBench noTransport;
  ASSERT_TRUE(noTransport.started());
  noTransport.service().SetAck(signal::kSignalCreateVrtcTransport, {{"status", 3}, {"msg", "no"}});
  auto third = noTransport.MakeClient();
  // Template 1 selects server mode, the one that asks the service for transports, so the failing
  // ack hits that step.
  Join(noTransport, third, 3, {{"roomTemplate", 1}});
  ASSERT_TRUE(noTransport.listener(third).WaitForEvent(34));
  EXPECT_EQ(noTransport.listener(third).EventsOf(34)[0].text, "requestCreateVRTCTransport failed!!!");
  // The event comes first, the trace right after it.
  EXPECT_TRUE(test::WaitUntil([] { return LastTrace() == 114; }, 10000));
  third->leaveRoom(0, 0, true);
}

// Covers reconnects resumed by the server, reconnects the server does not resume, and a reconnect
// after leaving.
TEST_F(RoomClientJoinTest, Reconnections) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3);
  const std::string sid = room_test::UserInfoOf(client).sid;
  ASSERT_FALSE(sid.empty());

  // Resumed by the server: a new sid, no second join.
  client->RunOnRoomThreadForTesting([&] { client->connect(json::parse(RoomClientBench::JoinRecord(7, 3, "u3"))["authInfo"], true); });
  ASSERT_TRUE(test::WaitUntil([&] { return bench.service().AccessRequests("3") == 2; }, 10000));
  const auto parameters = bench.service().LastAccessParameters("3");
  EXPECT_EQ(parameters.at("reconn"), "1");
  EXPECT_EQ(parameters.at("hsid"), sid);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::string now = room_test::UserInfoOf(client).sid;
        return !now.empty() && now != sid;
      },
      10000));
  // Barrier so any room-thread work the reconnect queued has run before the join requests are
  // counted.
  client->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalJoinRoom), 1u);

  // Not resumed: the join step finds the device loaded.
  bench.service().SetConnectData("3", {{"isReconnected", false}});
  client->RunOnRoomThreadForTesting(
      [&] { client->connect(json::parse(RoomClientBench::JoinRecord(7, 3, "u3"))["authInfo"], true); });
  ASSERT_TRUE(bench.listener(client).WaitForEvent(34, 2));
  EXPECT_EQ(bench.listener(client).EventsOf(34)[1].status, -1000);
  EXPECT_EQ(bench.listener(client).EventsOf(34)[1].text, "Device not Loaded!");
  client->leaveRoom(0, 0, true);

  // After the leave there is no sid: trace 103 and (-1011, 73), no connection.
  const int accesses = bench.service().AccessRequests("3");
  // With no sid the reconnect stops before any access request: trace 103 and event 73 with -1011.
  client->RunOnRoomThreadForTesting([&] { client->connect(json::object(), true); });
  EXPECT_EQ(LastTrace(), 103);
  const auto lost = bench.listener(client).EventsOf(73);
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost.back().status, -1011);
  EXPECT_EQ(lost.back().text, "Worker Error, Please RejoinRoom!");
  EXPECT_EQ(bench.service().AccessRequests("3"), accesses);
}

// Only a good network verdict, an open channel and a true flag together make leaveRoom send its
// request; every way still tears down locally.
TEST_F(RoomClientJoinTest, LeaveSendsItsRequestOnlyOnAGoodOpenChannel) {
  enum class Way { kGoodNetwork, kNoVerdict, kServerClosed, kChannelClosed, kNoFlag };
  for (Way way : {Way::kGoodNetwork, Way::kNoVerdict, Way::kServerClosed, Way::kChannelClosed, Way::kNoFlag}) {
    RoomClientBench bench;
    ASSERT_TRUE(bench.started());
    // Gives the join one data consumer, so the teardown has something to remove.
    bench.service().SetJoinAnswer("3", {{"dataStreamInfos", {{{"streamId", "d.9.data.1"}}}}});
    auto client = bench.MakeClient();
    JoinAndWait(bench, client, 3);
    // kNoVerdict skips feeding, so the verdict never becomes 1.
    if (way != Way::kNoVerdict) FeedUntilGood(client);
    if (way == Way::kServerClosed) {
      client->RunOnRoomThreadForTesting([&] { client->OnSignalState(3, "by server"); });
    }
    if (way == Way::kChannelClosed) {
      bench.service().CloseFromServer("3");
      // Waits for whichever lost-connection event, 73 or 74, the server close produces.
      ASSERT_TRUE(test::WaitUntil([&] { return !bench.listener(client).EventsOf(73).empty() ||
                                               !bench.listener(client).EventsOf(74).empty(); },
                                  10000));
    }
    client->RunOnRoomThreadForTesting(
        [&] { EXPECT_EQ(client->roomManagerForTesting()->countConsumers(stream::kKindAll), 1); });
    // leaveRoom returns true in all five ways; only the third argument varies, in kNoFlag.
    EXPECT_TRUE(client->leaveRoom(0, 0, way != Way::kNoFlag));
    EXPECT_EQ(bench.service().CountRequests("3", signal::kSignalLeaveRoom), way == Way::kGoodNetwork ? 1u : 0u)
        << static_cast<int>(way);
    const auto profile = bench.events().Reports("profileEvent");
    ASSERT_EQ(profile.size(), 2u);
    // The first profile report records the flag as "1" or "0".
    EXPECT_EQ(profile[0].fields, (std::vector<std::string>{"1004", "leaveRoom", "4096", way != Way::kNoFlag ? "1" : "0"}));
    EXPECT_EQ(profile[1].fields[1], "dur_leaveRoom");
    // The duration is printed with exactly six decimals.
    EXPECT_TRUE(std::regex_match(profile[1].fields[2], std::regex(R"(\d+\.\d{6})"))) << profile[1].fields[2];
    client->RunOnRoomThreadForTesting([&] {
      EXPECT_EQ(client->roomManagerForTesting()->countConsumers(stream::kKindAll), 0);
      // After leaving, no consumers, no joined state, no transports and no sid remain in any way.
      EXPECT_FALSE(client->roomManagerForTesting()->isRoomJoined());
      EXPECT_EQ(client->sendTransportForTesting(), nullptr);
      EXPECT_EQ(client->recvTransportForTesting(), nullptr);
    });
    EXPECT_TRUE(room_test::UserInfoOf(client).sid.empty());
  }
}

// Two transport failures give just one event 73, status 1, with "{}" as its text.
TEST_F(RoomClientJoinTest, SecondFailedTransportIsSilent) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3);
  client->OnTransportFailed();
  client->OnTransportFailed();
  // Barrier so both failure reports have been handled before events are counted.
  client->RunOnRoomThreadForTesting([] {});
  const auto events = bench.listener(client).EventsOf(73);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 1);
  EXPECT_EQ(events[0].text, "{}");
  client->leaveRoom(0, 0, true);
}

TEST_F(RoomClientJoinTest, AdapterChangesAreStoredAndReported) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  rtc::AdapterInfo adapter;
  adapter.network_type = 1;
  adapter.ip = "10.0.0.1";
  // Not joined: only the listener hears of it.
  client->OnSelectAdapter(adapter);
  client->RunOnRoomThreadForTesting([] {});
  ASSERT_EQ(bench.listener(client).adapters().size(), 1u);
  JoinAndWait(bench, client, 3);
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
    adapter.ip = ip;
    // After joining, both changes, including the repeat of the same ip, reach the listener, giving
    // three in all.
    adapter.exit_address_changed = true;
    client->OnSelectAdapter(adapter);
  }
  client->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(bench.listener(client).adapters().size(), 3u);
  // Mode 1 (the default) never reconnects.
  EXPECT_EQ(bench.service().AccessRequests("3"), 1);
  client->leaveRoom(0, 0, true);
}

// A connection's media-network notice travels through its SFU handler and
// send transport to the room client's listener.
TEST_F(RoomClientJoinTest, MediaNetworkChangesOfTheSendTransportReachTheListener) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  JoinAndWait(bench, client, 3);
  // The send transport's connection is the one told of the room's user
  // count (the others are the signalling connection and the capability
  // probes, which their owners have already let go).
  rtc::scoped_refptr<vrtc::test::FakePeerConnection> send_connection;
  // Picks the connection told of the room user count, which is the send transport's.
  for (const auto& connection : factory_->connections()) {
    if (connection->CallCount("NotifyRoomUserChange") > 0) send_connection = connection;
  }
  ASSERT_TRUE(send_connection);
  // Raises unavailable then available, so the listener's order shows both hops keep sequence.
  for (bool available : {false, true}) send_connection->RaiseMediaNetworkChange(available);
  ASSERT_TRUE(test::WaitUntil([&] { return bench.listener(client).media_changes().size() >= 2; }, 10000));
  // Drains the signalling thread and then the room thread, so nothing is still in flight when the
  // order is compared.
  bench.FlushSignalingThread();
  client->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(bench.listener(client).media_changes(), (std::vector<bool>{false, true}));
  client->leaveRoom(0, 0, true);
}

TEST_F(RoomClientJoinTest, NetworkSamplesScoredAndHandedOn) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  rtc::NetWorkInfo other;
  other.adapter_type = 2;
  other.rtt = 300;
  other.loss = 1;
  // A sample without a selected entry, given before joining: the quality is "null", one score of
  // 600 is reported and no network report is made.
  client->UpdateNetworkInfo({other});
  client->RunOnRoomThreadForTesting([] {});
  ASSERT_EQ(bench.listener(client).quality().size(), 1u);
  EXPECT_EQ(bench.listener(client).quality()[0], "null");
  ASSERT_EQ(bench.listener(client).scores().size(), 1u);
  EXPECT_FLOAT_EQ(bench.listener(client).scores()[0][0].score, 600);
  EXPECT_TRUE(bench.events().network().empty());
  for (int loss : {0, 10}) {
    rtc::NetWorkInfo selected;
    selected.rtt = 120;
    selected.loss = loss;
    selected.path_rtt = 9;
    selected.selected = true;
    // With a selected entry, loss 0 gives signal strength 5, and loss 10 gives 4 with
    // networkLossUp 10/100 = 0.1.
    client->UpdateNetworkInfo({other, selected});
  }
  client->RunOnRoomThreadForTesting([] {});
  const auto quality = bench.listener(client).quality();
  ASSERT_EQ(quality.size(), 3u);
  EXPECT_EQ(json::parse(quality[1]), json::parse(R"({"avgRtt":120,"gatewayRtt":9,"networkLossDown":0.0,"networkLossUp":0.0,"signalStrength":5})"));
  EXPECT_EQ(json::parse(quality[2])["signalStrength"], 4);
  EXPECT_NEAR(json::parse(quality[2])["networkLossUp"].get<double>(), 0.1, 1e-9);
  // Only the two samples with a selected entry produce network reports.
  EXPECT_EQ(bench.events().network().size(), 2u);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
