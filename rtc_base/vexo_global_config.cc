#include "rtc_base/vexo_global_config.h"

#include <errno.h>
#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/dead_lock_monitor.h"
#include "rtc_base/thread_dispatch_flags.h"

namespace vexo_config {

bool ParseSwitch(const std::string& text, bool* value) {
  if (text == "true") {
    *value = true;
    return true;
  }
  if (text == "false") {
    *value = false;
    return true;
  }
  return false;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  // strtoll would accept leading blanks and a plus sign; the configuration
  // does not.
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *value = parsed;
  return true;
}

bool ParseInt32(const std::string& text, int32_t* value) {
  int64_t parsed = 0;
  if (!ParseInt64(text, &parsed) || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *value = parsed;
  return true;
}

bool ParseFloat(const std::string& text, float* value) {
  double parsed = 0;
  if (!ParseDouble(text, &parsed)) return false;
  // Narrowing a finite double beyond the float range is undefined; such an
  // answer is refused like any other out-of-range number.
  if (std::isfinite(parsed) && std::fabs(parsed) > FLT_MAX) return false;
  *value = static_cast<float>(parsed);
  return true;
}

}  // namespace vexo_config

namespace vexo_config_internal {

void Switch::Read(const char* key, Field* field) {
  vexo_config::ParseSwitch(GetConfigValue(key), field);
}

void AtomicSwitch::Read(const char* key, Field* field) {
  bool value = false;
  if (vexo_config::ParseSwitch(GetConfigValue(key), &value)) field->store(value);
}

void Int64::Read(const char* key, Field* field) {
  vexo_config::ParseInt64(GetConfigValue(key), field);
}

void Int32::Read(const char* key, Field* field) {
  vexo_config::ParseInt32(GetConfigValue(key), field);
}

void Int32AsInt64::Read(const char* key, Field* field) {
  int32_t value = 0;
  if (vexo_config::ParseInt32(GetConfigValue(key), &value)) *field = value;
}

void Double::Read(const char* key, Field* field) {
  vexo_config::ParseDouble(GetConfigValue(key), field);
}

void Float::Read(const char* key, Field* field) {
  vexo_config::ParseFloat(GetConfigValue(key), field);
}

void String::Read(const char* key, Field* field) {
  std::string answer = GetConfigValue(key);
  if (!answer.empty()) *field = std::move(answer);
}

void SwitchAsInt32::Read(const char* key, Field* field) {
  bool value = false;
  if (vexo_config::ParseSwitch(GetConfigValue(key), &value)) *field = value ? 1 : 0;
}

void SwitchFromInt64::Read(const char* key, Field* field) {
  int64_t value = 0;
  if (vexo_config::ParseInt64(GetConfigValue(key), &value)) *field = value != 0;
}

}  // namespace vexo_config_internal

namespace {

// Guards construction of the instance. Recursive so that a key-lookup hook
// that wrongly asks for the instance reaches the re-entrance check below
// instead of dead-locking silently.
std::recursive_mutex g_instance_mutex;
// Set while the instance is being built; only touched under the mutex.
bool g_constructing = false;

// Leading blanks skipped, an optional sign, digits up to the first non-digit;
// no digits give 0. Out-of-range values saturate rather than overflow.
int64_t AtoiLike(const std::string& text) {
  const long parsed = strtol(text.c_str(), nullptr, 10);
  if (parsed > INT_MAX) return INT_MAX;
  if (parsed < INT_MIN) return INT_MIN;
  return parsed;
}

// Splits at every comma; an empty item between two commas counts, a trailing
// comma adds none.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      items.push_back(text.substr(start));
      break;
    }
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// The switches re-read at every join, in the order they are asked.
constexpr std::atomic<bool> VexoGlobalConfig::*kRuntimeSwitchFields[] = {
    &VexoGlobalConfig::LossBasedBweEnable,
    &VexoGlobalConfig::EnableLimitedAvsync,
    &VexoGlobalConfig::EnableMas,
    &VexoGlobalConfig::RtcNetEqV1Enable,
    &VexoGlobalConfig::EnableSmartPerceptionRender,
    &VexoGlobalConfig::GetStatIntervalTestAb,
    &VexoGlobalConfig::EnableWorkerClearPacerQue,
    &VexoGlobalConfig::EnableVideoNcbJitbuf,
    &VexoGlobalConfig::EnableScreenNcbJitbuf,
    &VexoGlobalConfig::EnableWorkerMuteVideo,
    &VexoGlobalConfig::EnableWorkerMuteScreen,
    &VexoGlobalConfig::EnableVcmSmoothRenderTime,
    &VexoGlobalConfig::EnableVideoRqfec,
};
constexpr const char* kRuntimeSwitchKeys[] = {
    "loss_based_bwe_enable",
    "enable_limited_avsync",
    "enable_mas",
    "rtc_netEq_v1_enable",
    "enable_smart_perception_render",
    "get_stat_interval_test_ab",
    "enable_worker_clear_pacer_que",
    "enable_video_ncb_jitbuf",
    "enable_screen_ncb_jitbuf",
    "enable_worker_mute_video",
    "enable_worker_mute_screen",
    "enable_vcm_smooth_render_time",
    "enable_video_rqfec",
};
static_assert(sizeof(kRuntimeSwitchFields) / sizeof(kRuntimeSwitchFields[0]) ==
                  sizeof(kRuntimeSwitchKeys) / sizeof(kRuntimeSwitchKeys[0]),
              "one key per run-time switch");

}  // namespace

