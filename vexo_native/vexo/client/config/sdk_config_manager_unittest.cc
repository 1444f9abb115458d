/*
 * Tests of the configuration store, each on its own manager from CreateForTesting and therefore on
 * its own document, layers and base information. Two helpers read back what the store emits: a log
 * capture for its info lines and an event capture for what it posts through the event hook. The
 * tests cover the lookup order and its cfrom number, integer reading, base information, the device
 * bucket, the profile report, the key-lookup hook, replaced defaults and lookups racing rebuilds.
 * One test goes through instance() instead, because the hook answers only from it; that test
 * restores the hook and the document when it ends.
 */
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/config/internal/city_hash_v1.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The device bucket as the last printConfigInfo logged it.
int LoggedBucket(const test::ScopedLogCapture& log) {
  // The last matching line is used, so a manager that printed twice reports its latest bucket; 14
  // is the length of "_random_value:". The result is -1 when nothing was logged, which no bucket
  // (0 to 100) can equal.
  const auto lines = log.LinesWith("printConfigInfo _random_value:");
  if (lines.empty()) return -1;
  const std::string& text = lines.back().text;
  return std::stoi(text.substr(text.find("_random_value:") + 14));
}

// The document takes effect only at the next loadConfig(), so the layers are rebuilt here before
// the manager is handed out.
std::unique_ptr<SDKConfigManager> ManagerWith(const json& document) {
  auto manager = SDKConfigManager::CreateForTesting();
  manager->installConfigDocument(document);
  manager->loadConfig();
  return manager;
}

