// The handlers over the in-process peer connection: every (local, remote)
// description pair they leave behind is checked by the offer/answer checker
// and the DTLS roles of both sides must be complementary.
#include "vexo_native/deps/libsfuclient/src/handler.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "sdp_engine/parser.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "test/sdp/offer_answer_checker.h"

namespace sfuclient {
namespace {

using json = nlohmann::json;
using vrtc::test::FakeMediaStreamTrack;
using vrtc::test::FakePeerConnection;
using vrtc::test::FakePeerConnectionFactory;

// Test double for the handler's private listener that records every callback. OnConnect stores the
// DTLS and SRTP objects it receives and returns connect_result, so a test can make the handler's
// transport setup report failure.
class TransportDouble : public Handler::PrivateListener {
 public:
  // connects and srtps are not locked; the tests read them only after the handler call that led to
  // OnConnect has returned.
  bool OnConnect(json& dtls, json& srtp) override {
    connects.push_back(dtls);
    srtps.push_back(srtp);
    return connect_result;
  }
  // ICE state changes can arrive on another thread (EventsReachTheTransport has to wait for them),
  // so states is guarded by the mutex.
  void OnConnectionStateChange(vrtc::PeerConnectionInterface::IceConnectionState state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(static_cast<int>(state));
  }
  void OnSelectAdapterChange(rtc::AdapterInfo) override {}
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>&) override {}
  // Stays -1 until the first notification, then holds 1 or 0; it is atomic because the writer may
  // run on another thread.
  void OnMediaNetWorkChange(bool available) override { network = available ? 1 : 0; }
  // Returns a copy taken under the lock, so the caller can iterate while callbacks keep appending.
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }

  // Used as the return value of every later OnConnect; setting it to false checks that
  // SetupTransport passes the failure on.
  bool connect_result = true;
  std::vector<json> connects;
  std::vector<json> srtps;
  std::atomic<int> network{-1};

 private:
  std::mutex mutex;
  std::vector<int> states;
};

// Builds a router-style codec entry whose kind is the text before the '/', e.g. "video/VP8" gives
// "video". Every codec built here has a single nack feedback entry unless the caller replaces it.
json CodecCap(const std::string& mime, int pt, int clock, json parameters = json::object()) {
  return {{"kind", mime.substr(0, mime.find('/'))}, {"mimeType", mime},   {"preferredPayloadType", pt},
          {"clockRate", clock},                     {"parameters", parameters},
          {"rtcpFeedback", json::array({{{"type", "nack"}, {"parameter", ""}}})}};
}

// The router side of the capability intersection: opus on 100 with only transport-cc feedback, VP8
// on 101, rtx on 102 whose apt points at VP8's 101, and one video header extension with preferred
// id 5.
json RouterCaps() {
  json opus = CodecCap("audio/opus", 100, 48000);
  opus["channels"] = 2;
  opus["rtcpFeedback"] = json::array({{{"type", "transport-cc"}, {"parameter", ""}}});
  return {{"codecs", json::array({opus, CodecCap("video/VP8", 101, 90000),
                                  CodecCap("video/rtx", 102, 90000, {{"apt", 101}})})},
          {"headerExtensions",
           json::array({{{"kind", "video"},
                         {"uri", "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"},
                         {"preferredId", 5},
                         {"direction", "sendrecv"}}})}};
}

// Remote ICE parameters passed to every handler built by the fixture.
const json kIce = {{"usernameFragment", "srvufrag"}, {"password", "srvpassword0123456789"}, {"iceLite", true}};
const json kCandidates = json::array({{{"foundation", "udpcandidate"},
                                       {"ip", "127.0.0.1"},
                                       {"port", 40000},
                                       {"priority", 1015},
                                       {"protocol", "udp"},
                                       {"type", "host"}}});
// Remote DTLS parameters with role "auto" and one sha-256 fingerprint, passed to every handler
// built by the fixture.
const json kDtls = {{"role", "auto"},
                    {"fingerprints", json::array({{{"algorithm", "sha-256"},
                                                   {"value", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                                             "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"}}})}};
// The OS and MIS counts of 1024 match the numStreams that GetNativeSctpCapabilities is expected to
// report.
const json kSctp = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};

// A null description gives an empty string, so ExpectConsistent can assert on emptiness instead of
// dereferencing null.
std::string Text(const vrtc::SessionDescriptionInterface* desc) {
  std::string out;
  if (desc) desc->ToString(&out);
  return out;
}

// One started signaling thread serves the fake factory. Handlers made through Make share
// transport_ and are destroyed in TearDown while that thread is still running.
class SfuHandlerTest : public ::testing::Test {
 protected:
  // The blocking wait timeout is process-wide: it is set to 20 seconds here, and the destructor
  // sets 30 seconds and clears the global event hook so neither setting carries into the next
  // test.
  SfuHandlerTest() : signaling_(rtc::Thread::Create()) {
    signaling_->Start();
    factory_ = FakePeerConnectionFactory::Create(signaling_.get());
    options_.factory = factory_.get();
    PeerConnection::SetBlockingWaitTimeout(std::chrono::seconds(20));
  }
  ~SfuHandlerTest() override {
    PeerConnection::SetBlockingWaitTimeout(std::chrono::seconds(30));
    SetRtcEventHook(nullptr);
  }
  // Handlers are cleared before the thread stops, so any teardown work they give the signaling
  // thread can still run.
  void TearDown() override {
    handlers_.clear();
    signaling_->Stop();
  }

  // GetNativeRtpCapabilities builds a throw-away connection of its own, so this call changes
  // factory_->last_connection().
  json ExtendedCaps() {
    json local = Handler::GetNativeRtpCapabilities(&options_);
    json router = RouterCaps();
    return ortc::getExtendedRtpCapabilities(local, router);
  }

  // The constructor creates the handler's connection, so fake_ is read after it. That connection
  // is the factory's last one only if nothing else has created a connection in between.
  template <typename H, typename... Args>
  H* Make(Args&&... args) {
    auto handler = std::make_unique<H>(&transport_, std::forward<Args>(args)...);
    H* raw = handler.get();
    fake_ = factory_->last_connection().get();
    handlers_.push_back(std::move(handler));
    return raw;
  }

