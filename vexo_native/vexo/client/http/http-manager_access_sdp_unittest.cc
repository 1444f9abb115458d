// The access-SDP exchange of both manager classes against real HTTPS servers
// on 127.0.0.1 (Python's http.server, a test CA made by the openssl tool),
// which record what they receive and check the signature with Python's HMAC.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"
#include "rtc_base/vexo_global_config.h"
#include "test/child_process.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace http {
namespace {

// Every test server answers on this suffix behind a route prefix such as "/api" or "/fb". The host
// override may carry a path, so the prefix decides which route a request reaches.
constexpr char kAccessPath[] = "/v1/getVexoAccessSdp";

// The four ways a signalling client reaches the exchange.
enum class Caller { kManagerV0, kManagerV1, kManagerEntryV2, kManagerV2 };

// What one Call saw: how often each callback ran and the last arguments each got. A test can then
// check that exactly one of the two callbacks ran.
struct Outcome {
  int successes = 0;
  int errors = 0;
  std::string answer;
  int32_t code = 0;
  std::string message;
};

// The fixture points the code under test at local servers. It trusts only the test CA, answers
// config lookups from config_, and resolves vexo.test and other.test to 127.0.0.1. It saves the
// global access-SDP switches, which tests write directly, so TearDown can restore them along with
// every override a test may set.
class AccessSdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it. The CA check is an ASSERT because no
    // HTTPS request could succeed without it.
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    // Clearing the roots first leaves the test CA as the only trusted root, so a server
    // certificate it did not sign fails the handshake.
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    // The hook may be read on whatever thread the code under test reads its config from, hence the
    // lock shared with SetConfig. A key never set reads as empty text.
    SetConfigValueHook([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
    // Any other name fails to resolve, so no request can leave the machine.
    SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test" && node != "other.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
    VexoGlobalConfig* global = VexoGlobalConfig::GetInstance();
    saved_enable_ = global->VexoAccessSdpEnable;
    saved_url_ = global->VexoAccessSdpUrl;
    saved_debug_ = global->EnableHttplibDebug;
  }
  // Resets the test hooks and overrides that SetUp does not save: a null clock, resolver or hook
  // restores the default, and an empty host override returns to the built-in host.
  void TearDown() override {
    VexoGlobalConfig* global = VexoGlobalConfig::GetInstance();
    global->VexoAccessSdpEnable = saved_enable_;
    global->VexoAccessSdpUrl = saved_url_;
    global->EnableHttplibDebug = saved_debug_;
    SetSignClockForTesting(nullptr);
    SetHostResolverForTesting(nullptr);
    SetConfigValueHook(nullptr);
    SetHttpApiHostOverride("");
    ClearFallbackAccessHostOverride();
    rtc::ClearSSLRootCertificatesForTesting();
  }

  void SetConfig(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_[key] = value;
  }

  // The test CA signs both vexo.test and other.test.
  static std::unique_ptr<http_test::PythonHttpServer> StartServer(const std::string& name,
                                                                  nlohmann::json routes) {
    // The certificate and key are chosen by host name, so the TLS name check matches the name the
    // client resolves. sign_key lets the server compute "sign_expected" with the key the client
    // signs with.
    http_test::PythonHttpServer::Options options;
    options.cert = http_test::GetTestPki().dir + "/" + name + ".pem";
    options.key = http_test::GetTestPki().dir + "/" + name + ".key";
    options.routes = std::move(routes);
    options.sign_key = vexo::client::signal::GetApiSignKey();
    auto server = std::make_unique<http_test::PythonHttpServer>(options);
    // On failure this records a test failure and returns null, so callers ASSERT on the pointer.
    if (!server->Start()) {
      ADD_FAILURE() << "server did not start: " << server->Output();
      return nullptr;
    }
    return server;
  }

  // Runs the exchange through one of the four entry points. It sets "httplib_version" first
  // because HttpManager reads it to pick the client generation. The callbacks capture `out` by
  // reference, which relies on the callback running before the call returns.
  Outcome Call(Caller caller, const std::map<std::string, std::string>& params,
               const std::string& body, bool fallback = false) {
    Outcome out;
    AccessSdpSuccessCallback on_success = [&out](const std::string& answer) {
      ++out.successes;
      out.answer = answer;
    };
    AccessSdpErrorCallback on_error = [&out](int32_t code, const std::string& message) {
      ++out.errors;
      out.code = code;
      out.message = message;
    };
    switch (caller) {
      case Caller::kManagerV0:
      case Caller::kManagerV1:
        SetConfig("httplib_version", caller == Caller::kManagerV0 ? "v0" : "v1");
        HttpManager().getVexoAccessSdp("ignored", params, body, on_success, on_error, fallback);
        break;
      case Caller::kManagerEntryV2:
        SetConfig("httplib_version", "v1");
        HttpManager().getVexoAccessSdpV2("ignored", params, body, on_success, on_error, fallback);
        break;
      case Caller::kManagerV2:
        SetConfig("httplib_version", "v0");  // the v2 class ignores it
        HttpManagerV2().getVexoAccessSdp("ignored", params, body, on_success, on_error, fallback);
        break;
    }
    return out;
  }

  // Guards config_ against the config hook, which may read it from another thread.
  std::mutex mutex_;
  std::map<std::string, std::string> config_;
  bool saved_enable_ = true;
  std::string saved_url_;
  bool saved_debug_ = false;
};

// Labels assertion messages with the entry point under test.
const char* Name(Caller caller) {
  switch (caller) {
    case Caller::kManagerV0: return "HttpManager/v0";
    case Caller::kManagerV1: return "HttpManager/v1";
    case Caller::kManagerEntryV2: return "HttpManager::getVexoAccessSdpV2/v1";
    case Caller::kManagerV2: return "HttpManagerV2";
  }
  // Only reached for a value outside the four enumerators.
  return "";
}

TEST_F(AccessSdpTest, RequestIsSignedPostWithHeadersBodyAndQuery) {
  // The answer is spaced out and carries an ICE password and an inline key. The test can then
  // check both the compact re-serialization and the redaction of the logged copy.
  const std::string answer =
      "{ \"code\" : 200,\n \"sdp\" : \"v=0\\r\\na=ice-ufrag:uf\\r\\na=ice-pwd:SeCrEtPwD123\\r\\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KeYMaTeRiAl+/==|2^31\\r\\n\",\n"
      " \"dtls\" : {\"role\":\"auto\"} }";
  // Two routes share one server: the API host override ends in "/api" and the fallback override
  // ends in "/fb". The recorded path therefore shows which endpoint was chosen.
  auto server = StartServer(
      "vexo.test", {{std::string("/api") + kAccessPath, {{"body", answer}}},
                    {std::string("/fb") + kAccessPath, {{"body", R"({"via":"fallback"})"}}}});
  ASSERT_TRUE(server);
  const std::string host = "vexo.test:" + std::to_string(server->port());
  SetHttpApiHostOverride(host + "/api");
  SetFallbackAccessHostOverride("https://" + host + "/fb");
  // The app id and token travel as the x-norvane-app and x-norvane-token headers. A space and a
  // slash check that they arrive unchanged.
  vexo::client::signal::SetAppId("app 7");
  vexo::client::signal::SetAppToken("tok/en");
  // Debug logging is on so that response headers are logged; the check below expects them for
  // every generation but v0.
  VexoGlobalConfig::GetInstance()->EnableHttplibDebug = true;
  // The "&" and spaces in the body and params check the encoding: the server must decode "roomId"
  // back to "r&1 x".
  const std::string body = R"({"dtls":{"role":"client"},"roomId":"r&1"})";
  const std::map<std::string, std::string> params = {{"peerId", "5"}, {"roomId", "r&1 x"}};

  const Caller callers[] = {Caller::kManagerV0, Caller::kManagerV1, Caller::kManagerEntryV2,
                            Caller::kManagerV2};
  // The expected User-Agent of each caller shows which client generation sent the request: both
  // HttpManager entries on v1 share one.
  const char* agents[] = {"cpp-httplib/0.10.3", "cpp-httplib/0.17.3", "cpp-httplib/0.17.3",
                          "cpp-httplib/0.19.0"};
  for (size_t i = 0; i < 4; ++i) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // Each iteration signs with its own clock value, e.g. 1700000000002 for i = 2, so "t" and
    // "sign" differ from request to request.
    int64_t now = 1700000000000 + static_cast<int64_t>(i);
    SetSignClockForTesting([now] { return now; });
    Outcome out = Call(callers[i], params, body);
    ASSERT_EQ(out.successes, 1) << Name(callers[i]) << " " << out.message;
    EXPECT_EQ(out.errors, 0);
    // The answer comes back as compact JSON with its members in key order.
    EXPECT_EQ(out.answer,
              R"({"code":200,"dtls":{"role":"auto"},"sdp":"v=0\r\na=ice-ufrag:uf\r\n)"
              R"(a=ice-pwd:SeCrEtPwD123\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 )"
              R"(inline:KeYMaTeRiAl+/==|2^31\r\n"})");

    std::vector<nlohmann::json> seen = server->Requests();
    // The server records requests in arrival order, so this iteration's request is seen[i].
    ASSERT_EQ(seen.size(), i + 1);
    const nlohmann::json& r = seen[i];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], std::string("/api") + kAccessPath);
    // The sorted query keys are the caller's two plus the four added by signing, and no others.
    EXPECT_EQ(r["query_keys"], nlohmann::json({"appid", "functionId", "peerId", "roomId", "sign",
                                               "t"}));
    EXPECT_EQ(r["query"]["functionId"], "vexo_api.getVexoAccessSdp");
    EXPECT_EQ(r["query"]["appid"], "Effmakb");
    EXPECT_EQ(r["query"]["roomId"], "r&1 x");
    EXPECT_EQ(r["query"]["t"], std::to_string(now));
    // The server computes "sign_expected" over what it received, so a match shows that client and
    // server sign the same text.
    EXPECT_EQ(r["query"]["sign"], r["sign_expected"]) << "Python's HMAC differs";
    EXPECT_EQ(r["headers"]["x-norvane-token"], "tok/en");
    EXPECT_EQ(r["headers"]["x-norvane-app"], "app 7");
    EXPECT_EQ(r["headers"]["accept-encoding"], "gzip");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    EXPECT_EQ(r["headers"]["user-agent"], agents[i]);
    // Comparing as hex checks the body byte for byte.
    EXPECT_EQ(r["body_hex"], http_test::ToHex(body));

    // The logged answer keeps the SDP but not its ICE password or key.
    EXPECT_FALSE(log.Contains("SeCrEtPwD123")) << Name(callers[i]);
    EXPECT_FALSE(log.Contains("KeYMaTeRiAl")) << Name(callers[i]);
    EXPECT_TRUE(log.Contains("a=ice-pwd:***")) << Name(callers[i]);
    EXPECT_TRUE(log.Contains("inline:***|2^31")) << Name(callers[i]);
    // The v0 client logs no response headers even with debug logging on.
    const bool v0 = callers[i] == Caller::kManagerV0;
    EXPECT_EQ(log.Contains("stage:response Content-Type: application/json", rtc::LS_INFO), !v0)
        << Name(callers[i]) << ": headers are logged in v1 and v2 only";
    // The two classes log the request under different prefixes, each naming the service address
    // and body.
    if (callers[i] == Caller::kManagerV2) {
      EXPECT_TRUE(log.Contains("HttpManagerV2 getVexoAccessSdp, url:" + host + "/api body: "));
    } else {
      EXPECT_TRUE(log.Contains(std::string("use http lib ") + (v0 ? "v0" : "v1") + ", url:" + host +
                               "/api body: "));
    }
  }

  // A caller's "t" is kept and signed; the endpoint flag picks the fallback.
  SetSignClockForTesting(nullptr);
  // A caller's "t" of 42 survives signing, and the signature still verifies. The fallback flag
  // sends the request to the "/fb" route.
  for (Caller caller : {Caller::kManagerV1, Caller::kManagerV2}) {
    Outcome out = Call(caller, {{"t", "42"}}, "{}", /*fallback=*/true);
    EXPECT_EQ(out.answer, R"({"via":"fallback"})") << Name(caller);
    // back() is the newest request, the one this call made.
    const nlohmann::json r = server->Requests().back();
    EXPECT_EQ(r["path"], std::string("/fb") + kAccessPath);
    EXPECT_EQ(r["query"]["t"], "42");
    EXPECT_EQ(r["query"]["sign"], r["sign_expected"]);
  }
}

