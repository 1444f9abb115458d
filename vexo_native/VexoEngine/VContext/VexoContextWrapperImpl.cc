/*
 * Runs the context wrapper. On first use it builds the peer-connection factory with network,
 * worker and signaling threads and an audio device module chosen by the custom-capture flag, then
 * hands out that factory's tracks, sources and audio module. It also binds video tracks or sources
 * to platform views through render sinks. mutex_ guards the factory, threads, module, observer and
 * settings, and render_mutex_ guards the view bindings. The flags and platform context are read
 * only when a factory is built, so they count only if set before the first factory request or
 * after releasePeerConnectionFactory.
 */
#include "vexo_native/VexoEngine/VContext/VexoContextWrapperImpl.h"

#include <utility>

#include "api/video_codecs/external_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace VexoEngine {
namespace {

// Takes ownership, names and starts the thread, and returns it; RTC_CHECK(false) aborts the
// process on a start failure, so callers never get an unstarted thread back.
std::unique_ptr<rtc::Thread> StartNamedThread(std::unique_ptr<rtc::Thread> thread,
                                              const char* name) {
  thread->SetName(name, nullptr);
  if (!thread->Start()) {
    RTC_CHECK(false) << name << "_->Start() Failed to start thread";
  }
  return thread;
}

}  // namespace

// dataSize counts 2 bytes per sample whatever bytes_per_sample says, e.g. 160 samples × 1 channel
// gives 320 bytes. The callback runs with mutex_ held, so the observer cannot be swapped mid-call,
// and it must not call setRoomAudioFrameObserver from inside.
void AudioFrameObserver::OnRemoteAudioData(const int16_t* data, size_t samples_per_channel,
                                           size_t /*bytes_per_sample*/, size_t channels,
                                           int sample_rate_hz) {
  if (data == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_ == nullptr) return;
  AudioFrame frame;
  frame.type = 0;
  frame.data = data;
  frame.samples = static_cast<int64_t>(samples_per_channel);
  frame.channels = static_cast<int64_t>(channels);
  frame.sampleRate = sample_rate_hz;
  frame.dataSize = static_cast<int64_t>(samples_per_channel * channels * 2);
  observer_->onRoomAudioFrame(frame);
}

void AudioFrameObserver::setRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

IRtcRoomAudioFrameObserver* AudioFrameObserver::roomAudioFrameObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

VexoContextWrapperImpl::VexoContextWrapperImpl(MediaPlatform* media,
                                               PeerConnectionFactoryMaker factory_maker)
    : media_(media), factory_maker_(std::move(factory_maker)) {}

VexoContextWrapperImpl::~VexoContextWrapperImpl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (factory_) {
      // The observer is detached from the custom module before the factory reference is dropped.
      DetachObserverLocked();
      factory_ = nullptr;
    }
    adm_ = nullptr;
    custom_adm_ = nullptr;
    audio_observer_.reset();
    signaling_thread_.reset();
    worker_thread_.reset();
    network_thread_.reset();
  }
  std::lock_guard<std::mutex> lock(render_mutex_);
  // Each sink is removed from its track or source before it is destroyed, and the stored view
  // reference is then deleted when a media platform exists.
  for (RenderEntry& entry : render_entries_) {
    if (entry.track) entry.track->RemoveSink(entry.sink.get());
    if (entry.source) entry.source->RemoveSink(entry.sink.get());
    entry.sink.reset();
    if (media_) media_->DeleteViewRef(entry.view);
  }
  render_entries_.clear();
}

rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface>
VexoContextWrapperImpl::getPeerConnectionFactory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CreatePeerConnectionFactoryLocked();
}

rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface>
VexoContextWrapperImpl::CreatePeerConnectionFactoryLocked() {
  // Caller holds mutex_. If a factory exists it is returned as is; otherwise threads and
  // components are built from the current flags.
  if (factory_) return factory_;
  RTC_LOG(LS_ERROR) << "CreatePeerConnectionFactory.....";

  // Only the network thread gets a socket server. The components get raw pointers to the started
  // threads, and the wrapper keeps ownership of them.
  network_thread_ = StartNamedThread(rtc::Thread::CreateWithSocketServer(), "network_thread");
  worker_thread_ = StartNamedThread(rtc::Thread::Create(), "worker_thread");
  signaling_thread_ = StartNamedThread(rtc::Thread::Create(), "signaling_thread");

  FactoryComponents components;
  components.network_thread = network_thread_.get();
  components.worker_thread = worker_thread_.get();
  components.signaling_thread = signaling_thread_.get();

  // The custom module is given the observer that forwards remote audio to the room observer;
  // custom_adm_ keeps the custom type so cleanSendBuffer and detaching can reach its own calls.
  if (enable_custom_audio_capture_) {
    audio_observer_ = std::make_unique<AudioFrameObserver>();
    custom_adm_ =
        vrtc::ios_adm::CreateCustomAudioDeviceModule(16000, 1, 16000, 1, audio_observer_.get());
    adm_ = custom_adm_;
    RTC_LOG(LS_INFO) << "Using CustomAudioDeviceModule (enableCustomAudioCapture=true)";
  } else {
    // Without a media platform the module stays null and the factory maker gets no module.
    adm_ = media_ ? media_->CreatePlatformAudioDeviceModule() : nullptr;
    RTC_LOG(LS_INFO) << "Using JavaAudioDeviceModule (enableCustomAudioCapture=false)";
  }
  components.adm = adm_;

  // Publishing encoded video swaps in the external encoder factory; the decoder factory comes from
  // the media platform in both cases.
  if (publish_encoded_video_) {
    components.video_encoder_factory = vrtc::CreateExternalVideoEncoderFactory();
    RTC_LOG(LS_INFO) << "Using ExternalVideoEncoderFactory (publishEncodedVideo=true)";
  } else {
    if (media_) components.video_encoder_factory = media_->CreateVideoEncoderFactory(platform_context_.get());
    RTC_LOG(LS_INFO) << "Using default makeVideoEncoderFactory (publishEncodedVideo=false)";
  }
  if (media_) components.video_decoder_factory = media_->CreateVideoDecoderFactory(platform_context_.get());

  // With no factory maker the factory stays null, and every getter that goes through it returns
  // null.
  factory_ = factory_maker_ ? factory_maker_(std::move(components)) : nullptr;
  RTC_LOG(LS_INFO) << "PeerConnectionFactory created: " << static_cast<const void*>(factory_.get());
  return factory_;
}

// Caller holds mutex_. Only the custom module has an observer to detach; with the platform module
// nothing is done.
void VexoContextWrapperImpl::DetachObserverLocked() {
  if (audio_observer_ && custom_adm_) custom_adm_->SetCustomAudioDataObserver(nullptr);
}

void VexoContextWrapperImpl::releasePeerConnectionFactory() {
  // Destroying each moved-out rtc::Thread stops and joins it; after this call the next factory
  // request builds fresh threads and a new module from the current flags.
  std::unique_ptr<rtc::Thread> signaling;
  std::unique_ptr<rtc::Thread> worker;
  std::unique_ptr<rtc::Thread> network;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "releasePeerConnectionFactory: pcf=" << static_cast<const void*>(factory_.get());
    if (factory_) {
      DetachObserverLocked();
      factory_ = nullptr;
    }
    adm_ = nullptr;
    custom_adm_ = nullptr;
    audio_observer_.reset();
    signaling = std::move(signaling_thread_);
    worker = std::move(worker_thread_);
    network = std::move(network_thread_);
  }
  // Stopped outside the lock (a task on them may still need it), in this
  // order: signaling, worker, network.
  signaling.reset();
  worker.reset();
  network.reset();
  RTC_LOG(LS_INFO) << "releasePeerConnectionFactory: done";
}

// Builds the factory if needed, so asking for the module can start all three threads; the
// factory's own module is preferred and the wrapper's adm_ is the fallback.
rtc::scoped_refptr<vrtc::AudioDeviceModule> VexoContextWrapperImpl::getAudioDeviceModule() {
  std::lock_guard<std::mutex> lock(mutex_);
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = CreatePeerConnectionFactoryLocked();
  if (!factory) return nullptr;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm = factory->GetAudioDeviceModule();
  return adm ? adm : adm_;
}

void VexoContextWrapperImpl::cleanSendBuffer(float seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does nothing unless custom capture is on and a factory with its custom module exists; e.g.
  // with the flag set but no factory yet, the request is dropped, not queued.
  if (!enable_custom_audio_capture_ || !factory_ || !custom_adm_) return;
  custom_adm_->SetCleanBufferFadeOut(seconds);
}

// The observer is owned by the wrapper and is destroyed by releasePeerConnectionFactory or
// destruction; it is null until a factory is built with custom capture.
IRoomAudioFrameForwarder* VexoContextWrapperImpl::getAudioFrameObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_observer_.get();
}

// Read only when a factory is built, where it is passed to the encoder and decoder factory makers.
void VexoContextWrapperImpl::setPlatformContext(std::shared_ptr<vexo::PlatformContext> context) {
  std::lock_guard<std::mutex> lock(mutex_);
  platform_context_ = std::move(context);
}

void VexoContextWrapperImpl::setPublishEncodedVideo(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  publish_encoded_video_ = enabled;
}

void VexoContextWrapperImpl::setEnableCustomAudioCapture(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enable_custom_audio_capture_ = enabled;
}

void VexoContextWrapperImpl::setFirstVideoFrameCallback(FirstVideoFrameCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  first_frame_callback_ = std::move(callback);
}

