// The two process-wide hooks through which the media stack reaches the SDK
// clients above it without depending on them.
//
// The engine installs the event hook and the configuration manager installs
// the key-lookup hook, both during SDK initialisation and before any other
// thread can call them; they are never replaced while calls may be in flight.
// Until installed, events are dropped and every key answers "".
//
//   SetConfigValueHook([](const std::string& key) { return store.Get(key); });
//   std::string v = GetConfigValue("enable_log_getStats");   // "true"
//
//   std::vector<std::string> fields = {"100013", "...", "1004"};
//   PostRtcEvent("rtcEvent", 0, fields);
#ifndef RTC_BASE_PROCESS_HOOKS_H_
#define RTC_BASE_PROCESS_HOOKS_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

using RtcEventHook =
    std::function<void(const std::string& type, int32_t code, std::vector<std::string>& fields)>;
using ConfigValueHook = std::function<std::string(const std::string& key)>;

// Calls the event hook once, synchronously, with the same list object (which
// the hook may change); does nothing while no hook is installed.
void PostRtcEvent(const std::string& type, int32_t code, std::vector<std::string>& fields);
// Replaces the event hook; an empty function turns reporting off.
void SetRtcEventHook(RtcEventHook hook);

// The hook's answer for `key`, or "" while no hook is installed.
std::string GetConfigValue(const std::string& key);
void SetConfigValueHook(ConfigValueHook hook);

namespace rtc {

// Removes every blank (0x20) from `text`, splits it at `delimiter` and appends
// the non-empty items to `items`. Returns the number appended.
size_t SplitNonEmptyWithoutSpaces(const std::string& text, const std::string& delimiter,
                                  std::vector<std::string>* items);

}  // namespace rtc

#endif  // RTC_BASE_PROCESS_HOOKS_H_
