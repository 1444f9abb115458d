/*
 * Builds the components a jitter-buffer core needs from its configuration, clock, decoder factory
 * and controller factory. The controller gets a configuration translated from the core's. The
 * initializer list reads members that are already built: the packet buffer and controller take the
 * tick timer's raw pointer, the packet buffer also takes the statistics, and the timestamp scaler
 * takes a reference to the decoder database.
 */
#include "modules/audio_coding/neteq/neteq_component_bundle.h"

#include "modules/audio_coding/neteq/signal_stage_options.h"

namespace vrtc {
namespace ovelo {
namespace {

// Time stretching is on unless the core's config turns it off, the packet limit is narrowed to
// int, and the tick timer and clock are passed as pointers the controller does not own.
NetEqController::Config ControllerConfig(const NetEq::Config& config,
                                         const vrtc::TickTimer* tick_timer, Clock* clock) {
  NetEqController::Config controller_config;
  controller_config.allow_time_stretching = !config.no_time_stretching;
  controller_config.max_packets_in_buffer = static_cast<int>(config.max_packets_in_buffer);
  controller_config.base_min_delay_ms = config.min_delay_ms;
  controller_config.tick_timer = tick_timer;
  controller_config.clock = clock;
  return controller_config;
}

}  // namespace

// Members initialize in declaration order, so the tick timer, statistics and decoder database must
// stay declared before the members that read them here; otherwise those reads would come before
// construction.
NetEqDependencies::NetEqDependencies(
    const NetEq::Config& config, Clock* clock,
    const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoder_factory,
    const NetEqControllerFactory& controller_factory)
    : clock(clock),
      tick_timer(new vrtc::TickTimer(10)),
      stats(new StatisticsCalculator),
      decoder_database(new DecoderDatabase(decoder_factory, config.codec_pair_id)),
      dtmf_buffer(new DtmfBuffer(config.sample_rate_hz)),
      dtmf_tone_generator(new DtmfToneGenerator),
      packet_buffer(new PacketBuffer(config.max_packets_in_buffer, tick_timer.get(), stats.get())),
      controller(controller_factory.CreateNetEqController(
          ControllerConfig(config, tick_timer.get(), clock))),
      red_payload_splitter(new RedPayloadSplitter),
      timestamp_scaler(new TimestampScaler(*decoder_database)),
      accelerate_factory(new AccelerateFactory),
      expand_factory(new ExpandFactory(EngineExpandOptions())),
      preemptive_expand_factory(new PreemptiveExpandFactory(EnginePreemptiveExpandOptions())) {}

// Members are destroyed in reverse order, so the packet buffer and controller go before the tick
// timer and statistics they point to.
NetEqDependencies::~NetEqDependencies() = default;

}  // namespace ovelo
}  // namespace vrtc
