// The device score with its low-machine downgrade, and the capability query
// against a real HTTPS server on 127.0.0.1 with its "dev_cap.json" cache.
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"
#include "test/child_process.h"
#include "test/latch.h"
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
using ::testing::ElementsAre;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One captured RTC event: its type and the string fields copied from the hook's arguments.
struct Event {
  std::string type;
  std::vector<std::string> fields;
};

// Each test gets a fresh temporary directory, and every store it starts reads and writes its files
// there.
class SdkConfigDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    installSdkConfigServices();
    // The provider locks mutex_ because capability threads call it while the test body may replace
    // device_.
    vexo::client::signal::SetDeviceInfoProvider([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = device_.find(key);
      return it == device_.end() ? std::string() : it->second;
    });
  }
  // These hooks and globals outlive the fixture, so each one that SetUp or a test installs is
  // cleared here.
  void TearDown() override {
    vexo::client::signal::SetDeviceInfoProvider(nullptr);
    vexo::client::signal::setSDKConfigString("");
    setSdkConfigServices(SdkConfigServices());
    http::SetHostResolverForTesting(nullptr);
    rtc::ClearSSLRootCertificatesForTesting();
    // replaceConfigDefault changes defaults shared by every store, so a downgrade would otherwise
    // carry into later tests.
    RestoreDowngradedDefaults();
  }
  // These are the values the tests expect when no downgrade happened: "true", "25" and "6".
  static void RestoreDowngradedDefaults() {
    replaceConfigDefault("enable_qzaimanager", kBool, "true");
    replaceConfigDefault("max_smooth_desktop_frame_fps", kInt, "25");
    replaceConfigDefault("max_desktop_frame_fps", kInt, "6");
  }
  // Replaces the whole map, so any key not given reads as empty.
  void SetDevice(std::map<std::string, std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = std::move(values);
  }
  // A store started in the test's directory with `defaults` as the
  // application's "default" layer.
  std::unique_ptr<SDKConfigManager> Start(const json& defaults = json::object(),
                                          std::function<bool(int64_t)> delay = nullptr) {
    // The application's text is an object whose "default" member becomes the store's default
    // layer.
    vexo::client::signal::setSDKConfigString(json({{"default", defaults}}).dump());
    auto manager = SDKConfigManager::CreateForTesting();
    // The delay hook goes in before init, because init starts the thread that reads it.
    if (delay) manager->setCapabilityDelayForTesting(std::move(delay));
    manager->init(dir_.path());
    return manager;
  }

  std::mutex mutex_;
  // The device-info values the provider serves, guarded by mutex_.
  std::map<std::string, std::string> device_;
  test::TempDir dir_;
};

