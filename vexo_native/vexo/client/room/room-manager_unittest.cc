/*
 * Exercises the room registries and the capability sets against fake SFU objects that only count
 * their closes. The Producer and Consumer builders wrap a FakeSfuObject through RefSfuObject into
 * a record, and ProducerIds and ConsumerIds read a registry back through its for-each methods, in
 * registry order. Each test declares its fakes before the RoomManager, so they outlive the
 * manager, whose destructor closes the records it still holds. Log expectations go through a
 * ScopedLogCapture that keeps lines from LS_INFO up.
 */
#include "vexo_native/vexo/client/room/room-manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using stream::ConsumerWrapper;
using stream::ProducerWrapper;
using stream::RefSfuObject;
using ::testing::ElementsAre;

// Stands in for an SFU producer or consumer: counts its closes.
struct FakeSfuObject {
  // Each close reached through a record, from close() or from release(), adds one; the tests read
  // the count to tell which records had their object closed.
  void Close() { ++closes; }
  int closes = 0;
};

// The wrapper carries the same stream id as the record, and kind is assigned only after
// construction, so each test picks the kind freely.
std::unique_ptr<StreamProducerInfo> Producer(const std::string& stream_id,
                                             const std::string& producer_id, int32_t kind,
                                             FakeSfuObject* object) {
  auto wrapper = std::make_unique<ProducerWrapper>();
  wrapper->producer = RefSfuObject(object);
  wrapper->streamId = stream_id;
  auto record = std::make_unique<StreamProducerInfo>(stream_id, producer_id, std::move(wrapper));
  record->kind = kind;
  return record;
}

// An empty consumer_id gives a record the tests treat as having no consumer yet: closeConsumer
// passes over it, and a kind-0 release of it logs nothing.
std::unique_ptr<StreamConsumerInfo> Consumer(const std::string& stream_id,
                                             const std::string& consumer_id, int32_t kind,
                                             FakeSfuObject* object, const std::string& peer = "") {
  auto wrapper = std::make_unique<ConsumerWrapper>();
  wrapper->consumer = RefSfuObject(object);
  auto record = std::make_unique<StreamConsumerInfo>(stream_id, std::move(wrapper));
  record->setConsumerId(consumer_id);
  record->kind = kind;
  record->peerId = peer;
  return record;
}

// Stream ids of the producers of `kind`, in the order they were added.
std::vector<std::string> ProducerIds(RoomManager& m, int32_t kind) {
  std::vector<std::string> ids;
  m.forEachProducerOfKind(kind, [&](StreamProducerInfo* p) { ids.push_back(p->streamId); });
  return ids;
}

// Lists every consumer record by excluding kKindAll, a kind no registered record carries; the
// room-wide audio consumers are not in this registry, so they never appear.
std::vector<std::string> ConsumerIds(RoomManager& m) {
  std::vector<std::string> ids;
  m.forEachConsumerNotOfKind(stream::kKindAll, [&](StreamConsumerInfo* c) { ids.push_back(c->streamId); });
  return ids;
}

