#include "vexo_native/vexo/client/http/http-manager.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"
#include "rtc_base/time_utils.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/api/TokenUtils.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace http {
namespace {

using vexo::client::config_manager::DispatchConfig;

// Each row gives an address and what parseUrl and splitUrlHostAndPath should produce. A missing
// scheme defaults to https. A port that overflows falls back to 443. A text without a path leaves
// the path untouched ("keep"), and a path-only text becomes the host.
TEST(HttpManagerUrlTest, ParseUrlCases) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;  // the path passed in is "keep"
    const char* base;
  } cases[] = {
      {"https://host/v1/x?y=1", "https", "host", 443, "/v1/x?y=1", "https://host:443"},
      {"http://h:8080", "http", "h", 8080, "", "http://h:8080"},
      {"h", "https", "h", 443, "", "https://h:443"},
      {"/only/path", "https", "/only/path", 443, "keep", "https:///only/path:443"},
      {"http://h", "http", "h", 80, "", "http://h:80"},
      {"HTTP://h", "HTTP", "h", 443, "", "HTTP://h:443"},
      {"https://h:99999999999/x", "https", "h", 443, "/x", "https://h:443"},
      {"api.example/vexo_interiorapi", "https", "api.example", 443, "/vexo_interiorapi",
       "https://api.example:443"},
      {"", "https", "", 443, "keep", "https://:443"},
  };
  for (const Case& c : cases) {
    // The path starts as "keep" so the cases where parseUrl leaves it alone can be told apart from
    // an empty result.
    std::string scheme, host, path = "keep";
    int port = 443;
    parseUrl(c.url, scheme, host, port, path);
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.url[0] == '\0' ? "" : c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
    // The split starts from "keep" only where parseUrl kept the path, so both calls begin in the
    // same state for each row.
    std::string split_path = std::string(c.path) == "keep" ? "keep" : "";
    std::string base = splitUrlHostAndPath(c.url, split_path);
    EXPECT_EQ(base, c.base) << c.url;
  }
  // The oversized port is caught as an exception, logged as a warning, and the split with port 443
  // is logged as an error.
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::string path;
  splitUrlHostAndPath("https://h:99999999999/x", path);
  EXPECT_TRUE(log.Contains("exception: ", rtc::LS_WARNING));
  EXPECT_TRUE(log.Contains("parseUrl url:https://h:99999999999/x scheme:https host:h nport:443 "
                           "path:/x",
                           rtc::LS_ERROR));
}

// calcSign must equal HMAC-SHA256, written as 64 hex digits, over the values joined with "&" in
// byte order of their keys. For the second case that order is Zeta, appId, appid, roomId, x,
// because uppercase bytes sort first.
TEST(HttpManagerSignTest, SignatureMatchesPythonHmacOverSortedValues) {
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"appid", "Effmakb"}, {"functionId", "f"}, {"t", "1700000000000"}},
      {{"appId", "A"}, {"appid", "Effmakb"}, {"Zeta", "z"}, {"roomId", "-5"}, {"x", "a&b=c é"}},
      {{"only", ""}},
  };
  // The Python script repeats this key as a literal, so the two must be changed together.
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string input;
  std::vector<std::string> ours;
  for (const auto& params : cases) {
    nlohmann::json object(params);
    // One JSON object per line is passed to the script, in the same order as ours.
    input += object.dump() + "\n";
    ours.push_back(vexo::client::api::calcSign(params, key));
    // A SHA-256 digest is 32 bytes, which makes 64 hex characters.
    EXPECT_EQ(ours.back().size(), 64u);
  }
  const char* script = R"PY(
import hashlib, hmac, json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    params = json.loads(line)
    text = "&".join(params[k] for k in sorted(params, key=lambda k: k.encode()))
    print(hmac.new(b"0123456789abcdef0123456789abcdef", text.encode(), hashlib.sha256).hexdigest())
)PY";
  test::CommandResult python = test::RunPythonScript(script, input);
  ASSERT_EQ(python.exit_status, 0) << python.output;
  std::string expected;
  for (const std::string& s : ours) expected += s + "\n";
  EXPECT_EQ(python.output, expected);
}

