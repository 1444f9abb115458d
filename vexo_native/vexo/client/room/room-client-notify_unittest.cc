// Server notifications of the subscribing side, run through the handler
// table on "RoomClientThread": the peer and stream announcements, consumer
// descriptions and their edge cases, moderation orders, pass-through
// messages, and malformed texts.
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"
#include "vexo_native/deps/libsfuclient/src/test/client_test_support.h"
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

// Adds a local producer record without a producer object.
void AddProducer(SubscribeMember& m, const std::string& streamId, int32_t kind) {
  // Runs on the room manager's side through WithRooms; the record's producer id is the stream id
  // prefixed with "p-" (for example "mic" gives "p-mic"), and its kind is the one given, so
  // kind-filtered lookups find it.
  m.WithRooms([&](RoomManager* rooms) {
    auto record =
        std::make_unique<StreamProducerInfo>(streamId, "p-" + streamId, std::make_unique<stream::ProducerWrapper>());
    record->kind = kind;
    rooms->addProducer(std::move(record));
  });
}

// Collects stream ids of every local producer record of kinds 1 to 4, asking kind by kind, so ids
// come out grouped by kind in that order rather than in insertion order.
std::vector<std::string> ProducerIds(SubscribeMember& m) {
  std::vector<std::string> ids;
  m.WithRooms([&](RoomManager* rooms) {
    for (int32_t kind : {1, 2, 3, 4}) {
      rooms->forEachProducerOfKind(kind, [&](StreamProducerInfo* r) { ids.push_back(r->streamId); });
    }
  });
  return ids;
}

// Adds a consumer record as a subscription would leave it.
void AddConsumer(SubscribeMember& m, const std::string& streamId, int32_t kind, int32_t state, bool need) {
  // The record gets the kind, consume state and isNeed flag the caller picks, so each test can put
  // a record in exactly the state a handler branches on.
  m.WithRooms([&](RoomManager* rooms) {
    auto record = std::make_unique<StreamConsumerInfo>(streamId, std::make_unique<stream::ConsumerWrapper>());
    record->kind = kind;
    record->setConsumeState(state);
    record->isNeed = need;
    rooms->addStream(std::move(record));
  });
}

// Each test starts with a running bench and member "4" joined under the nickname "bee"; SetUp
// stops the test if either fails.
class RoomClientNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.started());
    b_ = std::make_unique<SubscribeMember>(bench_, 4, json{{"nickName", "bee"}});
    ASSERT_TRUE(b_->joined);
  }
  size_t Sent(const char* method) { return bench_.service().CountRequests("4", method); }

  RoomClientBench bench_;
  std::unique_ptr<SubscribeMember> b_;
};

