// Real peer connections for tests: a factory on its own three threads
// (optionally with the recording media engine and call), connections whose
// host candidates come from 127.0.0.1 only, an observer that records every
// callback with the thread it ran on, and blocking wrappers around the
// asynchronous offer/answer operations.
//
//   vrtc::test::TestFactory factory(/*with_media_engine=*/false);
//   vrtc::test::TestPeer a(&factory), b(&factory);
//   ASSERT_TRUE(vrtc::test::Negotiate(&a, &b).ok());
//   vrtc::test::TrickleCandidates(&a, &b);
//   EXPECT_TRUE(vrtc::test::WaitUntil([&] { return a.observer.ice_connected(); }));
//
// Every wrapper waits with a deadline; a missing answer reads as an
// INTERNAL_ERROR "no answer within the deadline".
#ifndef PC_PEER_CONNECTION_TEST_PEER_FOR_TESTING_H_
#define PC_PEER_CONNECTION_TEST_PEER_FOR_TESTING_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "pc/peer_connection.h"
#include "rtc_base/thread.h"

namespace test {
class ScriptedNetworkManager;
}  // namespace test

namespace vrtc {

struct RecordingCallLog;

namespace test {

// The network, worker and signalling threads and a factory on them.
class TestFactory {
 public:
  // With the media engine the connections carry audio and video sections on
  // recording media channels, and each gets a recording call.
  explicit TestFactory(bool with_media_engine);
  // The factory `make` builds on the three threads (real media, say).
  using FactoryMaker = std::function<rtc::scoped_refptr<PeerConnectionFactoryInterface>(
      rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling)>;
  explicit TestFactory(const FactoryMaker& make);
  ~TestFactory();

  rtc::Thread* network() const { return network_.get(); }
  rtc::Thread* worker() const { return worker_.get(); }
  rtc::Thread* signaling() const { return signaling_.get(); }
  PeerConnectionFactoryInterface* factory() const { return factory_.get(); }
  // Null without the media engine.
  RecordingCallLog* call_log() const { return call_log_.get(); }

 private:
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<RecordingCallLog> call_log_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

// Records what the connection reports. Read the fields under `mutex` or
// after the signalling thread went quiet.
class RecordingPeerObserver : public PeerConnectionObserver {
 public:
  explicit RecordingPeerObserver(rtc::Thread* signaling) : signaling_(signaling) {}

  void OnSignalingChange(PeerConnectionInterface::SignalingState state) override;
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) override;
  void OnRenegotiationNeeded() override;
  void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override;
  void OnConnectionChange(PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const IceCandidateInterface* candidate) override;
  void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> transceiver) override;
  void OnInterestingUsage(int usage_pattern) override;
  void OnRtpReceiveTimeOut() override;
  void OnMediaNetWorkChange(bool available) override;

  struct Candidate {
    std::string mid;
    int mline_index;
    std::string sdp;
  };
  std::vector<Candidate> candidates() const;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> remote_channels() const;
  // Callback names in order ("ice:6", "connection:5", "gathering:2",
  // "signaling:5", ...).
  std::vector<std::string> events() const;
  bool ice_connected() const;
  bool gathering_complete() const;

  std::atomic<int> off_thread_calls{0};
  std::atomic<int> renegotiation_needed{0};
  std::atomic<int> rtp_timeouts{0};
  std::atomic<int> interesting_usage{-1};

 private:
  void Note(const std::string& event);

  rtc::Thread* const signaling_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Candidate> candidates_;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> remote_channels_;
  PeerConnectionInterface::IceConnectionState ice_state_ = PeerConnectionInterface::kIceConnectionNew;
  PeerConnectionInterface::IceGatheringState gathering_state_ = PeerConnectionInterface::kIceGatheringNew;
};

// One connection of `factory` (behind its proxy) with host candidates from
// 127.0.0.1 only.
class TestPeer {
 public:
  explicit TestPeer(TestFactory* factory,
                    PeerConnectionInterface::RTCConfiguration configuration = DefaultConfiguration());
  ~TestPeer();

  static PeerConnectionInterface::RTCConfiguration DefaultConfiguration();

  // Null when creating the connection failed.
  PeerConnectionInterface* pc() const { return pc_.get(); }
  // The object behind the proxy; call it on the signalling thread only.
  PeerConnection* internal() const;
  TestFactory* factory() const { return factory_; }

  RTCErrorOr<std::string> CreateOffer(
      const PeerConnectionInterface::RTCOfferAnswerOptions& options = PeerConnectionInterface::RTCOfferAnswerOptions());
  RTCErrorOr<std::string> CreateAnswer(
      const PeerConnectionInterface::RTCOfferAnswerOptions& options = PeerConnectionInterface::RTCOfferAnswerOptions());
  // `type` is "offer", "pranswer", "answer" or "rollback".
  RTCError SetLocal(const std::string& type, const std::string& sdp);
  RTCError SetRemote(const std::string& type, const std::string& sdp);
  // Whether the last create or set answer came on the signalling thread and
  // after the call had returned.
  bool last_answer_was_posted() const { return last_answer_was_posted_; }
  // The standard statistics report as JSON text; "" when none came within
  // the deadline.
  std::string StatsJson();

  RecordingPeerObserver observer;

 private:
  TestFactory* const factory_;
  std::unique_ptr<::test::ScriptedNetworkManager> networks_;
  rtc::scoped_refptr<PeerConnectionInterface> pc_;
  bool last_answer_was_posted_ = false;
};

// Offer from `a`, answer from `b`, both applied on both sides as SDP text.
RTCError Negotiate(TestPeer* a, TestPeer* b);
// Hands every candidate each side gathered so far to the other side, as SDP
// text; false when one was refused.
bool TrickleCandidates(TestPeer* a, TestPeer* b);

}  // namespace test
}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_TEST_PEER_FOR_TESTING_H_
