// Test access to vrtc::ovelo::AgcManagerDirect: a manager whose channels run
// level analysers the test gives, and a look at each channel's controller.
//
//   std::vector<std::unique_ptr<vrtc::ovelo::Agc>> analysers;
//   analysers.push_back(std::make_unique<ScriptedAgc>());
//   auto manager = vrtc::ovelo::AgcManagerDirectTestPeer::Create(1, config, std::move(analysers));
//   int volume = vrtc::ovelo::AgcManagerDirectTestPeer::Channel(*manager, 0).volume();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_DIRECT_TEST_PEER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_DIRECT_TEST_PEER_H_

#include <memory>
#include <utility>
#include <vector>

#include "modules/audio_processing/agc/agc_manager_direct.h"

namespace vrtc {
namespace ovelo {

class AgcManagerDirectTestPeer {
 public:
  static std::unique_ptr<AgcManagerDirect> Create(int num_channels, const AnalogGainControllerConfig& config,
                                                  std::vector<std::unique_ptr<Agc>> analysers) {
    return std::unique_ptr<AgcManagerDirect>(new AgcManagerDirect(num_channels, config, std::move(analysers)));
  }
  static const AgcChannelController& Channel(const AgcManagerDirect& manager, int channel) {
    return *manager.channel_controllers_[channel];
  }
  static int LeadingChannel(const AgcManagerDirect& manager) { return manager.leading_channel_; }
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_DIRECT_TEST_PEER_H_
