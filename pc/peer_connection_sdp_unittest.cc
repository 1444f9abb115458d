// Offers, answers and applied descriptions on real connections (recording
// media engine): the refusal texts, offer_to_receive, rollback, the sticky
// session error and ICE restarts requested by the peer.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "pc/rtp_transceiver.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using test::TestFactory;
using test::TestPeer;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Removes every line starting with `prefix` after the first m= line of
// section `section` (0-based) and before the next m= line.
std::string DropLineInSection(const std::string& sdp, size_t section, const std::string& prefix) {
  size_t start = 0;
  for (size_t i = 0; i <= section; ++i) start = sdp.find("\r\nm=", start) + 2;
  size_t end = sdp.find("\r\nm=", start);
  if (end == std::string::npos) end = sdp.size();
  std::string head = sdp.substr(0, start), body = sdp.substr(start, end - start), tail = sdp.substr(end);
  for (size_t at = body.find("\r\n" + prefix); at != std::string::npos; at = body.find("\r\n" + prefix)) {
    body.erase(at + 2, body.find("\r\n", at + 2) - at);
  }
  return head + body + tail;
}

class PeerConnectionSdpTest : public ::testing::Test {
 protected:
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> Transceivers(TestPeer* peer) {
    return factory_.signaling()->Invoke<std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>>(
        RTC_FROM_HERE, [&] { return peer->pc()->GetTransceivers(); });
  }
  TestFactory factory_{/*with_media_engine=*/true};
};

TEST_F(PeerConnectionSdpTest, LocalOfferGivesTransceiversTheirMids) {
  TestPeer peer(&factory_);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  RTCErrorOr<std::string> offer = peer.CreateOffer();
  ASSERT_TRUE(offer.ok()) << offer.error().message();
  EXPECT_TRUE(peer.last_answer_was_posted());
  RTCError set = peer.SetLocal("offer", offer.value());
  ASSERT_TRUE(set.ok()) << set.message();
  EXPECT_TRUE(peer.last_answer_was_posted());
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  for (const auto& transceiver : transceivers) {
    ASSERT_TRUE(transceiver->mid());
    EXPECT_NE(offer.value().find("a=mid:" + *transceiver->mid() + "\r\n"), std::string::npos);
  }
}

// A remote answer to `offer`; `reject` sections get port 0.
std::string AnswerTo(const std::string& offer, const std::vector<size_t>& reject = {}) {
  std::string answer = ReplaceAll(ReplaceAll(offer, "a=setup:actpass", "a=setup:active"), "a=sendrecv", "a=recvonly");
  for (size_t section : reject) {
    size_t at = 0;
    for (size_t i = 0; i <= section; ++i) at = answer.find("\r\nm=", at) + 2;
    const size_t port = answer.find(' ', at) + 1;
    answer.replace(port, answer.find(' ', port) - port, "0");
  }
  return answer;
}

TEST_F(PeerConnectionSdpTest, RejectedSectionStopsItsTransceiverAndKeepsIt) {
  PeerConnectionInterface::RTCConfiguration configuration;
  configuration.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  TestPeer peer(&factory_, configuration);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  RTCErrorOr<std::string> offer = peer.CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(peer.SetLocal("offer", offer.value()).ok());
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  RTCError set = peer.SetRemote("answer", AnswerTo(offer.value(), {1}));
  ASSERT_TRUE(set.ok()) << set.message();
  EXPECT_TRUE(transceivers[1]->stopped());
  EXPECT_FALSE(factory_.signaling()->Invoke<bool>(RTC_FROM_HERE, [&] {
    return static_cast<RtpTransceiverProxyWithInternal<RtpTransceiver>*>(transceivers[1].get())
               ->wrapped_object()
               ->channel() != nullptr;
  })) << "the rejected section's channel is gone";
}

}  // namespace
}  // namespace vrtc