// Collects what is posted through the event hook while the test runs.
class ScopedEventCapture {
 public:
  struct Event {
    std::string type;
    int32_t code;
    std::vector<std::string> fields;
  };
  // The event hook is process-wide: this replaces any hook set before, and the destructor clears
  // it to null, so two captures must never overlap.
  ScopedEventCapture() {
    SetRtcEventHook([this](const std::string& type, int32_t code,
                           std::vector<std::string>& fields) {
      events_.push_back({type, code, fields});
    });
  }
  ~ScopedEventCapture() { SetRtcEventHook(nullptr); }
  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

// Before any document is installed, every key falls through to the catalogue (cfrom:3).
// "dev_log_conf_url" is catalogued with an empty default, so it logs exactly as an unknown key
// does. The A/B states stay empty until the layers are first built.
TEST(SdkConfigManagerTest, BeforeInitEveryKeyComesFromTheCatalogue) {
  auto manager = SDKConfigManager::CreateForTesting();
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(manager->getConfigString("dev_log_conf_url"), "");
  EXPECT_EQ(manager->getConfigString("no_such_key"), "");
  EXPECT_EQ(manager->getConfigString("sctp_init_rtx_max_num"), "20");
  EXPECT_TRUE(log.Contains("getConfigString key:dev_log_conf_url value: cfrom:3"));
  EXPECT_TRUE(log.Contains("getConfigString key:no_such_key value: cfrom:3"));
  EXPECT_TRUE(log.Contains("getConfigString key:sctp_init_rtx_max_num value:20 cfrom:3"));
  EXPECT_THAT(manager->getAbTestStates(), ::testing::IsEmpty());
}

// The filter applies because its "devicemodel" list holds the stored "PX-7". The A/B numbers 1 and
// 0 come back as the texts "true" and "false".
TEST(SdkConfigManagerTest, LookupAsksFiltersThenAbThenDefaultThenCatalogue) {
  auto manager = SDKConfigManager::CreateForTesting();
  manager->setBaseInfo("devicemodel", "PX-7");
  manager->installConfigDocument(json::parse(R"({
    "default": {"detect_path": "from-default", "event_report_http_host": "default-host",
                "enable_mas": "false", "sctp_rto_min": "30", "weak_detect_destination": ""},
    "filters": [{"filter_white": [{"devicemodel": ["PX-7"]}],
                 "config": {"detect_path": "from-filter", "weak_detect_destination": "",
                            "rtc_signal_server_host": "https://filtered.example"}}],
    "abTest": [{"percent": 100, "config": {"enable_mas": 1, "ab_test15": 0}}]
  })"));
  manager->loadConfig();
  test::ScopedLogCapture log(rtc::LS_INFO);
  const struct {
    const char* key;
    const char* value;
    int cfrom;
  } kCases[] = {
      {"detect_path", "from-filter", 0},             // filters beat the default layer
      {"rtc_signal_server_host", "https://filtered.example", 0},
      {"enable_mas", "true", 1},                     // an A/B decision beats the default layer
      {"ab_test15", "false", 1},                     // not catalogued, still decided
      {"ab_test16", "", 3},                          // no decision: nothing knows it
      {"event_report_http_host", "default-host", 2},
      {"sctp_rto_min", "30", 2},
      {"weak_detect_destination", "", 3},            // empty texts count as no value
      {"sctp_rto_max", "800", 3},
      {"unknown_key", "", 3},
  };
  // Each case checks both the answer and its log line, so the source number is tested as well as
  // the value.
  for (const auto& c : kCases) {
    EXPECT_EQ(manager->getConfigString(c.key), c.value) << c.key;
    EXPECT_TRUE(log.Contains(std::string("getConfigString key:") + c.key + " value:" + c.value +
                             " cfrom:" + std::to_string(c.cfrom)))
        << c.key;
  }
}

// Each key here is only a carrier for a numeric text, whatever the key is named; 7 is the
// fallback. "12abc" reads as 12 because the tail is ignored, " -3" reads as -3 past the leading
// blank, while "no digits" and a 20-digit overflow both log an error and give 7.
TEST(SdkConfigManagerTest, IntegerGetterFallsBackAndExplains) {
  auto manager = ManagerWith(json::parse(R"({"default": {
    "detect_path": "12abc", "dev_log_upload_url": "no digits", "device_capability_url": " -3",
    "dump_exception_code": "99999999999999999999", "event_monitor_script": "-9223372036854775808"}})"));
  const struct {
    const char* key;
    int64_t value;
    bool errorLogged;
  } kCases[] = {
      {"detect_path", 12, false},
      {"dev_log_upload_url", 7, true},
      {"device_capability_url", -3, false},
      {"dump_exception_code", 7, true},  // beyond 64 bits
      {"event_monitor_script", INT64_MIN, false},
      {"weak_detect_destination", 7, false},  // empty: the default, silently
      {"sctp_rto_max", 800, false},
  };
  for (const auto& c : kCases) {
    // A fresh capture for each case, so errorLogged reflects that single lookup only.
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(manager->getConfigInt(c.key, 7), c.value) << c.key;
    EXPECT_EQ(log.Contains("get config err:"), c.errorLogged) << c.key;
  }
}

// The empty key is still logged, with its value, before it is dropped. A second store under
// "roomid" overwrites the first.
TEST(SdkConfigManagerTest, BaseInformationIgnoresEmptyKeys) {
  auto manager = SDKConfigManager::CreateForTesting();
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->setBaseInfo("", "lost");
  manager->setBaseInfo("roomid", "1");
  manager->setBaseInfo("roomid", "2");
  EXPECT_EQ(manager->getBaseInfo(""), "");
  EXPECT_EQ(manager->getBaseInfo("roomid"), "2");
  EXPECT_EQ(manager->getBaseInfo("peerid"), "");
  EXPECT_TRUE(log.Contains("::setBaseInfo key: value:lost"));
  EXPECT_TRUE(log.Contains("::setBaseInfo key:roomid value:2"));
}

