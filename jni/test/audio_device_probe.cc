// Natives of com.norvane.vexo.jnitest.AudioProbe: drive an audio device
// module made by the audio package's create natives, with a transport that
// keeps what is recorded and plays a given tone, so the Java tests can check
// both directions sample by sample.
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "test/audio/recording_audio_transport.h"

#define AUDIO_PROBE(ret, name) \
  extern "C" __attribute__((visibility("default"))) ret Java_com_norvane_vexo_jnitest_AudioProbe_##name

namespace {

class ProbeTransport : public test::RecordingAudioTransport {
 public:
  void EnableInEarMonitor(bool enable, bool, bool, bool) override {
    in_ear_calls.fetch_add(1);
    in_ear_enabled.store(enable);
  }
  void SetAudioCaptureVolume(uint32_t volume, uint32_t) override {
    capture_volume.store(static_cast<int>(volume));
  }
  std::atomic<int> in_ear_calls{0};
  std::atomic<bool> in_ear_enabled{false};
  std::atomic<int> capture_volume{-1};
};

ProbeTransport* g_transport = nullptr;

vrtc::AudioDeviceModule* Module(jlong address) {
  return reinterpret_cast<vrtc::AudioDeviceModule*>(static_cast<intptr_t>(address));
}

}  // namespace

// A fresh transport that plays `tone` (one period) over and over.
AUDIO_PROBE(void, resetTransport)(JNIEnv* env, jclass, jshortArray j_tone) {
  delete g_transport;
  g_transport = new ProbeTransport();
  std::vector<int16_t> tone(static_cast<size_t>(env->GetArrayLength(j_tone)));
  env->GetShortArrayRegion(j_tone, 0, static_cast<jsize>(tone.size()), tone.data());
  g_transport->SetPlayoutSource([tone](size_t i) { return tone[i % tone.size()]; });
}

// One module operation by name; the result of the operation (or its out
// value for the delay and the volume queries).
AUDIO_PROBE(jint, call)(JNIEnv* env, jclass, jlong address, jstring j_op) {
  const char* chars = env->GetStringUTFChars(j_op, nullptr);
  const std::string op(chars);
  env->ReleaseStringUTFChars(j_op, chars);
  vrtc::AudioDeviceModule* adm = Module(address);
  if (op == "Init") return adm->Init();
  if (op == "Terminate") return adm->Terminate();
  if (op == "RegisterTransport") return adm->RegisterAudioCallback(g_transport);
  if (op == "InitRecording") return adm->InitRecording();
  if (op == "StartRecording") return adm->StartRecording();
  if (op == "StopRecording") return adm->StopRecording();
  if (op == "Recording") return adm->Recording() ? 1 : 0;
  if (op == "InitPlayout") return adm->InitPlayout();
  if (op == "StartPlayout") return adm->StartPlayout();
  if (op == "StopPlayout") return adm->StopPlayout();
  if (op == "SetStereoPlayout:1") return adm->SetStereoPlayout(true);
  if (op == "SetStereoPlayout:0") return adm->SetStereoPlayout(false);
  if (op == "GetPlayoutUnderrunCount") return adm->GetPlayoutUnderrunCount();
  if (op == "PlayoutDelay") {
    uint16_t delay = 0;
    return adm->PlayoutDelay(&delay) == 0 ? delay : -1;
  }
  if (op == "MaxSpeakerVolume") {
    uint32_t volume = 0;
    return adm->MaxSpeakerVolume(&volume) == 0 ? static_cast<jint>(volume) : -1;
  }
  return -100;
}

AUDIO_PROBE(void, release)(JNIEnv*, jclass, jlong address) { Module(address)->Release(); }

AUDIO_PROBE(jshortArray, recordedSamples)(JNIEnv* env, jclass) {
  const std::vector<int16_t> samples = g_transport->recorded_samples();
  jshortArray out = env->NewShortArray(static_cast<jsize>(samples.size()));
  env->SetShortArrayRegion(out, 0, static_cast<jsize>(samples.size()), samples.data());
  return out;
}

AUDIO_PROBE(jint, recordedCalls)(JNIEnv*, jclass) {
  return static_cast<jint>(g_transport->recorded_calls());
}

// The first recorded call's frames per channel, channels and rate, and the
// total delay.
AUDIO_PROBE(jintArray, firstRecordedFormat)(JNIEnv* env, jclass) {
  const auto calls = g_transport->calls();
  jint values[4] = {-1, -1, -1, -1};
  if (!calls.empty()) {
    values[0] = static_cast<jint>(calls[0].samples_per_channel);
    values[1] = static_cast<jint>(calls[0].channels);
    values[2] = static_cast<jint>(calls[0].sample_rate);
    values[3] = static_cast<jint>(calls[0].total_delay_ms);
  }
  jintArray out = env->NewIntArray(4);
  env->SetIntArrayRegion(out, 0, 4, values);
  return out;
}

AUDIO_PROBE(jlong, bgmBytes)(JNIEnv*, jclass) { return g_transport->bgm_bytes(); }
AUDIO_PROBE(jint, inEarCalls)(JNIEnv*, jclass) { return g_transport->in_ear_calls.load(); }
AUDIO_PROBE(jint, captureVolume)(JNIEnv*, jclass) { return g_transport->capture_volume.load(); }
