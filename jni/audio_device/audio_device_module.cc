/*
 * Builds the Android audio device module: a ref-counted AudioDeviceModule that sends playout to
 * one AudioOutput and recording to one AudioInput. Both share one AudioDeviceBuffer, made by Init
 * and dropped by Terminate, and every start, stop, volume and effect call that needs it answers -1
 * until Init succeeds. The factory functions ask the Java VrtcAudioManager for the AudioManager,
 * the sample rates and the buffer sizes, turn them into DeviceAudioParameters, build the Java
 * record and track objects, and wrap them in the JNI peers. The exported natives create modules
 * for JavaAudioDeviceModule and CustomAudioDeviceModule, handing Java an address that owns one
 * reference, and forward background music, in-ear monitoring and capture volume to the module at
 * that address.
 */
#include "jni/audio_device/audio_device_module.h"

#include <utility>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "jni/audio_device/audio_record_jni.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_transport.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/task_queue_libevent.h"

namespace vrtc {
namespace jni {
namespace {

// Each slot starts as nullptr and is handed to LazyGetClass, which looks its class up through it;
// the three slots are shared by every call in this file.
JavaClassSlot g_audio_manager_class(nullptr);
JavaClassSlot g_vrtc_audio_record_class(nullptr);
JavaClassSlot g_vrtc_audio_track_class(nullptr);

// The VrtcAudioManager class, whose static methods below supply the AudioManager, the sample rate
// and the buffer sizes.
jclass AudioManagerClass(JNIEnv* env) {
  return LazyGetClass(env, "com/norvane/vexo/core/audio/VrtcAudioManager",
                      &g_audio_manager_class);
}

// Whether stereo is used and the delay are fixed at construction. Calls this module does not
// support abort through RTC_CHECK(false), so the return after each of them is never reached.
class AndroidAudioDeviceModule : public AudioDeviceModule {
 public:
  // Takes ownership of both peers, and both must be non-null or the constructor aborts. The
  // libevent task queue factory serves every buffer that Init makes.
  AndroidAudioDeviceModule(AudioLayer audio_layer, bool is_stereo_playout_supported,
                           bool is_stereo_record_supported, uint16_t playout_delay_ms,
                           std::unique_ptr<AudioInput> audio_input,
                           std::unique_ptr<AudioOutput> audio_output)
      : audio_layer_(audio_layer),
        is_stereo_playout_supported_(is_stereo_playout_supported),
        is_stereo_record_supported_(is_stereo_record_supported),
        playout_delay_ms_(playout_delay_ms),
        task_queue_factory_(CreateTaskQueueLibeventFactory()),
        input_(std::move(audio_input)),
        output_(std::move(audio_output)) {
    RTC_CHECK(input_);
    RTC_CHECK(output_);
    RTC_LOG(LS_INFO) << "AndroidAudioDeviceModule";
  }

  // Without the explicit resets, members would be destroyed in reverse declaration order, which
  // puts the buffer before input_ and output_.
  ~AndroidAudioDeviceModule() override {
    RTC_LOG(LS_INFO) << "~AndroidAudioDeviceModule";
    // The peers stop their Java threads before the buffer they feed goes.
    output_.reset();
    input_.reset();
    audio_device_buffer_.reset();
  }

  // Reports the layer given at construction and always succeeds.
  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    RTC_LOG(LS_INFO) << "ActiveAudioLayer";
    *layer = audio_layer_;
    return 0;
  }

  // A transport registered here is lost when Terminate drops the buffer; the fresh buffer of a
  // later Init has none until this is called again.
  int32_t RegisterAudioCallback(AudioTransport* transport) override {
    RTC_LOG(LS_INFO) << "RegisterAudioCallback";
    // No buffer exists before the first Init.
    if (!audio_device_buffer_) return -1;
    return audio_device_buffer_->RegisterAudioCallback(transport);
  }

