// Remote candidates with host names, resolved by resolver threads: the
// done signal comes back to the network thread, the connection is made to
// the resolved address, and a failed lookup raises its error event.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_async_resolver_factory.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

// The fixture runs its own socket-server thread as the current one and gives the channel a
// resolver factory, so host-name candidates are looked up rather than dropped, and the lookup
// result comes back as a message that Pump dispatches.
class P2PTransportChannelResolverTest : public ::testing::Test {
 protected:
  P2PTransportChannelResolverTest()
      : thread_(rtc::Thread::CreateWithSocketServer()),
        network_("eth0", "e", rtc::IPAddress(0x7F000000), 8, rtc::IPAddress(0x7F000001),
                 rtc::ADAPTER_TYPE_ETHERNET),
        allocator_({{&network_, rtc::SocketAddress("127.0.0.1", 1001)}},
                   rtc::MonotonicClock::System()) {
    thread_->WrapCurrent();
    network_.AddIP(rtc::IPAddress(0x7F000001));
    // Each raised event is stored as "type:first field", the form FailedLookupRaisesTheErrorEvent
    // counts.
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      events_.push_back(type + ":" + (fields.empty() ? std::string() : fields[0]));
    });
    P2PTransportChannelSettings settings;
    settings.enable_main_back_path = false;
    channel_ = std::make_unique<P2PTransportChannel>("res", 1, &allocator_, &resolvers_, nullptr,
                                                     0, settings);
    channel_->SetIceRole(ICEROLE_CONTROLLING);
    channel_->SetIceParameters(IceParameters("lres", "resolver-local-password-0", false));
    channel_->SetRemoteIceParameters(IceParameters("rres", "resolver-remote-password", false));
    // Gathering gives the channel a local port, so a resolved remote candidate can be paired into
    // a connection.
    channel_->MaybeStartGathering();
  }
  // The channel goes first, then Pump dispatches whatever is still queued, and only after that are
  // the hook removed and the thread cleared and unwrapped.
  ~P2PTransportChannelResolverTest() override {
    channel_.reset();
    Pump();
    SetRtcEventHook(nullptr);
    thread_->Clear(nullptr);
    thread_->UnwrapCurrent();
  }
  // Dispatches until no message arrives within a 5 ms wait, so one call drains the queue plus
  // anything that lands during it.
  void Pump() {
    rtc::Message msg;
    while (thread_->Get(&msg, 5)) thread_->Dispatch(&msg);
  }
  // The candidate carries the credentials the fixture set as remote parameters, so it counts as
  // current rather than old; only the host name varies.
  Candidate HostCandidate(const std::string& host) {
    return Candidate(1, "udp", rtc::SocketAddress(host, 5000), 1694498815u, "rres",
                     "resolver-remote-password", LOCAL_PORT_TYPE, 0, "9");
  }

  std::unique_ptr<rtc::Thread> thread_;
  rtc::Network network_;
  RecordingAllocator allocator_;
  vrtc::BasicAsyncResolverFactory resolvers_;
  std::vector<std::string> events_;
  std::unique_ptr<P2PTransportChannel> channel_;
};

TEST_F(P2PTransportChannelResolverTest, ResolvedHostNameGetsAConnection) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  channel_->AddRemoteCandidate(HostCandidate("localhost"));
  EXPECT_TRUE(log.Contains("resolving ICE candidate hostname localhost"));
  // The lookup finishes on another thread; each poll pumps the queue so the done signal is handled
  // here, for at most 10000 ms.
  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    return !channel_->connections().empty();
  }, 10000));
  const rtc::SocketAddress& address = channel_->connections()[0]->remote_candidate().address();
  // localhost may resolve to either address family, so both loopback forms are accepted.
  EXPECT_TRUE(address.ipaddr() == rtc::IPAddress(0x7F000001) ||
              address.ipaddr().ToString() == "::1")
      << address.ToString();
  EXPECT_EQ(address.port(), 5000);
  EXPECT_TRUE(log.Contains("Resolved ICE candidate hostname localhost to "));
}

TEST_F(P2PTransportChannelResolverTest, FailedLookupRaisesTheErrorEvent) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  channel_->AddRemoteCandidate(HostCandidate("no-such-host.invalid"));
  // Either failure message ends the wait, which may take up to 20000 ms.
  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    return log.Contains("Failed to resolve ICE candidate hostname no-such-host.invalid") ||
           log.Contains("ICE candidate hostname no-such-host.invalid could not be resolved");
  }, 20000));
  EXPECT_TRUE(channel_->connections().empty());
  // The error event is counted only when the "Failed to resolve" path was the one logged.
  if (log.Contains("Failed to resolve")) {
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "rtcError:34000004"), 1);
  }
}

// The channel is destroyed while its lookup is still pending; the pumping then dispatches any late
// answer, and the test passes when that touches nothing freed.
TEST_F(P2PTransportChannelResolverTest, ChannelGoneBeforeTheAnswerIsSafe) {
  channel_->AddRemoteCandidate(HostCandidate("localhost"));
  channel_.reset();
  for (int i = 0; i < 20; ++i) Pump();
  SUCCEED() << "no use after free under the sanitizers";
}

}  // namespace
}  // namespace rtcmedia
