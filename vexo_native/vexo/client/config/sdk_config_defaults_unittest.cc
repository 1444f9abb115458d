/*
 * Checks the catalogue against the generated table, which is read here through the same
 * SDK_CONFIG_DEFAULT row macro so that each row becomes a test Row. The tests cover the key count
 * and per-type totals, a set of listed defaults, exact-key lookup, the A/B test names, the rules
 * of isConfigValueValid, replacing entries, and agreement with the global configuration's key
 * table. The catalogue is process-wide, so a test that changes it restores or erases its change.
 */
#include "vexo_native/vexo/client/config/sdk_config_defaults.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/vexo_ab_test.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

TEST(SdkConfigDefaultsTest, CatalogueHoldsEveryGeneratedKeyWithCountsByType) {
  struct Row {
    ConfigValueType type;
    const char* key;
    const char* value;
  };
  const std::vector<Row> rows = {
#define SDK_CONFIG_DEFAULT(type, key, value) {type, key, value},
#include "vexo_native/vexo/client/config/internal/sdk_config_defaults_table.inc"
#undef SDK_CONFIG_DEFAULT
  };
  EXPECT_EQ(rows.size(), 584u);
  // The map has as many keys as the table has rows, so no key is listed twice; emplace would drop
  // a second listing and the map would be smaller.
  EXPECT_EQ(sdkConfigDefaults().size(), 584u);
  std::map<ConfigValueType, int> counts;
  for (const Row& row : rows) {
    const ConfigDefaultEntry* entry = findConfigDefault(row.key);
    ASSERT_NE(entry, nullptr) << row.key;
    EXPECT_EQ(entry->type, row.type) << row.key;
    EXPECT_EQ(entry->defaultValue, row.value) << row.key;
    ++counts[entry->type];
  }
  // The five counts add up to the 584 rows: 11 + 254 + 209 + 48 + 62.
  EXPECT_EQ(counts[kSwitch], 11);
  EXPECT_EQ(counts[kBool], 254);
  EXPECT_EQ(counts[kInt], 209);
  EXPECT_EQ(counts[kFloat], 48);
  EXPECT_EQ(counts[kString], 62);
  // BuildCatalogue sets a maximum load factor of 1.0 before reserving, which is the bound checked
  // here.
  EXPECT_LE(sdkConfigDefaults().load_factor(), 1.0f);
}

TEST(SdkConfigDefaultsTest, SpotDefaultsAreServedAsListed) {
  const struct {
    const char* key;
    ConfigValueType type;
    const char* value;
  } kCases[] = {
      {"enable_ice_udp_priority", kBool, "true"},
      {"mas_active_recover_confidence_threshold", kInt, "15"},
      {"sctp_init_rtx_max_num", kInt, "20"},
      {"event_report_enable", kSwitch, "1"},
      {"rtc_rotation_support", kSwitch, "0"},
      {"enable_mas", kBool, "false"},
      // Texts that a numeric reader cannot read are served unchanged.
      {"video_max_down_layer", kInt, ""},
      {"enable_collect_burst_loss_len", kInt, "true"},
      {"camera_resolution", kString, "720"},
      {"dscp_config_str", kString, "true"},
      {"neteq_v2_forget_factor", kFloat, "0.997"},
      {"downlink_audio_retransmit_times", kInt, "-1"},
      {"howling_config_thresholds", kString, "17.5|15|15.6|6"},
      {"dev_log_conf_url", kString, ""},
      // What the performance monitor relies on.
      {"perf_mon_enable", kBool, "false"},
      {"perf_process_vqc", kBool, "true"},
      {"perf_process_sdk", kBool, "true"},
      {"perf_mon_report_debug", kBool, "false"},
      {"perf_mon_cpu", kString, "0.6,0.9,0.4"},
      {"perf_mon_enc_time", kString, "4,8,0.2"},
      {"perf_mon_freq", kString, "0.2,0.4,0.2"},
      {"perf_mon_thread_dispatch", kString, "20,100,0.2"},
      {"perf_mon_level", kString, "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8"},
  };
  // Only the stored type and text are compared; a default need not pass isConfigValueValid for its
  // own type.
  for (const auto& c : kCases) {
    const ConfigDefaultEntry* entry = findConfigDefault(c.key);
    ASSERT_NE(entry, nullptr) << c.key;
    EXPECT_EQ(entry->type, c.type) << c.key;
    EXPECT_EQ(entry->defaultValue, c.value) << c.key;
  }
  const ConfigDefaultEntry* url = findConfigDefault("vexo_access_sdp_url");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->defaultValue.rfind("https://", 0), 0u);
}

TEST(SdkConfigDefaultsTest, KeysAreExactAndAbTestNamesAreFlags) {
  // Lookup uses the exact bytes: a capital letter or a trailing blank finds nothing, and the empty
  // key is not catalogued.
  EXPECT_EQ(findConfigDefault("Enable_mas"), nullptr);
  EXPECT_EQ(findConfigDefault("enable_mas "), nullptr);
  EXPECT_EQ(findConfigDefault(""), nullptr);
  // The first seventeen A/B test names are flags of the catalogue; the three
  // placeholders are not catalogued.
  ASSERT_EQ(ABTestManager::ABTestName.size(), 20u);
  for (size_t i = 0; i < ABTestManager::ABTestName.size(); ++i) {
    const ConfigDefaultEntry* entry = findConfigDefault(ABTestManager::ABTestName[i]);
    // Names 0 to 16 must be kBool entries; names 17 to 19 must be absent.
    if (i < 17) {
      ASSERT_NE(entry, nullptr) << ABTestManager::ABTestName[i];
      EXPECT_EQ(entry->type, kBool) << ABTestManager::ABTestName[i];
    } else {
      EXPECT_EQ(entry, nullptr) << ABTestManager::ABTestName[i];
    }
  }
}

