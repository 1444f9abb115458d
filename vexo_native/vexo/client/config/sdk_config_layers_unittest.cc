/*
 * Exercises SDKConfigManager's layered lookup. getConfigString takes the first non-empty value
 * from the filters layer, the AB test results, the default layer and the built-in catalogue, and
 * logs which one it reached as cfrom 0, 1, 2 or 3. Each test builds a manager through
 * InitializedManager, which stores the facts, installs a document and runs init, then reads
 * answers back through LayerValue. LayerValue, ErrorMapLines and LoggedDraws all work by capturing
 * the manager's own log lines, so the tests depend on the exact wording of those lines. The cases
 * cover value validation, white and black lists, percent buckets, version and score comparison,
 * document validity and the AB draw.
 */
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_ab_test.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/config/internal/city_hash_v1.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

using nlohmann::json;

// The SDK version is part of the bucket hash, so DeviceIdForBucket and InitializedManager must use
// the same text.
constexpr char kSdkVer[] = "2.6.1";

// A device id whose bucket (with kSdkVer) is `bucket`.
std::string DeviceIdForBucket(int bucket) {
  // Tries "device-0", "device-1" and so on until CityHash64V1 of the id followed by kSdkVer leaves
  // remainder `bucket` mod 101, the same sum init uses; `bucket` must lie in 0..100 or the search
  // does not end.
  for (int i = 0;; ++i) {
    const std::string id = "device-" + std::to_string(i);
    const std::string text = id + kSdkVer;
    if (static_cast<int>(internal::CityHash64V1(text.data(), text.size()) % 101) == bucket) {
      return id;
    }
  }
}

// A manager that went through init with the given facts and document.
std::unique_ptr<SDKConfigManager> InitializedManager(
    const json& document, const std::map<std::string, std::string>& baseInfo = {}) {
  auto manager = SDKConfigManager::CreateForTesting();
  // Set before the caller's facts, so a test could replace sdkver, and before init, which reads it
  // for the bucket.
  manager->setBaseInfo("sdkver", kSdkVer);
  for (const auto& [key, value] : baseInfo) manager->setBaseInfo(key, value);
  // Only stores the document; the loading that runs inside init is what turns it into layers, so
  // this must come first.
  manager->installConfigDocument(document);
  manager->init("");
  return manager;
}

// The layer's answer for `key`: its value when the lookup came from `cfrom`,
// otherwise "<none>".
std::string LayerValue(SDKConfigManager* manager, const std::string& key, int cfrom) {
  // getConfigString reports its layer only in an info-level line, so the capture must cover that
  // level.
  test::ScopedLogCapture log(rtc::LS_INFO);
  const std::string value = manager->getConfigString(key);
  return log.Contains(" cfrom:" + std::to_string(cfrom)) ? value : "<none>";
}

// printConfigInfo's "_errorMap:" lines, "key=value".
std::vector<std::string> ErrorMapLines(SDKConfigManager* manager) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->printConfigInfo();
  std::vector<std::string> lines;
  for (const auto& line : log.LinesWith("_errorMap:")) {
    // 10 is the length of "_errorMap:". What remains is the key with the rejecting layer in
    // brackets, an "=" and the rejected JSON as dumped, with string values keeping their quotes.
    std::string text = line.text.substr(line.text.find("_errorMap:") + 10);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

// Only keys known to the catalogue, with a value their type accepts, enter the default layer. A
// rejected known key is recorded in the error map, while unknown keys and nulls are dropped
// without a record. Numbers become text, fractions in six-decimal form.
TEST(SdkConfigLayersTest, DefaultLayerAdmitsCatalogueKeysWithValidValues) {
  auto manager = InitializedManager(json::parse(R"({"default": {
    "not_a_catalogue_key": "x", "audio_fec": true, "video_rsfec": "false",
    "sctp_rto_min": 0.5, "neteq_v2_quantile": 5, "old_fraction_loss_ratio": 0.75,
    "event_report_enable": "true", "rtc_log_qoe_enable": "1", "sctp_rto_max": "fast",
    "detect_path": null, "dev_log_conf_url": "https://logs.example:8443/conf"}})"));
  const struct {
    const char* key;
    const char* value;  // "<none>": not in the default layer
  } kCases[] = {
      {"not_a_catalogue_key", "<none>"},
      {"audio_fec", "<none>"},  // a JSON flag is no text
      {"video_rsfec", "false"},
      {"sctp_rto_min", "0.500000"},  // passes the integer rule as it reads "0"
      {"neteq_v2_quantile", "5"},
      {"old_fraction_loss_ratio", "0.750000"},
      {"event_report_enable", "<none>"},
      {"rtc_log_qoe_enable", "1"},
      {"sctp_rto_max", "<none>"},
      {"detect_path", "<none>"},  // null gives "", an empty value is no value
      {"dev_log_conf_url", "https://logs.example:8443/conf"},
  };
  // Every expectation is against cfrom 2, because the document has neither filters nor AB entries.
  for (const auto& c : kCases) {
    EXPECT_EQ(LayerValue(manager.get(), c.key, 2), c.value) << c.key;
  }
  // Exactly three rejections are recorded: the JSON flag, the text "true" for event_report_enable
  // and "fast" for sctp_rto_max.
  EXPECT_EQ(ErrorMapLines(manager.get()),
            (std::vector<std::string>{"[default]-audio_fec=true", "[default]-event_report_enable=\"true\"",
                                      "[default]-sctp_rto_max=\"fast\""}));
}

