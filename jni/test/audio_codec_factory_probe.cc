// Natives of com.norvane.vexo.jnitest.AudioCodecFactoryProbe: use a factory
// address the Java side got from the factory natives, then give back its
// reference, reporting whether that was the last one.
#include <jni.h>
#include <stdint.h>

#include <string>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"

#define CODEC_PROBE(ret, name)                                  \
  extern "C" __attribute__((visibility("default"))) ret \
      Java_com_norvane_vexo_jnitest_AudioCodecFactoryProbe_##name

namespace {

template <typename Factory>
jstring Describe(JNIEnv* env, jlong address, size_t formats) {
  auto* factory = reinterpret_cast<Factory*>(static_cast<intptr_t>(address));
  const bool last = factory->Release() == rtc::RefCountReleaseStatus::kDroppedLastRef;
  const std::string text =
      "formats=" + std::to_string(formats) + " released_last=" + (last ? "true" : "false");
  return env->NewStringUTF(text.c_str());
}

}  // namespace

// "formats=<advertised> released_last=<true|false>"; the factory is gone
// afterwards when it carried one reference.
CODEC_PROBE(jstring, useAndReleaseDecoderFactory)(JNIEnv* env, jclass, jlong address) {
  auto* factory = reinterpret_cast<vrtc::AudioDecoderFactory*>(static_cast<intptr_t>(address));
  const bool pcmu = factory->IsSupportedDecoder(vrtc::SdpAudioFormat("PCMU", 8000, 1));
  return Describe<vrtc::AudioDecoderFactory>(
      env, address, pcmu ? factory->GetSupportedDecoders().size() : 0);
}

CODEC_PROBE(jstring, useAndReleaseEncoderFactory)(JNIEnv* env, jclass, jlong address) {
  auto* factory = reinterpret_cast<vrtc::AudioEncoderFactory*>(static_cast<intptr_t>(address));
  const bool pcmu = factory->QueryAudioEncoder(vrtc::SdpAudioFormat("PCMU", 8000, 1)).has_value();
  return Describe<vrtc::AudioEncoderFactory>(
      env, address, pcmu ? factory->GetSupportedEncoders().size() : 0);
}