// Masked keys are matched regardless of case ("Sign"). The result is re-serialised, so keys come
// out sorted. Text that is not JSON is returned unchanged.
TEST(HttpManagerRedactTest, CredentialsAreMasked) {
  EXPECT_EQ(RedactCredentials(R"({"code":200,"result":{"token":"abc","appKey":"k","n":1}})"),
            R"({"code":200,"result":{"appKey":"***","n":1,"token":"***"}})");
  EXPECT_EQ(RedactCredentials(R"([{"Sign":"s"}])"), R"([{"Sign":"***"}])");
  EXPECT_EQ(RedactCredentials("not json token=1"), "not json token=1");
}

// A server answer nested a million levels deep must neither overflow the
// stack (the walk and the dump recurse per level) nor show its secrets; one
// nested to the limit is still walked and masked.
TEST(HttpManagerRedactTest, DeepNestingIsReplacedNotWalked) {
  auto nested = [](int depth) {
    std::string text = R"({"token":"secret","a":)";
    text += std::string(depth, '[') + R"({"sign":"s"})" + std::string(depth, ']') + "}";
    return text;
  };
  // For an over-deep text, only its size in bytes is shown.
  const std::string deep = nested(1000000);
  EXPECT_EQ(RedactCredentials(deep), "(" + std::to_string(deep.size()) + " bytes, nested too deeply, not shown)");

  // The outer object, the depth arrays and the inner object make depth plus 2 levels, which is
  // exactly kMaxJsonNestingDepth, so the text is still walked.
  const std::string at_limit = RedactCredentials(nested(vexo::common::kMaxJsonNestingDepth - 2));
  EXPECT_EQ(at_limit.find("secret"), std::string::npos);
  EXPECT_EQ(at_limit.find(R"("s")"), std::string::npos);
  EXPECT_NE(at_limit.find(R"({"sign":"***"})"), std::string::npos) << at_limit.substr(0, 80);
}

// The library reads true as 1 and 200.9 as 200: only an integer "code" is a
// code, anything else is refused with the reader's error line.
TEST(HttpManagerCapabilityAnswerTest, CodeMustBeAnInteger) {
  // 4294967496 is 2^32 + 200, so narrowing it to 32 bits would give 200. A string, a bool, a
  // fraction and null are each refused as a code too.
  for (const char* code : {"true", "200.9", "\"200\"", "4294967496", "null"}) {
    SCOPED_TRACE(code);
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    DeviceCapabilityResponse response;
    ReadDeviceCapabilityAnswer(200, std::string(R"({"code":)") + code + R"(,"result":{}})", "", &response);
    // When the body has no usable code, the HTTP status passed in becomes the code.
    EXPECT_EQ(response.code, 200) << "the HTTP status stands in";
    EXPECT_EQ(response.message.rfind("parse response error: ", 0), 0u) << response.message;
    EXPECT_TRUE(log.Contains("queryDeviceCapability parse error: "));
  }
  DeviceCapabilityResponse refused;
  // 300 nested arrays exceed the nesting limit, so the reader refuses them and keeps status 503 as
  // the code.
  ReadDeviceCapabilityAnswer(503, std::string(300, '[') + std::string(300, ']'), "", &refused);
  EXPECT_EQ(refused.code, 503);
  EXPECT_EQ(refused.message, "parse response error: nested too deeply");
}

