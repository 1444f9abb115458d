/*
 * Adapts a platform audio device module to the engine's audio device interface. Init has the
 * factory build the platform module on the worker thread, then, on the status thread, wraps it in
 * an observed device whose state events go to an AudioStateObserverImpl built from state_observer_
 * and settings_. Most later calls go through Forward or Query: they take mutex_, return a fixed
 * value while module_ is null, and run the module call synchronously on the worker thread. Volumes
 * cross the boundary on a 0 to 100 scale. Audio samples flow through audio_transport_, which
 * RegisterAudioCallback hands to the module. Start, stop and mute calls record flags that
 * RestartAudioDevice later replays.
 */
#include "engine/modules/audio_device/ovelo_audio_device_impl.h"

#include <algorithm>
#include <utility>

#include "modules/audio_device/include/audio_device_data_observer.h"
#include "rtc_base/logging.h"

namespace OveloEngine {
namespace {

constexpr char kVersion[] = "1.1.3.1cd0e7816b";
// Appended after the operation name in the log, so every call made before Init yields one line
// naming the call.
constexpr char kNullModule[] = " Failed to adm_ is null.";
// What a platform that leaves its maximum unset is taken to use.
constexpr uint32_t kDefaultMaxVolume = 255;
// Top of the engine-facing volume scale; platform volumes are converted to and from 0 to this
// value.
constexpr uint32_t kMaxScaledVolume = 100;

// Each thread is running on return, so the constructor can post to it at once; BlockingCall on
// either thread runs the task there and waits.
std::unique_ptr<rtc::ovelo::Thread> StartThread(const char* name) {
  std::unique_ptr<rtc::ovelo::Thread> thread = rtc::ovelo::Thread::Create();
  thread->SetName(name, nullptr);
  thread->Start();
  return thread;
}

}  // namespace

// Only starts the two threads; no platform module exists until Init succeeds.
OveloAudioDeviceImpl::OveloAudioDeviceImpl(
    std::unique_ptr<PlatformAudioDeviceFactory> platform_factory)
    : platform_factory_(std::move(platform_factory)),
      worker_thread_(StartThread("adm_worker_thread")),
      status_thread_(StartThread("adm_status_callback_thread")) {}

// mutex_ is held across termination and the status-thread reset, so no forwarded call can start on
// a module being torn down.
OveloAudioDeviceImpl::~OveloAudioDeviceImpl() {
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    // TerminateLocked requires a non-null module_, hence the check; it stops playout and recording
    // before Terminate.
    if (module_) TerminateLocked();
    // The observers deliver on the status thread: they go there, so a task
    // they posted either ran already or finds them gone.
    status_thread_->BlockingCall([this] {
      state_event_observer_.reset();
      module_ = nullptr;
      platform_module_ = nullptr;
    });
  }
  // The threads are stopped after the lock scope closes, once no work that needs them remains.
  worker_thread_->Stop();
  status_thread_->Stop();
}

// Holds mutex_ for the whole worker hop, so forwarded calls are serialized against each other and
// against Init and Terminate. With no module it logs and returns -1 without touching the worker.
// The lambda's result is narrowed to int32_t, so int16_t counts pass through. A null failure_text
// turns off the failure log, for lambdas that log by themselves.
template <typename Call>
int32_t OveloAudioDeviceImpl::Forward(const char* operation, const char* failure_text,
                                      Call&& call) const {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) {
    RTC_LOG(LS_INFO) << operation << kNullModule;
    return -1;
  }
  // Set before the hop: a quitting worker runs nothing.
  int32_t result = -1;
  Module* module = module_.get();
  // Capturing by reference is sound only because BlockingCall waits, keeping result, module and
  // the caller's arguments alive for the task.
  worker_thread_->BlockingCall([&] { result = static_cast<int32_t>(call(module)); });
  // Any nonzero result is logged, including positive counts returned by PlayoutDevices or
  // GetPlayoutUnderrunCount; the value is still returned unchanged.
  if (result != 0 && failure_text) RTC_LOG(LS_INFO) << "operator()" << failure_text;
  return result;
}

// Boolean twin of Forward: returns absent both when no module exists and when the worker does not
// run the task, since answer starts out equal to it.
template <typename Call>
bool OveloAudioDeviceImpl::Query(bool absent, Call&& call) const {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) return absent;
  bool answer = absent;
  Module* module = module_.get();
  worker_thread_->BlockingCall([&] { answer = call(module); });
  return answer;
}

