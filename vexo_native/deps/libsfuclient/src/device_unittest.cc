// The device over the in-process peer connection: what Load installs
// process-wide, CanProduce and the five transport creators.
#include "vexo_native/deps/libsfuclient/include/device.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sdp_engine/parser.h"
#include "system_wrappers/include/field_trial.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/deps/libsfuclient/src/test/client_test_support.h"

namespace sfuclient {
namespace {

using client_test::RouterCaps;
using client_test::ScriptedRoomClient;
using json = nlohmann::json;
using vrtc::test::FakePeerConnectionFactory;

// Runs a signaling thread with a fake peer connection factory, and every test's options point at
// that factory.
class SfuDeviceTest : public ::testing::Test {
 protected:
  SfuDeviceTest() : signaling_(rtc::Thread::Create()) {
    signaling_->Start();
    factory_ = FakePeerConnectionFactory::Create(signaling_.get());
    options_.factory = factory_.get();
  }
  // Puts back the process-wide state that Load changes (parser mode, field trials, audio FEC off
  // and RTX on) before stopping the thread, so no test sees another's leftovers.
  ~SfuDeviceTest() override {
    sdpengine::setUseRegexSdpParser(true);
    vrtc::ReplaceFieldTrials("");
    Device::SetAudioFecRtxSwitches(false, true);
    signaling_->Stop();
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  PeerConnection::Options options_;
};

// The three trials every Load appends, joined in their fixed order.
constexpr char kAlways[] =
    "VRTC-GenericPictureId/Enabled/VRTC-GenericDescriptor/Enabled/VRTC-GenericDescriptorAdvertised/Enabled/";

TEST_F(SfuDeviceTest, LoadInstallsFieldTrialsForTheFecWord) {
  struct Case {
    uint16_t fec;
    std::string trials;
    std::vector<std::string> logs;
  };
  // FEC word 0 yields only the always trials, 2 adds RS, and 7 adds FlexFEC, RS and RQ in that
  // order, each with its log line.
  const std::vector<Case> cases = {
      {0, kAlways, {}},
      {2, std::string(kAlways) + "VRTC-RSFec/Enabled/", {"[FEC] Use RSFEC "}},
      {7,
       std::string(kAlways) +
           "VRTC-FlexFEC-03/Enabled/VRTC-FlexFEC-03-Advertised/Enabled/VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/",
       {"[FEC] Use FlexFEC ", "[FEC] Use RSFEC ", "[FEC] Use rqfec "}},
  };
  for (const Case& c : cases) {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    // A fresh Device per case, because each Device appends to its own trial text.
    Device device;
    options_.fecSwitch = c.fec;
    device.Load(RouterCaps(true, true), options_, true);
    EXPECT_TRUE(device.IsLoaded());
    EXPECT_EQ(device.GetFieldTrials(), c.trials) << c.fec;
    EXPECT_EQ(device.GetLocalFecBits(), c.fec);
    // Present for every FEC word, because it is one of the always trials.
    EXPECT_EQ(vrtc::FindFieldTrial("VRTC-GenericDescriptorAdvertised"), "Enabled");
    EXPECT_EQ(vrtc::IsFieldTrialEnabled("VRTC-RSFec"), (c.fec & 2) != 0);
    EXPECT_EQ(vrtc::IsFieldTrialEnabled("VRTC-FlexFEC-03-Advertised"), (c.fec & 1) != 0);
    for (const std::string& line : c.logs) EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_TRUE(log.Contains("[Debug SDP] got router RTP capabilities: {"));
    EXPECT_TRUE(log.Contains("[Debug SDP] got extended RTP capabilities:"));
  }
}

// The refusal is logged, yet Load runs again: the trial text holds the always trials plus RQ
// twice, and the Device stays loaded.
TEST_F(SfuDeviceTest, SecondLoadLogsAndAppendsTheTextsAgain) {
  Device device;
  options_.fecSwitch = 4;
  device.Load(RouterCaps(true, true), options_, true);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  device.Load(RouterCaps(true, true), options_, true);
  EXPECT_TRUE(log.Contains("[ERROR] Device::Load() | throwing SfuClientInvalidStateError: already loaded"));
  const std::string once = std::string(kAlways) + "VRTC-RQFec/Enabled/";
  EXPECT_EQ(device.GetFieldTrials(), once + once);
  EXPECT_TRUE(device.IsLoaded());
  EXPECT_TRUE(vrtc::IsFieldTrialEnabled("VRTC-RQFec"));
}

TEST_F(SfuDeviceTest, LoadSwitchesAudioFecAndRtxOffWhenTheRouterLacksThem) {
  struct Case {
    bool rtx, fec;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // Both switches are turned on before each load, so only Load's turning off shows in the
    // checks.
    Device::SetAudioFecRtxSwitches(true, true);
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    Device device;
    device.Load(RouterCaps(c.rtx, c.fec), options_, true);
    EXPECT_EQ(vrtc::IsAudioFecFieldTrialEnabled(), c.fec);
    EXPECT_EQ(vrtc::IsAudioRtxFieldTrialEnabled(), c.rtx);
    EXPECT_EQ(log.Contains("[AudioFEC] Remote Not Support AudioFEC DisAble It "), !c.fec);
    EXPECT_EQ(log.Contains("[AudioRTX] Remote Not Support AudioRTX DisAble It "), !c.rtx);
    EXPECT_EQ(device.RemoteSupportsAudioFec(), c.fec);
    EXPECT_EQ(device.RemoteSupportsAudioRtx(), c.rtx);
  }
  // Load never switches one back on.
  Device::SetAudioFecRtxSwitches(false, false);
  Device device;
  device.Load(RouterCaps(true, true), options_, true);
  EXPECT_FALSE(vrtc::IsAudioFecFieldTrialEnabled());
  EXPECT_FALSE(vrtc::IsAudioRtxFieldTrialEnabled());
}

TEST_F(SfuDeviceTest, LoadSetsTheSdpParserMode) {
  // The order false, true, false shows that each Load overwrites the global mode.
  for (bool regex : {false, true, false}) {
    Device device;
    device.Load(RouterCaps(true, true), options_, regex);
    EXPECT_EQ(sdpengine::useRegexSdpParser(), regex);
  }
}

TEST_F(SfuDeviceTest, CapabilitiesAndCanProduce) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  Device device;
  EXPECT_TRUE(device.GetRtpCapabilities().is_null());
  EXPECT_TRUE(device.GetSctpCapabilities().is_null());
  EXPECT_FALSE(device.CanProduce("audio"));
  // Three refusals so far: the two capability getters and CanProduce.
  EXPECT_EQ(log.Count("throwing SfuClientInvalidStateError: not loaded"), 3u);
  EXPECT_TRUE(log.Contains("[ERROR] Device::CanProduce() | throwing SfuClientInvalidStateError: not loaded"));

