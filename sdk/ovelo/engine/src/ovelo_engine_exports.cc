// The flat function interface over one engine (engine/include/ovelo_engine_interface.h):
// each export checks the handle and makes one call on the engine object.
#include <stdint.h>

#include <new>

#include "engine/include/ovelo_engine_interface.h"
#include "engine/src/audio_engine_impl.h"
#include "engine/src/internal/ovelo_engine_handle.h"
#include "jni/jvm.h"
#include "rtc_base/logging.h"

namespace {

using OveloEngine::OveloEngineImpl;

// The engine behind a handle whose engine is present and carries the marker.
OveloEngineImpl* ValidEngine(OveloEngineHandle* handle) {
  // Null comes back for a null handle, a handle without an engine, or an engine whose IsValid
  // fails, and each caller turns that into its own error result.
  if (!handle || !handle->engine || !handle->engine->IsValid()) return nullptr;
  return handle->engine;
}

// The processing exports check only that the facade exists.
OveloEngine::OveloEngineProcessing* EngineProcessing(OveloEngineHandle* handle) {
  if (!handle || !handle->engine) return nullptr;
  // Unlike ValidEngine this does not consult IsValid, so an engine without the marker still
  // reaches its processing facade; a null handle or engine gives null and the void exports then do
  // nothing.
  return handle->engine->GetProcessing();
}

// The engine's audio device is Java's: every device thread attaches to the
// VM that loaded this library, and without one the first attach would stop
// the process. False, with an error line, when no VM did.
bool JavaVmLoadedLibrary(const char* caller) {
  // Checked in both creators before any engine exists, so a refusal leaves nothing to free.
  if (vrtc::ovelo::jni::IsJvmInitialized()) return true;
  RTC_LOG(LS_ERROR) << "[ovelo] " << caller
                    << ": no Java VM has loaded this library (JNI_OnLoad did not run); no engine made";
  return false;
}

}  // namespace