  // Any rate is accepted and nothing changes; the rates come from the DeviceAudioParameters the
  // peers were built with.
  int32_t SetPlayoutSampleRate(int32_t) override { return 0; }
  int32_t SetRecordingSampleRate(int32_t) override { return 0; }

  // Makes the buffer, attaches it to both peers, then initialises output before input. Example:
  // output Init returns 0 and input Init fails, so output is terminated, status is 2, initialized_
  // stays false and -1 is returned. A failed Init leaves its buffer attached until the next Init
  // replaces it.
  int32_t Init() override {
    RTC_LOG(LS_INFO) << "Init";
    // Already initialised: the buffer in use (which the Java audio threads
    // may be feeding) stays.
    if (initialized_) return 0;
    audio_device_buffer_.reset(new AudioDeviceBuffer(task_queue_factory_.get()));
    RTC_LOG(LS_INFO) << "AttachAudioBuffer";
    output_->AttachAudioBuffer(audio_device_buffer_.get());
    input_->AttachAudioBuffer(audio_device_buffer_.get());
    // 0 means success, 1 that output failed and 2 that input failed; both failures only lead to
    // the -1 below.
    int status = 0;
    if (output_->Init() != 0) {
      status = 1;
    } else if (input_->Init() != 0) {
      // Undoes the output, so a failed Init leaves neither direction initialised.
      output_->Terminate();
      status = 2;
    } else {
      initialized_ = true;
    }
    if (status != 0) {
      RTC_LOG(LS_ERROR) << "Audio device initialization failed.";
      return -1;
    }
    return 0;
  }

  // Returns 0 without touching anything when not initialised. The bitwise | (not ||) makes both
  // Terminate calls run; the result is nonzero if either failed, e.g. -1 | 0 gives -1.
  int32_t Terminate() override {
    RTC_LOG(LS_INFO) << "Terminate";
    if (!initialized_) return 0;
    const int32_t result = input_->Terminate() | output_->Terminate();
    initialized_ = false;
    // Both directions are stopped: no Java thread reaches the buffer now.
    input_->AttachAudioBuffer(nullptr);
    output_->AttachAudioBuffer(nullptr);
    audio_device_buffer_.reset();
    return result;
  }

  bool Initialized() const override {
    RTC_LOG(LS_INFO) << "Initialized" << ":" << initialized_;
    return initialized_;
  }

  // One playout device and one recording device are reported; the index given to SetPlayoutDevice
  // or SetRecordingDevice is only logged.
  int16_t PlayoutDevices() override {
    RTC_LOG(LS_INFO) << "PlayoutDevices";
    RTC_LOG(LS_INFO) << "output: " << 1;
    return 1;
  }

  int16_t RecordingDevices() override {
    RTC_LOG(LS_INFO) << "RecordingDevices";
    RTC_LOG(LS_INFO) << "output: " << 1;
    return 1;
  }

  // Device names and Windows device types abort the process.
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t SetPlayoutDevice(uint16_t index) override {
    RTC_LOG(LS_INFO) << "SetPlayoutDevice(" << index << ")";
    return 0;
  }
  int32_t SetPlayoutDevice(WindowsDeviceType) override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    RTC_LOG(LS_INFO) << "SetRecordingDevice(" << index << ")";
    return 0;
  }
  int32_t SetRecordingDevice(WindowsDeviceType) override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }

  // Availability is always reported as true, whether or not Init has run.
  int32_t PlayoutIsAvailable(bool* available) override {
    RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
    *available = true;
    RTC_LOG(LS_INFO) << "output: " << *available;
    return 0;
  }