// Returns a copy so the caller can run the callback without holding mutex_.
FirstVideoFrameCallback VexoContextWrapperImpl::firstVideoFrameCallback() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_frame_callback_;
}

// The lock is taken and released inside getPeerConnectionFactory, which may build the factory
// here; the track is made outside the lock.
rtc::scoped_refptr<vrtc::VideoTrackInterface> VexoContextWrapperImpl::createVideoTrack(
    const std::string& label, vrtc::VideoTrackSourceInterface* source) {
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = getPeerConnectionFactory();
  return factory ? factory->CreateVideoTrack(label, source) : nullptr;
}

rtc::scoped_refptr<vrtc::AudioSourceInterface> VexoContextWrapperImpl::createAudioSource() {
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = getPeerConnectionFactory();
  return factory ? factory->CreateAudioSource(rtcmedia::AudioOptions()) : nullptr;
}

rtc::scoped_refptr<vrtc::AudioTrackInterface> VexoContextWrapperImpl::createAudioTrack(
    const std::string& label, vrtc::AudioSourceInterface* source) {
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = getPeerConnectionFactory();
  return factory ? factory->CreateAudioTrack(label, source) : nullptr;
}

// Caller holds render_mutex_ and media_ is non-null. It finds at most one entry whose view is the
// same pointer or the same view by the platform's test, detaches its sink and erases it. The
// stored reference is deleted only when it differs from `view`, since the caller then stores or
// deletes `view` itself. Returning right after erase avoids using the invalidated iterator.
void VexoContextWrapperImpl::UnbindViewLocked(JavaViewRef view) {
  for (auto it = render_entries_.begin(); it != render_entries_.end(); ++it) {
    if (it->view != view && !media_->IsSameView(it->view, view)) continue;
    if (it->track) {
      it->track->RemoveSink(it->sink.get());
    } else if (it->source) {
      it->source->RemoveSink(it->sink.get());
    }
    it->sink.reset();
    if (it->view != view) media_->DeleteViewRef(it->view);
    render_entries_.erase(it);
    return;
  }
}

void VexoContextWrapperImpl::renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track,
                                               JavaViewRef view, const std::string& description) {
  RTC_LOG(LS_INFO) << "renderVideoStream track=" << static_cast<const void*>(track.get())
                   << " view=" << static_cast<const void*>(view) << " " << description;
  // Past this point every view reference passed in is either stored in a new entry or deleted on
  // each failure path.
  if (view == nullptr || media_ == nullptr) return;
  std::lock_guard<std::mutex> lock(render_mutex_);
  // Clears any earlier binding of the same view first, so one view shows at most one track or
  // source; passing a null or non-video track only unbinds.
  UnbindViewLocked(view);
  if (!track || track->kind() != vrtc::MediaStreamTrackInterface::kVideoKind) {
    media_->DeleteViewRef(view);
    return;
  }
  std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> sink = media_->CreateRenderSink(view);
  if (!sink) {
    media_->DeleteViewRef(view);
    return;
  }
  // The entry owns the sink, so the sink lives exactly as long as the binding.
  track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
  render_entries_.push_back(RenderEntry{view, track, nullptr, std::move(sink)});
}

void VexoContextWrapperImpl::renderVideoSource(
    rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source, JavaViewRef view,
    const std::string& description) {
  RTC_LOG(LS_INFO) << "renderVideoSource source=" << static_cast<const void*>(source.get())
                   << " view=" << static_cast<const void*>(view) << " " << description;
  if (view == nullptr || media_ == nullptr) return;
  std::lock_guard<std::mutex> lock(render_mutex_);
  // Same unbinding as for tracks; a null source only unbinds the view.
  UnbindViewLocked(view);
  if (!source) {
    media_->DeleteViewRef(view);
    return;
  }
  std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> sink = media_->CreateRenderSink(view);
  if (!sink) {
    media_->DeleteViewRef(view);
    return;
  }
  source->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
  render_entries_.push_back(RenderEntry{view, nullptr, source, std::move(sink)});
}

// The testing accessors read under the same locks; the pointers they return are invalid after the
// factory is released.
rtc::Thread* VexoContextWrapperImpl::networkThreadForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return network_thread_.get();
}

rtc::Thread* VexoContextWrapperImpl::workerThreadForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return worker_thread_.get();
}

rtc::Thread* VexoContextWrapperImpl::signalingThreadForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaling_thread_.get();
}

size_t VexoContextWrapperImpl::boundViewCountForTesting() {
  std::lock_guard<std::mutex> lock(render_mutex_);
  return render_entries_.size();
}

// media may be null, and then no platform module, codec factories or view bindings are made.
std::unique_ptr<IRtcContextWrapper> CreateContextWrapper(MediaPlatform* media,
                                                         PeerConnectionFactoryMaker factory_maker) {
  return std::make_unique<VexoContextWrapperImpl>(media, std::move(factory_maker));
}

}  // namespace VexoEngine
