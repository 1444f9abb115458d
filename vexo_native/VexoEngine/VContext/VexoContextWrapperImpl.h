// VexoEngine::VexoContextWrapperImpl: owns the peer-connection factory with
// its network, worker and signaling threads and its audio device module,
// makes audio sources and tracks and video tracks, binds views to video
// tracks and sources, and hands the custom audio device's playout audio to
// the application's room audio-frame observer.
//
//   auto wrapper = VexoEngine::CreateContextWrapper(media_platform, factory_maker);
//   wrapper->setEnableCustomAudioCapture(true);     // before the factory exists
//   auto factory = wrapper->getPeerConnectionFactory();   // made on first use
//   wrapper->renderVideoStream(track, view, "{}");        // view: a global reference
//   wrapper->releasePeerConnectionFactory();              // threads stop
//
// One mutex guards the factory, its threads, the observer, the flags and the
// platform context (the engine acts on "sdk_thread", the audio wrapper from
// the application's thread); a second one the render map for the whole of
// each render call ("sdk_thread" and "RoomClientThread" render).
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTWRAPPERIMPL_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTWRAPPERIMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "modules/audio_device/custom/custom_audio_device_module.h"
#include "rtc_base/thread.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

// The custom audio device's playout observer: every 10 ms frame goes to the
// application's room audio-frame observer as raw PCM.
class AudioFrameObserver : public vrtc::RemoteAudioDataObserver, public IRoomAudioFrameForwarder {
 public:
  AudioFrameObserver() = default;
  ~AudioFrameObserver() override = default;

  // Playout thread. Null data is ignored; 16-bit samples are assumed.
  void OnRemoteAudioData(const int16_t* data, size_t samples_per_channel, size_t bytes_per_sample,
                         size_t channels, int sample_rate_hz) override;

  void setRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) override;
  IRtcRoomAudioFrameObserver* roomAudioFrameObserver() override;

 private:
  std::mutex mutex_;
  IRtcRoomAudioFrameObserver* observer_ = nullptr;
};

class VexoContextWrapperImpl : public IRtcContextWrapper {
 public:
  // `media` is borrowed.
  VexoContextWrapperImpl(MediaPlatform* media, PeerConnectionFactoryMaker factory_maker);
  ~VexoContextWrapperImpl() override;

  bool initialize() override { return true; }
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override;
  void renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track, JavaViewRef view,
                         const std::string& description) override;
  void renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source,
                         JavaViewRef view, const std::string& description) override;
  void setFirstVideoFrameCallback(FirstVideoFrameCallback callback) override;
  // The factory's module; the module the wrapper made for it when the factory
  // reports none (a factory without a media engine).
  rtc::scoped_refptr<vrtc::AudioDeviceModule> getAudioDeviceModule() override;
  // Only with the custom audio device and a factory.
  void cleanSendBuffer(float seconds) override;
  IRoomAudioFrameForwarder* getAudioFrameObserver() override;
  void setPlatformContext(std::shared_ptr<vexo::PlatformContext> context) override;
  void setPublishEncodedVideo(bool enabled) override;
  void setEnableCustomAudioCapture(bool enabled) override;
  rtc::scoped_refptr<vrtc::VideoTrackInterface> createVideoTrack(
      const std::string& label, vrtc::VideoTrackSourceInterface* source) override;
  rtc::scoped_refptr<vrtc::AudioSourceInterface> createAudioSource() override;
  rtc::scoped_refptr<vrtc::AudioTrackInterface> createAudioTrack(
      const std::string& label, vrtc::AudioSourceInterface* source) override;
  void releasePeerConnectionFactory() override;

  // For tests: the three threads while a factory exists, the number of views
  // bound, the first-frame callback.
  rtc::Thread* networkThreadForTesting();
  rtc::Thread* workerThreadForTesting();
  rtc::Thread* signalingThreadForTesting();
  size_t boundViewCountForTesting();
  FirstVideoFrameCallback firstVideoFrameCallback();

 private:
  struct RenderEntry {
    JavaViewRef view;
    rtc::scoped_refptr<vrtc::VideoTrackInterface> track;
    rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source;
    std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> sink;
  };

  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> CreatePeerConnectionFactoryLocked();
  void DetachObserverLocked();
  // Removes the entry bound to `view`, if any; deletes its view reference
  // unless it is `view` itself.
  void UnbindViewLocked(JavaViewRef view);

  MediaPlatform* const media_;
  const PeerConnectionFactoryMaker factory_maker_;

  std::mutex mutex_;
  std::shared_ptr<vexo::PlatformContext> platform_context_;
  FirstVideoFrameCallback first_frame_callback_;
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory_;
  std::unique_ptr<rtc::Thread> network_thread_;
  std::unique_ptr<rtc::Thread> worker_thread_;
  std::unique_ptr<rtc::Thread> signaling_thread_;
  std::unique_ptr<AudioFrameObserver> audio_observer_;
  // The module made for the factory, held while it exists.
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm_;
  rtc::scoped_refptr<vrtc::ios_adm::CustomAudioDeviceModule> custom_adm_;
  bool publish_encoded_video_ = false;
  bool enable_custom_audio_capture_ = false;

  std::mutex render_mutex_;
  // Few views at a time: a linear scan with the VM's same-object test. Each
  // call brings a new global reference for the same view, so a lookup by
  // reference value would miss the old binding.
  std::vector<RenderEntry> render_entries_;
};

std::unique_ptr<IRtcContextWrapper> CreateContextWrapper(MediaPlatform* media,
                                                         PeerConnectionFactoryMaker factory_maker);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTWRAPPERIMPL_H_