  // Needs a successful Init. When output already reports playout initialised it returns 0 without
  // calling it again; otherwise it returns the output's result.
  int32_t InitPlayout() override {
    RTC_LOG(LS_INFO) << "InitPlayout";
    if (!initialized_) return -1;
    if (PlayoutIsInitialized()) return 0;
    const int32_t result = output_->InitPlayout();
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  // Asks the output directly, so it answers before Init as well.
  bool PlayoutIsInitialized() const override {
    RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
    return output_->PlayoutIsInitialized();
  }

  int32_t RecordingIsAvailable(bool* available) override {
    RTC_LOG(LS_INFO) << "RecordingIsAvailable";
    *available = true;
    RTC_LOG(LS_INFO) << "output: " << *available;
    return 0;
  }

  int32_t InitRecording() override {
    RTC_LOG(LS_INFO) << "InitRecording";
    if (!initialized_) return -1;
    if (RecordingIsInitialized()) return 0;
    const int32_t result = input_->InitRecording();
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  bool RecordingIsInitialized() const override {
    RTC_LOG(LS_INFO) << "RecordingIsInitialized";
    return input_->RecordingIsInitialized();
  }

  // Output starts first, and the buffer's playout side starts only when that returned 0. Returns 0
  // at once when already playing.
  int32_t StartPlayout() override {
    RTC_LOG(LS_INFO) << "StartPlayout";
    if (!initialized_) return -1;
    if (Playing()) return 0;
    const int32_t result = output_->StartPlayout();
    RTC_LOG(LS_INFO) << "output: " << result;
    if (result == 0) audio_device_buffer_->StartPlayout();
    return result;
  }

  // Stops in reverse order, buffer first and then output; returns 0 when not playing.
  int32_t StopPlayout() override {
    RTC_LOG(LS_INFO) << "StopPlayout";
    if (!initialized_) return -1;
    if (!Playing()) return 0;
    RTC_LOG(LS_INFO) << "StopPlayout";
    audio_device_buffer_->StopPlayout();
    const int32_t result = output_->StopPlayout();
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  bool Playing() const override {
    RTC_LOG(LS_INFO) << "Playing";
    return output_->Playing();
  }

  // Input starts first, and the buffer's recording side starts only when that returned 0; returns
  // 0 when already recording.
  int32_t StartRecording() override {
    RTC_LOG(LS_INFO) << "StartRecording";
    if (!initialized_) return -1;
    if (Recording()) return 0;
    const int32_t result = input_->StartRecording();
    RTC_LOG(LS_INFO) << "output: " << result;
    if (result == 0) audio_device_buffer_->StartRecording();
    return result;
  }

  // The buffer stops recording before the input does; returns 0 when not recording.
  int32_t StopRecording() override {
    RTC_LOG(LS_INFO) << "StopRecording";
    if (!initialized_) return -1;
    if (!Recording()) return 0;
    audio_device_buffer_->StopRecording();
    const int32_t result = input_->StopRecording();
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  bool Recording() const override {
    RTC_LOG(LS_INFO) << "Recording";
    return input_->Recording();
  }

  // Speaker and microphone have no setup of their own; these just reflect whether Init succeeded.
  int32_t InitSpeaker() override {
    RTC_LOG(LS_INFO) << "InitSpeaker";
    return initialized_ ? 0 : -1;
  }
  bool SpeakerIsInitialized() const override {
    RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
    return initialized_;
  }
  int32_t InitMicrophone() override {
    RTC_LOG(LS_INFO) << "InitMicrophone";
    return initialized_ ? 0 : -1;
  }
  bool MicrophoneIsInitialized() const override {
    RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
    return initialized_;
  }

  // Before Init it returns -1 and leaves *available as it was.
  int32_t SpeakerVolumeIsAvailable(bool* available) override {
    RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
    if (!initialized_) return -1;
    *available = output_->SpeakerVolumeIsAvailable();
    RTC_LOG(LS_INFO) << "output: " << *available;
    return 0;
  }

  int32_t SetSpeakerVolume(uint32_t volume) override {
    RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
    if (!initialized_) return -1;
    return output_->SetSpeakerVolume(volume);
  }

  // Returns -1, leaving *output_volume unchanged, when not initialised or when the output has no
  // volume to give.
  int32_t SpeakerVolume(uint32_t* output_volume) const override {
    RTC_LOG(LS_INFO) << "SpeakerVolume";
    if (!initialized_) return -1;
    absl::optional<uint32_t> volume = output_->SpeakerVolume();
    if (!volume) return -1;
    *output_volume = *volume;
    RTC_LOG(LS_INFO) << "output: " << *volume;
    return 0;
  }

  // Same pattern as SpeakerVolume: -1 before Init or when the output gives no value.
  int32_t MaxSpeakerVolume(uint32_t* output_max_volume) const override {
    RTC_LOG(LS_INFO) << "MaxSpeakerVolume";
    if (!initialized_) return -1;
    absl::optional<uint32_t> max_volume = output_->MaxSpeakerVolume();
    if (!max_volume) return -1;
    *output_max_volume = *max_volume;
    return 0;
  }

  int32_t MinSpeakerVolume(uint32_t* output_min_volume) const override {
    RTC_LOG(LS_INFO) << "MinSpeakerVolume";
    if (!initialized_) return -1;
    absl::optional<uint32_t> min_volume = output_->MinSpeakerVolume();
    if (!min_volume) return -1;
    *output_min_volume = *min_volume;
    return 0;
  }

  // Reports no microphone volume control; the -1 comes with *available set to false, so a caller
  // reading either sees no control.
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    RTC_LOG(LS_INFO) << "MicrophoneVolumeIsAvailable";
    *available = false;
    RTC_LOG(LS_INFO) << "output: " << *available;
    return -1;
  }

  // Every microphone volume and mute call and every speaker mute call aborts the process.
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    RTC_LOG(LS_INFO) << "SetMicrophoneVolume(" << volume << ")";
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t MicrophoneVolume(uint32_t*) const override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t MaxMicrophoneVolume(uint32_t*) const override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t MinMicrophoneVolume(uint32_t*) const override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t SpeakerMuteIsAvailable(bool*) override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t SetSpeakerMute(bool enable) override {
    RTC_LOG(LS_INFO) << "SetSpeakerMute(" << enable << ")";
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t SpeakerMute(bool*) const override {
    RTC_CHECK(false) << "Should never be called";
    return -1;
  }
  int32_t MicrophoneMuteIsAvailable(bool*) override {
    RTC_CHECK(false) << "Not implemented";
    return -1;
  }
  int32_t SetMicrophoneMute(bool) override {
    RTC_CHECK(false) << "Not implemented";
    return -1;
  }
  int32_t MicrophoneMute(bool*) const override {
    RTC_CHECK(false) << "Not implemented";
    return -1;
  }

  // The stereo answers are the flags fixed at construction and do not depend on Init.
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
    *available = is_stereo_playout_supported_;
    RTC_LOG(LS_INFO) << "output: " << *available;
    return 0;
  }

  // Succeeds only when asking for the fixed setting. Example: with stereo unsupported, enable
  // false returns 0 and enable true logs a warning and returns -1.
  int32_t SetStereoPlayout(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoPlayout(" << enable << ")";
    if (enable == is_stereo_playout_supported_) return 0;
    RTC_LOG(LS_WARNING) << "changing stereo playout not supported";
    return -1;
  }

  int32_t StereoPlayout(bool* enabled) const override {
    RTC_LOG(LS_INFO) << "StereoPlayout";
    *enabled = is_stereo_playout_supported_;
    RTC_LOG(LS_INFO) << "output: " << *enabled;
    return 0;
  }

  int32_t StereoRecordingIsAvailable(bool* available) const override {
    RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
    *available = is_stereo_record_supported_;
    RTC_LOG(LS_INFO) << "output: " << *available;
    return 0;
  }

  int32_t SetStereoRecording(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoRecording(" << enable << ")";
    if (enable == is_stereo_record_supported_) return 0;
    RTC_LOG(LS_WARNING) << "changing stereo recording not supported";
    return -1;
  }

  int32_t StereoRecording(bool* enabled) const override {
    RTC_LOG(LS_INFO) << "StereoRecording";
    *enabled = is_stereo_record_supported_;
    RTC_LOG(LS_INFO) << "output: " << *enabled;
    return 0;
  }

  // Integer halving, e.g. a total of 150 ms gives 75 and 151 gives 75 as well.
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    // The total delay covers both directions; playout gets half.
    *delay_ms = playout_delay_ms_ / 2;
    return 0;
  }

  // False before Init; otherwise the input decides.
  bool BuiltInAECIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
    if (!initialized_) return false;
    const bool available = input_->IsAcousticEchoCancelerSupported();
    RTC_LOG(LS_INFO) << "output: " << available;
    return available;
  }

  // Always false, and EnableBuiltInAGC aborts.
  bool BuiltInAGCIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
    RTC_LOG(LS_INFO) << "output: " << 0;
    return false;
  }

