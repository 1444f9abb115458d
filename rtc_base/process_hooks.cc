/*
 * Holds the two process-wide hooks as function objects that are never destroyed, forwards events
 * and key lookups to them when they are set, and splits delimited lists.
 */
#include "rtc_base/process_hooks.h"

#include <algorithm>

namespace {

// Plain process-wide values: installation happens before other threads start
// and never while calls are in flight, so no lock guards them.
RtcEventHook& EventHook() {
  // Allocated once and never deleted, so the hook is still usable during static destruction at
  // exit.
  static auto* hook = new RtcEventHook;
  return *hook;
}

ConfigValueHook& ConfigHook() {
  static auto* hook = new ConfigValueHook;
  return *hook;
}

}  // namespace

void PostRtcEvent(const std::string& type, int32_t code, std::vector<std::string>& fields) {
  RtcEventHook& hook = EventHook();
  if (hook) hook(type, code, fields);
}

void SetRtcEventHook(RtcEventHook hook) { EventHook() = std::move(hook); }

std::string GetConfigValue(const std::string& key) {
  ConfigValueHook& hook = ConfigHook();
  return hook ? hook(key) : std::string();
}

void SetConfigValueHook(ConfigValueHook hook) { ConfigHook() = std::move(hook); }

namespace rtc {

size_t SplitNonEmptyWithoutSpaces(const std::string& text, const std::string& delimiter,
                                  std::vector<std::string>* items) {
  std::string compact = text;
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  // An empty delimiter would match at every position without advancing, so it yields nothing.
  if (compact.empty() || delimiter.empty()) return 0;
  size_t count = 0;
  size_t position = 0;
  for (size_t found; (found = compact.find(delimiter, position)) != std::string::npos;
       position = found + delimiter.size()) {
    // Skips empty items between adjacent delimiters: "a,,b,,c" with "," appends a, b and c and
    // returns 3.
    if (found > position) {
      items->push_back(compact.substr(position, found - position));
      ++count;
    }
  }
  if (position < compact.size()) {
    items->push_back(compact.substr(position));
    ++count;
  }
  return count;
}

}  // namespace rtc
