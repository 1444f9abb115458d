// The wrapper building its own factory, as the layer does when the room gives
// none, over the real peer-connection factory in a fresh process: nothing
// registered codecs or installed audio devices before it. The factory must
// know the audio codecs and must start without a device module (the host's
// platform default stands in), so two such wrappers negotiate Opus.
#include <string>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"

namespace sfuclient {
namespace {

using SdpType = PeerConnection::SdpType;

// Counts the audio sections of `sdp` that are not rejected (port 0) and
// whether an Opus payload type is listed.
struct AudioSection {
  int accepted = 0;
  bool opus = false;
};

AudioSection ReadAudio(const std::string& sdp) {
  AudioSection audio;
  size_t at = 0;
  while ((at = sdp.find("m=audio ", at)) != std::string::npos) {
    at += 8;
    if (sdp.compare(at, 2, "0 ") != 0) ++audio.accepted;
  }
  audio.opus = sdp.find(" opus/48000/2") != std::string::npos;
  return audio;
}

TEST(PeerConnectionOwnFactoryTest, TwoWrappersWithTheirOwnFactoriesNegotiateOpus) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  PeerConnection::PrivateListener listener_a;
  PeerConnection::PrivateListener listener_b;
  PeerConnection a(&listener_a, nullptr);
  PeerConnection b(&listener_b, nullptr);

  ASSERT_TRUE(a.AddTransceiver(rtcmedia::MediaType::MEDIA_TYPE_AUDIO));
  const std::string offer = a.CreateOffer({});
  const AudioSection offered = ReadAudio(offer);
  EXPECT_EQ(offered.accepted, 1) << offer;
  EXPECT_TRUE(offered.opus) << offer;
  a.SetLocalDescription(SdpType::OFFER, offer);

  b.SetRemoteDescription(SdpType::OFFER, offer, true);
  const std::string answer = b.CreateAnswer({});
  const AudioSection answered = ReadAudio(answer);
  EXPECT_EQ(answered.accepted, 1) << answer;
  EXPECT_TRUE(answered.opus) << answer;
  b.SetLocalDescription(SdpType::ANSWER, answer);
  a.SetRemoteDescription(SdpType::ANSWER, answer, true);

  EXPECT_EQ(log.text().find("CreatePeerConnectionFactory"), std::string::npos) << log.text();
  a.Close();
  b.Close();
}

}  // namespace
}  // namespace sfuclient
