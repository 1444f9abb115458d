/*
 * Tests a signalling client that carries requests, acknowledgements and server events over a
 * negotiated data channel on a fake peer connection, with the access answer coming from canned
 * callbacks or from a local HTTPS Python server. Make builds each client: global switches come
 * from a config-value hook, SDK settings from a config document, and a test clock, host resolver
 * and access request are wired into the Environment. Listener calls become texts in a Recorder,
 * and an RTC event hook collects reported events. Tests call Make, then Connect, then open the
 * fake channel, feed compressed server messages with ServerSends and read back what the client
 * sent with SentMessage. DrainSignalThread waits for the client's signal-thread queue before a
 * test checks that something did not happen.
 */
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pc/fake_peer_connection.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;
using vrtc::test::FakeDataChannel;
using vrtc::test::FakePeerConnection;
using vrtc::test::FakePeerConnectionFactory;

// Upper bound for every polling wait; WaitUntil returns false once it passes, so a missing event
// fails an assertion instead of hanging the test.
constexpr int kWaitMs = 10000;

// The server's SDP for the test double's offer (one data section, mid "0").
const char kServerSdp[] =
    "v=0\r\no=- 2 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:srvufrag\r\na=ice-pwd:serverIcePassword1234567\r\n"
    "a=fingerprint:sha-256 11:22:33\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";

// Builds the success body {code:200, result:{data:{sid, sdp, room}}}. sctpStreamParameters is
// added only when the argument is non-empty, so AccessAnswer() has no such key, while
// AccessAnswer({{"qzSctp",1}}) adds data.sctpStreamParameters = {"qzSctp":1}.
json AccessAnswer(const json& stream_parameters = json::object()) {
  json data = {{"sid", "sid-42"}, {"sdp", kServerSdp}, {"room", "r1"}};
  if (!stream_parameters.empty()) data["sctpStreamParameters"] = stream_parameters;
  return {{"code", 200}, {"result", {{"data", data}}}};
}

