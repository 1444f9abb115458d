/*
 * Plays audio through OpenSL ES for the device layer. InitPlayout fetches the engine interface
 * from the manager's engine object and builds an output mix. StartPlayout creates a player on that
 * mix, queues two silent buffers and sets it playing. After that, OpenSL ES calls
 * SimpleBufferQueueCallback on its own thread each time a buffer finishes, and EnqueuePlayoutData
 * refills that buffer from the device buffer through the adapter. AttachAudioBuffer must run
 * before StartPlayout, because it allocates the adapter and both buffers that the priming writes
 * into.
 */
#include "modules/audio_device/android/opensles_player.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/ten_ms_block_adapter.h"
#include "platform/android/log.h"
#include "rtc_base/checks.h"
#include "rtc_base/monotonic_clock.h"

#define TAG "OpenSLESPlayer"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)
#define ALOGW(...) __android_log_print(ANDROID_LOG_WARN, TAG, __VA_ARGS__)

// Logs a failed OpenSL ES call with its expression and returns `ret`.
#define RETURN_ON_ERROR(op, ...)                                   \
  do {                                                             \
    SLresult err = (op);                                           \
    if (err != SL_RESULT_SUCCESS) {                                \
      ALOGE("%s failed: %s", #op, vrtc::GetSLErrorString(err));    \
      return __VA_ARGS__;                                          \
    }                                                              \
  } while (0)

namespace vrtc {
namespace {

// Callback gaps longer than this are reported: at two native buffers of
// latency, a gap this long has certainly been heard as a glitch.
constexpr uint32_t kMaxCallbackGapMs = 150;
// The playout delay handed to the device buffer with every request.
constexpr int kPlayoutDelayMs = 25;
// Queue depth of the player; buffer_index_ wraps modulo this value, and audio_buffers_ in the
// header holds exactly this many buffers.
constexpr SLuint32 kNumOfOpenSLESBuffers = 2;

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

// Playout parameters are read once and the PCM format is derived from them here, so an unsupported
// rate or channel count ends the process at construction. The clock stays the system clock until
// SetClockForTesting replaces it.
OpenSLESPlayer::OpenSLESPlayer(AudioManagerInterface* audio_manager)
    : audio_manager_(audio_manager),
      audio_parameters_(audio_manager->GetPlayoutAudioParameters()),
      pcm_format_(
          MakePcmFormat(audio_parameters_.channels(), audio_parameters_.sample_rate(), 16)),
      clock_(rtc::MonotonicClock::System()) {
  ALOGD("ctor[tid=%d]", ThreadId());
}

// Stops playout first, then destroys the player object, whose sink was built on the mix, and only
// then the mix. The engine object belongs to the manager, so engine_ is only forgotten.
OpenSLESPlayer::~OpenSLESPlayer() {
  ALOGD("dtor[tid=%d]", ThreadId());
  Terminate();
  DestroyAudioPlayer();
  DestroyMix();
  engine_ = nullptr;
}

int OpenSLESPlayer::Init() {
  ALOGD("Init[tid=%d]", ThreadId());
  if (audio_parameters_.channels() == 2) ALOGW("Stereo mode is enabled");
  return 0;
}

int OpenSLESPlayer::Terminate() {
  ALOGD("Terminate[tid=%d]", ThreadId());
  StopPlayout();
  return 0;
}

// Builds the mix but not the player. A mix that failed to build shows up later, when
// CreateAudioPlayer returns false without one and StartPlayout returns -1.
int OpenSLESPlayer::InitPlayout() {
  ALOGD("InitPlayout[tid=%d]", ThreadId());
  if (!ObtainEngineInterface()) {
    ALOGE("Failed to obtain SL Engine interface");
    return -1;
  }
  CreateMix();
  buffer_index_ = 0;
  initialized_ = true;
  return 0;
}

int OpenSLESPlayer::StartPlayout() {
  ALOGD("StartPlayout[tid=%d]", ThreadId());
  // Whatever the adapter kept from an earlier session would play late.
  if (adapter_) adapter_ = std::make_unique<TenMsBlockAdapter>(audio_device_buffer_);
  // Without a player object nothing below can work; say so instead of
  // following a null interface.
  if (!CreateAudioPlayer()) {
    ALOGE("Failed to create the audio player");
    return -1;
  }
  // Stamped just before priming, so the first gap measured is the setup time and not the time
  // since construction.
  last_play_time_ = NowMs();
  // Two buffers of silence start the queue; from then on every played
  // buffer is refilled from the callback.
  EnqueuePlayoutData(true);
  EnqueuePlayoutData(true);
  // Play is switched on only after both buffers are queued, so the device starts with a full
  // queue.
  RETURN_ON_ERROR((*player_)->SetPlayState(player_, SL_PLAYSTATE_PLAYING), -1);
  SLuint32 state = 0;
  (*player_)->GetPlayState(player_, &state);
  // playing_ follows the state the player reports, so a player that does not reach playing still
  // returns 0 but leaves Playing() false.
  playing_ = state == SL_PLAYSTATE_PLAYING;
  return 0;
}

// Does nothing unless playout is both initialized and playing. The player is stopped before its
// queue is cleared and the object destroyed. If either call fails, -1 comes back with the object,
// its callback and both flags unchanged.
int OpenSLESPlayer::StopPlayout() {
  ALOGD("StopPlayout[tid=%d]", ThreadId());
  if (!initialized_ || !playing_) return 0;
  RETURN_ON_ERROR((*player_)->SetPlayState(player_, SL_PLAYSTATE_STOPPED), -1);
  RETURN_ON_ERROR((*simple_buffer_queue_)->Clear(simple_buffer_queue_), -1);
  DestroyAudioPlayer();
  initialized_ = false;
  playing_ = false;
  return 0;
}

// Passes the native rate and channel count to the device buffer, then allocates. The pointer is
// stored but not owned, and it must outlive playout.
void OpenSLESPlayer::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  ALOGD("AttachAudioBuffer");
  audio_device_buffer_ = audio_buffer;
  const int sample_rate_hz = audio_parameters_.sample_rate();
  ALOGD("SetPlayoutSampleRate(%d)", sample_rate_hz);
  audio_device_buffer_->SetPlayoutSampleRate(static_cast<uint32_t>(sample_rate_hz));
  const size_t channels = audio_parameters_.channels();
  ALOGD("SetPlayoutChannels(%zu)", channels);
  audio_device_buffer_->SetPlayoutChannels(channels);
  AllocateDataBuffers();
}

// Each of the two buffers holds channels × frames_per_buffer zeroed int16 samples: 2 × 192 = 384
// samples, or 768 bytes. A second call replaces the adapter and both buffers.
void OpenSLESPlayer::AllocateDataBuffers() {
  ALOGD("AllocateDataBuffers");
  RTC_CHECK(audio_device_buffer_) << "audio_device_buffer_";
  const size_t samples = audio_parameters_.channels() * audio_parameters_.frames_per_buffer();
  ALOGD("native buffer size: %zu", samples);
  const int rate = audio_parameters_.sample_rate();
  ALOGD("native buffer size in ms: %.2f",
        rate == 0 ? 0.0 : audio_parameters_.frames_per_buffer() / (rate / 1000.0));
  adapter_ = std::make_unique<TenMsBlockAdapter>(audio_device_buffer_);
  for (auto& buffer : audio_buffers_) buffer.reset(new int16_t[samples]());
}

// Fetched once and then reused. Only the engine interface is taken; the engine object itself stays
// the manager's.
bool OpenSLESPlayer::ObtainEngineInterface() {
  ALOGD("ObtainEngineInterface");
  if (engine_) return true;
  SLObjectItf engine_object = audio_manager_->GetOpenSLEngine();
  if (engine_object == nullptr) {
    ALOGE("Failed to access the global OpenSL engine");
    return false;
  }
  RETURN_ON_ERROR((*engine_object)->GetInterface(engine_object, SL_IID_ENGINE, &engine_), false);
  return true;
}

bool OpenSLESPlayer::CreateMix() {
  ALOGD("CreateMix");
  if (output_mix_.Get()) return true;
  RETURN_ON_ERROR((*engine_)->CreateOutputMix(engine_, output_mix_.Receive(), 0, nullptr, nullptr),
                  false);
  RETURN_ON_ERROR(output_mix_->Realize(output_mix_.Get(), SL_BOOLEAN_FALSE), false);
  return true;
}

void OpenSLESPlayer::DestroyMix() {
  ALOGD("DestroyMix");
  output_mix_.Reset();
}

// Returns true at once if a player already exists, and false without an engine interface or a mix.
// The source is a two-buffer simple queue in pcm_format_ and the sink is the mix. All three
// interfaces are required, so creation fails rather than yielding a player without them. The
// stream type is set between creation and Realize.
bool OpenSLESPlayer::CreateAudioPlayer() {
  ALOGD("CreateAudioPlayer");
  if (player_object_.Get()) return true;
  if (!engine_ || !output_mix_.Get()) return false;
  SLDataLocator_AndroidSimpleBufferQueue simple_buffer_queue = {
      SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, kNumOfOpenSLESBuffers};
  SLDataFormat_PCM format = pcm_format_;
  SLDataSource audio_source = {&simple_buffer_queue, &format};
  SLDataLocator_OutputMix locator_output_mix = {SL_DATALOCATOR_OUTPUTMIX, output_mix_.Get()};
  SLDataSink audio_sink = {&locator_output_mix, nullptr};
  const SLInterfaceID interface_ids[] = {SL_IID_ANDROIDCONFIGURATION, SL_IID_BUFFERQUEUE,
                                         SL_IID_VOLUME};
  const SLboolean interface_required[] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
#define arraysize(a) (sizeof(a) / sizeof((a)[0]))
  RETURN_ON_ERROR((*engine_)->CreateAudioPlayer(
                      engine_, player_object_.Receive(), &audio_source, &audio_sink,
                      arraysize(interface_ids), interface_ids, interface_required),
                  false);
#undef arraysize
  SLAndroidConfigurationItf player_config;
  RETURN_ON_ERROR(player_object_->GetInterface(player_object_.Get(), SL_IID_ANDROIDCONFIGURATION,
                                               &player_config),
                  false);
  SLint32 stream_type = SL_ANDROID_STREAM_VOICE;
  RETURN_ON_ERROR((*player_config)
                      ->SetConfiguration(player_config, SL_ANDROID_KEY_STREAM_TYPE, &stream_type,
                                         sizeof(SLint32)),
                  false);
  RETURN_ON_ERROR(player_object_->Realize(player_object_.Get(), SL_BOOLEAN_FALSE), false);
  RETURN_ON_ERROR(player_object_->GetInterface(player_object_.Get(), SL_IID_PLAY, &player_),
                  false);
  RETURN_ON_ERROR(player_object_->GetInterface(player_object_.Get(), SL_IID_BUFFERQUEUE,
                                               &simple_buffer_queue_),
                  false);
  // The context is this, so the callback has to be unregistered before the player goes away;
  // DestroyAudioPlayer does that.
  RETURN_ON_ERROR((*simple_buffer_queue_)
                      ->RegisterCallback(simple_buffer_queue_, SimpleBufferQueueCallback, this),
                  false);
  RETURN_ON_ERROR(player_object_->GetInterface(player_object_.Get(), SL_IID_VOLUME, &volume_),
                  false);
  return true;
}

// Unregisters the callback before destroying the object. The three interface pointers belonged to
// that object, so they are cleared along with it.
void OpenSLESPlayer::DestroyAudioPlayer() {
  ALOGD("DestroyAudioPlayer");
  if (!player_object_.Get()) return;
  if (simple_buffer_queue_) {
    (*simple_buffer_queue_)->RegisterCallback(simple_buffer_queue_, nullptr, nullptr);
  }
  player_object_.Reset();
  player_ = nullptr;
  simple_buffer_queue_ = nullptr;
  volume_ = nullptr;
}

void OpenSLESPlayer::SimpleBufferQueueCallback(SLAndroidSimpleBufferQueueItf, void* context) {
  static_cast<OpenSLESPlayer*>(context)->FillBufferQueue();
}

// Refills only while the player reports playing. A callback that arrives after a stop, or when the
// state can't be read, queues nothing.
void OpenSLESPlayer::FillBufferQueue() {
  SLuint32 state = SL_PLAYSTATE_STOPPED;
  SLresult err = (*player_)->GetPlayState(player_, &state);
  if (err != SL_RESULT_SUCCESS) {
    ALOGE("GetPlayState failed: %d", static_cast<int>(err));
    return;
  }
  if (state == SL_PLAYSTATE_PLAYING) {
    EnqueuePlayoutData(false);
  } else {
    ALOGW("Buffer callback in non-playing state!");
  }
}

// Fills the buffer at buffer_index_ and queues it. With two buffers alternating, that is the one
// that just finished: priming queues 0 then 1 and leaves the index at 0, so the first callback
// refills 0 while 1 plays.
void OpenSLESPlayer::EnqueuePlayoutData(bool silence) {
  const uint32_t now = NowMs();
  // Unsigned subtraction survives the 32-bit millisecond wrap: now 5 after 4294967290 gives 11.
  const uint32_t diff = now - last_play_time_;
  // The test is strictly greater: a 150 ms gap passes and 151 warns.
  if (diff > kMaxCallbackGapMs) ALOGW("Bad OpenSL ES playout timing, dT=%u [ms]", diff);
  last_play_time_ = now;
  const size_t samples = audio_parameters_.channels() * audio_parameters_.frames_per_buffer();
  int16_t* audio = audio_buffers_[buffer_index_].get();
  if (silence) {
    memset(audio, 0, samples * sizeof(int16_t));
  } else {
    // Asks the adapter for exactly one native buffer of samples, and each request carries the
    // fixed 25 ms delay.
    adapter_->GetPlayoutData(rtc::ArrayView<int16_t>(audio, samples), kPlayoutDelayMs);
  }
  SLresult err = (*simple_buffer_queue_)
                     ->Enqueue(simple_buffer_queue_, audio,
                               static_cast<SLuint32>(samples * sizeof(int16_t)));
  if (err != SL_RESULT_SUCCESS) ALOGE("Enqueue failed: %d", static_cast<int>(err));
  buffer_index_ = (buffer_index_ + 1) % kNumOfOpenSLESBuffers;
}

uint32_t OpenSLESPlayer::NowMs() const { return static_cast<uint32_t>(clock_->NowMillis()); }

}  // namespace vrtc

// Unity builds join this file with others: keep the log macros local.
#undef ALOGW
#undef ALOGE
#undef ALOGD
#undef TAG
#undef RETURN_ON_ERROR
