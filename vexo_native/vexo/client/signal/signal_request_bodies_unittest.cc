/*
 * Pins the exact serialised text of each request body builder, the log lines two builders emit,
 * and how BuildJoinRoomBody combines its two switches. ExactTexts compares whole strings, so
 * member order, escaping and the presence of optional members are all checked at once. Each call
 * to the join-room fixture's Configure rebuilds a testing VexoGlobalConfig and SDKConfigManager,
 * so every case reads only its own switches. Build fixes the device, capabilities and version and
 * leaves the arguments under test to the caller.
 */
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

TEST(SignalRequestBodiesTest, ExactTexts) {
  const json dtls = {{"role", "auto"}};
  const json srtp = {{"cryptoSuite", "AES_CM_128_HMAC_SHA1_80"}};
  // Each built text is computed when the array is initialised, before any comparison. The cases
  // cover both DTLS/SRTP choices, null and empty values, highPriority clamping at both ends and
  // low-bit flags. They also cover raw non-ASCII UTF-8 and invalid UTF-8 replaced by the bytes of
  // U+FFFD.
  struct Case {
    std::string built;
    const char* expected;
  } cases[] = {
      {getConnectTransport("t1", dtls, srtp), R"({"dtlsParameters":{"role":"auto"},"transportId":"t1"})"},
      {getConnectTransport("t1", json::object(), srtp),
       R"({"srtpParameters":{"cryptoSuite":"AES_CM_128_HMAC_SHA1_80"},"transportId":"t1"})"},
      {getConnectTransport("t1", nullptr, json::array()), R"({"transportId":"t1"})"},
      {getCreateVrtcTransport(true, {{"numStreams", 1}}, true, dtls),
       R"({"consuming":false,"dtlsParameters":{"role":"auto"},"forceTcp":true,"producing":true})"},
      {getCreateVrtcTransport(false, {{"numStreams", 1}}, false, json::object()),
       R"({"consuming":true,"dtlsParameters":{},"forceTcp":false,"producing":false,"sctpCapabilities":{"numStreams":1}})"},
      {getCreateVrtcTransport(false, nullptr, false, json::array()),
       R"({"consuming":true,"forceTcp":false,"producing":false,"sctpCapabilities":null})"},
      {BuildProduceBody("t", "video", 2, "720p", "cam", {{"mid", "1"}}, 0, "", nullptr),
       R"({"appData":null,"deviceType":2,"kind":"video","resolution":"720p","rtpParameters":{"mid":"1"},"streamName":"cam","transportId":"t"})"},
      {BuildProduceBody("t", "audio", -1, "", "mic", json::object(), -5, "screen", {{"k", 1}}),
       R"({"appData":{"k":1},"customStreamType":"screen","deviceType":-1,"highPriority":1,"kind":"audio","resolution":"","rtpParameters":{},"streamName":"mic","transportId":"t"})"},
      {BuildProduceBody("t", "v", 0, "", "", nullptr, 250, "", nullptr),
       R"({"appData":null,"deviceType":0,"highPriority":100,"kind":"v","resolution":"","rtpParameters":null,"streamName":"","transportId":"t"})"},
      {BuildProduceBody("t", "v", 0, "", "", nullptr, 37, "", nullptr),
       R"({"appData":null,"deviceType":0,"highPriority":37,"kind":"v","resolution":"","rtpParameters":null,"streamName":"","transportId":"t"})"},
      {BuildProduceDataBody("t", "chat", "text", {{"streamId", 3}}, nullptr),
       R"({"appData":null,"label":"chat","protocol":"text","sctpStreamParameters":{"streamId":3},"transportId":"t"})"},
      {BuildRoomPeerBody(123, -7), R"({"peerId":"-7","roomId":"123"})"},
      {BuildProducerIdBody("p1"), R"({"producerId":"p1"})"},
      {BuildConsumerIdBody("c1"), R"({"consumerId":"c1"})"},
      {BuildRoomOptionsBody(9, 1, 2, 3), R"({"audioFec":"1","audioRtx":"0","audioTcc":"1","roomId":"9"})"},
      {BuildCustomSignalToRoomBody("wave", "hi\xC3\xA9"), "{\"appData\":{\"data\":\"hi\xC3\xA9\"},\"eventName\":\"wave\"}"},
      {BuildCustomSignalToPeerBody(-3, "wave", "x"),
       R"({"appData":{"data":"x"},"eventName":"wave","targetPeerId":"-3"})"},
      {BuildSubscribeStreamBody("p", "s", "audio"), R"({"kind":"audio","peerId":"p","streamId":"s"})"},
      {BuildStreamErrorBody("server close producer", "s1", "p2"),
       R"({"errorMsg":"server close producer","fromPeer":"p2","streams":["s1"]})"},
      {BuildStreamErrorBody("server close producer by ssrc", "s1"),
       R"({"errorMsg":"server close producer by ssrc","streams":["s1"]})"},
      {BuildStreamErrorBody("e", "s1", ""), R"({"errorMsg":"e","streams":["s1"]})"},
      {BuildStreamInfosBody("audio", "room.peer7.cam", "main"),
       R"({"streamInfos":[{"kind":"video","peerId":"peer7","streamId":"room.peer7.cam","streamName":"main"}]})"},
      {BuildStreamInfosBody("nodot", "main"),
       R"({"streamInfos":[{"kind":"video","peerId":"","streamId":"nodot","streamName":"main"}]})"},
      // Invalid UTF-8 is replaced, not thrown.
      {BuildProducerIdBody("a\xFF"), "{\"producerId\":\"a\xEF\xBF\xBD\"}"},
  };
  // The sizeof division counts the cases, so adding an entry needs no other change; the index in
  // the message identifies the failing case.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].built, cases[i].expected) << "case " << i;
  }
}