// Only entries before the own stream are registered as audio publishers: in the last case "5"
// comes before the own entry and is added, while in the third the own entry comes first and "5" is
// not. An own entry alone raises no event at all.
TEST_F(RoomClientNotifyTest, StreamPublishedDropsTheOwnStreamAndStopsThere) {
  struct Case {
    json infos;
    bool event;
    json remaining;
    std::set<std::string> audioPeers;
  };
  // Written with peer id "4"; the loop below swaps in the local peer's real id before sending.
  const json own = {{"kind", "audio"}, {"peerId", "4"}, {"streamId", "7.4.1.0"}};
  // The same stream with a numeric peer id is not taken as the local one: it stays in the event,
  // and no publisher is added for it.
  const json ownAsNumber = {{"kind", "audio"}, {"peerId", 4}, {"streamId", "7.4.1.0"}};
  const json other = {{"kind", "audio"}, {"peerId", "5"}, {"streamId", "7.5.1.0"}};
  const json video = {{"kind", "video"}, {"peerId", "6"}, {"streamId", "7.6.1.1"}};
  for (const Case& c : {Case{json::array({own}), false, json(), {}},
                        Case{json::array({ownAsNumber}), true, json::array({ownAsNumber}), {}},
                        Case{json::array({own, other}), true, json::array({other}), {}},
                        Case{json::array({other, video, own}), true, json::array({other, video}), {"5"}}}) {
    // Counts before and publishers before are taken anew for each case, so every case judges only
    // what its own notification changed.
    const size_t before = b_->listener.EventsOf(4).size();
    std::set<std::string> peersBefore;
    b_->client->RunOnRoomThreadForTesting([&] {
      for (const auto& kv : b_->client->audioPublishersForTesting()) peersBefore.insert(kv.first);
    });
    json infos = c.infos;
    // Only string "4" is rewritten; the numeric 4 of ownAsNumber does not compare equal to the
    // string and stays a number.
    for (json& e : infos) {
      if (e["peerId"] == "4") e["peerId"] = std::to_string(room_test::UserInfoOf(b_->client).peerId);
    }
    b_->Notify(signal::kClientStreamPublished, json{{"streamInfos", infos}, {"roomId", "7"}});
    const auto events = b_->listener.EventsOf(4);
    // One more type-4 event when the case expects one, none otherwise; the event text must equal
    // the input with the own entry removed.
    ASSERT_EQ(events.size(), before + (c.event ? 1 : 0)) << infos;
    if (c.event) {
      EXPECT_EQ(json::parse(events.back().text), json({{"streamInfos", c.remaining}, {"roomId", "7"}}));
    }
    std::set<std::string> added;
    b_->client->RunOnRoomThreadForTesting([&] {
      for (const auto& kv : b_->client->audioPublishersForTesting()) {
        if (peersBefore.count(kv.first) == 0) added.insert(kv.first);
      }
    });
    EXPECT_EQ(added, c.audioPeers) << infos;
  }
}

// Checks the priority entries the factory receives, the local peer id, consumer records and the
// room peer set across join and leave notifications.
TEST_F(RoomClientNotifyTest, UsersJoiningAndLeavingKeepPeersAndPriorities) {
  // Without "c2pData": the defaults (0, 3).
  b_->Notify(signal::kClientUserJoinRoom, json{{"peerId", "12"}, {"userId", "u12"}});
  // The newest entry is the last one, so back() is the entry this join produced.
  auto priorities = b_->factory->peer_priorities();
  ASSERT_FALSE(priorities.empty());
  EXPECT_EQ(priorities.back().peer_id, 12u);
  EXPECT_EQ(priorities.back().priority, 0);
  EXPECT_EQ(priorities.back().downgrade_indication, 3);
  // The own user id: the local peer id changes, no consumer of it goes.
  AddConsumer(*b_, "7.44.1.1", 2, 1, true);
  b_->WithRooms([](RoomManager* rooms) { rooms->findConsumerByStreamId("7.44.1.1")->peerId = "44"; });
  // A join carrying the local user's own user id moves the local peer id to 44 and keeps the
  // record.
  b_->Notify(signal::kClientUserJoinRoom, json{{"peerId", "44"}, {"userId", "u4"}});
  EXPECT_EQ(room_test::UserInfoOf(b_->client).peerId, 44);
  b_->WithRooms([](RoomManager* rooms) { EXPECT_NE(rooms->findConsumerByStreamId("7.44.1.1"), nullptr); });
  // Another user joining again under that peer id loses its stale records.
  b_->Notify(signal::kClientUserJoinRoom, json{{"peerId", "44"}, {"userId", "someone"}});
  b_->WithRooms([](RoomManager* rooms) { EXPECT_EQ(rooms->findConsumerByStreamId("7.44.1.1"), nullptr); });
  // Leaving of an unknown peer: the set stays, the priority entry goes.
  std::set<std::string> peers;
  b_->client->RunOnRoomThreadForTesting([&] { peers = b_->client->roomPeersForTesting(); });
  b_->Notify(signal::kClientUserLeaveRoom, json{{"peerId", "99"}});
  b_->client->RunOnRoomThreadForTesting([&] { EXPECT_EQ(b_->client->roomPeersForTesting(), peers); });
  priorities = b_->factory->peer_priorities();
  EXPECT_EQ(priorities.back().peer_id, 99u);
  EXPECT_EQ(priorities.back().priority, -1);
  EXPECT_EQ(b_->listener.EventsOf(3).back().text, R"({"peerId":"99"})");
}

