// ICE candidates, the closing notifications, bitrate limits, the RTP receive
// watchdog, the usage report and Close on real connections.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "p2p/base/port.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "gtest/gtest.h"
#include "pc/channel.h"
#include "pc/peer_connection_factory_fakes_for_testing.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using test::TestFactory;
using test::TestPeer;

// Every peer in a test shares one factory that has a media engine. That factory's call log
// therefore spans all connections created in the test.
class PeerConnectionIceTest : public ::testing::Test {
 protected:
  // An offer with an audio and a video section, applied as remote.
  std::string ApplyRemoteAudioVideoOffer(TestPeer* peer) {
    TestPeer offerer(&factory_);
    offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
    offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
    RTCErrorOr<std::string> offer = offerer.CreateOffer();
    EXPECT_TRUE(offer.ok());
    EXPECT_TRUE(peer->SetRemote("offer", offer.value()).ok());
    return offer.value();
  }
  // A UDP host candidate for component 1 on loopback port 40000; tests choose its mid and index
  // themselves.
  rtcmedia::Candidate HostCandidate() {
    rtcmedia::Candidate candidate;
    candidate.set_component(1);
    candidate.set_protocol("udp");
    candidate.set_type(rtcmedia::LOCAL_PORT_TYPE);
    candidate.set_address(rtc::SocketAddress("127.0.0.1", 40000));
    return candidate;
  }
  TestFactory factory_{/*with_media_engine=*/true};
};

TEST_F(PeerConnectionIceTest, AddIceCandidateRefusals) {
  TestPeer peer(&factory_);
  // This call comes before any remote description exists, so it is refused on that check. It is
  // refused again after Close.
  JsepIceCandidate early("0", 0, HostCandidate());
  {
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_FALSE(peer.pc()->AddIceCandidate(&early));
    EXPECT_TRUE(log.Contains(
        "AddIceCandidate: ICE candidates can't be added without any remote session description."));
  }
  ApplyRemoteAudioVideoOffer(&peer);
  struct Case {
    std::string mid;
    int index;
    bool accepted;
    std::string log;
  } cases[] = {
      {"", 3, false, "Media line index (3) out of range (number of mlines: 2)."},
      {"", -1, false, "Neither sdp_mline_index nor sdp_mid specified."},
      {"nope", -1, false, "Mid nope specified but no media section with that mid found."},
      {"", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    JsepIceCandidate candidate(c.mid, c.index, HostCandidate());
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(peer.pc()->AddIceCandidate(&candidate), c.accepted);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains("ReadyToUseRemoteCandidate: Invalid candidate. " + c.log));
    }
  }
  // The accepted one joined the remote description.
  EXPECT_EQ(factory_.signaling()->Invoke<size_t>(
                RTC_FROM_HERE, [&] { return peer.pc()->remote_description()->candidates_at(1)->count(); }),
            1u);
  // Removing one the description does not hold still answers true.
  rtcmedia::Candidate unknown = HostCandidate();
  // The different port makes this a candidate the description never held. RemoveIceCandidates
  // still answers true and only logs that 0 of 1 were removed.
  unknown.set_address(rtc::SocketAddress("127.0.0.1", 40001));
  unknown.set_transport_name("0");
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_TRUE(peer.pc()->RemoveIceCandidates({unknown}));
  EXPECT_TRUE(log.Contains("RemoveIceCandidates: Failed to remove candidates. Requested 1 but only 0 are removed."));
  peer.pc()->Close();
  // Closed is the first check, so this fails even though a remote description exists.
  EXPECT_FALSE(peer.pc()->AddIceCandidate(&early));
}