  bool BuiltInNSIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
    if (!initialized_) return false;
    const bool available = input_->IsNoiseSuppressorSupported();
    RTC_LOG(LS_INFO) << "output: " << available;
    return available;
  }

  // Silently dropped while there is no buffer, that is before Init or after Terminate.
  void PushBGMData(const int16_t* data, int64_t size, int64_t samples,
                   uint32_t sample_rate) override {
    if (audio_device_buffer_) audio_device_buffer_->PushBGMData(data, size, samples, sample_rate);
  }

  // Forwarded to the registered transport and kept nowhere here, so a call made before
  // RegisterAudioCallback or before Init has no lasting effect.
  void EnableInEarMonitor(bool enable, bool with_effects, bool with_music,
                          bool with_remote) override {
    if (audio_device_buffer_ && audio_device_buffer_->audio_transport()) {
      audio_device_buffer_->audio_transport()->EnableInEarMonitor(enable, with_effects,
                                                                  with_music, with_remote);
    }
  }

  // Same as EnableInEarMonitor: dropped without a buffer or a transport.
  void SetAudioCaptureVolume(uint32_t volume, uint32_t max_volume) override {
    if (audio_device_buffer_ && audio_device_buffer_->audio_transport()) {
      audio_device_buffer_->audio_transport()->SetAudioCaptureVolume(volume, max_volume);
    }
  }

  // Returns -1 before Init. After Init it aborts when the input has no AEC, so callers must check
  // BuiltInAECIsAvailable first.
  int32_t EnableBuiltInAEC(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
    if (!initialized_) return -1;
    RTC_CHECK(BuiltInAECIsAvailable()) << "HW AEC is not available";
    const int32_t result = input_->EnableBuiltInAEC(enable);
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  int32_t EnableBuiltInAGC(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInAGC(" << enable << ")";
    RTC_CHECK(false) << "HW AGC is not available";
    return -1;
  }

  // Returns -1 before Init. After Init it aborts when the input has no noise suppressor, so
  // BuiltInNSIsAvailable must be checked first.
  int32_t EnableBuiltInNS(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
    if (!initialized_) return -1;
    RTC_CHECK(BuiltInNSIsAvailable()) << "HW NS is not available";
    const int32_t result = input_->EnableBuiltInNS(enable);
    RTC_LOG(LS_INFO) << "output: " << result;
    return result;
  }

  // Returns -1 before Init; otherwise the output's count.
  int32_t GetPlayoutUnderrunCount() const override {
    if (!initialized_) return -1;
    return output_->GetPlayoutUnderrunCount();
  }

 private:
  const AudioLayer audio_layer_;
  const bool is_stereo_playout_supported_;
  const bool is_stereo_record_supported_;
  // The total delay for both directions; PlayoutDelay reports half of it.
  const uint16_t playout_delay_ms_;
  // Declared before audio_device_buffer_, so it outlives each buffer made from it.
  const std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<AudioInput> input_;
  std::unique_ptr<AudioOutput> output_;
  // Null before the first Init and after Terminate; otherwise the buffer both peers are attached
  // to.
  std::unique_ptr<AudioDeviceBuffer> audio_device_buffer_;
  // True only after both peers' Init succeeded, and false again after Terminate.
  bool initialized_ = false;
};

