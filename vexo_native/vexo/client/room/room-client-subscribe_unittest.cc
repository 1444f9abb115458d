// Subscribing, layer control and the smaller outward operations against the
// stand-in room services: the requests the client sends, the records it
// keeps, the consumers it makes on the peer-connection double and what the
// listener hears.
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"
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

// The request body as the room service read it, without the signalling
// layer's "requestId".
json BodyOf(const json& request) {
  // A request without "eventData" gives a null body, and a body that is not an object comes back
  // as it is; the erase is guarded because erasing by key only applies to an object.
  json body = request.value("eventData", json());
  if (body.is_object()) body.erase("requestId");
  return body;
}

// Index picks the n-th request of that method from that peer, 0 being the first. If the wait times
// out, the expectation fails but the test goes on with an empty request, so the returned body is
// null and any comparison with it fails as well.
json WaitBody(RoomClientBench& bench, const std::string& peer, const char* method, size_t index = 0) {
  json request;
  EXPECT_TRUE(bench.service().WaitForRequest(peer, method, &request, index)) << method << " #" << index;
  return BodyOf(request);
}

// Reads the last trace kept under "subscribe-" plus the stream id. The code starts at 0, which is
// what comes back if GetLast writes nothing. Here 106 follows a finished consumption and 103 a
// subscription refused for the room status.
int32_t TraceOf(const std::string& streamId, std::string* text = nullptr) {
  int32_t code = 0;
  std::string message;
  rtc::LastTraceRegistry::GetLast("subscribe-" + streamId, &code, &message);
  if (text) *text = message;
  return code;
}

class RoomClientSubscribeTest : public ::testing::Test {
 protected:
  // Tracing is switched on before each test, so the subscribe traces read by TraceOf are recorded.
  void SetUp() override { rtc::LastTraceRegistry::SetEnabled(true); }
};

// --- Subscribing by id and by information.

TEST_F(RoomClientSubscribeTest, ByIdAsksOnlyForNewStreamsAndConsumesTheAnswer) {
  // Peers 3 and 4 join template 1, peer 3 publishes audio and peer 4 subscribes by id. The test
  // checks the request, the track, the resume request that the client sends itself, the stored
  // record and the trace. It then checks that a second call for the same id is dropped.
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3, room_test::kRoomTemplate1), b(bench, 4, room_test::kRoomTemplate1);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string audio = bench.service().PublishStream("3", "audio");
  test::ScopedLogCapture log;
  b.client->subscribeStreams(json{{"streamIds", {audio}}}.dump());
  // The client adds appData {"noResume": 1} to the ids it was given; the resume request checked
  // below comes from the client after the consumer exists.
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalSubscribeStreams),
            json({{"streamIds", {audio}}, {"appData", {{"noResume", 1}}}}));
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  const auto track = b.listener.tracks()[0];
  EXPECT_EQ(track.kind, "audio");
  EXPECT_EQ(track.peerId, "3");
  EXPECT_EQ(track.streamId, audio);
  EXPECT_FALSE(track.paused);
  const std::string consumerId = bench.service().ConsumerIdOf("4", audio);
  // The resume request names the consumer id that the room service gave for peer 4 and this
  // stream, and nothing else.
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalResumeConsumer), json({{"consumerId", consumerId}}));
  b.WithRooms([&](RoomManager* rooms) {
    StreamConsumerInfo* record = rooms->findConsumerByStreamId(audio);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, stream::kKindAudio);
    // State 2 is the state of a record whose consumer exists. In these tests an unanswered request
    // leaves state 1, and a new re-subscription record starts at 0.
    EXPECT_EQ(record->getConsumeState(), 2);
    EXPECT_EQ(record->consumerId, consumerId);
    EXPECT_EQ(record->peerId, "3");
  });
  // 106 is the trace left once the answer was consumed.
  EXPECT_EQ(TraceOf(audio), 106);
  // Already subscribed: logged once per id, nothing sent.
  b.client->subscribeStreams(json{{"streamIds", {audio}}}.dump());
  // Sync lets the second call finish on the room thread before counting. A count of 1 shows that
  // only the first call sent a request.
  b.Sync();
  EXPECT_EQ(log.Count(audio + " already subscribed"), 1u);
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalSubscribeStreams), 1u);
}