extern "C" {

// Owned by the caller and freed by DestroyOveloEngine; unlike the handle path this uses plain new
// and does not check IsValid.
OveloEngine::OveloEngine* CreateOveloEngine(void* application_context) {
  if (!JavaVmLoadedLibrary("CreateOveloEngine")) return nullptr;
  return new OveloEngineImpl(application_context);
}

// Deleting null does nothing, so a null engine is accepted.
void DestroyOveloEngine(OveloEngine::OveloEngine* engine) { delete engine; }

OveloEngineHandle* create_ovelo_engine_c(void* application_context) {
  if (!JavaVmLoadedLibrary("create_ovelo_engine_c")) return nullptr;
  // Nothrow allocation turns memory exhaustion into a null return rather than an exception
  // crossing the C boundary.
  auto* handle = new (std::nothrow) OveloEngineHandle();
  if (!handle) return nullptr;
  auto* engine = new (std::nothrow) OveloEngineImpl(application_context);
  // An engine that was built but lacks the marker is freed together with the handle, so a caller
  // only receives a handle whose engine passed IsValid at creation.
  if (!engine || !engine->IsValid()) {
    delete engine;
    delete handle;
    return nullptr;
  }
  handle->engine = engine;
  return handle;
}

void destroy_ovelo_engine_c(OveloEngineHandle* handle) {
  if (!handle) return;
  // Looked up before the adapter is touched, because the engine has to drop its reference to the
  // adapter before the adapter is deleted.
  OveloEngineImpl* engine = ValidEngine(handle);
  if (handle->transport && handle->transport->IsValid()) {
    // The adapter may be inside a client callback on the processing queue or
    // the playout thread: the engine lets go of it (waiting for a callback in
    // progress) before it is freed.
    if (engine) engine->RegisterTransport(nullptr);
    delete handle->transport;
    handle->transport = nullptr;
  }
  // The engine goes after the adapter, which it no longer refers to, and the handle goes last.
  if (engine) delete engine;
  delete handle;
}

const char* ovelo_engine_get_sdk_version(OveloEngineHandle* handle) {
  // A null handle and a handle without a valid engine give two different placeholder strings, so a
  // caller can tell the cases apart.
  if (!handle) return "0.0.0.xxxxxx";
  OveloEngineImpl* engine = ValidEngine(handle);
  return engine ? engine->GetSdkVersion() : "x.x.x.xxxxxx";
}

int32_t ovelo_engine_start_recording(OveloEngineHandle* handle) {
  if (!handle) return -1;
  OveloEngineImpl* engine = ValidEngine(handle);
  // -1 means no handle and -2 means a handle without a valid engine; any other value is the
  // engine's own result.
  return engine ? engine->StartRecording() : -2;
}

// Each use expands to an export shaped like ovelo_engine_start_recording, with its own results for
// a null handle and for an invalid engine; every use below passes the same value for both, -1 for
// actions and 0 for the is_ queries.
#define OVELO_ENGINE_FORWARD(export_name, operation, null_result, invalid_result) \
  int32_t export_name(OveloEngineHandle* handle) {                               \
    if (!handle) return null_result;                                              \
    OveloEngineImpl* engine = ValidEngine(handle);                                \
    return engine ? engine->operation() : invalid_result;                         \
  }

OVELO_ENGINE_FORWARD(ovelo_engine_stop_recording, StopRecording, -1, -1)
OVELO_ENGINE_FORWARD(ovelo_engine_is_recording, IsRecording, 0, 0)
OVELO_ENGINE_FORWARD(ovelo_engine_start_playout, StartPlayout, -1, -1)
OVELO_ENGINE_FORWARD(ovelo_engine_stop_playout, StopPlayout, -1, -1)
OVELO_ENGINE_FORWARD(ovelo_engine_is_playing, IsPlaying, 0, 0)
OVELO_ENGINE_FORWARD(ovelo_engine_start_share_audio, StartShareAudio, -1, -1)
OVELO_ENGINE_FORWARD(ovelo_engine_stop_share_audio, StopShareAudio, -1, -1)
OVELO_ENGINE_FORWARD(ovelo_engine_is_sharing, IsSharing, 0, 0)
OVELO_ENGINE_FORWARD(ovelo_engine_add_mixer_data_channel, AddMixerDataChannel, -1, -1)

#undef OVELO_ENGINE_FORWARD

void ovelo_engine_remove_mixer_data_channel(OveloEngineHandle* handle, int32_t channel_id) {
  // The void exports report no error: a null handle or an invalid engine just makes the call do
  // nothing.
  if (OveloEngineImpl* engine = ValidEngine(handle)) engine->RemoveMixerDataChannel(channel_id);
}

int32_t ovelo_engine_push_mixer_data(OveloEngineHandle* handle, int32_t channel_id,
                                     const void* data, int32_t samples_per_channel,
                                     int32_t bytes_per_sample, int32_t channels,
                                     int32_t reserved1, int32_t reserved2,
                                     int32_t sample_rate_hz) {
  // samples × bytes per sample × channels must fit in 31 bits.
  if (!handle || !data || samples_per_channel < 1 || bytes_per_sample < 1 || channels < 1 ||
      sample_rate_hz < 1) {
    return -1;
  }
  // Dividing the limit instead of multiplying the arguments keeps the check itself from
  // overflowing, and all three values are at least 1 here, so the casts and divisions are well
  // defined. Example: 2 bytes and 2 channels allow at most 2147483647 / 2 / 2 = 536870911 samples,
  // so 1000000000 is refused.
  if (static_cast<uint32_t>(samples_per_channel) > 2147483647u /
                                                        static_cast<uint32_t>(bytes_per_sample) /
                                                        static_cast<uint32_t>(channels)) {
    return -1;
  }
  // The arguments are checked before the engine is looked up, so a bad push is refused without
  // reaching even a valid engine.
  OveloEngineImpl* engine = ValidEngine(handle);
  if (!engine) return -1;
  return engine->PushMixerData(channel_id, data, samples_per_channel, bytes_per_sample, channels,
                               reserved1, reserved2, sample_rate_hz);
}

int32_t ovelo_engine_clean_mixer_data(OveloEngineHandle* handle, int32_t channel_id) {
  if (!handle) return -1;
  OveloEngineImpl* engine = ValidEngine(handle);
  return engine ? engine->CleanMixerData(channel_id) : -1;
}

void ovelo_engine_enable_voice_ear_monitor(OveloEngineHandle* handle, bool enable) {
  if (OveloEngineImpl* engine = ValidEngine(handle)) engine->EnableVoiceEarMonitor(enable);
}

void ovelo_engine_enable_in_ear_monitoring(OveloEngineHandle* handle, bool enable,
                                           int32_t mode) {
  if (OveloEngineImpl* engine = ValidEngine(handle)) engine->EnableInEarMonitoring(enable, mode);
}

void ovelo_engine_add_listener(OveloEngineHandle* handle, OveloEngineListener* listener) {
  // A null listener returns before the handle is looked at.
  if (!listener) return;
  if (OveloEngineImpl* engine = ValidEngine(handle)) engine->AddListener(listener);
}

void ovelo_engine_remove_listener(OveloEngineHandle* handle, OveloEngineListener* listener) {
  if (!listener) return;
  if (OveloEngineImpl* engine = ValidEngine(handle)) engine->RemoveListener(listener);
}

void ovelo_engine_register_transport(OveloEngineHandle* handle,
                                     const OveloEngineTransportCallbacks* callbacks,
                                     void* user_context) {
  OveloEngineImpl* engine = ValidEngine(handle);
  if (!engine) return;
  // There is one adapter per handle. It is made on the first registration and reused afterwards,
  // so the engine keeps seeing the same object across re-registrations.
  if (!handle->transport) {
    handle->transport = new (std::nothrow) OveloEngine::OveloEngineTransportImplC();
    // If the adapter cannot be allocated, the call returns silently and nothing is registered.
    if (!handle->transport) return;
  }
  // The context is replaced on every call, even by null, while a null callbacks record leaves the
  // previous record in place.
  handle->transport->SetUserContext(user_context);
  handle->transport->SetCallbacks(callbacks);  // null keeps the record before
  // Registered again on every call, with context and callbacks already updated.
  engine->RegisterTransport(handle->transport);
}

void ovelo_engine_processing_set_ear_monitor_volume(OveloEngineHandle* handle, int32_t volume) {
  if (auto* processing = EngineProcessing(handle)) processing->SetEarMonitorVolume(volume);
}

int32_t ovelo_engine_processing_enable_voice_ai_tuner(OveloEngineHandle* handle, bool enable,
                                                      int32_t mode) {
  auto* processing = EngineProcessing(handle);
  return processing ? processing->EnableVoiceAITuner(enable, mode) : -1;
}

void ovelo_engine_processing_set_voice_reverb_type(OveloEngineHandle* handle, int32_t type) {
  if (auto* processing = EngineProcessing(handle)) processing->SetVoiceReverbType(type);
}

void ovelo_engine_processing_set_voice_changer_type(OveloEngineHandle* handle, int32_t type) {
  if (auto* processing = EngineProcessing(handle)) processing->SetVoiceChangerType(type);
}

void ovelo_engine_processing_set_voice_capture_volume(OveloEngineHandle* handle,
                                                      int32_t volume) {
  if (auto* processing = EngineProcessing(handle)) processing->SetVoiceCaptureVolume(volume);
}

void ovelo_engine_processing_set_music_publish_volume(OveloEngineHandle* handle,
                                                      int32_t channel_id, int32_t volume) {
  if (auto* processing = EngineProcessing(handle))
    processing->SetMusicPublishVolume(channel_id, volume);
}

void ovelo_engine_processing_set_voice_pitch(OveloEngineHandle* handle, double pitch) {
  if (auto* processing = EngineProcessing(handle)) processing->SetVoicePitch(pitch);
}

void ovelo_engine_processing_enable_volume_evaluation(
    OveloEngineHandle* handle, bool enable, const OveloVolumeEvaluationConfig* config) {
  if (auto* processing = EngineProcessing(handle))
    processing->EnableVolumeEvaluation(enable, config);
}

void ovelo_engine_processing_enable_ai_denoise(OveloEngineHandle* handle, bool enable) {
  if (auto* processing = EngineProcessing(handle)) processing->EnableAIDenoise(enable);
}

void ovelo_engine_processing_enable_agc(OveloEngineHandle* handle, bool enable,
                                        const void* settings) {
  if (auto* processing = EngineProcessing(handle)) processing->EnableAGC(enable, settings);
}

}  // extern "C"
