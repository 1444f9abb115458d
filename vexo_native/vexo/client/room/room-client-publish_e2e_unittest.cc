// Publishing on the stand-in room services: a room client publishes audio and
// video, the other member hears of it, frames pushed into the video stream
// reach the peer-connection double's video sender, and unpublishing reaches
// the server. Also the refusals and the statistics query without transports.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "test/pc/fake_peer_connection.h"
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

// Reads the trace stored last under "publish-" plus the given kind and returns only its code. The
// code starts at 0, so 0 comes back if GetLast leaves it unset. The kinds used here are "audio"
// and "video1".
int32_t LastPublishTrace(const std::string& publishKind) {
  int32_t code = 0;
  std::string text;
  rtc::LastTraceRegistry::GetLast("publish-" + publishKind, &code, &text);
  return code;
}

// Records the publishing callbacks besides the room events.
class PublishListener : public room_test::RecordingListener {
 public:
  // Stores the kind and stream id joined by "|". The first test expects an empty kind, so its
  // entries read "|" followed by the id.
  void onLocalStreamUnpublished(const std::string& kind, const std::string& streamId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unpublished_.push_back(kind + "|" + streamId);
  }
  // Each key-frame request adds its stream id, but only the count is read, by the test that checks
  // these events stop after unpublishing.
  void onKeyFrameRequested(const std::string& streamId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keyFrames_.push_back(streamId);
  }
  // Returns a copy taken under the lock, so the test thread can compare it while callbacks keep
  // appending from other threads.
  std::vector<std::string> unpublished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unpublished_;
  }
  size_t keyFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keyFrames_.size();
  }

 private:
  // Mutable so the const readers can lock it. It guards both vectors, which callbacks fill from
  // threads other than the test's.
  mutable std::mutex mutex_;
  std::vector<std::string> unpublished_;
  std::vector<std::string> keyFrames_;
};

// Builds one unit from a 4-byte start code, the header byte and `payload` filler bytes cycling
// from 0x30 to 0x6F. No filler byte is zero, so no start code appears inside a payload. Example:
// Nal(0x68, 3) is 4 + 1 + 3 = 8 bytes.
std::vector<uint8_t> Nal(uint8_t header, size_t payload) {
  std::vector<uint8_t> unit = {0, 0, 0, 1, header};
  for (size_t i = 0; i < payload; ++i) unit.push_back(static_cast<uint8_t>(0x30 + i % 64));
  return unit;
}

// Joins the parts in order. It builds multi-unit access units and the expected buffer once
// parameter sets are put back in front.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class RoomClientPublishTest : public ::testing::Test {
 protected:
  // Trace recording is switched on before the bench starts, so LastPublishTrace sees codes from
  // every step. A bench that fails to start stops the test and prints the service's output.
  void SetUp() override {
    rtc::LastTraceRegistry::SetEnabled(true);
    bench_ = std::make_unique<RoomClientBench>();
    ASSERT_TRUE(bench_->started()) << bench_->service().ServerOutput();
  }

  // Makes a client on the bench, sets the listener before joining so the join's events reach it,
  // joins with the given peer and user id, then waits for event 34. A missing event is recorded as
  // a failure, but the client is still returned.
  std::shared_ptr<RoomClient> Join(int peerId, const std::string& userId, PublishListener* listener) {
    auto client = bench_->MakeClient();
    client->setListener(listener);
    client->joinRoom(RoomClientBench::JoinRecord(7, peerId, userId), bench_->NewFactory());
    EXPECT_TRUE(listener->WaitForEvent(34));
    return client;
  }

  // The double's sender of the first video producer of `client`.
  vrtc::test::FakeRtpSender* VideoSender(const std::shared_ptr<RoomClient>& client, std::string* streamId) {
    // Searches on the room thread, where the room manager's producer records are read. The early
    // return keeps the first video producer visited that has a producer object and skips the rest.
    // That record's stream id goes back through `streamId`, and the cast yields null if the sender
    // is not the double's.
    vrtc::test::FakeRtpSender* sender = nullptr;
    client->RunOnRoomThreadForTesting([&] {
      client->roomManagerForTesting()->forEachProducerOfKind(stream::kKindVideo, [&](StreamProducerInfo* record) {
        auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
        if (producer == nullptr || sender != nullptr) return;
        sender = dynamic_cast<vrtc::test::FakeRtpSender*>(producer->GetRtpSender());
        *streamId = record->streamId;
      });
    });
    return sender;
  }

  // Owns the room services and the clients' factory source. SetUp builds a new one for each test.
  std::unique_ptr<RoomClientBench> bench_;
};