TEST_F(RoomClientSubscribeTest, ByInfoSendsTheWholeModifiedListOnceAndMarksKnownStreamsNeeded) {
  struct Case {
    std::string maxDown, maxTemporal;
    json maxDownLayer, temporalLayer;  // null: absent; the given "temporalLayer" is 5
  };
  // Worked cases, with the request giving maxDownLayer 9 and temporalLayer 5 for the fresh stream.
  // Max down "0" and "1" (0 and above) put 0 or 1 on both entries; "-1" keeps the 9 on the fresh
  // entry and leaves the known one without it. Temporal "2" puts 2 on both entries. "0" and "-1"
  // add nothing, so the fresh entry keeps its 5 and the known one has none.
  for (const Case& c : {Case{"0", "2", 0, 2}, Case{"-1", "0", json(), 5}, Case{"1", "-1", 1, 5}}) {
    RoomClientBench bench({{"video_max_down_layer", c.maxDown}, {"sub_max_temporal_layer", c.maxTemporal}});
    ASSERT_TRUE(bench.started());
    SubscribeMember a(bench, 3), b(bench, 4);
    ASSERT_TRUE(a.joined && b.joined);
    // Unanswered subscriptions leave records without consumers, so the test can edit the known
    // record freely.
    bench.service().SetAnswerSubscriptions(false);
    const std::string known = "7.3.1.1", fresh = "7.3.2.1";
    b.client->subscribeStreamsByInfo(
        json{{"subInfos", {{{"streamId", known}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
    // Waiting for the first request makes sure the known record exists before the room thread
    // touches it.
    WaitBody(bench, "4", signal::kSignalSubscribeStreamsByInfo);
    b.WithRooms([&](RoomManager* rooms) {
      // The known record is marked not needed but already consumed. The second call must set
      // isNeed back without resetting the consume state.
      rooms->findConsumerByStreamId(known)->isNeed = false;
      rooms->findConsumerByStreamId(known)->setConsumeState(2);
    });
    b.client->subscribeStreamsByInfo(json{{"subInfos",
                                           {{{"streamId", known}, {"spatialLayer", 0}, {"subModel", 1}},
                                            {{"streamId", fresh}, {"spatialLayer", 1}, {"subModel", 2},
                                             {"temporalLayer", 5}, {"maxDownLayer", 9}}}}}
                                         .dump());
    // Index 1 is the second by-info request. It lists the known stream too, though a record for it
    // already exists.
    const json body = WaitBody(bench, "4", signal::kSignalSubscribeStreamsByInfo, 1);
    ASSERT_EQ(body["subInfos"].size(), 2u) << body;
    EXPECT_EQ(body["appData"], json({{"noResume", 1}}));
    // A given "maxDownLayer" stays only while the setting is below 0.
    EXPECT_EQ(body["subInfos"][0].value("maxDownLayer", json()), c.maxDownLayer);
    EXPECT_EQ(body["subInfos"][1].value("maxDownLayer", json()), c.maxDownLayer.is_null() ? json(9) : c.maxDownLayer);
    EXPECT_EQ(body["subInfos"][1].value("temporalLayer", json()), c.temporalLayer);
    EXPECT_EQ(body["subInfos"][0].value("temporalLayer", json()), c.temporalLayer == json(5) ? json() : c.temporalLayer);
    b.WithRooms([&](RoomManager* rooms) {
      StreamConsumerInfo* k = rooms->findConsumerByStreamId(known);
      EXPECT_TRUE(k->isNeed);
      EXPECT_EQ(k->getConsumeState(), 2);
      StreamConsumerInfo* f = rooms->findConsumerByStreamId(fresh);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->kind, stream::kKindVideo);
      // The fresh record waits in state 1 with kind video. Its current and requested spatial
      // layers are both 1, as given.
      EXPECT_EQ(f->getConsumeState(), 1);
      EXPECT_EQ(f->spatialLayer, 1);
      EXPECT_EQ(f->requestedSpatialLayer, 1);
      EXPECT_EQ(f->subModel, 2);
    });
  }
}

// Turning on the global MAS flag and having the join answer give videoSubMode 2 sends by-info
// subscriptions as the SDP request. Each entry gets a new tid and DTLS parameters, and each record
// gets a stream transport of its own, whose id is the stream id.
TEST_F(RoomClientSubscribeTest, SdpModeGivesEachStreamATidAndATransportOfItsOwn) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  bench.service().SetJoinAnswer("4", {{"videoSubMode", 2}});
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string v1 = bench.service().PublishStream("3", "video");
  const std::string v2 = bench.service().PublishStream("3", "video");
  b.client->subscribeStreamsByInfo(
      json{{"subInfos",
            {{{"streamId", v1}, {"spatialLayer", 0}, {"subModel", 1}, {"appData", {{"mine", 1}}}},
             {{"streamId", v2}, {"spatialLayer", 1}, {"subModel", 1}}}}}
          .dump());
  const json body = WaitBody(bench, "4", signal::kSignalSubscribeStreamsBySdp);
  ASSERT_EQ(body["subInfos"].size(), 2u);
  std::set<std::string> tids;
  for (const json& entry : body["subInfos"]) {
    ASSERT_TRUE(entry["appData"].is_object());
    // The given {"mine": 1} is dropped; the tid is the only key left.
    EXPECT_EQ(entry["appData"].size(), 1u) << entry;  // the given app data is replaced
    tids.insert(entry["appData"]["tid"].get<std::string>());
    EXPECT_TRUE(entry["dtlsParameters"].is_object()) << entry;
  }
  // Two distinct tids show that each entry gets its own.
  EXPECT_EQ(tids.size(), 2u);
  ASSERT_TRUE(b.listener.WaitForTracks(2));
  // Each consumed stream is resumed by the client, so two resume requests are expected.
  EXPECT_TRUE(test::WaitUntil([&] { return bench.service().CountRequests("4", signal::kSignalResumeConsumer) == 2; },
                              10000));
  b.WithRooms([&](RoomManager* rooms) {
    for (const std::string& id : {v1, v2}) {
      StreamConsumerInfo* record = rooms->findConsumerByStreamId(id);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->kind, stream::kKindStreamVideo);
      EXPECT_EQ(record->getConsumeState(), 2);
      EXPECT_TRUE(record->hasConsumer());
      EXPECT_EQ(record->streamTransport->GetId(), id);
    }
    // The two records hold different transport objects, not one shared one.
    EXPECT_NE(rooms->findConsumerByStreamId(v1)->streamTransport, rooms->findConsumerByStreamId(v2)->streamTransport);
  });
  // The adaptive subscription hears each stream's SSRC as one over a stream
  // transport of its own.
  const auto bindings = b.factory->ssrc_bindings();
  ASSERT_EQ(bindings.size(), 2u);
  for (const auto& binding : bindings) {
    EXPECT_TRUE(binding.is_rtl);
    EXPECT_EQ(binding.ssrc, bench.service().SsrcOf(binding.info.stream_id));
    EXPECT_EQ(binding.info.peer_id, 3u);
    EXPECT_EQ(binding.info.sub_model, 1);
    // With no downgrade setting given, the indication seen here is 3. Peer id "3" reaches the
    // manager as the number 3.
    EXPECT_EQ(binding.info.downgrade_indication, 3);
  }
}

// The client never joins. Forcing video sub mode 2 on the room thread makes the call take the SDP
// path without a loaded device.
TEST_F(RoomClientSubscribeTest, SdpModeSkipsEveryEntryWithoutALoadedDevice) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();  // never joined: no loaded device
  client->RunOnRoomThreadForTesting([&] { client->roomManagerForTesting()->setVideoSubMode(2, -1); });
  test::ScopedLogCapture log;
  client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", "7.3.8.1"}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  client->RunOnRoomThreadForTesting([&] {
    // No record is kept for the refused entry.
    EXPECT_EQ(client->roomManagerForTesting()->countConsumers(stream::kKindAll), 0);
  });
  std::string text;
  // The refusal is traced as 103 with a room-status message.
  EXPECT_EQ(TraceOf("7.3.8.1", &text), 103);
  EXPECT_NE(text.find("subscribe stream in wrong room status"), std::string::npos) << text;
  // The call stops before it logs any new stream ids.
  EXPECT_FALSE(log.Contains("new streamIds "));
}