class HttpManagerTest : public ::testing::Test {
 protected:
  // Tests are skipped without python3, because the servers are Python processes.
  void SetUp() override {
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    // Only the test CA is trusted, so the test servers' certificates are the only ones accepted.
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    // The hook may be called from other threads (the upload thread and request threads), so
    // config_ is read under mutex_.
    SetConfigValueHook([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
    // Only vexo.test resolves, to 127.0.0.1. The test certificates are issued for that name, so
    // TLS verification passes while every connection stays local.
    SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
    // A fresh singleton stores its cache file in this test's temporary directory.
    DispatchConfig::instance().ResetForTesting();
    DispatchConfig::instance().setConfigDir(dir_.path());
  }
  // Every hook set in SetUp or by a test is put back, including the API host override, the upload
  // address and the insecure switch.
  void TearDown() override {
    SetHostResolverForTesting(nullptr);
    SetConfigValueHook(nullptr);
    SetHttpApiHostOverride("");
    SetRtpLossUploadUrl("");
    SetAllowInsecureSignedRequestsForTesting(false);
    DispatchConfig::instance().ResetForTesting();
    rtc::ClearSSLRootCertificatesForTesting();
  }
  void SetConfig(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_[key] = value;
  }
  // Returns null after recording a failure, so callers end the test with ASSERT_TRUE(server). The
  // sign key is read at start time, and the server computes sign_expected with it.
  static std::unique_ptr<http_test::PythonHttpServer> StartServer(bool tls, nlohmann::json routes) {
    http_test::PythonHttpServer::Options options;
    if (tls) {
      options.cert = http_test::GetTestPki().dir + "/vexo.test.pem";
      options.key = http_test::GetTestPki().dir + "/vexo.test.key";
    }
    options.routes = std::move(routes);
    options.sign_key = vexo::client::signal::GetApiSignKey();
    auto server = std::make_unique<http_test::PythonHttpServer>(options);
    if (!server->Start()) {
      ADD_FAILURE() << "server did not start: " << server->Output();
      return nullptr;
    }
    return server;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> config_;
  test::TempDir dir_;
};

// The names of the query parameters the server recorded; the tests compare them as a sorted list.
std::vector<std::string> Keys(const nlohmann::json& record) {
  return record["query_keys"].get<std::vector<std::string>>();
}

// With httplib_version v2 the query goes over TLS to the overridden host and path prefix. Its
// fields come from the arguments: peerId -7 and cityCode -5 are sent as decimal text. The sign
// must match the one Python computed.
TEST_F(HttpManagerTest, DispatchQueryIsSignedAndItsResultCached) {
  nlohmann::json result = {{"cityCode", "0571"}, {"extranetIp", "203.0.113.9"},
                           {"protocol", "https"}, {"domain", "edge.example:9443"}};
  auto server = StartServer(
      true, {{"/prefix/v1/describeEdgeAccessInfo",
              {{"body", nlohmann::json({{"code", 200}, {"result", result}}).dump()}}}});
  ASSERT_TRUE(server);
  // The override carries a path prefix, which is placed before the endpoint path.
  SetHttpApiHostOverride("vexo.test:" + std::to_string(server->port()) + "/prefix");
  SetConfig("httplib_version", "v2");

  const int64_t before = rtc::WallClockMillis();
  EXPECT_TRUE(getDespatchInfo("app-1", "user 1", "room/1", 42, -7, false, -5, 2));
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const nlohmann::json& r = seen[0];
  EXPECT_EQ(r["method"], "GET");
  EXPECT_EQ(r["path"], "/prefix/v1/describeEdgeAccessInfo");
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"accessType", "appId", "appid", "cityCode",
                                               "functionId", "peerId", "roomId", "sign", "t",
                                               "userId", "userRoomId"}));
  EXPECT_EQ(r["query"]["appid"], "Effmakb");
  EXPECT_EQ(r["query"]["functionId"], "vexo_api.describeEdgeAccessInfo");
  EXPECT_EQ(r["query"]["cityCode"], "-5");
  EXPECT_EQ(r["query"]["peerId"], "-7");
  EXPECT_EQ(r["query"]["userId"], "user 1");
  EXPECT_EQ(r["query"]["userRoomId"], "room/1");
  // t is the wall-clock time in milliseconds when the request was sent, so it cannot be earlier
  // than before.
  EXPECT_GE(std::stoll(r["query"]["t"].get<std::string>()), before);
  EXPECT_EQ(r["query"]["sign"], r["sign_expected"]) << "Python's HMAC differs";
  // The user agent names the library version of the v2 generation.
  EXPECT_EQ(r["headers"]["user-agent"], "cpp-httplib/0.19.0");

  EXPECT_EQ(DispatchConfig::instance().getAccessUrl(), "https://edge.example:9443");
  EXPECT_EQ(DispatchConfig::instance().getCityCode(), "0571");
  // The file is there for the next start.
  DispatchConfig::instance().ResetForTesting();
  DispatchConfig::instance().setConfigDir(dir_.path());
  EXPECT_EQ(DispatchConfig::instance().getExtranetIp(), "203.0.113.9");
}