TEST(StreamRecordTest, ReleaseCloseAndPeerIdFromStreamId) {
  FakeSfuObject producer;
  auto record = Producer("1.2.3.4", "p1", stream::kKindVideo, &producer);
  EXPECT_TRUE(record->hasProducer());
  // close() closes the SFU object but keeps the wrapper, so the record still reports its producer.
  record->close();
  EXPECT_EQ(producer.closes, 1);
  EXPECT_TRUE(record->hasProducer());
  // The first release closes the object again (count 2) and drops the wrapper; the second finds no
  // wrapper, so the count stays at 2.
  record->release();
  record->release();  // no wrapper left: nothing happens
  EXPECT_EQ(producer.closes, 2);
  EXPECT_FALSE(record->hasProducer());

  // Kind 0 never closes; the producer record logs the error line.
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeSfuObject untyped;
  // With kind 0 the release logs at error level and leaves the object unclosed, so `closes` stays
  // 0.
  Producer("s", "p", stream::kKindUndefine, &untyped)->release();
  EXPECT_EQ(untyped.closes, 0);
  EXPECT_EQ(log.SeverityOf("releaseProducer kind undefine but producer is not null"), rtc::LS_ERROR);

  // A kind-0 consumer without an id logs nothing and still drops its wrapper.
  log.Clear();
  auto quiet = Consumer("s", "", stream::kKindUndefine, &untyped);
  quiet->release();
  EXPECT_FALSE(log.Contains("kind undefine"));
  EXPECT_EQ(quiet->wrapper(), nullptr);
  Consumer("s", "c", stream::kKindUndefine, &untyped)->close();
  EXPECT_EQ(log.SeverityOf("closeConsumer kind undefine but consumer is not null"), rtc::LS_ERROR);
  EXPECT_EQ(untyped.closes, 0);

  // A data consumer's close keeps the record linked.
  FakeSfuObject data;
  // After close() on a kind-data consumer the object is closed once, yet hasConsumer() stays true.
  auto data_record = Consumer("d", "c", stream::kKindData, &data);
  data_record->close();
  EXPECT_EQ(data.closes, 1);
  EXPECT_TRUE(data_record->hasConsumer());

  // Stream-transport records: kind 3, layers, peer id; release drops the
  // transport reference.
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of `owner` while pointing at nothing, so
  // owner.use_count() counts transport references without a real transport.
  std::shared_ptr<sfuclient::Transport> transport(owner, nullptr);
  StreamConsumerInfo on_transport("tid9", "100.77.2.3", 1, 2, transport,
                                  std::make_unique<ConsumerWrapper>());
  // With the local reference gone, use_count 2 means the record holds one reference and `owner`
  // the other; release() brings it back to 1.
  transport.reset();
  EXPECT_EQ(on_transport.kind, stream::kKindStreamVideo);
  EXPECT_EQ(on_transport.peerId, "77");
  EXPECT_EQ(on_transport.spatialLayer, 1);
  EXPECT_EQ(on_transport.requestedSpatialLayer, 1);
  EXPECT_EQ(on_transport.subModel, 2);
  EXPECT_EQ(owner.use_count(), 2);
  on_transport.release();
  EXPECT_EQ(owner.use_count(), 1);

  struct PeerCase {
    const char* stream_id;
    const char* peer;
  };
  // The peer id is the second dot field once there are at least four fields: "1.2.3" has three and
  // gives "", "room.peer.x.y.z" gives "peer", and "..." has four empty fields, so its second field
  // is "".
  for (const PeerCase& c : {PeerCase{"1.2.3.4", "2"}, PeerCase{"1.2.3", ""},
                            PeerCase{"room.peer.x.y.z", "peer"}, PeerCase{"...", ""},
                            PeerCase{"", ""}}) {
    EXPECT_EQ(stream::PeerIdFromStreamId(c.stream_id), c.peer) << c.stream_id;
  }
}

// Two producers share the id "dup" and a third has none, so the test can tell a first-match
// removal from a removal of every match.
TEST(RoomManagerTest, RemovalsFindTheFirstMatchAndShowOnlyLiveRecords) {
  // The fakes outlive the manager, which closes what it still holds.
  FakeSfuObject a, b, c, d1, d2;
  RoomManager m;
  m.addProducer(Producer("s1", "dup", stream::kKindAudio, &a));
  m.addProducer(Producer("s2", "dup", stream::kKindVideo, &b));
  m.addProducer(Producer("s3", "", stream::kKindVideo, &c));  // no producer id
  std::vector<std::string> shown;
  auto action = [&](StreamProducerInfo* p) { shown.push_back(p->streamId); };

  // Both "dup" records match; lookup returns the earlier-added "s1".
  EXPECT_EQ(m.findProducerByProducerId("dup")->streamId, "s1");
  // Only "s1" goes: its object is closed once and it is shown to the action, while "s2" stays.
  m.removeProducerByProducerId("dup", action);
  EXPECT_THAT(shown, ElementsAre("s1"));
  EXPECT_EQ(a.closes, 1);
  EXPECT_THAT(ProducerIds(m, stream::kKindVideo), ElementsAre("s2", "s3"));

  // Removed unseen (no producer id); destroying it still releases it.
  m.removeProducerByStreamId("s3", action);
  EXPECT_THAT(shown, ElementsAre("s1"));
  EXPECT_EQ(c.closes, 1);
  EXPECT_THAT(ProducerIds(m, stream::kKindVideo), ElementsAre("s2"));
  m.removeProducerByStreamId("absent", action);

  m.addProducer(Producer("d1", "pd1", stream::kKindData, &d1));
  m.addProducer(Producer("d2", "pd2", stream::kKindData, &d2));
  // Both data producers have their producer, but only the first, d1, is closed.
  m.closeProducerByType(stream::kKindData);
  EXPECT_EQ(d1.closes, 1);
  EXPECT_EQ(d2.closes, 0);
  // Everything that is not data goes: the video producer "s2" is removed and its object closed,
  // and d1 and d2 stay in order.
  m.removeProducerUnType(stream::kKindData);
  EXPECT_EQ(b.closes, 1);
  EXPECT_THAT(ProducerIds(m, stream::kKindData), ElementsAre("d1", "d2"));
}