// An order is skipped only when it names the local peer id as a string together with the local
// nickname; a different nickname or another peer id makes it obeyed, and a numeric id or a missing
// "fromPeer" leaves it skipped.
TEST_F(RoomClientNotifyTest, RoomModerationSparesOrdersOfTheLocalPeerItself) {
  const std::string self = std::to_string(room_test::UserInfoOf(b_->client).peerId);
  struct Case {
    json order;
    bool obeyed;
  };
  for (const Case& c : {Case{{{"fromPeer", {{"peerId", self}, {"nickName", "bee"}}}}, false},
                        Case{{{"fromPeer", {{"peerId", self}, {"nickName", "other"}}}}, true},
                        Case{{{"fromPeer", {{"peerId", "9"}, {"nickName", "bee"}}}}, true},
                        Case{{{"fromPeer", {{"peerId", 4}, {"nickName", "bee"}}}}, false},  // not a string
                        Case{{{"reason", "x"}}, false}}) {
    // Both producers are added again for every case and removed at its end, so each case starts
    // with one "mic" and one "cam".
    AddProducer(*b_, "mic", stream::kKindAudio);
    AddProducer(*b_, "cam", stream::kKindVideo);
    const size_t before = b_->listener.EventsOf(19).size();
    b_->Notify(signal::kClientAudioMuteToRoom, c.order);
    // An obeyed order raises event 19 and removes the audio producer "mic"; the video producer
    // "cam" stays in every case.
    EXPECT_EQ(b_->listener.EventsOf(19).size(), before + (c.obeyed ? 1 : 0)) << c.order;
    const auto ids = ProducerIds(*b_);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "mic"), c.obeyed ? 0 : 1) << c.order;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "cam"), 1);
    b_->WithRooms([](RoomManager* rooms) {
      rooms->removeProducerByStreamId("mic");
      rooms->removeProducerByStreamId("cam");
    });
  }
  // Peer-directed orders are not read at all.
  AddProducer(*b_, "mic", stream::kKindAudio);
  AddProducer(*b_, "cam", stream::kKindVideo);
  AddProducer(*b_, "screen", stream::kKindStreamVideo);
  // The text is not even JSON, yet it reaches event 20 unchanged, and the audio producer still
  // goes.
  b_->Notify(signal::kClientAudioMuteToPeer, std::string("not even json"));
  EXPECT_EQ(b_->listener.EventsOf(20).back().text, "not even json");
  b_->Notify(signal::kClientVideoCloseToPeer, std::string("{}"));
  EXPECT_EQ(b_->listener.EventsOf(22).size(), 1u);
  // After the audio mute and the video close to the peer, only the stream-video producer "screen"
  // remains.
  EXPECT_EQ(ProducerIds(*b_), (std::vector<std::string>{"screen"}));
}

// The member has no producers, so closing by SSRCs 1 and 2 reports an empty "streams" list with
// status -1702.
TEST_F(RoomClientNotifyTest, ServerClosingProducersReportsWhatItClosed) {
  b_->Notify(signal::kClientCloseProducerBySsrc, json{{"transportId", "t"}, {"ssrcs", {1, 2}}});
  ASSERT_EQ(b_->listener.EventsOf(29).size(), 1u);
  EXPECT_EQ(b_->listener.EventsOf(29)[0].status, -1702);
  EXPECT_EQ(b_->listener.EventsOf(29)[0].text, R"({"errorMsg":"server close producer by ssrc","streams":[]})");
  // Without "transportId" the whole text becomes the value of "errorMsg".
  b_->Notify(signal::kClientCloseProducerBySsrc, std::string(R"({"ssrcs":[1]})"));
  EXPECT_EQ(json::parse(b_->listener.EventsOf(29)[1].text), json({{"errorMsg", R"({"ssrcs":[1]})"}}));
  // An unknown producer: no event; missing keys: the text as "errorMsg".
  b_->Notify(signal::kClientCloseProducer, json{{"producerId", "nope"}, {"streamId", "s"}});
  EXPECT_TRUE(b_->listener.EventsOf(28).empty());
  // A close without "streamId" is reported on event 28 with the raw text as "errorMsg".
  b_->Notify(signal::kClientCloseProducer, std::string(R"({"producerId":"p"})"));
  ASSERT_EQ(b_->listener.EventsOf(28).size(), 1u);
  EXPECT_EQ(b_->listener.EventsOf(28)[0].text, R"({"errorMsg":"{\"producerId\":\"p\"}"})");
}