// Each row starts a store with a given deviceScore and default layer, then checks every observable
// effect of the score.
TEST_F(SdkConfigDeviceTest, DeviceScoreAndLowMachineDowngrade) {
  struct Case {
    const char* score;  // nullptr: no value
    json defaults;
    // dscore is "" only when the record is disabled, because then no score is published at all.
    const char* dscore;
    bool downgraded;
  } cases[] = {
      {"50", json::object(), "50", true},
      {"51", json::object(), "51", false},
      {"45abc", json::object(), "45", true},
      {" -3", json::object(), "-3", true},
      {"abc", json::object(), "70", false},
      {"99999999999", json::object(), "70", false},
      {nullptr, json::object(), "70", false},
      {"40", {{"low_machine_downgrade_enable", "false"}}, "40", false},
      {"40", {{"machine_per_identy_config_enable", "false"}}, "", false},
      // A layer value for a downgraded key still wins.
      {"40", {{"max_desktop_frame_fps", "4"}}, "40", true},
  };
  // Each row uses a new store, and its downgrade is undone at the end of the row.
  for (const Case& c : cases) {
    const std::string where = std::string(c.score ? c.score : "<none>") + " " + c.defaults.dump();
    std::map<std::string, std::string> device = {{"cpuability", "8x2.4"},
                                                 {"memcapacity", "6"},
                                                 {"deviceModel", "PX 7"},
                                                 {"cpubrandstring", "Arm"}};
    // Leaving deviceScore out exercises the path that logs the device_score error.
    if (c.score != nullptr) device["deviceScore"] = c.score;
    SetDevice(device);
    std::vector<Event> events;
    // Installed before Start so that any event raised during init is also captured.
    SetRtcEventHook([&events](const std::string& type, int32_t, std::vector<std::string>& f) {
      events.push_back({type, f});
    });
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto manager = Start(c.defaults);
    EXPECT_EQ(manager->getBaseInfo("dscore"), c.dscore) << where;
    EXPECT_EQ(manager->lowMachineDowngraded(), c.downgraded) << where;
    // A layer value for max_desktop_frame_fps wins over both the plain and the downgraded default.
    // For example, row "40" with "4" expects "4" while still downgraded.
    const std::string layer_fps = c.defaults.value("max_desktop_frame_fps", "");
    EXPECT_EQ(manager->getConfigString("max_desktop_frame_fps"),
              !layer_fps.empty() ? layer_fps : c.downgraded ? "2" : "6")
        << where;
    EXPECT_EQ(manager->getConfigString("max_smooth_desktop_frame_fps"), c.downgraded ? "10" : "25")
        << where;
    EXPECT_EQ(manager->getConfigString("enable_qzaimanager"), c.downgraded ? "false" : "true")
        << where;
    // The share file was written before the downgrade.
    EXPECT_EQ(json::parse(ReadFile(dir_.path() + "/share_config.json"))["enable_qzaimanager"],
              "true")
        << where;
    // Only a missing score produces this error line.
    if (c.score == nullptr) {
      EXPECT_TRUE(log.Contains("getConfigString(\"device_score\") is empty.", rtc::LS_ERROR));
    }

    // One device report, at the first reload only.
    manager->reloadConfig();
    // The second reload checks that the device report is not repeated.
    manager->reloadConfig();
    // The hook is cleared before the events are scanned, so nothing appends to the vector during
    // the loop.
    SetRtcEventHook(nullptr);
    std::vector<Event> reports;
    // Device reports are picked out by their second field.
    for (const Event& e : events) {
      if (e.fields.size() > 1 && e.fields[1] == "deviceScore") reports.push_back(e);
    }
    // A disabled record publishes no score and so sends no report.
    if (std::string(c.dscore).empty()) {
      EXPECT_TRUE(reports.empty()) << where;
    } else {
      ASSERT_EQ(reports.size(), 1u) << where;
      EXPECT_EQ(reports[0].type, "profileEvent");
      // The third field is the score printed with six decimals. The fourth joins cpuability,
      // memcapacity, device model and brand with '|', then an empty field, then the downgrade flag
      // as 1 or 0.
      EXPECT_THAT(reports[0].fields,
                  ElementsAre("1004", "deviceScore", std::string(c.dscore) + ".000000",
                              std::string("8x2.4|6|PX 7|Arm||") + (c.downgraded ? "1" : "0")))
          << where;
      EXPECT_TRUE(log.Contains("printConfigInfo _device_score:" + std::string(c.dscore)));
    }
    // The store is destroyed first, so restoring the defaults cannot race with it.
    manager.reset();
    RestoreDowngradedDefaults();
  }
}

// A second initMachinePerIdenty after the score changed keeps the first record and the first
// dscore, and brings no downgrade.
TEST_F(SdkConfigDeviceTest, RecordIsMadeOnceAndKeepsItsScore) {
  SetDevice({{"deviceScore", "80"}});
  auto manager = Start();
  SetDevice({{"deviceScore", "20"}});
  manager->initMachinePerIdenty();
  EXPECT_EQ(manager->getBaseInfo("dscore"), "80");
  EXPECT_FALSE(manager->lowMachineDowngraded());
  ASSERT_NE(manager->machinePerfIdentyConfig(), nullptr);
  EXPECT_EQ(manager->machinePerfIdentyConfig()->getBaseInfo("deviceScore"), "80");
  // An unknown base-info key reads as empty.
  EXPECT_EQ(manager->machinePerfIdentyConfig()->getBaseInfo(""), "");
}

