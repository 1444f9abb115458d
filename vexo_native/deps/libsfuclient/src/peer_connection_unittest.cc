/*
 * Unit tests for the PeerConnection wrapper, mostly over a fake connection factory. The fixture
 * routes the layer's log lines to a counting handler at debug level, starts a signaling thread,
 * builds a FakePeerConnectionFactory on it, passes it through options_, and shortens the
 * process-wide blocking wait to 10 s, setting it back to 30 s afterwards. Make builds a wrapper
 * and hands back the fake connection the factory created last, so a test can steer failures, stats
 * and states and count the calls that reach it. Thread counts come from the names the OS reports
 * under /proc.
 */
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtc_stats.h"
#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"

namespace sfuclient {
namespace {

using vrtc::test::FakePeerConnection;
using vrtc::test::FakePeerConnectionFactory;
using SdpType = PeerConnection::SdpType;

// Names of this process's threads as the OS sees them.
std::vector<std::string> ThreadNames() {
  // Each entry of /proc/self/task is a thread whose comm file holds its name; "." and ".." are
  // skipped, and without /proc the list is empty, so every count is zero.
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

size_t CountThreadsNamed(const std::string& name) {
  auto names = ThreadNames();
  return std::count(names.begin(), names.end(), name);
}

// Counts the layer's own log lines (trace lines go only here).
class CountingHandler : public Logger::LogHandlerInterface {
 public:
  // Every line counts, whatever its level.
  void OnLog(Logger::LogLevel, char*, size_t) override { ++lines; }
  std::atomic<int> lines{0};
};

class PeerConnectionWrapperTest : public ::testing::Test {
 protected:
  // The handler and level are set before anything logs, and the thread is started before the
  // factory is built on it.
  PeerConnectionWrapperTest() : signaling_(rtc::Thread::Create()) {
    Logger::SetHandler(&handler_);
    Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
    signaling_->Start();
    factory_ = FakePeerConnectionFactory::Create(signaling_.get());
    options_.factory = factory_.get();
    PeerConnection::SetBlockingWaitTimeout(std::chrono::seconds(10));
  }
  // The wait timeout is set through a static call, so it is set back to 30 s for later tests.
  ~PeerConnectionWrapperTest() override {
    PeerConnection::SetBlockingWaitTimeout(std::chrono::seconds(30));
    signaling_->Stop();
    Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
    Logger::SetHandler(nullptr);
  }

  // A wrapper over a new fake connection, and that connection.
  std::unique_ptr<PeerConnection> Make(FakePeerConnection** fake) {
    // The fake connection is read right after construction, so this relies on the wrapper creating
    // its connection in its constructor.
    auto wrapper = std::make_unique<PeerConnection>(&listener_, &options_);
    *fake = factory_->last_connection().get();
    return wrapper;
  }

  CountingHandler handler_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  PeerConnection::Options options_;
  PeerConnection::PrivateListener listener_;
};

TEST_F(PeerConnectionWrapperTest, SharedFactoryStartsNoThreadsAndGetsUnifiedPlanCopyOfTheConfig) {
  const int factories_before = vrtc::test::LastFactoryCreation().count;
  const size_t signaling_before = CountThreadsNamed("signaling_thread");
  // Non-default values, to show they reach the copy the connection is given.
  options_.config.adapter_callback_mode = 4;
  options_.config.bundle_policy = vrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  ASSERT_NE(fake, nullptr);
  // With a factory in the options the wrapper builds no factory and starts no signaling thread.
  EXPECT_EQ(vrtc::test::LastFactoryCreation().count, factories_before);
  EXPECT_EQ(CountThreadsNamed("signaling_thread"), signaling_before);
  auto config = factory_->last_configuration();
  EXPECT_EQ(config.sdp_semantics, vrtc::PeerConnectionInterface::SdpSemantics::kUnifiedPlan);
  EXPECT_EQ(config.adapter_callback_mode, 4);
  EXPECT_EQ(config.bundle_policy, vrtc::PeerConnectionInterface::kBundlePolicyMaxBundle);
  // The connection received Unified Plan while the caller's record still holds Plan B, so the
  // wrapper changed a copy.
  EXPECT_EQ(options_.config.sdp_semantics, vrtc::PeerConnectionInterface::SdpSemantics::kPlanB)
      << "the caller's record is left alone";
}

TEST_F(PeerConnectionWrapperTest, WithoutOptionsItRunsAndJoinsItsOwnNamedThreads) {
  // As the OS shows them: at most 15 bytes.
  const char* const kNames[] = {"network_thread", "signaling_threa", "worker_thread"};
  std::vector<size_t> before;
  for (const char* name : kNames) before.push_back(CountThreadsNamed(name));
  const int factories_before = vrtc::test::LastFactoryCreation().count;
  {
    PeerConnection wrapper(&listener_, nullptr);
    // A thread takes its OS name once it runs.
    for (size_t i = 0; i < 3; ++i) {
      // Each name is polled for up to 10000 ms to appear once more than before.
      EXPECT_TRUE(::test::WaitUntil([&] { return CountThreadsNamed(kNames[i]) == before[i] + 1; }, 10000))
          << kNames[i];
    }
    // Without options the wrapper creates exactly one factory itself, with its three threads named
    // as listed.
    auto creation = vrtc::test::LastFactoryCreation();
    EXPECT_EQ(creation.count, factories_before + 1);
    ASSERT_NE(creation.signaling, nullptr);
    EXPECT_EQ(creation.signaling->name(), "signaling_thread");
    EXPECT_EQ(creation.network->name(), "network_thread");
    EXPECT_EQ(creation.worker->name(), "worker_thread");
    // Its connection answers on the wrapper's own signaling thread.
    EXPECT_FALSE(wrapper.CreateOffer({}).empty());
  }
  // The destructor joined them: they are gone at once.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(CountThreadsNamed(kNames[i]), before[i]) << kNames[i];
}

TEST_F(PeerConnectionWrapperTest, OfferAnswerBetweenTwoWrappersRunsOnTheSignalingThread) {
  FakePeerConnection* fake_a = nullptr;
  FakePeerConnection* fake_b = nullptr;
  auto a = Make(&fake_a);
  auto b = Make(&fake_b);
  vrtc::RtpTransceiverInit init;
  ASSERT_TRUE(a->AddTransceiver(vrtc::test::FakeMediaStreamTrack::Create("audio", "mic"), init));
  ASSERT_TRUE(a->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO));

  std::string offer = a->CreateOffer({});
  EXPECT_NE(offer.find("m=audio"), std::string::npos);
  a->SetLocalDescription(SdpType::OFFER, offer);
  EXPECT_EQ(a->GetLocalDescription(), offer);
  // b is given false and a is given true as the third argument; sync_enabled_of_remote on each
  // fake reflects that value.
  b->SetRemoteDescription(SdpType::OFFER, offer, false);
  std::string answer = b->CreateAnswer({});
  b->SetLocalDescription(SdpType::ANSWER, answer);
  a->SetRemoteDescription(SdpType::ANSWER, answer, true);

  EXPECT_EQ(fake_a->signaling_state(), vrtc::PeerConnectionInterface::kStable);
  EXPECT_EQ(fake_b->signaling_state(), vrtc::PeerConnectionInterface::kStable);
  EXPECT_TRUE(fake_a->sync_enabled_of_remote());
  EXPECT_FALSE(fake_b->sync_enabled_of_remote());
  // b added nothing itself, so both of its transceivers come from the two sections of a's offer.
  EXPECT_EQ(b->GetTransceivers().size(), 2u) << "recvonly transceivers for the offer's sections";
}

TEST_F(PeerConnectionWrapperTest, MalformedSdpRaisesWithoutCallingThePeerConnection) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // Two malformed texts: one with no SDP lines at all, one with a version line followed by a
  // broken line.
  const Case cases[] = {
      {"local", [&] { wrapper->SetLocalDescription(SdpType::OFFER, "this is not sdp"); }},
      {"remote", [&] { wrapper->SetRemoteDescription(SdpType::ANSWER, "v=0\r\nbroken line\r\n", true); }},
  };
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error raised";
    } catch (const SfuClientError& error) {
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
  // Parsing fails inside the wrapper, so neither Set call reaches the fake connection.
  EXPECT_EQ(fake->CallCount("SetLocalDescription"), 0u);
  EXPECT_EQ(fake->CallCount("SetRemoteDescription"), 0u);
  // One warning is logged per case, two in all.
  EXPECT_EQ(log.Count("vrtc::CreateSessionDescription failed ["), 2u);
}

TEST_F(PeerConnectionWrapperTest, PeerConnectionFailuresSurfaceWithItsMessage) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  // A valid offer is taken before any failure is armed, for the Set cases to use.
  const std::string valid = wrapper->CreateOffer({});
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* warning;
  };
  const Case cases[] = {
      {"CreateOffer", [&] { wrapper->CreateOffer({}); }, "webtc::CreateSessionDescriptionObserver failure [INTERNAL_ERROR:"},
      {"CreateAnswer", [&] { wrapper->CreateAnswer({}); }, "webtc::CreateSessionDescriptionObserver failure [INTERNAL_ERROR:"},
      {"SetLocalDescription", [&] { wrapper->SetLocalDescription(SdpType::OFFER, valid); },
       "webtc::SetSessionDescriptionObserver failure [INTERNAL_ERROR:"},
      {"SetRemoteDescription", [&] { wrapper->SetRemoteDescription(SdpType::OFFER, valid, true); },
       "webtc::SetSessionDescriptionObserver failure [INTERNAL_ERROR:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    // For example "CreateOffer went wrong" must come back unchanged as the error text, and the
    // warning must end with that text followed by "]".
    const std::string message = std::string(c.operation) + " went wrong";
    // FailNext makes only the next call of that operation fail, so each case arms its own failure.
    fake->FailNext(c.operation, message);
    try {
      c.call();
      ADD_FAILURE() << "no error raised";
    } catch (const SfuClientError& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_TRUE(log.Contains(std::string(c.warning) + message + "]"));
  }
  // A refusal by the connection's own checks comes through the same way.
  wrapper->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
  std::string with_media = wrapper->CreateOffer({});
  // Without ICE credentials the media section cannot be applied.
  std::string stripped = with_media;
  // Each pass removes one ufrag line through its CRLF and searches again from the start, until no
  // a=ice-ufrag: line is left.
  for (size_t at = stripped.find("a=ice-ufrag:"); at != std::string::npos;
       at = stripped.find("a=ice-ufrag:")) {
    stripped.erase(at, stripped.find("\r\n", at) + 2 - at);
  }
  EXPECT_THROW(wrapper->SetRemoteDescription(SdpType::OFFER, stripped, true), SfuClientError);
}

TEST_F(PeerConnectionWrapperTest, BlockingCallsGiveUpAfterTheConfiguredWait) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  const std::string valid = wrapper->CreateOffer({});
  fake->set_unresponsive(true);
  // With the fake never answering, each of the six calls must throw an error naming this 50 ms
  // wait.
  PeerConnection::SetBlockingWaitTimeout(std::chrono::milliseconds(50));
  const std::vector<std::function<void()>> calls = {
      [&] { wrapper->CreateOffer({}); },
      [&] { wrapper->CreateAnswer({}); },
      [&] { wrapper->SetLocalDescription(SdpType::OFFER, valid); },
      [&] { wrapper->SetRemoteDescription(SdpType::OFFER, valid, true); },
      [&] { wrapper->GetStats(); },
      [&] { wrapper->GetStatsEx(); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      ADD_FAILURE() << "returned without an answer";
    } catch (const SfuClientError& error) {
      EXPECT_NE(std::string(error.what()).find("no answer from the peer connection within 50 ms"), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(PeerConnectionWrapperTest, BlockingCallOnTheSignalingThreadRaisesInsteadOfHanging) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  // Invoke runs the lambda on the fixture's signaling thread and blocks until it returns; the
  // wrapper must throw there instead of waiting for a thread that is busy running the caller.
  std::string error = signaling_->Invoke<std::string>(RTC_FROM_HERE, [&] {
    try {
      wrapper->CreateOffer({});
      return std::string("returned");
    } catch (const SfuClientError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_NE(error.find("called on the signaling thread"), std::string::npos) << error;
  // The check happens before anything is asked of the connection.
  EXPECT_EQ(fake->CallCount("CreateOffer"), 0u);
}

// A statistics object whose JSON text does not parse.
class BrokenMember : public vrtc::RTCStatsMemberInterface {
 public:
  // Both text forms of the member give "{,", which does not parse as JSON.
  BrokenMember() : RTCStatsMemberInterface("broken", true) {}
  Type TypeCode() const override { return kDouble; }
  bool IsSequence() const override { return false; }
  bool IsString() const override { return false; }
  bool Equals(const RTCStatsMemberInterface&) const override { return false; }
  std::string ValueAsText() const override { return "{,"; }
  std::string ValueAsJson() const override { return "{,"; }
};

class BrokenStats : public vrtc::RTCStats {
 public:
  BrokenStats() : RTCStats("B1", 0) {}
  std::unique_ptr<RTCStats> Copy() const override { return std::make_unique<BrokenStats>(); }
  const char* Type() const override { return "broken"; }
  // The record's only member is the broken one.
  std::vector<const vrtc::RTCStatsMemberInterface*> Members(size_t) const override { return {&member_}; }

 private:
  BrokenMember member_;
};

TEST_F(PeerConnectionWrapperTest, StatisticsAsJsonEmptyValidAndUnparseable) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  // With no stats set, the report is empty and the result is an empty JSON array.
  EXPECT_EQ(wrapper->GetStats().dump(), "[]") << "an empty report is an empty array";

  auto report = vrtc::RTCStatsReport::Create(1000);
  auto transport = std::make_unique<vrtc::RTCTransportStats>("T01", 1000);
  transport->bytesSent = 1234;
  report->Add(std::move(transport));
  fake->set_stats_report(report);
  nlohmann::json stats = wrapper->GetStats();
  // A report with one transport record gives one JSON object with its id and bytesSent.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["id"], "T01");
  EXPECT_EQ(stats[0]["bytesSent"], 1234);
  // With a null sender the result is still the one record.
  EXPECT_EQ(wrapper->GetStats(rtc::scoped_refptr<vrtc::RtpSenderInterface>()).size(), 1u);
  // GetStatsEx returns the report itself, so records are found by id.
  EXPECT_EQ(wrapper->GetStatsEx()->Get("T01")->id(), "T01");

  auto broken = vrtc::RTCStatsReport::Create(1000);
  broken->Add(std::make_unique<BrokenStats>());
  fake->set_stats_report(broken);
  std::atomic<int> events{0};
  std::vector<std::string> last_fields;
  ::SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    if (type == "rtcError" && code == 0) {
      last_fields = fields;
      ++events;
    }
  });
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // This is the only test that feeds unparseable statistics, so the
  // process-wide count starts at zero here.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(wrapper->GetStats().dump(), "[]");
  ::SetRtcEventHook(nullptr);
  EXPECT_EQ(events.load(), 5);
  EXPECT_EQ(log.Count("OnStatsDelivered err:"), 7u);
  // The last event carries four fields, and its third has no comma.
  ASSERT_EQ(last_fields.size(), 4u);
  EXPECT_EQ(last_fields[0], "3100100");
  EXPECT_EQ(last_fields[1], "OnStatsDelivered err");
  EXPECT_EQ(last_fields[2].find(','), std::string::npos);
  EXPECT_EQ(last_fields[3], "1004");
}

TEST_F(PeerConnectionWrapperTest, ForwardedOperations) {
  FakePeerConnection* fake = nullptr;
  auto wrapper = Make(&fake);
  vrtc::RtpTransceiverInit with_ids;
  with_ids.stream_ids = {"camera"};
  ASSERT_TRUE(wrapper->AddTransceiver(vrtc::test::FakeMediaStreamTrack::Create("video", "cam"), with_ids));
  ASSERT_TRUE(wrapper->AddTransceiver(vrtc::test::FakeMediaStreamTrack::Create("audio", "mic"), {}));
  auto inits = fake->transceiver_inits();
  ASSERT_EQ(inits.size(), 2u);
  // The wrapper appends stream "0" to the ids it is given, and uses "0" alone when none are given.
  EXPECT_EQ(inits[0].stream_ids, (std::vector<std::string>{"camera", "0"}));
  EXPECT_EQ(inits[1].stream_ids, (std::vector<std::string>{"0"}));
  // A data media type and a null track each give a null result rather than throwing.
  EXPECT_FALSE(wrapper->AddTransceiver(rtcmedia::MEDIA_TYPE_DATA)) << "an error gives null";
  EXPECT_FALSE(wrapper->AddTransceiver(nullptr, {}));

  auto transceivers = wrapper->GetTransceivers();
  ASSERT_EQ(transceivers.size(), 2u);
  EXPECT_TRUE(wrapper->RemoveTrack(transceivers[0]->sender().get()));

  // Both calls pass through to the fake connection.
  wrapper->SetDefalutSctpTypeAsQzSctp();
  EXPECT_TRUE(fake->sctp_variant());
  wrapper->NotifyRoomUserChange(42);
  EXPECT_EQ(fake->room_user_count(), 42u);

  vrtc::DataChannelInit signal;
  // A negotiated channel with an id is created; the next one, negotiated with no id, must throw
  // this exact message.
  signal.negotiated = true;
  signal.id = 0;
  signal.protocol = "text";
  EXPECT_TRUE(wrapper->CreateDataChannel("VEXO_SIGNAL", &signal));
  vrtc::DataChannelInit no_id;
  no_id.negotiated = true;
  try {
    wrapper->CreateDataChannel("bad", &no_id);
    ADD_FAILURE() << "no error raised";
  } catch (const SfuClientError& error) {
    EXPECT_STREQ(error.what(), "Failed creating data channel");
  }

  wrapper->Close();
  // Close reaches the connection exactly once.
  EXPECT_EQ(fake->CallCount("Close"), 1u);
}

TEST(PeerConnectionStateNamesTest, NamesAndConnectedStates) {
  struct Case {
    int32_t state;
    const char* name;
    bool connected;
  };
  // States 0 to 6 have names, and only 2 and 3 count as connected; -1 and 7 lie outside the range
  // and give an empty name.
  const Case cases[] = {{-1, "", false},          {0, "new", false},          {1, "checking", false},
                        {2, "connected", true},   {3, "completed", true},     {4, "failed", false},
                        {5, "disconnected", false}, {6, "closed", false},     {7, "", false}};
  auto signaling = rtc::Thread::Create();
  signaling->Start();
  auto factory = FakePeerConnectionFactory::Create(signaling.get());
  PeerConnection::Options options;
  options.factory = factory.get();
  PeerConnection::PrivateListener listener;
  PeerConnection wrapper(&listener, &options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(PeerConnection::GetIceConnectionStateName(c.state), c.name);
    // Out-of-range values are checked for their name only and are never set on the connection.
    if (c.state < 0 || c.state > 6) continue;
    factory->last_connection()->SetIceConnectionState(
        static_cast<vrtc::PeerConnectionInterface::IceConnectionState>(c.state));
    EXPECT_EQ(wrapper.IsConnected(), c.connected);
  }
  // The name tables are indexed by SDP type, signaling state and gathering state.
  EXPECT_EQ(PeerConnection::SdpTypeNames.at(SdpType::PRANSWER), "pranswer");
  EXPECT_EQ(PeerConnection::SignalingStateNames.at(3), "have-remote-offer");
  EXPECT_EQ(PeerConnection::IceGatheringStateNames.at(1), "gathering");
  signaling->Stop();
}

}  // namespace
}  // namespace sfuclient
