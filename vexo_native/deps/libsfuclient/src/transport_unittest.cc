// The transports over the in-process peer connection, driven by a scripted
// room client: refusals, the producer and consumer maps, closing, and the
// whole room flow end to end.
#include "vexo_native/deps/libsfuclient/include/transport.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/deps/libsfuclient/include/device.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"
#include "vexo_native/deps/libsfuclient/src/test/client_test_support.h"

namespace sfuclient {
namespace {

using client_test::Candidates;
using client_test::ConsumerParameters;
using client_test::Dtls;
using client_test::Ice;
using client_test::RouterCaps;
using client_test::ScriptedRoomClient;
using client_test::Sctp;
using json = nlohmann::json;
using vrtc::test::FakeDataChannel;
using vrtc::test::FakeMediaStreamTrack;
using vrtc::test::FakePeerConnection;
using vrtc::test::FakePeerConnectionFactory;
using vrtc::test::FakeRtpReceiver;

// Audio track stub that reports kEnded, so Produce can be driven into its ended-track refusal;
// observer registration does nothing.
class EndedTrack : public vrtc::MediaStreamTrackInterface {
 public:
  std::string kind() const override { return "audio"; }
  std::string id() const override { return "ended"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kEnded; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
};

// Each test gets a started signaling thread, a fake peer connection factory bound to it, and a
// device loaded with router capabilities before any transport is made; the Make* helpers also
// record the fake connection just created so tests can count the calls made on it.
class SfuTransportTest : public ::testing::Test {
 protected:
  // The thread is started before the factory is created on it, and options_.factory is set before
  // Load and every transport creation read options_.
  SfuTransportTest() : signaling_(rtc::Thread::Create()) {
    signaling_->Start();
    factory_ = FakePeerConnectionFactory::Create(signaling_.get());
    options_.factory = factory_.get();
    device_.Load(RouterCaps(true, true), options_, true);
  }
  // The signaling thread is stopped last, after every object created over it has been released.
  ~SfuTransportTest() override {
    send_.reset();
    recv_.reset();
    dataConsumers_.clear();
    consumers_.clear();
    producers_.clear();
    signaling_->Stop();
  }

