// The room client's optional howling controller: dormant without one; with
// one injected, publishing the microphone hands it the factory's audio
// processing module and the application's callback and switches detection on.
#include <atomic>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/pc/fake_peer_connection.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"
#include "vexo_native/vexo/client/widget/test_recording_audio_processing.h"
#include "vexo_native/vexo/client/widget/vexo_howling_controller.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using room_test::RoomClientBench;
using widget::HowlingController;
using widget::RecordingAudioProcessing;

// The test bed's factory with an audio processing module.
class FactoryWithApm : public vexo_test::RecordingPeerConnectionFactory {
 public:
  FactoryWithApm(rtc::Thread* signaling, vrtc::AudioProcessing* apm)
      : RecordingPeerConnectionFactory(signaling), apm_(apm) {}
  vrtc::AudioProcessing* GetAudioProcessing() const override { return apm_.get(); }

 private:
  rtc::scoped_refptr<vrtc::AudioProcessing> apm_;
};

TEST(RoomClientHowlingTest, MicrophoneStepDrivesAnInjectedController) {
  RoomClientBench bench({});
  ASSERT_TRUE(bench.started());
  auto client = bench.MakeClient();
  auto apm = rtc::make_ref_counted<RecordingAudioProcessing>();
  auto signaling = rtc::Thread::Create();
  ASSERT_TRUE(signaling->Start());
  client->joinRoom(RoomClientBench::JoinRecord(7, 3, "u3"),
                   rtc::make_ref_counted<FactoryWithApm>(signaling.get(), apm.get()));
  ASSERT_TRUE(bench.listener(client).WaitForEvent(34));

  // Without a controller the step does nothing.
  bool started = true;
  client->RunOnRoomThreadForTesting([&] { started = client->StartHowlingControl(); });
  EXPECT_FALSE(started);
  EXPECT_EQ(apm->observer(), nullptr);

  std::atomic<int> howls{0};
  auto controller = std::make_shared<HowlingController>(client->roomClientThread());
  std::weak_ptr<HowlingController> watch = controller;
  client->setHowlingCallback([&](bool howling) { howls += howling; });
  client->setHowlingController(std::move(controller));
  // Publishing a camera leaves it alone; publishing the microphone starts it.
  ASSERT_TRUE(client->publishStream(vrtc::test::FakeMediaStreamTrack::Create("video", "cam"), nullptr,
                                    R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(bench.listener(client).WaitForEvent(4, 1));
  EXPECT_EQ(apm->observer(), nullptr);
  ASSERT_TRUE(client->publishStream(vrtc::test::FakeMediaStreamTrack::Create("audio", "mic"), nullptr,
                                    R"({"stereo":0})"));
  ASSERT_TRUE(bench.listener(client).WaitForEvent(4, 2));
  EXPECT_EQ(apm->enables(), std::vector<bool>({true}));
  EXPECT_TRUE(apm->ReportHowling());
  EXPECT_EQ(howls.load(), 1);

  client->leaveRoom(0, 0, true);
  client.reset();
  // The room client deletes its controller, which unregisters itself.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(apm->observer(), nullptr);
  signaling->Stop();
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