std::atomic<VexoGlobalConfig*> VexoGlobalConfig::instance_{nullptr};

VexoGlobalConfig* VexoGlobalConfig::CreateInstance() {
  std::lock_guard<std::recursive_mutex> lock(g_instance_mutex);
  VexoGlobalConfig* instance = instance_.load(std::memory_order_relaxed);
  if (instance != nullptr) return instance;
  // Only the constructing thread can get here while g_constructing is set:
  // its key-lookup hook asked for the instance, which would build a second one.
  RTC_CHECK(!g_constructing) << "VexoGlobalConfig::GetInstance called while the "
                                "configuration is being built (from the key-lookup hook)";
  g_constructing = true;
  instance = new VexoGlobalConfig();
  g_constructing = false;
  instance_.store(instance, std::memory_order_release);
  return instance;
}

std::unique_ptr<VexoGlobalConfig> VexoGlobalConfig::CreateForTesting() {
  return std::unique_ptr<VexoGlobalConfig>(new VexoGlobalConfig());
}

VexoGlobalConfig::VexoGlobalConfig() {
  LoadAiDenoiseConfig();

#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value)
#define VEXO_CONFIG_KEY(kind, name, key, default_value) \
  vexo_config_internal::kind::Read(key, &name);
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_KEY
#undef VEXO_CONFIG_AI_KEY

  // Message queues made from now on copy this when they are constructed.
  rtc::SetAllPostsTimeStamped(EnableAllThreadDispatchMonitor);

  // The answer is read but the vendor's SCTP stays forced on.
  GetConfigValue("enable_qzsctp");
  EnableQzsctp = true;
  RTC_LOG(LS_INFO) << "QZSCTP Force Support: " << static_cast<int>(EnableQzsctp);

  int64_t udp_signal = 1;
  vexo_config::ParseInt64(GetConfigValue("rtc_udp_signal"), &udp_signal);

  // Anything but "true", no answer included, turns the echo off.
  rtc::SetLogConsoleEcho(GetConfigValue("enable_log_getStats") == "true");

  RtcUdpSignalEnabled = udp_signal == 1;
  AudioBitrateRangeSet = AudioEncodeMinBitrate != AudioEncodeMaxBitrate;

  CheckPacingConfig(&VideoPacingConfig);
  CheckPacingConfig(&ScreenPacingConfig);

  LoadDscpConfig();
  RTC_LOG(LS_INFO) << "DSCP " << (DscpEnabled ? "enabled" : "disabled")
                   << ", values:(default,control,audio,video,datachannel): (" << DscpDefault
                   << "," << DscpControl << "," << DscpAudio << "," << DscpVideo << ","
                   << DscpDataChannel << ")";

  // The dead-lock monitor and its thread exist from here on, switched as
  // configured.
  rtc::DeadLockMonitor* dead_lock_monitor = rtc::DeadLockMonitor::GetInstance();
  dead_lock_monitor->SetCrashOnDeadLock(EnableCrashOnDeadLock);
  dead_lock_monitor->SetEnabled(EnableDeadLockMonitor);
}

void VexoGlobalConfig::LoadAiDenoiseConfig() {
#define VEXO_CONFIG_KEY(kind, name, key, default_value)
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) \
  vexo_config_internal::kind::Read(key, &name);
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY
}

void VexoGlobalConfig::CheckPacingConfig(std::string* config) {
  if (config->empty()) return;
  // The same acceptance as scanning "%f,%ld" for two items: a number, a comma
  // right after it, an integer (leading blanks allowed); the rest is not read.
  const char* text = config->c_str();
  char* end = nullptr;
  strtof(text, &end);
  bool valid = end != text && *end == ',';
  if (valid) {
    const char* integer = end + 1;
    strtol(integer, &end, 10);
    valid = end != integer;
  }
  if (!valid) {
    RTC_LOG(LS_INFO) << "Pacing Config Check Failed: " << *config;
    config->clear();
  }
}

void VexoGlobalConfig::LoadDscpConfig() {
  const std::string answer = GetConfigValue("dscp_config_str");
  if (answer.empty()) return;
  const std::vector<std::string> items = SplitAtCommas(answer);
  if (items.empty()) return;
  DscpEnabled = items[0] == "true";
  if (!DscpEnabled) return;
  int64_t* const code_points[] = {&DscpDefault, &DscpControl, &DscpAudio, &DscpVideo,
                                  &DscpDataChannel};
  for (size_t i = 0; i < 5 && i + 1 < items.size(); ++i) {
    if (!items[i + 1].empty()) *code_points[i] = AtoiLike(items[i + 1]);
  }
}

void VexoGlobalConfig::ReloadDynamicSwitches() {
  for (size_t i = 0; i < sizeof(kRuntimeSwitchKeys) / sizeof(kRuntimeSwitchKeys[0]); ++i) {
    vexo_config_internal::AtomicSwitch::Read(kRuntimeSwitchKeys[i],
                                             &(this->*kRuntimeSwitchFields[i]));
  }
}

bool VexoGlobalConfig::RefreshNeteqVer2() {
  vexo_config_internal::AtomicSwitch::Read("enable_neteq_ver2", &EnableNeteqVer2);
  return EnableNeteqVer2.load();
}

int32_t GetOpusDtxInterval() {
  return static_cast<int32_t>(VexoGlobalConfig::GetInstance()->OpusDtxInterval);
}
