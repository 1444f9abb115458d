// vrtc::CallFactory makes the call of every peer connection: a plain call,
// or, when a "VRTCFakeNetwork{Send,Receive}<Parameter>" trial gives a
// network behaviour for a direction, a vrtc::DegradedCall around it (a test
// facility: the process-wide trial store holds only "Enabled"/"Disabled",
// which never read as numbers, so production always gets the plain call).
//
//   std::unique_ptr<vrtc::CallFactoryInterface> factory = vrtc::CreateCallFactory();
//   std::unique_ptr<vrtc::Call> call(factory->CreateCall(config));
//
// Tests give the factory their own trial lookup:
//
//   vrtc::CallFactory factory([](const std::string& name) {
//     return name == "VRTCFakeNetworkReceiveLossPercent" ? std::string("5") : std::string();
//   });
#ifndef CALL_CALL_FACTORY_H_
#define CALL_CALL_FACTORY_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "api/call/call_factory_interface.h"
#include "call/call.h"
#include "call/simulated_network.h"

namespace vrtc {

class CallFactory : public CallFactoryInterface {
 public:
  using FieldTrialLookup = std::function<std::string(const std::string& name)>;

  // `find_field_trial` null: the process-wide trial store.
  explicit CallFactory(FieldTrialLookup find_field_trial = nullptr);
  ~CallFactory() override;

  Call* CreateCall(const CallConfig& config) override;

  // The behaviour of one direction ("Send" or "Receive"); absent when no
  // parameter reads as a decimal integer. A negative "QueueLength" is fatal.
  absl::optional<BuiltInNetworkBehaviorConfig> ParseDegradationConfig(bool send) const;

 private:
  const FieldTrialLookup find_field_trial_;
};

std::unique_ptr<CallFactoryInterface> CreateCallFactory();

}  // namespace vrtc

#endif  // CALL_CALL_FACTORY_H_
