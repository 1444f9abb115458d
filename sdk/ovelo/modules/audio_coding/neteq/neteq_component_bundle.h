// vrtc::ovelo::NetEqDependencies: the components a jitter-buffer core is
// assembled from, built once from its configuration, clock, decoder factory
// and controller factory, then moved into the core.
//
//   vrtc::ovelo::NetEqDependencies deps(config, clock, decoder_factory,
//                                       controller_factory);
//   auto neteq = std::make_unique<vrtc::ovelo::NetEqImpl>(config, std::move(deps));
//
// Members are built in declared order (the packet buffer needs the tick
// timer and the statistics, the controller the tick timer, the timestamp
// scaler the decoder database) and released in reverse.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_COMPONENT_BUNDLE_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_COMPONENT_BUNDLE_H_

#include <memory>

#include "api/neteq/neteq.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "modules/audio_coding/neteq/timestamp_scaler.h"

namespace vrtc {
namespace ovelo {

struct NetEqDependencies {
  NetEqDependencies(const NetEq::Config& config, Clock* clock,
                    const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoder_factory,
                    const NetEqControllerFactory& controller_factory);
  NetEqDependencies(NetEqDependencies&&) = default;
  ~NetEqDependencies();

  Clock* clock;  // not owned
  std::unique_ptr<vrtc::TickTimer> tick_timer;
  std::unique_ptr<StatisticsCalculator> stats;
  std::unique_ptr<DecoderDatabase> decoder_database;
  std::unique_ptr<DtmfBuffer> dtmf_buffer;
  std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator;
  std::unique_ptr<PacketBuffer> packet_buffer;
  std::unique_ptr<NetEqController> controller;
  std::unique_ptr<RedPayloadSplitter> red_payload_splitter;
  std::unique_ptr<TimestampScaler> timestamp_scaler;
  std::unique_ptr<AccelerateFactory> accelerate_factory;
  std::unique_ptr<ExpandFactory> expand_factory;
  std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_COMPONENT_BUNDLE_H_
