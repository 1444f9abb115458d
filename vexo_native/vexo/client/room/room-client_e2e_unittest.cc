// Room clients in one room of the stand-in services: they join, see each
// other, one reconnects, they leave; and a leave racing the server's
// notifications. The services answer access requests in process or over
// real HTTPS; the peer connections are the in-process double (the factory is
// the fixture's parameter so the real one can join the table).
#include "gtest/gtest.h"
#include "rtc_base/vexo_global_config.h"
#include "test/run_command.h"
#include "test/tool_check.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;
using room_test::RoomClientBench;

// One row of the test table. It holds the name used in test names, whether access requests go over
// HTTPS, and the string given as the report_on_room_client_thread setting.
struct BedParam {
  const char* name;
  bool https;
  const char* reportOnRoomThread;  // "report_on_room_client_thread"
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const BedParam& param, std::ostream* os) { *os << param.name; }

class RoomClientEndToEndTest : public ::testing::TestWithParam<BedParam> {
 protected:
  // Only the HTTPS bed needs python3 and openssl, and it skips when either is absent.
  void SetUp() override {
    if (GetParam().https) {
      if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
      if (test::FindTool("openssl").empty()) NORVANE_SKIP_WITHOUT_TOOL("openssl is missing");
      // The HTTP manager reads the process-wide switches.
      saved_retry_ = VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable;
      // The old value is saved first so that TearDown can put it back; both the save and the
      // restore happen only for the HTTPS bed.
      VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable = false;
    }
    bench_ = std::make_unique<RoomClientBench>(
        std::map<std::string, std::string>{{"report_on_room_client_thread", GetParam().reportOnRoomThread}},
        GetParam().https, "");
    // If the services fail to start, their output is printed to show why.
    ASSERT_TRUE(bench_->started()) << bench_->service().ServerOutput();
  }
  void TearDown() override {
    // The bench and its clients are destroyed before the global switch is restored, so no client
    // sees the switch change under it.
    bench_.reset();
    if (GetParam().https) VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable = saved_retry_;
  }

  std::unique_ptr<RoomClientBench> bench_;
  // This value is read only when the HTTPS bed saved it in SetUp.
  bool saved_retry_ = true;
};

TEST_P(RoomClientEndToEndTest, TwoClientsJoinSeeEachOtherReconnectAndLeave) {
  auto alice = bench_->MakeClient();
  auto bob = bench_->MakeClient();
  auto aliceFactory = bench_->NewFactory();
  auto bobFactory = bench_->NewFactory();

  // Alice joins first so that Bob's join answer has someone to list. Room 7 with users 1 and 2
  // gives peerIds "1" and "2".
  alice->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), aliceFactory);
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(34));
  ASSERT_EQ(bench_->listener(alice).EventsOf(34)[0].status, 1) << bench_->listener(alice).EventsOf(34)[0].text;
  bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob"), bobFactory);
  ASSERT_TRUE(bench_->listener(bob).WaitForEvent(34));
  ASSERT_EQ(bench_->listener(bob).EventsOf(34)[0].status, 1);

  // Bob's join answer lists Alice; Alice is told that Bob joined.
  const json bobJoin = json::parse(bench_->listener(bob).EventsOf(34)[0].text);
  ASSERT_EQ(bobJoin["peers"].size(), 1u);
  EXPECT_EQ(bobJoin["peers"][0]["peerId"], "1");
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(2));
  EXPECT_EQ(json::parse(bench_->listener(alice).EventsOf(2)[0].text)["peerId"], "2");
  // The peer sets are read inside tasks on each client's room thread.
  bob->RunOnRoomThreadForTesting([&] { EXPECT_EQ(bob->roomPeersForTesting(), std::set<std::string>{"1"}); });
  alice->RunOnRoomThreadForTesting([&] { EXPECT_EQ(alice->roomPeersForTesting(), std::set<std::string>{"2"}); });
  EXPECT_EQ(bench_->service().Members("7"), (std::set<std::string>{"1", "2"}));
  // Joining made Bob's factory record a priority for peer 1.
  ASSERT_FALSE(bobFactory->peer_priorities().empty());
  EXPECT_EQ(bobFactory->peer_priorities()[0].peer_id, 1u);

  // Bob's signalling reconnects; the server resumes it.
  const std::string sid = room_test::UserInfoOf(bob).sid;
  // connect runs on the room thread with the same authInfo and true. A second access request for
  // user 2, a new sid and still only one join-room request together show a resume rather than a
  // rejoin.
  bob->RunOnRoomThreadForTesting(
      [&] { bob->connect(json::parse(RoomClientBench::JoinRecord(7, 2, "bob"))["authInfo"], true); });
  ASSERT_TRUE(test::WaitUntil([&] { return bench_->service().AccessRequests("2") == 2; }, 20000));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::string now = room_test::UserInfoOf(bob).sid;
        return !now.empty() && now != sid;
      },
      20000));
  EXPECT_EQ(bench_->service().CountRequests("2", signal::kSignalJoinRoom), 1u);

  // Bob leaves with a request (his network verdict is good); Alice hears of it.
  bob->UpdateNetworkInfo(RoomClientBench::GoodSample());
  // The empty room-thread task sits between the network sample and leaveRoom.
  bob->RunOnRoomThreadForTesting([] {});
  EXPECT_TRUE(bob->leaveRoom(0, 0, true));
  EXPECT_EQ(bench_->service().CountRequests("2", signal::kSignalLeaveRoom), 1u);
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(3));
  EXPECT_EQ(json::parse(bench_->listener(alice).EventsOf(3)[0].text)["peerId"], "2");
  alice->RunOnRoomThreadForTesting([&] { EXPECT_TRUE(alice->roomPeersForTesting().empty()); });
  // On Bob's leave, Alice's factory ends with peer 2 at priority -1.
  const auto removed = aliceFactory->peer_priorities().back();
  EXPECT_EQ(removed.peer_id, 2u);
  EXPECT_EQ(removed.priority, -1);
  EXPECT_TRUE(alice->leaveRoom(0, 0, true));
  // Alice's verdict never came: no request, the service sees her channel go.
  EXPECT_EQ(bench_->service().CountRequests("1", signal::kSignalLeaveRoom), 0u);
  EXPECT_TRUE(test::WaitUntil([&] { return bench_->service().Members("7").empty(); }, 10000));

  // The room client is reusable: Alice joins again.
  alice->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), bench_->NewFactory());
  // The second argument waits for a second join event, which index 1 then reads.
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(34, 2));
  EXPECT_EQ(bench_->listener(alice).EventsOf(34)[1].status, 1);
  alice->leaveRoom(0, 0, true);
}

