/*
 * Holds the process-wide set of field trials parsed from a "Name/Group/" string and answers
 * lookups by name. It also keeps two separate atomic switches for audio FEC and RTX.
 * ReplaceFieldTrials rebuilds the set under a recursive lock that every lookup also takes, so a
 * reader sees either the whole old set or the whole new one. A global config flag can force two
 * audio trials after each parse, and the switches are independent of the set.
 */
#include "system_wrappers/include/field_trial.h"

#include <atomic>
#include <map>
#include <mutex>

#include "rtc_base/logging.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr char kEnabled[] = "Enabled";
constexpr char kDisabled[] = "Disabled";

class FieldTrialStore {
 public:
  // Made on first use under a process-wide mutex; never destroyed, so
  // lookups from threads still running at exit stay valid.
  static FieldTrialStore* Get() {
    // Double-checked creation: the acquire load pairs with the release store, so a thread that
    // sees the pointer also sees the finished store. The mutex keeps two first callers from both
    // creating one.
    static std::atomic<FieldTrialStore*> instance{nullptr};
    FieldTrialStore* store = instance.load(std::memory_order_acquire);
    if (store != nullptr) return store;
    static std::mutex creation_mutex;
    std::lock_guard<std::mutex> guard(creation_mutex);
    store = instance.load(std::memory_order_relaxed);
    if (store == nullptr) {
      store = new FieldTrialStore();
      instance.store(store, std::memory_order_release);
    }
    return store;
  }

  void Replace(const char* text) {
    // Null leaves the current set untouched, while an empty string clears it.
    if (text == nullptr) {
      RTC_LOG(LS_INFO) << "[Debug SDP]Setting field trial string:Null";
      return;
    }
    RTC_LOG(LS_INFO) << "[Debug SDP]Setting field trial string:" << text;
    rtc::RecursiveLockScope scope(&lock_);
    // Clearing and parsing happen under the same lock as Find, which keeps readers from seeing a
    // half-built set.
    last_text_ = text;
    trials_.clear();
    ParseInto(last_text_);
    // Applied after parsing, so these values win over whatever the string said.
    if (VexoGlobalConfig::GetInstance()->AudioSendTransportSeq) {
      trials_["VRTC-Audio-SendSideBwe"] = true;
      trials_["VRTC-Audio-ABWENoTWCC"] = false;
    }
    for (const auto& trial : trials_) {
      RTC_LOG(LS_INFO) << "[Debug SDP] trials key:" << trial.first << " -> "
                       << (trial.second ? kEnabled : kDisabled);
    }
  }

  std::string Find(const std::string& name) {
    rtc::RecursiveLockScope scope(&lock_);
    auto it = trials_.find(name);
    if (it == trials_.end()) return std::string();
    // Answers the word "Enabled" or "Disabled", or an empty string for a name not stored.
    return it->second ? kEnabled : kDisabled;
  }

 private:
  FieldTrialStore() = default;

  void ParseInto(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t name_end = text.find('/', pos);
      // Stops at the first pair that lacks a following slash or has an empty name or group; pairs
      // parsed before it stay. For example, "A/Enabled/B" keeps A and drops B.
      if (name_end == std::string::npos || name_end == pos) return;
      size_t group_end = text.find('/', name_end + 1);
      if (group_end == std::string::npos || group_end == name_end + 1) return;
      std::string name = text.substr(pos, name_end - pos);
      std::string group = text.substr(name_end + 1, group_end - name_end - 1);
      // Only the exact group "Enabled" stores true; any other group, such as "enabled", stores
      // false. A repeated name keeps its last value.
      trials_[name] = group == kEnabled;
      pos = group_end + 1;
    }
  }

  rtc::RecursiveLock lock_;
  std::string last_text_;
  std::map<std::string, bool> trials_;
};

std::atomic<bool> g_audio_fec{false};
// RTX starts on and FEC off until they are set.
std::atomic<bool> g_audio_rtx{true};

const char* EnableText(bool enabled) { return enabled ? "Enable" : "Disable"; }

}  // namespace

void ReplaceFieldTrials(const char* trials_string) { FieldTrialStore::Get()->Replace(trials_string); }

std::string FindFieldTrial(const std::string& name) { return FieldTrialStore::Get()->Find(name); }

bool IsFieldTrialEnabled(const std::string& name) {
  // Find only answers the two words or an empty string, so this prefix test acts as an exact
  // match.
  return FindFieldTrial(name).rfind(kEnabled, 0) == 0;
}

bool IsFieldTrialDisabled(const std::string& name) {
  return FindFieldTrial(name).rfind(kDisabled, 0) == 0;
}

void SetAudioFecFieldTrial(bool enabled) {
  g_audio_fec.store(enabled);
  RTC_LOG(LS_INFO) << "[AudioFEC]Setting Audio Fec field trial :" << EnableText(enabled);
}

void SetAudioRtxFieldTrial(bool enabled) {
  g_audio_rtx.store(enabled);
  RTC_LOG(LS_INFO) << "[AudioRTX]Setting Audio Rtx field trial :" << EnableText(enabled);
}

bool IsAudioFecFieldTrialEnabled() { return g_audio_fec.load(); }
bool IsAudioRtxFieldTrialEnabled() { return g_audio_rtx.load(); }

}  // namespace vrtc
