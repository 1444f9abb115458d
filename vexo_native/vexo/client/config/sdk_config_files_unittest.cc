// The configuration store's files and its remote update, the latter against
// a real HTTPS server on 127.0.0.1 (Python's http.server with a test CA made
// by the openssl tool) that records what it receives.
#include <stdint.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_roots.h"
#include "test/child_process.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/config/sdk_config_defaults.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/config/sdk_config_services.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string, because its buffer yields nothing to copy.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// F_OK only asks whether the path exists. It does not check whether the file can be read.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Standard Base64 with "=" padding. Each 3 bytes become 4 characters. For example, "Man" is 0x4D
// 0x61 0x6E, so n = 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give "TWFu".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Only whole triples pass this test, so 0, 1 or 2 bytes are left for the tail branches below.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One byte left gives two characters and "==". For example, "M" gives groups 19 and 16, so
  // "TQ==".
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
    out += "=";
  }
  return out;
}

// The store reaches the SDK globals through the installed services, as the
// engine wires them.
class SdkConfigFilesTest : public ::testing::Test {
 protected:
  // The store needs an existing directory before init, and the services must be installed before
  // any manager is created.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    installSdkConfigServices();
  }
  // Resets every process-wide setting the tests change, so a later test starts without this test's
  // services, SDK string, resolver, CA roots or thread-id logging.
  void TearDown() override {
    setSdkConfigServices(SdkConfigServices());
    vexo::client::signal::setSDKConfigString("");
    http::SetHostResolverForTesting(nullptr);
    rtc::ClearSSLRootCertificatesForTesting();
    rtc::SetLogThreadIds(false);
  }

  // A manager that went through init in the test's directory, its clock at
  // `now` seconds.
  std::unique_ptr<SDKConfigManager> Start(int64_t now = 1000) {
    // The device id holds a space and "&" so the remote tests can check that it is
    // percent-encoded. The fixed clock lets expiry be tested to the second.
    auto manager = SDKConfigManager::CreateForTesting();
    manager->setClockForTesting([now] { return now; });
    manager->setBaseInfo("deviceid", "dev 1&x");
    manager->init(dir_.path());
    return manager;
  }

  // Reads the number after "_configSource:" (14 characters) in the last line printConfigInfo logs.
  // It returns -1 when no such line appears.
  static int Source(SDKConfigManager* manager) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    manager->printConfigInfo();
    auto lines = log.LinesWith("printConfigInfo _configSource:");
    if (lines.empty()) return -1;
    const std::string& text = lines.back().text;
    return std::stoi(text.substr(text.find("_configSource:") + 14));
  }

  test::TempDir dir_;
};