// Every row of the outcome table, for every caller. The retry (always made by
// HttpManagerV2, made by HttpManager while "vexo_access_sdp_enable" is set)
// goes to the same route, so the final failure is the row's.
TEST_F(AccessSdpTest, OutcomeTableForBothClasses) {
  // Each route serves one row of the table below: odd but valid JSON, non-JSON, empty bodies,
  // error objects in several shapes, and a plain-text error.
  auto server = StartServer(
      "vexo.test",
      {{std::string("/spaced") + kAccessPath, {{"body", "{ \"b\" : [1, 2],\n\t\"a\" : null }"}}},
       {std::string("/notjson") + kAccessPath, {{"body", "<html>ok</html>"}}},
       {std::string("/empty200") + kAccessPath, {{"body", ""}}},
       {std::string("/empty502") + kAccessPath, {{"status", 502}, {"body", ""}}},
       {std::string("/denied") + kAccessPath,
        {{"status", 403}, {"body", R"({"error":{"status":"DENIED","message":"no room"}})"}}},
       {std::string("/numeric") + kAccessPath,
        {{"status", 403}, {"body", R"({"error":{"status":403,"message":"no room"}})"}}},
       {std::string("/errstring") + kAccessPath,
        {{"status", 404}, {"body", R"({"error":"missing"})"}}},
       {std::string("/plain") + kAccessPath, {{"status", 503}, {"body", "busy"}}}});
  ASSERT_TRUE(server);
  // Three kinds of address: HTTPS to the running server, HTTPS to a port picked as free so
  // connecting fails, and plain http, which is refused before anything is sent.
  const std::string https = "https://vexo.test:" + std::to_string(server->port());
  const std::string closed = "https://vexo.test:" + std::to_string(test::PickFreeTcpPort());
  const std::string insecure = "http://vexo.test:" + std::to_string(server->port());

  // A row gives the service address, used as both API host and retry address, and whether the call
  // succeeds. It also gives the compact answer and the code and message each class reports. E.g.
  // "/numeric" answers 403 with a numeric "status": HttpManager reports 500, HttpManagerV2 keeps
  // 403.
  struct Row {
    std::string service;  // also the retry's address
    bool success;
    std::string answer;
    // HttpManager, and HttpManagerV2; "$" stands for the error name.
    int32_t code;
    std::string text;
    int32_t code_v2;
    std::string text_v2;
  } rows[] = {
      {https + "/spaced", true, R"({"a":null,"b":[1,2]})", 0, "", 0, ""},
      {https + "/notjson", true, "null", 0, "", 0, ""},
      {https + "/denied", false, "", 403, R"({"message":"no room","status":"DENIED"})", 403,
       R"({"message":"no room","status":"DENIED"})"},
      {https + "/numeric", false, "", 500, "error response:$ok", 403, "error response:$ok"},
      {https + "/errstring", false, "", 500, "error response:$ok", 404, "error response:$ok"},
      {https + "/plain", false, "", 500, "error response:$ok", 503, "error response:$ok"},
      {https + "/empty200", false, "", 500, "error null response:$ok", 500,
       "empty response body, err:$ok"},
      {https + "/empty502", false, "", 500, "error null response:$ok", 500,
       "empty response body, err:$ok"},
      {closed, false, "", 500, "network error res == null, err:$conn", 500,
       "network error, err:$conn"},
      {insecure, false, "", -1, "exception:signed requests need https: " + insecure, -1,
       "exception:signed requests need https: " + insecure},
  };
  // Every row runs with the retry switch off and then on; only HttpManager's attempt count depends
  // on it.
  for (bool retry : {false, true}) {
    VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable = retry;
    for (const Row& row : rows) {
      for (Caller caller : {Caller::kManagerV0, Caller::kManagerV1, Caller::kManagerEntryV2,
                            Caller::kManagerV2}) {
        const bool v2_class = caller == Caller::kManagerV2;
        const bool v0 = caller == Caller::kManagerV0;
        // Both addresses are the row's, so a retry hits the same route and fails the same way as
        // the first attempt.
        SetHttpApiHostOverride(row.service);
        VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl = row.service;
        // Counting from here isolates the requests made by this one call.
        const size_t before = server->Requests().size();
        Outcome out = Call(caller, {{"peerId", "1"}}, "{}");
        const std::string where = std::string(Name(caller)) + " " + row.service +
                                  (retry ? " retry on" : " retry off");
        if (row.success) {
          EXPECT_EQ(out.successes, 1) << where;
          EXPECT_EQ(out.errors, 0) << where;
          EXPECT_EQ(out.answer, row.answer) << where;
          continue;
        }
        EXPECT_EQ(out.successes, 0) << where;
        ASSERT_EQ(out.errors, 1) << where;
        std::string expected = v2_class ? row.text_v2 : row.text;
        // Fills in the first occurrence of a placeholder. The error names differ by generation,
        // e.g. "$ok" becomes "Success" for v0 and "Success (no error)" otherwise.
        auto replace = [&](const std::string& token, const std::string& value) {
          size_t at = expected.find(token);
          if (at != std::string::npos) expected.replace(at, token.size(), value);
        };
        replace("$ok", v0 ? "Success" : "Success (no error)");
        replace("$conn", v0 ? "Connection" : "Could not establish connection");
        EXPECT_EQ(out.code, v2_class ? row.code_v2 : row.code) << where;
        EXPECT_EQ(out.message, expected) << where;
        // Only the running server's HTTPS address records requests; the closed port and the http
        // address record none.
        const bool reached = row.service.compare(0, https.size(), https) == 0;
        // E.g. "/plain" with the switch off: HttpManager sends 1 request and HttpManagerV2 sends
        // 2. With the switch on, both send 2.
        const size_t attempts = (retry || v2_class) ? 2 : 1;
        EXPECT_EQ(server->Requests().size() - before, reached ? attempts : 0) << where;
      }
    }
  }
}