TEST_F(RoomClientNotifyTest, ConsumerSdpIsIgnoredForOtherKindsAndWaitsForItsTid) {
  AddConsumer(*b_, "7.3.1.1", stream::kKindVideo, 1, true);
  const size_t requests = bench_.service().Requests("4").size();
  b_->Notify(signal::kClientConsumerSdp, json{{"streamId", "7.3.1.1"}, {"consumerId", "c1"}, {"sdp", "v=0"},
                                             {"appData", {{"tid", "t1"}}}});
  b_->Notify(signal::kClientConsumerSdp, json{{"streamId", "7.3.1.1"}, {"consumerId", "c1"}, {"sdp", "v=0"}});
  // A stream transport record waiting for "t-right".
  bench_.service().SetAnswerSubscriptions(false);
  // With video sub mode 2 set, the subscription goes out as a subscribeStreamsBySdp request, which
  // the wait below depends on.
  b_->WithRooms([](RoomManager* rooms) { rooms->setVideoSubMode(2, -1); });
  b_->client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", "7.3.2.1"}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  json request;
  ASSERT_TRUE(bench_.service().WaitForRequest("4", signal::kSignalSubscribeStreamsBySdp, &request));
  // The tid the client put into the request; only a description carrying this value is accepted.
  const std::string tid = request["eventData"]["subInfos"][0]["appData"]["tid"];
  EXPECT_EQ(bench_.service().Requests("4").size(), requests + 1);  // nothing for the ignored ones
  // A server offer built from the shared client test parameters, with one video receive section,
  // stands as the consumer description.
  sfuclient::Sdp::RemoteSdp offer(sfuclient::client_test::Ice(), sfuclient::client_test::Candidates(),
                                  sfuclient::client_test::Dtls(), sfuclient::client_test::Sctp(), json());
  offer.Receive("0", "video", "", sfuclient::client_test::ConsumerParameters("video", 4242), "s", "t");
  const json answer = {{"streamId", "7.3.2.1"}, {"consumerId", "c2"}, {"sdp", offer.GetSdp()}, {"peerId", "3"}};
  test::ScopedLogCapture log;
  json wrong = answer;
  wrong["appData"] = {{"tid", "not-" + tid}};
  // A wrong tid is logged and dropped, and the record keeps waiting: no track appears.
  b_->Notify(signal::kClientConsumerSdp, wrong);
  EXPECT_TRUE(log.Contains("drop this consumerSdp, tid is not match, waiting the next!"));
  EXPECT_TRUE(b_->listener.tracks().empty());
  json right = answer;
  right["appData"] = {{"tid", tid}};
  // The matching tid creates the track and makes the client ask the server to resume consumer
  // "c2".
  b_->Notify(signal::kClientConsumerSdp, right);
  ASSERT_EQ(b_->listener.tracks().size(), 1u);
  EXPECT_EQ(b_->listener.tracks()[0].streamId, "7.3.2.1");
  EXPECT_TRUE(bench_.service().WaitForRequest("4", signal::kSignalResumeConsumer, &request));
  EXPECT_EQ(request["eventData"]["consumerId"], "c2");
  // A second description closes the first consumer on the server.
  b_->Notify(signal::kClientConsumerSdp, right);
  ASSERT_TRUE(bench_.service().WaitForRequest("4", signal::kSignalCloseConsumer, &request));
  EXPECT_EQ(request["eventData"]["consumerId"], "c2");
  EXPECT_EQ(b_->listener.tracks().size(), 2u);
}