// Logs and returns the given result; most sharing and loopback calls pass 0 (success), the stereo
// sharing calls pass -1.
int32_t OveloAudioDeviceImpl::NotImplemented(const char* operation, int32_t result) const {
  RTC_LOG(LS_INFO) << operation << " Not implemented";
  return result;
}

// Reports a constant without asking the platform, but only once a module exists; out is left
// unwritten on the -1 path.
int32_t OveloAudioDeviceImpl::ModuleFixedValue(uint32_t value, uint32_t* out) const {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) return -1;
  *out = value;
  return 0;
}

const char* OveloAudioDeviceImpl::GetVersion() { return kVersion; }

// Unlike Forward, this reads module_ under the lock, releases it, and calls the module on the
// caller's thread instead of the worker.
int32_t OveloAudioDeviceImpl::ActiveAudioLayer(int* layer) const {
  Module* module = nullptr;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    module = module_.get();
  }
  if (!module) return -1;
  Module::AudioLayer active = Module::kPlatformDefaultAudio;
  // The platform reports into a local; layer is written only on success, so on failure the
  // caller's value stays as it was.
  const int32_t result = module->ActiveAudioLayer(&active);
  if (result == 0) *layer = active;
  return result;
}

// The engine transport is stored in audio_transport_ only when a module exists; with no module
// nothing changes and -1 is returned.
int32_t OveloAudioDeviceImpl::RegisterAudioCallback(OveloAudioTransport* transport) {
  Module* module = nullptr;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    module = module_.get();
  }
  if (!module) return -1;
  // The callback is swapped in before registration, so the module never sees audio_transport_ with
  // a stale engine transport; registering the same object again is how a later transport takes
  // over.
  audio_transport_.SetCallback(transport);
  int32_t result = -1;
  worker_thread_->BlockingCall([&] { result = module->RegisterAudioCallback(&audio_transport_); });
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "operator()" << "RegisterAudioCallback failed: " << result;
  }
  return result;
}

// Only stores the pointer; Init passes the value held at that time into the observers it builds.
int32_t OveloAudioDeviceImpl::SetAudioStateObserver(OveloAudioStateObserver* observer) {
  state_observer_ = observer;
  return 0;
}

// The observers built by Init hold a pointer to settings_, so changes made here reach them without
// a rebuild. Each field is an atomic stored separately, so a reader running meanwhile may see some
// fields new and others old.
void OveloAudioDeviceImpl::SetAudioStateObserverConfig(
    const OveloAudioStateObserverConfig* config) {
  // A null config leaves every setting as it was; the log still prints the current values.
  if (config) {
    settings_.enable_audio_level_capture = config->enable_audio_level_capture;
    settings_.enable_audio_level_render = config->enable_audio_level_render;
    settings_.enable_audio_level_share = config->enable_audio_level_share;
    settings_.enable_energy_capture = config->enable_energy_capture;
    settings_.enable_energy_render = config->enable_energy_render;
    settings_.enable_energy_share = config->enable_energy_share;
    settings_.enable_audio_route_change = config->enable_audio_route_change;
    settings_.enable_volume_change = config->enable_volume_change;
    settings_.enable_mute_change = config->enable_mute_change;
    settings_.enable_device_change = config->enable_device_change;
    settings_.enable_interruption_change = config->enable_interruption_change;
    settings_.capture_interval_ms = config->capture_interval_ms;
    settings_.render_interval_ms = config->render_interval_ms;
  }
  RTC_LOG(LS_INFO) << "SetAudioStateObserverConfig" << " out"
                   << " enable_audio_level_capture: " << settings_.enable_audio_level_capture.load()
                   << " enable_audio_level_render: " << settings_.enable_audio_level_render.load()
                   << " enable_audio_level_share: " << settings_.enable_audio_level_share.load()
                   << " enable_energy_capture: " << settings_.enable_energy_capture.load()
                   << " enable_energy_render: " << settings_.enable_energy_render.load()
                   << " enable_energy_share: " << settings_.enable_energy_share.load()
                   << " enable_audio_route_change: " << settings_.enable_audio_route_change.load()
                   << " enable_volume_change: " << settings_.enable_volume_change.load()
                   << " enable_mute_change: " << settings_.enable_mute_change.load()
                   << " enable_device_change: " << settings_.enable_device_change.load()
                   << " enable_interruption_change: "
                   << settings_.enable_interruption_change.load()
                   << " capture_interval_ms: " << settings_.capture_interval_ms.load()
                   << " render_interval_ms: " << settings_.render_interval_ms.load();
}