// Alice publishes audio and then video while Bob only listens. The test checks the announced
// stream info, the produce bodies, the refusal of a repeated track, unpublishing with one unknown
// id, and that every signalling body is canonical JSON.
TEST_F(RoomClientPublishTest, PublishAnnounceUnpublishBetweenTwoClients) {
  test::ScopedLogCapture log;
  room_test::RtcEventRecorder rtcEvents;
  PublishListener aliceListener;
  PublishListener bobListener;
  // Alice joins with peer id 1, so her requests are looked up on the service under "1".
  auto alice = Join(1, "alice", &aliceListener);
  auto bob = Join(2, "bob", &bobListener);

  auto mic = vrtc::test::FakeMediaStreamTrack::Create("audio", "mic");
  auto cam = vrtc::test::FakeMediaStreamTrack::Create("video", "cam");
  // Audio is published first, so its announcement is EventsOf(4)[0] and the video one is [1]. The
  // stereo option is the number 0, which is the form AudioCodecOptions reads.
  ASSERT_TRUE(alice->publishStream(mic, nullptr, R"({"stereo":0})"));
  ASSERT_TRUE(aliceListener.WaitForEvent(4, 1));
  ASSERT_TRUE(alice->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720","customStreamType":"2"})"));
  ASSERT_TRUE(aliceListener.WaitForEvent(4, 2)) << log.text();

  // peerId is the string "1" inside streamInfos but the number 1 at the top level.
  const json audio = json::parse(aliceListener.EventsOf(4)[0].text);
  EXPECT_EQ(audio["streamInfos"][0]["kind"], "audio");
  EXPECT_EQ(audio["streamInfos"][0]["peerId"], "1");
  EXPECT_EQ(audio["streamInfos"][0]["streamName"], "");
  EXPECT_EQ(audio["userId"], "alice");
  EXPECT_EQ(audio["peerId"], 1);
  const std::string videoStream = json::parse(aliceListener.EventsOf(4)[1].text)["streamInfos"][0]["streamId"];
  EXPECT_EQ(LastPublishTrace("video1"), 110);
  EXPECT_EQ(LastPublishTrace("audio"), 110);
  EXPECT_EQ(rtcEvents.Count("320017"), 1u) << "one video producer made";
  EXPECT_EQ(rtcEvents.Count("320015"), 0u) << "H.265 is off";

  // The server got one connect of the send transport and two produces with
  // the bodies the room client builds.
  EXPECT_EQ(bench_->service().CountRequests("1", signal::kSignalConnectVrtcTransport), 1u);
  // Produce requests are read by index in the order they were sent: 0 is the audio one and 1 the
  // video one.
  json produce;
  ASSERT_TRUE(bench_->service().WaitForRequest("1", signal::kSignalProduce, &produce, 0));
  EXPECT_EQ(produce["eventData"]["streamName"], "send-1audio");
  // Audio gives no resolution, so the body falls back to "1", as ReadProduceBodyValues does. The
  // stream name is the "send-1" prefix plus the kind.
  EXPECT_EQ(produce["eventData"]["resolution"], "1");
  ASSERT_TRUE(bench_->service().WaitForRequest("1", signal::kSignalProduce, &produce, 1));
  EXPECT_EQ(produce["eventData"]["streamName"], "send-1video");
  EXPECT_EQ(produce["eventData"]["resolution"], "720");

  // Bob's signalling got the announcements (only the other members do).
  EXPECT_TRUE(test::WaitUntil([&] { return log.Count(signal::kClientStreamPublished) >= 2; }, 10000));

  // The same track again is refused.
  alice->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720"})");
  // The repeated cam track is refused through event 38. The call's return value is not checked
  // here.
  ASSERT_TRUE(aliceListener.WaitForEvent(38));
  EXPECT_EQ(aliceListener.EventsOf(38)[0].status, -1202);
  EXPECT_EQ(aliceListener.EventsOf(38)[0].text, "stream has alread published!!!");

  // Unpublishing reaches the server; an unknown id is still reported.
  std::string producerId;
  // The producer id is read on the room thread so it can be matched against the closeProduce body.
  alice->RunOnRoomThreadForTesting([&] {
    alice->roomManagerForTesting()->forEachProducerOfKind(stream::kKindVideo, [&](StreamProducerInfo* record) {
      producerId = record->producerId;
    });
  });
  // One id is the published video stream and the other is unknown to the room. Only the known one
  // may reach the server as a close.
  ASSERT_TRUE(alice->unPublishStreams(json{{"streamIds", {videoStream, "7.1.2.999"}}}.dump()));
  json close;
  ASSERT_TRUE(bench_->service().WaitForRequest("1", signal::kSignalCloseProduce, &close));
  EXPECT_EQ(close["eventData"]["producerId"], producerId);
  // Both ids come back through onLocalStreamUnpublished with an empty kind and in the order given,
  // the unknown one included.
  ASSERT_TRUE(test::WaitUntil([&] { return aliceListener.unpublished().size() == 2; }, 10000));
  EXPECT_EQ(aliceListener.unpublished(), (std::vector<std::string>{"|" + videoStream, "|7.1.2.999"}));
  // An empty task on the room thread works as a barrier: work the unpublish queued there has run
  // before the close requests are counted.
  alice->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(bench_->service().CountRequests("1", signal::kSignalCloseProduce), 1u);

  // Every body the client sent equals Python's canonical form of itself.
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // Each recorded request's "raw" text becomes one line of the script's input. The script skips
  // blank lines.
  std::string bodies;
  for (const json& request : bench_->service().Requests("1")) bodies += request["raw"].get<std::string>() + "\n";
  // sort_keys and compact separators give each body one canonical text. A body passes only if its
  // keys are already sorted and it has no spaces between tokens; ensure_ascii=False leaves
  // non-ASCII characters as they are.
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
  // Makes sure the list of bodies really holds the produce signal, so an empty or wrong list
  // cannot pass the canonical check without checking anything.
  EXPECT_NE(bodies.find("VEXO:Signal:Produce"), std::string::npos);

  // Both clients leave with the third argument true; the failed-transport test leaves with false.
  alice->leaveRoom(0, 0, true);
  bob->leaveRoom(0, 0, true);
}

