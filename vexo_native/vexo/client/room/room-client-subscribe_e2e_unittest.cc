// Two room clients in one stand-in room: A publishes audio, video and data
// (through the room model, as its producers would), B subscribes by id, by
// information and over a stream transport of its own, receives tracks and a
// data message, trades custom signals with A and sees A's stream go. The
// bodies B sends are checked against Python's canonical JSON. A second test
// runs the adaptive subscription's callbacks and consumer events from
// foreign threads while notifications and unsubscriptions run.
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_subscribe_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;
using room_test::RoomClientBench;
using room_test::SubscribeMember;

// Each line a JSON text; prints the lines that are not what
// json.dumps(sort_keys=True, separators=(",", ":")) makes of them.
constexpr char kCanonicalCheck[] = R"(
import json, sys
bad = 0
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not line:
        continue
    canonical = json.dumps(json.loads(line), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    if canonical != line:
        bad += 1
        print("DIFF", line, "PY", canonical)
print("OK" if bad == 0 else "BAD %d" % bad)
)";

// The body texts exactly as they travelled.
std::vector<std::string> SentBodies(RoomClientBench& bench, const std::string& peer) {
  std::vector<std::string> bodies;
  for (const json& request : bench.service().Requests(peer)) {
    const json envelope = json::parse(request.value("raw", "{}"), nullptr, false);
    const json data = envelope.is_object() ? envelope.value("eventData", json()) : json();
    if (data.is_string()) bodies.push_back(data.get<std::string>());
    if (data.is_object()) bodies.push_back(data.dump());  // the envelope kept it as an object
  }
  return bodies;
}

TEST(RoomClientSubscribeE2ETest, OnePublishesTheOtherSubscribesReceivesAndTalksBack) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  // B turns to stream transports once it has one video consumer.
  bench.service().SetJoinAnswer("4", {{"videoSubMode", 1}, {"videoSubModePeerLimit", 1}});
  SubscribeMember a(bench, 3, room_test::kRoomTemplate1), b(bench, 4, room_test::kRoomTemplate1);
  ASSERT_TRUE(a.joined && b.joined);
  ASSERT_TRUE(test::WaitUntil([&] { return !a.listener.EventsOf(2).empty(); }, 10000));  // A hears B join

  const std::string dataId = "7.3.50.9";
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", dataId}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(bench.service().WaitForRequest("4", signal::kSignalSubscribeStreamsByInfo, nullptr));
  const std::string audio = bench.service().PublishStream("3", "audio");
  const std::string video1 = bench.service().PublishStream("3", "video");
  const std::string video2 = bench.service().PublishStream("3", "video");
  ASSERT_EQ(bench.service().PublishStream("3", "data", dataId), dataId);
  ASSERT_TRUE(b.listener.WaitForEvent(4, 3));
  ASSERT_TRUE(b.listener.WaitForEvent(5, 1));

  b.client->subscribeStreams(json{{"streamIds", {audio}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video1}, {"spatialLayer", 1}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(2));
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video2}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(3));
  std::vector<std::string> got;
  for (const auto& t : b.listener.tracks()) got.push_back(t.kind + ":" + t.streamId + ":" + t.peerId);
  EXPECT_EQ(got, (std::vector<std::string>{"audio:" + audio + ":3", "video:" + video1 + ":3",
                                           "video:" + video2 + ":3"}));
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalSubscribeStreamsBySdp), 1u);
  b.WithRooms([&](RoomManager* rooms) {
    EXPECT_EQ(rooms->findConsumerByStreamId(video1)->kind, stream::kKindVideo);
    EXPECT_EQ(rooms->findConsumerByStreamId(video2)->kind, stream::kKindStreamVideo);
  });

  // The data stream and one message over it.
  ASSERT_TRUE(test::WaitUntil([&] { return b.listener.dataConsumers().size() == 1; }, 10000));
  rtc::scoped_refptr<vrtc::test::FakeDataChannel> channel;
  for (const auto& c : b.factory->data_channels()) {
    if (c->label() == "chat") channel = c;
  }
  ASSERT_TRUE(channel);
  channel->Deliver("from A", false);
  ASSERT_TRUE(test::WaitUntil([&] { return b.listener.messages().size() == 1; }, 10000));
  EXPECT_EQ(b.listener.messages()[0], dataId + "|chat|from A|text");

  // Custom signals both ways through the room.
  EXPECT_TRUE(a.client->customSignalToPeer(4, "ping", "p1"));
  ASSERT_TRUE(b.listener.WaitForEvent(26));
  const json toPeer = json::parse(b.listener.EventsOf(26)[0].text);
  EXPECT_EQ(toPeer["fromPeer"]["peerId"], "3");
  EXPECT_EQ(toPeer["eventName"], "ping");
  EXPECT_EQ(toPeer["appData"]["data"], "p1");
  EXPECT_TRUE(b.client->customSignalToRoom("pong", "p2"));
  ASSERT_TRUE(a.listener.WaitForEvent(25));
  EXPECT_EQ(json::parse(a.listener.EventsOf(25)[0].text)["appData"]["data"], "p2");

  // A takes a stream back.
  bench.service().UnpublishStream(video1);
  ASSERT_TRUE(test::WaitUntil([&] { return !b.listener.removed().empty(); }, 10000));
  EXPECT_EQ(b.listener.removed()[0], "video|3|" + video1);
  b.WithRooms([&](RoomManager* rooms) { EXPECT_EQ(rooms->findConsumerByStreamId(video1), nullptr); });

  // Independent check: every body B and A sent is Python's canonical JSON.
  std::string lines;
  for (const char* peer : {"3", "4"}) {
    for (const std::string& body : SentBodies(bench, peer)) lines += body + "\n";
  }
  for (int32_t code : {4, 26}) {
    for (const auto& e : b.listener.EventsOf(code)) lines += e.text + "\n";
  }
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  const test::CommandResult result = test::RunPythonScript(kCanonicalCheck, lines);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "OK\n") << result.output;
}