// A later load that accepts the value does not clear the earlier rejection from the error map.
TEST(SdkConfigLayersTest, RejectedValuesStayRecordedAcrossDocuments) {
  auto manager = InitializedManager(json::parse(R"({"default": {"audio_fec": 1}})"));
  manager->installConfigDocument(json::parse(R"({"default": {"audio_fec": "true"}})"));
  // installConfigDocument only stores the second document; loadConfig rebuilds the layers from it.
  manager->loadConfig();
  EXPECT_EQ(LayerValue(manager.get(), "audio_fec", 2), "true");
  EXPECT_EQ(ErrorMapLines(manager.get()), std::vector<std::string>{"[default]-audio_fec=1"});
}

// Shows how filter_white and filter_black combine for a device model of PX-7. A matching white
// list applies the entry whatever the black list says. Otherwise the entry applies only when a
// black list is present and does not list the device. An entry with no lists, or with a white list
// that is not an array, never applies.
TEST(SdkConfigLayersTest, WhiteAndBlackListsDecideWhetherAnEntryApplies) {
  const json kIsPx7 = json::parse(R"([{"devicemodel": ["PX-7"]}])");
  const json kIsOther = json::parse(R"([{"devicemodel": ["OTHER"]}])");
  const struct {
    const char* name;
    json white;  // null: no list
    json black;
    bool applies;
  } kCases[] = {
      {"white match", kIsPx7, nullptr, true},
      {"white miss", kIsOther, nullptr, false},
      {"black lists the device", nullptr, kIsPx7, false},
      {"black lists others", nullptr, kIsOther, true},
      {"in both lists", kIsPx7, kIsPx7, true},
      {"in neither list", kIsOther, kIsOther, true},
      {"only black-listed", kIsOther, kIsPx7, false},
      {"no lists", nullptr, nullptr, false},
      {"white list not an array", json::object(), nullptr, false},
  };
  for (const auto& c : kCases) {
    // Each case gets a fresh entry and manager, so no earlier case's value can leak into the
    // filters layer.
    json entry = {{"config", {{"detect_path", "filtered"}}}};
    if (!c.white.is_null()) entry["filter_white"] = c.white;
    if (!c.black.is_null()) entry["filter_black"] = c.black;
    auto manager = InitializedManager({{"default", json::object()}, {"filters", {entry}}},
                                      {{"devicemodel", "PX-7"}});
    // cfrom 0 is the filters layer; the default layer here is empty.
    EXPECT_EQ(LayerValue(manager.get(), "detect_path", 0), c.applies ? "filtered" : "<none>")
        << c.name;
  }
}