// The expected source is 1 when the postback file is used, 2 for the application text, and 0 when
// neither gives a config, as the table shows. With the clock at 1000, expireTime must be a JSON
// integer of at least 1000. So 1000 passes and 999 fails, while "2000", 2000.0 and 0 all count as
// a zero expiry.
TEST_F(SdkConfigFilesTest, PostbackFileWinsWhileUnexpiredElseTheApplicationText) {
  const std::string catalogue = findConfigDefault("sctp_rto_min")->defaultValue;
  const std::string app = R"({"default":{"sctp_rto_min":"42"}})";
  struct Case {
    const char* name;
    const char* postback;  // nullptr: no file
    const char* app_text;
    int source;
    std::string value;
    const char* log_line;  // expected at error severity, or nullptr
  } cases[] = {
      {"expires this second", R"({"expireTime":1000,"configVer":"p1","default":{"sctp_rto_min":"31"}})",
       app.c_str(), 1, "31", nullptr},
      {"unsigned, far ahead", R"({"expireTime":18446744073709551615,"default":{"sctp_rto_min":"33"}})",
       app.c_str(), 1, "33", nullptr},
      {"expired a second ago", R"({"expireTime":999,"default":{"sctp_rto_min":"31"}})", app.c_str(),
       2, "42", " currentTime > expireTime"},
      {"digits as a string", R"({"expireTime":"2000","default":{"sctp_rto_min":"31"}})",
       app.c_str(), 2, "42", " expireTime == 0"},
      {"zero", R"({"expireTime":0,"default":{"sctp_rto_min":"31"}})", app.c_str(), 2, "42",
       " expireTime == 0"},
      {"floating point", R"({"expireTime":2000.0,"default":{"sctp_rto_min":"31"}})", app.c_str(),
       2, "42", " expireTime == 0"},
      {"undated", R"({"default":{"sctp_rto_min":"31"}})", app.c_str(), 2, "42",
       " expireTime == 0"},
      {"no default layer", R"({"expireTime":2000})", app.c_str(), 2, "42", nullptr},
      {"not JSON", "{\"expireTime\":2000,", app.c_str(), 2, "42", nullptr},
      {"empty file", "", app.c_str(), 2, "42", nullptr},
      {"no file", nullptr, app.c_str(), 2, "42", " open file fail:"},
      {"unusable application text", nullptr, "not json", 2, catalogue, nullptr},
      {"application text without default", nullptr, R"({"filters":[]})", 2, catalogue, nullptr},
      {"nothing at all", nullptr, "", 0, catalogue, nullptr},
  };
  // The file name the store reads the postback document from.
  const std::string postback = dir_.path() + "/sdk_config_postback.json";
  for (const Case& c : cases) {
    // Removes the previous case's file so that no case sees another case's postback.
    unlink(postback.c_str());
    if (c.postback != nullptr) dir_.WriteFile("sdk_config_postback.json", c.postback);
    // Counts calls to the application-text service. A case that loads from the file must leave the
    // count at 0.
    int app_reads = 0;
    SdkConfigServices services = getSdkConfigServices();
    const std::string text = c.app_text;
    // The lambda captures the text by value, so it stays valid after `c` moves on. app_reads is
    // captured by reference so the check below can read it.
    services.applicationConfigText = [&app_reads, text] {
      ++app_reads;
      return text;
    };
    setSdkConfigServices(services);
    // The capture starts before Start so that the lines init logs are caught.
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto manager = Start();
    EXPECT_EQ(Source(manager.get()), c.source) << c.name;
    EXPECT_EQ(manager->getConfigString("sctp_rto_min"), c.value) << c.name;
    if (c.source == 1) {
      EXPECT_EQ(app_reads, 0) << c.name << ": the application text is not even read";
    }
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log.Contains(c.log_line, rtc::LS_ERROR)) << c.name;
    } else {
      // Without an expected line, no expireTime error may appear at all.
      EXPECT_FALSE(log.Contains(" expireTime", rtc::LS_ERROR)) << c.name;
    }
  }
  // The version of the loaded file is the current one.
  dir_.WriteFile("sdk_config_postback.json",
                 R"({"expireTime":1000,"configVer":"p1","default":{}})");
  // A file expiring exactly at the clock's 1000 is still loaded, so its configVer becomes the
  // current version.
  auto manager = Start();
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->printConfigInfo();
  EXPECT_TRUE(log.Contains("printConfigInfo _configCurVer:p1"));
}

// share_config.json receives exactly two keys. beauty_effect_params comes from the layer,
// enable_qzaimanager gets "true" because the layer does not set it, and sctp_rto_min is left out.
TEST_F(SdkConfigFilesTest, ShareConfigHoldsTwoValuesAsLookedUp) {
  vexo::client::signal::setSDKConfigString(
      R"({"default":{"beauty_effect_params":"1,0.5","sctp_rto_min":"30"}})");
  auto manager = Start();
  EXPECT_EQ(ReadWholeFile(dir_.path() + "/share_config.json"),
            R"({"beauty_effect_params":"1,0.5","enable_qzaimanager":"true"})");

  // Without a directory nothing is written (and nothing lands in "/").
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto homeless = SDKConfigManager::CreateForTesting();
  // An empty directory makes the store log an open failure. It must not fall back to writing at
  // the filesystem root.
  homeless->init("");
  EXPECT_TRUE(log.Contains(" open file fail:", rtc::LS_ERROR));
  EXPECT_FALSE(FileExists("/share_config.json"));
}