// A second call while module_ exists skips creation and only runs module_->Init again on the same
// module.
int32_t OveloAudioDeviceImpl::Init(void* context) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) {
    // Runs on the caller's thread before the worker hop, for whatever setup the factory needs
    // there.
    platform_factory_->PrepareCallingThread();
    worker_thread_->BlockingCall([&] {
      // The platform module is created on the worker, the thread every later forwarded call runs
      // on.
      platform_module_ = platform_factory_->Create(context, layer_selector_);
    });
    // Both observers are built on the status thread, the thread the destructor later uses to
    // release them.
    status_thread_->BlockingCall([&] {
      OveloAudioStateObserver* target = state_observer_;
      // This instance is the one later registered with module_; a separate instance is handed to
      // CreateObservedAudioDevice, both built from the same target and settings_.
      state_event_observer_ = std::make_unique<AudioStateObserverImpl>(target, &settings_, this);
      if (platform_module_) {
        // If the factory returned null, module_ stays null and every later call takes its
        // no-module path.
        module_ = vrtc::ovelo::CreateObservedAudioDevice(
            platform_module_, std::make_unique<AudioStateObserverImpl>(target, &settings_, this));
      }
      if (!module_) RTC_LOG(LS_INFO) << "operator()" << "  Failed to create the ADM.";
    });
  }
  if (!module_) {
    RTC_LOG(LS_INFO) << "Init" << "  Failed to adm_ is null.";
    return -1;
  }
  int32_t result = -1;
  // Module Init also runs on the worker, after wrapping, so the observed wrapper sees the
  // initialization.
  worker_thread_->BlockingCall([&] {
    result = module_->Init();
    if (result != 0) RTC_LOG(LS_INFO) << "operator()" << "  Failed to initialize the ADM.";
    // The state observer is registered even when Init failed.
    module_->RegisterAudioStateObserver(state_event_observer_.get());
  });
  return result;
}

// Caller must hold mutex_ and ensure module_ is non-null. Streams are stopped straight on the
// module, so playout_wanted_ and recording_wanted_ keep their values. module_ is not cleared, so
// Init afterwards reuses it. Returns 0 when the module was never initialized.
int32_t OveloAudioDeviceImpl::TerminateLocked() {
  int32_t result = 0;
  Module* module = module_.get();
  worker_thread_->BlockingCall([&] {
    if (module->Playing()) module->StopPlayout();
    if (module->Recording()) module->StopRecording();
    if (module->Initialized()) {
      result = module->Terminate();
      if (result != 0) RTC_LOG(LS_INFO) << "operator()" << " Failed to terminate the ADM.";
    }
  });
  return result;
}

int32_t OveloAudioDeviceImpl::Terminate() {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) {
    RTC_LOG(LS_INFO) << "Terminate" << kNullModule;
    return -1;
  }
  return TerminateLocked();
}

// Reads the pointer under the lock but asks the module on the caller's thread, like
// ActiveAudioLayer.
bool OveloAudioDeviceImpl::Initialized() const {
  Module* module = nullptr;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    module = module_.get();
  }
  return module ? module->Initialized() : false;
}

// The count is the return value; with no module Forward returns -1, which the cast keeps as -1.
int16_t OveloAudioDeviceImpl::PlayoutDevices() {
  return static_cast<int16_t>(Forward("PlayoutDevices", " Failed to get playout devices.",
                                      [](Module* m) { return m->PlayoutDevices(); }));
}

// Unlike PlayoutDevices, the no-module case returns 0 here; the lock is released before Forward,
// which takes it again and checks once more.
int16_t OveloAudioDeviceImpl::RecordingDevices() {
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    if (!module_) {
      RTC_LOG(LS_INFO) << "RecordingDevices" << kNullModule;
      return 0;
    }
  }
  // The count comes back as the int32_t result and is narrowed to int16_t.
  return static_cast<int16_t>(Forward("RecordingDevices", " Failed to get recording devices.",
                                      [](Module* m) { return m->RecordingDevices(); }));
}

int16_t OveloAudioDeviceImpl::SharingDevices() {
  return static_cast<int16_t>(NotImplemented("SharingDevices", 0));
}

int32_t OveloAudioDeviceImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                char guid[kAdmMaxGuidSize]) {
  return Forward("PlayoutDeviceName", " Failed to get playout device name.",
                 [&](Module* m) { return m->PlayoutDeviceName(index, name, guid); });
}

int32_t OveloAudioDeviceImpl::RecordingDeviceName(uint16_t index,
                                                  char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
  return Forward("RecordingDeviceName", " Failed to get recording device name.",
                 [&](Module* m) { return m->RecordingDeviceName(index, name, guid); });
}