// Calls the named static VrtcAudioManager method with the context, the manager, the rate and the
// channel count. The slot holds that one method's id, so each method name needs its own slot.
jint BufferSize(JNIEnv* env, const char* method, const JavaRef<jobject>& context,
                const JavaRef<jobject>& audio_manager, int sample_rate, size_t channels,
                JavaMethodSlot* slot) {
  return CallStaticMethod<jint>(env, AudioManagerClass(env), method,
                                "(Landroid/content/Context;Landroid/media/AudioManager;II)I",
                                slot, context.obj(), audio_manager.obj(),
                                static_cast<jint>(sample_rate), static_cast<jint>(channels));
}

}  // namespace

// A stereo flag gives 2 channels and mono gives 1; for example stereo output at 48000 Hz gives
// parameters of 48000 Hz and 2 channels. Buffer sizes come from Java, and the process aborts if
// either parameter set fails is_valid.
void GetAudioParameters(JNIEnv* env, const JavaRef<jobject>& application_context,
                        const JavaRef<jobject>& audio_manager, int input_sample_rate,
                        int output_sample_rate, bool use_stereo_input, bool use_stereo_output,
                        DeviceAudioParameters* input_parameters,
                        DeviceAudioParameters* output_parameters) {
  const size_t output_channels = use_stereo_output ? 2 : 1;
  const size_t input_channels = use_stereo_input ? 2 : 1;
  // Static, so the method ids these slots hold are shared by every later call in the process.
  static JavaMethodSlot output_size_id(nullptr);
  static JavaMethodSlot input_size_id(nullptr);
  const jint output_buffer_size =
      BufferSize(env, "getOutputBufferSize", application_context, audio_manager,
                 output_sample_rate, output_channels, &output_size_id);
  const jint input_buffer_size =
      BufferSize(env, "getInputBufferSize", application_context, audio_manager,
                 input_sample_rate, input_channels, &input_size_id);
  // A size of zero or below from Java becomes 0, e.g. -2 becomes 0.
  input_parameters->reset(input_sample_rate, input_channels,
                          static_cast<size_t>(input_buffer_size > 0 ? input_buffer_size : 0));
  output_parameters->reset(output_sample_rate, output_channels,
                           static_cast<size_t>(output_buffer_size > 0 ? output_buffer_size : 0));
  RTC_CHECK(input_parameters->is_valid());
  RTC_CHECK(output_parameters->is_valid());
}