  // Caps are computed before Make so that the throw-away connection from ExtendedCaps does not end
  // up as fake_.
  SendHandler* MakeSend() {
    json caps = ExtendedCaps();
    return Make<SendHandler>(kIce, kCandidates, kDtls, json(), kSctp, &options_, caps);
  }
  RecvHandler* MakeRecv() { return Make<RecvHandler>(kIce, kCandidates, kDtls, json(), kSctp, &options_); }

  // The applied descriptions as an offer/answer pair must pass the checker,
  // and the answer's setup must be "active" (the offerer takes the server
  // role) with the handler's own role given to OnConnect accordingly.
  void ExpectConsistent(bool local_offers, const char* local_role) {
    // local_offers chooses which applied description is treated as the offer: send handlers offer
    // and receive handlers answer.
    const std::string local = Text(fake_->local_description());
    const std::string remote = Text(fake_->remote_description());
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(remote.empty());
    json offer = sdpengine::parse(local_offers ? local : remote);
    json answer = sdpengine::parse(local_offers ? remote : local);
    auto problems = ::test::CheckOfferAnswer(offer, answer);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\nlocal:\n" << local << "\nremote:\n"
                                  << remote;
    // Rejected sections (port 0), which StopSending and failed sends leave behind, carry no setup
    // requirement and are skipped.
    for (const json& m : answer["media"]) {
      if (m.value("port", 0) == 0) continue;
      EXPECT_EQ(m.value("setup", ""), "active") << m.dump();
    }
    // Every live section of the offer must leave the DTLS role open with actpass.
    for (const json& m : offer["media"])
      if (m.value("port", 0) != 0) {
        EXPECT_EQ(m.value("setup", ""), "actpass");
      }
    // Only the first OnConnect is checked, since a fixture handler calls it once per transport.
    ASSERT_FALSE(transport_.connects.empty());
    EXPECT_EQ(transport_.connects[0].value("role", ""), local_role);
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  PeerConnection::Options options_;
  // transport_ is declared before handlers_, so any handler still left is destroyed before the
  // listener it points to.
  TransportDouble transport_;
  // Non-owning; it points at the connection of the handler most recently built through Make.
  FakePeerConnection* fake_ = nullptr;
  std::vector<std::unique_ptr<Handler>> handlers_;
};

rtc::scoped_refptr<FakeMediaStreamTrack> Track(const std::string& kind, const std::string& id) {
  return FakeMediaStreamTrack::Create(kind, id);
}

// Each encoding gets a rising max bitrate: a count of 3 gives 100000, 200000 and 300000.
std::vector<vrtc::RtpEncodingParameters> Encodings(size_t count) {
  std::vector<vrtc::RtpEncodingParameters> list(count);
  for (size_t i = 0; i < count; ++i) list[i].max_bitrate_bps = static_cast<int>(100000 * (i + 1));
  return list;
}

// --- Handler base.

TEST_F(SfuHandlerTest, NativeCapabilitiesComeFromTheOfferOfAThrowAwayConnection) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // Native capabilities come from a single CreateOffer on the throw-away connection; nothing is
  // ever applied to it.
  json caps = Handler::GetNativeRtpCapabilities(&options_);
  auto fake = factory_->last_connection();
  EXPECT_EQ(fake->CallCount("CreateOffer"), 1u);
  EXPECT_EQ(fake->CallCount("SetLocalDescription"), 0u);
  std::set<std::string> mimes;
  for (const json& codec : caps["codecs"]) mimes.insert(codec["mimeType"].get<std::string>());
  // Only codecs present in the fake's offer are expected here, with no intersection against the
  // router.
  EXPECT_EQ(mimes, (std::set<std::string>{"audio/opus", "video/VP8", "video/rtx"}));
  EXPECT_FALSE(caps["headerExtensions"].empty());
  EXPECT_TRUE(log.Contains("[Debug SDP] got native RTP capabilities offer: v=0"));
  EXPECT_EQ(Handler::GetNativeSctpCapabilities(), json::parse(R"({"numStreams":{"OS":1024,"MIS":1024}})"));
}

// Per role, the handler's own role is passed through to OnConnect and the remote SDP's setup
// follows it: "client" gives "passive", while "server", the empty role and any other text give
// "active".
TEST_F(SfuHandlerTest, SetupTransportRolesAndEmptyLocalObject) {
  struct Case {
    std::string role;
    std::string remote_setup;  // the answer's setup for the remote SDP's role
  };
  for (const Case& c : {Case{"client", "passive"}, Case{"server", "active"}, Case{"", "active"},
                        Case{"other", "active"}}) {
    SCOPED_TRACE(c.role);
    TransportDouble transport;
    // Each case uses its own listener, so the indices start at zero: Send's OnConnect is entry 0
    // and SetupTransport's is entry 1.
    SendHandler handler(&transport, kIce, kCandidates, kDtls, json(), kSctp, &options_, ExtendedCaps());
    json options = json::object();
    auto mic = Track("audio", "mic");
    handler.Send(mic.get(), nullptr, &options);
    // An empty local object: read from the peer connection's local description.
    json empty = json::object();
    // An empty local object is filled from the connection's current local description before the
    // DTLS parameters are read from it.
    ASSERT_TRUE(handler.SetupTransport(c.role, empty));
    EXPECT_FALSE(empty["media"].empty()) << "filled from the local description";
    ASSERT_EQ(transport.connects.size(), 2u);
    EXPECT_EQ(transport.connects[1]["role"], c.role);
    EXPECT_FALSE(transport.connects[1]["fingerprints"].empty());
    json answer = sdpengine::parse(handler.GetRemoteSdp()->GetSdp());
    EXPECT_EQ(answer["media"][0]["setup"], c.remote_setup);
    // A local object without DTLS parameters: no role, OnConnect still called.
    json bare = {{"media", json::array({{{"type", "audio"}, {"port", 9}}})}};
    transport.connect_result = false;
    EXPECT_FALSE(handler.SetupTransport("client", bare));
    ASSERT_EQ(transport.connects.size(), 3u);
    EXPECT_FALSE(transport.connects[2].contains("role"));
    EXPECT_EQ(sdpengine::parse(handler.GetRemoteSdp()->GetSdp())["media"][0]["setup"], c.remote_setup);
  }
}