TEST_F(RoomClientNotifyTest, ConsumerDescriptionsWithoutAWantedRecordAreRefused) {
  test::ScopedLogCapture log;
  // Template 2: an audio record waits for its room-wide consumer.
  AddConsumer(*b_, "7.3.1.0", stream::kKindAudio, 1, true);
  b_->Notify(signal::kClientConsumers, json{{"streamId", "7.3.1.0"}, {"peerId", "3"}, {"kind", "audio"}});
  EXPECT_TRUE(log.Contains("Consumer does not match, drop this, wait the next consumer.7.3.1.0"));
  // No record: the server is told to stop it.
  b_->Notify(signal::kClientConsumers, json{{"streamId", "7.3.9.1"}, {"peerId", 3}});
  json request;
  ASSERT_TRUE(bench_.service().WaitForRequest("4", signal::kSignalUnsubscribeStreams, &request));
  EXPECT_EQ(request["eventData"]["streamIds"], json({"7.3.9.1"}));
  int32_t code = 0;
  std::string text;
  rtc::LastTraceRegistry::SetEnabled(true);
  b_->Notify(signal::kClientConsumers, json{{"streamId", "7.3.9.2"}, {"peerId", "3"}});
  rtc::LastTraceRegistry::GetLast("subscribe-7.3.9.2", &code, &text);
  EXPECT_EQ(code, 107);
  EXPECT_TRUE(b_->listener.tracks().empty());
}

// Each case sends a data consumer description for its own stream id and checks the unsubscribe
// requests, the log and the record's state afterwards.
TEST_F(RoomClientNotifyTest, DataConsumerDescriptionsFollowTheRecordsState) {
  struct Case {
    int32_t state;  // -1: no record
    bool need;
    bool unsubscribes;
    int32_t stateAfter;
    const char* log;
  };
  int n = 0;
  // No record: unsubscribe. State 2 and wanted: "already created", kept at 2. State 1 but
  // unwanted: unsubscribe and reset to 0. State 0 and wanted: no request and no logged reason.
  for (const Case& c : {Case{-1, false, true, -1, "drop this dataConsumer "},
                        Case{2, true, false, 2, "Consumer already created! "},
                        Case{1, false, true, 0, "drop this dataConsumer "},
                        Case{0, true, false, 0, ""}}) {
    const std::string id = "7.3." + std::to_string(++n) + ".9";
    if (c.state >= 0) AddConsumer(*b_, id, stream::kKindData, c.state, c.need);
    const size_t before = bench_.service().CountRequests("4", signal::kSignalUnsubscribeStreams);
    test::ScopedLogCapture log;
    b_->Notify(signal::kClientDataConsumers, json{{"streamId", id}, {"peerId", "3"}, {"consumerId", "d" + id},
                                                 {"producerId", "p"}, {"label", "chat"}, {"protocol", ""}});
    // Sync lets the handler's own work finish; the unsubscribe count is then polled for up to
    // 5000, since the request may be sent later.
    b_->Sync();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return bench_.service().CountRequests("4", signal::kSignalUnsubscribeStreams) ==
                 before + (c.unsubscribes ? 1 : 0);
        },
        5000))
        << id;
    // An empty expected text means the case checks no log line.
    if (*c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << id;
    }
    b_->WithRooms([&](RoomManager* rooms) {
      StreamConsumerInfo* record = rooms->findConsumerByStreamId(id);
      // A missing record counts as state -1, matching the first case's expectation.
      EXPECT_EQ(record ? record->getConsumeState() : -1, c.stateAfter) << id;
    });
  }
  // No case may report a data consumer to the listener.
  EXPECT_TRUE(b_->listener.dataConsumers().empty());
}