int32_t OveloAudioDeviceImpl::PlayoutDefaultDeviceName(char[kAdmMaxDeviceNameSize],
                                                       char[kAdmMaxGuidSize]) {
  return NotImplemented("PlayoutDefaultDeviceName", 0);
}

int32_t OveloAudioDeviceImpl::RecordingDefaultDeviceName(char[kAdmMaxDeviceNameSize],
                                                         char[kAdmMaxGuidSize]) {
  return NotImplemented("RecordingDefaultDeviceName", 0);
}

int32_t OveloAudioDeviceImpl::SharingDeviceName(uint16_t, char[kAdmMaxDeviceNameSize],
                                                char[kAdmMaxGuidSize]) {
  return NotImplemented("SharingDeviceName", 0);
}

int32_t OveloAudioDeviceImpl::SetPlayoutDevice(uint16_t index) {
  return Forward("SetPlayoutDevice", " Failed to set playout device.",
                 [&](Module* m) { return m->SetPlayoutDevice(index); });
}

// The static_cast keeps the numeric value, so the engine's WindowsDeviceType and the module's must
// number their entries alike.
int32_t OveloAudioDeviceImpl::SetPlayoutDevice(WindowsDeviceType device) {
  return Forward("SetPlayoutDevice", " Failed to set playout device.", [&](Module* m) {
    return m->SetPlayoutDevice(static_cast<Module::WindowsDeviceType>(device));
  });
}

int32_t OveloAudioDeviceImpl::SetRecordingDevice(uint16_t index) {
  return Forward("SetRecordingDevice", " Failed to set recording device.",
                 [&](Module* m) { return m->SetRecordingDevice(index); });
}

int32_t OveloAudioDeviceImpl::SetRecordingDevice(WindowsDeviceType device) {
  return Forward("SetRecordingDevice", " Failed to set recording device.", [&](Module* m) {
    return m->SetRecordingDevice(static_cast<Module::WindowsDeviceType>(device));
  });
}

int32_t OveloAudioDeviceImpl::SetSharingDevice(uint16_t) {
  return NotImplemented("SetSharingDevice", 0);
}

int32_t OveloAudioDeviceImpl::SetSharingDevice(WindowsDeviceType) {
  return NotImplemented("SetSharingDevice", 0);
}

int32_t OveloAudioDeviceImpl::PlayoutIsAvailable(bool* available) {
  return Forward("PlayoutIsAvailable", " Failed to set PlayoutIsAvailable.",
                 [&](Module* m) { return m->PlayoutIsAvailable(available); });
}

int32_t OveloAudioDeviceImpl::InitPlayout() {
  return Forward("InitPlayout", " Failed to init playout.",
                 [](Module* m) { return m->InitPlayout(); });
}

bool OveloAudioDeviceImpl::PlayoutIsInitialized() const {
  return Query(false, [](Module* m) { return m->PlayoutIsInitialized(); });
}

int32_t OveloAudioDeviceImpl::RecordingIsAvailable(bool* available) {
  return Forward("RecordingIsAvailable", " Failed to check recording available.",
                 [&](Module* m) { return m->RecordingIsAvailable(available); });
}

int32_t OveloAudioDeviceImpl::InitRecording() {
  return Forward("InitRecording", " Failed to init recording.",
                 [](Module* m) { return m->InitRecording(); });
}

bool OveloAudioDeviceImpl::RecordingIsInitialized() const {
  return Query(false, [](Module* m) { return m->RecordingIsInitialized(); });
}

int32_t OveloAudioDeviceImpl::SharingIsAvailable(bool*) {
  return NotImplemented("SharingIsAvailable", 0);
}

int32_t OveloAudioDeviceImpl::InitSharing() { return NotImplemented("InitSharing", 0); }

// NotImplemented returns 0 here, so this always reports false.
bool OveloAudioDeviceImpl::SharingIsInitialized() const {
  return NotImplemented("SharingIsInitialized", 0) != 0;
}

int32_t OveloAudioDeviceImpl::StartPlayout() {
  // Wanted whatever the outcome, so a restart tries again.
  playout_wanted_ = true;
  return Forward("StartPlayout", " Failed to start playout.",
                 [](Module* m) { return m->StartPlayout(); });
}

// Cleared before forwarding, even if the stop fails, so RestartAudioDevice will not restart
// playout the caller stopped.
int32_t OveloAudioDeviceImpl::StopPlayout() {
  playout_wanted_ = false;
  return Forward("StopPlayout", " Failed to stop playout.",
                 [](Module* m) { return m->StopPlayout(); });
}