// The returned scoped_refptr holds the one reference the RefCountedObject starts with.
rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModuleFromInputAndOutput(
    AudioDeviceModule::AudioLayer audio_layer, bool is_stereo_playout_supported,
    bool is_stereo_record_supported, uint16_t playout_delay_ms,
    std::unique_ptr<AudioInput> audio_input, std::unique_ptr<AudioOutput> audio_output) {
  RTC_LOG(LS_INFO) << "CreateAudioDeviceModuleFromInputAndOutput";
  return new rtc::RefCountedObject<AndroidAudioDeviceModule>(
      audio_layer, is_stereo_playout_supported, is_stereo_record_supported, playout_delay_ms,
      std::move(audio_input), std::move(audio_output));
}

// Gets the AudioManager from the context, reads the rates, builds mono parameters for both
// directions, and constructs the Java VrtcAudioRecord and VrtcAudioTrack around the context and
// the manager. Stereo is reported unsupported both ways.
rtc::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(
    JNIEnv* env, const JavaRef<jobject>& application_context) {
  static JavaMethodSlot get_manager_id(nullptr);
  static JavaMethodSlot get_rate_id(nullptr);
  ScopedJavaLocalRef<jobject> audio_manager = CallStaticMethod<jobject>(
      env, AudioManagerClass(env), "getAudioManager",
      "(Landroid/content/Context;)Landroid/media/AudioManager;", &get_manager_id,
      application_context.obj());
  // Input and output each ask for their rate, as either may come to differ.
  const jint input_sample_rate =
      CallStaticMethod<jint>(env, AudioManagerClass(env), "getSampleRate",
                             "(Landroid/media/AudioManager;)I", &get_rate_id, audio_manager.obj());
  // The same method and slot as the input rate, called a second time.
  const jint output_sample_rate =
      CallStaticMethod<jint>(env, AudioManagerClass(env), "getSampleRate",
                             "(Landroid/media/AudioManager;)I", &get_rate_id, audio_manager.obj());
  DeviceAudioParameters input_parameters;
  DeviceAudioParameters output_parameters;
  GetAudioParameters(env, application_context, audio_manager, input_sample_rate,
                     output_sample_rate, false, false, &input_parameters, &output_parameters);
  static JavaMethodSlot record_ctor(nullptr);
  static JavaMethodSlot track_ctor(nullptr);
  // Both Java classes take the same (Context, AudioManager) constructor.
  constexpr char kCtor[] = "(Landroid/content/Context;Landroid/media/AudioManager;)V";
  ScopedJavaLocalRef<jobject> j_record = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, "com/norvane/vexo/core/audio/VrtcAudioRecord",
                   &g_vrtc_audio_record_class),
      kCtor, &record_ctor, application_context.obj(), audio_manager.obj());
  ScopedJavaLocalRef<jobject> j_track = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, "com/norvane/vexo/core/audio/VrtcAudioTrack", &g_vrtc_audio_track_class),
      kCtor, &track_ctor, application_context.obj(), audio_manager.obj());
  // The same total delay goes to the module, which halves it for playout, and to the record peer.
  return CreateAudioDeviceModuleFromInputAndOutput(
      AudioDeviceModule::kAndroidJavaAudio, false, false, kJavaAudioTotalDelayMs,
      std::make_unique<AudioRecordJni>(env, input_parameters, kJavaAudioTotalDelayMs, j_record),
      std::make_unique<AudioTrackJni>(env, output_parameters, j_track));
}

}  // namespace jni