TEST_F(AccessSdpTest, OneRetryWithFreshTimeAndSignature) {
  // The first server always answers 500, so every first attempt fails and the retry decides the
  // outcome.
  auto first = StartServer("vexo.test", {{std::string("/a") + kAccessPath,
                                          {{"status", 500}, {"body", "{}"}}}});
  auto second = StartServer(
      "other.test",
      {{std::string("/ok") + kAccessPath, {{"body", R"({"sdp":"v=0"})"}}},
       {std::string("/no") + kAccessPath,
        {{"status", 403}, {"body", R"({"error":{"status":"LATE","message":"m"}})"}}}});
  ASSERT_TRUE(first && second);
  SetHttpApiHostOverride("vexo.test:" + std::to_string(first->port()) + "/a");
  // The retry goes to a second server under another name, so each attempt can be told apart.
  const std::string retry_base = "https://other.test:" + std::to_string(second->port());
  VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable = true;
  // Each read of this clock returns 1000 more than the last, the first returning 2000. Each signed
  // attempt thus carries a later "t" and a different signature.
  std::atomic<int64_t> clock{1000};
  SetSignClockForTesting([&clock] { return clock += 1000; });

  for (Caller caller : {Caller::kManagerV1, Caller::kManagerV2}) {
    // A failed first attempt followed by a good retry: one success, no error.
    VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl = retry_base + "/ok";
    test::ScopedLogCapture log(rtc::LS_INFO);
    Outcome out = Call(caller, {{"roomId", "9"}}, R"({"x":1})");
    EXPECT_EQ(out.successes, 1) << Name(caller);
    EXPECT_EQ(out.errors, 0) << Name(caller);
    EXPECT_EQ(out.answer, R"({"sdp":"v=0"})");
    // The first failure is logged even though the caller sees only the success.
    EXPECT_TRUE(log.Contains(caller == Caller::kManagerV2
                                 ? "HttpManagerV2 access failed, code:500 errMsg:error response:"
                                 : "access failed,code: 500errMsg:error response:"))
        << Name(caller);
    const nlohmann::json a = first->Requests().back();
    const nlohmann::json b = second->Requests().back();
    EXPECT_EQ(b["path"], std::string("/ok") + kAccessPath);
    // The retry resends the same body and parameters, with only "t" and "sign" renewed.
    EXPECT_EQ(a["body_hex"], b["body_hex"]);
    EXPECT_EQ(a["query"]["roomId"], "9");
    EXPECT_EQ(b["query"]["roomId"], "9");
    EXPECT_LT(std::stoll(a["query"]["t"].get<std::string>()),
              std::stoll(b["query"]["t"].get<std::string>()))
        << "the retry is signed afresh";
    EXPECT_EQ(a["query"]["sign"], a["sign_expected"]);
    EXPECT_EQ(b["query"]["sign"], b["sign_expected"]);
    EXPECT_NE(a["query"]["sign"], b["query"]["sign"]);

    // Both attempts fail: the caller sees the retry's failure once, and there
    // is no third attempt.
    VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl = retry_base + "/no";
    // Counting both servers checks that exactly two attempts were made.
    const size_t before = first->Requests().size() + second->Requests().size();
    out = Call(caller, {}, "{}");
    EXPECT_EQ(out.successes, 0);
    ASSERT_EQ(out.errors, 1) << Name(caller);
    EXPECT_EQ(out.code, 403);
    // The message is the "error" object as compact JSON with sorted keys, as in the "/denied" row.
    EXPECT_EQ(out.message, R"({"message":"m","status":"LATE"})");
    EXPECT_EQ(first->Requests().size() + second->Requests().size(), before + 2);
  }
}