TEST(SdkConfigManagerTest, DeviceBucketIsStableAndZeroWithoutDeviceId) {
  const std::string deviceId = "f3a9c2d4-7b1e-4c8a-9d6f-2e5b8a1c0d3e";
  const std::string text = deviceId + "2.6.1";
  // The bucket is CityHash64V1 of deviceid followed by sdkver, taken modulo 101, so it always lies
  // between 0 and 100.
  const int expected = static_cast<int>(internal::CityHash64V1(text.data(), text.size()) % 101);
  // Two fresh managers stand for two starts of the same device, which must land in the same
  // bucket.
  for (int start = 0; start < 2; ++start) {
    auto manager = SDKConfigManager::CreateForTesting();
    manager->setBaseInfo("deviceid", deviceId);
    manager->setBaseInfo("sdkver", "2.6.1");
    manager->init("/nonexistent-config-dir");
    // Later facts do not move the bucket.
    manager->setBaseInfo("deviceid", "another-device");
    test::ScopedLogCapture log(rtc::LS_INFO);
    manager->reloadConfig();
    EXPECT_EQ(LoggedBucket(log), expected);
    EXPECT_EQ(manager->getConfigDir(), "/nonexistent-config-dir");
  }
  // No "deviceid" is stored here, and the bucket is 0. An empty configuration directory is
  // accepted by init.
  auto anonymous = SDKConfigManager::CreateForTesting();
  anonymous->setBaseInfo("sdkver", "2.6.1");
  anonymous->init("");
  test::ScopedLogCapture log(rtc::LS_INFO);
  anonymous->printConfigInfo();
  EXPECT_EQ(LoggedBucket(log), 0);
}

// The expectations show that the report carries the source number as text and the document with
// its commas turned into semicolons. The log line keeps the commas. Members come out sorted,
// because nlohmann's default object keeps its keys ordered.
TEST(SdkConfigManagerTest, ProfileEventReportsTheDocumentAtEveryReload) {
  auto manager = SDKConfigManager::CreateForTesting();
  manager->installConfigDocument(
      json::parse(R"({"configVer": "v7", "default": {"sctp_rto_min": "30", "detect_path": "a"}})"));
  manager->setConfigSource(2);
  ScopedEventCapture events;
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->reloadConfig();
  manager->reloadConfig();
  // One event for each reloadConfig, since reloadConfig ends in printConfigInfo, which calls
  // reportConfigInfo.
  ASSERT_EQ(events.events().size(), 2u);
  for (const auto& event : events.events()) {
    EXPECT_EQ(event.type, "profileEvent");
    EXPECT_EQ(event.code, 0);
    EXPECT_THAT(event.fields,
                ElementsAre("1004", "sdkConfig", "2",
                            R"({"configVer":"v7";"default":{"detect_path":"a";"sctp_rto_min":"30"}})"));
  }
  EXPECT_TRUE(log.Contains(
      R"(printConfigInfo _jsonConfig:{"configVer":"v7","default":{"detect_path":"a","sctp_rto_min":"30"}})"));
  EXPECT_TRUE(log.Contains("printConfigInfo _configCurVer:v7"));
  EXPECT_TRUE(log.Contains("printConfigInfo _configSource:2"));
  EXPECT_TRUE(log.Contains("_defaultMap:sctp_rto_min=30"));
  EXPECT_TRUE(log.Contains("_fLoadTimeMs:"));
}

TEST(SdkConfigManagerTest, ProfileEventCarriesAnEmptyTextWithoutADocument) {
  // A null, an array and a string are each not a valid document. ManagerWith never sets a source,
  // so the report carries "0" and an empty text.
  for (const json& document : {json(), json::array({1, 2}), json("text")}) {
    auto manager = ManagerWith(document);
    ScopedEventCapture events;
    test::ScopedLogCapture log(rtc::LS_INFO);
    manager->reportConfigInfo();
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_THAT(events.events()[0].fields, ElementsAre("1004", "sdkConfig", "0", ""));
    EXPECT_TRUE(log.Contains("printConfigInfo _jsonConfig is not object"));
  }
}