// Each join-related request body must equal Python's canonical dump of the same value: sorted
// keys, no spaces, non-ASCII left unescaped.
TEST_P(RoomClientEndToEndTest, JoinRequestBodyIsCanonicalJson) {
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  auto client = bench_->MakeClient();
  client->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), bench_->NewFactory());
  ASSERT_TRUE(bench_->listener(client).WaitForEvent(34));
  std::string bodies;
  for (const json& request : bench_->service().Requests("1")) bodies += request["raw"].get<std::string>() + "\n";
  // Each body as sent, against Python's canonical form of the same value.
  const char kScript[] = R"PY(
import json, sys
for line in open(sys.argv[1]):
    if not line.strip():
        continue
    body = line.rstrip("\n")
    canonical = json.dumps(json.loads(body), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    print("same" if canonical == body else "differs: " + body)
)PY";
  const test::CommandResult result = test::RunPythonScript(kScript, bodies);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find("differs"), std::string::npos) << result.output;
  // Requiring at least one "same" stops an empty request list from passing.
  EXPECT_NE(result.output.find("same"), std::string::npos);
  client->leaveRoom(0, 0, true);
}

TEST_P(RoomClientEndToEndTest, LeaveRacesTheServersNotifications) {
  auto alice = bench_->MakeClient();
  alice->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), bench_->NewFactory());
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(34));
  alice->UpdateNetworkInfo(RoomClientBench::GoodSample());
  std::atomic<bool> stop{false};
  // Until stopped, this thread pushes joins for peerIds 100 to 106 and leaves for 100 to 104. It
  // also resends the good sample, once every 200 microseconds.
  std::thread pusher([&] {
    for (int i = 0; !stop; ++i) {
      bench_->service().PushEvent("1", signal::kClientUserJoinRoom, {{"peerId", std::to_string(100 + i % 7)}});
      bench_->service().PushEvent("1", signal::kClientUserLeaveRoom, {{"peerId", std::to_string(100 + i % 5)}});
      alice->UpdateNetworkInfo(RoomClientBench::GoodSample());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Waiting for three join events shows the pushes reach Alice before she leaves while they keep
  // coming.
  ASSERT_TRUE(bench_->listener(alice).WaitForEvent(2, 3));
  EXPECT_TRUE(alice->leaveRoom(0, 0, true));
  // stop is set only after leaveRoom returns, so the leave overlaps the pushes; the join ends the
  // thread before the final check.
  stop = true;
  pusher.join();
  alice->RunOnRoomThreadForTesting([&] { EXPECT_FALSE(alice->roomManagerForTesting()->isRoomJoined()); });
}

// The three beds are in-process access, HTTPS access, and in-process access with the report
// setting "false".
INSTANTIATE_TEST_SUITE_P(Beds, RoomClientEndToEndTest,
                         ::testing::Values(BedParam{"InProcessAccess", false, "true"},
                                           BedParam{"HttpsAccess", true, "true"},
                                           BedParam{"OwnReportThread", false, "false"}),
                         [](const ::testing::TestParamInfo<BedParam>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