  // A router without video codecs: audio only.
  json audioOnly = RouterCaps(true, true);
  // Keeps only the first codec, which is Opus audio, so no video codec is left and video cannot be
  // produced.
  audioOnly["codecs"] = json::array({audioOnly["codecs"][0]});
  device.Load(audioOnly, options_, true);
  EXPECT_TRUE(device.CanProduce("audio"));
  EXPECT_FALSE(device.CanProduce("video"));
  EXPECT_FALSE(device.CanProduce("data"));
  EXPECT_TRUE(log.Contains("[ERROR] Device::CanProduce() | throwing SfuClientTypeError: invalid kind"));
  // These SCTP numbers come from the native side, not from the router.
  EXPECT_EQ(device.GetSctpCapabilities(), json::parse(R"({"numStreams":{"OS":1024,"MIS":1024}})"));
  const json& recv = device.GetRtpCapabilities();
  ASSERT_TRUE(recv["codecs"].is_array());
  EXPECT_EQ(recv["codecs"][0]["mimeType"], "audio/opus");
  EXPECT_EQ(recv["codecs"][0]["preferredPayloadType"], 100);
}

// On an unloaded Device the four creators return null with a named refusal, while the stream
// creator still builds a transport.
TEST_F(SfuDeviceTest, FiveCreatorsRefuseOnAnUnloadedDeviceOrBadAppData) {
  ScriptedRoomClient client;
  Device device;
  {
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    using client_test::Candidates;
    using client_test::Dtls;
    using client_test::Ice;
    using client_test::Sctp;
    EXPECT_EQ(device.CreateSendTransport(&client, "t", Ice(), Candidates(), Dtls(), json(), Sctp(), &options_,
                                         json::object()),
              nullptr);
    EXPECT_EQ(device.CreateRecvTransport(&client, "t", Ice(), Candidates(), Dtls(), json(), Sctp(), &options_,
                                         json::object()),
              nullptr);
    EXPECT_EQ(device.CreateSendTransportV2(&client, &options_, json::object()), nullptr);
    EXPECT_EQ(device.CreateRecvTransportV2(&client, &options_, json::object()), nullptr);
    for (const char* op : {"CreateSendTransport", "CreateRecvTransport", "CreateSendTransportV2",
                           "CreateRecvTransportV2"})
      EXPECT_TRUE(log.Contains(std::string("[ERROR] Device::") + op +
                               "() | throwing SfuClientInvalidStateError: not loaded"))
          << op;
    // The stream transport only warns.
    std::shared_ptr<StreamTransport> stream = device.CreateStreamTransport("recv-1", &client, &options_, json());
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(log.Contains("Warning!!! not loaded"));
  }
  device.Load(RouterCaps(true, true), options_, true);
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // After Load, an array and a string are both refused as appData.
  EXPECT_EQ(device.CreateSendTransportV2(&client, &options_, json::array()), nullptr);
  EXPECT_EQ(device.CreateRecvTransportV2(&client, &options_, "text"), nullptr);
  EXPECT_TRUE(log.Contains(
      "[ERROR] Device::CreateSendTransportV2() | throwing SfuClientTypeError: appData must be a JSON object"));
  EXPECT_NE(device.CreateStreamTransport("recv-1", &client, &options_, json::array()), nullptr);
  EXPECT_TRUE(log.Contains("Warning!!! appData must be a JSON object"));
}

TEST_F(SfuDeviceTest, FiveCreatorsOnALoadedDevice) {
  using client_test::Candidates;
  using client_test::Dtls;
  using client_test::Ice;
  using client_test::Sctp;
  ScriptedRoomClient client;
  Device device;
  device.Load(RouterCaps(true, true), options_, true);

  // The unique_ptr takes the ownership that the raw pointer hands over.
  std::unique_ptr<SendTransport> send(device.CreateSendTransport(&client, "send-1", Ice(), Candidates(), Dtls(),
                                                                 json(), Sctp(), &options_, {{"k", 1}}));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->GetId(), "send-1");
  EXPECT_EQ(send->GetAppData(), json({{"k", 1}}));
  std::unique_ptr<RecvTransport> recv(device.CreateRecvTransport(&client, "recv-1", Ice(), Candidates(), Dtls(),
                                                                 json(), Sctp(), &options_, json::object()));
  ASSERT_NE(recv, nullptr);
  EXPECT_EQ(recv->GetId(), "recv-1");
  // With server records given, the receive transport has no local DTLS parameters right after
  // creation.
  EXPECT_TRUE(recv->GetLocalDtlsParameters().is_null());