TEST(SdkConfigManagerTest, KeyLookupHookAnswersThroughTheStore) {
  // The real singleton is used because the hook answers through instance() and not through any
  // test manager.
  SDKConfigManager& store = SDKConfigManager::instance();
  store.installConfigDocument(json::parse(
      R"({"default": {"enable_mas": "true", "sctp_rto_min": "35", "enable_ssbest_config": "1"}})"));
  store.loadConfig();
  installSdkConfigValueHook();
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(GetConfigValue("sctp_rto_min"), "35");
    EXPECT_EQ(GetConfigValue("enable_mas"), "true");
    EXPECT_EQ(GetConfigValue("event_report_enable"), "1");  // a "0"/"1" switch
    EXPECT_EQ(GetConfigValue("no_such_key"), "");
    EXPECT_TRUE(log.Contains("getConfigString key:sctp_rto_min value:35 cfrom:2"));
  }
  // The global configuration built through the hook takes the store's answers.
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  EXPECT_TRUE(global->EnableMas.load());
  EXPECT_EQ(global->EnableSsbestConfig, "1");
  // Clears the hook and empties the instance's layers, so later users of the instance see only the
  // catalogue.
  SetConfigValueHook(nullptr);
  store.installConfigDocument(json());
  store.loadConfig();
}

// The catalogue is process-wide, so a replaced default stays in place for every manager, the
// instance included, after this test ends. The second call overwrites the first.
TEST(SdkConfigManagerTest, ReplacedDefaultIsServedWhenNoLayerHoldsTheKey) {
  auto manager = SDKConfigManager::CreateForTesting();
  manager->replaceConfigDefault("max_desktop_frame_fps", kInt, "2");
  EXPECT_EQ(manager->getConfigString("max_desktop_frame_fps"), "2");
  manager->replaceConfigDefault("max_desktop_frame_fps", kInt, "6");
  EXPECT_EQ(manager->getConfigString("max_desktop_frame_fps"), "6");
}

// Media threads read through the hook while the room client rebuilds the
// layers; every answer is one a layer or the catalogue holds.
TEST(SdkConfigManagerTest, LookupsRunConcurrentlyWithRebuilds) {
  // Each key may answer with its layer value or its catalogue value ("20", "800", "false"). A
  // lookup racing a rebuild can catch the layers while they are being replaced.
  auto manager = ManagerWith(json::parse(R"({"default": {"sctp_rto_min": "30"},
    "filters": [{"filter_white": [{}], "config": {"sctp_rto_max": "900"}}],
    "abTest": [{"percent": 100, "config": {"enable_mas": 1}}]})"));
  // This flag is atomic because the reader threads set it while the main thread reloads.
  std::atomic<bool> unexpected{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&manager, &unexpected] {
      for (int n = 0; n < 300; ++n) {
        const std::string min = manager->getConfigString("sctp_rto_min");
        const std::string max = manager->getConfigString("sctp_rto_max");
        const std::string mas = manager->getConfigString("enable_mas");
        if ((min != "30" && min != "20") || (max != "900" && max != "800") ||
            (mas != "true" && mas != "false")) {
          unexpected = true;
        }
        // Reads the A/B states while loadABFilter may be replacing them.
        manager->getAbTestStates();
      }
    });
  }
  for (int n = 0; n < 20; ++n) manager->reloadConfig();
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(unexpected.load());
}

// Counts constructions so the test can check that eight racing first calls of instance() build
// exactly one object and all see the same address.
struct CountedSingleton : vexo::common::singleton<CountedSingleton> {
  CountedSingleton() { ++constructions; }
  static std::atomic<int> constructions;
};
std::atomic<int> CountedSingleton::constructions{0};

TEST(SdkConfigSingletonTest, ConcurrentFirstAccessesMakeOneInstance) {
  std::vector<std::thread> threads;
  std::vector<CountedSingleton*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CountedSingleton::instance(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CountedSingleton::constructions.load(), 1);
  for (CountedSingleton* instance : seen) EXPECT_EQ(instance, seen[0]);
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