// A key set at run time signs every later request; Python's HMAC with the
// same key is the independent check.
TEST_F(HttpManagerTest, RequestsAreSignedWithTheKeySetAtRunTime) {
  // The server captures the key when it starts, so it is started while the rotated key is set and
  // then the built-in key is restored.
  const std::string built_in = vexo::client::signal::GetApiSignKey();
  const std::string rotated = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  ASSERT_TRUE(vexo::client::signal::SetApiSignKey(rotated));
  auto server = StartServer(true, {{"/v1/describeEdgeAccessInfo", {{"body", R"({"code":200,"result":{}})"}}}});
  vexo::client::signal::SetApiSignKey(built_in);
  ASSERT_TRUE(server);
  SetHttpApiHostOverride("vexo.test:" + std::to_string(server->port()));
  // The first query is signed with the rotated key and the second with the built-in key. Only the
  // first matches the server's sign.
  ASSERT_TRUE(vexo::client::signal::SetApiSignKey(rotated));
  EXPECT_TRUE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2));
  ASSERT_TRUE(vexo::client::signal::SetApiSignKey(built_in));
  EXPECT_TRUE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2));
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["query"]["sign"], seen[0]["sign_expected"]) << "signed with the rotated key";
  EXPECT_NE(seen[1]["query"]["sign"], seen[1]["sign_expected"]) << "the built-in key again";
}

// Covers appOnly requests, bad answers that must leave nothing cached, refusal of plain http, and
// an unreachable service.
TEST_F(HttpManagerTest, DispatchQueryVariantsAndFailures) {
  auto server = StartServer(
      true, {{"/v1/describeEdgeAccessInfo", {{"body", R"({"code":200,"result":{"domain":"d"}})"}}},
             {"/bad/v1/describeEdgeAccessInfo", {{"status", 500}, {"body", "{}"}}},
             {"/text/v1/describeEdgeAccessInfo", {{"body", "not json"}}},
             {"/empty/v1/describeEdgeAccessInfo", {{"body", ""}}}});
  ASSERT_TRUE(server);
  const std::string host = "vexo.test:" + std::to_string(server->port());

  // appOnly with city code 0: exactly the five keys, over v0.
  SetHttpApiHostOverride(host);
  // Without httplib_version the v0 generation is used; appOnly with city code 0 sends only the
  // five signing keys.
  EXPECT_TRUE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2));
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(Keys(seen[0]), (std::vector<std::string>{"appId", "appid", "functionId", "sign", "t"}));
  EXPECT_EQ(seen[0]["query"]["sign"], seen[0]["sign_expected"]);
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "cpp-httplib/0.10.3");

  for (const char* prefix : {"/bad", "/text", "/empty"}) {
    // Each failing prefix starts with an empty config directory, so a previously saved access URL
    // cannot hide a missing save.
    DispatchConfig::instance().ResetForTesting();
    DispatchConfig::instance().setConfigDir(dir_.path() + "/none");
    SetHttpApiHostOverride(host + prefix);
    EXPECT_FALSE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2)) << prefix;
    EXPECT_EQ(DispatchConfig::instance().getAccessUrl(), "") << prefix << ": nothing saved";
  }

  // Signed requests never travel in clear text.
  SetHttpApiHostOverride("http://" + host);
  size_t before = server->Requests().size();
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2));
  EXPECT_TRUE(log.Contains("getDespatchInfo refused: signed requests need https"));
  EXPECT_EQ(server->Requests().size(), before);

  // Unreachable service.
  SetHttpApiHostOverride("vexo.test:" + std::to_string(test::PickFreeTcpPort()));
  EXPECT_FALSE(getDespatchInfo("app", "u", "r", 1, 2, true, 0, 2));
  EXPECT_TRUE(log.Contains("getDespatchInfo network error res == null, err:Connection"));
}