// The public entry for a raw jobject, which it wraps for the call without making a new reference.
rtc::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(JNIEnv* env,
                                                                  jobject application_context) {
  RTC_LOG(LS_INFO) << "CreateJavaAudioDeviceModule";
  return jni::CreateJavaAudioDeviceModule(env, JavaParamRef<jobject>(env, application_context));
}
}  // namespace vrtc

// ---- natives of JavaAudioDeviceModule and CustomAudioDeviceModule ----------

#define AUDIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A reference the JNI caller holds for the length of the call.
class JavaParamRef : public vrtc::JavaRef<jobject> {
 public:
  explicit JavaParamRef(jobject obj) : vrtc::JavaRef<jobject>(obj) {}
};

// Undoes ReleaseToJava; the address must be one it returned whose reference is still held.
vrtc::AudioDeviceModule* ModuleAt(jlong address) {
  return reinterpret_cast<vrtc::AudioDeviceModule*>(static_cast<intptr_t>(address));
}

// The module's address with one reference held for the Java side.
jlong ReleaseToJava(rtc::scoped_refptr<vrtc::AudioDeviceModule> module) {
  // release() takes the pointer out of the scoped_refptr without dropping the count, so the
  // reference now belongs to the returned jlong and nothing here gives it back.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(module.release()));
}

}  // namespace