TEST(RoomClientSubscribeThreadedTest, ForeignThreadsWhileNotificationsAndUnsubscribesRun) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  std::vector<std::string> videos;
  for (int i = 0; i < 3; ++i) videos.push_back(bench.service().PublishStream("3", "video"));
  auto subscribeAll = [&] {
    json infos = json::array();
    for (const auto& v : videos) infos.push_back({{"streamId", v}, {"spatialLayer", 0}, {"subModel", 1}});
    b.client->subscribeStreamsByInfo(json{{"subInfos", infos}}.dump());
  };
  subscribeAll();
  ASSERT_TRUE(b.listener.WaitForTracks(3));
  std::vector<sfuclient::Consumer*> consumers;
  b.WithRooms([&](RoomManager* rooms) {
    for (const auto& v : videos) {
      consumers.push_back(
          stream::SfuObjectAs<sfuclient::Consumer>(rooms->findConsumerByStreamId(v)->wrapper()->consumer));
    }
  });
  auto observers = b.factory->mas_observers();
  ASSERT_FALSE(observers.empty());
  vrtc::MultiStreamAdaptiveSubObserver* mas = observers.back();

  std::atomic<int> seiSent{0};
  std::thread manager([&] {
    // Bounded: each call posts a task, and the room thread must keep up.
    for (int i = 0; i < 2000; ++i) {
      const std::string& v = videos[i % videos.size()];
      mas->OnMASPreferLayerChange(v, 1, 10 + i % 4, i % 3, i % 2 == 0);
      if (i % 5 == 0) mas->OnMASMuteVideoStream(v, false);
      if (i % 5 == 2) mas->OnMASUnmuteVideoStream(v);
    }
  });
  std::thread media([&] {
    for (int i = 0; i < 2000; ++i) {
      sfuclient::Consumer* c = consumers[i % consumers.size()];
      b.client->OnFirstPacketReceived(c);
      b.client->OnSEIMessageReceived(c, "sei " + std::to_string(i));
      ++seiSent;
    }
  });
  for (int round = 0; round < 20; ++round) {
    b.Notify(signal::kClientPauseConsumer, json{{"consumerId", bench.service().ConsumerIdOf("4", videos[0])}});
    b.Notify(signal::kClientStreamPublished, json{{"streamInfos", {{{"kind", "audio"}, {"peerId", "3"}}}}});
    b.client->changeStreamLayer(videos[round % 3], 1, round % 2);
    b.client->unSubscribeStreams(json{{"streamIds", {videos[round % 3]}}}.dump());
    subscribeAll();
  }
  manager.join();
  media.join();
  b.Sync();
  EXPECT_LE(b.listener.sei().size(), static_cast<size_t>(seiSent.load()));
  b.WithRooms([&](RoomManager* rooms) {
    rooms->forEachConsumerNotOfKind(stream::kKindAll, [](StreamConsumerInfo* r) {
      EXPECT_TRUE(r->getConsumeState() != 2 || r->hasConsumer()) << r->streamId;
      EXPECT_GE(r->kind, 0);
      EXPECT_LE(r->kind, 5);
    });
  });
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