TEST_F(SfuHandlerTest, EventsReachTheTransport) {
  RecvHandler* handler = MakeRecv();
  (void)handler;
  // The state change is delivered asynchronously, so the test waits up to 10000 ms for the
  // listener to see it.
  fake_->SetIceConnectionState(vrtc::PeerConnectionInterface::kIceConnectionClosed);
  ASSERT_TRUE(::test::WaitUntil([&] { return !transport_.States().empty(); }, 10000));
  // States holds the enum cast to int, so the expectation is the integer that the closed state
  // casts to.
  EXPECT_EQ(transport_.States().back(), 6);
}

// --- Send handler.

TEST_F(SfuHandlerTest, OnlyTheFirstSendConnectsAsServer) {
  // Send offers first, so this handler takes the server role. Local ids count up from "0" with
  // each Send.
  SendHandler* handler = MakeSend();
  json options = json::object();
  auto audio = Track("audio", "mic");
  auto first = handler->Send(audio.get(), nullptr, &options);
  EXPECT_EQ(first.localId, "0");
  EXPECT_TRUE(handler->IsTransportReady());
  ExpectConsistent(true, "server");
  auto video = Track("video", "cam");
  auto second = handler->Send(video.get(), nullptr, &options);
  EXPECT_EQ(second.localId, "1");
  // The transport is set up only once per handler; later Sends just renegotiate.
  EXPECT_EQ(transport_.connects.size(), 1u) << "OnConnect only on the first Send";
  ExpectConsistent(true, "server");
  EXPECT_EQ(second.rtpParameters["mid"], "1");
  // The cname comes from the fake connection's offer and is not taken from the router
  // capabilities.
  EXPECT_EQ(second.rtpParameters["rtcp"]["cname"], "fakecname");
  ASSERT_EQ(second.rtpParameters["encodings"].size(), 1u);
  EXPECT_TRUE(second.rtpParameters["encodings"][0].contains("ssrc"));
  EXPECT_EQ(second.rtpSender->track()->id(), "cam");
}

// Rids "r0", "r1", … are used only with two or more encodings. S1T3 is added for VP8 in any letter
// case and for H264 with simulcast, but not for VP9 and not for a single encoding.
TEST_F(SfuHandlerTest, SimulcastRidsAndScalabilityMode) {
  struct Case {
    const char* mime;
    size_t encodings;
    bool scalability;
  };
  for (const Case& c : {Case{"video/VP8", 3, true}, Case{"video/vP8", 2, true}, Case{"video/H264", 2, true},
                        Case{"video/VP9", 3, false}, Case{"video/VP8", 1, false}}) {
    SCOPED_TRACE(std::string(c.mime) + " x" + std::to_string(c.encodings));
    json caps = ExtendedCaps();
    // Renames VP8 in the extended capabilities so the codec-name match is exercised with a
    // different mime or letter case.
    for (json& codec : caps["codecs"])
      if (codec["mimeType"] == "video/VP8") codec["mimeType"] = c.mime;
    TransportDouble transport;
    SendHandler handler(&transport, kIce, kCandidates, kDtls, json(), kSctp, &options_, caps);
    // Fetched after the constructor, since ExtendedCaps ran earlier and created the throw-away
    // connection.
    FakePeerConnection* fake = factory_->last_connection().get();
    auto encodings = Encodings(c.encodings);
    json options = json::object();
    auto track = Track("video", "cam");
    auto sent = handler.Send(track.get(), &encodings, &options);
    const json& list = sent.rtpParameters["encodings"];
    ASSERT_EQ(list.size(), c.encodings);
    for (size_t i = 0; i < c.encodings; ++i) {
      if (c.encodings >= 2) {
        // Send writes the rids back into the caller's encodings vector as well as into the
        // returned parameters.
        EXPECT_EQ(encodings[i].rid, "r" + std::to_string(i));
        EXPECT_EQ(list[i]["rid"], "r" + std::to_string(i));
        // maxBitrate carries over from Encodings: index 2 expects 300000.
        EXPECT_EQ(list[i]["maxBitrate"], 100000 * (i + 1));
      } else {
        EXPECT_TRUE(encodings[i].rid.empty());
        EXPECT_TRUE(list[i].contains("ssrc")) << "a single encoding keeps the offer's stream";
      }
      EXPECT_EQ(list[i].contains("scalabilityMode"), c.scalability);
      if (c.scalability) {
        EXPECT_EQ(list[i]["scalabilityMode"], "S1T3");
      }
    }
    ASSERT_FALSE(fake->transceiver_inits().empty());
    // The transceiver init gets all of the caller's encodings, one entry per requested layer.
    EXPECT_EQ(fake->transceiver_inits().back().send_encodings.size(), c.encodings);
  }
}

TEST_F(SfuHandlerTest, SingleEncodingIsFilledAndPostProcessedForFec) {
  SendHandler* handler = MakeSend();
  // From here on, the fake's offers include an RS FEC stream for audio.
  fake_->set_audio_fec_stream(true);
  auto encodings = Encodings(1);
  encodings[0].num_temporal_layers = 2;
  json options = {{"preferCodec", "VP8"}};
  auto track = Track("video", "cam");
  // A single encoding is not turned into simulcast. Its bitrate, temporal layers and active flag
  // are merged into the offer's one stream, which keeps its rtx.
  auto sent = handler->Send(track.get(), &encodings, &options);
  const json& encoding = sent.rtpParameters["encodings"][0];
  EXPECT_EQ(encoding["maxBitrate"], 100000);
  EXPECT_EQ(encoding["numTemporalLayers"], 2);
  EXPECT_EQ(encoding["active"], true);
  EXPECT_TRUE(encoding.contains("rtx"));
  ExpectConsistent(true, "server");

  // The offer's RS FEC stream of the audio track becomes its "fec" entry.
  auto mic = Track("audio", "mic");
  auto audio = handler->Send(mic.get(), nullptr, &options);
  ASSERT_EQ(audio.rtpParameters["encodings"].size(), 1u);
  const json& audioEncoding = audio.rtpParameters["encodings"][0];
  ASSERT_TRUE(audioEncoding.contains("fec")) << audioEncoding.dump();
  // The FEC entry is expected two above the media ssrc (for example 1000 gives 1002), and the raw
  // "rsfec" key is not left in the encoding.
  EXPECT_EQ(audioEncoding["fec"][0]["ssrc"], audioEncoding["ssrc"].get<uint32_t>() + 2);
  EXPECT_FALSE(audioEncoding.contains("rsfec"));
  ExpectConsistent(true, "server");
}