// Every step loads into the same store, so flags carry over between steps. This shows exactly
// which flags a partial or bad file leaves untouched.
TEST_F(SdkConfigDeviceTest, CapabilityFilePartsAndKeys) {
  auto manager = Start();
  const std::string path = dir_.path() + "/dev_cap.json";
  // The order matches the flags vector in each step below.
  const char* keys[] = {"encoder_h265", "decoder_h265", "hardware_aec", "super_resolution"};
  auto flags = [&] {
    std::vector<bool> out;
    for (const char* key : keys) out.push_back(manager->getDevCapability(key));
    return out;
  };
  struct Step {
    const char* file;  // nullptr: no file
    std::vector<bool> flags;
    const char* log_line;
    rtc::LoggingSeverity severity;
  } steps[] = {
      {nullptr, {false, false, false, false}, "loadDeviceCapability failed to open file: ",
       rtc::LS_WARNING},
      {R"({"encoderH265Supported":true,"decoderH265Supported":true,"hardwareAecSupported":true,)"
       R"("superResolutionSupported":true})",
       {true, true, true, true}, "loadDeviceCapability success: ", rtc::LS_INFO},
      {R"({"hardwareAecSupported":false})", {true, true, false, true},
       "loadDeviceCapability success: ", rtc::LS_INFO},
      // Read in a fixed order (encoder, decoder, echo canceller, super
      // resolution): a bad encoder flag ends the read before any other.
      {R"({"superResolutionSupported":false,"encoderH265Supported":1,"decoderH265Supported":false})",
       {true, true, false, true}, "loadDeviceCapability exception: ", rtc::LS_ERROR},
      {R"({"encoderH265Supported":false,"decoderH265Supported":"no"})", {false, true, false, true},
       "loadDeviceCapability exception: ", rtc::LS_ERROR},
      {"{\"encoderH265Supported\":tr", {false, true, false, true},
       "loadDeviceCapability exception: ", rtc::LS_ERROR},
      {"[true]", {false, true, false, true}, "loadDeviceCapability success: ", rtc::LS_INFO},
  };
  // Each step removes the previous file first, so a nullptr step really tests a missing file.
  for (const Step& step : steps) {
    unlink(path.c_str());
    if (step.file != nullptr) dir_.WriteFile("dev_cap.json", step.file);
    test::ScopedLogCapture log(rtc::LS_INFO);
    manager->loadDeviceCapability();
    EXPECT_EQ(flags(), step.flags) << (step.file ? step.file : "<none>");
    // Each outcome has its own log line and severity: a warning for no file, info for success, an
    // error for a thrown read.
    EXPECT_TRUE(log.Contains(step.log_line, step.severity)) << (step.file ? step.file : "<none>");
  }
  // Matching is exact, so changed case, an empty key and a partial name all read false.
  for (const char* key : {"Encoder_h265", "HARDWARE_AEC", "", "h265"}) {
    EXPECT_FALSE(manager->getDevCapability(key)) << key;
  }
}

// Adds an HTTPS server with two routes: /cap answers code 200 with all four flags true, and
// /cap500 answers code 500.
class SdkConfigCapabilityQueryTest : public SdkConfigDeviceTest {
 protected:
  void SetUp() override {
    SdkConfigDeviceTest::SetUp();
    // PythonHttpServer needs python3, so the test is skipped without it.
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    // Only the test CA is trusted, which lets the server's vexo.test certificate verify.
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    http::SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
    const std::string all_true =
        R"({"code":200,"result":{"encoderH265Supported":true,"decoderH265Supported":true,)"
        R"("hardwareAecSupported":true,"superResolutionSupported":true}})";
    http_test::PythonHttpServer::Options options;
    options.cert = http_test::GetTestPki().dir + "/vexo.test.pem";
    options.key = http_test::GetTestPki().dir + "/vexo.test.key";
    options.routes = {{"/cap", {{"body", all_true}}},
                      {"/cap500", {{"body", R"({"code":500})"}}}};
    // The server is given the API sign key so it can report the signature it expects as
    // sign_expected.
    options.sign_key = vexo::client::signal::GetApiSignKey();
    server_ = std::make_unique<http_test::PythonHttpServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->Output();
    base_ = "https://vexo.test:" + std::to_string(server_->port());
    // memorySize is empty on purpose, so the request must carry 0.0 for it.
    SetDevice({{"cpuModel", "SM8550"}, {"osType", "android"}, {"osVersion", "14"},
               {"deviceModel", "PX 7"}, {"cpuFrequency", "3.2"}, {"cpuCores", "8"},
               {"memorySize", ""}});
  }

  std::unique_ptr<http_test::PythonHttpServer> server_;
  std::string base_;
};

