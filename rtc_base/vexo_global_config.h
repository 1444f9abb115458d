// The media stack's process-wide settings: one typed field per configuration
// key, read once through the key-lookup hook (rtc_base/process_hooks.h) when
// the object is first used.
//
// Every field starts at its built-in default and keeps it when the hook's
// answer is empty or does not fit the field's type. Thirteen run-time switches
// are asked again at every room join (ReloadDynamicSwitches) and
// `enable_neteq_ver2` can be refreshed on demand (RefreshNeteqVer2); nothing
// else changes after construction, so readers access fields directly, without
// locking, and load the atomic switches atomically.
//
//   const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
//   if (config->DscpEnabled) SetDscp(config->DscpAudio);
//   if (config->EnableMas.load()) StartAdaptiveSubscription();
//
// Install the key-lookup hook before the first GetInstance(): keys asked
// earlier answer "" and keep their defaults for the life of the process. The
// hook must not call GetInstance() itself.
//
// The fields, their keys, reading rules and defaults are listed once, in
// rtc_base/internal/vexo_global_config_keys.inc.
#ifndef RTC_BASE_VEXO_GLOBAL_CONFIG_H_
#define RTC_BASE_VEXO_GLOBAL_CONFIG_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "rtc_base/sigslot.h"

// The rules by which a configuration answer is accepted for a type. Each
// returns false, leaving `value` alone, when the rule refuses the text.
namespace vexo_config {

// Exactly "true" or "false".
bool ParseSwitch(const std::string& text, bool* value);
// Base-10, first character "-" or a digit, the whole text consumed, in range.
bool ParseInt64(const std::string& text, int64_t* value);
// As ParseInt64, and the value fits in 32 signed bits.
bool ParseInt32(const std::string& text, int32_t* value);
// Decimal conversion as strtod does it (leading blanks, exponents, "inf"),
// the whole text consumed, in range.
bool ParseDouble(const std::string& text, double* value);
// As ParseDouble, and the value fits in a float.
bool ParseFloat(const std::string& text, float* value);

}  // namespace vexo_config

// Reading rules named by the key table; each asks the hook for one key and
// updates the field only when the rule accepts the answer.
namespace vexo_config_internal {

struct Switch {
  using Field = bool;
  static void Read(const char* key, Field* field);
};
// A switch that other threads read while it is re-read.
struct AtomicSwitch {
  using Field = std::atomic<bool>;
  static void Read(const char* key, Field* field);
};
struct Int64 {
  using Field = int64_t;
  static void Read(const char* key, Field* field);
};
struct Int32 {
  using Field = int32_t;
  static void Read(const char* key, Field* field);
};
// Read with the 32-bit rule, kept sign-extended in 64 bits.
struct Int32AsInt64 {
  using Field = int64_t;
  static void Read(const char* key, Field* field);
};
struct Double {
  using Field = double;
  static void Read(const char* key, Field* field);
};
struct Float {
  using Field = float;
  static void Read(const char* key, Field* field);
};
// A non-empty answer replaces the text.
struct String {
  using Field = std::string;
  static void Read(const char* key, Field* field);
};
// A switch answered "true"/"false", kept as 1 or 0.
struct SwitchAsInt32 {
  using Field = int32_t;
  static void Read(const char* key, Field* field);
};
// An integer answer; on for any value but 0.
struct SwitchFromInt64 {
  using Field = bool;
  static void Read(const char* key, Field* field);
};

}  // namespace vexo_config_internal

class VexoGlobalConfig {
 public:
  // The one instance, built on the first call (on the caller's thread, by
  // asking the hook for all 390 keys) and never destroyed. Later calls cost one
  // acquire load; call sites on hot paths may call it per packet.
  static VexoGlobalConfig* GetInstance() {
    VexoGlobalConfig* instance = instance_.load(std::memory_order_acquire);
    return instance != nullptr ? instance : CreateInstance();
  }

  // A separate object built exactly as the instance is, for tests. It still
  // sets the process-wide values the construction sets (console echo, the
  // all-posts time-stamp switch).
  static std::unique_ptr<VexoGlobalConfig> CreateForTesting();

  VexoGlobalConfig(const VexoGlobalConfig&) = delete;
  VexoGlobalConfig& operator=(const VexoGlobalConfig&) = delete;

  // Asks the thirteen run-time switches again, in a fixed order, and stores
  // each accepted answer atomically. Called when a room is joined.
  void ReloadDynamicSwitches();

  // Asks `enable_neteq_ver2` again and returns its value afterwards.
  bool RefreshNeteqVer2();

  bool IsMasEnabled() const { return EnableMas.load(); }

  // Raised when the SDK configuration changes under the media stack; the
  // audio processing module listens. Single-threaded: connect, disconnect and
  // emit happen without internal locking.
  sigslot::signal<> SignalConfigChanged;

  // One field per key, named after the key in CamelCase.
#define VEXO_CONFIG_KEY(kind, name, key, default_value) \
  vexo_config_internal::kind::Field name{default_value};
#define VEXO_CONFIG_AI_KEY(kind, name, key, default_value) \
  VEXO_CONFIG_KEY(kind, name, key, default_value)
#include "rtc_base/internal/vexo_global_config_keys.inc"
#undef VEXO_CONFIG_AI_KEY
#undef VEXO_CONFIG_KEY

  // "enable_qzsctp": the vendor's SCTP is always used, whatever the answer.
  bool EnableQzsctp = true;

  // Derived at the end of construction.
  // "rtc_udp_signal" is 1, unset or unreadable.
  bool RtcUdpSignalEnabled = true;
  // The audio encoder's minimum and maximum bitrates differ.
  bool AudioBitrateRangeSet = false;

  // DSCP marking from "dscp_config_str" ("true,<default>,<control>,<audio>,
  // <video>,<datachannel>"); on with these code points unless configured.
  bool DscpEnabled = true;
  int64_t DscpDefault = 0;
  int64_t DscpControl = 56;
  int64_t DscpAudio = 48;
  int64_t DscpVideo = 40;
  int64_t DscpDataChannel = 56;

  // Values that no configuration key sets: they keep these initial values for
  // the life of the process. The subsystems that read them give them their
  // meaning and their names when they are built.
  bool UnkeyedFlagOn1 = true;
  bool UnkeyedFlagOn2 = true;
  bool UnkeyedFlagOn3 = true;
  bool UnkeyedFlagOn4 = true;
  bool UnkeyedFlagOff1 = false;
  bool UnkeyedFlagOff2 = false;
  bool UnkeyedFlagOff3 = false;
  // Scales every played-out frame; read atomically by the playout path.
  std::atomic<float> PlayoutGainFactor{1.0f};
  std::atomic<int64_t> UnkeyedAtomicInt64{70};
  int64_t UnkeyedInt64 = 0;
  double UnkeyedDouble = 5.0;

 private:
  VexoGlobalConfig();

  static VexoGlobalConfig* CreateInstance();

  // The denoiser's four switches, asked before every other key.
  void LoadAiDenoiseConfig();
  // Empties a pacing configuration that is not "<number>,<integer>...".
  static void CheckPacingConfig(std::string* config);
  void LoadDscpConfig();

  static std::atomic<VexoGlobalConfig*> instance_;
};

// `opus_dtx_interval` as a 32-bit value (its low half).
int32_t GetOpusDtxInterval();

#endif  // RTC_BASE_VEXO_GLOBAL_CONFIG_H_