TEST_F(SfuHandlerTest, StopSendingClosesRenegotiatesAndTheNextSendReusesTheSlot) {
  SendHandler* handler = MakeSend();
  json options = json::object();
  auto a = Track("audio", "mic"), v = Track("video", "cam"), v2 = Track("video", "cam2");
  auto first = handler->Send(a.get(), nullptr, &options);
  auto second = handler->Send(v.get(), nullptr, &options);
  // Counted before StopSending to show that the stop renegotiates exactly once.
  const size_t offers = fake_->CallCount("SetLocalDescription");
  handler->StopSending(second.localId);
  EXPECT_EQ(fake_->CallCount("SetLocalDescription"), offers + 1);
  EXPECT_EQ(second.rtpSender->track(), nullptr);
  ExpectConsistent(true, "server");
  json answer = sdpengine::parse(Text(fake_->remote_description()));
  // The stopped section stays in the answer at index 1 but is rejected with port 0.
  EXPECT_EQ(answer["media"][1]["port"], 0);
  EXPECT_TRUE(handler->GetSenderStats(second.localId).is_null()) << "entry removed";

  // The next Send reuses index 1 under a new mid, so the remote SDP still has two sections.
  auto third = handler->Send(v2.get(), nullptr, &options);
  // The closed section's index is reused: the peer connection recycles the
  // m-line under a new mid and the remote SDP replaces the old section.
  json reused = sdpengine::parse(Text(fake_->remote_description()));
  ASSERT_EQ(reused["media"].size(), 2u);
  EXPECT_EQ(reused["media"][1]["mid"], third.localId);
  EXPECT_NE(reused["media"][1]["port"], 0);
  ExpectConsistent(true, "server");
  EXPECT_EQ(first.localId, "0");
}

TEST_F(SfuHandlerTest, ReplaceTrackLayersAndStatistics) {
  SendHandler* handler = MakeSend();
  json options = json::object();
  auto cam = Track("video", "cam"), other = Track("video", "other");
  auto sent = handler->Send(cam.get(), nullptr, &options);

  // ReplaceTrack swaps the sender's track without renegotiation; null detaches it.
  handler->ReplaceTrack(sent.localId, other.get());
  EXPECT_EQ(sent.rtpSender->track()->id(), "other");
  {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    handler->ReplaceTrack(sent.localId, nullptr);
    EXPECT_EQ(sent.rtpSender->track(), nullptr);
    // An unknown local id only logs the thrown error; the call returns normally, which is why it
    // is not wrapped in EXPECT_THROW.
    handler->ReplaceTrack("nope", other.get());
    EXPECT_TRUE(log.Contains("throwing SfuClientError: associated RtpTransceiver not found"));
  }

  // Four inactive encodings form the baseline that the layer table starts from.
  vrtc::RtpParameters parameters;
  parameters.encodings.resize(4);
  for (auto& e : parameters.encodings) e.active = false;
  sent.rtpSender->SetParameters(parameters);
  struct Layer {
    uint8_t layer;
    std::vector<bool> active;
  };
  // Layers 1–3 activate that many leading encodings. Layer 0 and layer 4 leave the three active
  // flags from the previous row as they were.
  for (const Layer& c : {Layer{1, {true, false, false, false}}, Layer{2, {true, true, false, false}},
                         Layer{3, {true, true, true, false}}, Layer{0, {true, true, true, false}},
                         Layer{4, {true, true, true, false}}}) {
    handler->SetMaxSpatialLayer(sent.localId, c.layer);
    auto now = sent.rtpSender->GetParameters().encodings;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(now[i].active, c.active[i]) << int(c.layer) << " enc " << i;
  }

  {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    // The temporal layer count is applied to every encoding. Repeating the same value logs nothing
    // at info level.
    handler->UpdateTemporalLayersNumber(sent.localId, 3);
    for (const auto& e : sent.rtpSender->GetParameters().encodings) EXPECT_EQ(e.num_temporal_layers, 3);
    handler->UpdateTemporalLayersNumber(sent.localId, 3);
    EXPECT_FALSE(log.Contains("temporal_layers is same")) << "debug lines are off without a handler";
    parameters = sent.rtpSender->GetParameters();
    // One encoding is made to differ, so the next update must still rewrite all encodings to 2.
    parameters.encodings[2].num_temporal_layers = 1;
    sent.rtpSender->SetParameters(parameters);
    handler->UpdateTemporalLayersNumber(sent.localId, 2);
    for (const auto& e : sent.rtpSender->GetParameters().encodings) EXPECT_EQ(e.num_temporal_layers, 2);
  }

  // One transport stats entry with bytesSent 77 is expected back as a one-element JSON array,
  // fetched through a single GetStats(sender) call.
  auto report = vrtc::RTCStatsReport::Create(1000);
  auto outbound = std::make_unique<vrtc::RTCTransportStats>("T01", 1000);
  outbound->bytesSent = 77;
  report->Add(std::move(outbound));
  fake_->set_stats_report(report);
  json stats = handler->GetSenderStats(sent.localId);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["bytesSent"], 77);
  EXPECT_EQ(fake_->CallCount("GetStats(sender)"), 1u);
  EXPECT_EQ(handler->GetTransportStats().size(), 1u);
  // The room user count is passed straight on to the connection.
  handler->NotifyRoomUserChange(9);
  EXPECT_EQ(fake_->room_user_count(), 9u);
}