// Unsubscribing only sends ids that had a record. A list made only of unknown ids sends nothing at
// all.
TEST_F(RoomClientSubscribeTest, UnsubscribeSendsOnlyStreamsThatHadARecord) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3, room_test::kRoomTemplate1), b(bench, 4, room_test::kRoomTemplate1);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string video = bench.service().PublishStream("3", "video");
  b.client->subscribeStreams(json{{"streamIds", {video}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  b.client->unSubscribeStreams(json{{"streamIds", {"7.9.9.9"}}}.dump());
  b.client->unSubscribeStreams(json{{"streamIds", {"7.9.9.9", video}}}.dump());
  // From the mixed list only the subscribed video id is sent.
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalUnsubscribeStreams), json({{"streamIds", {video}}}));
  b.Sync();
  // The count of 1 confirms that the first call, with only the unknown id, sent no request.
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalUnsubscribeStreams), 1u);
  // Unsubscribing also removes the record.
  b.WithRooms([&](RoomManager* rooms) { EXPECT_EQ(rooms->countConsumers(stream::kKindAll), 0); });
}

// A server re-subscription notice makes a new record keyed by a tid and sends an SDP request for
// it. The current record keeps its consumer until the answer arrives.
TEST_F(RoomClientSubscribeTest, ServerResubscriptionKeepsTheOldConsumerUntilTheNewOneExists) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("4", {{"videoSubMode", 2}});
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string video = bench.service().PublishStream("3", "video");
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video}, {"spatialLayer", 1}, {"subModel", 2}}}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  // Unknown streams only log.
  test::ScopedLogCapture log;
  b.Notify(signal::kClientReSubStream, json{{"streamId", "7.3.77.1"}});
  // An unknown stream sends nothing, so the count stays at the first subscription's single
  // request.
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalSubscribeStreamsBySdp), 1u);

  bench.service().SetAnswerSubscriptions(false);
  b.Notify(signal::kClientReSubStream, json{{"streamId", video}});
  // With answers off, this second SDP request stays unanswered. It copies spatial layer 1 and sub
  // model 2 from the record and marks appData with isResub 1.
  const json body = WaitBody(bench, "4", signal::kSignalSubscribeStreamsBySdp, 1);
  ASSERT_EQ(body["subInfos"].size(), 1u);
  const json entry = body["subInfos"][0];
  EXPECT_EQ(entry["streamId"], video);
  EXPECT_EQ(entry["spatialLayer"], 1);
  EXPECT_EQ(entry["subModel"], 2);
  EXPECT_EQ(entry["appData"]["isResub"], 1);
  const std::string tid = entry["appData"]["tid"].get<std::string>();
  b.WithRooms([&](RoomManager* rooms) {
    StreamConsumerInfo* fresh = rooms->findConsumerByStreamId(tid);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->tid, tid);
    EXPECT_EQ(fresh->peerId, "3");
    // The waiting tid record starts in state 0 with isNeed set, while the stream's record still
    // has its consumer.
    EXPECT_EQ(fresh->getConsumeState(), 0);
    EXPECT_TRUE(fresh->isNeed);
    EXPECT_TRUE(rooms->findConsumerByStreamId(video)->hasConsumer());
  });
  // The answer renames the new record and retires the old one.
  bench.service().SetAnswerSubscriptions(true);
  // This third notice is answered. The answered tid record takes the stream id, and the old
  // consumer's record is retired.
  b.Notify(signal::kClientReSubStream, json{{"streamId", video}});
  ASSERT_TRUE(b.listener.WaitForTracks(2));
  b.WithRooms([&](RoomManager* rooms) {
    // Two video records remain: the answered one and the earlier tid record, which never got an
    // answer.
    EXPECT_EQ(rooms->countConsumers(stream::kKindStreamVideo), 2);  // the first tid record still waits
    StreamConsumerInfo* record = rooms->findConsumerByStreamId(video);
    ASSERT_NE(record, nullptr);
    // The record now found under the stream id has the second tid, not the first, and the new
    // consumer id.
    EXPECT_NE(record->tid, tid);
    EXPECT_EQ(record->consumerId, bench.service().ConsumerIdOf("4", video));
  });
  EXPECT_EQ(TraceOf(video), 106);
}