// Entries are applied in order, so a later match overwrites a value, and entries that are not
// objects or carry no config change nothing. Within one condition set every fact must match, and a
// list of sets holds when any one set does.
TEST(SdkConfigLayersTest, LaterFilterEntriesWinAndConditionSetsCombine) {
  auto manager = InitializedManager(json::parse(R"({"default": {}, "filters": [
    "not an object",
    {"filter_white": [{}]},
    {"filter_white": [{}], "config": {"detect_path": "first", "sctp_rto_min": "40"}},
    {"filter_white": [{"devicemodel": ["PX-7"], "osver": ["13"]}], "config": {"detect_path": "both facts"}},
    {"filter_white": [{"devicemodel": ["PX-7"], "osver": ["14"]}, {"osver": [7, "13"]}],
     "config": {"sctp_rto_min": "50"}},
    {"filter_white": [{"devicemodel": "PX-7"}], "config": {"sctp_rto_max": "900"}},
    {"filter_white": [{"appid": ["", "x"]}], "config": {"sctp_rto_max": "901"}}
  ]})"),
                                    {{"devicemodel", "PX-7"}, {"osver", "13"}});
  // The third and fourth entries both set detect_path; the fourth matches on devicemodel and osver
  // and, being later, wins.
  EXPECT_EQ(LayerValue(manager.get(), "detect_path", 0), "both facts");
  // The fifth entry's first set fails on osver 14. Its second set holds because "13" is listed
  // beside the number 7, so "50" replaces the third entry's "40".
  EXPECT_EQ(LayerValue(manager.get(), "sctp_rto_min", 0), "50");
  // A condition that is not an array, or a fact the device lacks, never holds.
  EXPECT_EQ(LayerValue(manager.get(), "sctp_rto_max", 0), "<none>");
}

// Against a limit of 30, buckets 1 and 30 hold while 31 and 100 fail. A manager without a deviceid
// computes no bucket, and the condition fails.
TEST(SdkConfigLayersTest, PercentConditionUsesTheStableDeviceBucket) {
  const json document = json::parse(R"({"default": {}, "filters": [
    {"filter_white": [{"percent": ["30"]}], "config": {"detect_path": "in"}}]})");
  const struct {
    int bucket;  // -1: no device id
    bool holds;
  } kCases[] = {{-1, false}, {1, true}, {30, true}, {31, false}, {100, false}};
  for (const auto& c : kCases) {
    std::map<std::string, std::string> facts;
    // DeviceIdForBucket picks an id whose hash with kSdkVer lands in the wanted bucket, matching
    // what init computes.
    if (c.bucket >= 0) facts["deviceid"] = DeviceIdForBucket(c.bucket);
    auto manager = InitializedManager(document, facts);
    EXPECT_EQ(LayerValue(manager.get(), "detect_path", 0), c.holds ? "in" : "<none>")
        << "bucket " << c.bucket;
  }
}

// The cases fit the room id's remainder mod 100 compared below the limit. 1234 leaves 34, which is
// under 35 but not under 34; -7 leaves -7, under 0; 9900 leaves 0, under 1. A missing id fails,
// and so does a limit of " 50" or "" against 9950.
TEST(SdkConfigLayersTest, RoomPercentConditionsUseTheRoomIds) {
  const struct {
    const char* condition;
    const char* fact;
    const char* id;  // nullptr: fact not stored
    const char* limit;
    bool holds;
  } kCases[] = {
      {"userroomid_percent", "userRoomId", "1234", "35", true},
      {"userroomid_percent", "userRoomId", "1234", "34", false},
      {"userroomid_percent", "userRoomId", nullptr, "100", false},
      {"roomid_percent", "roomid", "-7", "0", true},  // a negative id, a negative remainder
      {"roomid_percent", "roomid", "9900", "1", true},
      {"roomid_percent", "roomid", "9950", " 50", false},
      {"roomid_percent", "roomid", "9950", "", false},
  };
  for (const auto& c : kCases) {
    // filter_white holds one condition set whose single condition lists the limit as text.
    json entry = {{"config", {{"detect_path", "in"}}},
                  {"filter_white", {{{c.condition, {c.limit}}}}}};
    std::map<std::string, std::string> facts;
    if (c.id != nullptr) facts[c.fact] = c.id;
    auto manager = InitializedManager({{"default", json::object()}, {"filters", {entry}}}, facts);
    EXPECT_EQ(LayerValue(manager.get(), "detect_path", 0), c.holds ? "in" : "<none>")
        << c.condition << " " << (c.id ? c.id : "(none)") << " < " << c.limit;
  }
}