// The decoder stops at the first character outside the alphabet, and padding is optional. A single
// leftover character gives no byte. For example, "+/+/" is groups 62, 63, 62, 63, which gives the
// bytes 0xFB 0xFF 0xBF.
TEST(SdkConfigBase64Test, DecodesUntilTheFirstForeignCharacter) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TWE", "Ma"}, {"TQ==", "M"}, {"TQ", "M"},
      {"T", ""},       {"", ""},       {"TWFuTWFu", "ManMan"},        {"TWFu\nTWFu", "Man"},
      {"TW Fu", "M"},  {"=TWFu", ""},  {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SDKConfigManager::base64Decode(c.in), c.out) << c.in;
  }
}

// The remote update against a log-configuration service on 127.0.0.1.
class SdkConfigRemoteUpdateTest : public SdkConfigFilesTest {
 protected:
  void SetUp() override {
    SdkConfigFilesTest::SetUp();
    // The remote tests are skipped when python3 is absent and fail when the test CA cannot be
    // made.
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    // Only the test CA stays trusted, so the connection succeeds only with the test server's
    // certificate.
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    // Only "vexo.test" resolves, and it resolves to loopback. Any other host name fails to
    // resolve.
    http::SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
  }

  // Returns nullptr, with a recorded failure and the server's output, when the server does not
  // start. Callers must check the result before using it.
  std::unique_ptr<http_test::PythonHttpServer> StartServer(json routes) {
    http_test::PythonHttpServer::Options options;
    options.cert = http_test::GetTestPki().dir + "/vexo.test.pem";
    options.key = http_test::GetTestPki().dir + "/vexo.test.key";
    options.routes = std::move(routes);
    auto server = std::make_unique<http_test::PythonHttpServer>(options);
    if (!server->Start()) {
      ADD_FAILURE() << "server did not start: " << server->Output();
      return nullptr;
    }
    return server;
  }

  // A started store whose "dev_log_conf_url" is `url`.
  std::unique_ptr<SDKConfigManager> StartWithService(const std::string& url) {
    // Puts the service URL in the "default" layer of the SDK string, where Start's init picks it
    // up.
    vexo::client::signal::setSDKConfigString(json({{"default", {{"dev_log_conf_url", url}}}}).dump());
    return Start();
  }
};

