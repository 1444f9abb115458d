/*
 * Tests the configuration's key reading, derived values and run-time reloads by building separate
 * objects with CreateForTesting against a hook that answers from a map and records every key it is
 * asked. The key table is expanded here several times, into a key list, a per-key check of
 * defaults, and a map of each key's reading rule and held value, so every check follows the table
 * without naming its 386 fields one by one. Each Build replaces the answers and clears the
 * recorded keys and captured log. TearDown turns the console echo and the all-posts time-stamp
 * switch off and removes the hook again, because construction sets both switches for the whole
 * process.
 */
#include "rtc_base/vexo_global_config.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread_dispatch_flags.h"
#include "test/scoped_log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every key of the one key table, in table order.
std::vector<std::string> TableKeys() {
  // Both macro kinds push in table position, so the denoiser keys are not first here as the
  // constructor asks them; callers that need to match the constructor compare these keys as sets.
  std::vector<std::string> keys;
#define VEXO_CONFIG_KEY(kind, name, key, default_value) keys.push_back(key);
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) keys.push_back(key);
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY
  return keys;
}

// The keys handled by the constructor itself rather than by the table.
const char* const kSpecialKeys[] = {"enable_qzsctp", "rtc_udp_signal", "enable_log_getStats",
                                    "dscp_config_str"};

// Builds configurations against a hook that answers from `answers_` and
// records every key it is asked; restores the process-wide state it touches.
class VexoGlobalConfigTest : public ::testing::Test {
 protected:
  // The hook reads answers_ at call time, so changing answers_ after Build changes what a later
  // ReloadDynamicSwitches or RefreshNeteqVer2 sees. An unknown key answers "", which every reading
  // rule refuses, the text rule included.
  void SetUp() override {
    SetConfigValueHook([this](const std::string& key) {
      asked_.push_back(key);
      auto it = answers_.find(key);
      return it == answers_.end() ? std::string() : it->second;
    });
  }
  // Construction sets the console echo and the time-stamp switch for the whole process, so both
  // are turned off again for the next test. The hook is removed because its lambda refers to this
  // fixture, which is destroyed after TearDown.
  void TearDown() override {
    rtc::SetLogConsoleEcho(false);
    rtc::SetAllPostsTimeStamped(false);
    SetConfigValueHook(nullptr);
  }

  // With the default empty map every key answers "", so every table field keeps its default. The
  // returned object is separate from the process-wide instance.
  std::unique_ptr<VexoGlobalConfig> Build(std::map<std::string, std::string> answers = {}) {
    answers_ = std::move(answers);
    asked_.clear();
    log_.Clear();
    return VexoGlobalConfig::CreateForTesting();
  }

  // Only lines logged since the last Build are seen, because Build clears the capture.
  bool Logged(const std::string& text) const { return log_.Contains(text); }

  std::map<std::string, std::string> answers_;
  std::vector<std::string> asked_;
  // INFO is the level at which the constructor logs the QZSCTP line, the DSCP line and pacing
  // check failures.
  test::ScopedLogCapture log_{rtc::LS_INFO};
};

// The default is cast to the field's type first, so a float field with default 0.1 is compared
// with 0.1f rather than with the double 0.1.
template <typename T, typename U>
void ExpectDefault(const T& field, const U& default_value, const char* key) {
  EXPECT_EQ(field, static_cast<T>(default_value)) << key;
}
// Preferred over the template for atomic switches, which are compared through a load.
void ExpectDefault(const std::atomic<bool>& field, bool default_value, const char* key) {
  EXPECT_EQ(field.load(), default_value) << key;
}

// What a field holds, whatever its C++ type: switches as bool, integers
// widened to 64 bits, float and double as double.
using FieldValue = std::variant<bool, int64_t, double, std::string>;

// Each overload maps one field type into FieldValue; int32 fields widen to int64_t, so the Int32,
// Int32AsInt64 and SwitchAsInt32 kinds compare with the int64_t values written in
// kWrittenDefaults.
FieldValue Held(bool value) { return value; }
FieldValue Held(const std::atomic<bool>& value) { return value.load(); }
FieldValue Held(int32_t value) { return int64_t{value}; }
FieldValue Held(int64_t value) { return value; }
// Widening a float to double is exact, so a written decimal must be narrowed to float before it is
// compared; see the Float case in DefaultsMatchAListWrittenApart.
FieldValue Held(float value) { return double{value}; }
FieldValue Held(double value) { return value; }
FieldValue Held(const std::string& value) { return value; }

// Only used in failure messages; std::to_string prints six decimals, so two close doubles can
// print alike.
std::string Text(const FieldValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const int64_t* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&value)) return std::to_string(*d);
  return '"' + std::get<std::string>(value) + '"';
}

// kind holds the reading rule's name as the macro spells it, for example "Switch" or
// "Int32AsInt64".
struct TableEntry {
  std::string kind;
  FieldValue value;
};