// Encoded H.264 units pushed by the application must reach the double's recording sender as whole
// frames with the right key flag, fragment table, parameter sets and 90 kHz timestamp. Pushing an
// empty frame, or pushing to an unknown stream, adds no frame.
TEST_F(RoomClientPublishTest, PushedFramesReachTheVideoSender) {
  PublishListener listener;
  auto alice = Join(1, "alice", &listener);
  auto cam = vrtc::test::FakeMediaStreamTrack::Create("video", "cam");
  ASSERT_TRUE(alice->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(listener.WaitForEvent(4));
  std::string streamId;
  vrtc::test::FakeRtpSender* sender = VideoSender(alice, &streamId);
  ASSERT_NE(sender, nullptr);

  // first is SPS, PPS and IDR, sized 13 + 8 + 105 bytes with 4-byte start codes. Its fragments
  // therefore start at 4, 17 and 25, with sizes 9, 4 and 101 that include the header byte.
  const std::vector<uint8_t> first = Concat({Nal(0x67, 8), Nal(0x68, 3), Nal(0x65, 100)});
  const std::vector<uint8_t> bareIdr = Nal(0x65, 100);
  const std::vector<uint8_t> delta = Nal(0x41, 40);
  // Only data, size and capture time are set. The frame points into the vector, so the vector must
  // outlive the call.
  auto push = [&](const std::vector<uint8_t>& data, int64_t ns) {
    VEXOEncodedVideoFrame frame;
    frame.data = data.data();
    frame.size = data.size();
    frame.captureTimeNs = ns;
    alice->pushEncodedVideoFrame(streamId, frame);
  };
  // Pushed at a frame rate, as an application does: capture times are never
  // placed ahead of the system clock, so frames pushed faster than real time
  // would share their millisecond.
  auto pace = [&] {
    // Drains the room thread before sleeping, so each frame is handled before the next is pushed,
    // and 35 ms keeps capture milliseconds apart.
    alice->RunOnRoomThreadForTesting([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
  };
  // Capture times come from rtc::MonotonicNanos() in nanoseconds; the recorded frames carry
  // milliseconds.
  push(first, rtc::MonotonicNanos());
  pace();
  push(delta, rtc::MonotonicNanos());
  pace();
  push(bareIdr, rtc::MonotonicNanos());
  VEXOEncodedVideoFrame empty;
  // A default frame and a push to an unknown stream id must both be dropped; the final count of 4
  // shows that they were.
  alice->pushEncodedVideoFrame(streamId, empty);
  alice->pushEncodedVideoFrame("7.1.2.999", empty);
  pace();
  // The client stamps this frame itself. Because 35 ms have passed, the increasing-time check
  // below still holds.
  push(delta, 0);  // no capture time: "now"
  alice->RunOnRoomThreadForTesting([] {});

  // Four frames are expected, in order: first, delta, the bare IDR and the last delta.
  const auto frames = sender->recording_video_sender()->frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(frames[0].key);
  EXPECT_TRUE(frames[0].h264);
  EXPECT_EQ(frames[0].data, first);
  EXPECT_EQ(frames[0].fragments, (std::vector<std::pair<size_t, size_t>>{{4, 9}, {17, 4}, {25, 101}}));
  EXPECT_FALSE(frames[1].key);
  EXPECT_TRUE(frames[2].key);
  // The bare IDR comes out with the SPS and PPS saved from the first frame in front of it, so its
  // bytes equal first.
  EXPECT_EQ(frames[2].data, Concat({Nal(0x67, 8), Nal(0x68, 3), Nal(0x65, 100)}));
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Example: 1000 ms gives 90000. The product is formed in 64 bits and then cut to 32, as
    // RtpTimestampOfCaptureMs wraps.
    EXPECT_EQ(frames[i].rtp_timestamp, static_cast<uint32_t>(static_cast<uint64_t>(frames[i].capture_time_ms) * 90));
    if (i > 0) {
      EXPECT_GT(frames[i].capture_time_ms, frames[i - 1].capture_time_ms);
    }
  }
  EXPECT_EQ(frames.size(), 4u);

  // SEI messages and encoder parameters go to the producer of that stream
  // only.
  alice->sendSEIMessage("hello", "7.1.2.999");
  // An SEI message for an unknown id must leave the real sender alone, so no frame transformer is
  // installed on it.
  alice->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(sender->frame_transformer_installs(), 0);
  alice->sendSEIMessage("hello", streamId);
  alice->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(sender->frame_transformer_installs(), 1);
  // A running sender has its encodings; the double starts without.
  vrtc::RtpParameters initial = sender->GetParameters();
  // An encoding is added when none exists, so the client's update has one to write into.
  if (initial.encodings.empty()) initial.encodings.emplace_back();
  sender->SetParameters(initial);
  std::vector<vrtc::RtpEncodingParameters> encodings(1);
  encodings[0].max_framerate = 12;
  encodings[0].max_bitrate_bps = 700000;
  // After the room thread runs, the sender's first encoding must hold 12 fps and 700000 bps.
  alice->setVideoEncodeParams(streamId, &encodings);
  alice->RunOnRoomThreadForTesting([] {});
  const vrtc::RtpParameters parameters = sender->GetParameters();
  ASSERT_FALSE(parameters.encodings.empty());
  EXPECT_EQ(parameters.encodings[0].max_framerate.value_or(0), 12);
  EXPECT_EQ(parameters.encodings[0].max_bitrate_bps.value_or(0), 700000);
  alice->leaveRoom(0, 0, true);
}

// Encoder feedback keeps arriving from a separate thread while the stream is unpublished. Once the
// unpublish callback has fired, no further key-frame request may reach the listener.
TEST_F(RoomClientPublishTest, ProducerEventsFromAnotherThreadWhileUnpublishing) {
  PublishListener listener;
  auto alice = Join(1, "alice", &listener);
  auto cam = vrtc::test::FakeMediaStreamTrack::Create("video", "cam");
  ASSERT_TRUE(alice->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(listener.WaitForEvent(4));
  std::string streamId;
  vrtc::test::FakeRtpSender* sender = VideoSender(alice, &streamId);
  ASSERT_NE(sender, nullptr);
  // The sender's encoder reports through the producer's feedback object.
  rtc::scoped_refptr<vrtc::EncoderStatsFeedback> feedback = sender->encoder_stats_observer();
  ASSERT_TRUE(feedback);
  // The encoder's thread: events keep coming while the stream goes.
  std::atomic<bool> stop{false};
  // Calls both feedback methods without pause until stop is set, so the events overlap the
  // unpublish work on the room thread.
  std::thread encoder([&] {
    while (!stop) {
      feedback->OnKeyFrameRequested();
      feedback->OnTargetBitrateUpdated(800000);
    }
  });
  // At least one key-frame request must arrive before unpublishing, which shows the feedback path
  // is live.
  ASSERT_TRUE(test::WaitUntil([&] { return listener.keyFrames() > 0; }, 10000));
  alice->unPublishStreams(json{{"streamIds", {streamId}}}.dump());
  ASSERT_TRUE(test::WaitUntil([&] { return listener.unpublished().size() == 1; }, 10000));
  // Snapshot taken after the unpublish callback. The encoder thread then runs for 20 more ms, and
  // the count must not grow.
  const size_t after = listener.keyFrames();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stopped and joined before the check and before leaving, because the thread holds references to
  // this test's locals.
  stop = true;
  encoder.join();
  // Once the stream is gone its producer's events name no stream.
  EXPECT_EQ(listener.keyFrames(), after);
  alice->leaveRoom(0, 0, true);
}

// A client that never joined refuses to publish, with status -1201. It still returns true for a
// well-formed call, returns false for bad options or a null track, and answers the statistics
// query with empty lists.
TEST_F(RoomClientPublishTest, RefusalsAndStatisticsWithoutRoom) {
  PublishListener listener;
  auto client = bench_->MakeClient();
  client->setListener(&listener);
  auto mic = vrtc::test::FakeMediaStreamTrack::Create("audio", "mic");
  // Returns true because the refusal comes later through event 38, not from the call.
  ASSERT_TRUE(client->publishStream(mic, nullptr, "{}"));
  ASSERT_TRUE(listener.WaitForEvent(38));
  EXPECT_EQ(listener.EventsOf(38)[0].status, -1201);
  EXPECT_EQ(listener.EventsOf(38)[0].text, "PublishStream in wrong room status!");
  EXPECT_EQ(LastPublishTrace("audio"), 103);
  // Options that are not JSON, and a null track, are refused at the call itself with false.
  EXPECT_FALSE(client->publishStream(mic, nullptr, "not json"));
  EXPECT_FALSE(client->publishStream(nullptr, nullptr, "{}"));
  // A malformed list and an empty list both lead to no unpublished callback, as the last check
  // confirms.
  client->unPublishStreams("[");
  client->unPublishStreams(R"({"streamIds":[]})");

  std::mutex mutex;
  std::string stats;
  // The callback may run on another thread, so the text is written and read under a local mutex.
  // WaitUntil polls until the text is non-empty.
  client->getRTCSDKStats([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    stats = text;
  });
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !stats.empty();
      },
      10000));
  // With no transports, each of the three lists is empty.
  EXPECT_EQ(stats, R"({"recv":[],"recv2":[],"send":[]})");
  EXPECT_TRUE(listener.unpublished().empty());
}