// Four consumers go in the main registry (one of them without a consumer id) and one goes in the
// room-wide audio list, so counts, video modes, peer removal and release can be checked together.
TEST(RoomManagerTest, ConsumersCountsModesAndRelease) {
  FakeSfuObject objects[8];
  RoomManager m;
  m.addStream(Consumer("v1", "c1", stream::kKindVideo, &objects[0], "7"));
  m.addStream(Consumer("v2", "c2", stream::kKindVideo, &objects[1], "8"));
  m.addStream(Consumer("a1", "c3", stream::kKindAudio, &objects[2], "7"));
  m.addStream(Consumer("v3", "", stream::kKindVideo, &objects[3], "9"));  // no consumer yet
  m.addCommonAudioConsumer(Consumer("common", "cc", stream::kKindAudio, &objects[4]));
  // The room-wide audio consumer is kept apart, so kKindAll counts 4, not 5.
  EXPECT_EQ(m.countConsumers(stream::kKindAll), 4);
  EXPECT_EQ(m.countConsumers(stream::kKindAudio), 1);
  EXPECT_EQ(m.findConsumerByConsumerId("c2")->streamId, "v2");

  struct ModeCase {
    int32_t mode, limit, expected;
  };
  // Three video records are registered.
  for (const ModeCase& c : {ModeCase{1, 3, 2}, ModeCase{1, 4, 1}, ModeCase{1, -1, 1},
                            ModeCase{0, 1, 0}, ModeCase{2, -1, 2}}) {
    m.setVideoSubMode(c.mode, c.limit);
    EXPECT_EQ(m.getVideoSubMode(), c.expected) << c.mode << " " << c.limit;
  }

  m.closeConsumer("v3");  // no consumer: passed over
  // v1's object is closed once, but its record stays registered and keeps its consumer.
  m.closeConsumer("v1");
  EXPECT_EQ(objects[0].closes, 1);
  EXPECT_TRUE(m.findConsumerByStreamId("v1")->hasConsumer());

  // Peer "7" owns v1 and a1; both go, a1's object is closed, and v2 and v3 remain in order.
  m.removeConsumerByPeerId("7");
  EXPECT_THAT(ConsumerIds(m), ElementsAre("v2", "v3"));
  EXPECT_EQ(objects[2].closes, 1);

  m.SetRoomState(1);
  m.setReconnectState(2);
  m.setMillionAudioSubscribed(true);
  // release() empties the main and the room-wide registries, closing objects 1 and 4, and the room
  // is no longer joined, while the reconnect state and the audio flag set just before survive.
  m.release();
  EXPECT_EQ(m.countConsumers(stream::kKindAll), 0);
  EXPECT_EQ(objects[1].closes, 1);
  EXPECT_EQ(objects[4].closes, 1);  // room-wide audio released too
  int common = 0;
  m.forEachCommonAudioConsumer([&](StreamConsumerInfo*) { ++common; });
  EXPECT_EQ(common, 0);
  EXPECT_FALSE(m.isRoomJoined());
  EXPECT_TRUE(m.isReconnecting());
  EXPECT_TRUE(m.isMillionAudioSubscribed());
}

// Each state setter logs its old and new value, here from the initial 0.
TEST(RoomManagerTest, StateChangesAreLogged) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  RoomManager m;
  m.SetRoomState(1);
  m.setReconnectState(2);
  EXPECT_TRUE(log.Contains("RoomManager::SetRoomState From 0 to 1"));
  EXPECT_TRUE(log.Contains("RoomManager::setReconnectState From 0 to 2"));
  EXPECT_TRUE(m.isRoomJoined());
}

// With no local capability, "cs" dumps as null. Keys are written as decimal strings ("3", "5"),
// and the dump orders the object's keys, so "cs" comes before "v".
TEST(SDKCapabilitiesTest, LocalRecord) {
  SDKCapabilities caps;
  EXPECT_EQ(caps.toLocalJson().dump(), R"({"cs":null,"v":"1"})");
  caps.addLocalH264Svc();
  caps.addLocalH265Dec();
  EXPECT_EQ(caps.toLocalJson().dump(), R"({"cs":{"3":[0],"5":[0]},"v":"1"})");
}