// A consumer SDP message marked isResub whose tid has no record only logs. The current consumer
// stays, and the listener gets no second track.
TEST_F(RoomClientSubscribeTest, ResubscriptionAnswerWithoutItsRecordKeepsTheCurrentConsumer) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("4", {{"videoSubMode", 2}});
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string video = bench.service().PublishStream("3", "video");
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  std::string consumerId;
  b.WithRooms([&](RoomManager* rooms) { consumerId = rooms->findConsumerByStreamId(video)->consumerId; });
  test::ScopedLogCapture log;
  b.Notify(signal::kClientConsumerSdp, json{{"streamId", video}, {"consumerId", "c-new"}, {"sdp", "v=0"},
                                            {"peerId", "3"}, {"appData", {{"tid", "no-such-tid"}, {"isResub", 1}}}});
  EXPECT_TRUE(log.Contains("no re-subscription record for tid no-such-tid"));
  b.WithRooms([&](RoomManager* rooms) {
    StreamConsumerInfo* record = rooms->findConsumerByStreamId(video);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->consumerId, consumerId);
    EXPECT_TRUE(record->hasConsumer());
  });
  EXPECT_EQ(b.listener.tracks().size(), 1u);
}

// A stream transport whose ICE connection fails makes the client announce the stream again with
// listener event 4. The delay is cut to 20 so the announcement comes quickly.
TEST_F(RoomClientSubscribeTest, FailedStreamTransportAnnouncesTheStreamAgainUnlessTheRoomChanged) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("4", {{"videoSubMode", 2}});
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string video = bench.service().PublishStream("3", "video");
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  b.client->setReSubscribeDelayMsForTesting(20);
  sfuclient::Transport* transport = nullptr;
  // The raw pointer is taken on the room thread. The record keeps ownership of the transport.
  b.WithRooms([&](RoomManager* rooms) { transport = rooms->findConsumerByStreamId(video)->streamTransport.get(); });
  const size_t before = b.listener.EventsOf(4).size();
  // The transport reports its ICE connection failed (on its own thread).
  std::thread([&] { transport->OnConnectionStateChange(vrtc::PeerConnectionInterface::kIceConnectionFailed); })
      .join();
  // Event 4 carries the stream's kind, peer, id and name with status 1.
  ASSERT_TRUE(b.listener.WaitForEvent(4, before + 1));
  EXPECT_EQ(json::parse(b.listener.EventsOf(4).back().text),
            json({{"streamInfos",
                   {{{"kind", "video"}, {"peerId", "3"}, {"streamId", video}, {"streamName", "FakeStreamName"}}}}}));
  EXPECT_EQ(b.listener.EventsOf(4).back().status, 1);
  // A receive transport that changed meanwhile (a new join) ends it.
  b.client->setReSubscribeDelayMsForTesting(200);
  std::thread([&] { b.client->onConsumerClose(transport); }).join();
  b.client->RunOnRoomThreadForTesting([&] { b.client->recvTransportForTesting()->SetId("recv-of-a-new-join"); });
  // The test waits 400, twice the delay, and expects no further event 4, because the receive
  // transport now has another id.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the delay: nothing may come
  b.Sync();
  EXPECT_EQ(b.listener.EventsOf(4).size(), before + 1);
}

// Here the join answer gives a fixed list of two audio consumers. Room-wide audio then only plays
// or pauses those consumers locally, with no resume or channel-consumer request.
TEST_F(RoomClientSubscribeTest, RoomWideAudioConsumesOnceAndPausesAndResumesItsConsumers) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  const json entries = json::array(
      {{{"streamId", "7.3.1.0"}, {"consumerId", "ca1"}, {"producerId", "pa1"}, {"kind", "audio"},
        {"rtpParameters", sfuclient::client_test::ConsumerParameters("audio", 7001)}, {"appData", json::object()}},
       {{"streamId", "7.5.1.0"}, {"consumerId", "ca2"}, {"producerId", "pa2"}, {"kind", "audio"},
        {"rtpParameters", sfuclient::client_test::ConsumerParameters("audio", 7002)}, {"appData", json::object()}}});
  bench.service().SetJoinAnswer("4", {{"fixAudioConsumerList", entries}});
  SubscribeMember b(bench, 4);
  ASSERT_TRUE(b.joined);
  // Builds "streamId:playing" or "streamId:paused" for each common audio consumer, in the
  // manager's own order.
  auto commonStates = [&] {
    std::vector<std::string> states;
    b.WithRooms([&](RoomManager* rooms) {
      rooms->forEachCommonAudioConsumer([&](StreamConsumerInfo* r) {
        auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(r->wrapper()->consumer);
        states.push_back(r->streamId + (consumer->IsPaused() ? ":paused" : ":playing"));
      });
    });
    return states;
  };
  b.client->subscribeMillionAudio();
  b.Sync();
  EXPECT_EQ(commonStates(), (std::vector<std::string>{"7.3.1.0:playing", "7.5.1.0:playing"}));
  b.WithRooms([&](RoomManager* rooms) { EXPECT_TRUE(rooms->isMillionAudioSubscribed()); });
  // While the subscribed flag is set, a second call does nothing.
  b.client->subscribeMillionAudio();  // flag set: nothing
  b.Sync();
  b.client->unSubscribeMillionAudio();
  // Unsubscribing pauses both consumers and clears the flag; it does not remove them.
  EXPECT_EQ(commonStates(), (std::vector<std::string>{"7.3.1.0:paused", "7.5.1.0:paused"}));
  b.WithRooms([&](RoomManager* rooms) { EXPECT_FALSE(rooms->isMillionAudioSubscribed()); });
  // Again: the same consumers come back, none is made twice.
  b.client->subscribeMillionAudio();
  b.Sync();
  EXPECT_EQ(commonStates(), (std::vector<std::string>{"7.3.1.0:playing", "7.5.1.0:playing"}));
  // Both counts staying at 0 show that the fixed list never needs the room.
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalResumeConsumer), 0u);
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalGetChannelConsumers), 0u);
}

