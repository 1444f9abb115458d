/*
 * Builds the default jitter buffer: CreateNetEq gathers the config, clock, decoder factory and
 * this factory's controller factory into a dependency bundle. It then hands that bundle to a
 * NetEqImpl that creates its own components. Each controller is a DecisionLogic built from the
 * given config.
 */
#include "modules/audio_coding/neteq/default_neteq_factory.h"

#include <utility>

#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/neteq_component_bundle.h"
#include "modules/audio_coding/neteq/neteq_impl.h"

namespace vrtc {
namespace ovelo {

std::unique_ptr<NetEqController> DefaultNetEqControllerFactory::CreateNetEqController(
    const NetEqController::Config& config) const {
  return std::make_unique<DecisionLogic>(config);
}

std::unique_ptr<NetEq> DefaultNetEqFactory::CreateNetEq(
    const NetEq::Config& config,
    const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoder_factory, Clock* clock) const {
  NetEqDependencies deps(config, clock, decoder_factory, controller_factory_);
  return std::make_unique<NetEqImpl>(config, std::move(deps), /*create_components=*/true);
}

}  // namespace ovelo
}  // namespace vrtc