TEST_F(AccessSdpTest, UnreachableServiceAndRefusalsBeforeSending) {
  // A server with no routes serves here only to count whether anything is sent.
  auto retry_server = StartServer("vexo.test", {});
  ASSERT_TRUE(retry_server);
  const std::string closed = "vexo.test:" + std::to_string(test::PickFreeTcpPort());
  SetHttpApiHostOverride(closed);
  VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl = "https://" + closed;

  // Retry off: HttpManager tries once.
  VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable = false;
  test::ScopedLogCapture log(rtc::LS_INFO);
  // With the switch off, HttpManager makes one attempt; no "access failed" line is logged because
  // no retry follows.
  Outcome out = Call(Caller::kManagerV1, {}, "{}");
  EXPECT_EQ(out.errors, 1);
  EXPECT_EQ(out.code, 500);
  // rfind(..., 0) == 0 is a prefix test; the rest of the message is the client's error name.
  EXPECT_EQ(out.message.rfind("network error res == null, err:", 0), 0u) << out.message;
  EXPECT_FALSE(log.Contains("access failed"));
  // HttpManagerV2 retries whatever the switch says, then reports once.
  out = Call(Caller::kManagerV2, {}, "{}");
  EXPECT_EQ(out.errors, 1);
  EXPECT_EQ(out.code, 500);
  EXPECT_EQ(out.message.rfind("network error, err:", 0), 0u) << out.message;
  EXPECT_TRUE(log.Contains("HttpManagerV2 access failed, code:500"));

  // HttpManagerV2 sends nothing without both callbacks, and nothing to an
  // empty service address.
  SetHttpApiHostOverride("vexo.test:" + std::to_string(retry_server->port()));
  VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl =
      "https://vexo.test:" + std::to_string(retry_server->port());
  int calls = 0;
  // Each call lacks one callback. Both are refused before sending, with one log line each.
  HttpManagerV2().getVexoAccessSdp("", {}, "{}", nullptr,
                                   [&](int32_t, const std::string&) { ++calls; }, false);
  HttpManagerV2().getVexoAccessSdp("", {}, "{}", [&](const std::string&) { ++calls; }, nullptr,
                                   false);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log.LinesWith("HttpManagerV2 getVexoAccessSdp: response or error callback is null")
                .size(),
            2u);
  // An override set to empty text, unlike a cleared one, empties the fallback address, so
  // HttpManagerV2 fails with -1 before sending.
  SetFallbackAccessHostOverride("");
  out = Call(Caller::kManagerV2, {}, "{}", /*fallback=*/true);
  EXPECT_EQ(out.errors, 1);
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.message, "http host is empty");
  out = Outcome();
  // postAccessSdp checks the empty address itself and reports it in its own words.
  HttpManagerV2().postAccessSdp(
      "", {}, "{}", [&](const std::string&) { ++out.successes; },
      [&](int32_t code, const std::string& message) {
        ++out.errors;
        out.code = code;
        out.message = message;
      },
      false);
  EXPECT_EQ(out.errors, 1);
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.message, "invalid url, host is empty");
  // None of the refusals above reached the server.
  EXPECT_EQ(retry_server->Requests().size(), 0u);

  // HttpManager without callbacks still makes its requests and calls nothing.
  HttpManager().getVexoAccessSdp("", {}, "{}", nullptr, nullptr, false);
  EXPECT_EQ(retry_server->Requests().size(), 1u);
}