// Each URL is queried once through HttpManager (v0) and once through HttpManagerV2, so the server
// sees 10 requests: the first five unsigned, the last five signed.
TEST_F(HttpManagerTest, CapabilityQueriesMapTheirAnswers) {
  const std::string flags =
      R"({"encoderH265Supported":true,"decoderH265Supported":false,)"
      R"("hardwareAecSupported":true,"superResolutionSupported":true})";
  auto server = StartServer(
      true, {{"/ok", {{"body", R"({"code":200,"result":)" + flags + "}"}}},
             {"/code500", {{"body", R"({"code":500,"result":)" + flags + "}"}}},
             {"/empty", {{"body", "{}"}}},
             {"/status503", {{"status", 503}, {"body", R"({"code":200})"}}},
             {"/badflag", {{"body", R"({"code":200,"result":{"encoderH265Supported":1}})"}}}});
  ASSERT_TRUE(server);
  const std::string base = "https://vexo.test:" + std::to_string(server->port());
  const std::string closed = "https://vexo.test:" + std::to_string(test::PickFreeTcpPort()) + "/ok";
  DeviceCapabilityRequest request;
  request.cpuModel = "SM8550";
  request.osType = "android";
  request.osVersion = "14";
  request.deviceModel = "Phone X";
  request.cpuFrequency = 3.2;
  request.cpuCores = 8;
  request.memorySize = 11.5;

  struct Case {
    std::string url;
    int code;
    std::string message_prefix;
    bool enc, dec, aec, sr;
  } cases[] = {
      {base + "/ok", 200, "", true, false, true, true},
      {base + "/code500", 500, "", false, false, false, false},
      {base + "/empty", 200, "parse response error: ", false, false, false, false},
      {base + "/status503", 200, "", false, false, false, false},
      {base + "/badflag", 200, "parse response error: ", false, false, false, false},
  };
  for (bool v2 : {false, true}) {
    for (const Case& c : cases) {
      int calls = 0;
      DeviceCapabilityResponse got;
      auto callback = [&](const DeviceCapabilityResponse& r) {
        ++calls;
        got = r;
      };
      if (v2) {
        HttpManagerV2().queryDeviceCapability(c.url, request, callback);
      } else {
        HttpManager().queryDeviceCapability(c.url, request, callback);
      }
      // The callback must run exactly once for every outcome.
      ASSERT_EQ(calls, 1) << c.url;
      EXPECT_EQ(got.code, c.code) << c.url;
      EXPECT_EQ(got.message.substr(0, c.message_prefix.size()), c.message_prefix) << c.url;
      if (c.message_prefix.empty()) {
        EXPECT_EQ(got.message, "") << c.url;
      }
      EXPECT_EQ(got.encoderH265Supported, c.enc) << c.url;
      EXPECT_EQ(got.decoderH265Supported, c.dec) << c.url;
      EXPECT_EQ(got.hardwareAecSupported, c.aec) << c.url;
      EXPECT_EQ(got.superResolutionSupported, c.sr) << c.url;
    }
  }
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 10u);
  for (size_t i = 0; i < seen.size(); ++i) {
    const nlohmann::json& r = seen[i];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    std::string body = std::string(r["body_hex"]);
    // The request body is the JSON of the request fields with keys in sorted order, identical for
    // both generations.
    EXPECT_EQ(body, http_test::ToHex(R"({"cpuCores":8,"cpuFrequency":3.2,"cpuModel":"SM8550",)"
                                     R"("deviceModel":"Phone X","memorySize":11.5,)"
                                     R"("osType":"android","osVersion":"14"})"));
    if (i < 5) {
      EXPECT_EQ(r["raw_query"], "") << "the v0 query is not signed";
      EXPECT_EQ(r["headers"]["user-agent"], "cpp-httplib/0.10.3");
    } else {
      EXPECT_EQ(Keys(r), (std::vector<std::string>{"appid", "functionId", "sign", "t"}));
      EXPECT_EQ(r["query"]["functionId"], "vexo_api.describeSdkCapability");
      EXPECT_EQ(r["query"]["sign"], r["sign_expected"]);
      EXPECT_EQ(r["headers"]["user-agent"], "cpp-httplib/0.19.0");
    }
  }

  // No answer, and v2's refusals that send nothing.
  struct Failure {
    bool v2;
    std::string url;
    std::string message;
  } failures[] = {
      {false, closed, "network error: Connection"},
      {true, closed, "network error: Could not establish connection"},
      {true, "https://vexo.test", "invalid url: host or path is empty"},
      {true, "http://vexo.test:" + std::to_string(server->port()) + "/ok",
       "invalid url: signed requests need https"},
  };
  for (const Failure& f : failures) {
    DeviceCapabilityResponse got;
    auto callback = [&](const DeviceCapabilityResponse& r) { got = r; };
    if (f.v2) {
      HttpManagerV2().queryDeviceCapability(f.url, request, callback);
    } else {
      HttpManager().queryDeviceCapability(f.url, request, callback);
    }
    EXPECT_EQ(got.code, -1) << f.url;
    EXPECT_EQ(got.message, f.message) << f.url;
  }
  // v2's refusals (empty path, plain http) sent nothing, so the count is still 10.
  EXPECT_EQ(server->Requests().size(), 10u);
  // The test setting lets a signed query go over http.
  auto plain = StartServer(false, {{"/ok", {{"body", R"({"code":200,"result":)" + flags + "}"}}}});
  ASSERT_TRUE(plain);
  // With the test switch, a signed v2 query over plain http is sent and answered.
  SetAllowInsecureSignedRequestsForTesting(true);
  DeviceCapabilityResponse got;
  HttpManagerV2().queryDeviceCapability(
      "http://vexo.test:" + std::to_string(plain->port()) + "/ok", request,
      [&](const DeviceCapabilityResponse& r) { got = r; });
  EXPECT_EQ(got.code, 200);
}