  std::unique_ptr<SendTransport> sendV2(device.CreateSendTransportV2(&client, &options_, json::object()));
  ASSERT_NE(sendV2, nullptr);
  EXPECT_EQ(sendV2->GetId(), "");
  std::unique_ptr<RecvTransport> recvV2(device.CreateRecvTransportV2(&client, &options_, json::object()));
  ASSERT_NE(recvV2, nullptr);
  EXPECT_EQ(recvV2->GetId(), "");
  // Its own DTLS parameters at once, as the client side, without OnConnect.
  EXPECT_EQ(recvV2->GetLocalDtlsParameters().value("role", ""), "client");
  EXPECT_FALSE(recvV2->GetLocalDtlsParameters()["fingerprints"].empty());
  EXPECT_TRUE(client.connects.empty());

  // The factory sees mode 4 while the caller's options keep 3, so the stream transport changes
  // only its own copy of the configuration.
  options_.config.adapter_callback_mode = 3;
  std::shared_ptr<StreamTransport> stream = device.CreateStreamTransport("recv-1", &client, &options_, json::object());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetTransportId(), "recv-1");
  EXPECT_EQ(stream->GetId(), "");
  EXPECT_EQ(factory_->last_configuration().adapter_callback_mode, 4);
  EXPECT_EQ(options_.config.adapter_callback_mode, 3);  // the caller's options stay
  EXPECT_EQ(stream->GetLocalDtlsParameters().value("role", ""), "client");
  // Not connected yet, since no connection step has run.
  EXPECT_FALSE(stream->IsConnected());
}

TEST(SfuVersionTest, VersionAndInitialize) {
  EXPECT_EQ(Version(), "3.0.8");
  // Repeated initialization must not fail.
  Initialize();  // must not fail when called again
  Initialize();
}

}  // namespace
}  // namespace sfuclient