TEST_F(RoomClientNotifyTest, PassThroughMessagesAndAudioVolumes) {
  // Each notification name is paired with the event number its text must reach unchanged, with
  // status 1.
  const std::vector<std::pair<const char*, int32_t>> passed = {
      {signal::kClientUpdateNickName, 14},      {signal::kClientReceiveUserMessage, 16},
      {signal::kClientRevokeMessage, 17},       {signal::kClientForbiddenChatToRoom, 23},
      {signal::kClientUnforbiddenChatToRoom, 24}, {signal::kClientCustomSignalToRoom, 25},
      {signal::kClientCustomSignalToPeer, 26},  {signal::kClientUpdateCustomStreamType, 30},
      {signal::kSignalStartMixStream, 51},      {signal::kSignalUpdateMixStream, 52}};
  for (const auto& p : passed) {
    b_->Notify(p.first, std::string("as sent, ") + p.first);
    ASSERT_EQ(b_->listener.EventsOf(p.second).size(), 1u) << p.first;
    EXPECT_EQ(b_->listener.EventsOf(p.second)[0].text, std::string("as sent, ") + p.first);
    EXPECT_EQ(b_->listener.EventsOf(p.second)[0].status, 1);
  }
  b_->Notify(signal::kClientAudioVolumes, std::string(R"({"volumes":[]})"));
  EXPECT_TRUE(b_->listener.EventsOf(15).empty());  // levels are measured locally by default
  // A downgrade notification raises event 27 with status -1701 and an empty text, whatever it
  // carried.
  b_->Notify(signal::kClientVideoConsumeDowngrade, std::string("{}"));
  EXPECT_EQ(b_->listener.EventsOf(27)[0].status, -1701);
  EXPECT_EQ(b_->listener.EventsOf(27)[0].text, "");
  // A reconnection notification raises event 73 with status -1400 and a fixed text, and marks the
  // room manager as reconnecting.
  b_->Notify(signal::kClientReconnection, std::string("{}"));
  EXPECT_EQ(b_->listener.EventsOf(73).back().status, -1400);
  EXPECT_EQ(b_->listener.EventsOf(73).back().text, "Worker Error, Please RejoinRoom!");
  b_->WithRooms([](RoomManager* rooms) { EXPECT_TRUE(rooms->isReconnecting()); });
}

TEST(RoomClientNotifyVolumesTest, ServerAudioVolumesPassWhenLevelsAreNotMeasuredLocally) {
  // The bench option turns local level measuring off, so server volumes are passed to event 15
  // unchanged.
  RoomClientBench bench({{"get_audio_volumes_on_local", "false"}});
  ASSERT_TRUE(bench.started());
  SubscribeMember b(bench, 4);
  ASSERT_TRUE(b.joined);
  b.Notify(signal::kClientAudioVolumes, std::string(R"({"volumes":[1]})"));
  ASSERT_EQ(b.listener.EventsOf(15).size(), 1u);
  EXPECT_EQ(b.listener.EventsOf(15)[0].text, R"({"volumes":[1]})");
}

// Uses a real subscription to peer 3's published video, so the consumer exists and can be paused,
// resumed and closed.
TEST_F(RoomClientNotifyTest, ServerPauseAndResumeReachTheConsumerAndTheListener) {
  SubscribeMember a(bench_, 3);
  ASSERT_TRUE(a.joined);
  const std::string video = bench_.service().PublishStream("3", "video");
  b_->client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(b_->listener.WaitForTracks(1));
  // The service's consumer id for member "4" on that stream; notifications must carry it to be
  // matched.
  const std::string consumerId = bench_.service().ConsumerIdOf("4", video);
  b_->Notify(signal::kClientPauseConsumer, json{{"consumerId", consumerId}});
  // An unknown consumer id raises no event, so event 12 is raised only once.
  b_->Notify(signal::kClientPauseConsumer, json{{"consumerId", "unknown"}});
  ASSERT_EQ(b_->listener.EventsOf(12).size(), 1u);
  // The event names the consumer's peer, stream and kind in this key order.
  EXPECT_EQ(b_->listener.EventsOf(12)[0].text, json({{"peerId", "3"}, {"streamId", video}, {"kind", "video"}}).dump());
  b_->WithRooms([&](RoomManager* rooms) {
    auto* c = stream::SfuObjectAs<sfuclient::Consumer>(rooms->findConsumerByStreamId(video)->wrapper()->consumer);
    EXPECT_TRUE(c->IsPaused());
  });
  b_->Notify(signal::kClientResumeConsumer, json{{"consumerId", consumerId}});
  ASSERT_EQ(b_->listener.EventsOf(13).size(), 1u);
  // Closed by the server: the record goes, the listener hears it once.
  b_->Notify(signal::kClientConsumerClosed, json{{"consumerId", consumerId}});
  // A second close for the same id finds no record, so the listener hears of the removal only
  // once.
  b_->Notify(signal::kClientConsumerClosed, json{{"consumerId", consumerId}});
  // Removals are reported as "kind|peerId|streamId".
  EXPECT_EQ(b_->listener.removed(), (std::vector<std::string>{"video|3|" + video}));
  b_->WithRooms([&](RoomManager* rooms) { EXPECT_EQ(rooms->findConsumerByStreamId(video), nullptr); });
}