// What the owner's listeners saw, in order, as texts such as "open 0".
class Recorder {
 public:
  // Listeners run on the client's threads while the test thread reads, so every access to seen_
  // takes the mutex.
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(what);
  }
  // Returns a copy so the caller can compare it after the lock is released.
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Counts only exact matches of the whole text; a prefix such as "connect" alone matches nothing.
  size_t Count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(seen_.begin(), seen_.end(), what);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // Polls until at least n equal texts exist. WaitFor("fail 0", 2) therefore still waits for a
  // second failure when one was recorded earlier and never cleared.
  bool WaitFor(const std::string& what, size_t n = 1) const {
    return test::WaitUntil([&] { return Count(what) >= n; }, kWaitMs);
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// One report captured by the RTC event hook: its type and its fields in order. The hook's int32
// argument is not kept.
struct Event {
  std::string type;
  std::vector<std::string> fields;
};

class SignalUdpClientImplTest : public ::testing::Test {
 protected:
  // The signalling thread is started before the fake factory, which is created on it. Enabling the
  // trace registry lets Trace() read the "join-room" trace, and the hook appends every reported
  // event under events_mutex_ because reports arrive on other threads.
  void SetUp() override {
    signaling_ = rtc::Thread::Create();
    signaling_->SetName("signaling_thread", nullptr);
    ASSERT_TRUE(signaling_->Start());
    factory_ = FakePeerConnectionFactory::Create(signaling_.get());
    rtc::LastTraceRegistry::SetEnabled(true);
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.push_back({type, fields});
    });
  }
  // The connection is destroyed first, while the hook, factory and signalling thread it may still
  // call into are alive. The hook is removed next, the factory is released, and the thread is
  // stopped last.
  void TearDown() override {
    connection_.reset();
    SetRtcEventHook(nullptr);
    rtc::LastTraceRegistry::SetEnabled(false);
    factory_ = nullptr;
    signaling_->Stop();
  }

  // A connection whose global switches and SDK settings are `global` and
  // `sdk`, and whose access request is `access` (a canned answer by default).
  void Make(const std::map<std::string, std::string>& global, const std::map<std::string, std::string>& sdk,
            bool gm = false, AccessSdpRequest access = nullptr) {
    // The old connection goes before global_ and config_ are replaced, because the Environment
    // hands it raw pointers into both.
    connection_.reset();
    // Answers config lookups from `global`, with an empty string for a missing key. The hook is
    // cleared right after creation, so only what CreateForTesting reads comes from this map.
    SetConfigValueHook([global](const std::string& key) {
      auto it = global.find(key);
      return it == global.end() ? std::string() : it->second;
    });
    global_ = VexoGlobalConfig::CreateForTesting();
    SetConfigValueHook(nullptr);
    config_ = config_manager::SDKConfigManager::CreateForTesting();
    // SDK settings are stored as string values under the "default" document;
    // {"dc_signal_plain_threshold","100"} becomes the string "100", not a number.
    json defaults = json::object();
    for (const auto& kv : sdk) defaults[kv.first] = kv.second;
    config_->installConfigDocument({{"default", defaults}});
    config_->loadConfig();

    SignalUdpClientImpl::Environment environment;
    environment.global = global_.get();
    environment.config = config_.get();
    environment.stats_period_ms = 600000;  // reports are triggered by hand
    // The client's monotonic clock reads clock_ms_, which starts at 1000, so the statistics tests
    // move time by adding to it instead of sleeping.
    environment.monotonic_ms = [this] { return clock_ms_.load(); };
    // Only "vexo.test" resolves, to one IPv4 and one IPv6 address; any other host gives an empty
    // list, which shows up as an empty address field in AccessFailures.
    environment.resolve_host = [](const std::string& host) {
      return host == "vexo.test" ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{};
    };
    // Unless a test supplies its own request, the default one records the entry point name and
    // request body, then calls ok with answer_ before returning.
    environment.access_request =
        access ? access
               : AccessSdpRequest([this](const std::string& entry, const std::string&,
                                         const std::map<std::string, std::string>&, const std::string& body,
                                         AccessSdpSuccess ok, AccessSdpError, bool) {
                   entry_point_ = entry;
                   body_ = body;
                   ok(CompactAnswer());
                 });
    // gm reaches the client as its constructor flag, which PeerConnectionAndDataChannelSettings
    // checks as enable_gm_security.
    connection_ = std::make_unique<SignalUdpClientImpl>(nullptr, factory_, gm, environment);
    // Listeners must be registered again on every new connection, because each Make replaces
    // connection_.
    RegisterListeners();
  }

  // Dumped at call time, so a test that assigns answer_ before Connect controls the next answer;
  // json(nullptr) dumps as "null".
  std::string CompactAnswer() const { return answer_.dump(); }

  // Each listener writes one text in a fixed format, such as "open 0", "fail 1", "close 3" or
  // "error [name] code msg"; the connect response adds its data after "connect ".
  void RegisterListeners() {
    connection_->RegisterOpenListener([this](uint32_t code) { recorder_.Add("open " + std::to_string(code)); });
    connection_->RegisterFailListener([this](uint32_t code) { recorder_.Add("fail " + std::to_string(code)); });
    connection_->RegisterCloseListener(
        [this](const int32_t& code) { recorder_.Add("close " + std::to_string(code)); });
    connection_->RegisterErrorListener([this](const std::string& name, const int32_t& code, const std::string& msg) {
      recorder_.Add("error [" + name + "] " + std::to_string(code) + " " + msg);
    });
    connection_->RegisterResponse("VEXO:Client:Connect", [this](const std::string& data) {
      recorder_.Add("connect " + data);
    });
  }

  // roomId 7 becomes a query parameter of the access request, and the SDK version and device type
  // appear in its body.
  void Connect() { connection_->connect("https://vexo.test:8443/v1/x", {{"roomId", "7"}}, "2.6.1", "android"); }

  // First data channel of the most recently created peer connection; null before any Connect or
  // when creation failed.
  rtc::scoped_refptr<FakeDataChannel> Channel() {
    auto pc = factory_->last_connection();
    if (!pc || pc->data_channels().empty()) return nullptr;
    return pc->data_channels().front();
  }

  // Connects, opens the channel and waits for "open 0".
  void ConnectAndOpen() {
    // Far beyond any scheduling delay of a loaded sanitizer run; tests of
    // time-outs set their own.
    connection_->SetTimeout(60000);
    Connect();
    ASSERT_TRUE(Channel());
    Channel()->Open();
    ASSERT_TRUE(recorder_.WaitFor("open 0"));
    ASSERT_TRUE(test::WaitUntil([&] { return connection_->IsConnected(); }, kWaitMs));
  }

  // The server's side: a compressed binary message.
  void ServerSends(const json& message, bool brotli) {
    // Compresses the dumped JSON with the chosen codec and delivers it as binary, the form the
    // client accepts from the server.
    std::string payload;
    CompressSignalPayload(brotli ? SignalCompression::kBrotli : SignalCompression::kGzip, message.dump(), &payload);
    Channel()->Deliver(payload, true);
  }

  // The i-th message the client sent, decompressed when it was binary.
  json SentMessage(size_t i, bool brotli, bool* binary = nullptr) {
    // Returns a JSON null when fewer than i+1 messages were sent. Binary entries are decompressed
    // with the kMaxSignalPayloadBytes limit before parsing.
    std::vector<std::string> sent = Channel()->sent();
    std::vector<bool> flags = Channel()->sent_binary();
    if (i >= sent.size()) return nullptr;
    if (binary) *binary = flags[i];
    std::string text = sent[i];
    if (flags[i]) {
      text.clear();
      DecompressSignalPayload(brotli ? SignalCompression::kBrotli : SignalCompression::kGzip,
                              reinterpret_cast<const uint8_t*>(sent[i].data()), sent[i].size(),
                              kMaxSignalPayloadBytes, &text);
    }
    // With exceptions turned off, invalid text gives a discarded value instead of throwing.
    return json::parse(text, nullptr, false);
  }

  // Zero before Connect has created a channel.
  size_t SentCount() { return Channel() ? Channel()->sent().size() : 0; }

  // Copies the matching events under the lock so the caller can inspect them while the hook keeps
  // writing.
  std::vector<Event> Events(const std::string& type) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

  // Waits until everything posted to "SignalThread" so far has run (a
  // blocking Invoke would jump the queue).
  void DrainSignalThread() {
    // Shared ownership keeps the flag alive if the wait times out and the task runs after this
    // function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Posting puts the marker behind every task queued so far, so once it has run, all earlier
    // work has finished.
    connection_->signal_thread_for_testing()->PostTask(RTC_FROM_HERE, [done] { *done = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return done->load(); }, kWaitMs));
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<config_manager::SDKConfigManager> config_;
  std::unique_ptr<SignalUdpClientImpl> connection_;
  // Atomic because the monotonic_ms lambda reads it on client threads while tests add to it.
  std::atomic<int64_t> clock_ms_{1000};
  json answer_ = AccessAnswer();
  std::string entry_point_;
  std::string body_;
  Recorder recorder_;
  std::mutex events_mutex_;
  std::vector<Event> events_;
};

// Gives the last "join-room" trace as "<code> <text>", or an empty string when there is none.
// Tests compare its first four characters, a three-digit code and a space.
std::string Trace() {
  int32_t code = 0;
  std::string text;
  return rtc::LastTraceRegistry::GetLast("join-room", &code, &text) ? std::to_string(code) + " " + text : "";
}

// ------------------------------------------------------------------ connection side