bool OveloAudioDeviceImpl::Playing() const {
  return Query(false, [](Module* m) { return m->Playing(); });
}

int32_t OveloAudioDeviceImpl::StartRecording() {
  recording_wanted_ = true;
  return Forward("StartRecording", " Failed to start recording.",
                 [](Module* m) { return m->StartRecording(); });
}

int32_t OveloAudioDeviceImpl::StopRecording() {
  recording_wanted_ = false;
  return Forward("StopRecording", " Failed to stop recording.",
                 [](Module* m) { return m->StopRecording(); });
}

bool OveloAudioDeviceImpl::Recording() const {
  return Query(false, [](Module* m) { return m->Recording(); });
}

int32_t OveloAudioDeviceImpl::StartSharing() { return NotImplemented("StartSharing", 0); }
int32_t OveloAudioDeviceImpl::StopSharing() { return NotImplemented("StopSharing", 0); }
bool OveloAudioDeviceImpl::Sharing() const { return NotImplemented("Sharing", 0) != 0; }

int32_t OveloAudioDeviceImpl::InitSpeaker() {
  return Forward("InitSpeaker", " Failed to init speaker.",
                 [](Module* m) { return m->InitSpeaker(); });
}

bool OveloAudioDeviceImpl::SpeakerIsInitialized() const {
  return Query(false, [](Module* m) { return m->SpeakerIsInitialized(); });
}

int32_t OveloAudioDeviceImpl::InitMicrophone() {
  return Forward("InitMicrophone", " Failed to init microphone.",
                 [](Module* m) { return m->InitMicrophone(); });
}

bool OveloAudioDeviceImpl::MicrophoneIsInitialized() const {
  return Query(false, [](Module* m) { return m->MicrophoneIsInitialized(); });
}

int32_t OveloAudioDeviceImpl::InitLoopback() { return NotImplemented("InitLoopback", 0); }

bool OveloAudioDeviceImpl::LoopbackIsInitialized() const {
  return NotImplemented("LoopbackIsInitialized", 0) != 0;
}

int32_t OveloAudioDeviceImpl::SpeakerVolumeIsAvailable(bool* available) {
  return Forward("SpeakerVolumeIsAvailable", " Failed to check speaker volume available.",
                 [&](Module* m) { return m->SpeakerVolumeIsAvailable(available); });
}

// Maps an engine volume from 0 to 100 onto the platform range. It gives up with -2 only when the
// availability query both fails and reports unavailable; a failing query that still sets available
// goes on. Example: volume 50 with max 255 gives 50 / 100 * 255 = 127.5, truncated to 127; volume
// 150 is clamped to 100 and sets 255.
template <typename IsAvailable, typename Max, typename Set>
int32_t OveloAudioDeviceImpl::SetScaledVolume(const char* operation, const char* failure_text,
                                              uint32_t volume, IsAvailable&& is_available,
                                              Max&& max, Set&& set) {
  return Forward(operation, nullptr, [&](Module* m) -> int32_t {
    bool available = false;
    const int32_t check = is_available(m, &available);
    if (check != 0 && !available) {
      RTC_LOG(LS_INFO) << operation << " volume is not available, ret: " << check;
      return -2;
    }
    uint32_t max_volume = kDefaultMaxVolume;
    // The return value of max is ignored; if it leaves max_volume untouched, kDefaultMaxVolume
    // applies.
    max(m, &max_volume);
    // A platform without a scale cannot be set.
    if (max_volume == 0) return -1;
    // The ratio is computed in float so volumes below 100 do not truncate to zero before scaling.
    const float wanted = static_cast<float>(std::min(volume, kMaxScaledVolume));
    const int32_t result =
        set(m, static_cast<uint32_t>(wanted / kMaxScaledVolume * max_volume));
    if (result != 0) RTC_LOG(LS_INFO) << "operator()" << failure_text;
    return result;
  });
}

// Maps a platform volume back to 0 to 100, truncating. Example: raw 127 with max 255 gives 127 *
// 100 / 255 = 49.8, reported as 49, so a set of 50 reads back as 49. A raw value above max is
// clamped to 100, and a max of 0 reports 0.
template <typename Max, typename Get>
int32_t OveloAudioDeviceImpl::GetScaledVolume(const char* operation, const char* failure_text,
                                              uint32_t* volume, Max&& max, Get&& get) const {
  return Forward(operation, nullptr, [&](Module* m) -> int32_t {
    uint32_t max_volume = kDefaultMaxVolume;
    max(m, &max_volume);
    uint32_t raw = 0;
    // volume is written only when the platform read succeeds; on failure the caller's value is
    // left as it was.
    const int32_t result = get(m, &raw);
    if (result != 0) {
      RTC_LOG(LS_INFO) << "operator()" << failure_text;
      return result;
    }
    *volume = max_volume == 0
                  ? 0
                  : std::min(kMaxScaledVolume,
                             static_cast<uint32_t>(static_cast<float>(raw) * kMaxScaledVolume /
                                                   max_volume));
    RTC_LOG(LS_INFO) << " " << operation << ": " << *volume;
    return 0;
  });
}