// The answer's "date" is the Base64 of the document. The GET route holds its reply for one second,
// which shows that checkAndUpdateVexoConfig does not block on the network.
TEST_F(SdkConfigRemoteUpdateTest, DocumentIsFetchedStoredAndAcknowledgedOnTheUpdateThread) {
  const json document = {{"expireTime", 5000}, {"configVer", "remote-3"},
                         {"default", {{"sctp_rto_min", "37"}}}};
  const json answer = {{"code", 200},
                       {"result", {{"deviceId", "srv id/1&x"}, {"date", Base64(document.dump())}}}};
  auto server = StartServer({{"/pre/v1/getDeviceLogConfig", {{"body", answer.dump()}, {"delay", 1}}},
                             {"/pre/v1/removeDeviceLogConfig", {{"body", R"({"code":200})"}}}});
  ASSERT_TRUE(server);
  auto manager = StartWithService("https://vexo.test:" + std::to_string(server->port()) + "/pre");
  // The URL is split into host (scheme, name and port) and path prefix ("/pre"). Both parts are
  // used to build the request paths checked below.
  EXPECT_EQ(manager->getDevLogConfHost(), "https://vexo.test:" + std::to_string(server->port()));
  EXPECT_EQ(manager->getDevLogConfPathPrefix(), "/pre");

  // Thread ids in log lines let the test find out which thread did the query.
  rtc::SetLogThreadIds(true);
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->checkAndUpdateVexoConfig();
  // The server holds its answer for a second; the call came back at once.
  EXPECT_FALSE(log.Contains("queryDevLogConfigNeedUploaded. "));
  EXPECT_TRUE(log.Contains("checkAndUpdateVexoConfig deviceId:dev 1&x appId:appid"));
  // Waits first for both requests to arrive, then for the delete's finish line. The log is
  // complete only after that line.
  ASSERT_TRUE(server->WaitForRequests(2, test::kLongWaitMs)) << server->Output();
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("deleteLogUploadConfig. finish body:"); },
                              test::kLongWaitMs));

  std::vector<json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/pre/v1/getDeviceLogConfig");
  // The query sends the local device id with "-config" appended. The raw query must hold no
  // literal "&", which would split the parameter.
  EXPECT_EQ(seen[0]["query"], json({{"deviceId", "dev 1&x-config"}}));
  EXPECT_EQ(seen[0]["raw_query"].get<std::string>().find('&'), std::string::npos)
      << "the id is percent-encoded: " << seen[0]["raw_query"];
  EXPECT_EQ(seen[1]["method"], "DELETE");
  EXPECT_EQ(seen[1]["path"], "/pre/v1/removeDeviceLogConfig");
  // The delete names the device id from the server's answer, not the local one, and carries an
  // empty body.
  EXPECT_EQ(seen[1]["query"], json({{"deviceId", "srv id/1&x"}}));
  EXPECT_EQ(seen[1]["body_hex"], "");
  // The stored file is exactly the decoded document, byte for byte.
  EXPECT_EQ(ReadWholeFile(dir_.path() + "/sdk_config_postback.json"), document.dump());
  EXPECT_TRUE(log.Contains("checkUpdateSDKConfig return deviceId:dev 1&x date:"));

  // The work ran on the store's "config_update_thread" (the kernel keeps 15
  // characters of a thread's name).
  auto lines = log.LinesWith("query host:");
  ASSERT_FALSE(lines.empty());
  // The line reads "[<thread id>] (line N): ...".
  const std::string& text = lines[0].text;
  // The thread id sits between the last "[" before "] (line" and that marker.
  const size_t close = text.find("] (line");
  ASSERT_NE(close, std::string::npos) << text;
  const size_t open = text.rfind('[', close);
  ASSERT_NE(open, std::string::npos) << text;
  const std::string tid = text.substr(open + 1, close - open - 1);
  ASSERT_FALSE(tid.empty());
  // The id must be all digits before it is placed into a /proc path.
  ASSERT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << text;
  // comm holds the thread's name, cut to 15 characters, followed by a newline.
  std::string comm = ReadWholeFile("/proc/self/task/" + tid + "/comm");
  EXPECT_EQ(comm, "config_update_t\n");

  // The running store is unchanged; the next start uses the document.
  EXPECT_NE(manager->getConfigString("sctp_rto_min"), "37");
  manager.reset();
  // A clock at 5000 equals the document's expireTime, which still counts as unexpired, so the file
  // wins.
  auto next = Start(/*now=*/5000);
  EXPECT_EQ(Source(next.get()), 1);
  EXPECT_EQ(next->getConfigString("sctp_rto_min"), "37");
}