TEST_F(SignalUdpClientImplTest, PeerConnectionAndDataChannelSettings) {
  // One case per combination that matters: AES-GCM comes from a global switch, direct SRTP from an
  // SDK setting, and gm from the constructor flag.
  struct Case {
    bool aes_gcm;
    bool gm;
    bool direct_srtp;
  } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aes_gcm) + std::to_string(c.gm) + std::to_string(c.direct_srtp));
    Make({{"enable_srtp_aes_gcm", c.aes_gcm ? "true" : "false"}},
         {{"signal_direct_srtp", c.direct_srtp ? "true" : "false"}}, c.gm);
    Connect();
    vrtc::PeerConnectionInterface::RTCConfiguration config = factory_->last_configuration();
    ASSERT_TRUE(config.crypto_options.has_value());
    EXPECT_EQ(config.crypto_options->srtp.enable_gcm_crypto_suites, c.aes_gcm);
    EXPECT_EQ(config.crypto_options->srtp.enable_gm_security, c.gm);
    EXPECT_FALSE(config.disable_qz_sctp);  // the vendor's SCTP is always enabled
    // enable_dtls_srtp is left unset unless direct SRTP is on, and then it is set to false.
    EXPECT_EQ(config.enable_dtls_srtp.has_value(), c.direct_srtp);
    if (c.direct_srtp) {
      EXPECT_FALSE(*config.enable_dtls_srtp);
    }

    rtc::scoped_refptr<FakeDataChannel> channel = Channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->label(), "VEXO_SIGNAL");
    EXPECT_TRUE(channel->reliable());
    EXPECT_TRUE(channel->ordered());
    EXPECT_EQ(channel->protocol(), "text");
    // A negotiated channel with id 0 means both sides use stream 0 without an in-band open
    // handshake.
    EXPECT_TRUE(channel->negotiated());
    EXPECT_EQ(channel->id(), 0);

    // body_ is the request body kept by the default access request; direct SRTP replaces
    // dtlsParameters with srtpParameters.
    json body = json::parse(body_);
    EXPECT_EQ(body.contains("srtpParameters"), c.direct_srtp);
    EXPECT_EQ(body.contains("dtlsParameters"), !c.direct_srtp);
    EXPECT_EQ(body["sdkVersion"], "2.6.1");
    EXPECT_EQ(body["deviceType"], "android");
    EXPECT_EQ(body["sctpCapabilities"]["qzSctp"], 1);
    // Reset inside the loop so the next case's Make does not replace the config while this client
    // still points at it.
    connection_.reset();
  }
}

TEST_F(SignalUdpClientImplTest, EntryPointChoice) {
  struct Case {
    // When vexo_http_manage_v2 is "true" it decides the entry point whatever rtc_enable_http3
    // says; otherwise http3 "1" chooses the V2 entry point.
    const char* manage_v2;
    const char* http3;
    const char* entry;
  } cases[] = {{"true", "1", "HttpManagerV2::getVexoAccessSdp"},
               {"false", "1", "getVexoAccessSdpV2"},
               {"false", "0", "getVexoAccessSdp"}};
  for (const Case& c : cases) {
    Make({}, {{"vexo_http_manage_v2", c.manage_v2}, {"rtc_enable_http3", c.http3}});
    Connect();
    EXPECT_EQ(entry_point_, c.entry);
    connection_.reset();
  }
}

// offer → body → HTTPS access server on 127.0.0.1 → remote offer with the
// SCTP attributes → local answer → open.
class SignalUdpClientImplAccessServerTest : public SignalUdpClientImplTest {
 protected:
  void SetUp() override {
    // Skips when python3 is missing. The test CA and the certificate for vexo.test are made with
    // openssl.
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    SignalUdpClientImplTest::SetUp();
    // The root store is replaced with the test CA alone, so the server's certificate for vexo.test
    // verifies.
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    http::SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
  }
  void TearDown() override {
    // The base TearDown runs first, so the connection is gone before the resolver, host override
    // and roots are removed.
    SignalUdpClientImplTest::TearDown();
    http::SetHostResolverForTesting(nullptr);
    http::SetHttpApiHostOverride("");
    rtc::ClearSSLRootCertificatesForTesting();
  }
};

TEST_F(SignalUdpClientImplAccessServerTest, OfferBodyServerRemoteOfferAnswerOpen) {
  http_test::PythonHttpServer::Options options;
  options.cert = http_test::GetTestPki().dir + "/vexo.test.pem";
  options.key = http_test::GetTestPki().dir + "/vexo.test.key";
  // The route answers with a pretty-printed (dump(2)) body, so the client has to parse it whatever
  // the whitespace.
  options.routes = {{"/v1/getVexoAccessSdp",
                     {{"body", AccessAnswer({{"qzSctp", 1}, {"optimizeSctp", 1}}).dump(2)}}}};
  // With the sign key, the server can compute the expected signature, which is compared with the
  // query's "sign" below.
  options.sign_key = GetApiSignKey();
  http_test::PythonHttpServer server(options);
  ASSERT_TRUE(server.Start()) << server.Output();
  // Sends API requests to the local server's port instead of the default host.
  http::SetHttpApiHostOverride("vexo.test:" + std::to_string(server.port()));

  // CallAccessSdpEntryPoint replaces the canned request, so entry_point_ and body_ stay empty here
  // and the body is read from the server's record.
  Make({{"enable_sctp_rto_fast_recover", "true"}}, {{"vexo_http_manage_v2", "true"}}, false,
       AccessSdpRequest(CallAccessSdpEntryPoint));
  // Capture starts before Connect so the logged offer and answer lines are caught.
  test::ScopedLogCapture log(rtc::LS_INFO);
  Connect();

  std::vector<json> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["query"]["roomId"], "7");
  EXPECT_EQ(requests[0]["query"]["sign"], requests[0]["sign_expected"]);
  std::string body_hex = requests[0]["body_hex"];
  std::string body_text;
  // The server records the body as hex; each pair of digits becomes one byte, so "7b" becomes '{'.
  for (size_t i = 0; i + 1 < body_hex.size(); i += 2) {
    body_text += static_cast<char>(std::stoi(body_hex.substr(i, 2), nullptr, 16));
  }
  json body = json::parse(body_text);
  // nlohmann dumps object keys in sorted order without spaces, so equality means the client sent
  // compact JSON with sorted keys.
  EXPECT_EQ(body_text, body.dump()) << "the body travels compact";
  // The test double's fingerprint, taken from the offer.
  EXPECT_EQ(body["dtlsParameters"]["role"], "auto");
  EXPECT_EQ(body["dtlsParameters"]["fingerprints"][0]["algorithm"], "sha-256");
  EXPECT_EQ(body["dtlsParameters"]["fingerprints"][0]["value"].get<std::string>().substr(0, 6), "6B:8B:");

  rtc::scoped_refptr<FakePeerConnection> pc = factory_->last_connection();
  ASSERT_TRUE(pc->remote_description());
  ASSERT_TRUE(pc->local_description());
  std::string remote, local;
  pc->remote_description()->ToString(&remote);
  pc->local_description()->ToString(&local);
  EXPECT_EQ(pc->remote_description()->sdp_type(), vrtc::SdpType::kOffer);
  EXPECT_EQ(pc->local_description()->sdp_type(), vrtc::SdpType::kAnswer);
  // The server SDP has neither attribute; both come from the answer's sctpStreamParameters.
  EXPECT_NE(remote.find("a=qz-sctp:1\r\n"), std::string::npos) << remote;
  EXPECT_NE(remote.find("a=optimize-sctp:1\r\n"), std::string::npos) << remote;
  EXPECT_TRUE(pc->sync_enabled_of_remote());
  EXPECT_EQ(connection_->GetSid(), "sid-42");
  // Checked again after the channel opens, where the trace code has changed.
  EXPECT_EQ(Trace().substr(0, 4), "106 ");
  // Passwords and keys stay out of the log.
  EXPECT_TRUE(log.Contains("Create offer: "));
  EXPECT_TRUE(log.Contains("a=ice-pwd:***"));
  EXPECT_FALSE(log.Contains("serverIcePassword1234567"));
  EXPECT_FALSE(log.Contains("fakeIcePasswordOf22Chars"));

  // Opening the channel produces "open 0", then the connect response carries the answer's data
  // object as its text, in that order and with nothing else.
  Channel()->Open();
  ASSERT_TRUE(recorder_.WaitFor("open 0"));
  json data = AccessAnswer({{"qzSctp", 1}, {"optimizeSctp", 1}})["result"]["data"];
  ASSERT_TRUE(recorder_.WaitFor("connect " + data.dump()));
  EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"open 0", "connect " + data.dump()}));
  EXPECT_EQ(Trace().substr(0, 4), "110 ");
}