// Every key of the table with its reading rule and what `config` holds for it.
std::map<std::string, TableEntry> TableEntries(const VexoGlobalConfig& config) {
  // Keyed by configuration key; a key listed twice in the table would leave only its last entry
  // here.
  std::map<std::string, TableEntry> entries;
#define VEXO_CONFIG_KEY(kind, name, key, default_value) \
  entries[key] = TableEntry{#kind, Held(config.name)};
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) \
  VEXO_CONFIG_KEY(kind, name, key, default_value)
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY
  return entries;
}

// Keys of every kind with their built-in defaults, typed by hand from the
// configuration's documentation rather than derived from the key table, so a
// wrong line in the table shows up here.
struct WrittenDefault {
  const char* key;
  const char* kind;
  FieldValue value;
};
// Every integer kind is written as int64_t and every float as double, matching what Held produces;
// the Float entries are narrowed at comparison time.
const WrittenDefault kWrittenDefaults[] = {
    {"dump_audio_rtp", "Switch", false},
    {"enable_sctp_debug", "Switch", true},
    {"qzai_ans_aec_dump", "Switch", false},
    {"enable_all_thread_dispatch_monitor", "Switch", true},
    {"enable_qzopus_all", "Switch", true},
    {"audio_active_nack_on_fec", "Switch", true},
    {"videoframe_finder_use_gop_seq_wrapper", "Switch", false},
    {"enable_qz_vcm_jitter", "Switch", true},
    {"camera_plug_unplug_check_enable", "Switch", true},
    {"support_screen_capture_origin_resolution", "Switch", false},
    {"vqc_change_stream_on_mulit_stream_active", "Switch", true},
    {"enable_mas_fast_degration", "Switch", false},
    {"pacing_audio_packet", "Switch", true},
    {"enable_av_sync_v2", "Switch", false},
    {"enable_limited_avsync_relative_upperbound", "Switch", true},
    {"reset_socket_on_failed", "Switch", true},
    {"net_work_force_bind_local_host", "Switch", false},
    {"enable_opus_celt_cn_patch", "Switch", true},
    {"dump_audio_neteq_pcm", "Switch", false},
    {"dump_audio_denoised", "AtomicSwitch", false},
    {"noise_suppression_ex_disable", "AtomicSwitch", false},
    {"enable_neteq_ver2", "AtomicSwitch", true},
    {"enable_mas", "AtomicSwitch", false},
    {"loss_based_bwe_enable", "AtomicSwitch", false},
    {"enable_video_rqfec", "AtomicSwitch", false},
    {"enable_video_encode_frame_dropper", "AtomicSwitch", false},
    {"channel_log_connection_interval", "Int64", int64_t{10000}},
    {"thread_top_n_dispatch_threshold", "Int64", int64_t{5000}},
    {"audio_level_threshold_min", "Int64", int64_t{127}},
    {"opus_encoder_qz_bitrate", "Int64", int64_t{48000}},
    {"audio_allow_max_bitrate", "Int64", int64_t{200000}},
    {"neteq_v2_burst_cover_duration", "Int64", int64_t{15000}},
    {"video_ncb_max_reference_duration_ms", "Int64", int64_t{45000}},
    {"max_desktop_frame_width", "Int64", int64_t{1920}},
    {"mas_min_valid_ssbwe_bps", "Int64", int64_t{300000}},
    {"max_sync_drag_down_tolerance_", "Int64", int64_t{600}},
    {"av_sync_report_event_threshold_min", "Int64", int64_t{0}},
    {"av_sync_report_event_threshold_max", "Int64", int64_t{0}},
    {"sctp_recv_window_size", "Int64", int64_t{262144}},
    {"audio_report_network_stats_interval_ms", "Int32", int64_t{2000}},
    {"support_screen_performance_level_high", "Int32", int64_t{8}},
    {"enable_audio_fec_optimize", "Int32", int64_t{0}},
    {"vcm_max_source_fps_estimate", "Int32", int64_t{20}},
    {"support_mac_camera_capture_mode", "Int32", int64_t{1}},
    {"mas_mode", "Int32", int64_t{1}},
    {"video_max_down_layer", "Int32", int64_t{-1}},
    {"uplink_video_retransmit_times", "Int32", int64_t{-1}},
    {"select_score_change_threshold", "Int32", int64_t{150}},
    {"max_wait_for_keyframe_ms", "Int32AsInt64", int64_t{200}},
    {"max_wait_for_frame_ms", "Int32AsInt64", int64_t{3000}},
    {"ping_remote_timeout", "Int32AsInt64", int64_t{5}},
    {"icmp_2_gateway_interval_ms", "Int32AsInt64", int64_t{1000}},
    {"network_weak_score_threshold", "Int32AsInt64", int64_t{1000}},
    {"scc_current_rtt_threshold", "Int32AsInt64", int64_t{0}},
    {"overload_time_threshold", "Double", 10.0},
    {"neteq_v2_forget_factor", "Double", 0.997},
    {"video_jitter_buffer_quantile", "Double", 0.97},
    {"min_video_jtrbuf_red", "Double", 0.0},
    {"spr_block_ratio_threshold", "Double", 5.0},
    {"screen_specific_bitrate_alloc_factor", "Double", 2.0},
    {"mas_recv_base_bwe_scale", "Double", 0.8},
    {"video_critical_indication_factor", "Double", 0.15},
    {"limited_avsync_trend_slope_threshold", "Double", 0.5},
    {"video_ncb_elevated_jitter_scale_factor", "Float", 1.0},
    {"video_ncb_depressed_jitter_scale_factor", "Float", 0.1},
    {"frame_buffer_completion_ratio_threshold", "Float", 0.7},
    {"smart_fec_con_max_change_red_threshold", "Float", 1.2},
    {"brust_loss_percent_threshold", "Float", 0.9},
    {"optimize_connect_select_score_threshold", "Float", 0.2},
    {"opus_encoder_qz_dred_preset", "String", std::string("auto")},
    {"httplib_version", "String", std::string("v0")},
    {"video_jitter_gain_param", "String", std::string()},
    {"reset_socket_on_error_nos", "String", std::string()},
    {"mas_valid_layers", "String", std::string("0,1,3")},
    {"mas_spatial_bitrate_profile", "String", std::string("100000, 200000, 550000, 1100000")},
    {"vqc_profile_level_config", "String", std::string("2,720,10|4,360,20|6,180,10|8,90,10")},
    {"perf_based_mas_layers_profile", "String",
     std::string("7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|"
                 "10:0,1,0,1,0,1,1,1,1,0")},
    {"enable_smooth_loss", "SwitchAsInt32", int64_t{0}},
    {"enable_collect_burst_loss_len", "SwitchFromInt64", true},
};

