// The engine context's interfaces: the context itself and the five objects it
// owns (device information, log manager, configuration manager, context
// wrapper with the peer-connection factory, audio engine wrapper), plus the
// platform context that carries the Java capture object.
//
//   VexoEngine::IRtcContext* context = ...;            // made by the engine
//   context->initialize(&engine_context);               // once, on "sdk_thread"
//   std::string id = context->getDeviceInfo()->getDeviceId();
//   auto factory = context->getContextWrapper()->getPeerConnectionFactory();
//
// Every getter returns a borrowed pointer, valid while the engine lives.
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_IRTCCONTEXT_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_IRTCCONTEXT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "api/scoped_refptr.h"

namespace vrtc {
class AudioDeviceModule;
class AudioSourceInterface;
class AudioTrackInterface;
class PeerConnectionFactoryInterface;
class VideoTrackInterface;
class VideoTrackSourceInterface;
}  // namespace vrtc

namespace vexo {

// The platform's capture object, shared by the capture side and the context
// wrapper. On Android: global references to a
// com/norvane/vexo/internal/VideoCapturerDevice instance and its class.
class PlatformContext {
 public:
  virtual ~PlatformContext() = default;
  virtual void* getJavaCapturer() = 0;
  virtual void* getJavaCapturerClass() = 0;
};

}  // namespace vexo

namespace VexoEngine {

class IDeviceInfo {
 public:
  virtual ~IDeviceInfo() = default;
  virtual std::string getDeviceType() = 0;
  virtual std::string getSdkVersion() = 0;
  virtual std::string getDeviceId() = 0;
  virtual void setDeviceId(const std::string& deviceId) = 0;
  virtual std::string getDeviceModel() = 0;
  virtual std::string getOsVersion() = 0;
  virtual std::string getDataDirectory() = 0;
  virtual int32_t getCpuUtilization() = 0;
  virtual int32_t getCpuSystem() = 0;
};

class IRtcConfigManage {
 public:
  virtual ~IRtcConfigManage() = default;
  virtual bool initialize() = 0;
  virtual std::string getConfigString(const std::string& key) = 0;
  virtual int32_t getConfigInt(const std::string& key, int32_t defaultValue) = 0;
};

using LogCallback = std::function<void(const std::string& message, int32_t severity,
                                       const std::string& tag)>;
using EventCallback = std::function<void(const std::string& info)>;

class IRtcLogManage {
 public:
  virtual ~IRtcLogManage() = default;
  virtual bool initialize() = 0;
  virtual void registerLogSink() = 0;
  virtual void startEventReport() = 0;
  virtual int32_t reservedQuery() { return 0; }
  virtual void reservedNotify() {}
  virtual void setEventCallback(const EventCallback& callback) = 0;
  virtual void setLogCallback(LogCallback callback) = 0;
};

class IRtcAudioEngine {
 public:
  virtual ~IRtcAudioEngine() = default;
  virtual bool initialize(const void* engineContext) = 0;
  virtual void setAudioCaptureVolume(int32_t first, int32_t volume) = 0;
  virtual void enableInEarMonitoring(bool enabled, int32_t a, int32_t b, int32_t c) = 0;
  virtual void mixExternalAudioData(const void* data, int64_t samples, int64_t channels,
                                    int32_t sampleRate) = 0;
  virtual void mixExternalAudioDataForType1(const void* data, int64_t samples, int64_t channels,
                                            int32_t sampleRate) = 0;
  virtual void pushExternalAudioFrame(const void* data, int64_t samplesPerChannel,
                                      int64_t channels, int32_t sampleRate) = 0;
};

class IRtcRoomAudioFrameObserver;

// Hands the custom audio device's playout audio to the application's room
// audio-frame observer; the engine sets that observer through it.
class IRoomAudioFrameForwarder {
 public:
  virtual void setRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) = 0;
  virtual IRtcRoomAudioFrameObserver* roomAudioFrameObserver() = 0;

 protected:
  ~IRoomAudioFrameForwarder() = default;
};

// (remote user id, second text, room id, width, height).
using FirstVideoFrameCallback = std::function<void(const std::string&, const std::string&,
                                                   const std::string&, float, float)>;

// A Java view: a JNI global reference whose ownership the render calls take.
using JavaViewRef = void*;

class IRtcContextWrapper {
 public:
  virtual ~IRtcContextWrapper() = default;
  virtual bool initialize() = 0;
  virtual rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() = 0;
  virtual void renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track,
                                 JavaViewRef view, const std::string& description) = 0;
  virtual void renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source,
                                 JavaViewRef view, const std::string& description) = 0;
  virtual void setFirstVideoFrameCallback(FirstVideoFrameCallback callback) = 0;
  virtual rtc::scoped_refptr<vrtc::AudioDeviceModule> getAudioDeviceModule() = 0;
  virtual void cleanSendBuffer(float seconds) = 0;
  virtual void* reservedAccessor() { return nullptr; }
  virtual IRoomAudioFrameForwarder* getAudioFrameObserver() = 0;
  virtual void setPlatformContext(std::shared_ptr<vexo::PlatformContext> context) = 0;
  virtual void setPublishEncodedVideo(bool enabled) = 0;
  virtual void setEnableCustomAudioCapture(bool enabled) = 0;
  virtual rtc::scoped_refptr<vrtc::VideoTrackInterface> createVideoTrack(
      const std::string& label, vrtc::VideoTrackSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<vrtc::AudioSourceInterface> createAudioSource() = 0;
  virtual rtc::scoped_refptr<vrtc::AudioTrackInterface> createAudioTrack(
      const std::string& label, vrtc::AudioSourceInterface* source) = 0;
  virtual void releasePeerConnectionFactory() = 0;
};

class IRtcContext {
 public:
  virtual ~IRtcContext() = default;
  // `engineContext` is the engine's EngineContext record (opaque here).
  virtual bool initialize(const void* engineContext) = 0;
  virtual IDeviceInfo* getDeviceInfo() = 0;
  virtual IRtcLogManage* getLogManage() = 0;
  virtual IRtcConfigManage* getConfigManage() = 0;
  virtual IRtcContextWrapper* getContextWrapper() = 0;
  virtual IRtcAudioEngine* getAudioEngine() = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_IRTCCONTEXT_H_
