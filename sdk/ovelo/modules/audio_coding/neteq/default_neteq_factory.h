// The default jitter-buffer factories: DefaultNetEqFactory builds a core
// (NetEqImpl) with its components, deciding with the decision logic that
// DefaultNetEqControllerFactory makes.
//
//   vrtc::ovelo::DefaultNetEqFactory factory;
//   std::unique_ptr<vrtc::ovelo::NetEq> neteq =
//       factory.CreateNetEq(vrtc::ovelo::NetEq::Config(), decoder_factory, clock);
//
// The controller is made during CreateNetEq, so a factory may be destroyed
// as soon as the call returns.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DEFAULT_NETEQ_FACTORY_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DEFAULT_NETEQ_FACTORY_H_

#include <memory>

#include "api/neteq/neteq.h"

namespace vrtc {
namespace ovelo {

class DefaultNetEqControllerFactory : public NetEqControllerFactory {
 public:
  std::unique_ptr<NetEqController> CreateNetEqController(
      const NetEqController::Config& config) const override;
};

class DefaultNetEqFactory : public NetEqFactory {
 public:
  std::unique_ptr<NetEq> CreateNetEq(
      const NetEq::Config& config,
      const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoder_factory,
      Clock* clock) const override;

 private:
  DefaultNetEqControllerFactory controller_factory_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DEFAULT_NETEQ_FACTORY_H_