TEST_F(SfuHandlerTest, SendRefusalsGiveEmptyOutcomes) {
  SendHandler* handler = MakeSend();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  json options = json::object();
  // A null track is refused: the error is logged and an empty outcome returned instead of thrown.
  auto outcome = handler->Send(nullptr, nullptr, &options);
  EXPECT_TRUE(outcome.localId.empty());
  EXPECT_FALSE(outcome.rtpSender);
  EXPECT_TRUE(log.Contains("throwing SfuClientTypeError: missing track"));
  EXPECT_TRUE(handler->GetSenderStats("7").is_null());
  handler->StopSending("7");
  handler->SetMaxSpatialLayer("7", 1);
  handler->UpdateTemporalLayersNumber("7", 1);
  // The four unknown-id calls each log "not found" once; none of them reaches negotiation, so
  // CreateOffer is never called.
  EXPECT_EQ(log.Count("associated RtpTransceiver not found"), 4u);
  EXPECT_EQ(fake_->CallCount("CreateOffer"), 0u);
}

TEST_F(SfuHandlerTest, FailedSendLeavesBothSidesConsistent) {
  SendHandler* handler = MakeSend();
  json options = json::object();
  auto mic = Track("audio", "mic"), cam = Track("video", "cam"), cam2 = Track("video", "cam2");
  handler->Send(mic.get(), nullptr, &options);

  // Refused before the offer is applied: the transceiver is undone.
  fake_->FailNext("CreateOffer", "no offer");
  EXPECT_THROW(handler->Send(cam.get(), nullptr, &options), SfuClientError);
  ExpectConsistent(true, "server");

  // Refused after the offer was applied: the section is rejected on both
  // sides and the next Send takes its place.
  fake_->FailNext("SetRemoteDescription", "no answer");
  EXPECT_THROW(handler->Send(cam.get(), nullptr, &options), SfuClientError);
  ExpectConsistent(true, "server");
  EXPECT_EQ(cam->id(), "cam");
  auto ok = handler->Send(cam2.get(), nullptr, &options);
  EXPECT_FALSE(ok.localId.empty());
  ExpectConsistent(true, "server");
  EXPECT_TRUE(handler->GetSenderStats(ok.localId).is_array());

  // A bad codec option fails inside the remote SDP: both sides still agree.
  json bad = {{"opusStereo", "yes"}};
  auto mic2 = Track("audio", "mic2");
  EXPECT_THROW(handler->Send(mic2.get(), nullptr, &bad), json::type_error);
  ExpectConsistent(true, "server");

  // A preference that is not a text fails before any transceiver exists.
  const size_t transceivers = fake_->transceiver_inits().size();
  json notText = {{"preferCodec", 5}};
  EXPECT_THROW(handler->Send(mic2.get(), nullptr, &notText), json::type_error);
  EXPECT_EQ(fake_->transceiver_inits().size(), transceivers);
  auto last = handler->Send(mic2.get(), nullptr, &options);
  EXPECT_FALSE(last.localId.empty());
  ExpectConsistent(true, "server");
}

TEST_F(SfuHandlerTest, SendRestartIce) {
  SendHandler* handler = MakeSend();
  json fresh = {{"usernameFragment", "newufrag"}, {"password", "newpassword0123456789"}};
  // Before the transport is ready, only the stored remote ICE parameters change; no offer is made.
  handler->RestartIce(fresh);
  EXPECT_EQ(fake_->CallCount("CreateOffer"), 0u) << "not ready: only the remote SDP changes";
  json options = json::object();
  auto mic = Track("audio", "mic");
  handler->Send(mic.get(), nullptr, &options);
  fresh["usernameFragment"] = "newerufrag";
  // Once ready, the restart renegotiates and the answer carries the newer ufrag.
  handler->RestartIce(fresh);
  json answer = sdpengine::parse(Text(fake_->remote_description()));
  EXPECT_EQ(answer["media"][0]["iceUfrag"], "newerufrag");
  ExpectConsistent(true, "server");
}

// --- Receive handler.

json ConsumerParameters(const std::string& kind, uint32_t ssrc, const std::string& mid) {
  // Consumer parameters as the server sends them: opus on 111 with sprop-stereo, or VP8 on 96 with
  // rtx on 97 (apt 96). There is one encoding with the given ssrc, and the mid is added only when
  // given, so that the handler picks its own.
  json p;
  if (kind == "audio") {
    p = json::parse(R"({"codecs":[{"mimeType":"audio/opus","payloadType":111,"clockRate":48000,"channels":2,
        "parameters":{"sprop-stereo":1},"rtcpFeedback":[]}],"headerExtensions":[]})");
  } else {
    p = json::parse(R"({"codecs":[{"mimeType":"video/VP8","payloadType":96,"clockRate":90000,
        "parameters":{},"rtcpFeedback":[{"type":"nack","parameter":""}]},
        {"mimeType":"video/rtx","payloadType":97,"clockRate":90000,"parameters":{"apt":96},
        "rtcpFeedback":[]}],"headerExtensions":[]})");
  }
  p["encodings"] = json::array({{{"ssrc", ssrc}}});
  p["rtcp"] = {{"cname", "remote-cname"}};
  if (!mid.empty()) p["mid"] = mid;
  return p;
}

