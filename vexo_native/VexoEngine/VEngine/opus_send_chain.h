// The media stack's path from the peer-connection factory to its sending
// audio streams (factory → channel manager → voice engine → audio state →
// streams), for the engine's encoded-Opus push. One accessor answers which
// link is missing or hands out the streams' send entries; tests install a
// recording chain with SetOpusSendChain.
//
//   OpusSendLinks links = FindOpusSendingStreams(wrapper);
//   if (links.missing == OpusSendLinks::kComplete)
//     for (auto& send : links.streams) send(bytes, size, info);
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_H_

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
  // encoded bytes (SendEncodedData) on the media stack's worker thread, where
  // streams are added and removed, and only while the stream still sends.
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

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_OPUS_SEND_CHAIN_H_
