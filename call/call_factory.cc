/*
 * Creates calls and, when field trials describe a simulated network, wraps them in a DegradedCall.
 * Trial values come from the lookup given at construction, or from FindFieldTrial when that lookup
 * is empty. ParseDegradationConfig reads one direction's trials into a
 * BuiltInNetworkBehaviorConfig. CreateCall reads both directions and wraps the call only if at
 * least one direction is configured.
 */
#include "call/call_factory.h"

#include <stdio.h>

#include <utility>

#include "call/degraded_call.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// One "%d" conversion of the trial's value; absent when the value is empty
// or does not read.
absl::optional<int> ParseTrialInt(const CallFactory::FieldTrialLookup& lookup,
                                  const std::string& name) {
  const std::string value = lookup(name);
  int number = 0;
  // %d reads only a leading integer, so "12abc" yields 12 and "abc" yields nothing.
  if (value.empty() || sscanf(value.c_str(), "%d", &number) != 1) return absl::nullopt;
  return number;
}

}  // namespace

// An empty lookup falls back to FindFieldTrial, so find_field_trial_ is always callable.
CallFactory::CallFactory(FieldTrialLookup find_field_trial)
    : find_field_trial_(find_field_trial ? std::move(find_field_trial)
                                         : FieldTrialLookup(&FindFieldTrial)) {}

CallFactory::~CallFactory() = default;

absl::optional<BuiltInNetworkBehaviorConfig> CallFactory::ParseDegradationConfig(bool send) const {
  // Trial names are the prefix plus a parameter, such as "VRTCFakeNetworkSendDelayMs" or
  // "VRTCFakeNetworkReceiveLossPercent".
  const std::string prefix = std::string("VRTCFakeNetwork") + (send ? "Send" : "Receive");
  BuiltInNetworkBehaviorConfig config;
  bool configured = false;
  if (absl::optional<int> queue_length = ParseTrialInt(find_field_trial_, prefix + "QueueLength")) {
    // A negative queue length stops the process rather than wrapping into a huge unsigned value.
    RTC_CHECK(*queue_length >= 0) << "queue_length >= 0";
    config.queue_length_packets = static_cast<uint64_t>(*queue_length);
    configured = true;
  }
  struct IntParameter {
    const char* name;
    int* field;
  };
  const IntParameter parameters[] = {
      {"DelayMs", &config.queue_delay_ms},
      {"DelayStdDevMs", &config.delay_standard_deviation_ms},
      {"CapacityKbps", &config.link_capacity_kbps},
      {"LossPercent", &config.loss_percent},
  };
  for (const IntParameter& parameter : parameters) {
    if (absl::optional<int> value = ParseTrialInt(find_field_trial_, prefix + parameter.name)) {
      *parameter.field = *value;
      configured = true;
    }
  }
  // Any readable integer turns reordering on, even "0".
  if (ParseTrialInt(find_field_trial_, prefix + "AllowReordering")) {
    config.allow_reordering = true;
    configured = true;
  }
  if (absl::optional<int> burst = ParseTrialInt(find_field_trial_, prefix + "AvgBurstLossLength")) {
    config.avg_burst_loss_length = *burst;
    configured = true;
  }
  // With no trial read, the direction gets nullopt, and CreateCall treats it as undegraded.
  if (!configured) return absl::nullopt;
  return config;
}

Call* CallFactory::CreateCall(const CallConfig& config) {
  const absl::optional<BuiltInNetworkBehaviorConfig> send = ParseDegradationConfig(true);
  const absl::optional<BuiltInNetworkBehaviorConfig> receive = ParseDegradationConfig(false);
  // Without degradation the plain call is returned. Either way the caller owns the returned
  // pointer. A direction without trials is passed to DegradedCall as nullopt.
  if (!send && !receive) return Call::Create(config);
  return new DegradedCall(std::unique_ptr<Call>(Call::Create(config)), send, receive,
                          config.task_queue_factory);
}

std::unique_ptr<CallFactoryInterface> CreateCallFactory() { return std::make_unique<CallFactory>(); }

}  // namespace vrtc
