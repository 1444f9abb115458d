// Stand-in for the media stack's path from the peer-connection factory to
// its sending audio streams (factory → channel manager → voice engine →
// audio state → streams), which the engine's encoded-Opus push needs and
// which the factory's public interface does not reach yet. One accessor
// answers which link is missing or hands out the streams' send entries;
// tests install a recording chain with SetOpusSendChain. Replace the default
// with the real walk once the factory exposes its channel manager.
//
//   OpusSendLinks links = FindOpusSendingStreams(wrapper);
//   if (links.missing == OpusSendLinks::kComplete)
//     for (auto& send : links.streams) send(bytes, size, info);
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_STAND_IN_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_STAND_IN_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "api/audio_codecs/audio_encoder.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"

namespace VexoEngine {

struct OpusSendLinks {
  enum Missing { kComplete, kNoFactory, kNoMediaEngine, kNoAudioState };
  Missing missing = kComplete;
  // One entry per audio stream currently sending: packetises already
  // encoded bytes (SendEncodedData).
  std::vector<std::function<void(const uint8_t* data, size_t size,
                                 const vrtc::AudioEncoder::EncodedInfo& info)>>
      streams;
};

using OpusSendChain = std::function<OpusSendLinks(IRtcContextWrapper* wrapper)>;

// Replaces the accessor; an empty chain restores the default.
void SetOpusSendChain(OpusSendChain chain);
// `wrapper` is not null.
OpusSendLinks FindOpusSendingStreams(IRtcContextWrapper* wrapper);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_STAND_IN_H_
