// OveloEngine::OveloEngine: one audio engine as a C++ object - capture and
// playout on the device, a share-audio switch, mixer channels whose PCM is
// mixed into the processed capture, ear monitoring, listeners of the voice
// volume and the client's transport that receives processed capture and
// supplies playout. The flat C interface (engine/include/ovelo_engine_interface.h)
// is a thin layer over the same object.
//
//   OveloEngine::OveloEngine* engine = CreateOveloEngine(application_context);
//   engine->RegisterTransport(&my_transport);   // 16 kHz mono both ways
//   engine->StartRecording();
//   engine->StartPlayout();
//   int music = engine->AddMixerDataChannel();
//   engine->PushMixerData(music, pcm, 480, 2, 1, 0, 0, 48000);
//   ...
//   DestroyOveloEngine(engine);
//
// Every operation may be called from any thread. The transport's capture
// callback runs on the engine's "AsyncAudioProcessing" queue, its playout
// callback on the device's playout thread.
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_H_

#include <stdint.h>

#include "engine/include/ovelo_audio_process_module.h"

namespace OveloEngine {

// The client's receiver of processed capture and supplier of playout: both
// 10 ms of interleaved 16-bit samples, bytes per frame = channels × 2.
class OveloEngineTransport {
 public:
  virtual void OnProcessedCaptureData(const int16_t* data, int samples_per_channel,
                                      int bytes_per_frame, int channels, int sample_rate_hz) = 0;
  // Fill `data` with 10 ms; what is not written plays as silence.
  virtual void OnNeedPlayoutData(int16_t* data, int samples_per_channel, int bytes_per_frame,
                                 int channels, int sample_rate_hz) = 0;
  virtual ~OveloEngineTransport() = default;
};

// A client's listener. The engine calls only OnVolumeIndication, on the
// processing queue, with the voice-activity verdict and a 0..100 volume
// every reporting interval; a listener must not add or remove listeners
// from inside it.
class OveloEngineListener {
 public:
  virtual ~OveloEngineListener() = default;
  virtual void OnVolumeIndication(int reserved, bool voice, int volume) = 0;
};

// The device side of an engine; volumes on a 0..100 scale.
class OveloEngineDevice {
 public:
  // Stored and never read.
  virtual void SetReservedValue1(int value) = 0;
  virtual void SetReservedValue2(int value) = 0;
  virtual int RecordingDevices() = 0;
  virtual int PlayoutDevices() = 0;
  // Not supported: -2 (-1 without a device module).
  virtual int PlayoutDefaultDeviceName() = 0;
  virtual int RecordingDefaultDeviceName() = 0;
  virtual int PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
  virtual int RecordingDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
  // -2 when the device has no such volume control.
  virtual int SetRecordDeviceVolume(uint32_t volume) = 0;
  virtual int GetRecordDeviceVolume(uint32_t* volume) = 0;
  virtual int SetPlayoutDeviceVolume(uint32_t volume) = 0;
  virtual int GetPlayoutDeviceVolume(uint32_t* volume) = 0;
  // -1 unless sharing was started; the audio goes to the engine's share ring.
  virtual int PushShareAudioData(const void* data, int samples_per_channel, int bytes_per_frame,
                                 int channels, int sample_rate_hz) = 0;
  virtual ~OveloEngineDevice() = default;
};

// The processing side of an engine. Volumes 0..100 map to linear gains
// 10^(v/100 - 1) (0 silent, 100 and above unity). The voice tuner, reverb,
// changer, pitch and gain-control settings are accepted and have no effect.
class OveloEngineProcessing {
 public:
  virtual void SetEarMonitorVolume(int volume) = 0;
  virtual int EnableVoiceAITuner(bool enable, int mode) = 0;
  virtual void SetVoiceReverbType(int type) = 0;
  virtual void SetVoiceChangerType(int type) = 0;
  virtual void SetVoiceCaptureVolume(int volume) = 0;
  virtual void SetMusicPublishVolume(int channel_id, int volume) = 0;
  virtual void SetVoicePitch(double pitch) = 0;
  // Nothing when `config` is null.
  virtual void EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) = 0;
  virtual void EnableAIDenoise(bool enable) = 0;
  virtual void EnableAGC(bool enable, const void* settings) = 0;
  virtual ~OveloEngineProcessing() = default;
};

class OveloEngine {
 public:
  virtual const char* GetSdkVersion() = 0;
  virtual ~OveloEngine() = default;

  // 0, the device module's error, -2 when the microphone or recording could
  // not be initialised, -1 without a device module.
  virtual int StartRecording() = 0;
  virtual int StopRecording() = 0;
  virtual int IsRecording() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual int IsPlaying() = 0;
  virtual int StartShareAudio() = 0;
  virtual int StopShareAudio() = 0;
  virtual int IsSharing() = 0;

  // Mixer channels: interleaved 16-bit PCM of any supported rate and channel
  // count, mixed 10 ms at a time into the processed capture (up to one
  // second buffered a channel). The id is the smallest one not in use.
  virtual int AddMixerDataChannel() = 0;
  virtual void RemoveMixerDataChannel(int channel_id) = 0;
  // 0; -1 for a format the mixer cannot read (not 2 bytes a sample, more
  // than 7680 samples in 10 ms, a rate below 100 Hz). Unknown ids give 0.
  virtual int PushMixerData(int channel_id, const void* data, int samples_per_channel,
                            int bytes_per_sample, int channels, int reserved1, int reserved2,
                            int sample_rate_hz) = 0;
  virtual int CleanMixerData(int channel_id) = 0;

  // Plays the captured voice back with the playout (the mode is ignored).
  virtual int EnableVoiceEarMonitor(bool enable) = 0;
  virtual int EnableInEarMonitoring(bool enable, int mode) = 0;

  virtual void AddListener(OveloEngineListener* listener) = 0;
  virtual void RemoveListener(OveloEngineListener* listener) = 0;
  virtual int RegisterTransport(OveloEngineTransport* transport) = 0;

  virtual OveloEngineDevice* GetDevice() = 0;
  virtual OveloEngineProcessing* GetProcessing() = 0;
};

}  // namespace OveloEngine

extern "C" {
// The engine for an Android application context (a Java object reference);
// null, with an error line, when no Java VM has loaded the library (its
// JNI_OnLoad must have run: the audio device runs on the VM's threads).
OveloEngine::OveloEngine* CreateOveloEngine(void* application_context);
// Stops capture and playout and releases the engine; null is ignored.
void DestroyOveloEngine(OveloEngine::OveloEngine* engine);
}

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_ENGINE_H_