TEST_F(SignalUdpClientImplTest, SctpVariantFollowsTheLocalSwitchAndTheAnswer) {
  struct Case {
    // qz-sctp follows the answer. optimize-sctp is 1 only when the local switch is "true" and the
    // answer says 1, so the second row gives "1" and "0".
    const char* fast_recover;
    int qz;
    int optimize;
    const char* expect_qz;
    const char* expect_optimize;
  } cases[] = {{"true", 1, 1, "1", "1"}, {"false", 1, 1, "1", "0"}, {"true", 0, 0, "0", "0"}};
  for (const Case& c : cases) {
    // Set before Make, because the default access request dumps answer_ at call time.
    answer_ = AccessAnswer({{"qzSctp", c.qz}, {"optimizeSctp", c.optimize}});
    Make({{"enable_sctp_rto_fast_recover", c.fast_recover}}, {});
    Connect();
    std::string remote;
    factory_->last_connection()->remote_description()->ToString(&remote);
    EXPECT_NE(remote.find(std::string("a=qz-sctp:") + c.expect_qz), std::string::npos) << remote;
    EXPECT_NE(remote.find(std::string("a=optimize-sctp:") + c.expect_optimize), std::string::npos) << remote;
    connection_.reset();
  }
}

TEST_F(SignalUdpClientImplTest, UnusableAnswersReachTheConnectHandlerOnly) {
  // Four unusable answers: no sdp, a "result" that is a string with data at the top level, an SDP
  // the client refuses, and a JSON null.
  json no_sdp = AccessAnswer();
  no_sdp["result"]["data"].erase("sdp");
  json result_not_object = {{"result", "x"}, {"data", {{"sdp", kServerSdp}}}};
  json bad_sdp = AccessAnswer();
  bad_sdp["result"]["data"]["sdp"] = "v=0\r\nm=application 9 X\r\n";  // no mid, no ICE: refused
  for (const json& answer : {no_sdp, result_not_object, bad_sdp, json(nullptr)}) {
    SCOPED_TRACE(answer.dump());
    recorder_.Clear();
    answer_ = answer;
    Make({}, {});
    Connect();
    // Each reaches the connect handler with connectResult false and nothing else; no fail listener
    // runs.
    EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"connect {\"connectResult\":false}"}));
    EXPECT_EQ(Trace().substr(0, 4), "107 ");
    connection_.reset();
  }
}

TEST_F(SignalUdpClientImplTest, FailuresOfThePeerConnectionAreReportedNotThrown) {
  // Creating the answer fails: an unusable answer.
  // The next connection's CreateAnswer fails; arm it from the access request.
  AccessSdpRequest access = [this](const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                   const std::string&, AccessSdpSuccess ok, AccessSdpError, bool) {
    // The peer connection already exists when the access request runs, so arming FailNext here
    // affects this connection's CreateAnswer.
    factory_->last_connection()->FailNext("CreateAnswer", "no answer today");
    ok(CompactAnswer());
  };
  Make({}, {}, false, access);
  EXPECT_NO_THROW(Connect());
  EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"connect {\"connectResult\":false}"}));

  // No peer connection at all: a failed connect.
  recorder_.Clear();
  Make({}, {});
  // Armed after Make but before Connect, because the peer connection is created during Connect.
  factory_->set_fail_creation(true);
  EXPECT_NO_THROW(Connect());
  // Without a peer connection, the fail listener gets code 1 and the connect handler is not
  // called.
  EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"fail 1"}));
  factory_->set_fail_creation(false);
}