// A percent limit that is not a number, or a roomid_percent applied to a room id that is not one,
// throws while the filters layer is built. Entries before the bad one keep their values, and
// entries after it are never applied.
TEST(SdkConfigLayersTest, UnreadablePercentEndsTheFiltersLayerKeepingEarlierValues) {
  for (const char* fault : {R"({"percent": ["abc"]})", R"({"roomid_percent": ["50"]})"}) {
    json document = json::parse(R"({"default": {}, "filters": [
      {"filter_white": [{}], "config": {"detect_path": "before"}},
      {"filter_white": [], "config": {"sctp_rto_min": "41"}},
      {"filter_white": [{}], "config": {"sctp_rto_max": "901"}}]})");
    // The faulty condition becomes the only set in the second entry's white list, between one
    // entry that is applied and one that is not reached.
    document["filters"][1]["filter_white"].push_back(json::parse(fault));
    // The capture starts before init, as the error is raised while the manager loads.
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto manager = InitializedManager(document, {{"roomid", "room-a"}});
    EXPECT_TRUE(log.Contains(" loadConfigByFilter exception:", rtc::LS_ERROR)) << fault;
    EXPECT_EQ(LayerValue(manager.get(), "detect_path", 0), "before") << fault;
    EXPECT_EQ(LayerValue(manager.get(), "sctp_rto_max", 0), "<none>") << fault;
  }
}