TEST_F(PeerConnectionIceTest, ClosingNotifiesInOrderOnceAndASecondCloseIsHarmless) {
  TestPeer peer(&factory_);
  const std::string offer = ApplyRemoteAudioVideoOffer(&peer);
  auto transceivers = factory_.signaling()->Invoke<std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>>(
      RTC_FROM_HERE, [&] { return peer.pc()->GetTransceivers(); });
  ASSERT_EQ(transceivers.size(), 2u);
  const size_t before = peer.observer.events().size();
  peer.pc()->Close();
  std::vector<std::string> events = peer.observer.events();
  events.erase(events.begin(), events.begin() + before);
  // The order is the one ChangeSignalingState uses on close. Gathering appears because it had not
  // completed before Close.
  EXPECT_EQ(events, (std::vector<std::string>{"ice:6", "connection:5", "gathering:2", "signaling:5"}));
  EXPECT_TRUE(transceivers[0]->stopped());
  EXPECT_TRUE(transceivers[1]->stopped());
  {
    std::lock_guard<std::mutex> lock(factory_.call_log()->mutex);
    // The offerer made by the helper was destroyed when the helper returned. After Close, every
    // call this factory made has been destroyed.
    EXPECT_EQ(static_cast<size_t>(factory_.call_log()->destroyed), factory_.call_log()->made.size())
        << "the offerer's call and this one are gone";
  }
  // Lookups that need the transport controller answer null after Close.
  EXPECT_EQ(peer.pc()->LookupDtlsTransportByMid("0"), nullptr);
  EXPECT_EQ(peer.pc()->GetSctpTransport(), nullptr);

  // Everything after Close refuses or answers "none", without crashing.
  EXPECT_EQ(std::string(peer.SetRemote("offer", offer).message()),
            "Failed to set remote offer sdp: Called in wrong state: kClosed");
  EXPECT_EQ(std::string(peer.CreateOffer().error().message()), "CreateOffer called when PeerConnection is closed.");
  BitrateSettings bitrate;
  bitrate.start_bitrate_bps = 300000;
  RTCError closed = peer.pc()->SetBitrate(bitrate);
  EXPECT_EQ(closed.type(), RTCErrorType::INVALID_STATE);
  EXPECT_EQ(std::string(closed.message()), "SetBitrate: PeerConnection is closed.");
  EXPECT_FALSE(peer.pc()->StartRtcEventLog(nullptr, 0));
  // The state is already closed, so ChangeSignalingState returns early and no event is added.
  peer.pc()->Close();
  EXPECT_EQ(peer.observer.events().size(), before + 4) << "the second Close notifies nobody";
  // Counts observer calls that arrived away from the signalling thread; none are expected.
  EXPECT_EQ(peer.observer.off_thread_calls.load(), 0);
}