TEST_F(SignalUdpClientImplTest, AccessFailures) {
  struct Case {
    int32_t code;
    std::string text;
    const char* http3;
    std::string url;
    std::string expected;
    std::vector<std::string> event;
  } cases[] = {
      {403, R"({"message":"denied","status":"403"})", "0", "https://vexo.test:8443/v1/x",
       R"(error [] 0 {"msg":"denied"})", {"rtcEvent", "100018", "vexo.test", "127.0.0.1", "1004"}},
      {403, "network error, err:Connection", "0", "vexo.test", R"(error [] 0 {"msg":"network error, err:Connection"})",
       {"rtcEvent", "100018", "vexo.test", "127.0.0.1", "1004"}},
      {500, "error response:Success", "0", "", "fail 1", {"rtcEvent", "100018", "", "", "1004"}},
      {500, "x", "1", "https://vexo.test/", "fail 1",
       {"rtcError", "31001009", "getVexoAccessSdpV2 callback error:x", "", "1004"}},
      {-1, "exception:bad scheme", "0", "https://unknown.example/", "fail 1",
       {"rtcEvent", "100018", "unknown.example", "", "1004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    recorder_.Clear();
    {
      // Cleared under the lock because the hook may still be writing.
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.clear();
    }
    Make({}, {{"rtc_enable_http3", c.http3}}, false,
         [&c](const std::string&, const std::string&, const std::map<std::string, std::string>&, const std::string&,
              AccessSdpSuccess, AccessSdpError error, bool) { error(c.code, c.text); });
    connection_->connect(c.url, {}, "2.6.1", "android");
    EXPECT_EQ(recorder_.seen(), std::vector<std::string>{c.expected});
    std::vector<Event> events = Events(c.event[0]);
    // Exactly one event of the expected type per failed connect.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields, std::vector<std::string>(c.event.begin() + 1, c.event.end()));
    EXPECT_EQ(Trace().substr(0, 4), "108 ");
    connection_.reset();
  }
}

TEST_F(SignalUdpClientImplTest, ChannelAndIceStatesReachTheListeners) {
  Make({}, {});
  EXPECT_FALSE(connection_->IsConnected());
  ConnectAndOpen();
  ASSERT_TRUE(recorder_.WaitFor("connect " + AccessAnswer()["result"]["data"].dump()));

  rtc::scoped_refptr<FakePeerConnection> pc = factory_->last_connection();
  // Checking, connected and disconnected must not raise a failure.
  for (auto state : {vrtc::PeerConnectionInterface::kIceConnectionChecking,
                     vrtc::PeerConnectionInterface::kIceConnectionConnected,
                     vrtc::PeerConnectionInterface::kIceConnectionDisconnected}) {
    pc->SetIceConnectionState(state);
  }
  // Waiting for the trace of the disconnected state proves all three states were handled before
  // "fail 0" is checked to be absent.
  ASSERT_TRUE(test::WaitUntil([&] { return Trace().find("OnIceConnectionChange disconnected") != std::string::npos; },
                              kWaitMs))
      << Trace();
  EXPECT_EQ(recorder_.Count("fail 0"), 0u);
  // Only the failed ICE state reports "fail 0" and drops IsConnected.
  pc->SetIceConnectionState(vrtc::PeerConnectionInterface::kIceConnectionFailed);
  ASSERT_TRUE(recorder_.WaitFor("fail 0"));
  EXPECT_FALSE(connection_->IsConnected());

  // The server asks to leave: closed by server, 3.
  connection_->set_online(true);
  ServerSends({{"msgType", 1}, {"eventName", "VEXO:Client:LeaveRoomByServer"}, {"eventData", {{"r", 1}}}}, false);
  ASSERT_TRUE(recorder_.WaitFor("close 3"));

  // Closing: not connected although the closed state has not come yet.
  Make({}, {});
  ConnectAndOpen();
  Channel()->StartClosingFromRemote();
  EXPECT_FALSE(connection_->IsConnected());
  Channel()->CloseFromRemote();
  ASSERT_TRUE(recorder_.WaitFor("fail 0", 2));
  EXPECT_EQ(Trace().substr(0, 4), "109 ");
}

TEST_F(SignalUdpClientImplTest, DisconnectIsIdempotentAndSilencesOutstandingRequests) {
  Make({}, {});
  ConnectAndOpen();
  std::atomic<int> answers{0};
  // This request stays unanswered; the drain further down shows its callback never runs after
  // disconnect.
  connection_->emit("VEXO:Signal:A", "{}", [&](std::string) { ++answers; });
  rtc::scoped_refptr<FakeDataChannel> channel = Channel();
  connection_->disconnect();
  connection_->disconnect();
  EXPECT_EQ(channel->state(), vrtc::DataChannelInterface::kClosed);
  EXPECT_FALSE(connection_->IsConnected());
  // The second disconnect closes nothing again.
  EXPECT_EQ(factory_->last_connection()->CallCount("Close"), 1u);
  // After disconnect: answered at once on this thread.
  std::string immediate;
  connection_->emit("VEXO:Signal:B", R"({"requestId":"b"})", [&](std::string text) { immediate = text; });
  // A request made after disconnect gets the time-out text for its requestId, before emit returns.
  EXPECT_EQ(immediate, SignalTimeoutText("b"));
  DrainSignalThread();
  EXPECT_EQ(answers.load(), 0);
  // Destruction after disconnect closes nothing twice and leaves nothing behind.
  connection_.reset();
  EXPECT_EQ(recorder_.Count("fail 0"), 0u);
}

TEST_F(SignalUdpClientImplTest, DestructionUnregistersAndClosesTheChannel) {
  Make({}, {});
  ConnectAndOpen();
  // A reference is kept so the channel outlives the connection and can still be poked.
  rtc::scoped_refptr<FakeDataChannel> channel = Channel();
  connection_.reset();
  EXPECT_EQ(channel->state(), vrtc::DataChannelInterface::kClosed);
  // Nothing reaches the destroyed connection.
  channel->Deliver("late", true);
  channel->Open();
  // An empty Invoke flushes the signalling thread, so any task left behind would run now, while
  // the sanitizers watch.
  signaling_->Invoke<void>(RTC_FROM_HERE, [] {});
}

TEST_F(SignalUdpClientImplTest, CheckNetworkInfo) {
  Make({}, {});
  // An empty list and a single entry give 2. The two-entry lists fix 1 and 0, with 2999 and 3000
  // on either side of the 3000.0 limit.
  EXPECT_EQ(connection_->CheckNetworkInfo({}, 3000.0f), 2);
  EXPECT_EQ(connection_->CheckNetworkInfo({{1.0f, false}}, 3000.0f), 2);
  EXPECT_EQ(connection_->CheckNetworkInfo({{5000.0f, false}, {2999.0f, true}}, 3000.0f), 1);
  EXPECT_EQ(connection_->CheckNetworkInfo({{3000.0f, true}, {1.0f, true}}, 3000.0f), 0);
  // Neither has a value before any connect.
  EXPECT_EQ(connection_->GetReservedText(), "");
  EXPECT_EQ(connection_->GetSid(), "");
}

// ------------------------------------------------------------------ message side

TEST_F(SignalUdpClientImplTest, EnvelopesIdsAndOneCallbackPerRequest) {
  // The brotli switch makes the client compress with brotli, so SentMessage decodes with brotli
  // too.
  Make({{"enable_dc_signal_brotli", "true"}}, {});
  ConnectAndOpen();
  Recorder answers;
  connection_->emit("VEXO:Signal:JoinRoom", R"({"requestId":"req-1","peer":"p"})",
                    [&](std::string text) { answers.Add("1 " + text); });
  // Data that is not JSON travels as a null eventData under a generated msgId of 36 characters.
  connection_->emit("VEXO:Signal:Other", "not json", [&](std::string text) { answers.Add("2 " + text); });
  ASSERT_EQ(SentCount(), 2u);
  bool binary = false;
  json first = SentMessage(0, true, &binary);
  EXPECT_TRUE(binary) << "threshold 0: every request compressed";
  // The request's requestId becomes the envelope's msgId.
  EXPECT_EQ(first["msgId"], "req-1");
  EXPECT_EQ(first["msgType"], 1);
  EXPECT_EQ(first["eventName"], "VEXO:Signal:JoinRoom");
  EXPECT_EQ(first["eventData"], json({{"peer", "p"}, {"requestId", "req-1"}}));
  EXPECT_TRUE(first["timeStamp"].is_number_integer());
  json second = SentMessage(1, true);
  EXPECT_TRUE(second["eventData"].is_null());
  const std::string second_id = second["msgId"];
  EXPECT_EQ(second_id.size(), 36u);

  // Acknowledgements, a repeated one and one for an unknown id.
  test::ScopedLogCapture log(rtc::LS_INFO);
  ServerSends({{"msgType", 2}, {"msgId", "req-1"}, {"eventData", {{"ok", true}}}}, true);
  ServerSends({{"msgType", 2}, {"msgId", "req-1"}, {"eventData", {{"ok", false}}}}, true);
  ServerSends({{"msgType", 2}, {"msgId", second_id}, {"eventData", json::array({1})}}, true);
  ServerSends({{"msgType", 2}, {"msgId", "nobody"}, {"eventData", {}}}, true);
  // Four "ack: " lines mean all four acknowledgements were handled. The repeated one and the one
  // for the unknown id must not add answers.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count("ack: ") == 4; }, kWaitMs));
  DrainSignalThread();
  // One answer per request: the first acknowledgement for req-1 wins, and the second request's
  // answer text is "null".
  EXPECT_EQ(answers.seen(), (std::vector<std::string>{"1 {\"ok\":true}", "2 null"}));

  // The same id twice before the answer: only the second callback runs.
  connection_->emit("VEXO:Signal:X", R"({"requestId":"dup"})", [&](std::string) { answers.Add("dup first"); });
  // A second emit with the same id replaces the pending callback, so only the newer one receives
  // the answer.
  connection_->emit("VEXO:Signal:X", R"({"requestId":"dup"})", [&](std::string t) { answers.Add("dup second " + t); });
  ServerSends({{"msgType", 2}, {"msgId", "dup"}, {"eventData", {{"n", 2}}}}, true);
  ASSERT_TRUE(answers.WaitFor("dup second {\"n\":2}"));
  DrainSignalThread();
  EXPECT_EQ(answers.Count("dup first"), 0u);
}

TEST_F(SignalUdpClientImplTest, TimeOutsAndLateAcknowledgements) {
  Make({}, {});
  ConnectAndOpen();
  // 30 ms makes the time-out fire quickly; ConnectAndOpen had set a long one.
  connection_->SetTimeout(30);
  Recorder answers;
  connection_->emit("VEXO:Signal:Slow", R"({"requestId":"slow"})", [&](std::string t) { answers.Add(t); });
  ASSERT_TRUE(answers.WaitFor(SignalTimeoutText("slow")));
  // The acknowledgement arrives after the time-out has answered and must be dropped.
  ServerSends({{"msgType", 2}, {"msgId", "slow"}, {"eventData", {{"late", 1}}}}, false);
  DrainSignalThread();
  // Two drains also cover a task posted by work that ran during the first.
  DrainSignalThread();
  // The time-out text holds msg, requestId and status -1, in key order.
  EXPECT_EQ(answers.seen(), std::vector<std::string>{"{\"msg\":\"timeout\",\"requestId\":\"slow\",\"status\":-1}"});

  // Closed channel: answered before emit returns, on the calling thread.
  connection_->disconnect();
  std::thread::id caller;
  connection_->emit("VEXO:Signal:Closed", R"({"requestId":"c"})", [&](std::string t) {
    caller = std::this_thread::get_id();
    answers.Add(t);
  });
  EXPECT_EQ(caller, std::this_thread::get_id());
  EXPECT_EQ(answers.Count(SignalTimeoutText("c")), 1u);
}

// Below the threshold a request travels as text, at and above it compressed
// and binary; Python decodes the compressed ones (brotli and gzip), also
// payloads over 16 KiB.
TEST_F(SignalUdpClientImplTest, CompressionThresholdCheckedByPython) {
  test::CommandResult probe = test::RunCommand("/usr/bin/python3 -c 'import brotli'");
  if (probe.exit_status != 0) NORVANE_SKIP_WITHOUT_TOOL("python3-brotli is missing: " << probe.output);
  std::string input, expected;
  for (bool brotli : {true, false}) {
    // Threshold 100: envelopes shorter than 100 bytes go as text, 100 and longer are compressed
    // and binary.
    Make({{"enable_dc_signal_brotli", brotli ? "true" : "false"}}, {{"dc_signal_plain_threshold", "100"}});
    ConnectAndOpen();
    // The envelope's length is set through the event name's length:
    // {"eventData":{"requestId":"a"},"eventName":"<name>","msgId":"a",...}.
    for (size_t length : {size_t{99}, size_t{100}, size_t{40000}}) {
      // For this data and clock, the envelope without the name is 96 bytes; the assertion below
      // checks this. So 99 means a 3-letter name and 40000 means 39904 letters.
      const std::string name(length - 96, 'E');
      ASSERT_EQ(BuildSignalRequest(name, R"({"requestId":"a"})", rtc::WallClockMillis()).text.size(), length);
      size_t before = SentCount();
      connection_->emit(name, R"({"requestId":"a"})", [](std::string) {});
      ASSERT_EQ(SentCount(), before + 1);
      std::vector<std::string> sent = Channel()->sent();
      const bool binary = Channel()->sent_binary()[before];
      const std::string& payload = sent[before];
      // 99 is sent as text; 100 and 40000 are sent as binary.
      EXPECT_EQ(binary, length >= 100) << length;
      std::string hex;
      // Two lowercase hex digits per byte, e.g. 0x7b becomes "7b", so any payload fits on one
      // whitespace-free line.
      static const char kDigits[] = "0123456789abcdef";
      for (unsigned char ch : payload) {
        hex += kDigits[ch >> 4];
        hex += kDigits[ch & 15];
      }
      // One "kind hex" line per message; the script reads these and prints the decoded length of
      // each.
      input += std::string(binary ? (brotli ? "br " : "gz ") : "plain ") + hex + "\n";
      expected += std::to_string(length) + "\n";
    }
    connection_.reset();
  }
  const char* script = R"PY(
import sys, gzip, json, brotli
for line in open(sys.argv[1]):
    kind, payload = line.split()
    payload = bytes.fromhex(payload)
    text = payload if kind == "plain" else brotli.decompress(payload) if kind == "br" else gzip.decompress(payload)
    message = json.loads(text)
    assert set(message["eventName"]) == {"E"} and message["msgType"] == 1
    print(len(text))
)PY";
  // The input is written to a file passed as argv[1]. A zero exit means every assertion held, and
  // the printed lengths must match the envelope lengths.
  test::CommandResult python = test::RunPythonScript(script, input);
  ASSERT_EQ(python.exit_status, 0) << python.output;
  EXPECT_EQ(python.output, expected);
}

TEST_F(SignalUdpClientImplTest, EventsWaitForOnlineEchoesAndOddMessages) {
  Make({}, {});
  ConnectAndOpen();
  Recorder events;
  connection_->RegisterResponse("VEXO:Client:Notify", [&](const std::string& data) { events.Add("notify " + data); });
  test::ScopedLogCapture log(rtc::LS_INFO);
  ServerSends({{"msgType", 1}, {"eventName", "VEXO:Client:Notify"}, {"eventData", {{"n", 1}}}}, false);
  ServerSends({{"msgType", 1}, {"eventName", "VEXO:Client:Nobody"}, {"eventData", {{"n", 2}}}}, false);
  // Two "res: " lines mean both events arrived; with no handler for Nobody, and while the client
  // is offline, nothing is delivered.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count("res: ") == 2; }, kWaitMs));
  DrainSignalThread();
  EXPECT_TRUE(events.seen().empty()) << "held back until online";

  // Going online releases the held event, logged as a warning, then later events are delivered
  // directly.
  connection_->set_online(true);
  ASSERT_TRUE(events.WaitFor("notify {\"n\":1}"));
  EXPECT_EQ(log.SeverityOf("Pending event: VEXO:Client:Notify {\"n\":1}"), rtc::LS_WARNING);
  ServerSends({{"msgType", 1}, {"eventName", "VEXO:Client:Notify"}, {"eventData", {{"n", 3}}}}, false);
  ASSERT_TRUE(events.WaitFor("notify {\"n\":3}"));
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"notify {\"n\":1}", "notify {\"n\":3}"}));

  // An echo probe goes back byte for byte, binary.
  std::string probe_payload;
  // A message of type 3 is sent back as the very same compressed bytes, as binary.
  CompressSignalPayload(SignalCompression::kGzip, R"({"msgType":3,"msgId":"e1"})", &probe_payload);
  size_t before = SentCount();
  Channel()->Deliver(probe_payload, true);
  ASSERT_TRUE(test::WaitUntil([&] { return SentCount() == before + 1; }, kWaitMs));
  EXPECT_EQ(Channel()->sent()[before], probe_payload);
  EXPECT_TRUE(Channel()->sent_binary()[before]);

  // Text, garbage and unknown types are dropped with their log lines.
  Channel()->Deliver(R"({"msgType":1})", false);
  Channel()->Deliver("garbage", true);
  ServerSends({{"msgId", "x"}}, false);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("Unknown message : "); }, kWaitMs));
  EXPECT_TRUE(log.Contains("Warning! Only accept binary"));
  EXPECT_TRUE(log.Contains("Error!!!! "));
  EXPECT_EQ(log.SeverityOf("Unknown message : {\"msgId\":\"x\"}"), rtc::LS_ERROR);
  EXPECT_TRUE(connection_->IsConnected()) << "none of it harms the connection";
}

