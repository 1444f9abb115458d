// The production factory maker of the context, in a fresh process and as the
// context calls it on a host without a Java VM: no application context, so no
// audio device module and no Java codec factories. Nothing registered codecs
// or installed devices first; the factory must still know the audio codecs,
// start its voice engine on the platform's default device and have the
// built-in video codecs in place of the Java ones.
#include <memory>
#include <string>
#include <utility>

#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "gtest/gtest.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"

namespace VexoEngine {
namespace {

bool HasCodec(const vrtc::RtpCapabilities& capabilities, const std::string& name) {
  for (const vrtc::RtpCodecCapability& codec : capabilities.codecs) {
    if (codec.name == name) return true;
  }
  return false;
}

TEST(ContextPlatformFactoryTest, DefaultMakerGivesAFactoryWithAudioCodecsAndADevice) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  ASSERT_TRUE(network->Start() && worker->Start() && signaling->Start());

  ContextDependencies deps = DefaultContextDependencies();
  // What the context hands over without an application context: no device
  // module, no video codec factories.
  FactoryComponents components;
  components.network_thread = network.get();
  components.worker_thread = worker.get();
  components.signaling_thread = signaling.get();
  components.adm = deps.media->CreatePlatformAudioDeviceModule();
  EXPECT_FALSE(components.adm);

  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory =
      deps.factory_maker(std::move(components));
  ASSERT_TRUE(factory);
  const vrtc::RtpCapabilities send = factory->GetRtpSenderCapabilities(rtcmedia::MediaType::MEDIA_TYPE_AUDIO);
  const vrtc::RtpCapabilities receive =
      factory->GetRtpReceiverCapabilities(rtcmedia::MediaType::MEDIA_TYPE_AUDIO);
  for (const char* name : {"opus", "PCMU", "G722"}) {
    EXPECT_TRUE(HasCodec(send, name)) << name;
    EXPECT_TRUE(HasCodec(receive, name)) << name;
  }
  const vrtc::RtpCapabilities video = factory->GetRtpSenderCapabilities(rtcmedia::MediaType::MEDIA_TYPE_VIDEO);
  for (const char* name : {"VP8", "H264"}) EXPECT_TRUE(HasCodec(video, name)) << name;
  EXPECT_NE(factory->GetAudioDeviceModule(), nullptr);
  factory = nullptr;
  EXPECT_EQ(log.text().find("CreatePeerConnectionFactory: no audio"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace VexoEngine