// With a null fixed list, subscribing asks the room for its channel consumers. The audio FEC, RTX
// and TCC options are sent as strings.
TEST_F(RoomClientSubscribeTest, RoomWideAudioWithoutAFixedListAsksTheRoomAndConsumesItsAnswer) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.service().SetJoinAnswer("4", {{"fixAudioConsumerList", nullptr}});
  SubscribeMember b(bench, 4);
  ASSERT_TRUE(b.joined);
  b.client->subscribeMillionAudio();
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalGetChannelConsumers),
            json({{"roomId", "7"}, {"audioFec", "1"}, {"audioRtx", "1"}, {"audioTcc", "0"}}));
  // The list comes as a message of the request's name. Without a fixed list
  // the join leaves the receive transport without its server side, so the
  // consumers are refused; the list is still taken.
  test::ScopedLogCapture log;
  // The answer comes as a pushed message named like the request.
  bench.service().PushEvent("4", signal::kSignalGetChannelConsumers,
                            {{"consumerList",
                              {{{"streamId", "7.3.1.0"}, {"consumerId", "ca1"}, {"producerId", "pa1"},
                                {"kind", "audio"},
                                {"rtpParameters", sfuclient::client_test::ConsumerParameters("audio", 7001)},
                                {"appData", json::object()}}}}});
  // Consumer creation is attempted and logged even though it is refused.
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("RoomClient::__CreateAudioConsumers"); }, 10000));
  b.client->subscribeMillionAudio();
  b.Sync();
  // The list was taken once, so a later call asks the room no second time.
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalGetChannelConsumers), 1u);
}

// Consumer callbacks from another thread are logged under the stream id, and SEI text reaches the
// listener as "id|text", only while the stream's record exists.
TEST_F(RoomClientSubscribeTest, ConsumerEventsReachTheListenerOnlyWhileTheRecordLives) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3, room_test::kRoomTemplate1), b(bench, 4, room_test::kRoomTemplate1);
  ASSERT_TRUE(a.joined && b.joined);
  const std::string video = bench.service().PublishStream("3", "video");
  b.client->subscribeStreams(json{{"streamIds", {video}}}.dump());
  ASSERT_TRUE(b.listener.WaitForTracks(1));
  sfuclient::Consumer* consumer = nullptr;
  b.WithRooms([&](RoomManager* rooms) {
    consumer = stream::SfuObjectAs<sfuclient::Consumer>(rooms->findConsumerByStreamId(video)->wrapper()->consumer);
  });
  ASSERT_NE(consumer, nullptr);
  test::ScopedLogCapture log;
  std::thread([&] {
    b.client->OnFirstPacketReceived(consumer);
    b.client->OnFirstFrameDecoded(consumer);
    b.client->OnSEIMessageReceived(consumer, "caption 1");
  }).join();
  b.Sync();
  EXPECT_TRUE(log.Contains("OnFirstPacketReceived:" + video));
  EXPECT_TRUE(log.Contains("OnFirstFrameDecoded:" + video));
  EXPECT_TRUE(log.Contains("OnSEIMessageReceived:" + video + " SEI: caption 1"));
  // Only the SEI message reaches the listener; first-packet and first-frame are checked through
  // the log alone.
  EXPECT_EQ(b.listener.sei(), (std::vector<std::string>{video + "|caption 1"}));
  b.client->unSubscribeStreams(json{{"streamIds", {video}}}.dump());
  b.Sync();
  // A fresh capture, so only what comes after the unsubscribe is checked.
  test::ScopedLogCapture after;
  std::thread([&] {
    b.client->OnFirstFrameDecoded(consumer);
    b.client->OnSEIMessageReceived(consumer, "caption 2");
  }).join();
  b.Sync();
  // After the record is gone, the same consumer's SEI and frame callbacks are neither logged nor
  // forwarded.
  EXPECT_EQ(b.listener.sei().size(), 1u);
  EXPECT_FALSE(after.Contains("OnFirstFrameDecoded:"));
  EXPECT_FALSE(after.Contains("OnSEIMessageReceived:"));
}

// --- Layer control.