TEST_F(PeerConnectionIceTest, SetBitrateChecksInOrderAndHandsValidSettingsToTheCall) {
  TestPeer peer(&factory_);
  auto settings = [](absl::optional<int> min, absl::optional<int> start, absl::optional<int> max) {
    BitrateSettings bitrate;
    bitrate.min_bitrate_bps = min;
    bitrate.start_bitrate_bps = start;
    bitrate.max_bitrate_bps = max;
    return bitrate;
  };
  struct Case {
    BitrateSettings bitrate;
    std::string error;
  } cases[] = {
      {settings(0, absl::nullopt, absl::nullopt), ""},
      {settings(-1, absl::nullopt, absl::nullopt), "min_bitrate_bps <= 0"},
      {settings(300000, 100000, absl::nullopt), "start_bitrate_bps < min_bitrate_bps"},
      {settings(absl::nullopt, -1, absl::nullopt), "curent_bitrate_bps < 0"},
      {settings(600000, 500000, 400000), "start_bitrate_bps < min_bitrate_bps"},
      {settings(absl::nullopt, 500000, 400000), "max_bitrate_bps < start_bitrate_bps"},
      {settings(500000, absl::nullopt, 400000), "max_bitrate_bps < min_bitrate_bps"},
      {settings(absl::nullopt, absl::nullopt, -5), "max_bitrate_bps < 0"},
      {settings(100000, 300000, 2000000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RTCError error = peer.pc()->SetBitrate(c.bitrate);
    if (c.error.empty()) {
      EXPECT_TRUE(error.ok()) << error.message();
    } else {
      EXPECT_EQ(error.type(), RTCErrorType::INVALID_PARAMETER);
      EXPECT_EQ(std::string(error.message()), c.error);
    }
  }
  std::lock_guard<std::mutex> lock(factory_.call_log()->mutex);
  ASSERT_EQ(factory_.call_log()->made.size(), 1u);
  // Only the two cases with an empty error reach the call: min 0, and 100000/300000/2000000. The
  // second one is the last entry.
  const auto& handed = factory_.call_log()->made[0].bitrate_preferences;
  ASSERT_EQ(handed.size(), 2u) << "only the valid settings reach the call";
  EXPECT_EQ(handed[1].max_bitrate_bps, 2000000);
}

// A connection from a factory without a call has nowhere to keep bitrate
// settings: it refuses valid ones instead of dropping them behind an OK.
TEST(PeerConnectionWithoutCallTest, SetBitrateRefusesValidSettings) {
  TestFactory factory(/*with_media_engine=*/false);
  TestPeer peer(&factory);
  ASSERT_TRUE(peer.pc());
  BitrateSettings bitrate;
  bitrate.start_bitrate_bps = 300000;
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  RTCError error = peer.pc()->SetBitrate(bitrate);
  EXPECT_EQ(error.type(), RTCErrorType::INVALID_STATE);
  EXPECT_EQ(std::string(error.message()), "SetBitrate: PeerConnection has no call.");
  EXPECT_TRUE(log.Contains("SetBitrate: PeerConnection has no call.", rtc::LS_ERROR));
  bitrate.start_bitrate_bps = -1;
  EXPECT_EQ(peer.pc()->SetBitrate(bitrate).type(), RTCErrorType::INVALID_PARAMETER)
      << "the settings are still checked first";
}

// The connection registers with its call as media-network observer on the
// worker thread; the call's notices, raised on another thread, reach the
// connection's observer on the signalling thread, in order; Close
// unregisters, and a notice raised while closing reaches nobody.
TEST_F(PeerConnectionIceTest, MediaNetworkNoticesFromTheCallReachTheObserver) {
  TestPeer peer(&factory_);
  MediaNetworkObserver* registered = nullptr;
  {
    std::lock_guard<std::mutex> lock(factory_.call_log()->mutex);
    ASSERT_EQ(factory_.call_log()->made.size(), 1u);
    registered = factory_.call_log()->made[0].media_network_observer;
    EXPECT_EQ(factory_.call_log()->made[0].media_network_observer_thread, factory_.worker());
  }
  ASSERT_NE(registered, nullptr);
  const size_t before = peer.observer.events().size();
  // Returns only the "media-network:" events added after `before`; rfind(..., 0) == 0 tests for a
  // prefix.
  auto notices = [&] {
    std::vector<std::string> events = peer.observer.events();
    std::vector<std::string> seen;
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i].rfind("media-network:", 0) == 0) seen.push_back(events[i]);
    }
    return seen;
  };
  // The allocator's own queue stands for the thread the notices come on.
  std::unique_ptr<rtc::Thread> allocator_queue = rtc::Thread::Create();
  ASSERT_TRUE(allocator_queue->Start());
  // Invoke waits for the notices to be raised, but not for their delivery. They are posted on to
  // the signalling thread, hence the wait below.
  allocator_queue->Invoke<void>(RTC_FROM_HERE, [registered] {
    registered->OnMediaNetworkAvailable(false);
    registered->OnMediaNetworkAvailable(true);
  });
  ASSERT_TRUE(::test::WaitUntil([&] { return notices().size() == 2; }, 5000));
  EXPECT_EQ(notices(), (std::vector<std::string>{"media-network:0", "media-network:1"}));
  EXPECT_EQ(peer.observer.off_thread_calls.load(), 0);

  peer.pc()->Close();
  allocator_queue->Invoke<void>(RTC_FROM_HERE, [registered] { registered->OnMediaNetworkAvailable(false); });
  // Anything posted would run before this empty task on the signalling thread.
  factory_.signaling()->Invoke<void>(RTC_FROM_HERE, [] {});
  // Holds because the empty task above has already run on the signalling thread.
  EXPECT_EQ(notices().size(), 2u) << "no notice after Close";
  std::lock_guard<std::mutex> lock(factory_.call_log()->mutex);
  // Only this connection's call was created in this test, so one destruction means it is gone.
  EXPECT_EQ(factory_.call_log()->destroyed, 1);
}