TEST(SignalRequestBodiesTest, ConnectTransportWithoutParametersLogs) {
  // Captures info-level logs from here on; the second capture starts fresh so that its check
  // cannot match text from the first call.
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(getConnectTransport("t", nullptr, nullptr), R"({"transportId":"t"})");
  EXPECT_TRUE(log.Contains("getConnectTransport Error dtlsParameters and srtpParameters is empty"));
  test::ScopedLogCapture log2(rtc::LS_INFO);
  getCreateVrtcTransport(true, nullptr, true, nullptr);
  // With producing true and a null dtlsParameters, neither sctpCapabilities nor dtlsParameters
  // appear in the logged body.
  EXPECT_TRUE(log2.Contains(R"(getCreateVrtcTransport: {"consuming":false,"forceTcp":true,"producing":true})"));
}

class SignalJoinRoomBodyTest : public ::testing::Test {
 protected:
  // Each call replaces both config objects, so a loop can reconfigure between cases.
  void Configure(bool qzsctp_support, const std::map<std::string, std::string>& sdk) {
    SetConfigValueHook(nullptr);
    global_ = VexoGlobalConfig::CreateForTesting();
    global_->EnableQzsctp = qzsctp_support;
    config_ = config_manager::SDKConfigManager::CreateForTesting();
    json defaults = json::object();
    for (const auto& kv : sdk) defaults[kv.first] = kv.second;
    // The settings are installed under "default" and then loaded, so getConfigString in the
    // builder returns them.
    config_->installConfigDocument({{"default", defaults}});
    config_->loadConfig();
  }
  std::string Build(std::string& record, std::string& live, json& sctp, const json& app, const json& dtls,
                    const json& srtp) {
    // Only record, live, sctp, app, dtls and srtp vary between tests; the control version is
    // always 3.
    return BuildJoinRoomBody(*global_, *config_, {{"os", "linux"}}, 3, record, live, {{"codecs", json::array()}},
                             sctp, app, {{"simulcast", 1}}, dtls, srtp);
  }
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<config_manager::SDKConfigManager> config_;
};

TEST_F(SignalJoinRoomBodyTest, FullBodyWithSendOnRecvOff) {
  Configure(true, {{"enable_send_transport_qzsctp", "true"}, {"enable_recv_transport_qzsctp", "false"}});
  // " my rec.mp4 " loses all three spaces; "   " becomes empty, so liveStreamName is omitted while
  // the caller's string is still cleared.
  std::string record = " my rec.mp4 ";
  std::string live = "   ";
  json sctp = {{"numStreams", 16}};
  // Both DTLS and SRTP are given, so createRecvTransportInfo must hold only dtlsParameters.
  std::string body = Build(record, live, sctp, json::object(), {{"role", "auto"}}, {{"key", "k"}});
  EXPECT_EQ(body,
            R"({"appData":{},"controlVersion":3,"createRecvTransportInfo":{"dtlsParameters":{"role":"auto"},)"
            R"("sctpCapabilities":{"numStreams":16,"qzSctp":0}},"createSendTransport":1,"device":{"os":"linux"},)"
            R"("recordFileName":"myrec.mp4","rtpCapabilities":{"codecs":[]},)"
            R"("sctpCapabilities":{"numStreams":16,"qzSctp":1},"sdkCapabilities":{"simulcast":1}})");
  EXPECT_EQ(record, "myrec.mp4");
  EXPECT_EQ(live, "");
  EXPECT_EQ(sctp["qzSctp"], 0) << "the caller keeps the receive switch";
}

TEST_F(SignalJoinRoomBodyTest, SwitchesAndOptionalMembers) {
  struct Case {
    bool support;
    const char* send;
    const char* recv;
    // top is the expected top-level (send) qzSctp, and inner is the expected receive value inside
    // createRecvTransportInfo.
    int top;
    int inner;
  } cases[] = {{true, "true", "true", 1, 1}, {true, "TRUE", "true", 0, 1}, {false, "true", "true", 0, 0},
               {true, "false", "1", 0, 0}};
  // In order: both switches on; "TRUE" fails the exact match for send; no global support turns
  // both off; "1" is not "true" for receive.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.send) + "/" + c.recv);
    Configure(c.support, {{"enable_send_transport_qzsctp", c.send}, {"enable_recv_transport_qzsctp", c.recv}});
    std::string record, live = "a b";
    json sctp = json::object();
    // appData is a string, so it is left out; the null DTLS value falls through to SRTP; the empty
    // record name is omitted and "a b" becomes "ab".
    json body = json::parse(Build(record, live, sctp, "not-an-object", nullptr, {{"key", "k"}}));
    EXPECT_EQ(body["sctpCapabilities"]["qzSctp"], c.top);
    EXPECT_EQ(body["createRecvTransportInfo"]["sctpCapabilities"]["qzSctp"], c.inner);
    EXPECT_EQ(body["createRecvTransportInfo"]["srtpParameters"], json({{"key", "k"}}));
    EXPECT_FALSE(body["createRecvTransportInfo"].contains("dtlsParameters"));
    EXPECT_EQ(body["liveStreamName"], "ab");
    EXPECT_FALSE(body.contains("recordFileName"));
    EXPECT_FALSE(body.contains("appData"));
  }
  // Missing SDK settings are not "true", and with {} for DTLS and [] for SRTP both count as empty,
  // so neither transport member appears.
  Configure(true, {});
  std::string record, live;
  json sctp = json::object();
  json body = json::parse(Build(record, live, sctp, nullptr, json::object(), json::array()));
  EXPECT_FALSE(body.contains("createRecvTransportInfo"));
  EXPECT_FALSE(body.contains("createSendTransport"));
  EXPECT_FALSE(body.contains("appData"));
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