TEST_F(SignalUdpClientImplTest, PendingEventsAreBounded) {
  Make({}, {});
  ConnectAndOpen();
  std::atomic<size_t> delivered{0};
  connection_->RegisterResponse("E", [&](const std::string&) { ++delivered; });
  test::ScopedLogCapture log(rtc::LS_ERROR);
  std::string payload;
  CompressSignalPayload(SignalCompression::kGzip, R"({"msgType":1,"eventName":"E","eventData":{}})", &payload);
  // Five more than the queue holds, delivered while offline.
  const size_t sent = SignalUdpClientImpl::kMaxPendingEvents + 5;
  for (size_t i = 0; i < sent; ++i) Channel()->Deliver(payload, true);
  // Each event beyond the bound is rejected with its own error line, five in all.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count("Pending event queue full") == 5; }, kWaitMs));
  connection_->set_online(true);
  // After going online, exactly kMaxPendingEvents events are handed to the handler.
  ASSERT_TRUE(test::WaitUntil([&] { return delivered == SignalUdpClientImpl::kMaxPendingEvents; }, kWaitMs));
}

// ------------------------------------------------------------------ statistics

TEST_F(SignalUdpClientImplTest, StatisticsReportFieldsAndSkipEmptyPeriods) {
  // The old_sctp_version setting reappears as the report's last field.
  Make({}, {{"old_sctp_version", "v7"}});
  ConnectAndOpen();
  rtc::Thread* thread = connection_->signal_thread_for_testing();
  // Nothing finished: no event, no log line.
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Posting id 0 with the connection as handler triggers a report; with no finished request it
  // reports and logs nothing.
  thread->Post(RTC_FROM_HERE, connection_.get(), 0);
  DrainSignalThread();
  EXPECT_TRUE(Events("rtcSignal").empty());
  EXPECT_FALSE(log.Contains("[signalStat]"));

  // 40, 60 and 110 ms acknowledged, one time-out after 30000 ms (clock).
  Recorder answers;
  for (int64_t elapsed : {40, 60, 110}) {
    const std::string id = "r" + std::to_string(elapsed);
    connection_->emit("E", "{\"requestId\":\"" + id + "\"}", [&](std::string) { answers.Add(id); });
    // Moving the clock between emit and acknowledgement sets the measured time: 40, 60 and 110 ms.
    clock_ms_ += elapsed;
    ServerSends({{"msgType", 2}, {"msgId", id}, {"eventData", json::object()}}, false);
    ASSERT_TRUE(answers.WaitFor(id));
  }
  // The time-out is the timer's action, called here once the clock has moved.
  connection_->SetTimeout(30000);
  connection_->emit("E", R"({"requestId":"late"})", [&](std::string) { answers.Add("late"); });
  clock_ms_ += 30000;
  // Calling the timer's action by hand after moving 30000 ms records one time-out of 30000 ms.
  connection_->OnMessageTimeout("late");
  ASSERT_TRUE(answers.WaitFor("late"));

  thread->Post(RTC_FROM_HERE, connection_.get(), 0);
  // Only id 0 reports, so this post adds no second event.
  thread->Post(RTC_FROM_HERE, connection_.get(), 5);  // other ids are ignored
  DrainSignalThread();
  std::vector<Event> events = Events("rtcSignal");
  ASSERT_EQ(events.size(), 1u);
  // Four samples, one time-out. Average (40+60+110+30000)/4 = 7552.5, truncated to 7552; the
  // minimum is 40 and the maximum 30000.
  EXPECT_EQ(events[0].fields,
            (std::vector<std::string>{"1004", "4", "30000", "1", "7552", "40", "30000", "0", "v7"}));
  EXPECT_TRUE(log.Contains("[signalStat]: Avg:7552ms MinMax:40-30000 Num:4 TimeOutNum:1 TimeOutMs:30000"));

  // Minimum and maximum start from the first sample: 0 then 50 gives 0-50.
  for (int64_t elapsed : {0, 50}) {
    const std::string id = "m" + std::to_string(elapsed);
    connection_->emit("E", "{\"requestId\":\"" + id + "\"}", [&](std::string) { answers.Add(id); });
    clock_ms_ += elapsed;
    ServerSends({{"msgType", 2}, {"msgId", id}, {"eventData", json::object()}}, false);
    ASSERT_TRUE(answers.WaitFor(id));
  }
  thread->Post(RTC_FROM_HERE, connection_.get(), 0);
  DrainSignalThread();
  events = Events("rtcSignal");
  ASSERT_EQ(events.size(), 2u);
  // A maximum of 50 instead of 30000 shows the earlier period's samples were cleared after its
  // report.
  EXPECT_EQ(events[1].fields[5], "0");
  EXPECT_EQ(events[1].fields[6], "50");
}