// Deriving from has_slots disconnects the listener from the signal when it is destroyed.
class ConfigChangeListener : public sigslot::has_slots<> {
 public:
  void OnConfigChanged() { ++calls; }
  int calls = 0;
};

// The signal belongs to each object, so a fresh object has no connections whatever other tests
// did.
TEST_F(VexoGlobalConfigTest, ConfigChangedSignalStartsUnconnectedAndReachesListeners) {
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  EXPECT_TRUE(config->SignalConfigChanged.is_empty());
  {
    ConfigChangeListener listener;
    config->SignalConfigChanged.connect(&listener, &ConfigChangeListener::OnConfigChanged);
    config->SignalConfigChanged();
    EXPECT_EQ(listener.calls, 1);
  }
  // A destroyed listener is disconnected.
  EXPECT_TRUE(config->SignalConfigChanged.is_empty());
  // Emitting after the only listener is gone must reach nothing, so no call lands on the destroyed
  // listener.
  config->SignalConfigChanged();
}

// With no hook installed every key answers "", the same as an unanswered key.
TEST_F(VexoGlobalConfigTest, WithoutAnswersNoFieldLeavesItsTableDefault) {
  SetConfigValueHook(nullptr);
  // Turned on first, so the check near the end shows that construction clears the echo rather than
  // just leaving it off.
  rtc::SetLogConsoleEcho(true);
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();

// Expands to one ExpectDefault per table key, checking each field against its own table default.
#define VEXO_CONFIG_KEY(kind, name, key, default_value) \
  ExpectDefault(config->name, default_value, key);
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) \
  VEXO_CONFIG_KEY(kind, name, key, default_value)
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY

  // A few defaults spelled out; DefaultsMatchAListWrittenApart checks more.
  EXPECT_EQ(config->ChannelLogConnectionInterval, 10000);
  EXPECT_EQ(config->OpusEncoderQzDredPreset, "auto");
  EXPECT_FLOAT_EQ(config->VideoNcbDepressedJitterScaleFactor, 0.1f);
  EXPECT_DOUBLE_EQ(config->NeteqV2ForgetFactor, 0.997);
  EXPECT_EQ(config->MaxWaitForFrameMs, 3000);
  EXPECT_EQ(config->VideoMaxDownLayer, -1);
  EXPECT_TRUE(config->EnableOpusCeltCNPatch);
  EXPECT_FALSE(config->DumpAudioNetEqPCM);
  EXPECT_TRUE(config->EnableCollectBurstLossLen);
  EXPECT_EQ(config->EnableSmoothLoss, 0);
  EXPECT_EQ(config->VqcProfileLevelConfig, "2,720,10|4,360,20|6,180,10|8,90,10");
  EXPECT_EQ(config->HttplibVersion, "v0");

  // Special and derived values with no answers at all.
  EXPECT_TRUE(config->EnableQzsctp);
  EXPECT_TRUE(config->RtcUdpSignalEnabled);
  EXPECT_TRUE(config->AudioBitrateRangeSet);  // 16000 differs from 64000
  EXPECT_TRUE(config->DscpEnabled);
  EXPECT_EQ(config->DscpDefault, 0);
  EXPECT_EQ(config->DscpControl, 56);
  EXPECT_EQ(config->DscpAudio, 48);
  EXPECT_EQ(config->DscpVideo, 40);
  EXPECT_EQ(config->DscpDataChannel, 56);
  EXPECT_FALSE(rtc::IsLogConsoleEchoOn());   // cleared when unset
  EXPECT_TRUE(rtc::AllPostsTimeStamped());   // enable_all_thread_dispatch_monitor is on
}