// The service answers every produce with status -1505. The client must raise event 38 with -1204
// and the text ProduceFailureEvent builds for video, and must never announce the stream through
// event 4.
TEST_F(RoomClientPublishTest, ProduceFailureRaisesThePublicationError) {
  bench_->service().SetAck(signal::kSignalProduce, {{"status", -1505}, {"msg", "no"}});
  PublishListener listener;
  auto alice = Join(1, "alice", &listener);
  auto cam = vrtc::test::FakeMediaStreamTrack::Create("video", "cam");
  ASSERT_TRUE(alice->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(listener.WaitForEvent(38));
  EXPECT_EQ(listener.EventsOf(38)[0].status, -1204);
  // The two spaces after "publish" are part of the expected text.
  EXPECT_EQ(listener.EventsOf(38)[0].text, "publish  video stream error-1505");
  alice->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(LastPublishTrace("video1"), 108);
  EXPECT_TRUE(listener.EventsOf(4).empty());
  alice->leaveRoom(0, 0, true);
}

// With InterruptSyncRequestOnDisconnectEx set, a failed send transport must release a produce the
// service never answers, report event 73 once and interrupt once. A disconnect alone must do
// neither.
TEST_F(RoomClientPublishTest, FailedSendTransportInterruptsTheBlockedRequestAndChecksOnce) {
  test::ScopedLogCapture log;
  bench_->global()->InterruptSyncRequestOnDisconnectEx = true;
  PublishListener listener;
  auto client = bench_->MakeClient();
  client->setListener(&listener);
  auto factory = bench_->NewFactory();
  client->joinRoom(RoomClientBench::JoinRecord(7, 1, "alice"), factory);
  ASSERT_TRUE(listener.WaitForEvent(34));
  // The send transport's connection is the first made with the send side's
  // adapter callback mode (2); the join also makes the receive transport's,
  // in an order the test does not rely on.
  rtc::scoped_refptr<vrtc::test::FakePeerConnection> sendConnection;
  // Takes the first connection whose configuration has adapter_callback_mode 2, and stops looking
  // there.
  for (const auto& connection : factory->connections()) {
    if (connection->GetConfiguration().adapter_callback_mode == 2) {
      sendConnection = connection;
      break;
    }
  }
  ASSERT_TRUE(sendConnection);

  // The wait makes sure the disconnected state was handled before the checks that nothing was
  // raised.
  sendConnection->SetIceConnectionState(vrtc::PeerConnectionInterface::kIceConnectionDisconnected);
  // The state reaches the listener on the connection's signalling thread.
  EXPECT_TRUE(test::WaitUntil([&] {
    return log.Contains("[INFO] SendTransportListener::OnConnectionStateChange() [connectionState:disconnected]");
  }, 10000));
  // Drains the room thread, so a queued event 73 or interrupt would already show.
  client->RunOnRoomThreadForTesting([] {});
  EXPECT_TRUE(listener.EventsOf(73).empty());
  EXPECT_EQ(log.Count("SignalManager::InterruptSyncRequest"), 0u);

  // A produce the service never answers blocks "RoomClientThread"; the
  // failure report releases it instead of queueing behind it.
  bench_->service().SetAck(signal::kSignalProduce, {{"silent", true}});
  // The produce is left unanswered, yet the call still returns true. Waiting for the request at
  // the service means the room thread is then blocked on it.
  auto cam = vrtc::test::FakeMediaStreamTrack::Create("video", "cam");
  ASSERT_TRUE(client->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(bench_->service().WaitForRequest("1", signal::kSignalProduce, nullptr));
  // The failed state must now raise event 73 and interrupt the blocked produce.
  sendConnection->SetIceConnectionState(vrtc::PeerConnectionInterface::kIceConnectionFailed);
  ASSERT_TRUE(listener.WaitForEvent(73));
  client->RunOnRoomThreadForTesting([] {});
  EXPECT_EQ(listener.EventsOf(73).size(), 1u);
  // Exactly one interrupt, even though a disconnect came first.
  EXPECT_EQ(log.Count("SignalManager::InterruptSyncRequest"), 1u);
  const std::string text = log.text();
  const size_t interrupt = text.find("SignalManager::InterruptSyncRequest");
  const size_t answered = text.find("onProduce failed:");
  ASSERT_NE(answered, std::string::npos);
  EXPECT_LT(interrupt, answered) << "the interrupt came before the request gave up by itself";
  // The video trace ends with the same code as when the service refuses the produce.
  EXPECT_EQ(LastPublishTrace("video1"), 108);
  // Leaves with the third argument false, unlike the other tests.
  client->leaveRoom(0, 0, false);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
