/* The audio engine's flat function interface: one engine a handle, driven
   from any thread. Capture is processed (echo cancellation, noise
   suppression, gain control), mixed with the client's mixer channels and
   handed to the client's capture callback as 16 kHz mono; the client's
   playout callback is asked for 16 kHz mono, which the engine plays.

     OveloEngineHandle* engine = create_ovelo_engine_c(application_context);
     static const OveloEngineTransportCallbacks callbacks = {on_capture, on_playout};
     ovelo_engine_register_transport(engine, &callbacks, my_context);
     ovelo_engine_start_recording(engine);
     ovelo_engine_start_playout(engine);
     ...
     destroy_ovelo_engine_c(engine);

   The capture callback runs on the engine's processing queue, the playout
   callback on the device's playout thread; neither may register a transport
   again. Usable from C and C++. */
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_INTERFACE_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_INTERFACE_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
// The C++ types behind the pointers (engine/include/ovelo_engine.h and
// ovelo_audio_process_module.h); a client that only passes pointers needs
// neither header.
namespace OveloEngine {
class OveloEngineListener;
struct OveloVolumeEvaluationConfig;
}  // namespace OveloEngine
typedef OveloEngine::OveloEngineListener OveloEngineListener;
typedef OveloEngine::OveloVolumeEvaluationConfig OveloVolumeEvaluationConfig;
extern "C" {
#else
/* A C++ object whose OnVolumeIndication the engine calls. */
typedef struct OveloEngineListener OveloEngineListener;
/* The voice-volume report's settings (8 bytes). */
typedef struct OveloVolumeEvaluationConfig {
  uint8_t reserved0;
  uint8_t reserved1;
  bool report_voice_activity;
  int32_t interval_ms;
} OveloVolumeEvaluationConfig;
#endif

/* Opaque. */
typedef struct OveloEngineHandle OveloEngineHandle;

/* Kept by pointer while registered; either function may be null. Data are
   10 ms of interleaved 16-bit samples; bytes_per_frame = channels * 2. */
typedef struct OveloEngineTransportCallbacks {
  void (*on_processed_capture)(void* user_context, const int16_t* data,
                               int32_t samples_per_channel, int32_t bytes_per_frame,
                               int32_t channels, int32_t sample_rate_hz);
  void (*on_need_playout)(void* user_context, int16_t* data, int32_t samples_per_channel,
                          int32_t bytes_per_frame, int32_t channels, int32_t sample_rate_hz);
} OveloEngineTransportCallbacks;

/* `application_context` is the Android application context (a Java object
   reference). The library must have been loaded by a Java VM
   (System.loadLibrary, so that its JNI_OnLoad ran) before this call: the
   engine's audio device runs on the VM's threads. Without one, and whenever
   the engine could not be made, the answer is null (with an error line in
   the engine's log). */
OveloEngineHandle* create_ovelo_engine_c(void* application_context);
void destroy_ovelo_engine_c(OveloEngineHandle* engine);

/* "1.1.3.1cd0e7816b"; "0.0.0.xxxxxx" for a null handle, "x.x.x.xxxxxx" for
   an invalid one. */
const char* ovelo_engine_get_sdk_version(OveloEngineHandle* engine);

/* 0 or the device's error; -1 for a null handle; start recording -2 for an
   invalid handle or when the microphone could not be initialised. */
int32_t ovelo_engine_start_recording(OveloEngineHandle* engine);
int32_t ovelo_engine_stop_recording(OveloEngineHandle* engine);
int32_t ovelo_engine_is_recording(OveloEngineHandle* engine);
int32_t ovelo_engine_start_playout(OveloEngineHandle* engine);
int32_t ovelo_engine_stop_playout(OveloEngineHandle* engine);
int32_t ovelo_engine_is_playing(OveloEngineHandle* engine);
int32_t ovelo_engine_start_share_audio(OveloEngineHandle* engine);
int32_t ovelo_engine_stop_share_audio(OveloEngineHandle* engine);
int32_t ovelo_engine_is_sharing(OveloEngineHandle* engine);

/* Mixer channels: client PCM mixed into the processed capture. */
int32_t ovelo_engine_add_mixer_data_channel(OveloEngineHandle* engine);
void ovelo_engine_remove_mixer_data_channel(OveloEngineHandle* engine, int32_t channel_id);
/* 0, or -1 for arguments the mixer cannot take (2 bytes a sample only). */
int32_t ovelo_engine_push_mixer_data(OveloEngineHandle* engine, int32_t channel_id,
                                     const void* data, int32_t samples_per_channel,
                                     int32_t bytes_per_sample, int32_t channels,
                                     int32_t reserved1, int32_t reserved2,
                                     int32_t sample_rate_hz);
int32_t ovelo_engine_clean_mixer_data(OveloEngineHandle* engine, int32_t channel_id);

void ovelo_engine_enable_voice_ear_monitor(OveloEngineHandle* engine, bool enable);
void ovelo_engine_enable_in_ear_monitoring(OveloEngineHandle* engine, bool enable, int32_t mode);

void ovelo_engine_add_listener(OveloEngineHandle* engine, OveloEngineListener* listener);
void ovelo_engine_remove_listener(OveloEngineHandle* engine, OveloEngineListener* listener);
/* Registering again replaces the user context; a null `callbacks` keeps the
   record registered before. */
void ovelo_engine_register_transport(OveloEngineHandle* engine,
                                     const OveloEngineTransportCallbacks* callbacks,
                                     void* user_context);

/* Processing settings; volumes 0..100. The voice tuner, reverb, changer,
   pitch and gain-control settings have no effect. */
void ovelo_engine_processing_set_ear_monitor_volume(OveloEngineHandle* engine, int32_t volume);
int32_t ovelo_engine_processing_enable_voice_ai_tuner(OveloEngineHandle* engine, bool enable,
                                                      int32_t mode);
void ovelo_engine_processing_set_voice_reverb_type(OveloEngineHandle* engine, int32_t type);
void ovelo_engine_processing_set_voice_changer_type(OveloEngineHandle* engine, int32_t type);
void ovelo_engine_processing_set_voice_capture_volume(OveloEngineHandle* engine, int32_t volume);
void ovelo_engine_processing_set_music_publish_volume(OveloEngineHandle* engine,
                                                      int32_t channel_id, int32_t volume);
void ovelo_engine_processing_set_voice_pitch(OveloEngineHandle* engine, double pitch);
void ovelo_engine_processing_enable_volume_evaluation(OveloEngineHandle* engine, bool enable,
                                                      const OveloVolumeEvaluationConfig* config);
void ovelo_engine_processing_enable_ai_denoise(OveloEngineHandle* engine, bool enable);
void ovelo_engine_processing_enable_agc(OveloEngineHandle* engine, bool enable,
                                        const void* settings);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_INTERFACE_H_ */
