// What the engine context reads from and starts on the platform, behind small
// interfaces: the device facts (Java's DeviceUtils and PathUtils on a
// device), the process-wide SDK configuration store, and the reporting
// services. Production binds them to the Java bridge and the SDK clients
// (DefaultContextDependencies); tests hand fixed or recording ones, so the
// context runs without a Java VM and without the vendor's services.
//
//   VexoEngine::ContextDependencies deps = VexoEngine::DefaultContextDependencies();
//   deps.device = std::make_unique<FixedDeviceFacts>();   // a test's own
//   VexoEngine::VexoContextImp context(std::move(deps));
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_CONTEXT_PLATFORM_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_CONTEXT_PLATFORM_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "api/scoped_refptr.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {
class AudioDeviceModule;
class PeerConnectionFactoryInterface;
class VideoFrame;
}  // namespace vrtc

namespace VexoEngine {

// One text per static Java method of com/norvane/vexo/util/DeviceUtils (and
// PathUtils.getDataDirectory); "" when the platform has no answer.
class DeviceFacts {
 public:
  virtual ~DeviceFacts() = default;
  virtual std::string DeviceType() = 0;      // getDeviceType
  virtual std::string SdkVersion() = 0;      // getSdkVersion
  virtual std::string UniqueDeviceId() = 0;  // getUniqueDeviceId
  virtual std::string DeviceMode() = 0;      // getDeviceMode
  virtual std::string OsType() = 0;          // getOsType
  virtual std::string OsVersion() = 0;       // getOsVersion
  virtual std::string SdkType() = 0;         // getSdkType
  virtual std::string CpuMaxFreq() = 0;      // getCpuMaxFreq
  virtual std::string CpuCoreCount() = 0;    // getCpuCoreCount
  virtual std::string CpuName() = 0;         // getCpuName
  virtual std::string TotalMemory() = 0;     // getTotalMemory
  virtual std::string DataDirectory() = 0;   // PathUtils.getDataDirectory
};

// The process-wide SDK configuration store and dispatch cache.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual void SetBaseInfo(const std::string& key, const std::string& value) = 0;
  virtual std::string GetBaseInfo(const std::string& key) = 0;
  virtual void Init(const std::string& config_dir) = 0;
  virtual void SetDispatchConfigDir(const std::string& dir) = 0;
  virtual std::string GetConfigString(const std::string& key) = 0;
  virtual int64_t GetConfigInt(const std::string& key, int64_t default_value) = 0;
};

// The process-wide event report and dump-file clean-up.
class ReportServices {
 public:
  virtual ~ReportServices() = default;
  virtual void StartEventReport() = 0;
  virtual void StopEventReport() = 0;
  virtual void StartDumpFileManage() = 0;
  virtual void SetEventCallback(std::function<void(const std::string&)> callback) = 0;
};

// The Java side of media: the platform audio device module, the Java video
// codec factories and the views that remote and local video render into.
class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  // The application context (a global reference) the audio module is made
  // over; kept, not owned.
  virtual void SetApplicationContext(void* application_context) = 0;
  virtual rtc::scoped_refptr<vrtc::AudioDeviceModule> CreatePlatformAudioDeviceModule() = 0;
  // Null without a platform context (its capturer gives the shared EGL
  // context).
  virtual std::unique_ptr<vrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      vexo::PlatformContext* platform) = 0;
  virtual std::unique_ptr<vrtc::VideoDecoderFactory> CreateVideoDecoderFactory(
      vexo::PlatformContext* platform) = 0;
  // Views are global references: compared with the VM's same-object test,
  // released with DeleteViewRef.
  virtual bool IsSameView(JavaViewRef a, JavaViewRef b) = 0;
  virtual void DeleteViewRef(JavaViewRef view) = 0;
  // The sink that draws into `view`; null when it cannot be made.
  virtual std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> CreateRenderSink(
      JavaViewRef view) = 0;
};

// What the factory is made from.
struct FactoryComponents {
  FactoryComponents();
  FactoryComponents(FactoryComponents&&);
  ~FactoryComponents();

  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm;
  std::unique_ptr<vrtc::VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<vrtc::VideoDecoderFactory> video_decoder_factory;
};

// Makes the peer-connection factory; null when it cannot be made.
using PeerConnectionFactoryMaker =
    std::function<rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface>(FactoryComponents)>;

struct ContextDependencies {
  ContextDependencies();
  ContextDependencies(ContextDependencies&&);
  ContextDependencies& operator=(ContextDependencies&&);
  ~ContextDependencies();

  std::unique_ptr<DeviceFacts> device;
  std::unique_ptr<ConfigStore> config;
  std::unique_ptr<ReportServices> reports;
  std::unique_ptr<MediaPlatform> media;
  PeerConnectionFactoryMaker factory_maker;
};

// Java device facts, SDKConfigManager with DispatchConfig, EventReport with
// DumpFileManage, the Java media platform, and vrtc::CreatePeerConnectionFactory
// (task queues, event logs, builtin audio codecs, and the call factory and
// media engine of the registered makers, vrtc::SetPeerConnectionFactoryMakers).
ContextDependencies DefaultContextDependencies();

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_CONTEXT_PLATFORM_H_
