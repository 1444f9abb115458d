// The receive channel's jitter buffer backed by the audio coding module's
// receiver (modules/audio_coding/acm2/acm_receiver.h): the built-in jitter
// buffer, or the engine bridge while "rtc_netEq_v1_enable" is on when it is
// made.
//
//   vrtc::AudioCodingModule::Config acm_config(decoder_factory);
//   acm_config.neteq_config.enable_muted_state = true;
//   channel_config.jitter_buffer = vrtc::voe::CreateAcmChannelJitterBuffer(acm_config);
#ifndef AUDIO_CHANNEL_RECEIVE_ACM_JITTER_BUFFER_H_
#define AUDIO_CHANNEL_RECEIVE_ACM_JITTER_BUFFER_H_

#include <memory>

#include "audio/channel_receive_jitter_buffer.h"
#include "modules/audio_coding/include/audio_coding_module.h"

namespace vrtc {
namespace voe {

std::unique_ptr<ChannelJitterBuffer> CreateAcmChannelJitterBuffer(
    const AudioCodingModule::Config& config);

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_CHANNEL_RECEIVE_ACM_JITTER_BUFFER_H_