TEST_F(PeerConnectionIceTest, WatchdogReportsMissingAudioEveryFiveSecondsUntilAPacketArrives) {
  TestPeer peer(&factory_);
  ApplyRemoteAudioVideoOffer(&peer);
  EXPECT_EQ(peer.observer.rtp_timeouts.load(), 0);
  // No audio RTP at all: the first check, 5 s after the first channel, times out.
  ASSERT_TRUE(::test::WaitUntil([&] { return peer.observer.rtp_timeouts.load() == 1; }, 8000));
  // One audio packet between two checks suppresses the next report. It
  // comes 2 s after the report, well inside the 5 s period.
  EXPECT_FALSE(::test::WaitUntil([&] { return peer.observer.rtp_timeouts.load() > 1; }, 2000));
  // The packet is signalled on the signalling thread. Transceiver 0 is audio because the offer
  // lists audio first, which the ASSERT confirms.
  factory_.signaling()->Invoke<void>(RTC_FROM_HERE, [&] {
    auto transceiver = static_cast<RtpTransceiverProxyWithInternal<RtpTransceiver>*>(
        peer.pc()->GetTransceivers()[0].get());
    auto* channel = static_cast<rtcmedia::BaseChannel*>(transceiver->wrapped_object()->channel());
    ASSERT_EQ(channel->GetMediaType(), rtcmedia::MEDIA_TYPE_AUDIO);
    channel->SignalRtpPacketReceived();
  });
  // 2 s plus 3.5 s after the report passes the next check, which sees the packet and stays silent.
  EXPECT_FALSE(::test::WaitUntil([&] { return peer.observer.rtp_timeouts.load() > 1; }, 3500));
  // Without more packets the check after that reports again.
  EXPECT_TRUE(::test::WaitUntil([&] { return peer.observer.rtp_timeouts.load() == 2; }, 8000));
}

TEST_F(PeerConnectionIceTest, UsageReportAtCloseSignalsDescriptionsWithoutConnection) {
  TestPeer peer(&factory_);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  RTCErrorOr<std::string> offer = peer.CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(peer.SetLocal("offer", offer.value()).ok());
  ASSERT_TRUE(::test::WaitUntil([&] { return peer.observer.gathering_complete(); }));
  const int bits = factory_.signaling()->Invoke<int>(RTC_FROM_HERE, [&] { return peer.internal()->usage_event_bits(); });
  EXPECT_EQ(bits & 0xA8, 0xA8) << "audio, local description, local candidate";
  peer.pc()->Close();
  // The report sent at Close carries the bits collected so far with 0x400 added.
  EXPECT_EQ(peer.observer.interesting_usage.load(), bits | 0x400);

  // With a remote description applied as well the mix is not interesting.
  TestPeer answered(&factory_);
  ApplyRemoteAudioVideoOffer(&answered);
  RTCErrorOr<std::string> answer = answered.CreateAnswer();
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(answered.SetLocal("answer", answer.value()).ok());
  ASSERT_TRUE(::test::WaitUntil([&] { return answered.observer.gathering_complete(); }));
  answered.pc()->Close();
  // Once an answer is applied, the observer's value is expected to stay -1.
  EXPECT_EQ(answered.observer.interesting_usage.load(), -1);
}

// Records on which thread the report arrived and whether GetStats had already returned. The flag
// is set after every GetStats call, inside the same signalling task.
class ReportCatcher : public RTCStatsCollectorCallback {
 public:
  explicit ReportCatcher(rtc::Thread* signaling) : signaling_(signaling) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override {
    on_signaling_thread = signaling_->IsCurrent();
    after_return = returned.load();
    delivered = report;
    done = true;
  }
  rtc::Thread* const signaling_;
  std::atomic<bool> returned{false};
  std::atomic<bool> done{false};
  bool on_signaling_thread = false;
  bool after_return = false;
  rtc::scoped_refptr<const RTCStatsReport> delivered;
};