  // Replaces any previous send transport with one under the id "send-1", built from the shared
  // ICE, candidate, DTLS and SCTP fixtures; last_connection() is read at once because it names the
  // most recently created fake connection.
  SendTransport* MakeSend() {
    send_.reset(device_.CreateSendTransport(&client_, "send-1", Ice(), Candidates(), Dtls(), json(), Sctp(),
                                            &options_, json::object()));
    sendPc_ = factory_->last_connection().get();
    return send_.get();
  }
  // Same for the receive side; "recv-1" is also the id the scenario test later expects from the V2
  // form once its remote parameters are set.
  RecvTransport* MakeRecv() {
    recv_.reset(device_.CreateRecvTransport(&client_, "recv-1", Ice(), Candidates(), Dtls(), json(), Sctp(),
                                            &options_, json::object()));
    recvPc_ = factory_->last_connection().get();
    return recv_.get();
  }
  // The producer id is the consumer id prefixed with "producer-"; the returned consumer is not
  // stored, so a caller must hand it to consumers_.
  Consumer* ConsumeVideo(const std::string& id, const std::string& streamId, uint32_t ssrc) {
    const json parameters = ConsumerParameters("video", ssrc);
    const json appData = json::object();
    return recv_->Consume(&client_, id, streamId, "producer-" + id, "video", &parameters, &appData);
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  PeerConnection::Options options_;
  Device device_;
  ScriptedRoomClient client_;
  // Producers and consumers are the owner's: the test deletes them after
  // the transports.
  std::vector<std::unique_ptr<Producer>> producers_;
  std::vector<std::unique_ptr<Consumer>> consumers_;
  std::vector<std::unique_ptr<DataConsumer>> dataConsumers_;
  std::unique_ptr<SendTransport> send_;
  std::unique_ptr<RecvTransport> recv_;
  // Non-owning; stays null until MakeSend, MakeRecv or a test sets it from last_connection().
  FakePeerConnection* sendPc_ = nullptr;
  FakePeerConnection* recvPc_ = nullptr;
};

// Three malformed tracks (ended, null, kind "data") are refused before any transceiver or
// signaling; a valid track then fails at the server step, and last a closed transport refuses even
// with an id queued.
TEST_F(SfuTransportTest, ProduceRefusals) {
  SendTransport* send = MakeSend();
  const json appData = json::object();
  ::test::ScopedLogCapture log(rtc::LS_ERROR);

  auto ended = rtc::make_ref_counted<EndedTrack>();
  EXPECT_EQ(send->Produce(&client_, ended.get(), nullptr, nullptr, &appData), nullptr);
  EXPECT_TRUE(log.Contains("Track ended, Produce error!!!"));
  EXPECT_EQ(send->Produce(&client_, nullptr, nullptr, nullptr, &appData), nullptr);
  EXPECT_TRUE(log.Contains("[ERROR] Transport::Produce() | throwing SfuClientTypeError: missing track"));
  auto data = FakeMediaStreamTrack::Create("data", "d");
  EXPECT_EQ(send->Produce(&client_, data.get(), nullptr, nullptr, &appData), nullptr);
  EXPECT_TRUE(log.Contains("throwing SfuClientUnsupportedError: cannot produce track kind"));
  // None of these reached the peer connection or the room client.
  EXPECT_EQ(sendPc_->CallCount("AddTransceiver(track)"), 0u);
  EXPECT_TRUE(client_.produced.empty());
  EXPECT_TRUE(client_.connects.empty());

  // The server gives no producer id: the new sender is stopped exactly once.
  auto mic = FakeMediaStreamTrack::Create("audio", "mic");
  EXPECT_EQ(send->Produce(&client_, mic.get(), nullptr, nullptr, &appData), nullptr);
  // One produce request reached the room client here, unlike the three refusals above.
  EXPECT_EQ(client_.produced.size(), 1u);
  EXPECT_EQ(sendPc_->CallCount("RemoveTrack"), 1u);
  EXPECT_EQ(send->ProducerCount(), 0u);

  // A closed transport refuses.
  send->Close();
  // An id is queued after Close so the refusal can only come from the closed state, not from a
  // missing id; produced stays at 1.
  client_.producerIds.push_back("p-late");
  EXPECT_EQ(send->Produce(&client_, mic.get(), nullptr, nullptr, &appData), nullptr);
  EXPECT_TRUE(log.Contains("[ERROR] Transport::Produce() | throwing SfuClientInvalidStateError: SendTransport closed"));
  EXPECT_EQ(client_.produced.size(), 1u);
}

// With the connect step scripted to fail, produce is never sent even though "p1" is queued, and
// the sender already added is removed once.
TEST_F(SfuTransportTest, ProduceStopsTheSenderWhenTheServerTransportDidNotConnect) {
  SendTransport* send = MakeSend();
  client_.connectResult = false;
  client_.producerIds.push_back("p1");
  auto mic = FakeMediaStreamTrack::Create("audio", "mic");
  const json appData = json::object();
  EXPECT_EQ(send->Produce(&client_, mic.get(), nullptr, nullptr, &appData), nullptr);
  EXPECT_EQ(client_.connects.size(), 1u);
  EXPECT_TRUE(client_.produced.empty());
  EXPECT_EQ(sendPc_->CallCount("RemoveTrack"), 1u);
}

// The first encoding carries ssrc and rid besides its bitrate; the test expects both bitrates,
// 150000 and 600000, to reach the transceiver init while the ssrc does not.
TEST_F(SfuTransportTest, ProduceCopiesOnlyTheTunableEncodingMembers) {
  SendTransport* send = MakeSend();
  client_.producerIds = {"cam"};
  auto cam = FakeMediaStreamTrack::Create("video", "cam");
  std::vector<vrtc::RtpEncodingParameters> encodings(2);
  encodings[0].max_bitrate_bps = 150000;
  encodings[0].ssrc = 1234;  // ignored: the stack picks SSRCs
  encodings[0].rid = "x";
  encodings[1].max_bitrate_bps = 600000;
  const json appData = json::object();
  Producer* producer = send->Produce(&client_, cam.get(), &encodings, nullptr, &appData);
  ASSERT_NE(producer, nullptr);
  // Ownership moves to the fixture right after the null check, so the producer is deleted after
  // the transports.
  producers_.emplace_back(producer);
  const std::vector<vrtc::RtpTransceiverInit> inits = sendPc_->transceiver_inits();
  ASSERT_EQ(inits.size(), 1u);
  ASSERT_EQ(inits[0].send_encodings.size(), 2u);
  EXPECT_EQ(inits[0].send_encodings[0].max_bitrate_bps, 150000);
  EXPECT_EQ(inits[0].send_encodings[1].max_bitrate_bps, 600000);
  EXPECT_FALSE(inits[0].send_encodings[0].ssrc.has_value());
  EXPECT_EQ(producer->GetCodecMimeType(), "video/VP8");
}

// By the table, only video ids shaped like "peer.room.0.3", with or without further fields, count
// as screen; a missing "0" field, "30" in place of "3", audio, or an empty id do not, and sync is
// on exactly when the stream is not screen.
TEST_F(SfuTransportTest, ScreenConsumerRuleAndAvSyncFlags) {
  MakeRecv();
  struct Case {
    std::string kind, streamId;
    bool screen, sync;  // sync with the default switches: screen off, normal on
  };
  const std::vector<Case> cases = {
      {"video", "peer.room.0.3", true, false}, {"video", "peer.room.0.3.extra", true, false},
      {"video", "peer.room.3", false, true},   {"video", "peer.room.0.30", false, true},
      {"audio", "peer.room.0.3", false, true}, {"video", "", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "c" + std::to_string(n);
    // n is read for the id before the post-increment, so "c0" gets SSRC 5000 and "c5" gets 5005,
    // each distinct.
    const json parameters = ConsumerParameters(c.kind, 5000 + n++);
    const json appData = json::object();
    Consumer* consumer = recv_->Consume(&client_, id, c.streamId, "p-" + id, c.kind, &parameters, &appData);
    ASSERT_NE(consumer, nullptr) << c.streamId;
    consumers_.emplace_back(consumer);
    // The cast assumes receivers from the fake connection are FakeRtpReceiver.
    auto* receiver = static_cast<FakeRtpReceiver*>(consumer->GetRtpReceiver());
    EXPECT_EQ(receiver->is_screen(), c.screen) << c.kind << " " << c.streamId;
    // sync_enabled_of_remote reflects the latest consume, so it is checked inside the loop, one
    // case at a time.
    EXPECT_EQ(recvPc_->sync_enabled_of_remote(), c.sync) << c.kind << " " << c.streamId;
    EXPECT_EQ(receiver->stream_id(), c.streamId);
    EXPECT_EQ(IsScreenStreamId(c.kind, c.streamId), c.screen);
  }
  EXPECT_EQ(recv_->ConsumerCount(), cases.size());
}

// Each case breaks one argument; none may reach SetRemoteDescription or register a consumer.
TEST_F(SfuTransportTest, ConsumeRefusals) {
  RecvTransport* recv = MakeRecv();
  const json parameters = ConsumerParameters("audio", 1);
  const json object = json::object(), notObject = json::array();
  struct Case {
    std::string id, producerId, kind;
    const json* parameters;
    const json* appData;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"", "p", "audio", &parameters, &object, "throwing SfuClientTypeError: missing id"},
      {"c", "", "audio", &parameters, &object, "throwing SfuClientTypeError: missing producerId"},
      {"c", "p", "data", &parameters, &object, "throwing SfuClientTypeError: invalid kind"},
      {"c", "p", "audio", nullptr, &object, "throwing SfuClientTypeError: missing rtpParameters"},
      {"c", "p", "audio", &parameters, &notObject, "throwing SfuClientTypeError: appData must be a JSON object"},
  };
  for (const Case& c : cases) {
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(recv->Consume(&client_, c.id, "s", c.producerId, c.kind, c.parameters, c.appData), nullptr);
    EXPECT_TRUE(log.Contains("[ERROR] Transport::Consume() | " + c.line)) << c.line << "\n" << log.text();
  }
  EXPECT_EQ(recv->ConsumerCount(), 0u);
  EXPECT_EQ(recvPc_->CallCount("SetRemoteDescription"), 0u);

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  recv->Close();
  EXPECT_EQ(recv->Consume(&client_, "c", "s", "p", "audio", &parameters, &object), nullptr);
  EXPECT_EQ(recv->ConsumeData(&client_, "d", "p", "chat", "", object), nullptr);
  // Consume and ConsumeData refuse with the same closed-state line, so it appears twice.
  EXPECT_EQ(log.Count("throwing SfuClientInvalidStateError: RecvTransport closed"), 2u);
}

// Two produces share one connect; a double Close must close the connection once, tell each
// producer once and keep both map entries.
TEST_F(SfuTransportTest, CloseRunsOnceAndKeepsTheMaps) {
  SendTransport* send = MakeSend();
  client_.producerIds = {"mic", "cam"};
  auto mic = FakeMediaStreamTrack::Create("audio", "mic");
  auto cam = FakeMediaStreamTrack::Create("video", "cam");
  const json appData = json::object();
  producers_.emplace_back(send->Produce(&client_, mic.get(), nullptr, nullptr, &appData));
  producers_.emplace_back(send->Produce(&client_, cam.get(), nullptr, nullptr, &appData));
  ASSERT_NE(producers_[0], nullptr);
  ASSERT_NE(producers_[1], nullptr);
  EXPECT_EQ(client_.connects.size(), 1u);  // the first send connects
  EXPECT_EQ(send->ProducerCount(), 2u);

  ::test::ScopedLogCapture log(rtc::LS_INFO);
  send->Close();
  send->Close();
  EXPECT_TRUE(send->IsClosed());
  EXPECT_EQ(sendPc_->CallCount("Close"), 1u);
  EXPECT_EQ(client_.CountEvents("producer-transport-close:mic"), 1u);
  EXPECT_EQ(client_.CountEvents("producer-transport-close:cam"), 1u);
  EXPECT_EQ(send->ProducerCount(), 2u);  // kept, closed
  // Both calls log their entry line even though the closing work runs only once.
  EXPECT_EQ(log.Count("SendTransport::Close()"), 2u);
  EXPECT_TRUE(log.Contains("auto& kv : this->producers"));

  // The statistics of a closed transport are refused without asking.
  const size_t statsBefore = sendPc_->CallCount("GetStats");
  // GetStats gives null json and GetStatsEx null once closed.
  EXPECT_TRUE(send->GetStats().is_null());
  EXPECT_EQ(send->GetStatsEx(), nullptr);
  EXPECT_EQ(sendPc_->CallCount("GetStats"), statsBefore);
  EXPECT_TRUE(log.Contains("[ERROR] Transport::GetStats() | throwing SfuClientInvalidStateError: Transport closed"));

  // The owner's Close of a producer already closed by the transport does
  // nothing; the map entry stays until the producer itself reports.
  const size_t removes = sendPc_->CallCount("RemoveTrack");
  producers_[0]->Close();
  EXPECT_EQ(send->ProducerCount(), 2u);
  // OnClose stands for the producer's own report to the transport; only that erases the entry,
  // taking the count from 2 to 1.
  send->OnClose(producers_[1].get());
  EXPECT_EQ(send->ProducerCount(), 1u);
  EXPECT_EQ(sendPc_->CallCount("RemoveTrack"), removes);  // no StopSending on a closed transport
}

// On an open transport the producer's Close unregisters it and removes its track once; the second
// Close changes nothing.
TEST_F(SfuTransportTest, ProducerCloseStopsSendingOnAnOpenTransport) {
  SendTransport* send = MakeSend();
  client_.producerIds = {"mic"};
  auto mic = FakeMediaStreamTrack::Create("audio", "mic");
  const json appData = json::object();
  producers_.emplace_back(send->Produce(&client_, mic.get(), nullptr, nullptr, &appData));
  ASSERT_NE(producers_[0], nullptr);
  // An open transport returns its statistics as a JSON array.
  EXPECT_TRUE(send->GetStats().is_array());
  producers_[0]->Close();
  producers_[0]->Close();
  EXPECT_EQ(send->ProducerCount(), 0u);
  EXPECT_EQ(sendPc_->CallCount("RemoveTrack"), 1u);
}

// A stream transport consumes from the server's SDP answer text rather than RTP parameters; an
// empty answer and kind "data" are refused first.
TEST_F(SfuTransportTest, StreamTransportConsumesFromTheServersSdp) {
  std::shared_ptr<StreamTransport> stream = device_.CreateStreamTransport("recv-1", &client_, &options_, json::object());
  FakePeerConnection* pc = factory_->last_connection().get();
  const json object = json::object();
  {
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(stream->Consume(&client_, "s1", "p1", "peer.room.0.3", "video", "", object), nullptr);
    EXPECT_TRUE(log.Contains("[ERROR] Transport::Consume() | throwing SfuClientTypeError: missing answer"));
    EXPECT_EQ(stream->Consume(&client_, "s1", "p1", "peer.room.0.3", "data", "v=0", object), nullptr);
    EXPECT_TRUE(log.Contains("throwing SfuClientTypeError: invalid kind"));
  }
  struct Case {
    std::string streamId;
    bool screen, sync;  // default switches: screen sync off, stream sync on
  };
  // "peer.room.0.1" is a normal stream with sync on; "peer.room.0.3" is a screen with sync off.
  for (const Case& c : {Case{"peer.room.0.1", false, true}, Case{"peer.room.0.3", true, false}}) {
    // The answer is built from the same fixtures the device uses, holding one video section at
    // SSRC 9000.
    Sdp::RemoteSdp server(Ice(), Candidates(), Dtls(), Sctp(), json());
    server.Receive("0", "video", "", ConsumerParameters("video", 9000), "cn", "track");
    Consumer* consumer = stream->Consume(&client_, "s-" + c.streamId, "p1", c.streamId, "video", server.GetSdp(),
                                         json::array());  // app data that is not an object is only warned about
    ASSERT_NE(consumer, nullptr) << c.streamId;
    consumers_.emplace_back(consumer);
    EXPECT_EQ(static_cast<FakeRtpReceiver*>(consumer->GetRtpReceiver())->is_screen(), c.screen);
    EXPECT_EQ(pc->sync_enabled_of_remote(), c.sync);
    // The transport's id follows the stream id of the latest consume.
    EXPECT_EQ(stream->GetId(), c.streamId);
    // Consumers made from an SDP answer report empty RTP parameters.
    EXPECT_EQ(consumer->GetRtpParameters(), json::object());
  }
  // Closing a consumer only unregisters it: the stream handler is not told.
  const size_t descriptions = pc->CallCount("SetRemoteDescription");
  consumers_[0]->Close();
  EXPECT_EQ(stream->ConsumerCount(), 1u);
  EXPECT_EQ(pc->CallCount("SetRemoteDescription"), descriptions);
  stream->Close();
  stream->Close();
  EXPECT_EQ(pc->CallCount("Close"), 1u);
  // The prefix matches one event: only the consumer still registered is told, since the first was
  // unregistered by its own Close.
  EXPECT_EQ(client_.CountEvents("consumer-transport-close:"), 1u);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(stream->Consume(&client_, "s9", "p9", "peer.room.0.1", "video", "v=0", object), nullptr);
  EXPECT_TRUE(log.Contains("throwing SfuClientInvalidStateError: StreamTransport closed"));
  // Deletes the two consumers here, while the local stream pointer still holds the transport.
  consumers_.clear();
}

// The V2 send transport is made before its server side exists: its id stays empty until SetId, and
// room user counts go straight to the connection until Close.
TEST_F(SfuTransportTest, SendTransportV2TakesItsIdLaterAndPassesTheUserCount) {
  send_.reset(device_.CreateSendTransportV2(&client_, &options_, json::object()));
  ASSERT_NE(send_, nullptr);
  EXPECT_EQ(send_->GetId(), "");
  send_->SetId("send-later");
  EXPECT_EQ(send_->GetId(), "send-later");
  send_->NotifyRoomUserChange(5);
  EXPECT_EQ(factory_->last_connection()->room_user_count(), 5u);
  send_->Close();
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  send_->NotifyRoomUserChange(6);
  // After Close the count is refused and the connection keeps 5.
  EXPECT_EQ(factory_->last_connection()->room_user_count(), 5u);
  EXPECT_TRUE(log.Contains("[ERROR] Transport::NotifyRoomUserChange() | throwing SfuClientInvalidStateError: "
                           "SendTransport closed"));
}

// --- The room flow end to end, with the plain and the V2 receive transport.

class SfuRoomScenarioTest : public SfuTransportTest, public ::testing::WithParamInterface<bool> {};

// Runs the whole room flow once per receive-transport form, picked by the bool parameter.
TEST_P(SfuRoomScenarioTest, LoadProduceConsumeDataAndClose) {
  const bool v2 = GetParam();
  ASSERT_TRUE(device_.CanProduce("audio"));
  ASSERT_TRUE(device_.CanProduce("video"));

  // Publish audio and video.
  SendTransport* send = MakeSend();
  client_.producerIds = {"producer-mic", "producer-cam"};
  auto mic = FakeMediaStreamTrack::Create("audio", "mic");
  auto cam = FakeMediaStreamTrack::Create("video", "cam");
  // Non-empty app data, so the GetAppData comparison shows it is kept rather than replaced.
  const json appData = {{"source", "room"}};
  Producer* audio = send->Produce(&client_, mic.get(), nullptr, nullptr, &appData);
  Producer* video = send->Produce(&client_, cam.get(), nullptr, nullptr, &appData);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(video, nullptr);
  producers_.emplace_back(audio);
  producers_.emplace_back(video);
  EXPECT_EQ(audio->GetId(), "producer-mic");
  EXPECT_EQ(video->GetAppData(), appData);
  ASSERT_EQ(client_.connects.size(), 1u);
  // The single connect, made by the first produce, carries the local DTLS role "server".
  EXPECT_EQ(client_.connects[0]["dtls"]["role"], "server");
  ASSERT_EQ(client_.produced.size(), 2u);
  EXPECT_EQ(client_.produced[0]["kind"], "audio");
  EXPECT_EQ(client_.produced[1]["rtpParameters"]["codecs"][0]["mimeType"], "video/VP8");
  // Called only to run these paths during the flow; their effects are not asserted.
  video->EnableEncoderStatsFeedback(true);
  video->QueueSEIMessage("hello", kSeiPayloadTypeUserData);

  // Connection states reach the listener by name, from the signaling thread.
  sendPc_->SetIceConnectionState(vrtc::PeerConnectionInterface::kIceConnectionConnected);
  // The state arrives on the signaling thread, so the test polls for up to 5000 ms instead of
  // checking at once.
  ASSERT_TRUE(::test::WaitUntil([&] { return client_.CountEvents("state:connected") == 1; }, 5000));
  EXPECT_EQ(send->GetConnectionState(), vrtc::PeerConnectionInterface::kIceConnectionConnected);

  // Subscribe: the receive transport, plain or made before its server side.
  const size_t connectsBefore = client_.connects.size();
  if (v2) {
    recv_.reset(device_.CreateRecvTransportV2(&client_, &options_, json::object()));
    recvPc_ = factory_->last_connection().get();
    ASSERT_NE(recv_, nullptr);
    // Before any server parameters, the V2 transport already reports its local DTLS role as
    // "client".
    EXPECT_EQ(recv_->GetLocalDtlsParameters()["role"], "client");
    // The SCTP parameters carry "qzSctp": 1, which the test expects to switch on the connection's
    // sctp_variant.
    recv_->SetRemoteParameters("recv-1", Ice(), Candidates(), Dtls(), json(), json({{"port", 5000}, {"OS", 1024},
                                                                                     {"MIS", 1024}, {"maxMessageSize", 262144}, {"qzSctp", 1}}));
    EXPECT_TRUE(recvPc_->sctp_variant());
  } else {
    MakeRecv();
  }
  ASSERT_NE(recv_, nullptr);
  EXPECT_EQ(recv_->GetId(), "recv-1");
  const json audioParameters = ConsumerParameters("audio", 7001);
  const json videoParameters = ConsumerParameters("video", 7002);
  const json object = json::object();
  Consumer* remoteAudio =
      recv_->Consume(&client_, "consumer-a", "peer2.room.0.1", "remote-mic", "audio", &audioParameters, &object);
  Consumer* remoteVideo =
      recv_->Consume(&client_, "consumer-v", "peer2.room.0.3", "remote-screen", "video", &videoParameters, &object);
  ASSERT_NE(remoteAudio, nullptr);
  ASSERT_NE(remoteVideo, nullptr);
  consumers_.emplace_back(remoteAudio);
  consumers_.emplace_back(remoteVideo);
  EXPECT_EQ(remoteAudio->GetTrack()->kind(), "audio");
  EXPECT_TRUE(static_cast<FakeRtpReceiver*>(remoteVideo->GetRtpReceiver())->is_screen());
  // The plain form connects on its first receive; V2 made its parameters up front.
  EXPECT_EQ(client_.connects.size(), connectsBefore + (v2 ? 0u : 1u));

  // The fake connection's one data channel is opened and fed "hi"; delivery is asynchronous, hence
  // the wait for the event.
  DataConsumer* chat = recv_->ConsumeData(&client_, "data-1", "remote-data", "chat", "proto", object);
  ASSERT_NE(chat, nullptr);
  dataConsumers_.emplace_back(chat);
  EXPECT_EQ(chat->GetLabel(), "chat");
  auto channels = recvPc_->data_channels();
  ASSERT_EQ(channels.size(), 1u);
  channels[0]->Open();
  channels[0]->Deliver("hi");
  ASSERT_TRUE(::test::WaitUntil([&] { return client_.CountEvents("data-message:data-1:hi") == 1; }, 5000));
  EXPECT_EQ(client_.CountEvents("data-open:data-1"), 1u);

  // The owner unsubscribes one consumer; the transport stops its receiver.
  remoteAudio->Close();
  // Closing the audio consumer leaves one entry, the video consumer.
  EXPECT_EQ(recv_->ConsumerCount(), 1u);

  // Leave: both transports close; every live object hears it once.
  send->Close();
  recv_->Close();
  EXPECT_EQ(client_.CountEvents("producer-transport-close:"), 2u);
  EXPECT_EQ(client_.CountEvents("consumer-transport-close:consumer-v"), 1u);
  // consumer-a was already closed and unregistered, so the transport's close does not tell it
  // again.
  EXPECT_EQ(client_.CountEvents("consumer-transport-close:consumer-a"), 0u);
  EXPECT_EQ(client_.CountEvents("data-transport-close:data-1"), 1u);
  // The entries of objects closed by the transport stay until each object reports its own close.
  EXPECT_EQ(recv_->ConsumerCount(), 1u);
  EXPECT_EQ(recv_->DataConsumerCount(), 1u);
  // Audio levels of closed objects come back as null json.
  EXPECT_EQ(remoteVideo->GetAudioLevel(), json());
  EXPECT_EQ(audio->GetAudioLevel(), json());

  // The owner closes and deletes what it holds, then the transports go.
  for (auto& p : producers_) p->Close();
  for (auto& c : consumers_) c->Close();
  for (auto& d : dataConsumers_) d->Close();
  producers_.clear();
  consumers_.clear();
  dataConsumers_.clear();
  send_.reset();
  recv_.reset();
}

// Names the two instances "Plain" and "V2" instead of numeric suffixes.
INSTANTIATE_TEST_SUITE_P(PlainAndV2ReceiveTransport, SfuRoomScenarioTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "Plain"; });

}  // namespace
}  // namespace sfuclient
