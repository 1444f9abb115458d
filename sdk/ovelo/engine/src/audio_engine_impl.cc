/*
 * Builds the engine from a device facade, a processing stage, a transport and a state observer,
 * and wires them to each other in the constructor. Most public calls then delegate to one of these
 * parts: device calls to the facade, mixer, ear-monitor and client-transport calls to the
 * transport, and listeners to the observer. OveloEngineTransportImplC adapts the client transport
 * interface to a table of C function pointers plus an opaque user context. Teardown stops the
 * device first, then unhooks and destroys processing.
 */
#include "engine/src/audio_engine_impl.h"

#include <utility>

#include "rtc_base/logging.h"

namespace OveloEngine {
namespace {

// Returned as is by GetSdkVersion; it has static storage, so the pointer stays valid.
constexpr char kEngineSdkVersion[] = "1.1.3.1cd0e7816b";

void LogMissingDevice(const char* operation) {
  RTC_LOG(LS_ERROR) << "[ovelo] " << operation << "audio_device_ is null!";
}

}  // namespace

OveloEngineTransportImplC::OveloEngineTransportImplC() : marker_(kOveloEngineObjectMarker) {}
OveloEngineTransportImplC::~OveloEngineTransportImplC() = default;

// A null table is ignored and the previous one stays. Only the pointer is stored, so the caller's
// table must outlive its use here.
void OveloEngineTransportImplC::SetCallbacks(const OveloEngineTransportCallbacks* callbacks) {
  if (!callbacks) return;
  vrtc::ovelo::MutexLock lock(&mutex_);
  callbacks_ = callbacks;
}

void OveloEngineTransportImplC::SetUserContext(void* user_context) {
  // Atomic and set without mutex_, so each callback reads the context current at that moment.
  user_context_.store(user_context);
}

void OveloEngineTransportImplC::OnProcessedCaptureData(const int16_t* data,
                                                       int samples_per_channel,
                                                       int bytes_per_frame, int channels,
                                                       int sample_rate_hz) {
  // The table lock is held across the client callback, so SetCallbacks waits until a running
  // callback returns.
  vrtc::ovelo::MutexLock lock(&mutex_);
  // A null function pointer skips that event. For playout, the buffer is then left as the device
  // gave it.
  if (callbacks_ && callbacks_->on_processed_capture) {
    callbacks_->on_processed_capture(user_context_.load(), data, samples_per_channel,
                                     bytes_per_frame, channels, sample_rate_hz);
  }
}

void OveloEngineTransportImplC::OnNeedPlayoutData(int16_t* data, int samples_per_channel,
                                                  int bytes_per_frame, int channels,
                                                  int sample_rate_hz) {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (callbacks_ && callbacks_->on_need_playout) {
    callbacks_->on_need_playout(user_context_.load(), data, samples_per_channel,
                                bytes_per_frame, channels, sample_rate_hz);
  }
}

OveloEngineImpl::OveloEngineImpl(void* application_context)
    : OveloEngineImpl(application_context, CreateJavaPlatformAudioDeviceFactory(),
                      CreateOveloAudioProcessModule()) {}

OveloEngineImpl::OveloEngineImpl(void* application_context,
                                 std::unique_ptr<PlatformAudioDeviceFactory> platform_factory,
                                 std::unique_ptr<OveloAudioProcessModule> processing_module)
    : marker_(kOveloEngineObjectMarker) {
  // The device is built first, then processing. The wiring below needs both.
  device_ = std::make_unique<OveloEngineDeviceImpl>(std::move(platform_factory),
                                                    application_context);
  processing_ = std::make_unique<OveloEngineProcessingImpl>(std::move(processing_module));
  // Device audio to the transport, device events to the observer, capture
  // and playout frames to processing, processed capture back to the
  // transport, volume reports to the observer.
  device_->SetTransport(&transport_);
  device_->SetStateObserver(&state_observer_);
  transport_.SetProcessing(processing_.get());
  processing_->SetProcessTransport(&transport_);
  processing_->SetProcessStateObserver(&state_observer_);
}

OveloEngineImpl::~OveloEngineImpl() {
  RTC_LOG(LS_INFO) << "[ovelo] " << "~OveloEngineImpl";
  // The device goes first so no capture or playout callback reaches the transport while processing
  // is being torn down.
  device_.reset();
  // No more capture or playout; the processing module's queue stops with it.
  transport_.SetProcessing(nullptr);
  processing_.reset();
}

const char* OveloEngineImpl::GetSdkVersion() { return kEngineSdkVersion; }

int OveloEngineImpl::StartRecording() {
  // The comma operator logs and then returns -1. Start/Stop calls give -1 without a device; the
  // Is* and share calls give 0.
  if (!device_) return LogMissingDevice("StartRecording"), -1;
  return device_->StartRecording();
}

int OveloEngineImpl::StopRecording() {
  if (!device_) return LogMissingDevice("StopRecording"), -1;
  return device_->StopRecording();
}

int OveloEngineImpl::IsRecording() {
  if (!device_) return LogMissingDevice("IsRecording"), 0;
  return device_->IsRecording();
}

int OveloEngineImpl::StartPlayout() {
  if (!device_) return LogMissingDevice("StartPlayout"), -1;
  return device_->StartPlayout();
}

int OveloEngineImpl::StopPlayout() {
  if (!device_) return LogMissingDevice("StopPlayout"), -1;
  return device_->StopPlayout();
}

int OveloEngineImpl::IsPlaying() {
  if (!device_) return LogMissingDevice("IsPlaying"), 0;
  return device_->IsPlaying();
}

int OveloEngineImpl::StartShareAudio() {
  if (!device_) return LogMissingDevice("StartShareAudio"), 0;
  return device_->StartShareAudio();
}

int OveloEngineImpl::StopShareAudio() {
  if (!device_) return LogMissingDevice("StopShareAudio"), 0;
  return device_->StopShareAudio();
}

int OveloEngineImpl::IsSharing() {
  if (!device_) return LogMissingDevice("IsSharing"), 0;
  return device_->IsSharing();
}

// Mixer calls go to the transport, not the device, so they do not depend on device_.
int OveloEngineImpl::AddMixerDataChannel() { return transport_.AddMixerDataChannel(); }

void OveloEngineImpl::RemoveMixerDataChannel(int channel_id) {
  transport_.RemoveMixerDataChannel(channel_id);
}

int OveloEngineImpl::PushMixerData(int channel_id, const void* data, int samples_per_channel,
                                   int bytes_per_sample, int channels, int reserved1,
                                   int reserved2, int sample_rate_hz) {
  return transport_.PushMixerData(channel_id, data, samples_per_channel, bytes_per_sample,
                                  channels, reserved1, reserved2, sample_rate_hz);
}

int OveloEngineImpl::CleanMixerData(int channel_id) {
  return transport_.CleanMixerData(channel_id);
}

int OveloEngineImpl::EnableVoiceEarMonitor(bool enable) {
  return transport_.EnableEarMonitor(enable);
}

// mode is unused, and the transport's result is discarded, so this always returns 0.
// EnableVoiceEarMonitor, by contrast, passes the result on.
int OveloEngineImpl::EnableInEarMonitoring(bool enable, int /*mode*/) {
  transport_.EnableEarMonitor(enable);
  return 0;
}

void OveloEngineImpl::AddListener(OveloEngineListener* listener) {
  state_observer_.AddListener(listener);
}

void OveloEngineImpl::RemoveListener(OveloEngineListener* listener) {
  state_observer_.RemoveListener(listener);
}

// The benchmark passes nullptr here to detach its client before the client goes away.
int OveloEngineImpl::RegisterTransport(OveloEngineTransport* transport) {
  return transport_.SetClientTransport(transport);
}

// Both getters return raw pointers owned by the engine, valid until it is destroyed.
OveloEngineDevice* OveloEngineImpl::GetDevice() { return device_.get(); }

OveloEngineProcessing* OveloEngineImpl::GetProcessing() { return processing_.get(); }

}  // namespace OveloEngine