class RoomClientLayerTest : public RoomClientSubscribeTest {
 protected:
  // A video stream of peer 3 consumed by peer 4 on the shared receive
  // transport at spatial layer 0, sub model 1.
  void Consume(RoomClientBench& bench, SubscribeMember& b, std::string* video) {
    *video = bench.service().PublishStream("3", "video");
    // Waiting for the track and then syncing leaves the room thread idle, so later layer-request
    // counts only see what the test itself triggers.
    b.client->subscribeStreamsByInfo(
        json{{"subInfos", {{{"streamId", *video}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
    ASSERT_TRUE(b.listener.WaitForTracks(1));
    b.Sync();
  }
  static size_t LayerRequests(RoomClientBench& bench) {
    // Counts peer 4's change-preferred-layers requests; the helper assumes the subscriber is peer
    // 4.
    return bench.service().CountRequests("4", signal::kSignalChangeConsumerPreferredLayers);
  }
};

TEST_F(RoomClientLayerTest, ApplicationChangeIsSentReportedAndTakenAsTheCurrentLayer) {
  // Max down layer 1 and temporal limit 2 are both added to the layer request.
  RoomClientBench bench({{"video_max_down_layer", "1"}, {"sub_max_temporal_layer", "2"}});
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  std::string video;
  Consume(bench, b, &video);
  // The arguments are sub model 2 and spatial layer 1, as the request body shows.
  b.client->changeStreamLayer(video, 2, 1);
  const json body = WaitBody(bench, "4", signal::kSignalChangeConsumerPreferredLayers);
  EXPECT_EQ(body, json({{"consumerId", bench.service().ConsumerIdOf("4", video)},
                        {"subModel", 2},
                        {"spatialLayer", 1},
                        {"maxDownLayer", 1},
                        {"temporalLayer", 2}}));
  b.Sync();
  const auto reports = bench.events().Reports("rtcEvent");
  ASSERT_EQ(reports.size(), 1u);
  // Report 320020 fields read old layer 0, new layer 1, the stream and sub model 2, so "0|1 |"
  // then the id then "|2".
  EXPECT_EQ(reports[0].fields, (std::vector<std::string>{"320020", "User change stream layer", "0|1 |" + video + "|2"}));
  // The same layer again: nothing more, also while the first is pending.
  test::ScopedLogCapture log;
  // The requested layer is already 1, so the same call is dropped even before an answer; it logs
  // and sends no second request.
  b.client->changeStreamLayer(video, 2, 1);
  b.Sync();
  EXPECT_TRUE(log.Contains("No need to changeStreamLayer 1 prefer: 1"));
  EXPECT_EQ(LayerRequests(bench), 1u);
}

// Before the consumer exists, a layer change only sets the record's requested spatial layer. No
// request or report goes out, and an id without a record changes nothing.
TEST_F(RoomClientLayerTest, ChangeBeforeTheConsumerOnlyStoresTheRequest) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  bench.service().SetAnswerSubscriptions(false);
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", "7.3.5.1"}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  b.client->changeStreamLayer("7.3.5.1", 1, 1);
  b.client->changeStreamLayer("7.3.404.1", 1, 1);  // no record: nothing
  b.WithRooms([&](RoomManager* rooms) {
    EXPECT_EQ(rooms->findConsumerByStreamId("7.3.5.1")->requestedSpatialLayer, 1);
    EXPECT_EQ(rooms->findConsumerByStreamId("7.3.5.1")->spatialLayer, 0);
  });
  EXPECT_EQ(LayerRequests(bench), 0u);
  EXPECT_TRUE(bench.events().Reports("rtcEvent").empty());
}

// MAS is on but video sub mode is not 2, so the stream shares the receive transport and its
// binding is not marked is_rtl. The layer choice then goes to the manager keyed by SSRC, not to
// the room.
TEST_F(RoomClientLayerTest, WithAdaptiveSubscriptionTheChoiceGoesToTheManagerPerSsrc) {
  RoomClientBench bench({{"default_remote_downgrade_indication", "2"}});
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  std::string video;
  Consume(bench, b, &video);
  ASSERT_EQ(b.factory->ssrc_bindings().size(), 1u);
  EXPECT_FALSE(b.factory->ssrc_bindings()[0].is_rtl);
  b.client->changeStreamLayer(video, 2, 1);
  b.Sync();
  const auto calls = b.factory->preferred_layers();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ssrc, bench.service().SsrcOf(video));
  EXPECT_EQ(calls[0].info.peer_id, 3u);
  EXPECT_EQ(calls[0].info.peer_priority, 0);
  // The downgrade indication comes from the "2" setting.
  EXPECT_EQ(calls[0].info.downgrade_indication, 2);
  EXPECT_EQ(calls[0].info.stream_id, video);
  EXPECT_EQ(calls[0].info.sub_model, 2);
  EXPECT_EQ(calls[0].info.multi_stream_type, 1);
  EXPECT_EQ(LayerRequests(bench), 0u);
  EXPECT_EQ(bench.events().Reports("rtcEvent").size(), 1u);
  // No request is sent and the current spatial layer stays 0; the event is still reported once.
  b.WithRooms([&](RoomManager* rooms) { EXPECT_EQ(rooms->findConsumerByStreamId(video)->spatialLayer, 0); });
}

TEST_F(RoomClientLayerTest, ManagerDecisionsSendTheirLayerWithTheTemporalLimit) {
  struct Case {
    std::string maxTemporal;
    int index;
    json temporal;  // null: absent
  };
  // The temporal layer sent is the decision's index capped by a positive limit. With limit "3",
  // index 1 sends 1 and index 5 sends 3; limits "0" and "-1" send none.
  for (const Case& c : {Case{"3", 1, 1}, Case{"3", 5, 3}, Case{"0", 2, json()}, Case{"-1", 4, json()}}) {
    RoomClientBench bench({{"sub_max_temporal_layer", c.maxTemporal}});
    ASSERT_TRUE(bench.started());
    bench.global()->EnableMas = true;
    SubscribeMember a(bench, 3), b(bench, 4);
    ASSERT_TRUE(a.joined && b.joined);
    std::string video;
    Consume(bench, b, &video);
    // Decisions are fired from the manager's own thread, as the client would receive them.
    ASSERT_TRUE(b.factory->FireFromOwnThread([&](vrtc::MultiStreamAdaptiveSubObserver* o) {
      o->OnMASPreferLayerChange(video, 1, 12, c.index, c.index == 5);
    }));
    json body = WaitBody(bench, "4", signal::kSignalChangeConsumerPreferredLayers);
    EXPECT_EQ(body["spatialLayer"], 12);
    EXPECT_EQ(body["subModel"], 1);
    EXPECT_EQ(body.value("temporalLayer", json()), c.temporal) << c.maxTemporal << " " << c.index;
    b.Sync();
    const auto reports = bench.events().Reports("rtcEvent");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields[0], "320010");
    // The perf flag, true here only for index 5, picks "perf" over "default" in the report text.
    EXPECT_EQ(reports[0].fields[1], std::string("MAS change remote stream layer by ") + (c.index == 5 ? "perf" : "default"));
    EXPECT_EQ(reports[0].fields[2], "0|12 |" + video + "|1");
    // The same decision again changes nothing.
    b.factory->FireFromOwnThread([&](vrtc::MultiStreamAdaptiveSubObserver* o) {
      // A repeated decision for layer 12 sends nothing, even with the perf flag now false.
      o->OnMASPreferLayerChange(video, 1, 12, c.index, false);
    });
    b.Sync();
    EXPECT_EQ(LayerRequests(bench), 1u);
  }
}

// Both acks are set to status 0 with "refused". A refused pause then gives listener event 43 with
// -1212, and a refused resume gives event 44 with -1213, each naming the stream.
TEST_F(RoomClientLayerTest, ManagerMuteAndUnmuteReportRefusedRequests) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  std::string video;
  Consume(bench, b, &video);
  bench.service().SetAck(signal::kSignalPauseConsumer, {{"status", 0}, {"msg", "refused"}});
  bench.service().SetAck(signal::kSignalResumeConsumer, {{"status", 0}, {"msg", "refused"}});
  b.factory->FireFromOwnThread([&](vrtc::MultiStreamAdaptiveSubObserver* o) { o->OnMASMuteVideoStream(video, true); });
  ASSERT_TRUE(b.listener.WaitForEvent(43));
  EXPECT_EQ(b.listener.EventsOf(43)[0].status, -1212);
  EXPECT_EQ(b.listener.EventsOf(43)[0].text, video);
  b.WithRooms([&](RoomManager* rooms) {
    auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(rooms->findConsumerByStreamId(video)->wrapper()->consumer);
    // The local pause stays in place after the room refused.
    EXPECT_TRUE(consumer->IsPaused());  // stays paused locally
  });
  b.factory->FireFromOwnThread([&](vrtc::MultiStreamAdaptiveSubObserver* o) { o->OnMASUnmuteVideoStream(video); });
  ASSERT_TRUE(b.listener.WaitForEvent(44));
  EXPECT_EQ(b.listener.EventsOf(44)[0].status, -1213);
  b.Sync();
  std::vector<std::string> codes;
  for (const auto& r : bench.events().Reports("rtcEvent")) codes.push_back(r.fields[0] + ":" + r.fields[1]);
  // Mute with perf true reports 320011 "by perf", and unmute reports 320012.
  EXPECT_EQ(codes, (std::vector<std::string>{"320011:MAS mute remote stream by perf",
                                             "320012:MAS unmute remote stream"}));
}

// With no consumer, a mute sends no pause and reports nothing. An unmute still sends a resume with
// an empty consumer id and reports 320012, and for an unknown stream it reports only.
TEST_F(RoomClientLayerTest, UnmuteWithoutAConsumerStillAsksAndReports) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  bench.service().SetAnswerSubscriptions(false);
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", "7.3.5.1"}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  b.factory->FireFromOwnThread([](vrtc::MultiStreamAdaptiveSubObserver* o) {
    o->OnMASMuteVideoStream("7.3.5.1", false);
    o->OnMASUnmuteVideoStream("7.3.5.1");
    o->OnMASUnmuteVideoStream("7.3.404.1");  // no record: reported only
  });
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalResumeConsumer), json({{"consumerId", ""}}));
  b.Sync();
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalPauseConsumer), 0u);
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalResumeConsumer), 1u);
  std::vector<std::string> fields;
  for (const auto& r : bench.events().Reports("rtcEvent")) fields.push_back(r.fields[0] + ":" + r.fields[2]);
  EXPECT_EQ(fields, (std::vector<std::string>{"320012:7.3.5.1", "320012:7.3.404.1"}));
}