TEST_F(SfuHandlerTest, ReceiveTakesTheServerMidOrAFreeLocalId) {
  RecvHandler* handler = MakeRecv();
  // Without a server mid, the lowest free local id is used: "0" first.
  auto first = handler->Receive("c1", "audio", ConsumerParameters("audio", 1111, ""), true);
  EXPECT_EQ(first.localId, "0");
  ASSERT_TRUE(first.track);
  EXPECT_EQ(first.track->kind(), "audio");
  ExpectConsistent(false, "client");
  // A server mid is taken as the local id. Passing false turns off sync on the connection's remote
  // side.
  auto second = handler->Receive("c2", "video", ConsumerParameters("video", 2222, "3"), false);
  EXPECT_EQ(second.localId, "3");
  EXPECT_FALSE(fake_->sync_enabled_of_remote());
  EXPECT_EQ(transport_.connects.size(), 1u);
  ExpectConsistent(false, "client");
  // Mid "3" is taken, but "1" is still free, so the next id is "1".
  auto third = handler->Receive("c3", "video", ConsumerParameters("video", 3333, ""), true);
  EXPECT_EQ(third.localId, "1");
  ExpectConsistent(false, "client");

  // After a stop, a new consumer must not take a live consumer's id.
  handler->StopReceiving("0");
  ExpectConsistent(false, "client");
  auto fourth = handler->Receive("c4", "audio", ConsumerParameters("audio", 4444, ""), true);
  EXPECT_NE(fourth.localId, "1");
  EXPECT_NE(fourth.localId, "3");
  ExpectConsistent(false, "client");
  EXPECT_TRUE(handler->GetReceiverStats(third.localId).is_array());
  EXPECT_TRUE(handler->GetReceiverStats("0").is_null());
}

TEST_F(SfuHandlerTest, FailedReceiveWithdrawsTheSection) {
  RecvHandler* handler = MakeRecv();
  handler->Receive("c1", "audio", ConsumerParameters("audio", 1111, ""), true);
  // The refused section is withdrawn, so the remote SDP keeps only c1 and c3: two sections, not
  // three.
  fake_->FailNext("SetRemoteDescription", "refused");
  EXPECT_THROW(handler->Receive("c2", "video", ConsumerParameters("video", 2222, ""), true), SfuClientError);
  auto next = handler->Receive("c3", "video", ConsumerParameters("video", 3333, ""), true);
  EXPECT_FALSE(next.localId.empty());
  ASSERT_TRUE(next.track);
  ExpectConsistent(false, "client");
  EXPECT_EQ(sdpengine::parse(Text(fake_->remote_description()))["media"].size(), 2u);
}

TEST_F(SfuHandlerTest, DataChannelsNegotiatedOnceWithTheSystemsSctpAttributes) {
  RecvHandler* handler = MakeRecv();
  std::vector<rtc::scoped_refptr<vrtc::DataChannelInterface>> channels;
  // Stream ids, local ids and init.id are all 0, 1 and 2; channel 1 is unordered, and each has
  // maxRetransmits 0.
  for (int i = 0; i < 3; ++i) {
    vrtc::DataChannelInit init;
    init.ordered = i != 1;
    auto outcome = handler->ReceiveDataChannel("chat", init);
    EXPECT_EQ(outcome.localId, std::to_string(i));
    // ReceiveDataChannel writes negotiated and the chosen stream id back into the caller's init.
    EXPECT_TRUE(init.negotiated);
    EXPECT_EQ(init.id, i);
    EXPECT_EQ(outcome.sctpStreamParameters["streamId"], i);
    EXPECT_EQ(outcome.sctpStreamParameters["ordered"], i != 1);
    EXPECT_EQ(outcome.sctpStreamParameters["maxRetransmits"], 0);
    ASSERT_TRUE(outcome.dataChannel);
    EXPECT_EQ(outcome.dataChannel->id(), i);
    channels.push_back(outcome.dataChannel);
  }
  // Only the first channel adds the "datachannel" section and negotiates; later channels use the
  // existing section.
  EXPECT_EQ(fake_->CallCount("SetRemoteDescription"), 1u) << "only the first channel negotiates";
  EXPECT_EQ(transport_.connects.size(), 1u);
  json offer = sdpengine::parse(Text(fake_->remote_description()));
  ASSERT_EQ(offer["media"].size(), 1u);
  EXPECT_EQ(offer["media"][0]["mid"], "datachannel");
  // The parser keeps the system's attributes as text.
  EXPECT_EQ(offer["media"][0]["qz-sctp"], "1") << offer["media"][0].dump();
  EXPECT_EQ(offer["media"][0]["optimize-sctp"], "0");
  ExpectConsistent(false, "client");
}

TEST_F(SfuHandlerTest, FailedDataChannelNegotiationLeavesNoSectionBehind) {
  // For each step that can fail, the half-added data-channel section must be removed from the
  // remote SDP object, so a retry ends with exactly one section.
  for (const char* failing : {"SetRemoteDescription", "CreateAnswer", "SetLocalDescription"}) {
    SCOPED_TRACE(failing);
    RecvHandler* handler = MakeRecv();
    fake_->FailNext(failing, "refused");
    vrtc::DataChannelInit first;
    EXPECT_THROW(handler->ReceiveDataChannel("chat", first), SfuClientError);
    EXPECT_TRUE(handler->GetRemoteSdp()->GetSessionObject()["media"].empty());

    vrtc::DataChannelInit retry;
    auto outcome = handler->ReceiveDataChannel("chat", retry);
    ASSERT_TRUE(outcome.dataChannel);
    json offer = sdpengine::parse(Text(fake_->remote_description()));
    ASSERT_EQ(offer["media"].size(), 1u) << offer.dump();
    EXPECT_EQ(offer["media"][0]["mid"], "datachannel");

    // Consumers negotiate beside the one data-channel section.
    auto consumer = handler->Receive("c1", "audio", ConsumerParameters("audio", 1111, ""), true);
    ASSERT_TRUE(consumer.track);
    ExpectConsistent(false, "client");
  }
}