int32_t OveloAudioDeviceImpl::SetSpeakerVolume(uint32_t volume) {
  return SetScaledVolume(
      "SetSpeakerVolume", " Failed to set speaker volume.", volume,
      [](Module* m, bool* a) { return m->SpeakerVolumeIsAvailable(a); },
      [](Module* m, uint32_t* v) { return m->MaxSpeakerVolume(v); },
      [](Module* m, uint32_t v) { return m->SetSpeakerVolume(v); });
}

int32_t OveloAudioDeviceImpl::SpeakerVolume(uint32_t* volume) const {
  return GetScaledVolume(
      "SpeakerVolume", " Failed to get speaker volume.", volume,
      [](Module* m, uint32_t* v) { return m->MaxSpeakerVolume(v); },
      [](Module* m, uint32_t* v) { return m->SpeakerVolume(v); });
}

// The engine always sees the fixed 0 to 100 scale that SetScaledVolume and GetScaledVolume convert
// to and from, whatever the platform maximum is.
int32_t OveloAudioDeviceImpl::MaxSpeakerVolume(uint32_t* volume) const {
  return ModuleFixedValue(kMaxScaledVolume, volume);
}

int32_t OveloAudioDeviceImpl::MinSpeakerVolume(uint32_t* volume) const {
  return ModuleFixedValue(0, volume);
}

int32_t OveloAudioDeviceImpl::MicrophoneVolumeIsAvailable(bool* available) {
  return Forward("MicrophoneVolumeIsAvailable", " Failed to check microphone volume available.",
                 [&](Module* m) { return m->MicrophoneVolumeIsAvailable(available); });
}

int32_t OveloAudioDeviceImpl::SetMicrophoneVolume(uint32_t volume) {
  return SetScaledVolume(
      "SetMicrophoneVolume", "  Failed to set microphone volume.", volume,
      [](Module* m, bool* a) { return m->MicrophoneVolumeIsAvailable(a); },
      [](Module* m, uint32_t* v) { return m->MaxMicrophoneVolume(v); },
      [](Module* m, uint32_t v) { return m->SetMicrophoneVolume(v); });
}

int32_t OveloAudioDeviceImpl::MicrophoneVolume(uint32_t* volume) const {
  return GetScaledVolume(
      "MicrophoneVolume", " Failed to get microphone volume.", volume,
      [](Module* m, uint32_t* v) { return m->MaxMicrophoneVolume(v); },
      [](Module* m, uint32_t* v) { return m->MicrophoneVolume(v); });
}

int32_t OveloAudioDeviceImpl::MaxMicrophoneVolume(uint32_t* volume) const {
  return ModuleFixedValue(kMaxScaledVolume, volume);
}

int32_t OveloAudioDeviceImpl::MinMicrophoneVolume(uint32_t* volume) const {
  return ModuleFixedValue(0, volume);
}

int32_t OveloAudioDeviceImpl::LoopbackVolumeIsAvailable(bool*) {
  return NotImplemented("LoopbackVolumeIsAvailable", 0);
}
int32_t OveloAudioDeviceImpl::SetLoopbackVolume(uint32_t) {
  return NotImplemented("SetLoopbackVolume", 0);
}
int32_t OveloAudioDeviceImpl::LoopbackVolume(uint32_t*) const {
  return NotImplemented("LoopbackVolume", 0);
}
int32_t OveloAudioDeviceImpl::MaxLoopbackVolume(uint32_t* volume) const {
  return ModuleFixedValue(kMaxScaledVolume, volume);
}
int32_t OveloAudioDeviceImpl::MinLoopbackVolume(uint32_t* volume) const {
  return ModuleFixedValue(0, volume);
}

// Stores the flag only while a module exists and returns -1 otherwise.
int32_t OveloAudioDeviceImpl::SpeakerMuteIsSystem(bool is_system) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) return -1;
  speaker_mute_is_system_ = is_system;
  return 0;
}