TEST_F(SignalUdpClientImplTest, StatisticsCycleRunsAndEndsWithTheConnection) {
  // Built without Make, so that stats_period_ms can be 5 and the client keeps its own clock
  // instead of clock_ms_.
  SetConfigValueHook(nullptr);
  global_ = VexoGlobalConfig::CreateForTesting();
  config_ = config_manager::SDKConfigManager::CreateForTesting();
  SignalUdpClientImpl::Environment environment;
  environment.global = global_.get();
  environment.config = config_.get();
  environment.stats_period_ms = 5;
  environment.access_request = [](const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                  const std::string&, AccessSdpSuccess ok, AccessSdpError, bool) {
    ok(AccessAnswer().dump());
  };
  connection_ = std::make_unique<SignalUdpClientImpl>(nullptr, factory_, false, environment);
  // Make would normally do this; here it must be called by hand before ConnectAndOpen.
  RegisterListeners();
  ConnectAndOpen();
  // Each period with a finished request reports once.
  for (size_t round = 1; round <= 3; ++round) {
    Recorder answers;
    connection_->emit("E", R"({"requestId":"x"})", [&](std::string) { answers.Add("x"); });
    ServerSends({{"msgType", 2}, {"msgId", "x"}, {"eventData", json::object()}}, false);
    ASSERT_TRUE(answers.WaitFor("x"));
    // Each round waits for its own report, so the count grows by one per finished request.
    ASSERT_TRUE(test::WaitUntil([&] { return Events("rtcSignal").size() == round; }, kWaitMs));
  }
  // Destruction ends the cycle: under the sanitizers a report after it
  // would touch freed memory.
  connection_.reset();
  // No report appears after the reset.
  EXPECT_EQ(Events("rtcSignal").size(), 3u);
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