// Separate rates for the two directions. The module receives use_stereo_output as its playout flag
// and use_stereo_input as its record flag, in the constructor's parameter order.
AUDIO_EXPORT jlong Java_com_norvane_vexo_core_audio_JavaAudioDeviceModule_nativeCreateAudioDeviceModule(
    JNIEnv* env, jclass, jobject j_context, jobject j_audio_manager, jobject j_record,
    jobject j_track, jint input_sample_rate, jint output_sample_rate, jboolean use_stereo_input,
    jboolean use_stereo_output) {
  vrtc::DeviceAudioParameters input_parameters;
  vrtc::DeviceAudioParameters output_parameters;
  vrtc::jni::GetAudioParameters(env, JavaParamRef(j_context),
                                JavaParamRef(j_audio_manager), input_sample_rate,
                                output_sample_rate, use_stereo_input, use_stereo_output,
                                &input_parameters, &output_parameters);
  return ReleaseToJava(vrtc::jni::CreateAudioDeviceModuleFromInputAndOutput(
      vrtc::AudioDeviceModule::kAndroidJavaAudio, use_stereo_output, use_stereo_input,
      vrtc::jni::kJavaAudioTotalDelayMs,
      std::make_unique<vrtc::jni::AudioRecordJni>(env, input_parameters,
                                                  vrtc::jni::kJavaAudioTotalDelayMs,
                                                  JavaParamRef(j_record)),
      std::make_unique<vrtc::jni::AudioTrackJni>(env, output_parameters,
                                                 JavaParamRef(j_track))));
}

// One sample rate serves both directions, and the peers are the Custom record and track classes.
AUDIO_EXPORT jlong Java_com_norvane_vexo_core_audio_CustomAudioDeviceModule_nativeCreateAudioDeviceModule(
    JNIEnv* env, jclass, jobject j_context, jobject j_audio_manager, jobject j_record,
    jobject j_track, jint sample_rate, jboolean use_stereo_input, jboolean use_stereo_output) {
  vrtc::DeviceAudioParameters input_parameters;
  vrtc::DeviceAudioParameters output_parameters;
  vrtc::jni::GetAudioParameters(env, JavaParamRef(j_context),
                                JavaParamRef(j_audio_manager), sample_rate, sample_rate,
                                use_stereo_input, use_stereo_output, &input_parameters,
                                &output_parameters);
  return ReleaseToJava(vrtc::jni::CreateAudioDeviceModuleFromInputAndOutput(
      vrtc::AudioDeviceModule::kAndroidJavaAudio, use_stereo_output, use_stereo_input,
      vrtc::jni::kJavaAudioTotalDelayMs,
      std::make_unique<vrtc::jni::CustomAudioRecordJni>(env, input_parameters,
                                                        vrtc::jni::kJavaAudioTotalDelayMs,
                                                        JavaParamRef(j_record)),
      std::make_unique<vrtc::jni::CustomAudioTrackJni>(env, output_parameters,
                                                       JavaParamRef(j_track))));
}

// A handle of 0 is ignored. The Java bytes are copied into a vector that lives until the call
// returns, and size and samples are passed on as given.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_JavaAudioDeviceModule_nativePushBGMData(
    JNIEnv* env, jclass, jlong native_module, jbyteArray j_data, jlong size, jlong samples,
    jint sample_rate) {
  if (native_module == 0) return;
  const std::vector<uint8_t> bytes = vrtc::JavaByteArrayToByteVector(env, j_data);
  // The vector's storage is suitably aligned for 16-bit samples.
  ModuleAt(native_module)
      ->PushBGMData(reinterpret_cast<const int16_t*>(bytes.data()), size, samples,
                    static_cast<uint32_t>(sample_rate));
}

// A handle of 0 is ignored; otherwise the call goes straight to the module, which drops it when
// there is no buffer or transport.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_JavaAudioDeviceModule_nativeEnableInEarMonitor(
    JNIEnv*, jclass, jlong native_module, jboolean enable, jboolean with_effects,
    jboolean with_music, jboolean with_remote) {
  if (native_module == 0) return;
  ModuleAt(native_module)->EnableInEarMonitor(enable, with_effects, with_music, with_remote);
}

// A handle of 0 is ignored. The jint values are cast to uint32_t, so a negative value wraps
// around, e.g. -1 becomes 4294967295.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_JavaAudioDeviceModule_nativeSetAudioCaptureVolume(
    JNIEnv*, jclass, jlong native_module, jint volume, jint max_volume) {
  if (native_module == 0) return;
  ModuleAt(native_module)
      ->SetAudioCaptureVolume(static_cast<uint32_t>(volume), static_cast<uint32_t>(max_volume));
}