// Forward reports failure through its return value; the mute state is recorded afterwards anyway.
int32_t OveloAudioDeviceImpl::SetSpeakerMute(bool enable) {
  const int32_t result = Forward("SetSpeakerMute", " Failed to set speaker mute.",
                                 [&](Module* m) { return m->SetSpeakerMute(enable); });
  // Recorded whatever the result and even with no module, so RestartAudioDevice reapplies the last
  // requested mute.
  speaker_muted_ = enable;
  return result;
}

int32_t OveloAudioDeviceImpl::SpeakerMute(bool* enabled) const {
  return Forward("SpeakerMute", " Failed to get speaker mute.",
                 [&](Module* m) { return m->SpeakerMute(enabled); });
}

int32_t OveloAudioDeviceImpl::MicrophoneMuteIsSystem(bool is_system) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) return -1;
  microphone_mute_is_system_ = is_system;
  return 0;
}

// Unlike the speaker path, the mute flag is recorded inside the worker task, so it is not updated
// when no module exists or when the availability gate returns early.
int32_t OveloAudioDeviceImpl::SetMicrophoneMute(bool enable) {
  return Forward("SetMicrophoneMute", nullptr, [&](Module* m) -> int32_t {
    bool available = false;
    const int32_t check = m->MicrophoneMuteIsAvailable(&available);
    // Stops only when the availability query both fails and reports unavailable, returning that
    // query's code.
    if (check != 0 && !available) {
      RTC_LOG(LS_INFO) << "  MicrophoneMuteIsAvailable:" << available << " ret:" << check;
      return check;
    }
    const int32_t result = m->SetMicrophoneMute(enable);
    if (result != 0) RTC_LOG(LS_INFO) << "operator()" << "  Failed to set microphone mute.";
    // Written on the worker thread after the set call, whether or not the call succeeded.
    microphone_muted_ = enable;
    return result;
  });
}

int32_t OveloAudioDeviceImpl::MicrophoneMute(bool* enabled) const {
  return Forward("MicrophoneMute", "  Failed to get microphone mute.",
                 [&](Module* m) { return m->MicrophoneMute(enabled); });
}

int32_t OveloAudioDeviceImpl::LoopbackMuteIsSystem(bool) {
  return NotImplemented("LoopbackMuteIsSystem", 0);
}
int32_t OveloAudioDeviceImpl::SetLoopbackMute(bool) { return NotImplemented("SetLoopbackMute", 0); }
int32_t OveloAudioDeviceImpl::LoopbackMute(bool*) const {
  return NotImplemented("LoopbackMute", 0);
}

int32_t OveloAudioDeviceImpl::StereoPlayoutIsAvailable(bool* available) const {
  return Forward("StereoPlayoutIsAvailable", "  Failed to check stereo playout available.",
                 [&](Module* m) { return m->StereoPlayoutIsAvailable(available); });
}

int32_t OveloAudioDeviceImpl::SetStereoPlayout(bool enable) {
  return Forward("SetStereoPlayout", "  Failed to set stereo playout.",
                 [&](Module* m) { return m->SetStereoPlayout(enable); });
}

int32_t OveloAudioDeviceImpl::StereoPlayout(bool* enabled) const {
  return Forward("StereoPlayout", "  Failed to get stereo playout.",
                 [&](Module* m) { return m->StereoPlayout(enabled); });
}

int32_t OveloAudioDeviceImpl::StereoRecordingIsAvailable(bool* available) const {
  return Forward("StereoRecordingIsAvailable", "  Failed to check stereo recording available.",
                 [&](Module* m) { return m->StereoRecordingIsAvailable(available); });
}

int32_t OveloAudioDeviceImpl::SetStereoRecording(bool enable) {
  return Forward("SetStereoRecording", "  Failed to set stereo recording.",
                 [&](Module* m) { return m->SetStereoRecording(enable); });
}

int32_t OveloAudioDeviceImpl::StereoRecording(bool* enabled) const {
  return Forward("StereoRecording", "  Failed to get stereo recording.",
                 [&](Module* m) { return m->StereoRecording(enabled); });
}

// These three report failure (-1), unlike the other sharing calls, which return 0.
int32_t OveloAudioDeviceImpl::StereoSharingIsAvailable(bool*) const {
  return NotImplemented("StereoSharingIsAvailable", -1);
}
int32_t OveloAudioDeviceImpl::SetStereoSharing(bool) {
  return NotImplemented("SetStereoSharing", -1);
}
int32_t OveloAudioDeviceImpl::StereoSharing(bool*) const {
  return NotImplemented("StereoSharing", -1);
}