// Stopping must finish the upload in progress, drop queued ones, and join the thread before
// returning. A later upload must start a new thread.
TEST_F(HttpManagerTest, RtpLossUploadThreadStopsAndJoinsOnShutdown) {
  auto server = StartServer(false, {{"/vexo-upload/mgmt/upload/rtpInfo_slow.txt", {{"delay", 0.5}, {"body", "slow"}}}});
  ASSERT_TRUE(server);
  SetRtpLossUploadUrl("http://vexo.test:" + std::to_string(server->port()) + "/vexo-upload/mgmt/upload");
  // Counts threads of this process named upload_rtp_info by reading every task's comm file.
  auto upload_threads = [] {
    test::CommandResult comms = test::RunCommand("cat /proc/" + std::to_string(getpid()) + "/task/*/comm");
    size_t count = 0;
    for (size_t at = 0; (at = comms.output.find("upload_rtp_info", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpManager::upload_rtp_loss_info("rtpInfo_slow.txt", "first");
  // Waits until the slow job (0.5 s delay) has started, so the second job is queued behind it.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("upload_rtp_loss_info url:"); }, test::kLongWaitMs));
  HttpManager::upload_rtp_loss_info("rtpInfo_later.txt", "queued behind the slow one");
  EXPECT_EQ(upload_threads(), 1u);

  HttpManager::StopRtpLossUploads();
  EXPECT_EQ(upload_threads(), 0u) << "joined before the call returned";
  EXPECT_EQ(log.Count("upload_rtp_loss_info finish body:"), 1u) << "the job in progress finished";
  EXPECT_EQ(log.Count("upload_rtp_loss_info url:"), 1u) << "the queued job was dropped";
  EXPECT_TRUE(log.Contains("upload_rtp_loss_info dropped at shutdown: rtpInfo_later.txt"));
  // A second stop with no thread left must return at once.
  HttpManager::StopRtpLossUploads();  // nothing left to stop

  // A later upload runs on a new thread.
  HttpManager::upload_rtp_loss_info("rtpInfo_after.txt", "again");
  // Two requests: the slow one and the one sent after the restart.
  ASSERT_TRUE(server->WaitForRequests(2, test::kLongWaitMs));
  EXPECT_EQ(server->Requests().back()["path"], "/vexo-upload/mgmt/upload/rtpInfo_after.txt");
  HttpManager::StopRtpLossUploads();
  EXPECT_EQ(upload_threads(), 0u);
}

// Jobs run one after another in posting order and are sent gzip-compressed. A 500 answer is
// logged, an empty body is still sent, and names with a path separator or a space are refused
// without any request.
TEST_F(HttpManagerTest, RtpLossUploadRunsInPostingOrderAndArrivesGzipped) {
  auto server = StartServer(false, {{"/vexo-upload/mgmt/upload/rtpInfo_2.txt",
                                     {{"status", 500}, {"body", "busy"}}}});
  ASSERT_TRUE(server);
  SetRtpLossUploadUrl("http://vexo.test:" + std::to_string(server->port()) +
                      "/vexo-upload/mgmt/upload");
  // 100000 bytes of a repeating alphabet pattern, large enough to test compression of a sizable
  // body.
  std::string first(100000, 'x');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  const std::string second = "seq=1 lost=3\n";

  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpManager::upload_rtp_loss_info("rtpInfo_1.txt", first);
  HttpManager::upload_rtp_loss_info("rtpInfo_2.txt", second);
  HttpManager::upload_rtp_loss_info("rtpInfo_3.txt", "");
  HttpManager::upload_rtp_loss_info("../etc/passwd", "refused");
  HttpManager::upload_rtp_loss_info("rtp info.txt", "refused");
  ASSERT_TRUE(server->WaitForRequests(3, test::kLongWaitMs));
  // The third job got the server's default answer, so all three jobs have finished.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return log.Contains("upload_rtp_loss_info finish body:{\"code\":200}"); },
      test::kLongWaitMs));
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 3u);
  const char* names[] = {"rtpInfo_1.txt", "rtpInfo_2.txt", "rtpInfo_3.txt"};
  const std::string* bodies[] = {&first, &second, nullptr};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i]["path"], std::string("/vexo-upload/mgmt/upload/") + names[i]);
    EXPECT_EQ(seen[i]["method"], "POST");
    EXPECT_EQ(seen[i]["headers"]["content-encoding"], "gzip");
    EXPECT_EQ(seen[i]["headers"]["content-type"], "application/octet-stream");
    EXPECT_EQ(seen[i]["raw_query"], "");
    // The recorded body is compared with the text before compression; the empty job sends no body.
    EXPECT_EQ(seen[i]["body_hex"], bodies[i] ? http_test::ToHex(*bodies[i]) : "");
  }
  EXPECT_TRUE(log.Contains("upload_rtp_loss_info finish body:busy"));
  EXPECT_EQ(log.LinesWith("upload_rtp_loss_info error:invalid file name").size(), 2u)
      << "both unsafe names refused";
  // The jobs ran on the process's upload thread (the kernel keeps 15 characters).
  test::CommandResult comms = test::RunCommand("cat /proc/" + std::to_string(getpid()) +
                                               "/task/*/comm");
  EXPECT_NE(comms.output.find("upload_rtp_info"), std::string::npos) << comms.output;
}