TEST_F(SdkConfigCapabilityQueryTest, QueryRunsAfterItsDelayAndItsAnswerIsCached) {
  // Runs once for each request form. The store is rebuilt each pass, but the server's request list
  // carries over.
  for (bool v2 : {false, true}) {
    const std::string path = dir_.path() + "/dev_cap.json";
    unlink(path.c_str());
    test::Latch release;
    // -1 means the delay hook has not been called yet.
    std::atomic<int64_t> asked_delay{-1};
    // Request counts are taken relative to this value because the first pass's request stays in
    // the server's list.
    const size_t before = server_->Requests().size();
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto manager = Start({{"device_capability_url", base_ + "/cap"},
                          {"vexo_http_manage_v2", v2 ? "true" : "false"}},
                         [&](int64_t delay_ms) {
                           asked_delay = delay_ms;
                           // Blocking on the latch shows that no request is sent until the delay
                           // hook returns true.
                           release.Wait();
                           return true;
                         });
    // The thread waits for its delay: nothing was asked yet.
    ASSERT_TRUE(test::WaitUntil([&] { return asked_delay.load() >= 0; }, test::kLongWaitMs));
    EXPECT_EQ(asked_delay.load(), 2000);
    EXPECT_EQ(server_->Requests().size(), before);
    EXPECT_FALSE(manager->getDevCapability("hardware_aec"));
    release.Open();
    // Waiting on the flag rather than on the request count makes sure the answer has been stored.
    ASSERT_TRUE(test::WaitUntil([&] { return manager->getDevCapability("hardware_aec"); },
                                test::kLongWaitMs));
    // The thread is joined before the file is read.
    manager->joinCapabilityThreadsForTesting();
    EXPECT_TRUE(log.Contains("osType:android deviceModel:PX 7"));

    std::vector<json> seen = server_->Requests();
    ASSERT_EQ(seen.size(), before + 1);
    const json& r = seen.back();
    EXPECT_EQ(r["path"], "/cap");
    // Keys are sorted, cpuCores is an integer, and the empty memorySize appears as 0.0.
    EXPECT_EQ(r["body_hex"], http_test::ToHex(R"({"cpuCores":8,"cpuFrequency":3.2,)"
                                              R"("cpuModel":"SM8550","deviceModel":"PX 7",)"
                                              R"("memorySize":0.0,"osType":"android",)"
                                              R"("osVersion":"14"})"));
    // Only the v2 form adds query parameters, with a signature matching the server's; v1 sends no
    // query at all.
    if (v2) {
      EXPECT_EQ(r["query"]["functionId"], "vexo_api.describeSdkCapability");
      EXPECT_EQ(r["query"]["sign"], r["sign_expected"]);
    } else {
      EXPECT_EQ(r["raw_query"], "");
    }
    // The exact text checks the 4-space indent and the sorted key order of saveDeviceCapability.
    EXPECT_EQ(ReadFile(path),
              "{\n    \"decoderH265Supported\": true,\n    \"encoderH265Supported\": true,\n"
              "    \"hardwareAecSupported\": true,\n    \"superResolutionSupported\": true\n}");

    // The next start reads the flags back before any query.
    manager.reset();
    // A new store with no URL loads dev_cap.json during init, so the cached flags are back without
    // any query.
    auto next = Start();
    EXPECT_TRUE(next->getDevCapability("encoder_h265"));
    EXPECT_TRUE(next->getDevCapability("super_resolution"));
  }
}

TEST_F(SdkConfigCapabilityQueryTest, NoQueryWithoutUrlOrDeviceFactsAndFailedAnswersChangeNothing) {
  // Skips the wait so each thread runs its query at once.
  auto no_wait = [](int64_t) { return true; };
  // No address: no thread.
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto manager = Start(json::object(), no_wait);
  manager->joinCapabilityThreadsForTesting();
  // With no URL no thread runs, so runCapabilityQuery's log line never appears.
  EXPECT_FALSE(log.Contains("osType:"));

  // No operating-system type: the thread ends without a query.
  SetDevice({{"osType", ""}, {"deviceModel", "PX 7"}});
  manager = Start({{"device_capability_url", base_ + "/cap"}}, no_wait);
  manager->joinCapabilityThreadsForTesting();
  // The line is logged even though the empty osType then stops the query.
  EXPECT_TRUE(log.Contains("osType: deviceModel:PX 7"));
  EXPECT_EQ(server_->Requests().size(), 0u);

  // An answer whose code is not 200 leaves flags and file alone.
  SetDevice({{"osType", "android"}, {"deviceModel", "PX 7"}});
  manager = Start({{"device_capability_url", base_ + "/cap500"}}, no_wait);
  manager->joinCapabilityThreadsForTesting();
  // Exactly one request reached the server, which shows the answer was received and then ignored.
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_FALSE(manager->getDevCapability("hardware_aec"));
  // access fails because the cache file was never created.
  EXPECT_NE(access((dir_.path() + "/dev_cap.json").c_str(), F_OK), 0);

  // A thread that cannot be made is logged; initialisation goes on.
  log.Clear();
  // The text is set by hand so a throwing starter can be installed between CreateForTesting and
  // init.
  vexo::client::signal::setSDKConfigString(
      json({{"default", {{"device_capability_url", base_ + "/cap"},
                         {"dev_log_conf_url", "https://log.example:8443/p"}}}})
          .dump());
  manager = SDKConfigManager::CreateForTesting();
  manager->setThreadStarterForTesting([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  manager->init(dir_.path());
  EXPECT_TRUE(log.Contains("initMachinePerIdenty thread constructor failed: ", rtc::LS_ERROR));
  // The dev-log URL is still split into host and path prefix, which shows init went on past the
  // failed thread.
  EXPECT_EQ(manager->getDevLogConfHost(), "https://log.example:8443");
  EXPECT_EQ(manager->getDevLogConfPathPrefix(), "/p");
  manager.reset();
  // Destroying the store adds no request, since no thread was ever started.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