TEST(AccessSdpAnswerTest, RedactionAndClassificationOfOddAnswers) {
  // Masking works on plain SDP text and inside JSON string values. The lifetime after "|" in an
  // inline key is kept, and an empty password still gets the mask.
  EXPECT_EQ(RedactAccessAnswer("a=ice-pwd:abc\r\na=x"), "a=ice-pwd:***\r\na=x");
  EXPECT_EQ(RedactAccessAnswer(R"({"icePwd":"p","k":"inline:Zm9v|2^20"})"),
            R"({"icePwd":"***","k":"inline:***|2^20"})");
  EXPECT_EQ(RedactAccessAnswer("ice-pwd:"), "ice-pwd:***");
  // An "error" member that is not an object, or a status that is not a text,
  // is not an error answer.
  struct Case {
    int status;
    const char* body;
    bool manager_v2;
    int32_t code;
    const char* text;
  } cases[] = {
      {400, R"({"error":{"status":"X"}})", false, 400, R"({"status":"X"})"},
      {400, R"({"error":{"status":null}})", false, 500, "error response:E"},
      {400, R"({"error":[]})", true, 400, "error response:E"},
      {400, R"([{"error":{"status":"X"}}])", true, 400, "error response:E"},
      {302, "", true, 500, "empty response body, err:E"},
      {-1, "", false, 500, "network error res == null, err:E"},
  };
  // Called directly with "E" as the error name. E.g. {"error":{"status":null}} is not an error
  // answer, so HttpManager reports 500 "error response:E" while HttpManagerV2 keeps the 400. A
  // status of -1 gives the network-error text.
  for (const Case& c : cases) {
    AccessSdpOutcome outcome = ReadAccessSdpAnswer(c.manager_v2, c.status, c.body, "E");
    EXPECT_FALSE(outcome.success) << c.body;
    EXPECT_EQ(outcome.code, c.code) << c.body;
    EXPECT_EQ(outcome.text, c.text) << c.body;
  }
  // A bare number is JSON, so the answer succeeds with the compact text "7", surrounding spaces
  // dropped.
  AccessSdpOutcome ok = ReadAccessSdpAnswer(true, 200, " 7 ", "E");
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.text, "7");

  // 200 KB of brackets, or more values than the reader's bound, are not
  // copied or written back (which would recurse per level): the answer reads
  // as JSON null, which the signal client takes for an answer without SDP.
  std::string many = "[0";
  // This builds an array of 300001 zeros, wrapped below in a "result" object.
  for (int i = 0; i < 300000; ++i) many += ",0";
  for (const std::string& body : {std::string(200000, '['), "{\"result\":" + many + "]}"}) {
    for (bool v2 : {false, true}) {
      // Both generations treat such a body as a successful answer whose compact text is "null".
      AccessSdpOutcome hostile = ReadAccessSdpAnswer(v2, 200, body, "E");
      EXPECT_TRUE(hostile.success);
      EXPECT_EQ(hostile.text, "null");
      const std::string logged = RedactAccessAnswer(body);
      // The logged copy becomes the short size placeholder instead of the body.
      EXPECT_LT(logged.size(), 100u) << logged.substr(0, 100);
    }
  }
}

}  // namespace
}  // namespace http
}  // namespace client
}  // namespace vexo