TEST_F(PeerConnectionIceTest, StatisticsArePostedSharedWithinTheCacheAndAnswerAfterClose) {
  TestPeer peer(&factory_);
  // A null observer is refused outright.
  EXPECT_FALSE(peer.pc()->GetStats(static_cast<StatsObserver*>(nullptr), nullptr,
                                   PeerConnectionInterface::kStatsOutputLevelStandard));
  auto catcher = [&] {
    return rtc::scoped_refptr<ReportCatcher>(new rtc::RefCountedObject<ReportCatcher>(factory_.signaling()));
  };
  auto request = [&](std::vector<rtc::scoped_refptr<ReportCatcher>> catchers) {
    factory_.signaling()->Invoke<void>(RTC_FROM_HERE, [&] {
      for (const auto& c : catchers) peer.pc()->GetStats(c.get());
      for (const auto& c : catchers) c->returned = true;
    });
  };
  auto first = catcher(), second = catcher();
  // Requested together, well within the 50 ms cache lifetime: one report.
  request({first, second});
  ASSERT_TRUE(::test::WaitUntil([&] { return first->done && second->done; }));
  // after_return can only be true if delivery was posted to a later task, not run inside GetStats.
  EXPECT_TRUE(first->on_signaling_thread && first->after_return) << "delivered later, on the signalling thread";
  // Both requests receive the same report object, not two equal copies.
  EXPECT_EQ(first->delivered.get(), second->delivered.get());
  peer.pc()->Close();
  auto after_close = catcher();
  request({after_close});
  // The request is still answered after Close.
  EXPECT_TRUE(::test::WaitUntil([&] { return after_close->done.load(); })) << "statistics still answer";
}

// The value of "a=max-message-size:" in `sdp`, -1 when absent.
int MaxMessageSize(const std::string& sdp) {
  const size_t at = sdp.find("a=max-message-size:");
  // 19 is the length of "a=max-message-size:". std::stoi stops at the first non-digit, here the
  // "\r".
  return at == std::string::npos ? -1 : std::stoi(sdp.substr(at + 19));
}

TEST_F(PeerConnectionIceTest, SctpStartsWithTheSmallerMaximumMessageSizeAndTheLocalOneForZero) {
  struct Case {
    int remote;
    bool local_wins;
  } cases[] = {{65536, false}, {0, true}, {1 << 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    TestPeer a(&factory_), b(&factory_);
    ASSERT_TRUE(a.pc()->CreateDataChannel("data", nullptr));
    RTCErrorOr<std::string> offer = a.CreateOffer();
    ASSERT_TRUE(offer.ok());
    const int local = MaxMessageSize(offer.value());
    ASSERT_GT(local, 65536);
    ASSERT_TRUE(a.SetLocal("offer", offer.value()).ok());
    ASSERT_TRUE(b.SetRemote("offer", offer.value()).ok());
    RTCErrorOr<std::string> answer = b.CreateAnswer();
    ASSERT_TRUE(answer.ok());
    std::string munged = answer.value();
    const size_t at = munged.find("a=max-message-size:");
    ASSERT_NE(at, std::string::npos);
    // Replaces the attribute from its tag up to, but not including, the CRLF, keeping the line
    // ending.
    munged.replace(at, munged.find("\r\n", at) - at, "a=max-message-size:" + std::to_string(c.remote));
    ASSERT_TRUE(a.SetRemote("answer", munged).ok());
    rtc::scoped_refptr<SctpTransportInterface> sctp = a.pc()->GetSctpTransport();
    ASSERT_TRUE(sctp);
    ASSERT_TRUE(sctp->GetInformation().MaxMessageSize());
    // For example, a remote value of 65536 gives 65536, and 1 << 30 gives the local offer's value.
    EXPECT_EQ(*sctp->GetInformation().MaxMessageSize(), c.local_wins ? local : c.remote);
  }
}

}  // namespace
}  // namespace vrtc