// Every handler drops texts it cannot use, says why, and changes nothing.
TEST_F(RoomClientNotifyTest, MalformedNotificationsAreLoggedAndDropped) {
  // Each case pairs a notification with a text its handler cannot use and the handler name
  // expected in the error log.
  struct Case {
    const char* event;
    std::string text;
    const char* handler;
  };
  const std::vector<Case> cases = {
      {signal::kClientConsumers, "{\"streamId\":7}", "__OnResponseConsumers"},
      {signal::kClientConsumers, "[1,2", "__OnResponseConsumers"},
      {signal::kClientDataConsumers, "{\"peerId\":\"3\"}", "__OnResponseDataConsumers"},
      {signal::kClientConsumerClosed, "{\"consumerId\":null}", "__OnResponseConsumerClosed"},
      {signal::kClientDataConsumerClosed, "{}", "__OnResponseDataConsumerClosed"},
      {signal::kClientPauseConsumer, "{\"consumerId\":[1]}", "__OnResponsePauseConsumer"},
      {signal::kClientResumeConsumer, "\"text\"", "__OnResponseResumeConsumer"},
      {signal::kClientDataStreamPublished, "{\"streamInfos\":[{\"streamId\":\"7.3.1.9\"},{\"streamId\":5}]}",
       "__OnResponseDataStreamPublished"},
      {signal::kClientStreamPublished, "{\"streamInfos\":{}}", "__OnResponseStreamPublished"},
      {signal::kClientStreamUnpublish, "{\"streamId\":\"s\",\"peerId\":1,\"kind\":\"audio\"}",
       "__OnResponseStreamUnPublish"},
      {signal::kClientCloseProducerBySsrc, "{\"transportId\":1,\"ssrcs\":[-1]}", "__OnResponseCloseProducerBySsrc"},
      {signal::kClientCloseProducer, "{\"producerId\":1,\"streamId\":\"s\"}", "__OnResponseCloseProducer"},
      {signal::kClientConsumerSdp, "nope", "__OnResponseConsumerSdp"},
      {signal::kClientReSubStream, "[]", "__OnResponseReSubStream"},
      {signal::kClientUserJoinRoom, "{", "__OnResponseUserJoinRoom"},
  };
  for (const Case& c : cases) {
    // Events and requests are counted before each case, so only the effect of that one
    // notification is judged.
    const size_t events = b_->listener.Events().size();
    const size_t requests = bench_.service().Requests("4").size();
    test::ScopedLogCapture log;
    b_->Notify(c.event, c.text);
    // The log must carry the handler name followed by " malformed: " at error severity.
    EXPECT_TRUE(log.Contains(std::string(c.handler) + " malformed: ", rtc::LS_ERROR)) << c.event << " " << c.text;
    b_->WithRooms([&](RoomManager* rooms) { EXPECT_EQ(rooms->countConsumers(stream::kKindAll), 0) << c.text; });
    // Sync makes any request the handler queued visible before the request count is compared.
    b_->Sync();
    EXPECT_EQ(bench_.service().Requests("4").size(), requests) << c.text;
    // Only the join notification raises its event whatever it holds.
    EXPECT_EQ(b_->listener.Events().size(), events + (c.event == signal::kClientUserJoinRoom ? 1 : 0)) << c.text;
  }
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