TEST(SdkConfigDefaultsTest, ValueValidityRules) {
  const struct {
    int32_t type;
    const char* text;
    bool valid;
  } kCases[] = {
      {kSwitch, "0", true},       {kSwitch, "1", true},        {kSwitch, "true", false},
      {kSwitch, "01", false},     {kSwitch, " 1", false},      {kSwitch, "", false},
      {kBool, "true", true},      {kBool, "false", true},      {kBool, "True", false},
      {kBool, "TRUE", false},     {kBool, "1", false},         {kBool, "", false},
      {kBool, " true", false},    {kInt, "42", true},          {kInt, "-1", true},
      {kInt, "+7", true},         {kInt, " 7", true},          {kInt, "12abc", true},
      {kInt, "0.500000", true},   {kInt, "9223372036854775807", true},
      {kInt, "", false},          {kInt, "abc", false},        {kInt, "-", false},
      {kInt, " ", false},         {kInt, "9223372036854775808", false},
      {kInt, "-9223372036854775809", false},
      {kFloat, "0.5", true},      {kFloat, "1e3", true},       {kFloat, "-2", true},
      {kFloat, "inf", true},      {kFloat, "nan", true},       {kFloat, "0x1p3", true},
      {kFloat, "2.5kbps", true},  {kFloat, "", false},         {kFloat, "abc", false},
      {kFloat, ".", false},       {kFloat, "1e39", false},     {kString, "", true},
      {kString, "anything", true}, {7, "", true},              {-1, "x", true},
  };
  // Worked cases: "12abc" is a valid kInt because reading stops at the first non-digit.
  // "9223372036854775808" is one past the largest signed 64-bit value and sets ERANGE. " " holds
  // no digit. "1e39" is beyond float range. Types 7 and -1 fall to the default case and pass.
  for (const auto& c : kCases) {
    EXPECT_EQ(isConfigValueValid(c.type, c.text), c.valid)
        << "type " << c.type << " text \"" << c.text << "\"";
  }
}

TEST(SdkConfigDefaultsTest, ReplacementChangesOrInsertsAnEntry) {
  // A copy is needed because replaceConfigDefault overwrites the very entry the returned pointer
  // refers to.
  const ConfigDefaultEntry saved = *findConfigDefault("max_desktop_frame_fps");
  replaceConfigDefault("max_desktop_frame_fps", kInt, "2");
  EXPECT_EQ(findConfigDefault("max_desktop_frame_fps")->defaultValue, "2");
  replaceConfigDefault("max_desktop_frame_fps", saved.type, saved.defaultValue);
  // The restored text must match the table's "6" again, since later tests see the same catalogue.
  EXPECT_EQ(findConfigDefault("max_desktop_frame_fps")->defaultValue, "6");

  replaceConfigDefault("sdk_config_defaults_test_key", kString, "v");
  ASSERT_NE(findConfigDefault("sdk_config_defaults_test_key"), nullptr);
  // The inserted key is erased so that the catalogue is back to the 584 keys the count test
  // expects.
  sdkConfigDefaults().erase("sdk_config_defaults_test_key");
}

// The global configuration parses switches from "true"/"false" only. Every
// key it reads as a switch must therefore be a flag of the catalogue, and a
// "0"/"1" switch of the catalogue may reach it only as text.
TEST(SdkConfigDefaultsTest, GlobalConfigurationReadsSharedKeysInTheStoresAnswerForm) {
  struct GlobalKey {
    std::string kind;
    std::string key;
  };
  // Each row of the global key table expands to its kind, stringised by #kind, and its key; AI
  // keys are collected the same way.
  const std::vector<GlobalKey> keys = {
#define VEXO_CONFIG_KEY(kind, name, key, default_value) {#kind, key},
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) {#kind, key},
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY
  };
  ASSERT_GT(keys.size(), 300u);
  int switches = 0;
  for (const GlobalKey& global : keys) {
    const ConfigDefaultEntry* entry = findConfigDefault(global.key);
    if (entry == nullptr) continue;  // answered "", the global fallback stays
    // These three kinds are read as switches, so a catalogued key of any of them must be a kBool
    // entry.
    const bool readAsSwitch = global.kind == "Switch" || global.kind == "AtomicSwitch" ||
                              global.kind == "SwitchAsInt32";
    if (readAsSwitch) {
      ++switches;
      EXPECT_EQ(entry->type, kBool) << global.key << " is read as a switch";
    }
    if (entry->type == kSwitch) {
      // A "0"/"1" key may reach the global configuration only when it reads that key as a String.
      EXPECT_EQ(global.kind, "String") << global.key << " answers \"0\"/\"1\"";
    }
    if (entry->type == kBool) {
      // A kBool key must be read either as a switch or as text.
      EXPECT_TRUE(readAsSwitch || global.kind == "String") << global.key;
    }
  }
  // More than 150 shared keys must be read as switches, so the loop is known to have checked many
  // of them.
  EXPECT_GT(switches, 150);
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
