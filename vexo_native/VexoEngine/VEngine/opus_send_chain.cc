/*
 * Finds the audio send streams reachable from a context wrapper and returns one send callback per
 * stream, or reports the first link it could not reach. A chain installed by a test, held under a
 * mutex, replaces the default walk. The default walk unwraps the factory proxy, then goes through
 * the channel manager, media engine, voice engine and audio state. It wraps each listed sender in
 * a callback that runs on the worker thread.
 */
#include "vexo_native/VexoEngine/VEngine/opus_send_chain.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "api/peer_connection_factory_proxy.h"
#include "api/peer_connection_interface.h"
#include "audio/audio_send_stream.h"
#include "call/audio_state.h"
#include "media/base/media_engine.h"
#include "pc/channel_manager.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace VexoEngine {
namespace {

// Allocated on the heap and never freed, so the mutex and the chain stay valid even during static
// destruction.
std::mutex& ChainMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

OpusSendChain& Chain() {
  static OpusSendChain* chain = new OpusSendChain();
  return *chain;
}

// The factory behind the wrapper's proxy; null for any other implementation.
vrtc::PeerConnectionFactory* ConcreteFactory(vrtc::PeerConnectionFactoryInterface* factory) {
  using Proxy = vrtc::PeerConnectionFactoryProxyWithInternal<vrtc::PeerConnectionFactoryInterface>;
  // A proxy is unwrapped first; dynamic_cast then yields null for any factory that is not the
  // concrete class.
  if (auto* proxy = dynamic_cast<Proxy*>(factory)) factory = proxy->wrapped_object();
  return dynamic_cast<vrtc::PeerConnectionFactory*>(factory);
}

OpusSendLinks MediaStackChain(IRtcContextWrapper* wrapper) {
  OpusSendLinks links;
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = wrapper->getPeerConnectionFactory();
  vrtc::PeerConnectionFactory* concrete = factory ? ConcreteFactory(factory.get()) : nullptr;
  rtcmedia::ChannelManager* channels = concrete ? concrete->channel_manager() : nullptr;
  if (channels == nullptr) {
    links.missing = OpusSendLinks::kNoFactory;
    return links;
  }
  rtcmedia::MediaEngineInterface* media = channels->media_engine();
  rtcmedia::VoiceEngineInterface* voice = media ? media->voice() : nullptr;
  if (voice == nullptr) {
    links.missing = OpusSendLinks::kNoMediaEngine;
    return links;
  }
  rtc::scoped_refptr<vrtc::AudioState> state = voice->GetAudioState();
  if (!state) {
    links.missing = OpusSendLinks::kNoAudioState;
    return links;
  }
  rtc::Thread* worker = channels->worker_thread();
  for (vrtc::AudioSendStream* stream : state->GetAudioSenders()) {
    // The state's senders are the call's own streams. A stream may stop
    // sending, and go, between this walk and the send: the send runs on the
    // worker thread, where that happens, and only for a stream still listed.
    links.streams.push_back([state, worker, stream](const uint8_t* data, size_t size,
                                                    const vrtc::AudioEncoder::EncodedInfo& info) {
      // Invoke blocks until the worker has run the lambda, so the reference capture and the
      // caller's data pointer only need to last for this call.
      worker->Invoke<void>(RTC_FROM_HERE, [&] {
        const std::vector<vrtc::AudioSendStream*> senders = state->GetAudioSenders();
        if (std::find(senders.begin(), senders.end(), stream) == senders.end()) return;
        static_cast<vrtc::internal::AudioSendStream*>(stream)->SendEncodedData(data, size, info);
      });
    });
  }
  return links;
}

}  // namespace

void SetOpusSendChain(OpusSendChain chain) {
  std::lock_guard<std::mutex> lock(ChainMutex());
  Chain() = std::move(chain);
}

OpusSendLinks FindOpusSendingStreams(IRtcContextWrapper* wrapper) {
  OpusSendChain chain;
  {
    std::lock_guard<std::mutex> lock(ChainMutex());
    // The chain is copied under the lock and called after the lock is released, so a chain may
    // itself call SetOpusSendChain without deadlock.
    chain = Chain();
  }
  return chain ? chain(wrapper) : MediaStackChain(wrapper);
}

}  // namespace VexoEngine