// The delay is logged only on success, the only case in which delay_ms has been written.
int32_t OveloAudioDeviceImpl::PlayoutDelay(uint16_t* delay_ms) const {
  const int32_t result = Forward("PlayoutDelay", "  Failed to get playout delay.",
                                 [&](Module* m) { return m->PlayoutDelay(delay_ms); });
  if (result == 0) RTC_LOG(LS_INFO) << "  Playout delay: " << *delay_ms;
  return result;
}

bool OveloAudioDeviceImpl::BuiltInAECIsAvailable() const {
  return Query(false, [](Module* m) { return m->BuiltInAECIsAvailable(); });
}

bool OveloAudioDeviceImpl::BuiltInAGCIsAvailable() const {
  return Query(false, [](Module* m) { return m->BuiltInAGCIsAvailable(); });
}

bool OveloAudioDeviceImpl::BuiltInNSIsAvailable() const {
  return Query(false, [](Module* m) { return m->BuiltInNSIsAvailable(); });
}

int32_t OveloAudioDeviceImpl::EnableBuiltInAEC(bool enable) {
  return Forward("EnableBuiltInAEC", "  Failed to enable built-in AEC.",
                 [&](Module* m) { return m->EnableBuiltInAEC(enable); });
}

int32_t OveloAudioDeviceImpl::EnableBuiltInAGC(bool enable) {
  return Forward("EnableBuiltInAGC", "  Failed to enable built-in AGC.",
                 [&](Module* m) { return m->EnableBuiltInAGC(enable); });
}

int32_t OveloAudioDeviceImpl::EnableBuiltInNS(bool enable) {
  return Forward("EnableBuiltInNS", "  Failed to enable built-in NS.",
                 [&](Module* m) { return m->EnableBuiltInNS(enable); });
}

int32_t OveloAudioDeviceImpl::GetPlayoutUnderrunCount() const {
  return Forward("GetPlayoutUnderrunCount", "  Failed to get playout underrun count.",
                 [](Module* m) { return m->GetPlayoutUnderrunCount(); });
}

// Takes and drops mutex_, so it returns only after any forwarded call in progress has finished; it
// does nothing else.
int32_t OveloAudioDeviceImpl::ReservedOperation1() {
  vrtc::ovelo::MutexLock lock(&mutex_);
  return 0;
}

int32_t OveloAudioDeviceImpl::ReservedOperation2() {
  vrtc::ovelo::MutexLock lock(&mutex_);
  return 0;
}

int32_t OveloAudioDeviceImpl::ReservedOperation3() {
  vrtc::ovelo::MutexLock lock(&mutex_);
  return 0;
}

// Returns -1 in every case; the log appears only when no module exists.
int32_t OveloAudioDeviceImpl::SetAudioRoute(int) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) RTC_LOG(LS_INFO) << "SetAudioRoute" << kNullModule;
  return -1;
}

// With a module present this reports success after logging that the option is unsupported; without
// one it returns -1.
int32_t OveloAudioDeviceImpl::SetMixWithOthers(bool) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) return -1;
  RTC_LOG(LS_ERROR) << "SetMixWithOthers" << ": " << "SetMixWithOthers"
                    << " Not supported on this platform";
  return 0;
}

int32_t OveloAudioDeviceImpl::GetAudioRoute(int*) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!module_) RTC_LOG(LS_INFO) << "GetAudioRoute" << kNullModule;
  return -1;
}

// Restarts only streams the caller started (the wanted flags) that are also running. Both streams
// are stopped before either restarts. The results of the individual calls are ignored and 0 is
// always returned.
int32_t OveloAudioDeviceImpl::RestartAudioDevice() {
  bool playout_stopped = false;
  bool recording_stopped = false;
  // StopPlayout clears playout_wanted_ and StartPlayout below sets it again, so the flag ends
  // where it began.
  if (playout_wanted_ && Playing()) {
    StopPlayout();
    playout_stopped = true;
  }
  if (recording_wanted_ && Recording()) {
    StopRecording();
    recording_stopped = true;
  }
  // The recorded mute is read before restarting, and only a muted state is reapplied once the
  // stream runs again; an unmuted device gets no mute call.
  if (playout_stopped) {
    const bool muted = speaker_muted_;
    InitPlayout();
    StartPlayout();
    if (muted) SetSpeakerMute(true);
  }
  if (recording_stopped) {
    const bool muted = microphone_muted_;
    // Same order as playout: init, start, then reapply a recorded mute through SetMicrophoneMute,
    // which checks mute availability again first.
    InitRecording();
    StartRecording();
    if (muted) SetMicrophoneMute(true);
  }
  return 0;
}

}  // namespace OveloEngine