// The table's defaults and kinds are checked against a list typed separately, so an error in the
// table cannot also hide in the expectation.
TEST_F(VexoGlobalConfigTest, DefaultsMatchAListWrittenApart) {
  SetConfigValueHook(nullptr);
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  const std::map<std::string, TableEntry> entries = TableEntries(*config);

  std::set<std::string> kinds_written;
  for (const WrittenDefault& written : kWrittenDefaults) {
    // Every failure inside this iteration is labelled with the key.
    SCOPED_TRACE(written.key);
    kinds_written.insert(written.kind);
    auto entry = entries.find(written.key);
    // An ASSERT inside the loop ends the whole test, so a written key missing from the table stops
    // every later check.
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->second.kind, written.kind);
    FieldValue expected = written.value;
    // A float field holds the nearest float to the written decimal.
    if (std::string(written.kind) == "Float") {
      expected = double{static_cast<float>(std::get<double>(written.value))};
    }
    // Variants compare equal only when they hold the same alternative and equal values, so a
    // Switch field held as bool never equals an integer default.
    EXPECT_TRUE(entry->second.value == expected)
        << "holds " << Text(entry->second.value) << ", written " << Text(expected);
  }

  // The list covers every reading rule the table uses.
  std::set<std::string> kinds_in_table;
  // Both sets must match exactly: a kind used in the table but absent from the list fails, and so
  // does a listed kind the table no longer uses.
  for (const auto& entry : entries) kinds_in_table.insert(entry.second.kind);
  EXPECT_EQ(kinds_written, kinds_in_table);
}

// Members that no key sets, with their initial values, read as doubles.
struct UnkeyedField {
  const char* name;
  double initial;
  double (*read)(const VexoGlobalConfig&);
};
// Capture-free lambdas convert to the plain function pointer the struct holds.
const UnkeyedField kUnkeyedFields[] = {
    {"UnkeyedFlagOn1", 1, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOn1; }},
    {"UnkeyedFlagOn2", 1, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOn2; }},
    {"UnkeyedFlagOn3", 1, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOn3; }},
    {"UnkeyedFlagOn4", 1, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOn4; }},
    {"UnkeyedFlagOff1", 0, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOff1; }},
    {"UnkeyedFlagOff2", 0, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOff2; }},
    {"UnkeyedFlagOff3", 0, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedFlagOff3; }},
    {"PlayoutGainFactor", 1.0,
     [](const VexoGlobalConfig& c) -> double { return c.PlayoutGainFactor.load(); }},
    {"UnkeyedAtomicInt64", 70,
     [](const VexoGlobalConfig& c) -> double { return c.UnkeyedAtomicInt64.load(); }},
    {"UnkeyedInt64", 0,
     [](const VexoGlobalConfig& c) -> double { return static_cast<double>(c.UnkeyedInt64); }},
    {"UnkeyedDouble", 5.0, [](const VexoGlobalConfig& c) -> double { return c.UnkeyedDouble; }},
};

// The member types are pinned at compile time because the double comparison below would pass for
// other types holding the same value.
static_assert(std::is_same<decltype(VexoGlobalConfig::UnkeyedFlagOn1), bool>::value &&
                  std::is_same<decltype(VexoGlobalConfig::UnkeyedFlagOff3), bool>::value &&
                  sizeof(bool) == 1,
              "single-byte flags");
static_assert(std::is_same<decltype(VexoGlobalConfig::PlayoutGainFactor),
                           std::atomic<float>>::value,
              "the playout gain is an atomic float");
static_assert(std::is_same<decltype(VexoGlobalConfig::UnkeyedAtomicInt64),
                           std::atomic<int64_t>>::value &&
                  std::is_same<decltype(VexoGlobalConfig::UnkeyedInt64), int64_t>::value &&
                  std::is_same<decltype(VexoGlobalConfig::UnkeyedDouble), double>::value,
              "kinds of the members no key sets");

// Every key gets the same answer, so any mapping from a key to one of these members would show as
// a changed value.
TEST_F(VexoGlobalConfigTest, MembersNoKeySetsKeepTheirInitialValuesWhateverTheAnswers) {
  // No answers, every key answered "true", every key answered "7": none of
  // these members follows, whatever the key-lookup hook says. The dead-lock
  // switches stay unanswered so the process-wide monitor is left alone.
  const char* const kAnswersForEveryKey[] = {nullptr, "true", "7"};
  // nullptr stands for no answer at all, not for a text.
  for (const char* answer : kAnswersForEveryKey) {
    SetConfigValueHook([answer](const std::string& key) {
      if (answer == nullptr || key.find("dead_lock") != std::string::npos) return std::string();
      return std::string(answer);
    });
    // ReloadDynamicSwitches and RefreshNeteqVer2 are called too, so the run-time re-reads are also
    // shown to leave these members alone.
    std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
    config->ReloadDynamicSwitches();
    config->RefreshNeteqVer2();
    for (const UnkeyedField& field : kUnkeyedFields) {
      EXPECT_EQ(field.read(*config), field.initial)
          << field.name << " with every key answered " << (answer ? answer : "nothing");
    }
  }
}