// Runs on a manager that never ran init. Versions drop a leading "v" and a suffix such as
// "-SNAPSHOT", then compare part by part as numbers, with missing parts equal to zero. ">" and "<"
// are strict, no sign means equality, and "=" never matches. Scores compare as numbers, other
// facts only as exactly equal text, and an empty value never matches.
TEST(SdkConfigLayersTest, VersionAndScoreRules) {
  auto manager = SDKConfigManager::CreateForTesting();
  const struct {
    const char* name;
    const char* base;
    const char* item;
    bool holds;
  } kCases[] = {
      {"sdkver", "v1.3.0-SNAPSHOT", ">1.2.0", true},
      {"sdkver", "1.2.0", ">1.2.0", false},
      {"sdkver", "1.2.0", "1.2.0", true},
      {"sdkver", "v1.2.0", "1.2.0", true},
      {"sdkver", "1.2.3", "<1.2.3.0", false},  // equal numbers are neither above nor below
      {"sdkver", "1.2.3", ">1.2.3.0", false},
      {"sdkver", "1.2.3.4", "<1.2.3.5", true},
      {"sdkver", "1.2.3.5", ">1.2.3.4", true},
      {"sdkver", "2.10.0", ">2.9.9", true},
      {"sdkver", "1.2.0", "=1.2.0", false},
      {"sdkver", "", ">1.0", false},
      {"sdkver", "v", "", false},
      {"dscore", "55", "<60", true},
      {"dscore", "60", "<60", false},
      {"dscore", "70", ">60", true},
      {"dscore", "5", ">abc", true},  // letters compare as 0
      {"dscore", "60", "60", true},
      {"devicemodel", "PX-7", "PX-7", true},
      {"devicemodel", "PX-7", ">PX-6", false},
      {"devicemodel", "", "", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(manager->isMatchConfigItem(c.name, c.base, c.item), c.holds)
        << c.name << " " << c.base << " " << c.item;
  }
  // The comparison logs the cleaned version beside the raw item, which is how the stripped "1.3.0"
  // becomes visible.
  test::ScopedLogCapture log(rtc::LS_INFO);
  manager->isMatchConfigItem("sdkver", "v1.3.0-SNAPSHOT", ">1.2.0");
  manager->isMatchConfigItem("dscore", "55", "<60");
  EXPECT_TRUE(log.Contains(" sdkver0:1.3.0 sdkver1:>1.2.0"));
  EXPECT_TRUE(log.Contains(" score0:55 score1:<60"));
}

// Only an object whose "default" member is itself an object counts; a null json is refused too.
TEST(SdkConfigLayersTest, ValidDocumentNeedsADefaultObject) {
  EXPECT_TRUE(SDKConfigManager::isValidConfigDocument(json::parse(R"({"default": {}})")));
  EXPECT_FALSE(SDKConfigManager::isValidConfigDocument(json::parse(R"({"default": []})")));
  EXPECT_FALSE(SDKConfigManager::isValidConfigDocument(json::parse(R"({"filters": []})")));
  EXPECT_FALSE(SDKConfigManager::isValidConfigDocument(json::parse(R"([{"default": {}}])")));
  EXPECT_FALSE(SDKConfigManager::isValidConfigDocument(json()));
}

// The draws of the last build, by test name, from the " Key:<name>
// Percent:<p> Random:<r>" pieces of its "[ABTest]:" line.
std::map<std::string, int> LoggedDraws(const test::ScopedLogCapture& log) {
  // Only the last "[ABTest]:" line is read, so a test sees the draws of the most recent load.
  std::map<std::string, int> draws;
  const auto lines = log.LinesWith("[ABTest]:");
  if (lines.empty()) return draws;
  const std::string& text = lines.back().text;
  for (size_t key = text.find(" Key:"); key != std::string::npos;
       key = text.find(" Key:", key + 1)) {
    // 5 skips " Key:". A piece whose name is not followed by " Percent:" carries no draw and is
    // skipped.
    const size_t nameStart = key + 5;
    const size_t nameEnd = text.find(' ', nameStart);
    if (nameEnd == std::string::npos || text.compare(nameEnd, 9, " Percent:") != 0) continue;
    // 8 skips " Random:"; stoi reads the digits after it and stops at the next space.
    const size_t random = text.find(" Random:", nameEnd);
    if (random == std::string::npos) continue;
    draws[text.substr(nameStart, nameEnd - nameStart)] = std::stoi(text.substr(random + 8));
  }
  return draws;
}

// Position of a test name in ABTestManager::ABTestName, which the tests also use as its index into
// getAbTestStates; SIZE_MAX when the name is absent.
size_t IndexOf(const std::string& name) {
  for (size_t i = 0; i < ABTestManager::ABTestName.size(); ++i) {
    if (ABTestManager::ABTestName[i] == name) return i;
  }
  return SIZE_MAX;
}

// Expected draw model: from 51 percent up, every device gets the configured value outside the
// test. Below that, a draw up to the percent puts the device in the test group with the value. A
// draw up to twice the percent puts it in the control group with the opposite value, and any
// higher draw leaves it outside with the opposite value. Example: percent 25 and draw 40 give
// control, inAb true, and the opposite of value.
TEST(SdkConfigLayersTest, AbDrawPutsDevicesInTestControlOrOutside) {
  // Each percentage, once with the value under test on and once off.
  const int kPercents[] = {0, 1, 25, 50, 51, 100};
  for (int percent : kPercents) {
    for (int value : {0, 1}) {
      // A single abTest entry with no filter, so the draw alone decides.
      json document = {{"default", json::object()},
                       {"abTest", {{{"percent", percent}, {"config", {{"enable_mas", value}}}}}}};
      test::ScopedLogCapture log(rtc::LS_INFO);
      auto manager = InitializedManager(document);
      const std::map<std::string, int> draws = LoggedDraws(log);
      // The draw is read back from the log because the manager seeds its random source from the
      // clock.
      ASSERT_EQ(draws.count("enable_mas"), 1u) << log.text();
      const int draw = draws.at("enable_mas");
      // The draw must lie in 1..100 for the group bounds below to hold.
      ASSERT_GE(draw, 1);
      ASSERT_LE(draw, 100);
      bool inAb = false;
      // With percent 0 no draw is at or below 0 or 0, so every device stays outside with the
      // opposite value.
      bool hit = !value;  // outside and in the control group: the opposite value
      if (percent >= 51) {
        hit = value;
      } else if (draw <= percent) {
        inAb = true;
        hit = value;
      } else if (draw <= 2 * percent) {
        inAb = true;
      }
      const std::vector<AbTestState> states = manager->getAbTestStates();
      ASSERT_EQ(states.size(), ABTestManager::ABTestName.size());
      const AbTestState& state = states[IndexOf("enable_mas")];
      EXPECT_EQ(state.inAb, inAb) << "percent " << percent << " draw " << draw;
      EXPECT_EQ(state.hitAb, hit) << "percent " << percent << " draw " << draw;
      // cfrom 1 is the AB results layer, which turns the stored flag into "true" or "false".
      EXPECT_EQ(LayerValue(manager.get(), "enable_mas", 1), hit ? "true" : "false");
      // The process-wide ABTestManager holds only the test this document configured.
      EXPECT_EQ(ABTestManager::GetInstance().GetABTests(),
                (std::map<std::string, bool>{{"enable_mas", hit}}));
    }
  }
}

// Entries that are not objects are skipped, and so are entries with a percent of -1 or the text
// "50" and entries that fail their filter, the last three with an error log. Among the rest, the
// first entry that names a test sets it. A text value such as "1" is recorded in the error map,
// and a filters-layer value still hides the AB result.
TEST(SdkConfigLayersTest, AbEntriesAreFilteredAndTheFirstNamingATestWins) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto manager = InitializedManager(json::parse(R"({"default": {}, "abTest": [
    "not an object",
    {"percent": -1, "config": {"audio_fec": 1}},
    {"percent": "50", "config": {"audio_fec": 1}},
    {"percent": 100, "filter": {"device_type": ["ios"]}, "config": {"audio_fec": 1}},
    {"percent": 100, "filter": {"sdkver": ">3.0.0"}, "config": {"audio_fec": 1}},
    {"percent": 100, "filter": {"sdkver": ">2.0.0", "device_type": ["ios", "android"], "appid": "x"},
     "config": {"video_rsfec": 1, "ab_test17": 0, "not_listed_test": 1, "enable_mas": "1"}},
    {"percent": 100, "config": {"video_rsfec": 0, "audio_fec": 0}}
  ], "filters": [{"filter_white": [{}], "config": {"audio_fec": "true"}}]})"));
  // The rejected entry is dumped with its keys sorted, as nlohmann's default object orders them.
  EXPECT_TRUE(log.Contains(" loadABFilter Error:{\"config\":{\"audio_fec\":1},\"percent\":-1}",
                           rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains(" loadABFilter Error:{\"config\":{\"audio_fec\":1},\"percent\":\"50\"}",
                           rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains(" Match Error:", rtc::LS_ERROR));
  // The device type here is android, so the ["ios"] filter fails.
  EXPECT_TRUE(log.Contains(" Device:android", rtc::LS_ERROR));
  // kSdkVer 2.6.1 is not above 3.0.0, so this entry is refused.
  EXPECT_TRUE(log.Contains(" loadABFilter Failed: UnMatch AbFilter:{\"sdkver\":\">3.0.0\"}",
                           rtc::LS_ERROR));
  // Both tests ran at percent 100, which is at or above 51, so they sit outside the test with the
  // configured value.
  EXPECT_TRUE(log.Contains(" ABFilter:video_rsfec OutABTest Percent:100 Value1"));
  EXPECT_TRUE(log.Contains(" ABFilter:audio_fec OutABTest Percent:100 Value0"));

  // The first entry that names video_rsfec wins; a filter value overrules
  // the test of audio_fec; the unlisted test changes nothing.
  EXPECT_EQ(LayerValue(manager.get(), "video_rsfec", 1), "true");
  // ab_test17 gets its 0 from the same entry as video_rsfec.
  EXPECT_EQ(LayerValue(manager.get(), "ab_test17", 1), "false");
  EXPECT_EQ(LayerValue(manager.get(), "audio_fec", 0), "true");
  // The unlisted name reaches no layer and has no catalogue default, so cfrom is 3 with an empty
  // answer.
  EXPECT_EQ(LayerValue(manager.get(), "not_listed_test", 3), "");
  // The rejected text "1" leaves enable_mas to its catalogue default.
  EXPECT_EQ(LayerValue(manager.get(), "enable_mas", 3), "false");
  // The AB results still hold audio_fec as false, even though lookups answer it from the filters
  // layer.
  EXPECT_EQ(ABTestManager::GetInstance().GetABTests(),
            (std::map<std::string, bool>{
                {"audio_fec", false}, {"video_rsfec", true}, {"ab_test17", false}}));

  const std::vector<AbTestState> states = manager->getAbTestStates();
  // There is one state per name in ABTestName, which here has 20 entries.
  ASSERT_EQ(states.size(), 20u);
  // At percent 100 audio_fec is outside the test, and its configured 0 leaves hitAb false.
  EXPECT_FALSE(states[IndexOf("audio_fec")].inAb);
  EXPECT_FALSE(states[IndexOf("audio_fec")].hitAb);
  EXPECT_TRUE(states[IndexOf("video_rsfec")].hitAb);
  EXPECT_FALSE(states[IndexOf("enable_mas")].hitAb);
  EXPECT_TRUE(log.Contains(" Key:audio_fec Percent:100 Random:"));
  EXPECT_TRUE(log.Contains(" Match Filter Value:00"));
  EXPECT_TRUE(log.Contains(" Key:enable_mas AbTest Not Config Value:00"));
  EXPECT_EQ(ErrorMapLines(manager.get()), std::vector<std::string>{"[abTest]-enable_mas=\"1\""});
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
