/*
 * Captures audio through OpenSL ES for the device layer. InitRecording fetches the engine
 * interface and creates a recorder that reads the default microphone into a two-buffer simple
 * queue. StartRecording tops the queue up to two buffers and sets it recording. Each time a buffer
 * fills, OpenSL ES calls SimpleBufferQueueCallback on its own thread, and ReadBufferQueue hands
 * that buffer through the adapter to the device buffer and queues it again. AttachAudioBuffer must
 * come before StartRecording, because it allocates the adapter and the buffers.
 */
#include "modules/audio_device/android/opensles_recorder.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/ten_ms_block_adapter.h"
#include "platform/android/log.h"
#include "rtc_base/checks.h"
#include "rtc_base/monotonic_clock.h"

#define TAG "OpenSLESRecorder"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)
#define ALOGW(...) __android_log_print(ANDROID_LOG_WARN, TAG, __VA_ARGS__)

// Logs a failed OpenSL ES call with where it was made and its expression,
// and returns `ret`.
#define LOG_ON_ERROR_RETURN(op, ...)                                                  \
  do {                                                                                \
    SLresult err = (op);                                                              \
    if (err != SL_RESULT_SUCCESS) {                                                   \
      ALOGE("%s:%d %s failed: %s", __FILE__, __LINE__, #op, vrtc::GetSLErrorString(err)); \
      return __VA_ARGS__;                                                             \
    }                                                                                 \
  } while (0)

namespace vrtc {
namespace {

// A gap above 150 ms between record callbacks is logged; exactly 150 is not.
constexpr uint32_t kMaxRecordCallbackGapMs = 150;
// The recording delay handed to the device buffer with every block.
constexpr int kRecordDelayMs = 25;
// Queue depth; the locator, the buffer array and the wrap of buffer_index_ all use this value.
constexpr SLuint32 kNumOfRecordBuffers = 2;

int RecorderThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

// As in the player, the format is derived here, so an unsupported rate or channel count is fatal
// at construction.
OpenSLESRecorder::OpenSLESRecorder(AudioManagerInterface* audio_manager)
    : audio_manager_(audio_manager),
      audio_parameters_(audio_manager->GetRecordAudioParameters()),
      pcm_format_(
          MakePcmFormat(audio_parameters_.channels(), audio_parameters_.sample_rate(), 16)),
      clock_(rtc::MonotonicClock::System()) {
  ALOGD("ctor[tid=%d]", RecorderThreadId());
}

// The recorder object lives across stops and is destroyed only here, after the stop. engine_
// belongs to the manager's engine object and is only forgotten.
OpenSLESRecorder::~OpenSLESRecorder() {
  ALOGD("dtor[tid=%d]", RecorderThreadId());
  Terminate();
  DestroyAudioRecorder();
  engine_ = nullptr;
}

int OpenSLESRecorder::Init() {
  ALOGD("Init[tid=%d]", RecorderThreadId());
  if (audio_parameters_.channels() == 2) ALOGD("Stereo mode is enabled");
  return 0;
}

int OpenSLESRecorder::Terminate() {
  ALOGD("Terminate[tid=%d]", RecorderThreadId());
  StopRecording();
  return 0;
}

// Unlike the player, the recorder object is created at init, so a refused microphone or format
// fails here rather than at start. After a stop the object still exists, so a second call only
// resets buffer_index_ and the flag.
int OpenSLESRecorder::InitRecording() {
  ALOGD("InitRecording[tid=%d]", RecorderThreadId());
  if (!ObtainEngineInterface()) {
    ALOGE("Failed to obtain SL Engine interface");
    return -1;
  }
  // Without a recorder object nothing later can work; fail here instead of
  // following a null interface at start.
  if (!CreateAudioRecorder()) {
    ALOGE("Failed to create the audio recorder");
    return -1;
  }
  buffer_index_ = 0;
  initialized_ = true;
  return 0;
}

int OpenSLESRecorder::StartRecording() {
  ALOGD("StartRecording[tid=%d]", RecorderThreadId());
  // Returns 0 without doing anything unless recording is initialized and not yet running.
  if (!initialized_ || recording_) return 0;
  // Whatever the adapter kept from an earlier session would arrive late.
  if (adapter_) adapter_ = std::make_unique<TenMsBlockAdapter>(audio_device_buffer_);
  SLAndroidSimpleBufferQueueState state;
  // Reads how many buffers are already queued. A start whose SetRecordState failed leaves both
  // buffers there, and the retry adds none.
  LOG_ON_ERROR_RETURN((*simple_buffer_queue_)->GetState(simple_buffer_queue_, &state), -1);
  // Top the queue up to two buffers; buffers still queued from before keep
  // their place.
  for (SLuint32 i = state.count; i < kNumOfRecordBuffers; ++i) {
    if (!EnqueueAudioBuffer()) {
      recording_ = false;
      return -1;
    }
  }
  (*simple_buffer_queue_)->GetState(simple_buffer_queue_, &state);
  ALOGD("state.count:%d state.index:%d", static_cast<int>(state.count),
        static_cast<int>(state.index));
  // Stamped before recording starts, so the first callback's gap is measured from this point.
  last_rec_time_ = NowMs();
  LOG_ON_ERROR_RETURN((*recorder_)->SetRecordState(recorder_, SL_RECORDSTATE_RECORDING), -1);
  SLuint32 record_state = 0;
  LOG_ON_ERROR_RETURN((*recorder_)->GetRecordState(recorder_, &record_state), -1);
  // recording_ follows the state the recorder reports, not the request.
  recording_ = record_state == SL_RECORDSTATE_RECORDING;
  return 0;
}

// Stops recording, then clears the queue. The object and its callback stay registered, so a late
// callback reaches ReadBufferQueue and is turned away by its state check. initialized_ goes false,
// so InitRecording must run again before the next start does anything.
int OpenSLESRecorder::StopRecording() {
  ALOGD("StopRecording[tid=%d]", RecorderThreadId());
  if (!initialized_ || !recording_) return 0;
  LOG_ON_ERROR_RETURN((*recorder_)->SetRecordState(recorder_, SL_RECORDSTATE_STOPPED), -1);
  LOG_ON_ERROR_RETURN((*simple_buffer_queue_)->Clear(simple_buffer_queue_), -1);
  initialized_ = false;
  recording_ = false;
  return 0;
}

void OpenSLESRecorder::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  ALOGD("AttachAudioBuffer");
  // A null buffer is fatal here, before anything is stored.
  RTC_CHECK(audio_buffer) << "audio_buffer";
  audio_device_buffer_ = audio_buffer;
  const int sample_rate_hz = audio_parameters_.sample_rate();
  ALOGD("SetRecordingSampleRate(%d)", sample_rate_hz);
  audio_device_buffer_->SetRecordingSampleRate(static_cast<uint32_t>(sample_rate_hz));
  const size_t channels = audio_parameters_.channels();
  ALOGD("SetRecordingChannels(%zu)", channels);
  audio_device_buffer_->SetRecordingChannels(channels);
  AllocateDataBuffers();
}

// Accepts either value and reports success without touching the capture path.
int OpenSLESRecorder::EnableBuiltInAEC(bool enable) {
  ALOGD("EnableBuiltInAEC(%d)", enable);
  ALOGE("Not implemented");
  return 0;
}

int OpenSLESRecorder::EnableBuiltInAGC(bool enable) {
  ALOGD("EnableBuiltInAGC(%d)", enable);
  ALOGE("Not implemented");
  return 0;
}

int OpenSLESRecorder::EnableBuiltInNS(bool enable) {
  ALOGD("EnableBuiltInNS(%d)", enable);
  ALOGE("Not implemented");
  return 0;
}

// Each buffer holds channels × frames zeroed int16 samples; mono with 192 frames gives 192
// samples, logged as 384 bytes. A second call replaces the adapter and both buffers.
void OpenSLESRecorder::AllocateDataBuffers() {
  ALOGD("AllocateDataBuffers");
  RTC_CHECK(audio_device_buffer_) << "audio_device_buffer_";
  const size_t frames = audio_parameters_.frames_per_buffer();
  const size_t channels = audio_parameters_.channels();
  ALOGD("frames per native buffer: %zu", frames);
  ALOGD("frames per 10ms buffer: %zu", audio_parameters_.frames_per_10ms_buffer());
  ALOGD("bytes per native buffer: %zu", 2 * channels * frames);
  ALOGD("native sample rate: %d", audio_parameters_.sample_rate());
  adapter_ = std::make_unique<TenMsBlockAdapter>(audio_device_buffer_);
  audio_buffers_.reset(new std::unique_ptr<int16_t[]>[kNumOfRecordBuffers]);
  for (SLuint32 i = 0; i < kNumOfRecordBuffers; ++i) {
    audio_buffers_[i].reset(new int16_t[channels * frames]());
  }
}

bool OpenSLESRecorder::ObtainEngineInterface() {
  ALOGD("ObtainEngineInterface");
  if (engine_) return true;
  SLObjectItf engine_object = audio_manager_->GetOpenSLEngine();
  if (engine_object == nullptr) {
    ALOGE("Failed to access the global OpenSL engine");
    return false;
  }
  LOG_ON_ERROR_RETURN(
      (*engine_object) ->GetInterface(engine_object, SL_IID_ENGINE, &engine_), false);
  return true;
}

// Returns true at once if a recorder already exists. The source is the default audio input and the
// sink is the two-buffer simple queue in pcm_format_; both interfaces are required. The preset is
// set between creation and Realize. After Realize, the record and queue interfaces are fetched and
// the callback is registered with this as its context.
bool OpenSLESRecorder::CreateAudioRecorder() {
  ALOGD("CreateAudioRecorder");
  if (recorder_object_.Get()) return true;
  SLDataLocator_IODevice mic_locator = {SL_DATALOCATOR_IODEVICE, SL_IODEVICE_AUDIOINPUT,
                                        SL_DEFAULTDEVICEID_AUDIOINPUT, nullptr};
  SLDataSource audio_source = {&mic_locator, nullptr};
  SLDataLocator_AndroidSimpleBufferQueue buffer_queue = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE,
                                                         kNumOfRecordBuffers};
  SLDataFormat_PCM format = pcm_format_;
  SLDataSink audio_sink = {&buffer_queue, &format};
  const SLInterfaceID interface_id[] = {SL_IID_ANDROIDSIMPLEBUFFERQUEUE,
                                        SL_IID_ANDROIDCONFIGURATION};
  const SLboolean interface_required[] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
#define arraysize(a) (sizeof(a) / sizeof((a)[0]))
  LOG_ON_ERROR_RETURN((*engine_)->CreateAudioRecorder( engine_, recorder_object_.Receive(),
                          &audio_source, &audio_sink, arraysize(interface_id), interface_id,
                          interface_required),
                      false);
#undef arraysize
  SLAndroidConfigurationItf recorder_config;
  LOG_ON_ERROR_RETURN((recorder_object_->GetInterface(recorder_object_.Get(),
                                                      SL_IID_ANDROIDCONFIGURATION,
                                                      &recorder_config)),
                      false);
  // The voice-communication preset; the tests expect its value to be 4.
  SLint32 stream_type = SL_ANDROID_RECORDING_PRESET_VOICE_COMMUNICATION;
  LOG_ON_ERROR_RETURN(((*recorder_config) ->SetConfiguration(recorder_config,
                                                             SL_ANDROID_KEY_RECORDING_PRESET,
                                                             &stream_type, sizeof(SLint32))),
                      false);
  LOG_ON_ERROR_RETURN((recorder_object_->Realize(recorder_object_.Get(), SL_BOOLEAN_FALSE)),
                      false);
  LOG_ON_ERROR_RETURN((recorder_object_->GetInterface( recorder_object_.Get(), SL_IID_RECORD,
                                                      &recorder_)),
                      false);
  LOG_ON_ERROR_RETURN((recorder_object_->GetInterface( recorder_object_.Get(),
                                                      SL_IID_ANDROIDSIMPLEBUFFERQUEUE,
                                                      &simple_buffer_queue_)),
                      false);
  LOG_ON_ERROR_RETURN(((*simple_buffer_queue_) ->RegisterCallback(simple_buffer_queue_,
                                                                  SimpleBufferQueueCallback,
                                                                  this)),
                      false);
  return true;
}

// Unregisters the callback, whose context is this, before destroying the object. The interface
// pointers belonged to that object and are cleared with it.
void OpenSLESRecorder::DestroyAudioRecorder() {
  ALOGD("DestroyAudioRecorder");
  if (!recorder_object_.Get()) return;
  (*simple_buffer_queue_)->RegisterCallback(simple_buffer_queue_, nullptr, nullptr);
  recorder_object_.Reset();
  recorder_ = nullptr;
  simple_buffer_queue_ = nullptr;
}

void OpenSLESRecorder::SimpleBufferQueueCallback(SLAndroidSimpleBufferQueueItf, void* context) {
  static_cast<OpenSLESRecorder*>(context)->ReadBufferQueue();
}

void OpenSLESRecorder::ReadBufferQueue() {
  SLuint32 state = 0;
  SLresult err = (*recorder_)->GetRecordState(recorder_, &state);
  // A failed state read counts as not recording, so nothing is delivered or queued.
  if (err != SL_RESULT_SUCCESS || state != SL_RECORDSTATE_RECORDING) {
    ALOGW("Buffer callback in non-recording state!");
    return;
  }
  const uint32_t now = NowMs();
  // Unsigned subtraction, so the 32-bit millisecond wrap still gives the true gap.
  const uint32_t diff = now - last_rec_time_;
  if (diff > kMaxRecordCallbackGapMs) ALOGW("Bad OpenSL ES record timing, dT=%u [ms]", diff);
  last_rec_time_ = now;
  const size_t samples = audio_parameters_.channels() * audio_parameters_.frames_per_buffer();
  // buffer_index_ names the oldest queued buffer, which is the one just filled. Start queues 0 and
  // 1 and leaves the index at 0, so the first callback delivers buffer 0, queues it again and
  // moves on to 1.
  adapter_->DeliverRecordedData(
      rtc::ArrayView<const int16_t>(audio_buffers_[buffer_index_].get(), samples), kRecordDelayMs);
  // Keeps two buffers in flight; any failure is logged inside EnqueueAudioBuffer.
  EnqueueAudioBuffer();
}

// Queues the buffer at buffer_index_, sized in bytes as 2 × channels × frames, e.g. 2 × 2 × 192 =
// 768 for stereo. The index advances only on success, so a failed buffer is tried again at the
// same index.
bool OpenSLESRecorder::EnqueueAudioBuffer() {
  const size_t bytes =
      2 * audio_parameters_.channels() * audio_parameters_.frames_per_buffer();
  SLresult err = (*simple_buffer_queue_)
                     ->Enqueue(simple_buffer_queue_, audio_buffers_[buffer_index_].get(),
                               static_cast<SLuint32>(bytes));
  if (err != SL_RESULT_SUCCESS) {
    ALOGE("Enqueue failed: %s", GetSLErrorString(err));
    return false;
  }
  buffer_index_ = (buffer_index_ + 1) % kNumOfRecordBuffers;
  return true;
}

uint32_t OpenSLESRecorder::NowMs() const { return static_cast<uint32_t>(clock_->NowMillis()); }

}  // namespace vrtc

// Unity builds join this file with others: keep the log macros local.
#undef ALOGW
#undef ALOGE
#undef ALOGD
#undef TAG
#undef LOG_ON_ERROR_RETURN