// 386 table keys plus the four keys the constructor reads itself make 390.
TEST_F(VexoGlobalConfigTest, AsksEach390KeysExactlyOnceDenoiserFirstDscpLast) {
  std::unique_ptr<VexoGlobalConfig> config = Build();
  ASSERT_EQ(asked_.size(), 390u);

  std::vector<std::string> expected = TableKeys();
  EXPECT_EQ(expected.size(), 386u);
  expected.insert(expected.end(), std::begin(kSpecialKeys), std::end(kSpecialKeys));
  EXPECT_EQ(std::set<std::string>(asked_.begin(), asked_.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  // The set of asked keys has as many members as the list of asks, so no key is asked twice.
  EXPECT_EQ(std::set<std::string>(asked_.begin(), asked_.end()).size(), 390u);

  // The constructor calls LoadAiDenoiseConfig before the key table, so the four denoiser keys come
  // first.
  EXPECT_THAT(std::vector<std::string>(asked_.begin(), asked_.begin() + 4),
              ElementsAre("dump_audio_denoised", "noise_suppression_ex_disable",
                          "qzai_ans_aec_enable", "qzai_ans_aec_dump"));
  // LoadDscpConfig is the last step that asks the hook; the dead-lock monitor calls after it ask
  // nothing.
  EXPECT_EQ(asked_.back(), "dscp_config_str");
}

TEST_F(VexoGlobalConfigTest, SwitchAcceptsOnlyExactTrueAndFalse) {
  struct Case {
    const char* answer;
    bool expected;
  };
  // enable_sctp_debug is on by default, dump_audio_rtp off.
  const Case on_by_default[] = {{"false", false}, {"true", true}, {"FALSE", true},
                                {"0", true},      {"", true},     {" false", true}};
  // Only the exact text "false" turns this default-on switch off; case changes, digits, an empty
  // answer and a leading blank are refused and keep true.
  for (const Case& c : on_by_default) {
    EXPECT_EQ(Build({{"enable_sctp_debug", c.answer}})->EnableSctpDebug, c.expected)
        << '"' << c.answer << '"';
  }
  // Likewise only exact "true" turns the default-off switch on; "TRUE", "1" and "yes" are refused.
  const Case off_by_default[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"yes", false}};
  for (const Case& c : off_by_default) {
    EXPECT_EQ(Build({{"dump_audio_rtp", c.answer}})->DumpAudioRtp, c.expected)
        << '"' << c.answer << '"';
  }
  // Atomic switches follow the same rule.
  EXPECT_TRUE(Build({{"enable_mas", "true"}})->IsMasEnabled());
  // "True" is refused, so the switch keeps its default off.
  EXPECT_FALSE(Build({{"enable_mas", "True"}})->IsMasEnabled());
  // A denoiser switch, read in LoadAiDenoiseConfig, follows the same rule.
  EXPECT_TRUE(Build({{"noise_suppression_ex_disable", "true"}})->NoiseSuppressionExDisable.load());
}

// Each case builds a fresh object with one key answered and checks the field against the accepted
// value or the default.
TEST_F(VexoGlobalConfigTest, IntegerRules) {
  struct Case {
    const char* answer;
    int64_t expected;
  };
  // int64: channel_log_connection_interval, default 10000.
  const Case int64_cases[] = {
      {"-5", -5},
      {"0", 0},
      {"3000000000", 3000000000},
      {"-9223372036854775808", INT64_MIN},
      {"+5", 10000},
      {" 5", 10000},
      {"5 ", 10000},
      {"5ms", 10000},
      {"", 10000},
      {"1e3", 10000},
      {"0x10", 10000},
      {"9223372036854775808", 10000},
  };
  // "+5" and " 5" are refused by the first-character check although strtoll would take them; "5 ",
  // "5ms", "1e3" and "0x10" leave text unread; "9223372036854775808" overflows and sets ERANGE;
  // "-9223372036854775808" still fits.
  for (const Case& c : int64_cases) {
    EXPECT_EQ(Build({{"channel_log_connection_interval", c.answer}})->ChannelLogConnectionInterval,
              c.expected)
        << '"' << c.answer << '"';
  }
  // int32: audio_report_network_stats_interval_ms, default 2000.
  const Case int32_cases[] = {
      {"-5", -5},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", 2000},
      {"3000000000", 2000},
      {"+5", 2000},
      {"5ms", 2000},
  };
  // "2147483648" passes the 64-bit rule and is then refused by the 32-bit range check, so 2000
  // stays.
  for (const Case& c : int32_cases) {
    EXPECT_EQ(Build({{"audio_report_network_stats_interval_ms", c.answer}})
                  ->AudioReportNetworkStatsIntervalMs,
              c.expected)
        << '"' << c.answer << '"';
  }
  // int32 held as int64: max_wait_for_keyframe_ms, default 200.
  const Case held_cases[] = {{"-1", -1}, {"3000000000", 200}, {"2147483647", INT32_MAX}};
  // "-1" is kept sign-extended as -1 in 64 bits; "3000000000" fits the 64-bit field but the 32-bit
  // rule refuses it, so 200 stays.
  for (const Case& c : held_cases) {
    EXPECT_EQ(Build({{"max_wait_for_keyframe_ms", c.answer}})->MaxWaitForKeyframeMs, c.expected)
        << '"' << c.answer << '"';
  }
}

// ParseDouble has no first-character check and strtod skips blanks, so " 0.5" is accepted here
// while " 5" is refused for integers.
TEST_F(VexoGlobalConfigTest, FloatingPointAndTextRules) {
  struct DoubleCase {
    const char* answer;
    double expected;
  };
  // neteq_v2_quantile, default 0.9.
  const DoubleCase double_cases[] = {
      {"1e3", 1000.0}, {"-2.5", -2.5}, {" 0.5", 0.5}, {"", 0.9},
      {"0.5x", 0.9},   {"1e400", 0.9}, {"abc", 0.9},
  };
  // "1e400" overflows a double and sets ERANGE; "0.5x" leaves text unread; both keep 0.9.
  for (const DoubleCase& c : double_cases) {
    EXPECT_DOUBLE_EQ(Build({{"neteq_v2_quantile", c.answer}})->NeteqV2Quantile, c.expected)
        << '"' << c.answer << '"';
  }
  // video_ncb_peak_delay_red_ratio (float), default 0.2: read as double, then
  // narrowed; a value no float can hold is refused.
  const DoubleCase float_cases[] = {{"1e3", 1000.0}, {"0.25", 0.25}, {"1e39", 0.2f}, {"", 0.2f}};
  // 1e39 is above FLT_MAX, about 3.4e38, so ParseFloat refuses it and 0.2f stays; both sides are
  // narrowed to float before comparing.
  for (const DoubleCase& c : float_cases) {
    EXPECT_FLOAT_EQ(Build({{"video_ncb_peak_delay_red_ratio", c.answer}})->VideoNcbPeakDelayRedRatio,
                    static_cast<float>(c.expected))
        << '"' << c.answer << '"';
  }
  // A non-empty answer replaces the text; an empty one keeps "auto".
  EXPECT_EQ(Build({{"opus_encoder_qz_dred_preset", "off"}})->OpusEncoderQzDredPreset, "off");
  EXPECT_EQ(Build({{"opus_encoder_qz_dred_preset", ""}})->OpusEncoderQzDredPreset, "auto");
  // Text answers are stored as given; no blanks are trimmed.
  EXPECT_EQ(Build({{"mas_valid_layers", " 0, 1 "}})->MasValidLayers, " 0, 1 ");
}

// Each rule reads a switch in a different text form, so each refuses the other form.
TEST_F(VexoGlobalConfigTest, SwitchesHeldAsIntegers) {
  // enable_collect_burst_loss_len: an integer, on unless 0; default on.
  EXPECT_FALSE(Build({{"enable_collect_burst_loss_len", "0"}})->EnableCollectBurstLossLen);
  // Any integer other than 0 turns the switch on, negatives included.
  EXPECT_TRUE(Build({{"enable_collect_burst_loss_len", "-3"}})->EnableCollectBurstLossLen);
  // "false" is not an integer, so the default on stays.
  EXPECT_TRUE(Build({{"enable_collect_burst_loss_len", "false"}})->EnableCollectBurstLossLen);
  // enable_smooth_loss: a switch kept as 1 or 0; default 0.
  EXPECT_EQ(Build({{"enable_smooth_loss", "true"}})->EnableSmoothLoss, 1);
  // "1" is not "true" or "false", so SwitchAsInt32 keeps 0.
  EXPECT_EQ(Build({{"enable_smooth_loss", "1"}})->EnableSmoothLoss, 0);
  EXPECT_EQ(Build({{"enable_smooth_loss", "false"}})->EnableSmoothLoss, 0);
}

// The answer is asked but ignored; the log prints the flag as an int, hence "1".
TEST_F(VexoGlobalConfigTest, QzsctpIsForcedOnAndLogged) {
  std::unique_ptr<VexoGlobalConfig> config = Build({{"enable_qzsctp", "false"}});
  EXPECT_TRUE(config->EnableQzsctp);
  EXPECT_TRUE(Logged("QZSCTP Force Support: 1"));
}

// udp_signal starts at 1 and only an accepted integer replaces it.
TEST_F(VexoGlobalConfigTest, UdpSignalIsOnOnlyForOne) {
  struct Case {
    const char* answer;
    bool expected;
  };
  // "" and "abc" are refused and "1.0" leaves ".0" unread, so all three keep 1 and stay on; "2"
  // and "0" turn it off.
  const Case cases[] = {{"1", true},  {"2", false},   {"0", false},
                        {"", true},   {"abc", true},  {"1.0", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Build({{"rtc_udp_signal", c.answer}})->RtcUdpSignalEnabled, c.expected)
        << '"' << c.answer << '"';
  }
}

// The echo is set on every construction, only for exact "true".
TEST_F(VexoGlobalConfigTest, ConsoleEchoFollowsLogGetStats) {
  Build({{"enable_log_getStats", "true"}});
  EXPECT_TRUE(rtc::IsLogConsoleEchoOn());
  Build({{"enable_log_getStats", "TRUE"}});
  EXPECT_FALSE(rtc::IsLogConsoleEchoOn());
  // Forced on first, so the unanswered Build below shows the echo is cleared rather than left as
  // it was.
  rtc::SetLogConsoleEcho(true);
  Build();
  EXPECT_FALSE(rtc::IsLogConsoleEchoOn());
}

// The built object is dropped at once; the process-wide switch it set stays in effect.
TEST_F(VexoGlobalConfigTest, AllPostsTimeStampedFollowsDispatchMonitorSwitch) {
  Build({{"enable_all_thread_dispatch_monitor", "false"}});
  EXPECT_FALSE(rtc::AllPostsTimeStamped());
  Build({{"enable_all_thread_dispatch_monitor", "true"}});
  EXPECT_TRUE(rtc::AllPostsTimeStamped());
}

// The derived flag compares the two table fields after both are read.
TEST_F(VexoGlobalConfigTest, AudioBitrateRangeSetWhenMinAndMaxDiffer) {
  // Equal answers for both bounds clear the flag.
  EXPECT_FALSE(Build({{"audio_encode_min_bitrate", "32000"}, {"audio_encode_max_bitrate", "32000"}})
                   ->AudioBitrateRangeSet);
  // Only the maximum is answered, so it is compared with the minimum's default.
  EXPECT_TRUE(Build({{"audio_encode_max_bitrate", "16001"}})->AudioBitrateRangeSet);
}

// Both pacing keys get the same answer; an accepted one is kept as given, a refused one is emptied
// and logged.
TEST_F(VexoGlobalConfigTest, PacingConfigCheck) {
  struct Case {
    const char* answer;
    bool accepted;
  };
  // "0.5 ,300" fails because strtof stops at the blank, not at a comma; "0.5," fails because
  // strtol finds no digits; ",300" fails because strtof consumes nothing.
  const Case cases[] = {
      {"0.5,300", true},   {"1e-1,300", true}, {"0.5, 300", true},  // %ld skips blanks
      {"0.5,300kbps", true},                                     // the rest is not read
      {"0.5", false},      {"abc", false},     {"0.5,", false},  {"0.5 ,300", false},
      {",300", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<VexoGlobalConfig> config =
        Build({{"video_pacing_config", c.answer}, {"screen_pacing_config", c.answer}});
    const std::string expected = c.accepted ? c.answer : "";
    EXPECT_EQ(config->VideoPacingConfig, expected) << c.answer;
    EXPECT_EQ(config->ScreenPacingConfig, expected) << c.answer;
    EXPECT_EQ(Logged(std::string("Pacing Config Check Failed: ") + c.answer), !c.accepted)
        << c.answer;
  }
  // An unset configuration is not checked.
  Build();
  // An empty configuration returns before the check, so nothing is logged.
  EXPECT_FALSE(Logged("Pacing Config Check Failed"));
}

// An empty answer returns before splitting and keeps the defaults; only exact "true" as the first
// item enables marking.
TEST_F(VexoGlobalConfigTest, DscpConfigParsing) {
  struct Case {
    const char* answer;
    bool enabled;
    int64_t values[5];  // default, control, audio, video, data channel
  };
  // "true,abc" sets the default code point to 0 through AtoiLike, equal to its built-in 0;
  // "true,,34" skips the empty item and sets control to 34; "true, 12,7x,-3" gives 12, 7 and -3
  // because leading blanks are skipped and parsing stops at the first non-digit; items after the
  // fifth value are ignored; a trailing comma adds no item.
  const Case cases[] = {
      {"", true, {0, 56, 48, 40, 56}},
      {"true,46", true, {46, 56, 48, 40, 56}},
      {"false", false, {0, 56, 48, 40, 56}},
      {"false,1,2,3,4,5", false, {0, 56, 48, 40, 56}},
      {"TRUE,46", false, {0, 56, 48, 40, 56}},
      {"true,,34", true, {0, 34, 48, 40, 56}},
      {"true,abc", true, {0, 56, 48, 40, 56}},
      {"true,10,20,30,40,50,60", true, {10, 20, 30, 40, 50}},
      {"true,1,2,", true, {1, 2, 48, 40, 56}},
      {"true, 12,7x,-3", true, {12, 7, -3, 40, 56}},
      {"true", true, {0, 56, 48, 40, 56}},
      {",46", false, {0, 56, 48, 40, 56}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<VexoGlobalConfig> config = Build({{"dscp_config_str", c.answer}});
    EXPECT_EQ(config->DscpEnabled, c.enabled) << c.answer;
    EXPECT_THAT((std::vector<int64_t>{config->DscpDefault, config->DscpControl, config->DscpAudio,
                                      config->DscpVideo, config->DscpDataChannel}),
                ElementsAreArray(c.values))
        << c.answer;
  }
}

// The line prints the code points even when marking is disabled.
TEST_F(VexoGlobalConfigTest, DscpLogLine) {
  Build({{"dscp_config_str", "true,46"}});
  EXPECT_TRUE(Logged("DSCP enabled, values:(default,control,audio,video,datachannel): "
                     "(46,56,48,40,56)"));
  Build({{"dscp_config_str", "false"}});
  EXPECT_TRUE(Logged("DSCP disabled, values:(default,control,audio,video,datachannel): "
                     "(0,56,48,40,56)"));
}

TEST_F(VexoGlobalConfigTest, ReloadDynamicSwitchesAsksThirteenSwitchesInOrder) {
  std::unique_ptr<VexoGlobalConfig> config = Build();
  const std::vector<std::string> kOrder = {
      "loss_based_bwe_enable",         "enable_limited_avsync",
      "enable_mas",                    "rtc_netEq_v1_enable",
      "enable_smart_perception_render", "get_stat_interval_test_ab",
      "enable_worker_clear_pacer_que", "enable_video_ncb_jitbuf",
      "enable_screen_ncb_jitbuf",      "enable_worker_mute_video",
      "enable_worker_mute_screen",     "enable_vcm_smooth_render_time",
      "enable_video_rqfec",
  };
  const std::atomic<bool>* fields[] = {
      &config->LossBasedBweEnable,        &config->EnableLimitedAvsync,
      &config->EnableMas,                 &config->RtcNetEqV1Enable,
      &config->EnableSmartPerceptionRender, &config->GetStatIntervalTestAb,
      &config->EnableWorkerClearPacerQue, &config->EnableVideoNcbJitbuf,
      &config->EnableScreenNcbJitbuf,     &config->EnableWorkerMuteVideo,
      &config->EnableWorkerMuteScreen,    &config->EnableVcmSmoothRenderTime,
      &config->EnableVideoRqfec,
  };
  // With no answers all thirteen switches keep their default off.
  for (const std::atomic<bool>* field : fields) EXPECT_FALSE(field->load());

  // The configuration changed after construction: only these switches follow.
  for (const std::string& key : kOrder) answers_[key] = "true";
  // A key outside the thirteen is answered too, to show the reload does not ask it.
  answers_["dump_audio_rtp"] = "true";
  asked_.clear();
  config->ReloadDynamicSwitches();
  // Exactly these keys in this order, so no other key is asked during the reload.
  EXPECT_EQ(asked_, kOrder);
  for (const std::atomic<bool>* field : fields) EXPECT_TRUE(field->load());
  EXPECT_TRUE(config->IsMasEnabled());
  EXPECT_FALSE(config->DumpAudioRtp);

  // Unreadable answers leave them as they are; "false" clears.
  for (const std::string& key : kOrder) answers_[key] = "1";
  answers_["enable_mas"] = "false";
  config->ReloadDynamicSwitches();
  EXPECT_FALSE(config->IsMasEnabled());
  EXPECT_TRUE(config->EnableVideoRqfec.load());
}

// Each call asks only this one key and returns the value held afterwards.
TEST_F(VexoGlobalConfigTest, RefreshNeteqVer2) {
  std::unique_ptr<VexoGlobalConfig> config = Build();
  asked_.clear();
  EXPECT_TRUE(config->RefreshNeteqVer2());  // "" keeps the built-in on
  EXPECT_THAT(asked_, ElementsAre("enable_neteq_ver2"));
  answers_["enable_neteq_ver2"] = "false";
  EXPECT_FALSE(config->RefreshNeteqVer2());
  EXPECT_FALSE(config->EnableNeteqVer2.load());
  // A refused answer keeps the current value, now false, not the built-in true.
  answers_["enable_neteq_ver2"] = "";
  EXPECT_FALSE(config->RefreshNeteqVer2());
  answers_["enable_neteq_ver2"] = "true";
  EXPECT_TRUE(config->RefreshNeteqVer2());
}

// Each parser is called directly with a refused text and must leave its output untouched.
TEST(VexoConfigRulesTest, RulesLeaveTheValueAloneOnRefusal) {
  int64_t i64 = 7;
  EXPECT_FALSE(vexo_config::ParseInt64("+1", &i64));
  EXPECT_EQ(i64, 7);
  int32_t i32 = 7;
  EXPECT_FALSE(vexo_config::ParseInt32("3000000000", &i32));
  EXPECT_EQ(i32, 7);
  double d = 7;
  EXPECT_FALSE(vexo_config::ParseDouble("", &d));
  // strtod accepts "inf" without setting ERANGE, and an infinite value passes ParseDouble.
  EXPECT_TRUE(vexo_config::ParseDouble("inf", &d));
  EXPECT_TRUE(std::isinf(d));
  float f = 7;
  // The magnitude is compared with FLT_MAX, so large negative values are refused as well.
  EXPECT_FALSE(vexo_config::ParseFloat("-1e39", &f));
  EXPECT_EQ(f, 7.0f);
  bool b = true;
  // The switch rule is case-sensitive, so "False" is refused and b keeps true.
  EXPECT_FALSE(vexo_config::ParseSwitch("False", &b));
  EXPECT_TRUE(b);
}

}  // namespace
