// The peer-connection double's factory for the subscribing side's tests:
// besides what RecordingPeerConnectionFactory records it keeps every
// connection it made (the receive transport's data channels are found
// there), records what the room client tells the adaptive subscription
// manager, and fires the manager's callbacks from a thread of its own, as the
// manager's worker would.
//
//   auto factory = vexo_test::MasRecordingPeerConnectionFactory::Create(signaling_thread);
//   client->joinRoom(record, factory);
//   ...
//   factory->FireFromOwnThread([](vrtc::MultiStreamAdaptiveSubObserver* o) {
//     o->OnMASPreferLayerChange("7.3.1.2", 1, 12, 1, false);
//   });
//   EXPECT_EQ(factory->preferred_layers().size(), 1u);
#ifndef TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_SUBSCRIBE_H_
#define TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_SUBSCRIBE_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test/vexo_services/fake_room_service.h"

namespace vexo_test {

class MasRecordingPeerConnectionFactory : public RecordingPeerConnectionFactory {
 public:
  struct LayerCall {
    uint32_t ssrc;
    vrtc::MultiStreamInfo info;
    bool is_rtl;  // OnVideoSsrc2StreamIdNotify only
  };
  static rtc::scoped_refptr<MasRecordingPeerConnectionFactory> Create(rtc::Thread* signaling_thread);
  explicit MasRecordingPeerConnectionFactory(rtc::Thread* signaling_thread)
      : RecordingPeerConnectionFactory(signaling_thread) {}

  using RecordingPeerConnectionFactory::CreatePeerConnection;
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> CreatePeerConnection(
      const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<rtcmedia::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      vrtc::PeerConnectionObserver* observer) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, vrtc::MultiStreamInfo info) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, vrtc::MultiStreamInfo info, bool is_rtl) override;

  std::vector<LayerCall> preferred_layers() const;
  std::vector<LayerCall> ssrc_bindings() const;
  std::vector<rtc::scoped_refptr<vrtc::test::FakePeerConnection>> connections() const;
  // Every data channel of every connection, oldest first.
  std::vector<rtc::scoped_refptr<vrtc::test::FakeDataChannel>> data_channels() const;
  // Runs `call` with the registered observer on a new thread and waits for
  // it; false when no observer is registered.
  bool FireFromOwnThread(const std::function<void(vrtc::MultiStreamAdaptiveSubObserver*)>& call);

 private:
  mutable std::mutex mas_mutex_;
  std::vector<LayerCall> preferred_;
  std::vector<LayerCall> bindings_;
  std::vector<rtc::scoped_refptr<vrtc::test::FakePeerConnection>> connections_;
};

}  // namespace vexo_test

#endif  // TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_SUBSCRIBE_H_