// The caller returns before the answer arrives. Failures are only logged by the job.
TEST_F(HttpManagerTest, RtpLossUploadNeverBlocksTheCaller) {
  auto server = StartServer(false, {{"/vexo-upload/mgmt/upload/rtpInfo_slow.txt",
                                     {{"delay", 3}, {"body", "slow"}}}});
  ASSERT_TRUE(server);
  SetRtpLossUploadUrl("http://vexo.test:" + std::to_string(server->port()) +
                      "/vexo-upload/mgmt/upload");
  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpManager::upload_rtp_loss_info("rtpInfo_slow.txt", "data");
  // The server holds its answer for 3 s; the call came back before it.
  EXPECT_FALSE(log.Contains("upload_rtp_loss_info finish body:slow"));
  // A finished job logs the body the server answered.
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("upload_rtp_loss_info finish body:slow"); },
                              test::kLongWaitMs));

  // An unreachable service: the job logs the network error.
  SetRtpLossUploadUrl("http://vexo.test:" + std::to_string(test::PickFreeTcpPort()) +
                      "/vexo-upload/mgmt/upload");
  // The job logs v0's name for a refused connection.
  HttpManager::upload_rtp_loss_info("rtpInfo_9.txt", "data");
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains("upload_rtp_loss_info error:network error:Connection"); },
      test::kLongWaitMs));
}

}  // namespace
}  // namespace http
}  // namespace client
}  // namespace vexo