TEST_F(SfuHandlerTest, ServerNumbersOfTheWrongTypeAreRefusedBeforeAnythingChanges) {
  RecvHandler* handler = MakeRecv();
  handler->Receive("c0", "audio", ConsumerParameters("audio", 1000, ""), true);
  // A snapshot of the media sections, used to show that each refusal changes nothing.
  const json before = handler->GetRemoteSdp()->GetSessionObject()["media"];
  // Each value is refused by type or range: booleans, fractions, text, a negative clock rate, a
  // payload type of 300, an ssrc of 4294967296 (2^32, one above the 32-bit maximum) and a negative
  // rtx ssrc.
  const std::vector<std::pair<std::string, json>> cases = {
      {"/codecs/0/payloadType", true},          {"/codecs/0/payloadType", 96.7},
      {"/codecs/0/payloadType", 300},           {"/codecs/0/payloadType", "96"},
      {"/codecs/0/channels", true},             {"/codecs/0/channels", 2.5},
      {"/codecs/0/clockRate", -48000},          {"/encodings/0/ssrc", 1111.5},
      {"/encodings/0/ssrc", 4294967296},        {"/encodings/0/ssrc", false},
      {"/encodings/0/rtx", json{{"ssrc", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " = " + c.second.dump());
    json parameters = ConsumerParameters("audio", 1111, "");
    // The JSON pointer overwrites the field, or creates it for "/encodings/0/rtx".
    parameters[json::json_pointer(c.first)] = c.second;
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    auto refused = handler->Receive("c1", "audio", parameters, true);
    EXPECT_TRUE(refused.localId.empty());
    // Refusals are logged at error level and return an empty outcome rather than throwing.
    EXPECT_TRUE(log.Contains("Handler::Receive() | throwing SfuClientTypeError: ")) << log.text();
    EXPECT_EQ(handler->GetRemoteSdp()->GetSessionObject()["media"], before);
  }
  auto accepted = handler->Receive("c2", "audio", ConsumerParameters("audio", 2222, ""), true);
  EXPECT_FALSE(accepted.localId.empty());
  ExpectConsistent(false, "client");
}

TEST_F(SfuHandlerTest, ServerMidOfALiveSectionIsRefusedBeforeAnythingChanges) {
  RecvHandler* handler = MakeRecv();
  auto first = handler->Receive("c1", "audio", ConsumerParameters("audio", 1111, ""), true);
  ASSERT_EQ(first.localId, "0");
  vrtc::DataChannelInit init;
  ASSERT_TRUE(handler->ReceiveDataChannel("chat", init).dataChannel);
  const json before = handler->GetRemoteSdp()->GetSessionObject()["media"];
  const size_t negotiations = fake_->CallCount("SetRemoteDescription");

  // Both the live consumer's mid and the data-channel section's mid are refused without touching
  // the SDP or renegotiating.
  for (const char* mid : {"0", "datachannel"}) {
    SCOPED_TRACE(mid);
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    auto refused = handler->Receive("c2", "video", ConsumerParameters("video", 2222, mid), true);
    EXPECT_TRUE(refused.localId.empty());
    EXPECT_FALSE(refused.rtpReceiver);
    EXPECT_TRUE(log.Contains(std::string("mid already in use: ") + mid));
    EXPECT_EQ(handler->GetRemoteSdp()->GetSessionObject()["media"], before);
    EXPECT_EQ(fake_->CallCount("SetRemoteDescription"), negotiations);
  }

  // The live consumer still stops cleanly, and its freed mid may be taken.
  handler->StopReceiving("0");
  ExpectConsistent(false, "client");
  // Once "0" is stopped, a server mid "7" is accepted as the local id.
  auto third = handler->Receive("c3", "video", ConsumerParameters("video", 3333, "7"), true);
  EXPECT_EQ(third.localId, "7");
  handler->StopReceiving("7");
  ExpectConsistent(false, "client");
}

TEST_F(SfuHandlerTest, SctpStreamIdsWrapAndSkipOpenChannels) {
  RecvHandler* handler = MakeRecv();
  std::vector<rtc::scoped_refptr<vrtc::DataChannelInterface>> channels;
  // Takes all 1024 stream ids; the vector keeps the channels open.
  for (int i = 0; i < 1024; ++i) {
    vrtc::DataChannelInit init;
    channels.push_back(handler->ReceiveDataChannel("c", init).dataChannel);
  }
  vrtc::DataChannelInit init;
  // With every id held, the next channel throws instead of reusing one.
  EXPECT_THROW(handler->ReceiveDataChannel("c", init), SfuClientError) << "all 1024 ids held";
  channels[5]->Close();
  channels[700]->Close();
  // After closing 5 and 700, the next two channels get exactly those ids, in that order.
  EXPECT_EQ(handler->ReceiveDataChannel("c", init).localId, "5");
  EXPECT_EQ(handler->ReceiveDataChannel("c", init).localId, "700");
}

TEST_F(SfuHandlerTest, V2LocalParametersThenRemoteParameters) {
  struct Case {
    json sctp;
    bool variant;
  };
  // The qzSctp value decides whether the connection uses its SCTP variant: 1 or true turn it on,
  // while 0, 2 or a missing key leave it off.
  for (const Case& c : {Case{{{"qzSctp", 1}}, true}, Case{{{"qzSctp", true}}, true}, Case{{{"qzSctp", 0}}, false},
                        Case{{{"qzSctp", 2}}, false}, Case{json::object(), false}}) {
    SCOPED_TRACE(c.sctp.dump());
    TransportDouble transport;
    // Built without remote parameters, so there is no remote SDP until SetRemoteParameters.
    RecvHandler handler(&transport, &options_);
    FakePeerConnection* fake = factory_->last_connection().get();
    EXPECT_EQ(handler.GetRemoteSdp(), nullptr);
    json dtls = {{"stale", 1}}, srtp;
    // V2 setup overwrites the whole dtls object (the stale key is dropped) and marks the transport
    // ready. It neither calls OnConnect nor applies a local description.
    EXPECT_TRUE(handler.SetupTransportV2("client", dtls, srtp));
    EXPECT_EQ(dtls["role"], "client");
    EXPECT_FALSE(dtls.contains("stale"));
    EXPECT_FALSE(dtls["fingerprints"].empty());
    EXPECT_TRUE(handler.IsTransportReady());
    EXPECT_TRUE(transport.connects.empty());
    EXPECT_EQ(fake->CallCount("SetLocalDescription"), 0u);

    json sctp = kSctp;
    // Merges the case's qzSctp into a copy of kSctp.
    sctp.update(c.sctp);
    handler.SetRemoteParameters(kIce, kCandidates, kDtls, json(), sctp);
    EXPECT_EQ(fake->sctp_variant(), c.variant);
    ASSERT_NE(handler.GetRemoteSdp(), nullptr);
    auto got = handler.Receive("c1", "video", ConsumerParameters("video", 5555, ""), true);
    EXPECT_FALSE(got.localId.empty());
    json answer = sdpengine::parse(Text(fake->local_description()));
    json offer = sdpengine::parse(Text(fake->remote_description()));
    EXPECT_TRUE(::test::CheckOfferAnswer(offer, answer).empty());
  }
  TransportDouble transport;
  RecvHandler handler(&transport, &options_);
  json bad = {{"qzSctp", "yes"}};
  // A text qzSctp throws json::type_error.
  EXPECT_THROW(handler.SetRemoteParameters(kIce, kCandidates, kDtls, json(), bad), json::type_error);
}

TEST_F(SfuHandlerTest, ReceiveRestartIce) {
  RecvHandler* handler = MakeRecv();
  json fresh = {{"usernameFragment", "newufrag"}, {"password", "newpassword0123456789"}};
  // Before any Receive there is no remote SDP to apply, so the restart does not renegotiate.
  handler->RestartIce(fresh);
  EXPECT_EQ(fake_->CallCount("SetRemoteDescription"), 0u);
  handler->Receive("c1", "audio", ConsumerParameters("audio", 1111, ""), true);
  handler->RestartIce(fresh);
  json offer = sdpengine::parse(Text(fake_->remote_description()));
  EXPECT_EQ(offer["media"][0]["iceUfrag"], "newufrag");
  // Two applications: one from Receive and one from the restart.
  EXPECT_EQ(fake_->CallCount("SetRemoteDescription"), 2u);
  ExpectConsistent(false, "client");
}

// --- Stream handler.

TEST_F(SfuHandlerTest, StreamHandlerRecvonlyVideoWithMidZero) {
  StreamHandler* handler = Make<StreamHandler>(&options_);
  json dtls, srtp, local;
  // Stream setup produces a recvonly video local object and the DTLS role without applying
  // anything or calling OnConnect; the transport stays not ready.
  ASSERT_TRUE(handler->SetupTransport("client", dtls, srtp, local));
  EXPECT_EQ(dtls["role"], "client");
  EXPECT_FALSE(handler->IsTransportReady());
  EXPECT_TRUE(transport_.connects.empty());
  ASSERT_EQ(local["media"].size(), 1u);
  EXPECT_EQ(local["media"][0]["type"], "video");
  EXPECT_EQ(local["media"][0]["direction"], "recvonly");
  EXPECT_EQ(fake_->CallCount("SetLocalDescription"), 0u);

  // The server's offer, as its own remote SDP writes it.
  for (uint32_t ssrc : {7000u, 8000u}) {
    // Each round builds the server's offer with RemoteSdp and mid "0". Both rounds map to local id
    // "0", replacing the previous stream.
    Sdp::RemoteSdp server(kIce, kCandidates, kDtls, kSctp, json());
    server.Receive("0", "video", "", ConsumerParameters("video", ssrc, ""), "cn", "track");
    const std::string offer = server.GetSdp();
    auto got = handler->Receive("s1", "video", offer, true);
    EXPECT_EQ(got.localId, "0");
    ASSERT_TRUE(got.rtpReceiver);
    json answer = sdpengine::parse(Text(fake_->local_description()));
    EXPECT_TRUE(::test::CheckOfferAnswer(sdpengine::parse(offer), answer).empty());
    EXPECT_EQ(answer["media"][0]["setup"], "active");
  }
  EXPECT_TRUE(handler->GetReceiverStats("0").is_array());
  EXPECT_TRUE(handler->GetReceiverStats("1").is_null());
  handler->RestartIce({{"usernameFragment", "x"}, {"password", "y"}});
  // The count stays at the two Receives; RestartIce adds no negotiation here.
  EXPECT_EQ(fake_->CallCount("SetRemoteDescription"), 2u) << "RestartIce does nothing";
}

TEST_F(SfuHandlerTest, StreamHandlerReportsAnOfferItCannotRead) {
  std::vector<std::vector<std::string>> events;
  // The hook is process-wide and captures events by reference; the fixture destructor clears it.
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    if (type == "rtcEvent" && code == 0) events.push_back(fields);
  });
  StreamHandler* handler = Make<StreamHandler>(&options_);
  fake_->FailNext("CreateOffer", "no offer today");
  json dtls, srtp, local;
  // A failed CreateOffer makes setup return false and leaves dtls and srtp null.
  EXPECT_FALSE(handler->SetupTransport("client", dtls, srtp, local));
  EXPECT_TRUE(dtls.is_null());
  EXPECT_TRUE(srtp.is_null());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 4u);
  // The report has four fields: the first and last are compared with fixed codes, and the second
  // carries the fake's error text.
  EXPECT_EQ(events[0][0], "100028");
  EXPECT_NE(events[0][1].find("no offer today"), std::string::npos);
  EXPECT_EQ(events[0][3], "1004");
}

TEST_F(SfuHandlerTest, StreamHandlerIsConnectedTable) {
  StreamHandler* handler = Make<StreamHandler>(&options_);
  using S = vrtc::PeerConnectionInterface;
  // IsConnected is true only for the connected and completed states.
  const std::vector<std::pair<S::IceConnectionState, bool>> table = {
      {S::kIceConnectionNew, false},       {S::kIceConnectionChecking, false},
      {S::kIceConnectionConnected, true},  {S::kIceConnectionCompleted, true},
      {S::kIceConnectionFailed, false},    {S::kIceConnectionDisconnected, false},
      {S::kIceConnectionClosed, false}};
  for (const auto& row : table) {
    fake_->SetIceConnectionState(row.first);
    EXPECT_EQ(handler->IsConnected(), row.second) << row.first;
  }
  // Every state set above must also reach the listener, one entry per row.
  ASSERT_TRUE(::test::WaitUntil([&] { return transport_.States().size() == table.size(); }, 10000));
}

}  // namespace
}  // namespace sfuclient