// The peer id is changed on the record. Because "p-3" is not decimal, the manager gets peer id 0
// and the conversion failure is logged.
TEST_F(RoomClientLayerTest, PeerIdThatIsNotDecimalReachesTheManagerAsZero) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  bench.global()->EnableMas = true;
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  std::string video;
  Consume(bench, b, &video);
  b.WithRooms([&](RoomManager* rooms) { rooms->findConsumerByStreamId(video)->peerId = "p-3"; });
  test::ScopedLogCapture log;
  b.client->changeStreamLayer(video, 1, 1);
  b.Sync();
  ASSERT_EQ(b.factory->preferred_layers().size(), 1u);
  EXPECT_EQ(b.factory->preferred_layers()[0].info.peer_id, 0u);
  EXPECT_TRUE(log.Contains("[MAS_CALL][__ChangeStreamLayer] Invalid string to uint32_t conversion peerId: p-3"));
}

// --- Custom signals, forwarding requests and data messages.

TEST_F(RoomClientSubscribeTest, CustomSignalsAndForwardingRequestsCarryTheirBodies) {
  // Custom signals send a peer id of 42 as the string "42" and wrap the data, even empty, under
  // appData "data". Forwarding calls send their JSON text as the body.
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  EXPECT_TRUE(b.client->customSignalToPeer(42, "wave", "hi"));
  EXPECT_TRUE(b.client->customSignalToRoom("note", ""));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalCustomSignalToPeer),
            json({{"appData", {{"data", "hi"}}}, {"eventName", "wave"}, {"targetPeerId", "42"}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalCustomSignalToRoom),
            json({{"appData", {{"data", ""}}}, {"eventName", "note"}}));
  // Relayed by the room: the other member hears code 25 with the sender.
  ASSERT_TRUE(a.listener.WaitForEvent(25));
  const json relayed = json::parse(a.listener.EventsOf(25)[0].text);
  EXPECT_EQ(relayed["fromPeer"]["peerId"], "4");
  EXPECT_EQ(relayed["eventName"], "note");

  b.client->StartLiveConnectMcu(R"({"mix":1})");
  b.client->StopLiveConnectMcu(R"({"mix":2})");
  b.client->StartUserStreamForwarding(R"({"to":"r2"})");
  b.client->StopUserStreamForwarding(R"({"to":"r3"})");
  b.client->ExitRoomsUserStreamForwarding(R"({"rooms":[]})");
  // Only JSON objects leave: the signal manager refuses other texts.
  b.client->StartLiveConnectMcu("not json");
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalStartLiveConnectMcu), json({{"mix", 1}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalStopLiveConnectMcu), json({{"mix", 2}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalStartUserStreamForwarding), json({{"to", "r2"}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalStopUserStreamForwarding), json({{"to", "r3"}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalExitRoomsUserStreamForwarding), json({{"rooms", json::array()}}));
  b.Sync();
  EXPECT_EQ(bench.service().CountRequests("4", signal::kSignalStartLiveConnectMcu), 1u);
}

// A data stream asked for before it exists is published by peer 3. The client then unsubscribes
// the id and subscribes it again as a data stream. Channel messages reach the listener as
// "id|label|bytes|kind".
TEST_F(RoomClientSubscribeTest, DataMessagesReachTheListenerAndTheCounterLogsEveryThreeSeconds) {
  RoomClientBench bench;
  ASSERT_TRUE(bench.started());
  SubscribeMember a(bench, 3), b(bench, 4);
  ASSERT_TRUE(a.joined && b.joined);
  // Asked for before it is published: the publication re-subscribes it.
  const std::string dataId = "7.3.900.9";
  b.client->subscribeStreamsByInfo(
      json{{"subInfos", {{{"streamId", dataId}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump());
  WaitBody(bench, "4", signal::kSignalSubscribeStreamsByInfo);
  // Messages are timed by this clock instead of real time, so the three-second log spacing can be
  // set exactly.
  std::atomic<int64_t> now{10000};
  b.client->setMonotonicMsForTesting([&now] { return now.load(); });
  ASSERT_EQ(bench.service().PublishStream("3", "data", dataId), dataId);
  // The data subscription request carries only the stream id.
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalUnsubscribeStreams), json({{"streamIds", {dataId}}}));
  EXPECT_EQ(WaitBody(bench, "4", signal::kSignalSubscribeDataStreamsByInfo),
            json({{"subInfos", {{{"streamId", dataId}}}}}));
  ASSERT_TRUE(test::WaitUntil([&] { return b.listener.dataConsumers().size() == 1; }, 10000));
  EXPECT_EQ(b.listener.dataConsumers()[0], "3|" + dataId);
  // The publisher gets no event 5 for its own stream.
  EXPECT_TRUE(a.listener.EventsOf(5).empty());  // the publisher hears nothing of its own
  rtc::scoped_refptr<vrtc::test::FakeDataChannel> channel;
  for (const auto& c : b.factory->data_channels()) {
    if (c->label() == "chat") channel = c;
  }
  ASSERT_TRUE(channel);
  test::ScopedLogCapture log;
  // Non-empty messages are awaited through the listener count. An empty one gives no event, so the
  // helper only sleeps and syncs.
  auto deliver = [&](const std::string& bytes, bool binary, size_t expected) {
    if (!bytes.empty()) channel->Deliver(bytes, binary);
    // The data channel's thread hands the message on; wait until it was
    // delivered (or, for an empty one, until the channel's queue ran).
    if (bytes.empty()) {
      channel->Deliver("", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      b.Sync();
      return;
    }
    ASSERT_TRUE(test::WaitUntil([&] { return b.listener.messages().size() >= expected; }, 10000));
  };
  deliver("hello", false, 1);
  now = 11000;
  // A zero-byte message at 11000 is not forwarded.
  deliver("", false, 1);  // zero bytes: no event
  deliver(std::string("\x00\x01", 2), true, 2);
  now = 13500;
  deliver("third", false, 3);
  EXPECT_TRUE(test::WaitUntil([&] { return b.listener.messages().size() == 3; }, 10000));
  EXPECT_EQ(b.listener.messages(), (std::vector<std::string>{dataId + "|chat|hello|text",
                                                             dataId + "|chat|" + std::string("\x00\x01", 2) + "|binary",
                                                             dataId + "|chat|third|text"}));
  // The first message at 10000 logs notify:1. The one at 11000 is within three seconds. The one at
  // 13500, 3500 after the last log, logs notify:2, so exactly two notify lines appear.
  EXPECT_EQ(log.Count("[INFO] RoomClient::OnMessage notify:1"), 1u);
  EXPECT_EQ(log.Count("[INFO] RoomClient::OnMessage notify:2"), 1u);
  EXPECT_EQ(log.Count("[INFO] RoomClient::OnMessage notify:"), 2u);
  // A message of a data consumer without a record is dropped.
  b.Notify(signal::kClientDataStreamUnpublish, json{{"streamId", dataId}, {"peerId", "3"}, {"label", "chat"}});
  channel->Deliver("late", false);
  b.Sync();
  // The late message finds no record and is dropped, so the count stays at 3.
  EXPECT_EQ(b.listener.messages().size(), 3u);
  EXPECT_EQ(b.listener.removed(), (std::vector<std::string>{"data|3|" + dataId}));
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