// Each case sets a new remote record; `stored` is the map it must leave behind, and a callback
// fires only when its capability flips.
TEST(SDKCapabilitiesTest, RemoteRecordsAndCallbacksOnChangeOnly) {
  SDKCapabilities caps;
  std::vector<bool> svc_calls, h265_calls;
  caps.setRemoteH264SvcCallback([&](bool on) { svc_calls.push_back(on); });
  caps.setRemoteH265DecCallback([&](bool on) { h265_calls.push_back(on); });
  test::ScopedLogCapture log(rtc::LS_INFO);

  struct Case {
    const char* json;
    std::map<uint8_t, std::vector<uint8_t>> stored;
    const char* log_line;  // an error line the record must give, or ""
  };
  // Traced: "261" is over 255 and is dropped; "x5" is rejected while "5abc" and " 3" are read as
  // keys 5 and 3; -1 is stored as 255, while 0.0, "s" and true are left out; an array "cs" stores
  // nothing.
  const Case cases[] = {
      {R"({"v":"2","cs":{"5":[1,2]}})", {{5, {1, 2}}}, ""},
      {R"({"v":"2","cs":{"5":[0],"261":[3]}})", {{5, {0}}}, ""},
      {R"({"v":"2","cs":{"x5":[0],"5abc":[0,-1,0.0,"s",true]}})", {{5, {0, 255}}},
       "SDKCapabilities: Invalid key in 'cs' object: "},
      {R"({"v":"2","cs":{"99999999999":[0],"3":[0]}})", {{3, {0}}},
       "SDKCapabilities: Key in 'cs' object out of range: "},
      {R"({"v":"2","cs":{"3":{"a":0}," 3":[0]}})", {{3, {0}}},
       "SDKCapabilities: Value in 'cs' object is not an array."},
      {R"({"v":"3","cs":[1]})", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    log.Clear();
    caps.setRemoteCapabilities(nlohmann::json::parse(c.json));
    EXPECT_EQ(caps.remoteCapabilities(), c.stored);
    if (*c.log_line) {
      EXPECT_EQ(log.SeverityOf(c.log_line), rtc::LS_ERROR);
    }
  }
  // SVC: false (no call, equal to the initial false), true, true (no call),
  // then false. H.265: off, off, off, on, on, off.
  EXPECT_THAT(svc_calls, ElementsAre(true, false));
  EXPECT_THAT(h265_calls, ElementsAre(true, false));
  EXPECT_EQ(caps.remoteVersion(), "3");

  // A numeric "v" leaves everything as it was.
  caps.setRemoteCapabilities(nlohmann::json::parse(R"({"v":"4","cs":{"3":[0],"5":[0]}})"));
  EXPECT_THAT(svc_calls, ElementsAre(true, false, true));
  EXPECT_THAT(h265_calls, ElementsAre(true, false, true));
  log.Clear();
  // An integer "v", an array, a bare string and a missing "v" each log the same line once and
  // leave version "4" and both flags as they were, with no callback.
  for (const char* bad : {R"({"v":1,"cs":{}})", R"([1,2])", R"("v")", R"({"cs":{}})"}) {
    caps.setRemoteCapabilities(nlohmann::json::parse(bad));
  }
  EXPECT_EQ(log.Count("SDKCapabilities: 'v' field is missing or not a string in JSON."), 4u);
  EXPECT_EQ(caps.remoteVersion(), "4");
  EXPECT_TRUE(caps.isRemoteH264Svc());
  EXPECT_TRUE(caps.isRemoteH265Dec());
  EXPECT_EQ(svc_calls.size(), 3u);

  log.Clear();
  // 1.5 is left out with an error line, key 5 still holds 0, so H.264 SVC stays true without a
  // call, while the missing key 3 turns H.265 off.
  caps.setRemoteCapabilities(nlohmann::json::parse(R"({"v":"5","cs":{"5":[0,1.5]}})"));
  EXPECT_EQ(log.SeverityOf("SDKCapabilities: Element in 'cs' array is not an integer."),
            rtc::LS_ERROR);
  EXPECT_THAT(h265_calls, ElementsAre(true, false, true, false));
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