// "stored" means the postback file exists afterwards, and "deleted" means a DELETE was sent.
// Undecodable or non-object dates are still deleted but not stored. A code that is 200.0 or "200"
// stores nothing and deletes nothing.
TEST_F(SdkConfigRemoteUpdateTest, AnswersThatStoreOrDeleteNothing) {
  const std::string object = Base64(R"({"expireTime":9,"default":{}})");
  struct Case {
    const char* name;
    json answer;
    bool stored;
    bool deleted;
    const char* log_line;
  } cases[] = {
      {"array date", {{"code", 200}, {"result", {{"deviceId", "e1"}, {"date", Base64("[1,2]")}}}},
       false, true, "updateSDKConfigFile isValidConfigJson false"},
      {"broken line", {{"code", 200}, {"result", {{"deviceId", "e2"},
                                                  {"date", object.substr(0, 8) + "\n" +
                                                               object.substr(8)}}}},
       false, true, "updateSDKConfigFile isValidConfigJson false"},
      {"empty object", {{"code", 200}, {"result", {{"deviceId", "e3"}, {"date", Base64("{}")}}}},
       true, true, "updateSDKConfigFile data:{}"},
      {"floating code", {{"code", 200.0}, {"result", {{"deviceId", "e4"}, {"date", object}}}}, false,
       false, "checkAndPostBack error:"},
      {"text code", {{"code", "200"}, {"result", {{"deviceId", "e5"}, {"date", object}}}}, false,
       false, "checkAndPostBack error:"},
      {"service error", {{"code", 404}, {"error", "no entry"}}, false, false,
       "checkAndPostBack error:no entry"},
      {"empty date", {{"code", 200}, {"result", {{"deviceId", "e6"}, {"date", ""}}}}, false, false,
       nullptr},
      {"result not an object", {{"code", 200}, {"result", "x"}}, false, false, nullptr},
  };
  // One server for every case (starting one is slow on a loaded machine);
  // each case has a path prefix of its own.
  json routes = json::object();
  // Case i gets routes under "/c<i>", so the requests on the shared server can be told apart by
  // case.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const std::string prefix = "/c" + std::to_string(i);
    routes[prefix + "/v1/getDeviceLogConfig"] = {{"body", cases[i].answer.dump()}};
    routes[prefix + "/v1/removeDeviceLogConfig"] = {{"body", "ok"}};
  }
  auto server = StartServer(routes);
  ASSERT_TRUE(server);
  int index = 0;
  for (const Case& c : cases) {
    // The prefix must match the one given to case i in the loop above.
    const std::string prefix = "/c" + std::to_string(index++);
    const std::string postback = dir_.path() + "/sdk_config_postback.json";
    // Removes any file left by the previous case, so that "stored" reflects this case alone.
    unlink(postback.c_str());
    auto manager =
        StartWithService("https://vexo.test:" + std::to_string(server->port()) + prefix);
    test::ScopedLogCapture log(rtc::LS_INFO);
    manager->checkAndUpdateVexoConfig();
    // The answer handler (and a delete) runs before the query's own line.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return log.Contains("queryDevLogConfigNeedUploaded. finish body:"); },
        test::kLongWaitMs))
        << c.name;
    EXPECT_EQ(FileExists(postback), c.stored) << c.name;
    std::vector<json> seen;
    // rfind with position 0 is a starts-with test on the request path.
    for (const json& request : server->Requests()) {
      if (request["path"].get<std::string>().rfind(prefix + "/", 0) == 0) seen.push_back(request);
    }
    // A case without a delete sends only its GET.
    ASSERT_EQ(seen.size(), c.deleted ? 2u : 1u) << c.name;
    if (c.deleted) {
      EXPECT_EQ(seen[1]["method"], "DELETE") << c.name;
      EXPECT_EQ(seen[1]["query"]["deviceId"], c.answer["result"]["deviceId"]) << c.name;
    }
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log.Contains(c.log_line)) << c.name;
    }
  }
}

TEST_F(SdkConfigRemoteUpdateTest, FailuresAndMissingDeviceId) {
  // A 500 reply with an empty body is reported as a null response.
  auto server = StartServer({{"/v1/getDeviceLogConfig", {{"status", 500}, {"body", ""}}}});
  ASSERT_TRUE(server);
  auto manager = StartWithService("https://vexo.test:" + std::to_string(server->port()));
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->checkAndUpdateVexoConfig();
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains("queryDevLogConfigNeedUploaded. error: response is null"); },
      test::kLongWaitMs));

  // No device id: logged, nothing posted.
  manager->setBaseInfo("deviceid", "");
  manager->setBaseInfo("appid", "A1");
  manager->checkAndUpdateVexoConfig();
  EXPECT_TRUE(log.Contains("checkAndUpdateVexoConfig deviceId: appId:A1"));

  // An unreachable service.
  auto closed = StartWithService("https://vexo.test:" + std::to_string(test::PickFreeTcpPort()));
  closed->checkAndUpdateVexoConfig();
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains("queryDevLogConfigNeedUploaded. network error"); },
      test::kLongWaitMs));
  manager.reset();
  closed.reset();
  EXPECT_EQ(server->Requests().size(), 1u);
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
